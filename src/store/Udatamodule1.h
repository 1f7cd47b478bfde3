#pragma once
#include "platform/SqlConnection.h"
#include "store/MemTables.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

// A progress step text raised during long work (the synchronisation).
using TProgressEvent = std::function<void(const QString&)>;
// Journal callback handed to components that write the journal without knowing the data module:
// operation, message, result word, source.
using TLogOperationProc = std::function<void(const QString&, const QString&, const QString&, const QString&)>;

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
    void CreerTablesSiInexistantes();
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
    void LogOperation(const QString& AOperation, const QString& AMessage, const QString& AResultat = {},
                      const QString& ASource = {}) noexcept;
    QString GetCurrentUserName() const;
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
    QString utilisateur_token_soc;
    qint64 societe_courante_id = 0;
    QString societe_courante_raison;
    QString mode_persistance = QStringLiteral("INCREMENTAL");
    int FTotalNouvellesEcritures = 0;
    QDateTime FDateDerniereSync;
    QDateTime FDateRecupSessionCourante;
    TProgressEvent OnSyncProgress;

    // ---- Memory tables ----
    MemTable<TransactionRow> FDMemTable1;
    MemTable<HistoriqueRow> FDMemTableHistoriqueBancaire;
    MemTable<DoublonRow> FDMemTableDoublons;
    MemTable<HistoriqueRecupRow> FDMemTableHistoriqueRecup;
    MemTable<AccountRow> FDMemTableaccount;
    MemTable<BridgeUserRow> FDMemTableusers;
    MemTable<ExportRow> FDMemTableExport;
    MemTable<ExportFinalRow> KBMemTableExportFinal;
    MemTable<RecapCompteRow> kMemetablerecapcomptesexport;

    // ---- Bridge client (bank/) ----
    // BEGIN BRIDGE SECTION
    // Request frame, access token and Bridge users.
    QString BridgePathFromNextUri(const QString& ANextUri) const;
    // Journal sink of the request frame: (operation, message) with no result word, default source.
    std::function<void(const QString&, const QString&)> BridgeJournalSink();
    // Forgets the token (a 401 answer to a request that carried it).
    void OublierTokenBridge();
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
    // accounts list was read; database and file errors are thrown (SqlError, std::runtime_error).
    bool liste_compte(const QString& xtoken, bool AInclureObsoletes);
    void SyncCompteVersBase(const QString& AAccountId, const QString& AItemId, const QString& ATypeCompte,
                            const QString& ANomBanque, const QString& AIban, const QString& ASoldeTxt,
                            const QString& AUpdatedAt);
    static QString CsvQuote(const QString& AValeur);
    void ExportComptesBridgeCSV(const QString& AFichier);
    // Items and consent end dates (bank/DataModuleConsentements.cpp).
    static QString BridgeIsoToSqlDate(const QString& AIso);
    bool MajDatesFinConsentementDepuisItems(const QString& xtoken);
    void VerifierExpirationConsentements(QStringList* AListeAlertes);
    // END BRIDGE SECTION

private:
    void creerDossier(const QString& path);
};

// The one data module of the run; null until the start-up creates it.
extern TDataModule1* DataModule1;
