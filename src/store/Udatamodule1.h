#pragma once
#include "platform/SqlConnection.h"
#include "store/MemTables.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A progress step text raised during long work (the synchronisation).
using TProgressEvent = std::function<void(const QString&)>;
// Journal callback handed to components that write the journal without knowing the data module:
// operation, message, result word, source.
using TLogOperationProc = std::function<void(const QString&, const QString&, const QString&, const QString&)>;

// Outcome of one transactions fetch of one account.
struct TransactionsFetchResult {
    bool connected = false;  // the host was reached
    bool complete = false;   // every page was read: no failure, no refused link, no cap with more announced
    bool failed = false;     // a request without usable answer or a refused next link ended the paging
                             // (rows behind it were never read: the account needs a resume point)
    bool capReached = false; // the row cap ended the fetch while Bridge announced more rows
    int rows = 0;            // rows this call appended to FDMemTable1
    QString reason;          // why the fetch is incomplete, in French (empty when complete)
    QString suite;           // when the cap stopped it: the link to go on from (empty: none usable)
    QStringList ecartees;    // "id=<id> account_id=<id> : <reason>" per transaction left out because
                             // one of its values could not be read
};

// A resume point to record for an IBAN once the run's rows are stored: `set` keeps `since` (empty
// text: a bootstrap) in T_COMPTES.since_reprise, otherwise the column goes back to NULL; `suite`
// (account id, a blank, then the link of a fetch the row cap stopped) goes to T_COMPTES.suite_reprise,
// NULL when empty.
struct PointReprise {
    QString iban;
    bool set = false;
    QString since;
    QString suite{};
};

// Outcome of a whole synchronisation.
struct SynchroResult {
    bool complete = true;       // every account list and transaction fetch completed
    QStringList incompletes;    // one "account_id=<id> : <reason>" per incomplete fetch ("comptes" for
                                // the accounts list, "consentements" for the items' consent dates)
    QStringList ecartees;       // one "id=<id> account_id=<id> : <reason>" per transaction left out
                                // because one of its values could not be read
    int nouvellesEcritures = 0; // rows inserted into T_ECRITURES by the run
};

// Why an accounts fetch (TDataModule1::liste_compte) did not complete, for the run's report.
struct ListeComptesResult {
    QString raisonListe; // what was read of the accounts list and what went wrong; empty when it was all read
    QString raisonDates; // why the items' consent end dates were not updated; empty when they were, or when
                         // no account was read and they were not asked for
};

// One row of the per-IBAN last-import grid.
struct DerniereSyncRow {
    qint64 import_id = 0;
    QString iban;
    QString nom_banque;
    QString client_raison;
    QDate date_import; // invalid when NULL
    QString heure_import;
    int nb_ecritures = 0;
    QString account_id;
};

// The shared core of the program: the database connection, the memory tables of a
// synchronisation and of an export, the current user and company, and the Bridge token.
// Its methods are defined in the folder of the subsystem that owns them.
class TDataModule1 {
public:
    // `programFolder` is the folder the program runs from (the executable's folder in production).
    explicit TDataModule1(const QString& programFolder);
    ~TDataModule1();
    TDataModule1(const TDataModule1&) = delete;
    TDataModule1& operator=(const TDataModule1&) = delete;

    // Creates the folders, opens and prepares the database, loads the current user and company and
    // writes the first journal line. Throws (SqlError or std::runtime_error) with a French text.
    void DataModuleCreate();

    // ---- Connection and SQL helpers ----
    SqlConnection UnConnection_dossier;
    bool dossier_execsql(const QString& xstsql, const QString& xstsql1 = {}, const QString& xstsql2 = {});
    bool dossier_TableExists(const QString& ATableName);
    bool dossier_champsexists(const QString& ATableName, const QString& Afieldname);
    // Opens the base and creates or completes its schema. A file of the base (or its folder) that
    // this process may not write stops it before anything is written: SqlError naming it, kept in
    // raisonBaseNonInscriptible; the connection is left open for reading (the report address).
    void CreerTablesSiInexistantes();
    // Why the start found the base unwritable; empty otherwise. Journal lines then go to standard
    // error with it as their reason instead of being tried on the base.
    QString raisonBaseNonInscriptible;
    void EnsureBridgeMemTablesOpen();
    void ChargerUserCourant();
    void ChargerSocieteCourante();
    bool UserPeutImporter() const { return user_courant_niveau >= 8; }
    bool UserPeutExporter() const { return user_courant_niveau >= 7; }
    bool UserPeutConsulter() const { return user_courant_niveau >= 6; }
    // Per-file databases under `chemin_dossiers` (kept for completeness; the program uses one base).
    bool dossier_base_connect(const QString& xnomdossier, const QString& xemplacement);
    void dossier_base_disconnect();
    void raz() {}

