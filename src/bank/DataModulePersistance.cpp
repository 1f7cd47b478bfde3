// Persistence of a synchronisation's new rows: imports, audit rows and entries in one transaction.
#include "bank/EcrituresSql.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <exception>
#include <vector>

namespace {

const char* const kInsertAudit = kSqlInsertAuditEcriture;
const char* const kInsertEcriture = kSqlInsertEcriture;

const char* const kInsertImport =
    "INSERT INTO T_HISTORIQUE_IMPORTS (compte_id, iban, account_id, date_import, heure_import, user_import, "
    "date_debut_couverture, date_fin_couverture, nb_ecritures_brutes, nb_ecritures_inserees, "
    "nb_ecritures_doublons, total_debit, total_credit, mode_recup, updated_at_max_recu) VALUES (:compte_id, "
    ":iban, :account_id, :date_import, :heure_import, :user_import, :debut, :fin, :brutes, 0, 0, :debit, "
    ":credit, 'COMPTABLE_PERIODE', :updated_max)";

// The text kept for a processing stamp (to the millisecond: two processings of one second differ).
QString StampText(const QDateTime& dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// What one account of the session brings: its rows (indices into the history) and their summary.
struct CompteSession {
    QString accountId;
    std::vector<int> rows;
    double credit = 0;
    double debit = 0;
    QDate dateMin;
    QDate dateMax;
    QString updatedMax;
    QString iban;
};

// Last rendering of a value that repeats from row to row (a day, the stamp), so the rows of one
// account do not each pay for the same text.
template <class Valeur>
struct TexteMemo {
    Valeur valeur;
    QString texte;

    // Binds at `i` the text of `v` (NULL when `v` is invalid), rendered again only when `v` changes.
    template <class Rendu>
    void lier(SqlQuery& q, int i, const Valeur& v, Rendu rendre)
    {
        if (!v.isValid()) {
            q.bindNullAt(i);
            return;
        }
        if (v != valeur || texte.isEmpty()) {
            valeur = v;
            texte = rendre(v);
        }
        q.bindAt(i, texte);
    }
};

struct Memos {
    TexteMemo<QDate> jour;
    TexteMemo<QDateTime> stamp;
};

Memos& Memo()
{
    static Memos m;
    return m;
}

} // namespace

void TDataModule1::RemplirParamsEcriture(SqlQuery& AQuery, const HistoriqueRow& ARow, qint64 ACompteId,
                                         qint64 AImportId, const QString& AJour, const QString& AHeure)
{
    // Bound by position, once per row of a large persistence: the statement is one of the entry
    // inserts, whose parameters are the columns in order.
    if (AQuery.parameterCount() != kParametresEcriture)
        throw SqlError(QStringLiteral("Requête d'écriture inattendue : %1 paramètres").arg(AQuery.parameterCount()));
    Memos& memo = Memo();
    AQuery.bindAt(kPCompteId, ACompteId);
    AQuery.bindAt(kPImportId, AImportId);
    // Empty texts are stored as empty texts, never NULL.
    AQuery.bindAt(kPIdBridge, ARow.id);
    AQuery.bindAt(kPAccountId, ARow.account_id);
    AQuery.bindAt(kPItemId, ARow.item_id);
    AQuery.bindAt(kPIban, ARow.iban);
    AQuery.bindAt(kPBankName, ARow.bank_name);
    AQuery.bindAt(kPAccountName, ARow.account_name);
    AQuery.bindAt(kPAccountType, ARow.account_type);
    memo.jour.lier(AQuery, kPDateEcriture, ARow.date, [](const QDate& d) { return Regional::DateIso(d); });
    AQuery.bindAt(kPDateIso, ARow.date_iso);
    AQuery.bindAt(kPDescription, ARow.description);
    AQuery.bindAt(kPProviderDescription, ARow.provider_description);
    AQuery.bindAt(kPAmount, ARow.amount.value_or(0.0));
    AQuery.bindAt(kPAmountTxt, ARow.amount_txt);
    AQuery.bindAt(kPCurrencyCode, ARow.currency_code);
    AQuery.bindAt(kPOperationType, ARow.operation_type);
    AQuery.bindAt(kPBookingDate, ARow.booking_date);
    AQuery.bindAt(kPTransactionDate, ARow.transaction_date);
    AQuery.bindAt(kPValueDate, ARow.value_date);
    AQuery.bindAt(kPUpdatedAt, ARow.updated_at);
    AQuery.bindAt(kPDeleted, ARow.deleted ? 1 : 0);
    AQuery.bindAt(kPFuture, ARow.future ? 1 : 0);
    memo.stamp.lier(AQuery, kPDateRecup, ARow.date_recup, StampText);
    AQuery.bindAt(kPDateImport, AJour);
    AQuery.bindAt(kPHeureImport, AHeure);
    AQuery.bindAt(kPUserImport, user_courant_login);
}

void TDataModule1::PersisterEcrituresEnBase()
{
    const auto info = [this](const QString& m) { LogOperation(QStringLiteral("INFO"), m); };
    const TableHistorique::Lignes& hist = FDMemTableHistoriqueBancaire.rows;
    if (hist.empty()) {
        info(QStringLiteral("Persistance : aucune écriture à sauvegarder"));
        return;
    }

    if (!FDateRecupSessionCourante.isValid()) FDateRecupSessionCourante = appClock().now();
    const QDateTime stamp = FDateRecupSessionCourante;
    const QString jour = Regional::DateIso(stamp.date());
    const QString heure = Regional::TimeText(stamp.time());

    QHash<QString, qint64> comptes; // IBAN (exact text) -> compte_id
    {
        SqlQuery q(UnConnection_dossier, QStringLiteral("SELECT iban, compte_id FROM T_COMPTES"));
        while (q.next()) comptes.insert(q.text(0), q.integer(1));
    }

    // One walk of the history: this processing's rows grouped by account, in order of first
    // appearance, with each account's summary.
    std::vector<CompteSession> sessions;
    QHash<QString, int> indexCompte;
    for (int i = 0; i < static_cast<int>(hist.size()); ++i) {
        const HistoriqueRow& r = hist[static_cast<std::size_t>(i)];
        if (!r.date_recup.isValid() || r.date_recup != stamp || r.account_id.isEmpty()) continue;
        auto it = indexCompte.constFind(r.account_id);
        if (it == indexCompte.constEnd()) {
            it = indexCompte.insert(r.account_id, static_cast<int>(sessions.size()));
            sessions.emplace_back().accountId = r.account_id;
        }
        CompteSession& s = sessions[static_cast<std::size_t>(*it)];
        s.rows.push_back(i);
        const double a = r.amount.value_or(0.0);
        if (a >= 0)
            s.credit += a;
        else
            s.debit += a;
        if (r.date.isValid()) {
            if (!s.dateMin.isValid() || r.date < s.dateMin) s.dateMin = r.date;
            if (!s.dateMax.isValid() || r.date > s.dateMax) s.dateMax = r.date;
        }
        if (!r.updated_at.isEmpty() && QString::compare(r.updated_at, s.updatedMax) > 0) s.updatedMax = r.updated_at;
        if (s.iban.isEmpty() && !r.iban.isEmpty()) s.iban = r.iban;
    }
    if (sessions.empty()) {
        info(QStringLiteral("Persistance : aucun account_id à persister"));
        return;
    }

    const std::vector<PointReprise> pointsAvant = FPointsReprise;
    const int totalAvant = FTotalNouvellesEcritures;
    try {
        SqlTransaction tx(UnConnection_dossier);
        // Kept as specified, but every road of the program persists in "INCREMENTAL".
        if (mode_persistance == QLatin1String("RAZ")) {
            UnConnection_dossier.exec(QStringLiteral("DELETE FROM T_ECRITURES"));
            info(QStringLiteral("Mode RAZ : T_ECRITURES vidée"));
        }

        SqlQuery insImport(UnConnection_dossier, QString::fromUtf8(kInsertImport));
        SqlQuery insAudit(UnConnection_dossier, QString::fromUtf8(kInsertAudit));
        SqlQuery insEcriture(UnConnection_dossier, QString::fromUtf8(kInsertEcriture));
        SqlQuery majImport(UnConnection_dossier,
                           QStringLiteral("UPDATE T_HISTORIQUE_IMPORTS SET nb_ecritures_inserees = :n WHERE "
                                          "import_id = :id"));
        SqlQuery supImport(UnConnection_dossier,
                           QStringLiteral("DELETE FROM T_HISTORIQUE_IMPORTS WHERE import_id = :id"));
        SqlQuery majCompte(UnConnection_dossier,
                           QStringLiteral("UPDATE T_COMPTES SET dernier_updated_at = :u WHERE iban = :iban AND "
                                          ":u > COALESCE(dernier_updated_at, '')"));

        for (const CompteSession& s : sessions) {
            const auto compte = comptes.constFind(s.iban);
            if (compte == comptes.constEnd()) {
                info(QStringLiteral("AVERT : iban ") + s.iban + QStringLiteral(" (account_id=") + s.accountId +
                     QStringLiteral(") absent de T_COMPTES"));
                FEcrituresNonRattachees.emplace_back(
                    s.accountId, QStringLiteral("%1 écriture(s) non enregistrée(s) : IBAN \"%2\" absent de T_COMPTES")
                                     .arg(s.rows.size())
                                     .arg(s.iban));
                continue;
            }
            const qint64 compteId = *compte;

            insImport.reset();
            insImport.bind("compte_id", compteId).bind("iban", s.iban).bind("account_id", s.accountId);
            insImport.bind("date_import", jour).bind("heure_import", heure).bind("user_import", user_courant_login);
            if (s.dateMin.isValid())
                insImport.bind("debut", Regional::DateIso(s.dateMin)).bind("fin", Regional::DateIso(s.dateMax));
            else
                insImport.bindNull("debut").bindNull("fin");
            insImport.bind("brutes", static_cast<qint64>(s.rows.size()));
            insImport.bind("debit", s.debit).bind("credit", s.credit).bind("updated_max", s.updatedMax);
            insImport.exec();
            const qint64 importId = UnConnection_dossier.lastInsertId();

            int inserees = 0;
            QString updatedMaxIns;
            for (const int i : s.rows) {
                const HistoriqueRow& r = hist[static_cast<std::size_t>(i)];
                insAudit.reset();
                RemplirParamsEcriture(insAudit, r, compteId, importId, jour, heure);
                insAudit.exec();
                insEcriture.reset();
                insEcriture.bindSame(insAudit);
                if (insEcriture.exec() > 0) {
                    ++inserees;
                    if (QString::compare(r.updated_at, updatedMaxIns) > 0) updatedMaxIns = r.updated_at;
                }
            }

            if (inserees > 0) {
                majImport.reset();
                majImport.bind("n", inserees).bind("id", importId).exec();
                FTotalNouvellesEcritures += inserees;
                if (!updatedMaxIns.isEmpty()) {
                    majCompte.reset();
                    majCompte.bind("u", updatedMaxIns).bind("iban", s.iban).exec();
                }
                info(QStringLiteral("  Persisté account_id=") + s.accountId + QStringLiteral(" : ") +
                     QString::number(inserees) + QStringLiteral(" écriture(s) nouvelle(s) (import_id=") +
                     QString::number(importId) + QStringLiteral(") updated_at_max_ins=") + updatedMaxIns);
            } else {
                supImport.reset();
                supImport.bind("id", importId).exec();
                info(QStringLiteral("  account_id=") + s.accountId +
                     QStringLiteral(" : 0 nouvelle écriture (doublon since, import annulé)"));
            }
        }

        // The resume points go with the rows they describe.
        EnregistrerPointsReprise();
        tx.commit();
        // Rows left unstored leave the run's history, so that a later processing asks for them again
        // instead of taking them as known.
        if (!FEcrituresNonRattachees.empty()) {
            QSet<QString> nonRattaches;
            for (const auto& e : FEcrituresNonRattachees) nonRattaches.insert(e.first);
            auto& h = FDMemTableHistoriqueBancaire.rows;
            h.erase(std::remove_if(h.begin(), h.end(),
                                   [&](const HistoriqueRow& r) {
                                       return r.date_recup.isValid() && r.date_recup == stamp &&
                                              nonRattaches.contains(r.account_id);
                                   }),
                    h.end());
        }
    } catch (const std::exception& e) {
        // Nothing of this processing is stored: its rows leave the run's history too, so that a later
        // processing of the same run neither skips them as known nor counts them.
        FPointsReprise = pointsAvant;
        FTotalNouvellesEcritures = totalAvant;
        auto& h = FDMemTableHistoriqueBancaire.rows;
        h.erase(std::remove_if(h.begin(), h.end(),
                               [&](const HistoriqueRow& r) { return r.date_recup.isValid() && r.date_recup == stamp; }),
                h.end());
        auto& recap = FDMemTableHistoriqueRecup.rows;
        recap.erase(std::remove_if(recap.begin(), recap.end(),
                                   [&](const HistoriqueRecupRow& r) {
                                       return r.date_recup.isValid() && r.date_recup == stamp;
                                   }),
                    recap.end());
        const auto* sqlErr = dynamic_cast<const SqlError*>(&e);
        info(QStringLiteral("ERREUR persistance : ") + (sqlErr ? sqlErr->message() : QString::fromUtf8(e.what())));
        throw;
    }
    info(QStringLiteral("Persistance terminée (commit OK)"));
}

void TDataModule1::EnregistrerPointsReprise()
{
    if (FPointsReprise.empty()) return;
    // Inside the caller's transaction when one is open (the persistence), else in one of its own.
    SqlTransaction tx(UnConnection_dossier);
    SqlQuery q(UnConnection_dossier,
               QStringLiteral("UPDATE T_COMPTES SET since_reprise = :s, suite_reprise = :suite WHERE iban = :iban"));
    for (const PointReprise& p : FPointsReprise) {
        q.reset();
        if (p.set)
            q.bind("s", p.since); // an empty text (a bootstrap) is stored as such, not as NULL
        else
            q.bindNull("s");
        if (p.suite.isEmpty())
            q.bindNull("suite");
        else
            q.bind("suite", p.suite);
        q.bind("iban", p.iban).exec();
    }
    tx.commit();
    FPointsReprise.clear();
}
