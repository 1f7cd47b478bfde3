#include "platform/Clock.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <QFileInfo>

namespace {

// Gets one ADMIN row at level 9 when the table is created. niveau_acces defaults to 6 for other
// inserts. user_login is unique, so a second row with the same login fails.
const char* const kUsers = R"(CREATE TABLE T_USERS (
 user_id INTEGER PRIMARY KEY AUTOINCREMENT,
 user_login TEXT(50) UNIQUE NOT NULL,
 user_nom TEXT(120),
 user_fonction TEXT(80),
 user_email TEXT(100),
 cv TEXT(255),
 niveau_acces INTEGER DEFAULT 6,
 user_droits TEXT(20),
 user_actif INTEGER DEFAULT 1,
 date_creation DATE,
 heure_creation TIME,
 user_creation TEXT(50),
 date_modification DATE,
 heure_modification TIME,
 user_modification TEXT(50)))";

// Gets one row when the table is created. Columns added later reach older bases through
// kMigrations.
const char* const kSociete = R"(CREATE TABLE T_IDENTIFICATION_SOCIETE (
 societe_id INTEGER PRIMARY KEY AUTOINCREMENT,
 raison_sociale TEXT(200),
 forme_juridique TEXT(50),
 siret TEXT(20),
 siren TEXT(20),
 numero_tva TEXT(30),
 rcs TEXT(50),
 capital_social REAL,
 adresse TEXT(255),
 code_postal TEXT(20),
 ville TEXT(100),
 pays TEXT(50),
 telephone TEXT(30),
 email TEXT(100),
 site_web TEXT(150),
 contact_nom TEXT(120),
 contact_telephone TEXT(30),
 contact_email TEXT(100),
 repertoire_export TEXT(255),
 code_securite_console TEXT(8),
 bridge_user TEXT(80),
 bridge_external_user_id TEXT(80),
 bridge_external_user_proof TEXT(500),
 chemin_compta TEXT(255),
 chemin_velmora TEXT(255),
 nom_dossier_velmora TEXT(100),
 numero_dossier_tarvenix TEXT(30),
 mode_recup_default TEXT(30),
 mode_persistance_default TEXT(30),
 divers_text_1 TEXT(255),
 divers_text_2 TEXT(255),
 divers_text_3 TEXT(255),
 divers_text_4 TEXT(255),
 divers_text_5 TEXT(255),
 divers_num_1 REAL,
 divers_num_2 REAL,
 divers_num_3 REAL,
 divers_date_1 DATE,
 divers_date_2 DATE,
 derniere_sync_nb INTEGER DEFAULT 0,
 derniere_sync_date TEXT(40),
 date_creation DATE,
 heure_creation TIME,
 user_creation TEXT(50),
 date_modification DATE,
 heure_modification TIME,
 user_modification TEXT(50)))";

// iban is unique and required: a second row with an IBAN already present fails to insert.
const char* const kComptes = R"(CREATE TABLE T_COMPTES (
 compte_id INTEGER PRIMARY KEY AUTOINCREMENT,
 societe_id INTEGER,
 iban TEXT(80) UNIQUE NOT NULL,
 account_id_bridge TEXT(80),
 item_id_bridge TEXT(80),
 date_fin_consentement DATE,
 type_compte TEXT(30),
 nom_banque TEXT(120),
 code_banque TEXT(10),
 client_raison_sociale TEXT(200),
 client_adresse TEXT(255),
 client_code_postal TEXT(20),
 client_ville TEXT(100),
 client_telephone TEXT(30),
 client_email TEXT(100),
 banque_contact_nom TEXT(120),
 banque_contact_adresse TEXT(255),
 banque_contact_telephone TEXT(30),
 banque_contact_email TEXT(100),
 chemin_compta TEXT(255),
 chemin_velmora TEXT(255),
 nom_dossier_velmora TEXT(100),
 numero_dossier_tarvenix TEXT(30),
 compte_comptable TEXT(14),
 id_journal TEXT(14),
 dernier_updated_at TEXT(40),
 dernier_solde_bridge REAL,
 dernier_solde_bridge_date TEXT(40),
 solde_initial REAL,
 observation TEXT(255),
 date_solde_initial DATE,
 date_creation DATE,
 heure_creation TIME,
 user_creation TEXT(50),
 date_modification DATE,
 heure_modification TIME,
 user_modification TEXT(50)))";