    // ---- Journal ----
    // The characters of a journal message kept; the rest is cut.
    static constexpr int kLongueurMessageJournal = 4000;
    // Never raises. A line that cannot be written while the database is open (read-only file, full
    // disk, a lock held past the busy time-out) goes to standard error instead, so a scheduler's log
    // keeps it.
    void LogOperation(const QString& AOperation, const QString& AMessage, const QString& AResultat = {},
                      const QString& ASource = {}) noexcept;
    // The same line, without the fallback: false when it could not be written (for a caller that
    // reports the same text on standard error itself).
    bool EcrireJournal(const QString& AOperation, const QString& AMessage, const QString& AResultat = {},
                       const QString& ASource = {}) noexcept;
    QString GetCurrentUserName() const;
    // Journals the warning left by the reading of the installation settings, if any, once the
    // database is open.
    void JournaliserAvertissementDeploiement();
    TLogOperationProc logProc();

    // ---- Fields ----
    QString chemin_prog;       // program folder, trailing "/"
    QString separation_string = QStringLiteral("'");
    QString chemin_dossiers;
    QString chemin_releve;
    QString chemin_data;
    QString chemin_commun;
    QString chemin_sql;
    QString nom_dossier = QStringLiteral("ORVBANK.db");
    qint64 user_courant_id = 0;
    QString user_courant_login;
    QString user_courant_nom;
    int user_courant_niveau = 0;
    QString user_courant_droits;
    QString bridge_token;
    QDateTime bridge_token_expire_at; // invalid: no expiry set
    QSet<QString> bridge_tokens_refuses;             // tokens Bridge answered 401 to: never adopted again
    QHash<QString, QDateTime> bridge_tokens_limites; // per token Bridge gave: its expires_at minus the margin
    QString utilisateur_token_soc;
    qint64 societe_courante_id = 0;
    QString societe_courante_raison;
    QString mode_persistance = QStringLiteral("INCREMENTAL");
    int FTotalNouvellesEcritures = 0;
    QDateTime FDateDerniereSync;
    QDateTime FDateRecupSessionCourante;
    TProgressEvent OnSyncProgress;

    // ---- Memory tables ----
    // Held as history rows (no stamp yet) so that a processing whose caller is done with them can
    // hand them to the history without copying them.
    TableHistorique FDMemTable1;
    TableHistorique FDMemTableHistoriqueBancaire;
    MemTable<DoublonRow> FDMemTableDoublons;
    MemTable<HistoriqueRecupRow> FDMemTableHistoriqueRecup;
    MemTable<AccountRow> FDMemTableaccount;
    MemTable<BridgeUserRow> FDMemTableusers;
    MemTable<ExportRow> FDMemTableExport;
    MemTable<ExportFinalRow> KBMemTableExportFinal;
    MemTable<RecapCompteRow> kMemetablerecapcomptesexport;

    // ---- Mail (access/Uokmail.cpp): this connection and journal, the reason discarded ----
    bool EnvoyerMailLienBridge(const QString& AEmailClient, const QString& ANomClient, const QString& ALienBridge);
    bool EnvoyerRapportSynchronisation(bool ASucces, int ANbEcritures, const QDateTime& ADebutSync,
                                       const QDateTime& AFinSync, const QString& ADetail,
                                       const QString& AAlertesConsentement);

