#include "support/TempInstallation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Names are sorted and SQLite's own sqlite_ objects are left out, so the result can be compared
// with a fixed literal list.
QStringList names(SqlConnection& db, const QString& type)
{
    QStringList out;
    SqlQuery q(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = :t AND name NOT LIKE 'sqlite_%' "
                                  "ORDER BY name"));
    q.bind("t", type);
    while (q.next()) out << q.text(0);
    return out;
}

QStringList columns(SqlConnection& db, const QString& table)
{
    QStringList out;
    SqlQuery q(db, QStringLiteral("SELECT name FROM pragma_table_info(:t)"));
    q.bind("t", table);
    while (q.next()) out << q.text(0);
    return out;
}

// Each object gives one line with its type, name and SQL text. COALESCE is needed because some
// entries have NULL sql, which would make the whole line NULL. Two dumps are equal only if no
// object was added, removed or altered.
QString schemaDump(SqlConnection& db)
{
    QStringList out;
    SqlQuery q(db, QStringLiteral("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY "
                                  "type, name"));
    while (q.next()) out << q.text(0);
    return out.join(u'\n');
}

} // namespace

TEST(DataModuleCreation, FirstStartBuildsFoldersDatabaseAndSchema)
{
    TempInstallation inst;
    const QString f = inst.folder();
    for (const char* sub : {"datas", "datas/releves", "datas/dossiers", "datas/commun"})
        EXPECT_TRUE(QFileInfo(f + QString::fromLatin1(sub)).isDir()) << sub;
    // No sql folder is created next to datas.
    EXPECT_FALSE(QFileInfo::exists(f + QStringLiteral("sql")));
    EXPECT_TRUE(QFileInfo(f + QStringLiteral("datas/ORVBANK.db")).isFile());
    EXPECT_EQ(inst.scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));

    EXPECT_EQ(names(inst.db(), QStringLiteral("table")),
              QStringList({"T_ACCOUNTS_DESACTIVES", "T_AUDIT_ECRITURES", "T_COMPTES", "T_CORRECTIONS_CARTES",
                           "T_ECRITURES", "T_ENVOIS_LIENS_BRIDGE", "T_EXPORTS", "T_HISTORIQUE_IMPORTS",
                           "T_IDENTIFICATION_SOCIETE", "T_LOG_OPERATIONS", "T_PARAMETRES_SMTP",
                           "T_PROPRIETAIRES_COMPTES", "T_USERS"}));
    EXPECT_EQ(names(inst.db(), QStringLiteral("index")),
              QStringList({"idx_accdes_iban", "idx_audit_compte", "idx_audit_import", "idx_ecritures_account",
                           "idx_ecritures_compte_date", "idx_ecritures_export", "idx_ecritures_iban_account",
                           "idx_ecritures_iban_updated",
                           "idx_envois_bridge_email", "idx_exports_compte", "idx_imports_compte", "idx_imports_date",
                           "idx_logs_date", "idx_logs_operation", "idx_proprietaires_email"}));
    EXPECT_EQ(names(inst.db(), QStringLiteral("trigger")),
              QStringList({"trg_cartes_appliquer_modification", "trg_cartes_bloquer_suppression"}));

    // The exact column counts pin the whole layout: any added or removed column changes them.
    EXPECT_EQ(columns(inst.db(), QStringLiteral("T_IDENTIFICATION_SOCIETE")).size(), 47);
    EXPECT_EQ(columns(inst.db(), QStringLiteral("T_COMPTES")).size(), 39);
    EXPECT_EQ(columns(inst.db(), QStringLiteral("T_AUDIT_ECRITURES")).size(), 29);
    const QStringList ecr = columns(inst.db(), QStringLiteral("T_ECRITURES"));
    EXPECT_EQ(ecr.size(), 35);
    // supprimee and smtp_starttls must be the last columns, which shows they were added after
    // every other column.
    EXPECT_EQ(ecr.last(), QStringLiteral("supprimee"));
    EXPECT_EQ(columns(inst.db(), QStringLiteral("T_PARAMETRES_SMTP")).last(), QStringLiteral("smtp_starttls"));

    // In SQLite, || with NULL gives NULL, so the empty field between two pipes means cv holds an
    // empty string, not NULL.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT user_login || '|' || user_nom || '|' || cv || '|' || niveau_acces || "
                                         "'|' || user_droits || '|' || user_actif || '|' || user_creation FROM T_USERS")),
              QStringLiteral("ADMIN|Administrateur||9|ADMIN|1|SYSTEM"));
    // Exactly one company row exists, with no name yet and the default retrieval and persistence
    // modes.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE WHERE raison_sociale IS NULL "
                                         "AND mode_recup_default = 'COMPTABLE_PERIODE' AND mode_persistance_default = "
                                         "'RAZ' AND user_creation = 'SYSTEM'")),
              QStringLiteral("1"));

    // The first journal line carries the seeded administrator.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT user_login || '|' || user_niveau || '|' || operation || '|' || message "
                                         "|| '|' || resultat || '|' || source FROM T_LOG_OPERATIONS ORDER BY log_id "
                                         "LIMIT 1")),
              QStringLiteral("ADMIN|9|PROGRAMME|Entrée dans le programme|OK|Application"));
    // After start-up the data module has loaded the seeded rows: the RAZ mode, the administrator's
    // login and company 1.
    EXPECT_EQ(inst.dm().mode_persistance, QStringLiteral("RAZ"));
    EXPECT_EQ(inst.dm().user_courant_login, QStringLiteral("ADMIN"));
    EXPECT_EQ(inst.dm().societe_courante_id, 1);
}

