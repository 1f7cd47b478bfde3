/*
 * Builds a data module over a fresh temporary folder and points the global DataModule1 at it;
 * restart swaps in a new module on the same folder, and the query helpers read through its
 * connection.
 */
#include "support/TempInstallation.h"

#include <stdexcept>

TempInstallation::TempInstallation()
{
    if (!dir_.isValid()) throw std::runtime_error("temporary folder");
    folder_ = dir_.path() + QStringLiteral("/");
    dm_ = std::make_unique<TDataModule1>(folder_);
    dm_->DataModuleCreate();
    DataModule1 = dm_.get();
}

TempInstallation::~TempInstallation()
{
    // Cleared only while it still points here, so a module set elsewhere is left alone.
    if (DataModule1 == dm_.get()) DataModule1 = nullptr;
}

void TempInstallation::restart()
{
    // The global is cleared before the old module is destroyed so it never points at a freed
    // object.
    if (DataModule1 == dm_.get()) DataModule1 = nullptr;
    dm_.reset();
    dm_ = std::make_unique<TDataModule1>(folder_);
    dm_->DataModuleCreate();
    DataModule1 = dm_.get();
}

QString TempInstallation::scalar(const QString& sql)
{
    SqlQuery q(db(), sql);
    return q.next() ? q.text(0) : QString();
}

QStringList TempInstallation::journal()
{
    QStringList out;
    SqlQuery q(db(), QStringLiteral("SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS ORDER BY log_id"));
    while (q.next()) out << q.text(0) + u'|' + q.text(1) + u'|' + q.text(2) + u'|' + q.text(3);
    return out;
}

// Matches only the first field, so a '|' inside a message does not affect the filter.
QStringList TempInstallation::journal(const QString& operation)
{
    QStringList out;
    for (const QString& l : journal())
        if (l.section(u'|', 0, 0) == operation) out << l;
    return out;
}

QString TempInstallation::journalText() { return journal().join(u'\n'); }
