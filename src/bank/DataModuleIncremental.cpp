// Per-account incremental fetch with its own persistence, account by account from T_COMPTES.
#include "bank/EcrituresSql.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <exception>
#include <vector>

using Regional::Trim;

namespace {

const QString kInfo = QStringLiteral("INFO");
constexpr int kCapParDefaut = 2000;

const char* const kInsertAudit = kSqlInsertAuditEcriture;
const char* const kInsertEcriture = kSqlInsertEcriture;

// One account's rows of FDMemTable1 written in one transaction, with their import record.
// `global`: the mode follows the since used, which the import keeps.
void PersisterCompteIncremental(TDataModule1& dm, qint64 compteId, const QString& accountId, const QString& iban,
                                bool global, const QString& sinceUtilise)
{
    // With no rows, nothing is written: no import record is created and the account's
    // dernier_updated_at is left unchanged.
    if (dm.FDMemTable1.isEmpty()) return;
    const QDateTime now = appClock().now();
    const QString jour = Regional::DateIso(now.date());
    const QString heure = Regional::TimeText(now.time());
    // BOOTSTRAP_COMPTE is chosen only for the global road with a blank since (spaces count as
    // blank). A non-global call always gets TEMPS_REEL_INCREMENTAL.
    const QString mode = global && Trim(sinceUtilise).isEmpty() ? QStringLiteral("BOOTSTRAP_COMPTE")
                                                                : QStringLiteral("TEMPS_REEL_INCREMENTAL");
    SqlConnection& c = dm.UnConnection_dossier;
    int count = 0;
    qint64 importId = 0;
    QString updatedMax;
    // The transaction opens before the try, so the catch below can roll it back. Commit happens
    // only after every insert and update has run.
    SqlTransaction tx(c);
    try {
        // The import row is created first, with its totals at zero, because each audit and entry
        // row needs its import_id. The totals are filled in by the update after the loop.
        SqlQuery imp(c, QStringLiteral("INSERT INTO T_HISTORIQUE_IMPORTS (compte_id, iban, account_id, date_import, "
                                       "heure_import, user_import, nb_ecritures_brutes, nb_ecritures_inserees, "
                                       "nb_ecritures_doublons, total_debit, total_credit, mode_recup, since_utilise, "
                                       "updated_at_max_recu) VALUES (:compte_id, :iban, :acc, :d, :h, :u, :brutes, 0, "
                                       "0, 0, 0, :mode, :since, '')"));
        imp.bind("compte_id", compteId).bind("iban", iban).bind("acc", accountId).bind("d", jour).bind("h", heure);
        imp.bind("u", dm.user_courant_login).bind("brutes", static_cast<qint64>(dm.FDMemTable1.recordCount()));
        // Only the global road records the since it used. The non-global road stores an empty text
        // there.
        imp.bind("mode", mode).bind("since", global ? sinceUtilise : QString());
        imp.exec();
        // Read immediately after the insert, before any other statement on this connection can
        // change the last inserted id.
        importId = c.lastInsertId();

        SqlQuery audit(c, QString::fromLatin1(kInsertAudit));
        SqlQuery entry(c, QString::fromLatin1(kInsertEcriture));
        double debit = 0, credit = 0;
        QDate dMin, dMax;
        for (const TransactionRow& r : dm.FDMemTable1.rows) {
            // A missing amount counts as 0 and so goes to credit. Debit accumulates negatives as
            // they are, so amounts -12.5 and 30 give debit -12.5 and credit 30.
            const double a = r.amount.value_or(0.0);
            (a >= 0 ? credit : debit) += a;
            if (r.date.isValid()) {
                if (!dMin.isValid() || r.date < dMin) dMin = r.date;
                if (!dMax.isValid() || r.date > dMax) dMax = r.date;
            }
            // updated_at values are compared as text, so updatedMax is the lexicographically
            // greatest non-empty stamp. It stays empty when no row has one.
            if (!r.updated_at.isEmpty() && r.updated_at > updatedMax) updatedMax = r.updated_at;
            // The same prepared statements are reused for every row. Resetting and clearing first
            // keeps one row's values from leaking into the next.
            audit.reset();
            audit.clearBindings();
            dm.RemplirParamsEcritureFromMemTable1(audit, r, compteId, importId, jour, heure);
            audit.exec();
            entry.reset();
            entry.bindSame(audit);
            entry.exec();
            // This road counts every row offered, taken or not.
            ++count;
        }

        SqlQuery maj(c, QStringLiteral("UPDATE T_HISTORIQUE_IMPORTS SET nb_ecritures_inserees = :n, "
                                       "date_debut_couverture = :debut, date_fin_couverture = :fin, total_debit = "
                                       ":debit, total_credit = :credit, updated_at_max_recu = :umax WHERE import_id = :id"));
        maj.bind("n", count);
        // A bound with no dated row is stored as NULL rather than an empty text.
        if (dMin.isValid()) maj.bind("debut", Regional::DateIso(dMin)); else maj.bindNull("debut");
        if (dMax.isValid()) maj.bind("fin", Regional::DateIso(dMax)); else maj.bindNull("fin");
        maj.bind("debit", debit).bind("credit", credit).bind("umax", updatedMax).bind("id", importId);
        maj.exec();
        // Every account that has entries is recomputed here, not only this one. Each takes the
        // greatest updated_at among the entries sharing its IBAN.
        c.exec(QStringLiteral("UPDATE T_COMPTES SET dernier_updated_at = (  SELECT MAX(e.updated_at) FROM T_ECRITURES e "
                              "  WHERE e.iban = T_COMPTES.iban) WHERE EXISTS (  SELECT 1 FROM T_ECRITURES e WHERE "
                              "e.iban = T_COMPTES.iban)"));
        tx.commit();
    } catch (const std::exception& e) {
        // After the rollback, nothing from this account remains, including the import record. The
        // rethrow lets the caller see the failure after it has been logged.
        tx.rollback();
        // A SqlError supplies its own message; any other exception falls back to what().
        const auto* sql = dynamic_cast<const SqlError*>(&e);
        dm.LogOperation(kInfo, QStringLiteral("  ERREUR persistance : ") +
                                   (sql ? sql->message() : QString::fromLocal8Bit(e.what())));
        throw;
    }
    // These logs run only after a successful commit.
    if (global) {
        dm.LogOperation(kInfo, QStringLiteral("  Persistées : %1 (import_id=%2, mode=%3)").arg(count).arg(importId).arg(mode));
        if (!updatedMax.isEmpty()) dm.LogOperation(kInfo, QStringLiteral("  Nouveau dernier_updated_at : ") + updatedMax);
    } else {
        dm.LogOperation(kInfo, QStringLiteral("  Persistées : %1 (import_id=%2)").arg(count).arg(importId));
        dm.LogOperation(kInfo, QStringLiteral("  Nouveau dernier_updated_at : ") + updatedMax);
    }
}

struct CompteLocal {
    qint64 compteId = 0;
    QString accountId;
    QString iban;
    QString since;
};

} // namespace