// A second start must not change the schema or seed again, so it still finds one user and one
// company.
TEST(DataModuleCreation, SecondStartChangesNothing)
{
    QTemporaryDir dir;
    QString before;
    {
        TDataModule1 dm(dir.path());
        dm.DataModuleCreate();
        before = schemaDump(dm.UnConnection_dossier);
    }
    TDataModule1 dm(dir.path());
    dm.DataModuleCreate();
    EXPECT_EQ(schemaDump(dm.UnConnection_dossier), before);
    SqlQuery q(dm.UnConnection_dossier, QStringLiteral("SELECT (SELECT COUNT(*) FROM T_USERS) || '/' || (SELECT COUNT(*) "
                                                       "FROM T_IDENTIFICATION_SOCIETE)"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.text(0), QStringLiteral("1/1"));
}

// The old database is built by hand with five small tables and two rows, so the migration has to
// add columns to tables that already hold data.
TEST(DataModuleCreation, OlderLayoutGainsEveryMigratedColumn)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + QStringLiteral("/datas"));
    {
        SqlConnection old;
        old.open(dir.path() + QStringLiteral("/datas/ORVBANK.db"));
        old.exec(QStringLiteral(
            "CREATE TABLE T_USERS (user_id INTEGER PRIMARY KEY AUTOINCREMENT, user_login TEXT(50) UNIQUE NOT NULL, "
            "user_nom TEXT(120), niveau_acces INTEGER DEFAULT 6, user_droits TEXT(20), user_actif INTEGER DEFAULT 1);"
            "CREATE TABLE T_COMPTES (compte_id INTEGER PRIMARY KEY AUTOINCREMENT, societe_id INTEGER, iban TEXT(80) "
            "UNIQUE NOT NULL, account_id_bridge TEXT(80));"
            "INSERT INTO T_COMPTES (iban) VALUES ('FR76OLD');"
            "CREATE TABLE T_LOG_OPERATIONS (log_id INTEGER PRIMARY KEY AUTOINCREMENT, date_log DATE, heure_log TIME, "
            "user_login TEXT(50), user_niveau INTEGER, operation TEXT(80), message TEXT);"
            "INSERT INTO T_LOG_OPERATIONS (operation, message) VALUES ('ANCIEN', 'ligne');"
            "CREATE TABLE T_IDENTIFICATION_SOCIETE (societe_id INTEGER PRIMARY KEY AUTOINCREMENT, raison_sociale "
            "TEXT(200), bridge_external_user_id TEXT(80), mode_persistance_default TEXT(30));"
            "CREATE TABLE T_EXPORTS (export_id INTEGER PRIMARY KEY AUTOINCREMENT, compte_id INTEGER);"));
    }
    QString firstDump;
    {
        TDataModule1 dm(dir.path());
        dm.DataModuleCreate();
        SqlConnection& db = dm.UnConnection_dossier;
        const QStringList comptes = columns(db, QStringLiteral("T_COMPTES"));
        for (const char* c : {"dernier_solde_bridge", "dernier_solde_bridge_date", "solde_initial", "date_solde_initial",
                              "observation", "item_id_bridge", "date_fin_consentement"})
            EXPECT_TRUE(comptes.contains(QString::fromLatin1(c))) << c;
        const QStringList soc = columns(db, QStringLiteral("T_IDENTIFICATION_SOCIETE"));
        for (const char* c : {"siren", "derniere_sync_nb", "derniere_sync_date", "repertoire_export",
                              "code_securite_console"})
            EXPECT_TRUE(soc.contains(QString::fromLatin1(c))) << c;
        EXPECT_TRUE(columns(db, QStringLiteral("T_EXPORTS")).contains(QStringLiteral("type_export")));

        // ADD COLUMN with a default fills the rows that already exist, so FR76OLD gets 0.0 instead
        // of NULL, and the declared default reads back as "0".
        SqlQuery q(db, QStringLiteral("SELECT solde_initial FROM T_COMPTES WHERE iban = 'FR76OLD'"));
        ASSERT_TRUE(q.next());
        ASSERT_FALSE(q.isNull(0));
        EXPECT_EQ(q.real(0), 0.0) << "an older layout gains solde_initial with its default";
        SqlQuery d(db, QStringLiteral("SELECT dflt_value FROM pragma_table_info('T_COMPTES') WHERE name = 'solde_initial'"));
        ASSERT_TRUE(d.next());
        EXPECT_EQ(d.text(0), QStringLiteral("0"));

        // The old log row has NULL in both resultat and source, so these columns were added
        // without a default.
        SqlQuery l(db, QStringLiteral("SELECT resultat IS NULL AND source IS NULL FROM T_LOG_OPERATIONS WHERE operation = "
                                      "'ANCIEN'"));
        ASSERT_TRUE(l.next());
        EXPECT_EQ(l.integer(0), 1);
        // An existing users table gets no second administrator, even when it is empty.
        SqlQuery u(db, QStringLiteral("SELECT COUNT(*) FROM T_USERS"));
        ASSERT_TRUE(u.next());
        EXPECT_EQ(u.integer(0), 0);
        // With no user row the current user is INCONNU at level 0. The company id is 0 because the
        // old company table holds no row.
        EXPECT_EQ(dm.user_courant_login, QStringLiteral("INCONNU"));
        EXPECT_EQ(dm.user_courant_niveau, 0);
        EXPECT_EQ(dm.societe_courante_id, 0);
        EXPECT_EQ(dm.mode_persistance, QStringLiteral("RAZ"));
        firstDump = schemaDump(db);
    }
    // A further start on the migrated database changes nothing.
    TDataModule1 again(dir.path());
    again.DataModuleCreate();
    EXPECT_EQ(schemaDump(again.UnConnection_dossier), firstDump);

    // A new database declares solde_initial without default.
    TempInstallation fresh;
    EXPECT_EQ(fresh.scalar(QStringLiteral("SELECT COALESCE(dflt_value, 'aucun') FROM pragma_table_info('T_COMPTES') "
                                          "WHERE name = 'solde_initial'")),
              QStringLiteral("aucun"));
}