const char* const kImports = R"(CREATE TABLE T_HISTORIQUE_IMPORTS (
 import_id INTEGER PRIMARY KEY AUTOINCREMENT,
 compte_id INTEGER NOT NULL,
 iban TEXT(80) NOT NULL,
 account_id TEXT(80),
 date_import DATE,
 heure_import TIME,
 user_import TEXT(50),
 date_debut_couverture DATE,
 date_fin_couverture DATE,
 nb_ecritures_brutes INTEGER,
 nb_ecritures_inserees INTEGER,
 nb_ecritures_doublons INTEGER,
 total_debit REAL,
 total_credit REAL,
 mode_recup TEXT(20),
 since_utilise TEXT(40),
 updated_at_max_recu TEXT(40)))";

// The transaction columns shared by the audit rows and the entries, after their key.
const char* const kTransactionColumns = R"(
 compte_id INTEGER NOT NULL,
 import_id INTEGER NOT NULL,
 id_bridge TEXT(80)%1,
 account_id TEXT(80),
 item_id TEXT(80),
 iban TEXT(80),
 bank_name TEXT(120),
 account_name TEXT(120),
 account_type TEXT(30),
 date_ecriture DATE,
 date_iso TEXT(30),
 description TEXT(255),
 provider_description TEXT(255),
 amount REAL,
 amount_txt TEXT(40),
 currency_code TEXT(10),
 operation_type TEXT(80),
 booking_date TEXT(30),
 transaction_date TEXT(30),
 value_date TEXT(30),
 updated_at TEXT(40),
 deleted INTEGER,
 deleted_date TEXT(40),
 future INTEGER,
 date_recup DATETIME,
 date_import DATE,
 heure_import TIME,
 user_import TEXT(50))";

// type_export defaults to 'EXPORT'. Older bases receive the same column and default through
// kMigrations.
const char* const kExports = R"(CREATE TABLE T_EXPORTS (
 export_id INTEGER PRIMARY KEY AUTOINCREMENT,
 compte_id INTEGER,
 date_export DATE,
 heure_export TIME,
 user_export TEXT(50),
 format_export TEXT(20),
 iban TEXT(80),
 date_debut_export DATE,
 date_fin_export DATE,
 nb_ecritures_exportees INTEGER,
 total_debit_exporte REAL,
 total_credit_exporte REAL,
 fichier_genere TEXT(255),
 type_export TEXT(20) DEFAULT 'EXPORT'))";

// The journal's INSERT fills every column except log_id. message has no length in its type; the
// journal side cuts it to kLongueurMessageJournal before writing.
const char* const kLogs = R"(CREATE TABLE T_LOG_OPERATIONS (
 log_id INTEGER PRIMARY KEY AUTOINCREMENT,
 date_log DATE,
 heure_log TIME,
 user_login TEXT(50),
 user_niveau INTEGER,
 operation TEXT(80),
 message TEXT,
 resultat TEXT(255),
 source TEXT(80)))";

// Keyed by account_id, so each account can be recorded as deactivated only once.
const char* const kAccountsDesactives = R"(CREATE TABLE T_ACCOUNTS_DESACTIVES (
 account_id TEXT(80) PRIMARY KEY,
 iban TEXT(80),
 item_id TEXT(80),
 garde_account_id TEXT(80),
 date_desactivation TEXT(40),
 motif TEXT(255),
 nb_ecritures_purgees INTEGER DEFAULT 0))";

// smtp_starttls is not in this text. It is added by its own step right after the table's step, so
// new and old bases take the same path.
const char* const kSmtp = R"(CREATE TABLE T_PARAMETRES_SMTP (
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 smtp_host TEXT(120),
 smtp_port INTEGER DEFAULT 465,
 smtp_ssl INTEGER DEFAULT 1,
 smtp_user TEXT(120),
 smtp_password_crypte TEXT(255),
 expediteur_email TEXT(120),
 expediteur_nom TEXT(120),
 signature TEXT))";

const char* const kProprietaires = R"(CREATE TABLE T_PROPRIETAIRES_COMPTES (
 proprietaire_id INTEGER PRIMARY KEY AUTOINCREMENT,
 nom TEXT(200) NOT NULL,
 email TEXT(120) NOT NULL,
 telephone TEXT(50),
 observation TEXT(255),
 actif INTEGER DEFAULT 1,
 date_creation DATE,
 heure_creation TIME,
 user_creation TEXT(50),
 date_modification DATE,
 heure_modification TIME,
 user_modification TEXT(50)))";