void TDataModule1::aggregation_paginated_incremental(const QString& xtoken, int AMaxRows)
{
    LogOperation(kInfo, QStringLiteral("--- Début opération ---"));
    LogOperation(QStringLiteral("JSON"), QStringLiteral("--- Début JSON ---"));
    // A maximum below 1 falls back to the default: 0 or -5 gives 2000, while 500 stays 500.
    const int cap = AMaxRows < 1 ? kCapParDefaut : AMaxRows;
    int total = 0;
    EnsureBridgeMemTablesOpen();
    LogOperation(kInfo, QStringLiteral("=== Rafraîchissement liste comptes Bridge ==="));
    liste_compte(xtoken, false);
    LogOperation(kInfo, QString());
    LogOperation(kInfo, QStringLiteral("=== Début synchronisation incrémentale ==="));

    // Read first: the accounts' rows change while they are written.
    std::vector<CompteLocal> comptes;
    {
        // Only accounts with a non-empty Bridge id are synchronised, in compte_id order. Their
        // dernier_updated_at becomes the since for the fetch.
        SqlQuery q(UnConnection_dossier,
                   QStringLiteral("SELECT compte_id, account_id_bridge, iban, dernier_updated_at FROM T_COMPTES WHERE "
                                  "account_id_bridge IS NOT NULL AND account_id_bridge <> '' ORDER BY compte_id"));
        while (q.next()) comptes.push_back({q.integer(0), q.text(1), q.text(2), q.text(3)});
    }
    for (const CompteLocal& c : comptes) {
        // A since that is blank after trimming sends the account down the initial road, which
        // fetches without a since.
        const bool incremental = !Trim(c.since).isEmpty();
        LogOperation(kInfo, QString());
        LogOperation(kInfo, QStringLiteral("--- Compte ") + c.iban + QStringLiteral(" (account_id=") + c.accountId +
                                QStringLiteral(") : ") +
                                (incremental ? QStringLiteral("INCRÉMENTAL since=") + c.since
                                             : QStringLiteral("INITIAL (full historique)")) +
                                QStringLiteral(" ---"));
        if (incremental) {
            // Cleared so that the row count taken after the fetch covers this account alone.
            FDMemTable1.clear();
            const TransactionsFetchResult r = aggregation_paginated_with_since(xtoken, c.accountId, c.since, cap);
            // Without a connection, the account is skipped and nothing is persisted. An API
            // failure is only logged, and whatever rows were fetched are still persisted.
            if (!r.connected) {
                LogOperation(kInfo, QStringLiteral("  ERREUR connexion : ") + r.reason);
                continue;
            }
            if (r.failed) LogOperation(kInfo, QStringLiteral("  ERREUR API : ") + r.reason);
            const int rows = static_cast<int>(FDMemTable1.recordCount());
            LogOperation(kInfo, QStringLiteral("  Récupérées : %1 nouvelles écritures").arg(rows));
            if (rows == 0) {
                LogOperation(kInfo, QStringLiteral("  Aucune nouvelle écriture pour ce compte"));
            } else {
                // Persists through the non-global road. The total adds the rows fetched, not the
                // rows actually inserted.
                Traiter_FDMemTable1_Incremental(c.compteId, c.accountId, c.iban);
                total += rows;
            }
        } else {
            // This road must never empty the entries before storing.
            mode_persistance = QStringLiteral("INCREMENTAL");
            aggregation_paginated(xtoken, QString(), QString(), c.accountId, QString(), cap);
            const int rows = static_cast<int>(FDMemTable1.recordCount());
            LogOperation(kInfo, QStringLiteral("  Bootstrap terminé : %1 lignes").arg(rows));
            total += rows;
        }
    }
    LogOperation(kInfo, QString());
    LogOperation(kInfo, QStringLiteral("=== Synchronisation terminée ==="));
    LogOperation(kInfo, QStringLiteral("Total écritures récupérées : %1").arg(total));
}