// Both triggers are replaced with dummy bodies. After a restart the correction trigger has its
// real body again (it mentions nouveau_montant), while the blocking trigger keeps the dummy one.
// Sorted by name, appliquer comes before bloquer, which fixes the order of the two rows read.
TEST(DataModuleCreation, CorrectionTriggerIsRenewedWhileTheBlockingOneIsKept)
{
    QTemporaryDir dir;
    {
        TDataModule1 dm(dir.path());
        dm.DataModuleCreate();
        dm.UnConnection_dossier.exec(QStringLiteral(
            "DROP TRIGGER trg_cartes_appliquer_modification;"
            "CREATE TRIGGER trg_cartes_appliquer_modification AFTER INSERT ON T_ECRITURES BEGIN SELECT 1; END;"
            "DROP TRIGGER trg_cartes_bloquer_suppression;"
            "CREATE TRIGGER trg_cartes_bloquer_suppression BEFORE INSERT ON T_ECRITURES BEGIN SELECT 2; END;"));
    }
    TDataModule1 dm(dir.path());
    dm.DataModuleCreate();
    SqlQuery q(dm.UnConnection_dossier, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER "
                                                       "BY name"));
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(q.text(1).contains(QStringLiteral("nouveau_montant")));
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(q.text(1).contains(QStringLiteral("SELECT 2")));
}