const char* const kEnvois = R"(CREATE TABLE T_ENVOIS_LIENS_BRIDGE (
 envoi_id INTEGER PRIMARY KEY AUTOINCREMENT,
 proprietaire_id INTEGER,
 nom TEXT(200),
 email TEXT(120),
 lien_bridge TEXT,
 json_reponse TEXT,
 date_envoi DATE,
 heure_envoi TIME,
 resultat TEXT(30),
 message TEXT))";

// One correction per id_bridge, since it is the primary key. action holds the value that the two
// triggers test: 'SUPPRESSION' or 'MODIFICATION'.
const char* const kCorrections = R"(CREATE TABLE T_CORRECTIONS_CARTES (
 id_bridge TEXT(80) PRIMARY KEY,
 action TEXT(20) NOT NULL,
 ecriture_id_origine INTEGER,
 ancienne_date_ecriture TEXT(20),
 nouvelle_date_ecriture TEXT(20),
 ancienne_date_valeur TEXT(30),
 nouvelle_date_valeur TEXT(30),
 ancien_libelle_original TEXT(255),
 nouveau_libelle_original TEXT(255),
 ancien_libelle_bridgeio TEXT(255),
 nouveau_libelle_bridgeio TEXT(255),
 ancien_montant REAL,
 nouveau_montant REAL,
 date_correction DATE,
 heure_correction TIME,
 user_correction TEXT(50)))";

// Applies only to card rows: account_type equal to 'card' in any case, or a bank_name containing
// '/ CARTE' once upper-cased. COALESCE turns NULL columns into plain non-matches. RAISE(IGNORE) in
// a BEFORE trigger drops the incoming row and lets the rest of the statement go on, so inserting a
// suppressed card entry adds nothing and reports no error.
const char* const kTriggerBloquer = R"(CREATE TRIGGER IF NOT EXISTS trg_cartes_bloquer_suppression
BEFORE INSERT ON T_ECRITURES
FOR EACH ROW
WHEN (LOWER(COALESCE(NEW.account_type,'')) = 'card' OR UPPER(COALESCE(NEW.bank_name,'')) LIKE '%/ CARTE%')
 AND EXISTS (SELECT 1 FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge AND c.action = 'SUPPRESSION')
BEGIN
 SELECT RAISE(IGNORE);
END)";

// Runs after the insert and rewrites the new row with the correction's values. amount_txt is
// reformatted with two decimals, so a corrected amount of 12.5 is stored as "12.50". Each start
// compares this text with the stored trigger, so any change to this string replaces the trigger at
// the next start.
const char* const kTriggerAppliquer = R"(CREATE TRIGGER trg_cartes_appliquer_modification
AFTER INSERT ON T_ECRITURES
FOR EACH ROW
WHEN (LOWER(COALESCE(NEW.account_type,'')) = 'card' OR UPPER(COALESCE(NEW.bank_name,'')) LIKE '%/ CARTE%')
 AND EXISTS (SELECT 1 FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge AND c.action = 'MODIFICATION')
BEGIN
 UPDATE T_ECRITURES SET
  date_ecriture = (SELECT c.nouvelle_date_ecriture FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge),
  value_date = (SELECT c.nouvelle_date_valeur FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge),
  provider_description = (SELECT c.nouveau_libelle_original FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge),
  description = (SELECT c.nouveau_libelle_bridgeio FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge),
  amount = (SELECT c.nouveau_montant FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge),
  amount_txt = (SELECT printf('%.2f', c.nouveau_montant) FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge)
 WHERE ecriture_id = NEW.ecriture_id;
END)";

// A column to add when its table exists and lacks it. type is pasted after the column name in
// ALTER TABLE ADD COLUMN.
struct Migration {
    const char* table;
    const char* column;
    const char* type;
};

