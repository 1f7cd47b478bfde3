#pragma once
#include "store/Udatamodule1.h"
#include "support/QtPrinters.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A program folder in a temporary directory with its data module created, as at a real start.
// The global DataModule1 points at it for the life of the object.
class TempInstallation {
public:
    TempInstallation();
    ~TempInstallation();

    const QString& folder() const { return folder_; }
    TDataModule1& dm() { return *dm_; }
    // The program started again on the same folder: a new data module, nothing kept in memory.
    void restart();
    SqlConnection& db() { return dm_->UnConnection_dossier; }

    // Runs a statement and returns the first column of the first row as text ("" when none).
    QString scalar(const QString& sql);
    // Journal rows as "operation|message|resultat|source", oldest first.
    QStringList journal();
    // Same, only those of one operation code.
    QStringList journal(const QString& operation);
    // Every journal text in one string, to look for what must never be there (secrets).
    QString journalText();

private:
    QTemporaryDir dir_;
    QString folder_;
    std::unique_ptr<TDataModule1> dm_;
};