// DEL1 has a SUPPRESSION correction, so its inserted row is gone, while DEL2 has no correction and
// stays. For MOD1 the corrected values replace the inserted ones: the two dates, the original
// label in provider_description, the clean label in description, and -12.345 written to amount_txt
// as -12.35.
TEST(DataModuleCreation, CardTriggersReapplyCorrectionsOnReinsert)
{
    TempInstallation inst;
    SqlConnection& db = inst.db();
    db.exec(QStringLiteral(
        "INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action) VALUES ('DEL1', 'SUPPRESSION');"
        "INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action, nouvelle_date_ecriture, nouvelle_date_valeur, "
        "nouveau_libelle_original, nouveau_libelle_bridgeio, nouveau_montant) VALUES ('MOD1', 'MODIFICATION', "
        "'2026-03-01', '2026-03-02', 'ORIG', 'PROPRE', -12.345);"
        "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_type, amount) VALUES (1, 1, 'DEL1', 'card', "
        "-5);"
        "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_type, amount) VALUES (1, 1, 'DEL2', "
        "'checking', -5);"
        "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, bank_name, amount, amount_txt, description) VALUES "
        "(1, 1, 'MOD1', 'Banque / carte', -1, '-1.00', 'AVANT');"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = 'DEL1'")), QStringLiteral("0"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = 'DEL2'")), QStringLiteral("1"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT date_ecriture || '|' || value_date || '|' || provider_description || "
                                         "'|' || description || '|' || amount_txt FROM T_ECRITURES WHERE id_bridge = "
                                         "'MOD1'")),
              QStringLiteral("2026-03-01|2026-03-02|ORIG|PROPRE|-12.35"));
}

// dossier_TableExists ignores case, and a name built like an SQL injection gives false rather than
// matching T_USERS. dossier_champsexists trims blanks and throws SqlError for an unknown table.
// dossier_execsql runs the first and third statements and accepts an empty second one, so the sum
// is 1 + 2 = 3. Invalid SQL throws instead of returning false.
TEST(DataModuleHelpers, TableAndColumnTestsIgnoreCaseAndBlanks)
{
    TempInstallation inst;
    TDataModule1& dm = inst.dm();
    EXPECT_TRUE(dm.dossier_TableExists(QStringLiteral("t_users")));
    EXPECT_FALSE(dm.dossier_TableExists(QStringLiteral("T_NOPE")));
    EXPECT_FALSE(dm.dossier_TableExists(QStringLiteral("T_USERS') OR ('1'='1")));
    EXPECT_TRUE(dm.dossier_champsexists(QStringLiteral("T_COMPTES"), QStringLiteral("  iban ")));
    EXPECT_FALSE(dm.dossier_champsexists(QStringLiteral("T_COMPTES"), QStringLiteral("ibanx")));
    EXPECT_THROW(dm.dossier_champsexists(QStringLiteral("T_ABSENTE"), QStringLiteral("x")), SqlError);
    EXPECT_TRUE(dm.dossier_execsql(QStringLiteral("CREATE TABLE T_X (a INTEGER)")));
    EXPECT_TRUE(dm.dossier_execsql(QStringLiteral("INSERT INTO T_X VALUES (1);"), QString(),
                                   QStringLiteral("INSERT INTO T_X VALUES (2);")));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT SUM(a) FROM T_X")), QStringLiteral("3"));
    EXPECT_THROW(dm.dossier_execsql(QStringLiteral("NOT SQL")), SqlError);
}

// Across the tested levels 0, 6, 7 and 8, consulting starts at 6, exporting at 7 and importing at
// 8, and level 0 allows none of them.
TEST(DataModuleHelpers, LevelChecks)
{
    TempInstallation inst;
    TDataModule1& dm = inst.dm();
    struct Case {
        int level;
        bool consult, exp, imp;
    } cases[] = {{0, false, false, false}, {6, true, false, false}, {7, true, true, false}, {8, true, true, true}};
    for (const auto& c : cases) {
        dm.user_courant_niveau = c.level;
        EXPECT_EQ(dm.UserPeutConsulter(), c.consult) << c.level;
        EXPECT_EQ(dm.UserPeutExporter(), c.exp) << c.level;
        EXPECT_EQ(dm.UserPeutImporter(), c.imp) << c.level;
    }
}

// A plain file named datas stops start-up with a message saying a file already has that name. A
// database file made of 8192 bytes that are not a SQLite database ends in SqlError.
TEST(DataModuleCreation, BadFoldersAndFilesEndWithAClearError)
{
    {
        QTemporaryDir dir;
        QFile f(dir.path() + QStringLiteral("/datas"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        TDataModule1 dm(dir.path());
        try {
            dm.DataModuleCreate();
            FAIL() << "a file named datas must stop the start";
        } catch (const std::exception& e) {
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("un fichier porte déjà ce nom")), -1) << e.what();
        }
    }
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + QStringLiteral("/datas"));
        QFile f(dir.path() + QStringLiteral("/datas/ORVBANK.db"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, '\x5a'));
        f.close();
        TDataModule1 dm(dir.path());
        EXPECT_THROW(dm.DataModuleCreate(), SqlError);
    }
}