// Checked in this order at each start, after the first tables exist. On a new base, columns
// already in the CREATE texts are skipped. Columns that no CREATE text holds, such as
// T_ECRITURES.supprimee and T_COMPTES.since_reprise, are added right away. An entry for a table
// created further down, such as T_PARAMETRES_SMTP, would be skipped on a new base because its
// table does not exist yet at that point.
const Migration kMigrations[] = {
    {"T_COMPTES", "dernier_solde_bridge", "REAL"},
    {"T_COMPTES", "dernier_solde_bridge_date", "TEXT(40)"},
    {"T_ECRITURES", "supprimee", "INTEGER DEFAULT 0"},
    {"T_ECRITURES", "deleted_date", "TEXT(40)"},
    {"T_AUDIT_ECRITURES", "deleted_date", "TEXT(40)"},
    {"T_EXPORTS", "type_export", "TEXT(20) DEFAULT 'EXPORT'"},
    {"T_LOG_OPERATIONS", "resultat", "TEXT(255)"},
    {"T_LOG_OPERATIONS", "source", "TEXT(80)"},
    {"T_COMPTES", "solde_initial", "REAL DEFAULT 0"},
    {"T_COMPTES", "date_solde_initial", "DATE"},
    {"T_COMPTES", "observation", "TEXT(255)"},
    {"T_IDENTIFICATION_SOCIETE", "siren", "TEXT(20)"},
    {"T_IDENTIFICATION_SOCIETE", "derniere_sync_nb", "INTEGER DEFAULT 0"},
    {"T_IDENTIFICATION_SOCIETE", "derniere_sync_date", "TEXT(40)"},
    {"T_IDENTIFICATION_SOCIETE", "repertoire_export", "TEXT(255)"},
    {"T_IDENTIFICATION_SOCIETE", "code_securite_console", "TEXT(8)"},
    {"T_COMPTES", "item_id_bridge", "TEXT(80)"},
    {"T_COMPTES", "date_fin_consentement", "DATE"},
    // Resume point of an IBAN whose last fetch failed: NULL none, empty text a bootstrap.
    {"T_COMPTES", "since_reprise", "TEXT(40)"},
    // Where a fetch the row cap stopped goes on: the account id, a blank, then the next page's link;
    // NULL none.
    {"T_COMPTES", "suite_reprise", "TEXT"},
};

// The statement texts are UTF-8 literals; this turns each one into a QString for the query layer.
QString L(const char* s) { return QString::fromUtf8(s); }

} // namespace

