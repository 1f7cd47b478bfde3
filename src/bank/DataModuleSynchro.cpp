// The whole synchronisation: accounts, per-account fetch decisions, processing, persistence, status.
#include "bank/BridgeRequest.h"
#include "platform/Clock.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QHash>
#include <set>

namespace {

const QString kInfo = QStringLiteral("INFO");

// IBANs in ascending order without regard to case; a text equal to one already listed (ignoring
// case) is not added again, so the first spelling met stays.
struct CaseInsensitiveLess {
    bool operator()(const QString& a, const QString& b) const
    {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
};
using IbanList = std::set<QString, CaseInsensitiveLess>;

// What the fetches of one IBAN came to: whether one left rows unread and, then, the earliest since
// one of those fetches used (an empty text for a bootstrap), and the link to go on from when the row
// cap stopped one ("account_id link").
struct IbanFetches {
    bool fetched = false;
    bool failed = false;
    QString sinceEchec;
    QString suite;
    QString suiteAccount;
};

// A fetch that ended on a failed request, a refused link, no connection or the row cap left rows
// unread behind it.
bool fetchFailed(const TransactionsFetchResult& r) { return r.failed || !r.connected || r.capReached; }

// A stored continuation "account_id link": the link when it belongs to `acc` and may be requested.
QString lienDeSuite(const QString& suite, const QString& acc)
{
    const qsizetype blanc = suite.indexOf(u' ');
    if (blanc <= 0 || suite.left(blanc) != acc) return {};
    const QString lien = suite.mid(blanc + 1);
    if (!BridgeRequest::IsSafePath(lien) || !lien.startsWith(QLatin1String("/v3/aggregation/transactions?"))) return {};
    return lien;
}

// The newest stored updated_at of an IBAN that can serve as its since: a valid ISO 8601 date or
// date-time, not later than now plus one day. One garbage or far-future value would otherwise become
// the since of every later run and hide every new row behind it.
QString sinceDe(SqlQuery& q, const QString& iban)
{
    const QDateTime limite = appClock().now().toUTC().addDays(1);
    q.reset();
    q.bind("iban", iban);
    q.bind("limite", limite.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    QString since;
    while (since.isEmpty() && q.next()) {
        const QString t = q.text(0);
        bool ok = false;
        const QDate jour = TDataModule1::LireDateIsoUtc(t, &ok);
        if (ok && jour.isValid() && jour <= limite.date()) since = t;
    }
    q.reset();
    return since;
}

} // namespace

void TDataModule1::NotifierProgress(const QString& AEtape)
{
    if (OnSyncProgress) OnSyncProgress(AEtape);
}

SynchroResult TDataModule1::synchroniser_tout(const QString& xtoken, int AMaxRows)
{
    SynchroResult result;
    LogOperation(kInfo, QStringLiteral("=== Début synchroniser_tout ==="));
    FTotalNouvellesEcritures = 0;
    NotifierProgress(QStringLiteral("Initialisation..."));

    if (AMaxRows < 1) AMaxRows = 10000;
    EnsureBridgeMemTablesOpen();
    FDMemTable1.clear();
    FPointsReprise.clear();
    FEcrituresNonRattachees.clear();

    auto incomplet = [&](const QString& quoi, const QString& raison) {
        const QString ligne = quoi + QStringLiteral(" : ") + raison;
        result.complete = false;
        result.incompletes << ligne;
        LogOperation(QStringLiteral("SYNCHRO"), QStringLiteral("Recuperation incomplete ") + ligne,
                     QStringLiteral("ECHEC"));
    };

    // First synchronisation: no entry at all (an existence test, not a count of the whole table).
    bool premiere = false;
    {
        SqlQuery q(UnConnection_dossier, QStringLiteral("SELECT EXISTS (SELECT 1 FROM T_ECRITURES)"));
        premiere = q.next() && q.integer(0) == 0;
    }
    if (premiere) LogOperation(kInfo, QStringLiteral("Première synchro → obsolètes inclus automatiquement"));

    LogOperation(kInfo, QStringLiteral("=== Rafraîchissement liste comptes Bridge ==="));
    NotifierProgress(QStringLiteral("Récupération de la liste des comptes Bridge..."));
    ListeComptesResult liste;
    if (!liste_compte(xtoken, premiere, &liste)) {
        if (!liste.raisonListe.isEmpty()) incomplet(QStringLiteral("comptes"), liste.raisonListe);
        if (!liste.raisonDates.isEmpty()) incomplet(QStringLiteral("consentements"), liste.raisonDates);
    }
    // Accounts the list holds but whose rows could not be stored apart from another account's.
    for (const auto& [acc, raison] : FComptesNonSynchronisables) incomplet(QStringLiteral("account_id=") + acc, raison);

    LogOperation(kInfo, QStringLiteral("=== Début synchronisation ==="));
    IbanList ibans;
    for (const AccountRow& r : FDMemTableaccount.rows)
        if (!r.IBAN.isEmpty()) ibans.insert(r.IBAN);

    SqlQuery qSince(UnConnection_dossier,
                    QStringLiteral("SELECT updated_at FROM T_ECRITURES WHERE iban = :iban AND updated_at <= :limite "
                                   "ORDER BY updated_at DESC"));
    SqlQuery qReprise(UnConnection_dossier,
                      QStringLiteral("SELECT since_reprise, suite_reprise FROM T_COMPTES WHERE iban = :iban AND "
                                     "(since_reprise IS NOT NULL OR suite_reprise IS NOT NULL) ORDER BY compte_id LIMIT 1"));
    SqlQuery qAccount(UnConnection_dossier,
                      QStringLiteral("SELECT EXISTS (SELECT 1 FROM T_ECRITURES WHERE account_id = :acc)"));

    std::vector<std::pair<QString, IbanFetches>> fetches;
    const int n = static_cast<int>(ibans.size());
    int i = 0;
    for (const QString& iban : ibans) {
        ++i;
        NotifierProgress(QStringLiteral("Synchronisation IBAN %1 (%2/%3)...").arg(iban).arg(i).arg(n));

        const QString since = sinceDe(qSince, iban);

        // A fetch of this IBAN that failed last time is asked again from where it started; one the row
        // cap stopped goes on from its link first.
        qReprise.reset();
        qReprise.bind("iban", iban);
        const bool ligneReprise = qReprise.next();
        const bool reprise = ligneReprise && !qReprise.isNull(0);
        const QString sinceReprise = reprise ? qReprise.text(0) : QString();
        const QString suiteStockee = ligneReprise ? qReprise.text(1) : QString();
        qReprise.reset();

        LogOperation(kInfo, QString());
        if (reprise)
            LogOperation(kInfo, QStringLiteral("--- IBAN ") + iban +
                                    (sinceReprise.isEmpty()
                                         ? QStringLiteral(" : REPRISE BOOTSTRAP (récupération précédente incomplète) ---")
                                         : QStringLiteral(" : REPRISE since=") + sinceReprise +
                                               QStringLiteral(" (récupération précédente incomplète) ---")));
        else if (!since.isEmpty())
            LogOperation(kInfo, QStringLiteral("--- IBAN ") + iban + QStringLiteral(" : INCREMENTAL since=") + since +
                                    QStringLiteral(" ---"));
        else
            LogOperation(kInfo, QStringLiteral("--- IBAN ") + iban + QStringLiteral(" : BOOTSTRAP (jamais synchronisé) ---"));

        IbanFetches etat;
        auto noter = [&](const QString& acc, const QString& sinceUtilise, const TransactionsFetchResult& r) {
            etat.fetched = true;
            result.ecartees << r.ecartees;
            if (fetchFailed(r)) {
                // The earliest since wins; a bootstrap (empty) is the earliest of all.
                if (!etat.failed || sinceUtilise < etat.sinceEchec) etat.sinceEchec = sinceUtilise;
                etat.failed = true;
            }
            // One link per IBAN: that of the newest account id, the one kept when both stay listed.
            if (!r.suite.isEmpty() &&
                (etat.suite.isEmpty() || NumeroAccountId(acc) > NumeroAccountId(etat.suiteAccount))) {
                etat.suite = acc + u' ' + r.suite;
                etat.suiteAccount = acc;
            }
            if (!r.complete)
                incomplet(QStringLiteral("account_id=") + acc,
                          r.reason.isEmpty() ? QStringLiteral("récupération des transactions interrompue") : r.reason);
        };
        auto bootstrap = [&](const QString& acc, const QString& ligne) {
            LogOperation(kInfo, ligne);
            noter(acc, QString(), aggregation_paginated_bootstrap(xtoken, acc, AMaxRows));
        };

        for (const AccountRow& r : FDMemTableaccount.rows) {
            if (r.IBAN != iban) continue;
            const QString& acc = r.ID;
            if (!acc.isEmpty() && EstAccountIdDesactive(acc)) {
                LogOperation(kInfo, QStringLiteral("  FILTRE account_id=") + acc +
                                        QStringLiteral(" (desactive - doublon de canal, cf. T_ACCOUNTS_DESACTIVES)"));
                continue;
            }
            if (acc.isEmpty()) continue;

            // The paging the row cap stopped last time goes on first; what is new comes after, once it
            // has reached its end.
            bool repriseCompte = reprise;
            if (const QString lien = lienDeSuite(suiteStockee, acc); !lien.isEmpty()) {
                const QString sinceSuite = reprise ? sinceReprise : since;
                LogOperation(kInfo, QStringLiteral("  Suite account_id=") + acc +
                                        QStringLiteral(" (plafond de lignes atteint à la synchronisation précédente)"));
                const TransactionsFetchResult r = aggregation_paginated_suite(xtoken, acc, lien, AMaxRows);
                etat.fetched = true; // its point is written again, even when nothing else is fetched
                if (!r.connected || r.capReached) {
                    noter(acc, sinceSuite, r);
                    // Bridge was not reached: the link was not refused and stays for the next run.
                    if (!r.connected && etat.suite.isEmpty()) {
                        etat.suite = acc + u' ' + lien;
                        etat.suiteAccount = acc;
                    }
                    continue;
                }
                if (r.failed) {
                    // A refused continuation: the fetch it continues starts again from its own since.
                    result.ecartees << r.ecartees;
                    LogOperation(kInfo, QStringLiteral("  Suite refusée account_id=") + acc + QStringLiteral(" : ") +
                                            r.reason + QStringLiteral(" ; reprise depuis le début de la récupération"));
                } else {
                    result.ecartees << r.ecartees;
                    repriseCompte = false;
                }
            }

            qAccount.reset();
            qAccount.bind("acc", acc);
            const bool aDesLignes = qAccount.next() && qAccount.integer(0) != 0;
            qAccount.reset();

            if (aDesLignes) {
                if (repriseCompte && sinceReprise.isEmpty()) {
                    bootstrap(acc, QStringLiteral("  Bootstrap account_id=") + acc +
                                       QStringLiteral(" (reprise après récupération incomplète)"));
                    continue;
                }
                const QString s = repriseCompte ? sinceReprise : since;
                LogOperation(kInfo, QStringLiteral("  Incrémental account_id=") + acc + QStringLiteral(" since=") + s);
                noter(acc, s, aggregation_paginated_with_since(xtoken, acc, s, AMaxRows));
            } else if (since.isEmpty()) {
                bootstrap(acc, QStringLiteral("  Bootstrap account_id=") + acc);
            } else if (ExisteAccountIdPlusRecentEnBase(acc, iban)) {
                LogOperation(kInfo, QStringLiteral("  IGNORE account_id=") + acc +
                                        QStringLiteral(" (ancien account_id redondant : une connexion plus récente est "
                                                       "déjà importée pour IBAN ") +
                                        iban + QStringLiteral(")"));
            } else {
                bootstrap(acc, QStringLiteral("  Bootstrap account_id=") + acc +
                                   QStringLiteral(" (nouvelle connexion plus récente sur IBAN existant)"));
            }
        }
        if (etat.fetched) fetches.emplace_back(iban, etat);
    }

    // Resume points, stored with the rows by the persistence: rows read before a failed page are
    // stored, and the next run still asks for everything from the since that fetch used.
    for (const auto& [iban, etat] : fetches)
        FPointsReprise.push_back(PointReprise{iban, etat.failed, etat.failed ? etat.sinceEchec : QString(), etat.suite});

    // A row of an account id the accounts list does not give has no IBAN: nothing can store it.
    {
        QHash<QString, int> sansIban;
        std::vector<QString> ordre;
        for (const TransactionRow& r : FDMemTable1.rows) {
            if (!r.iban.isEmpty()) continue;
            if (sansIban[r.account_id]++ == 0) ordre.push_back(r.account_id);
        }
        for (const QString& acc : ordre)
            incomplet(QStringLiteral("account_id=") + acc,
                      QStringLiteral("%1 écriture(s) non enregistrée(s) : compte absent de la liste des comptes Bridge")
                          .arg(sansIban.value(acc)));
    }

    LogOperation(kInfo, QStringLiteral("=== Post-traitement (chevauchement + persistance) ==="));
    LogOperation(kInfo, QStringLiteral("Total FDMemTable1 cumulé : %1").arg(FDMemTable1.recordCount()));

    mode_persistance = QStringLiteral("INCREMENTAL");
    NotifierProgress(QStringLiteral("Nettoyage des account_id redondants..."));
    NettoyerFDMemTable1AccountIdRedondants();
    LogOperation(kInfo, QStringLiteral("Total FDMemTable1 après nettoyage : %1").arg(FDMemTable1.recordCount()));

    NotifierProgress(QStringLiteral("Persistance des écritures en base..."));
    // Nothing reads the fetched rows after this: the history takes them over.
    Traiter_FDMemTable1(QString(), QString(), QString(), true);
    // The persistence had nothing to write: the resume points go in on their own.
    if (!FPointsReprise.empty()) {
        SqlTransaction tx(UnConnection_dossier);
        EnregistrerPointsReprise();
        tx.commit();
    }

    // Rows the persistence could not attach to an account of T_COMPTES were not stored.
    for (const auto& [acc, raison] : FEcrituresNonRattachees) incomplet(QStringLiteral("account_id=") + acc, raison);

    NotifierProgress(QStringLiteral("Controle des account_id en doublon..."));
    DetecterEtDesactiverAccountIdInferieurs();
    NotifierProgress(QStringLiteral("Finalisation..."));

    if (FTotalNouvellesEcritures > 0) {
        FDateDerniereSync = appClock().now();
        PersisterStatutDerniereSync(FTotalNouvellesEcritures, FDateDerniereSync);
    } else {
        int nbStocke = 0;
        QDateTime dateStockee;
        ChargerStatutDerniereSync(nbStocke, dateStockee);
        FDateDerniereSync = dateStockee;
        LogOperation(kInfo, QStringLiteral("0 nouvelle ecriture : statut derniere synchro active conserve"));
    }

    LogOperation(kInfo, QString());
    LogOperation(kInfo, QStringLiteral("=== Synchronisation terminée ==="));
    result.nouvellesEcritures = FTotalNouvellesEcritures;
    return result;
}