void TDataModule1::Traiter_FDMemTable1_Incremental(qint64 ACompteIdLocal, const QString& AAccountId,
                                                   const QString& AIban)
{
    // Non-global: the mode is always TEMPS_REEL_INCREMENTAL and no since is recorded.
    PersisterCompteIncremental(*this, ACompteIdLocal, AAccountId, AIban, false, QString());
}

void TDataModule1::Traiter_FDMemTable1_Incremental_global(qint64 ACompteIdLocal, const QString& AAccountId,
                                                          const QString& AIban, const QString& ASinceUtilise)
{
    // Global: the since passed in is recorded, and a blank one marks the import as
    // BOOTSTRAP_COMPTE.
    PersisterCompteIncremental(*this, ACompteIdLocal, AAccountId, AIban, true, ASinceUtilise);
}

void TDataModule1::RemplirParamsEcritureFromMemTable1(SqlQuery& AQuery, const TransactionRow& ARow, qint64 ACompteId,
                                                      qint64 AImportId, const QString& ADateImport,
                                                      const QString& AHeureImport)
{
    // The entry binding of the live road, with the insert time as the row's retrieval stamp.
    HistoriqueRow h;
    // Only the TransactionRow part of h is copied from ARow. The remaining HistoriqueRow fields
    // keep their defaults.
    static_cast<TransactionRow&>(h) = ARow;
    // The clock is read per row, so the stamps of rows within one import can differ from each
    // other.
    h.date_recup = appClock().now();
    RemplirParamsEcriture(AQuery, h, ACompteId, AImportId, ADateImport, AHeureImport);
}