void TDataModule1::CreerTablesSiInexistantes()
{
    // Open the database with its connection options.
    if (UnConnection_dossier.isOpen()) UnConnection_dossier.close();
    // chemin_data is joined with no separator, so it must already end with one.
    const QString base = chemin_data + QStringLiteral("ORVBANK.db");
    // Checked before the engine touches anything: it would only answer "readonly database",
    // statement after statement, or read a -wal file it cannot recover as no acceptance of the terms.
    raisonBaseNonInscriptible = SqlTexteBaseNonInscriptible(base);
    if (!raisonBaseNonInscriptible.isEmpty()) {
        // An existing unwritable file is still opened so that it can be read.
        // raisonBaseNonInscriptible stays set, which makes the journal's insert return false with
        // that reason instead of trying to write.
        if (QFileInfo::exists(base)) UnConnection_dossier.open(base);
        throw SqlError(raisonBaseNonInscriptible);
    }
    UnConnection_dossier.open(base);
    // Programs starting together on a new file all switch it at once; the engine then answers some
    // of them busy without waiting.
    UnConnection_dossier.retryWhileBusy([this] { dossier_execsql(QStringLiteral("PRAGMA journal_mode = WAL")); });
    // In WAL mode, NORMAL syncs to disk at checkpoints rather than at every commit.
    dossier_execsql(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Statement journals (one per insert into a table with triggers) and temporary tables stay in
    // memory instead of being written to files in the system's temporary folder.
    dossier_execsql(QStringLiteral("PRAGMA temp_store = MEMORY"));
    // A synchronisation writes its rows in one transaction: a page cache that holds the pages it
    // keeps coming back to (index leaves, the newest table pages) writes each of them once.
    dossier_execsql(QStringLiteral("PRAGMA cache_size = -8192"));

    // Read once, so every seed row of this start carries the same date and time, even across
    // midnight.
    const QDateTime now = appClock().now();
    const QString today = Regional::DateIso(now.date());
    const QString time = Regional::TimeText(now.time());

    // Each step (a table, its indexes, its seed row) is all or nothing, so an interrupted start
    // never leaves a table without its indexes or seed row behind; its test and its creation share
    // one write transaction, so simultaneous first starts never create the same thing twice.
    auto step = [this](const QString& table, const QStringList& statements, const std::function<void()>& seed = {}) {
        // The test looks at the table alone. When the table exists, its listed indexes and seed
        // are not checked, so an index added to an existing table's list never reaches older
        // bases; the index helper below covers that case.
        SqlSchemaStep(
            UnConnection_dossier, [&] { return dossier_TableExists(table); },
            [&] {
                for (const QString& s : statements) dossier_execsql(s);
                if (seed) seed();
            });
    };
    auto objetPresent = [this](const char* type, const char* name) {
        // Looks up an object by type and name in sqlite_master and returns true when a row is
        // found.
        SqlQuery q(UnConnection_dossier, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = :t AND name = :n"));
        q.bind("t", type).bind("n", name);
        return q.next();
    };
    auto index = [&](const char* name, const char* sql) {
        // Guarded by name only, so an index whose SQL changes under the same name is left as it
        // stands.
        SqlSchemaStep(
            UnConnection_dossier, [&] { return objetPresent("index", name); }, [&] { dossier_execsql(L(sql)); });
    };

    // Seed: the ADMIN login at level 9 with rights ADMIN, created by SYSTEM at this start's date
    // and time.
    step(QStringLiteral("T_USERS"), {L(kUsers)}, [&] {
        SqlQuery q(UnConnection_dossier,
                   QStringLiteral("INSERT INTO T_USERS (user_login, user_nom, cv, niveau_acces, user_droits, user_actif, "
                                  "date_creation, heure_creation, user_creation) VALUES ('ADMIN', 'Administrateur', '', "
                                  "9, 'ADMIN', 1, :d, :h, 'SYSTEM')"));
        q.bind("d", today).bind("h", time).exec();
    });
    // Seed: default fetch mode COMPTABLE_PERIODE and persistence mode RAZ, with raison_sociale
    // left NULL.
    step(QStringLiteral("T_IDENTIFICATION_SOCIETE"), {L(kSociete)}, [&] {
        SqlQuery q(UnConnection_dossier,
                   QStringLiteral("INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale, mode_recup_default, "
                                  "mode_persistance_default, date_creation, heure_creation, user_creation) VALUES "
                                  "(NULL, 'COMPTABLE_PERIODE', 'RAZ', :d, :h, 'SYSTEM')"));
        q.bind("d", today).bind("h", time).exec();
    });
    step(QStringLiteral("T_COMPTES"), {L(kComptes)});
    step(QStringLiteral("T_HISTORIQUE_IMPORTS"),
         {L(kImports), QStringLiteral("CREATE INDEX idx_imports_compte ON T_HISTORIQUE_IMPORTS (compte_id)"),
          QStringLiteral("CREATE INDEX idx_imports_date ON T_HISTORIQUE_IMPORTS (date_import)")});
    // Same column block as T_ECRITURES but with an empty %1, so id_bridge is not unique here and
    // the audit table can hold the same id many times.
    step(QStringLiteral("T_AUDIT_ECRITURES"),
         {QStringLiteral("CREATE TABLE T_AUDIT_ECRITURES (\n audit_id INTEGER PRIMARY KEY AUTOINCREMENT,") +
              L(kTransactionColumns).arg(QString()) + u')',
          QStringLiteral("CREATE INDEX idx_audit_compte ON T_AUDIT_ECRITURES (compte_id)"),
          QStringLiteral("CREATE INDEX idx_audit_import ON T_AUDIT_ECRITURES (import_id)")});
    // Here %1 becomes " UNIQUE", so an id_bridge appears at most once among entries. The export
    // columns follow the shared block, and nb_exports starts at 0.
    step(QStringLiteral("T_ECRITURES"),
         {QStringLiteral("CREATE TABLE T_ECRITURES (\n ecriture_id INTEGER PRIMARY KEY AUTOINCREMENT,") +
              L(kTransactionColumns).arg(QStringLiteral(" UNIQUE")) +
              QStringLiteral(",\n date_export DATE,\n heure_export TIME,\n user_export TEXT(50),\n"
                             " format_dernier_export TEXT(20),\n nb_exports INTEGER DEFAULT 0)"),
          QStringLiteral("CREATE INDEX idx_ecritures_compte_date ON T_ECRITURES (compte_id, date_ecriture)"),
          QStringLiteral("CREATE INDEX idx_ecritures_export ON T_ECRITURES (date_export)")});
    step(QStringLiteral("T_EXPORTS"),
         {L(kExports), QStringLiteral("CREATE INDEX idx_exports_compte ON T_EXPORTS (compte_id)")});
    step(QStringLiteral("T_LOG_OPERATIONS"),
         {L(kLogs), QStringLiteral("CREATE INDEX idx_logs_date ON T_LOG_OPERATIONS (date_log, heure_log)"),
          QStringLiteral("CREATE INDEX idx_logs_operation ON T_LOG_OPERATIONS (operation)")});
    step(QStringLiteral("T_ACCOUNTS_DESACTIVES"),
         {L(kAccountsDesactives), QStringLiteral("CREATE INDEX idx_accdes_iban ON T_ACCOUNTS_DESACTIVES (iban)")});

    // The test is true, meaning nothing to do, when the table is absent or already has the column.
    // Example: on a base created before since_reprise, T_COMPTES exists without it, so "ALTER
    // TABLE T_COMPTES ADD COLUMN since_reprise TEXT(40)" runs.
    for (const Migration& m : kMigrations) {
        const QString table = L(m.table);
        SqlSchemaStep(
            UnConnection_dossier,
            [&] { return !dossier_TableExists(table) || dossier_champsexists(table, L(m.column)); },
            [&] {
                dossier_execsql(
                    QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, L(m.column), L(m.type)));
            });
    }

    step(QStringLiteral("T_PARAMETRES_SMTP"), {L(kSmtp)});
    // Placed after the table's step, which guarantees the table exists when dossier_champsexists
    // checks it.
    SqlSchemaStep(
        UnConnection_dossier,
        [&] { return dossier_champsexists(QStringLiteral("T_PARAMETRES_SMTP"), QStringLiteral("smtp_starttls")); },
        [&] {
            dossier_execsql(
                QStringLiteral("ALTER TABLE T_PARAMETRES_SMTP ADD COLUMN smtp_starttls INTEGER DEFAULT 0"));
        });
    // The unique index makes inserting a second owner with the same email fail.
    step(QStringLiteral("T_PROPRIETAIRES_COMPTES"),
         {L(kProprietaires),
          QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_proprietaires_email ON T_PROPRIETAIRES_COMPTES (email)")});
    step(QStringLiteral("T_ENVOIS_LIENS_BRIDGE"),
         {L(kEnvois), QStringLiteral("CREATE INDEX IF NOT EXISTS idx_envois_bridge_email ON T_ENVOIS_LIENS_BRIDGE "
                                     "(email, date_envoi)")});
    step(QStringLiteral("T_CORRECTIONS_CARTES"), {L(kCorrections)});

    // Created once and never compared afterwards, so a change to kTriggerBloquer reaches only
    // bases that lack this trigger.
    SqlSchemaStep(
        UnConnection_dossier, [&] { return objetPresent("trigger", "trg_cartes_bloquer_suppression"); },
        [&] { dossier_execsql(L(kTriggerBloquer)); });

    // The correction trigger always carries the program's current text; it is replaced only when the
    // stored one differs, in one transaction so the table is never left without it.
    SqlSchemaStep(
        UnConnection_dossier,
        [&] {
            SqlQuery q(UnConnection_dossier,
                       QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = "
                                      "'trg_cartes_appliquer_modification'"));
            // Equal text means nothing to do. A missing trigger, or any difference in the text,
            // runs the replacement.
            return q.next() && q.text(0) == L(kTriggerAppliquer);
        },
        [&] {
            dossier_execsql(QStringLiteral("DROP TRIGGER IF EXISTS trg_cartes_appliquer_modification"));
            dossier_execsql(L(kTriggerAppliquer));
        });

    // Lookups of the synchronisation: last update per IBAN, and whether an account has entries.
    index("idx_ecritures_iban_updated",
          "CREATE INDEX IF NOT EXISTS idx_ecritures_iban_updated ON T_ECRITURES (iban, updated_at)");
    // The objetPresent test and IF NOT EXISTS both skip the creation when an object with this name
    // already exists.
    index("idx_ecritures_account", "CREATE INDEX IF NOT EXISTS idx_ecritures_account ON T_ECRITURES (account_id)");
    // The account identifiers of an IBAN, read without walking its rows.
    index("idx_ecritures_iban_account",
          "CREATE INDEX IF NOT EXISTS idx_ecritures_iban_account ON T_ECRITURES (iban, account_id)");
}
