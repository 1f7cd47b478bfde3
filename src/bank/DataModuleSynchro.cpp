// The whole synchronisation: accounts, per-account fetch decisions, processing, persistence, status.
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

// What the fetches of one IBAN came to: whether one failed and, then, the earliest since one of
// the failed fetches used (an empty text for a bootstrap).
struct IbanFetches {
    bool fetched = false;
    bool failed = false;
    QString sinceEchec;
};

// A fetch that ended on a failed request, a refused link or no connection left rows unread behind
// it; the row cap alone did not.
bool fetchFailed(const TransactionsFetchResult& r) { return r.failed || !r.connected; }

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

    LogOperation(kInfo, QStringLiteral("=== Début synchronisation ==="));
    IbanList ibans;
    for (const AccountRow& r : FDMemTableaccount.rows)
        if (!r.IBAN.isEmpty()) ibans.insert(r.IBAN);

    SqlQuery qSince(UnConnection_dossier,
                    QStringLiteral("SELECT MAX(updated_at) FROM T_ECRITURES WHERE iban = :iban"));
    SqlQuery qReprise(UnConnection_dossier,
                      QStringLiteral("SELECT since_reprise FROM T_COMPTES WHERE iban = :iban AND since_reprise IS NOT "
                                     "NULL ORDER BY compte_id LIMIT 1"));
    SqlQuery qAccount(UnConnection_dossier,
                      QStringLiteral("SELECT EXISTS (SELECT 1 FROM T_ECRITURES WHERE account_id = :acc)"));

    std::vector<std::pair<QString, IbanFetches>> fetches;
    const int n = static_cast<int>(ibans.size());
    int i = 0;
    for (const QString& iban : ibans) {
        ++i;
        NotifierProgress(QStringLiteral("Synchronisation IBAN %1 (%2/%3)...").arg(iban).arg(i).arg(n));

        qSince.reset();
        qSince.bind("iban", iban);
        const QString since = qSince.next() ? qSince.text(0) : QString();
        qSince.reset();

        // A fetch of this IBAN that failed last time is asked again from where it started.
        qReprise.reset();
        qReprise.bind("iban", iban);
        const bool reprise = qReprise.next();
        const QString sinceReprise = reprise ? qReprise.text(0) : QString();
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
            if (fetchFailed(r)) {
                // The earliest since wins; a bootstrap (empty) is the earliest of all.
                if (!etat.failed || sinceUtilise < etat.sinceEchec) etat.sinceEchec = sinceUtilise;
                etat.failed = true;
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

            qAccount.reset();
            qAccount.bind("acc", acc);
            const bool aDesLignes = qAccount.next() && qAccount.integer(0) != 0;
            qAccount.reset();

            if (aDesLignes) {
                if (reprise && sinceReprise.isEmpty()) {
                    bootstrap(acc, QStringLiteral("  Bootstrap account_id=") + acc +
                                       QStringLiteral(" (reprise après récupération incomplète)"));
                    continue;
                }
                const QString s = reprise ? sinceReprise : since;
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
        FPointsReprise.push_back(PointReprise{iban, etat.failed, etat.failed ? etat.sinceEchec : QString()});

    LogOperation(kInfo, QStringLiteral("=== Post-traitement (chevauchement + persistance) ==="));
    LogOperation(kInfo, QStringLiteral("Total FDMemTable1 cumulé : %1").arg(FDMemTable1.recordCount()));

    mode_persistance = QStringLiteral("INCREMENTAL");
    NotifierProgress(QStringLiteral("Nettoyage des account_id redondants..."));
    NettoyerFDMemTable1AccountIdRedondants();
    LogOperation(kInfo, QStringLiteral("Total FDMemTable1 après nettoyage : %1").arg(FDMemTable1.recordCount()));

    NotifierProgress(QStringLiteral("Persistance des écritures en base..."));
    Traiter_FDMemTable1(QString(), QString(), QString());
    // The persistence had nothing to write: the resume points go in on their own.
    if (!FPointsReprise.empty()) {
        SqlTransaction tx(UnConnection_dossier);
        EnregistrerPointsReprise();
        tx.commit();
    }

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