    // ---- Bridge client (bank/) ----
    // BEGIN BRIDGE SECTION
    // Request frame, access token and Bridge users.
    QString BridgePathFromNextUri(const QString& ANextUri) const;
    // Journal sink of the request frame: (operation, message) with no result word, default source.
    std::function<void(const QString&, const QString&)> BridgeJournalSink();
    // Forgets the token after a 401 answer to a request that carried `ATokenRefuse`, which is never
    // adopted from a caller again.
    void OublierTokenBridge(const QString& ATokenRefuse = {});
    QString ObtenirTokenBridge(const QString& ATokenActuel, const QString& AExternalUserId);
    bool TokenBridgeValide(const QString& ATokenActuel);
    bool RafraichirTokenBridge(const QString& AExternalUserId, QString& AToken);
    bool CreerUtilisateurBridgeSiAbsent(const QString& AUserBridgeId, QString& AErreur);
    void creation_utilisateur(const QString& xuser);
    void liste_utilisateurs();
    void json_ecritures();
    // Bank providers and their cache (bank/UProviders.cpp); the catalogue is the global Providers.
    // ChargerTousLesProviders: `AComplet`, when given, says whether the whole list was read.
    int ChargerTousLesProviders(bool* AComplet = nullptr);
    void CreerTableProvidersSiInexistante();
    double AgeCacheProvidersJours();
    int ChargerProvidersDepuisCache();
    int EnregistrerProvidersDansCache();
    int ReinitialiserCacheProviders();
    int ChargerProvidersAvecCache(int AMaxJours);
    QString ResoudreNomBanque(const QString& AValeur) const;
    QString LookupNomBanque(const QString& AProviderId) const;
    // Bridge accounts and T_COMPTES (bank/DataModuleComptes.cpp). liste_compte: true when the whole
    // accounts list and the items' consent dates were read, otherwise the reasons go to `ABilan`;
    // database and file errors are thrown (SqlError, std::runtime_error).
    bool liste_compte(const QString& xtoken, bool AInclureObsoletes, ListeComptesResult* ABilan = nullptr);
    void SyncCompteVersBase(const QString& AAccountId, const QString& AItemId, const QString& ATypeCompte,
                            const QString& ANomBanque, const QString& AIban, const QString& ASoldeTxt,
                            const QString& AUpdatedAt);
    static QString CsvQuote(const QString& AValeur);
    void ExportComptesBridgeCSV(const QString& AFichier);
    // Items and consent end dates (bank/DataModuleConsentements.cpp).
    static QString BridgeIsoToSqlDate(const QString& AIso);
    // True when every item was read; otherwise why not goes to `ARaison`.
    bool MajDatesFinConsentementDepuisItems(const QString& xtoken, QString* ARaison = nullptr);
    void VerifierExpirationConsentements(QStringList* AListeAlertes);
    // END BRIDGE SECTION

    // ---- Synchronisation pipeline (bank/) ----
    // Transactions fetch (bank/DataModuleTransactions.cpp): rows appended to FDMemTable1.
    TransactionsFetchResult aggregation_paginated_bootstrap(const QString& xtoken, const QString& xcpte, int AMaxRows);
    TransactionsFetchResult aggregation_paginated_with_since(const QString& xtoken, const QString& xcpte,
                                                             const QString& xsince, int AMaxRows);
    // Goes on with a paging the row cap stopped, from its link (a path with its query).
    TransactionsFetchResult aggregation_paginated_suite(const QString& xtoken, const QString& xcpte, const QString& ALien,
                                                        int AMaxRows);
    void aggregation_paginated(const QString& xtoken, const QString& xdate_mini, const QString& xdate_maxi,
                               const QString& xcpte, const QString& xiban_rech, int AMaxRows);
    bool LookupCompteActif(const QString& AAccountID, QString& AItemID, QString& AIban, QString& ABanque,
                           QString& ALibelleCompte, QString& ATypeCompte);
    // The text of a row's field by name (case ignored); empty when the row is absent, has no such
    // field or the field is empty. Dates as "dd/mm/yyyy", amounts "0,00".
    static QString FieldAsStringSafe(const TransactionRow* ADS, const QString& AFieldName);
    static QString FieldAsStringSafe(const HistoriqueRow* ADS, const QString& AFieldName);
    static QString FieldAsStringSafe(const AccountRow* ADS, const QString& AFieldName);
    // Stable order by account_id, then date (rows without date first within an account).
    void TrierTransactionsParCompteDate();
    // Day of an ISO 8601 date or date-time, taken in UTC (a plain date gives that day). Invalid, with
    // *AOk false, when the text is not one; an empty text gives an invalid date with *AOk true.
    static QDate LireDateIsoUtc(const QString& AIso, bool* AOk = nullptr);
    // Numeric value of a Bridge account identifier: trimmed, read as a signed 64-bit integer; -1 otherwise.
    static qint64 NumeroAccountId(const QString& AAccountId);
    // Redundant account identifiers in memory (bank/DataModuleRedondants.cpp).
    void NettoyerFDMemTable1AccountIdRedondants();
    // Functional key, de-duplication and overlap cleaning (bank/DataModuleTraitement.cpp).
    // An invalid date counts as 30/12/1899.
    static QString CleNormalisee(const QString& AIban, const QDate& ADate, double AMontant, const QString& ADescription);
    // With ACeder, the caller no longer reads FDMemTable1: its rows are moved to the history and the
    // table is left empty.
    void Traiter_FDMemTable1(const QString& ADateMini, const QString& ADateMaxi, const QString& AIbanARechercher,
                             bool ACeder = false);
    // Per-account incremental road (bank/DataModuleIncremental.cpp); no road calls it.
    void aggregation_paginated_incremental(const QString& xtoken, int AMaxRows);
    void Traiter_FDMemTable1_Incremental(qint64 ACompteIdLocal, const QString& AAccountId, const QString& AIban);
    void Traiter_FDMemTable1_Incremental_global(qint64 ACompteIdLocal, const QString& AAccountId, const QString& AIban,
                                                const QString& ASinceUtilise);
    void RemplirParamsEcritureFromMemTable1(SqlQuery& AQuery, const TransactionRow& ARow, qint64 ACompteId,
                                            qint64 AImportId, const QString& ADateImport, const QString& AHeureImport);
    // Persistence of a synchronisation (bank/DataModulePersistance.cpp). Throws after rolling back.
    void PersisterEcrituresEnBase();
    void RemplirParamsEcriture(SqlQuery& AQuery, const HistoriqueRow& ARow, qint64 ACompteId, qint64 AImportId,
                               const QString& AJour, const QString& AHeure);
    // Writes FPointsReprise to T_COMPTES.since_reprise and empties it; on the caller's transaction
    // when one is open.
    void EnregistrerPointsReprise();
    // Redundant account identifiers in the database (bank/DataModuleDesactives.cpp).
    void EnsureTableAccountsDesactives();
    bool EstAccountIdDesactive(const QString& AAccountId);
    bool ExisteAccountIdPlusRecentEnBase(const QString& AAccountId, const QString& AIban);
    int PurgerEcrituresAccountIdDesactive(const QString& AIban, const QString& AOldAccountId,
                                          const QString& AGardeAccountId);
    void DetecterEtDesactiverAccountIdInferieurs();
    void ReactiverAccountId(const QString& AAccountId);
    // Synchronisation status and import history (bank/DataModuleStatut.cpp).
    void PersisterStatutDerniereSync(int ANbEcritures, const QDateTime& ADateSync);
    void ChargerStatutDerniereSync(int& ANbEcritures, QDateTime& ADateSync);
    void ChargerDerniereSyncParCompte(MemTable<DerniereSyncRow>* AMem);
    void LireDetailImport(qint64 AImportId, QStringList* ADetail);
    // Synchronisation driver (bank/DataModuleSynchro.cpp). Database and persistence errors are thrown.
    SynchroResult synchroniser_tout(const QString& xtoken, int AMaxRows);
    void NotifierProgress(const QString& AEtape);
    // Resume points decided by the run, written with its rows (see PointReprise).
    std::vector<PointReprise> FPointsReprise;
    // (account id, reason) of the accounts of the last accounts list left out because their IBAN does
    // not fit its column: cut, it would merge them with another account. Each run reports them.
    std::vector<std::pair<QString, QString>> FComptesNonSynchronisables;
    // (account id, reason) of the accounts whose fetched rows the persistence could not attach to an
    // account of T_COMPTES, in this run.
    std::vector<std::pair<QString, QString>> FEcrituresNonRattachees;
    // Position of each Bridge account id in FDMemTableaccount, rebuilt when a lookup finds it stale.
    QHash<QString, qsizetype> FIndexComptes;

