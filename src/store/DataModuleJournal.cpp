#include "platform/Clock.h"
#include "platform/OsUser.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <cstdio>

using Regional::CutUtf16;
using Regional::Trim;

namespace {

struct LigneJournal {
    QDateTime moment;
    QString operation, message, resultat, source;
};

LigneJournal preparer(const QString& AOperation, const QString& AMessage, const QString& AResultat,
                      const QString& ASource)
{
    LigneJournal l;
    // One reading, so a line written at midnight never gets one day's date and the next day's time.
    l.moment = appClock().now();
    l.operation = CutUtf16(Trim(AOperation), 80);
    if (l.operation.isEmpty()) l.operation = QStringLiteral("INFO");
    l.message = CutUtf16(AMessage, TDataModule1::kLongueurMessageJournal);
    l.resultat = CutUtf16(AResultat, 255);
    l.source = CutUtf16(ASource, 80);
    if (l.source.isEmpty()) l.source = QStringLiteral("BRIDGEIO");
    return l;
}

// Control characters would break the one line a scheduler's log shows.
QString surUneLigne(QString texte)
{
    for (QChar& c : texte)
        if (c.unicode() < 0x20) c = u' ';
    return texte;
}

// One line on standard error, with why the journal did not take it, whatever the message holds.
void ecrireSurErreurStandard(const LigneJournal& l, const QString& raison) noexcept
{
    try {
        const QString texte = QStringLiteral("Journal indisponible (%1) : %2 %3 %4 %5 %6\n")
                                  .arg(surUneLigne(raison), Regional::DateIso(l.moment.date()),
                                       Regional::TimeText(l.moment.time()), l.operation, l.resultat,
                                       surUneLigne(l.message));
        const QByteArray octets = texte.toUtf8();
        std::fwrite(octets.constData(), 1, static_cast<size_t>(octets.size()), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

// Writes the line; false with the reason when it could not be.
bool inserer(TDataModule1& dm, const LigneJournal& l, QString* raison = nullptr) noexcept
{
    if (!dm.UnConnection_dossier.isOpen()) return false;
    // The start found the base unwritable: every write would fail the same way, less clearly.
    if (!dm.raisonBaseNonInscriptible.isEmpty()) {
        if (raison) *raison = dm.raisonBaseNonInscriptible;
        return false;
    }
    try {
        const QString login = Trim(dm.user_courant_login).isEmpty() ? dm.GetCurrentUserName() : dm.user_courant_login;
        SqlQuery& q = dm.UnConnection_dossier.cached(
            QStringLiteral("INSERT INTO T_LOG_OPERATIONS (date_log, heure_log, user_login, user_niveau, operation, "
                           "message, resultat, source) VALUES (:d, :h, :u, :n, :op, :msg, :res, :src)"));
        q.bind("d", Regional::DateIso(l.moment.date()))
            .bind("h", Regional::TimeText(l.moment.time()))
            .bind("u", login)
            .bind("n", dm.user_courant_niveau)
            .bind("op", l.operation)
            .bind("msg", l.message)
            .bind("res", l.resultat)
            .bind("src", l.source);
        q.exec();
        q.reset();
        return true;
    } catch (const std::exception& e) {
        // The journal never disturbs its caller. A SqlError's what() is its message.
        if (raison) *raison = QString::fromUtf8(e.what());
    } catch (...) {
        if (raison) *raison = QStringLiteral("erreur inconnue");
    }
    return false;
}

} // namespace

bool TDataModule1::EcrireJournal(const QString& AOperation, const QString& AMessage, const QString& AResultat,
                                 const QString& ASource) noexcept
{
    if (!UnConnection_dossier.isOpen()) return false;
    try {
        return inserer(*this, preparer(AOperation, AMessage, AResultat, ASource));
    } catch (...) {
        return false;
    }
}

void TDataModule1::LogOperation(const QString& AOperation, const QString& AMessage, const QString& AResultat,
                                const QString& ASource) noexcept
{
    // With no database at all there is nothing to fall back from: the start-up reports that itself.
    if (!UnConnection_dossier.isOpen()) return;
    try {
        const LigneJournal l = preparer(AOperation, AMessage, AResultat, ASource);
        if (QString raison; !inserer(*this, l, &raison)) ecrireSurErreurStandard(l, raison);
    } catch (...) {
    }
}

QString TDataModule1::GetCurrentUserName() const
{
    const QString name = OsUser::environmentUserName();
    return name.isEmpty() ? QStringLiteral("UNKNOWN") : name;
}

TLogOperationProc TDataModule1::logProc()
{
    return [this](const QString& op, const QString& msg, const QString& res, const QString& src) {
        LogOperation(op, msg, res, src);
    };
}