    // ---- Exports (exports/) ----
    // Export selection (exports/DataModuleExportSelection.cpp): fills FDMemTableExport,
    // KBMemTableExportFinal and the recap; the number of rows loaded (0 for an unreadable date bound).
    // Database errors are thrown. `AIbanNormalise`: the IBAN is matched like the export command reads
    // it: the entries of every account whose IBAN equals it ignoring case, blanks and "-".
    int ChargerExportEnMemTable(const QString& AIban, const QString& ADateMinFR, const QString& ADateMaxFR,
                                const QString& AUpdatedAtMin, bool AInclureDejaExportees, const QString& AFiltreType,
                                bool AIbanNormalise = false);
    void RemplirRecapComptesExport();
    // One picker item per account, the first standing for all of them (empty IBAN).
    struct ElementListeCompte {
        QString texte;
        QString iban;
    };
    void ChargerComptesEnListe(std::vector<ElementListeCompte>& AListe);
    // Statement CSV files (exports/DataModuleExportCSV.cpp): the number of entry lines written; a
    // refusal or a failure is thrown (std::runtime_error, SqlError) with a French text.
    int ExporterCSVCompte(const QString& APrefixe, const QString& ACheminDestination, const QString& ADateMinFR,
                          const QString& ADateMaxFR, const QString& ATypeExport, bool AAutoriserReexportCommande);
    // Names and saves one file; `AEnregistrer` records it under its final path (see SauverAnsi).
    QString SaveCSVFichiers(const QStringList& ASL_ANSI, const QString& APrefixe, const QString& ACheminDestination,
                            const QString& AIban, const QString& ADateMinFR, const QString& ADateMaxFR, int ANbLignes,
                            double ATotalDebit, double ATotalCredit,
                            const std::function<void(const QString&)>& AEnregistrer);

private:
    void creerDossier(const QString& path);
};

// The one data module of the run; null until the start-up creates it.
extern TDataModule1* DataModule1;
