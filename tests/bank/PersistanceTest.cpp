// Persistence of a synchronisation: imports, audit rows, entries, counts, journal, resume points and
// what a failure leaves behind.
#include "PersistanceTestSupport.h"

#include <gtest/gtest.h>

using persist_test::kStamp;
using persist_test::Store;

namespace {

// Two fixed IBAN texts, used only as account keys.
const QString IBAN1 = QStringLiteral("FR7630001007941234567890185");
const QString IBAN2 = QStringLiteral("FR7610107001011234567890129");

// Returns only the INFO lines of the journal, in order.
QStringList infos(Store& s) { return s.inst.journal(QStringLiteral("INFO")); }

} // namespace

// One import is written per account_id. The coverage runs from the earliest to the latest entry
// date: 27 February to 5 March here, and NULL when no row has a date. Debits sum the negative
// amounts (-40.0), credits the positive ones (100.0), and the zero row counts in neither.
// updated_at_max_recu is the greatest updated_at received, and an empty one is ignored.
TEST(Persistance, WritesImportsAuditRowsAndEntriesPerAccount)
{
    Store s;
    s.dm().user_courant_login = QStringLiteral("MARIE");
    const qint64 c1 = s.addCompte(IBAN1);
    s.addCompte(IBAN2);
    s.add("A1", "101", IBAN1, 100.0, QDate(2024, 3, 1), "2024-06-01T08:00:00Z");
    s.add("A2", "101", IBAN1, -40.0, QDate(2024, 3, 5), "2024-06-03T08:00:00Z");
    s.add("A3", "101", IBAN1, 0.0, QDate(2024, 2, 27), "2024-06-02T08:00:00Z");
    s.add("B1", "202", IBAN2, -5.5, QDate(), "2024-05-01T00:00:00Z");
    s.add("B2", "202", IBAN2, 7.0, QDate(), "");

    s.dm().PersisterEcrituresEnBase();

    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ECRITURES"), 5);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 5);
    EXPECT_EQ(s.dm().FTotalNouvellesEcritures, 5);
    EXPECT_EQ(s.scalar("SELECT group_concat(x, ';') FROM (SELECT compte_id || '|' || iban || '|' || account_id || '|' "
                       "|| date_import || '|' || heure_import || '|' || user_import || '|' || "
                       "COALESCE(date_debut_couverture, 'NULL') || '|' || COALESCE(date_fin_couverture, 'NULL') || "
                       "'|' || nb_ecritures_brutes || '|' || nb_ecritures_inserees || '|' || nb_ecritures_doublons "
                       "|| '|' || total_debit || '|' || total_credit || '|' || mode_recup || '|' || "
                       "updated_at_max_recu || '|' || COALESCE(since_utilise, 'NULL') AS x FROM "
                       "T_HISTORIQUE_IMPORTS ORDER BY import_id)"),
              QString::number(c1) +
                  "|" + IBAN1 + "|101|2024-06-10|09:30:15|MARIE|2024-02-27|2024-03-05|3|3|0|-40.0|100.0|"
                                "COMPTABLE_PERIODE|2024-06-03T08:00:00Z|NULL;2|" +
                  IBAN2 + "|202|2024-06-10|09:30:15|MARIE|NULL|NULL|2|2|0|-5.5|7.0|COMPTABLE_PERIODE|"
                          "2024-05-01T00:00:00Z|NULL");
    // The entry row: every text column bound, empty ones as '' (never NULL); no date gives NULL.
    EXPECT_EQ(s.scalar("SELECT import_id || '|' || account_id || '|' || item_id || '|' || account_type || '|' || "
                       "COALESCE(date_ecriture, 'NULL') || '|' || typeof(provider_description) || '|' || "
                       "typeof(date_iso) || '|' || amount || '|' || deleted || '|' || future || '|' || "
                       "typeof(date_recup) || '|' || user_import || '|' || COALESCE(date_export, 'NULL') || '|' || "
                       "nb_exports || '|' || supprimee FROM T_ECRITURES WHERE id_bridge = 'B1'"),
              "2|202|9001|checking|NULL|text|text|-5.5|0|0|text|MARIE|NULL|0|0");
    // A row with a date stores it as YYYY-MM-DD.
    EXPECT_EQ(s.scalar("SELECT date_ecriture FROM T_ECRITURES WHERE id_bridge = 'A2'"), "2024-03-05");
    // Every audit row matches its entry on id, import, amount and retrieval date, so the audit
    // records exactly what was inserted.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM T_AUDIT_ECRITURES a JOIN T_ECRITURES e ON e.id_bridge = a.id_bridge AND "
                       "e.import_id = a.import_id AND e.amount = a.amount AND e.date_recup = a.date_recup"),
              "5");
    // The account's dernier_updated_at becomes the greatest updated_at inserted, here A2's,
    // although A2 was not the last row added.
    EXPECT_EQ(s.scalar("SELECT dernier_updated_at FROM T_COMPTES WHERE iban = '" + IBAN1 + "'"), "2024-06-03T08:00:00Z");
    EXPECT_EQ(infos(s), QStringList({
                            "INFO|  Persisté account_id=101 : 3 écriture(s) nouvelle(s) (import_id=1) "
                            "updated_at_max_ins=2024-06-03T08:00:00Z||BRIDGEIO",
                            "INFO|  Persisté account_id=202 : 2 écriture(s) nouvelle(s) (import_id=2) "
                            "updated_at_max_ins=2024-05-01T00:00:00Z||BRIDGEIO",
                            "INFO|Persistance terminée (commit OK)||BRIDGEIO",
                        }));
}

// Rows already stored arrive again in a later processing. The import opened for them is deleted
// because nothing new was inserted, yet their audit rows are kept under that import's id 2, which
// is absent from T_HISTORIQUE_IMPORTS.
TEST(Persistance, RowsAlreadyStoredCreateThenDropTheirImportButKeepTheAudit)
{
    Store s;
    s.addCompte(IBAN1);
    s.add("A1", "101", IBAN1, 10.0);
    s.add("A2", "101", IBAN1, 20.0);
    s.dm().PersisterEcrituresEnBase();
    ASSERT_EQ(s.dm().FTotalNouvellesEcritures, 2);

    // A later processing of the same run brings the same rows again.
    const QDateTime second = kStamp.addSecs(60);
    s.dm().FDateRecupSessionCourante = second;
    s.dm().FTotalNouvellesEcritures = 0;
    s.add("A1", "101", IBAN1, 10.0, QDate(2024, 3, 1), "2024-06-01T08:00:00Z", second);
    s.add("A2", "101", IBAN1, 20.0, QDate(2024, 3, 1), "2024-06-01T08:00:00Z", second);
    s.dm().PersisterEcrituresEnBase();

    EXPECT_EQ(s.dm().FTotalNouvellesEcritures, 0);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ECRITURES"), 2);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 4);
    EXPECT_EQ(s.scalar("SELECT group_concat(import_id) FROM T_HISTORIQUE_IMPORTS"), "1");
    EXPECT_EQ(s.scalar("SELECT group_concat(DISTINCT import_id) FROM T_AUDIT_ECRITURES WHERE import_id > 1"), "2");
    EXPECT_EQ(infos(s).mid(2), QStringList({
                                   "INFO|  account_id=101 : 0 nouvelle écriture (doublon since, import annulé)||BRIDGEIO",
                                   "INFO|Persistance terminée (commit OK)||BRIDGEIO",
                               }));
}

// dernier_updated_at is replaced only by a later value. A NULL stored value takes the new one, and
// an empty inserted value leaves the stored one as it is.
TEST(Persistance, LastUpdatedAtOfTheAccountNeverGoesBackwards)
{
    struct Case {
        const char* stored;   // "" for NULL
        const char* inserted; // updated_at of the one new row
        const char* expected;
    };
    const Case cases[] = {
        {"", "2024-06-01T08:00:00Z", "2024-06-01T08:00:00Z"},
        {"2024-05-01T00:00:00Z", "2024-06-01T08:00:00Z", "2024-06-01T08:00:00Z"},
        {"2024-07-01T00:00:00Z", "2024-06-01T08:00:00Z", "2024-07-01T00:00:00Z"},
        {"2024-07-01T00:00:00Z", "", "2024-07-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        Store s;
        s.addCompte(IBAN1, c.stored);
        s.add("A1", "101", IBAN1, 1.0, QDate(2024, 3, 1), c.inserted);
        s.dm().PersisterEcrituresEnBase();
        EXPECT_EQ(s.scalar("SELECT COALESCE(dernier_updated_at, 'NULL') FROM T_COMPTES"), c.expected)
            << c.stored << " / " << c.inserted;
    }
}

// OLD1 carries an earlier stamp and OLD2 none, so neither is written, and the import counts only
// NEW1: 1 raw row and a credit of 2.0.
TEST(Persistance, OnlyThisProcessingsRowsAreWritten)
{
    Store s;
    s.addCompte(IBAN1);
    s.add("OLD1", "101", IBAN1, 1.0, QDate(2024, 3, 1), "2024-06-01T08:00:00Z", kStamp.addSecs(-60));
    s.add("OLD2", "303", IBAN1, 1.0, QDate(2024, 3, 1), "2024-06-01T08:00:00Z", QDateTime());
    s.add("NEW1", "101", IBAN1, 2.0);
    s.dm().PersisterEcrituresEnBase();
    EXPECT_EQ(s.scalar("SELECT group_concat(id_bridge) FROM T_ECRITURES"), "NEW1");
    EXPECT_EQ(s.scalar("SELECT nb_ecritures_brutes || '/' || total_credit FROM T_HISTORIQUE_IMPORTS"), "1/2.0");
}

// Two distinct journal messages. An empty table says there is nothing to save. Rows that are all
// from another processing or have no account_id say there is no account_id, and open no import and
// no audit.
TEST(Persistance, NothingToWriteSaysSoAndOpensNoImport)
{
    Store empty;
    empty.dm().PersisterEcrituresEnBase();
    EXPECT_EQ(infos(empty).last(), "INFO|Persistance : aucune écriture à sauvegarder||BRIDGEIO");

    Store others;
    others.addCompte(IBAN1);
    others.add("OLD1", "101", IBAN1, 1.0, QDate(2024, 3, 1), "", kStamp.addSecs(-60));
    others.add("NOACC", "", IBAN1, 1.0);
    others.dm().PersisterEcrituresEnBase();
    EXPECT_EQ(infos(others).last(), "INFO|Persistance : aucun account_id à persister||BRIDGEIO");
    EXPECT_EQ(others.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 0);
}

// The IBAN lookup is case-sensitive, so a lowercase stored IBAN does not match. A1's account is
// skipped entirely, with no entry and no audit, and is warned about first.
TEST(Persistance, AnIbanWithAnotherLetterCaseCountsAsUnknown)
{
    Store s;
    s.addCompte(QStringLiteral("fr7630001007941234567890185"));
    s.addCompte(IBAN2);
    s.add("A1", "101", IBAN1, 1.0);
    s.add("B1", "202", IBAN2, 1.0);
    s.dm().PersisterEcrituresEnBase();
    EXPECT_EQ(s.scalar("SELECT group_concat(id_bridge) FROM T_ECRITURES"), "B1");
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES WHERE account_id = '101'"), 0);
    EXPECT_EQ(infos(s).first(), "INFO|AVERT : iban " + IBAN1 + " (account_id=101) absent de T_COMPTES||BRIDGEIO");
}

// C1 matches the correction through its old date and amount. SUPPRESSION drops it, so only C2 is
// inserted and counted. MODIFICATION stores the corrected date, label and amount and counts both
// rows. The audit holds both rows received in either case.
TEST(Persistance, CardCorrectionsApplyAndCountsFollowTheInsertItself)
{
    struct Case {
        const char* action;
        int entries;      // rows of T_ECRITURES for the card line
        int inserted;     // rows counted
        const char* line; // stored line, "" when none
    };
    const Case cases[] = {
        {"SUPPRESSION", 0, 1, ""},
        {"MODIFICATION", 1, 2, "2024-04-02|Corrige|-12.5|-12.50"},
    };
    for (const Case& c : cases) {
        Store s;
        s.addCompte(IBAN1);
        s.exec(QStringLiteral("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action, ancienne_date_ecriture, "
                              "nouvelle_date_ecriture, ancien_montant, nouveau_montant, nouveau_libelle_bridgeio) "
                              "VALUES ('C1', '%1', '2024-04-01', '2024-04-02', -10, -12.5, 'Corrige')")
                   .arg(QString::fromLatin1(c.action)));
        // add returns the row it appended, so the type can be set to card afterwards.
        s.add("C1", "501", IBAN1, -10.0, QDate(2024, 4, 1)).account_type = QStringLiteral("card");
        s.add("C2", "501", IBAN1, -3.0, QDate(2024, 4, 1)).account_type = QStringLiteral("card");
        s.dm().PersisterEcrituresEnBase();
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = 'C1'"), c.entries) << c.action;
        EXPECT_EQ(s.dm().FTotalNouvellesEcritures, c.inserted) << c.action;
        EXPECT_EQ(s.scalar("SELECT nb_ecritures_inserees FROM T_HISTORIQUE_IMPORTS").toInt(), c.inserted) << c.action;
        EXPECT_EQ(s.scalar("SELECT date_ecriture || '|' || description || '|' || amount || '|' || amount_txt FROM "
                           "T_ECRITURES WHERE id_bridge = 'C1'"),
                  c.line)
            << c.action;
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 2) << c.action;
    }
}

// The trigger fails on B2, after A1 and B1 were inserted. Everything is rolled back as one
// transaction, including the resume point, and a single ERREUR line is journaled. The in-memory
// tables drop this processing's rows but keep the older ones.
TEST(Persistance, AFailureInsideLeavesNothingInTheBaseNorInTheRunsHistory)
{
    // RAISE(ABORT) fails one statement; RAISE(ROLLBACK) makes the engine end the transaction itself.
    for (const char* raise : {"ABORT", "ROLLBACK"}) {
        Store s;
        s.addCompte(IBAN1);
        s.addCompte(IBAN2);
        s.exec(QStringLiteral("CREATE TRIGGER t_panne BEFORE INSERT ON T_ECRITURES WHEN NEW.id_bridge = 'B2' BEGIN "
                              "SELECT RAISE(%1, 'disque plein'); END")
                   .arg(QString::fromLatin1(raise)));
        const int journalAvant = s.inst.journal().size();
        s.add("OLD1", "101", IBAN1, 1.0, QDate(2024, 3, 1), "", kStamp.addSecs(-60));
        s.add("A1", "101", IBAN1, 1.0);
        s.add("B1", "202", IBAN2, 1.0);
        s.add("B2", "202", IBAN2, 1.0);
        // One retrieval row from a previous processing and one from this processing; only the
        // current one may be removed by the failure.
        s.dm().FDMemTableHistoriqueRecup.rows.push_back({kStamp.addSecs(-60), "101", {}, IBAN1, {}, {}, {}, {}, 1});
        s.dm().FDMemTableHistoriqueRecup.rows.push_back({kStamp, "101", {}, IBAN1, {}, {}, {}, {}, 1});
        s.dm().FPointsReprise.push_back({IBAN1, true, QStringLiteral("2024-06-01T00:00:00Z")});

        EXPECT_THROW(s.dm().PersisterEcrituresEnBase(), SqlError) << raise;

        EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ECRITURES"), 0) << raise;
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 0) << raise;
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_HISTORIQUE_IMPORTS"), 0) << raise;
        EXPECT_EQ(s.scalar("SELECT COALESCE(since_reprise, 'NULL') FROM T_COMPTES WHERE iban = '" + IBAN1 + "'"),
                  "NULL");
        const QStringList ajout = s.inst.journal().mid(journalAvant);
        ASSERT_EQ(ajout.size(), 1) << raise;
        EXPECT_TRUE(ajout[0].startsWith("INFO|ERREUR persistance : disque plein")) << ajout[0].toStdString();
        EXPECT_EQ(s.dm().FTotalNouvellesEcritures, 0);
        ASSERT_EQ(s.dm().FDMemTableHistoriqueBancaire.rows.size(), 1u) << raise;
        EXPECT_EQ(s.dm().FDMemTableHistoriqueBancaire.rows[0].id, "OLD1");
        ASSERT_EQ(s.dm().FDMemTableHistoriqueRecup.rows.size(), 1u) << raise;
        EXPECT_EQ(s.dm().FDMemTableHistoriqueRecup.rows[0].date_recup, kStamp.addSecs(-60));
        EXPECT_FALSE(s.db().inTransaction());

        // The store works on afterwards.
        s.exec(QStringLiteral("DROP TRIGGER t_panne"));
        // The failed processing's rows were removed from memory, so A1 is added again before the
        // retry.
        s.add("A1", "101", IBAN1, 1.0);
        s.dm().PersisterEcrituresEnBase();
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ECRITURES"), 1) << raise;
    }
}

TEST(Persistance, ResumePointsAreStoredWithTheRows)
{
    Store s;
    s.addCompte(IBAN1);
    s.addCompte(IBAN2);
    const QString IBAN3 = QStringLiteral("FR7612345000010000000000123");
    s.addCompte(IBAN3);
    s.exec("UPDATE T_COMPTES SET since_reprise = 'ancien'");
    s.add("A1", "101", IBAN1, 1.0);
    // A point flagged true writes its value, even an empty one as ''. A point flagged false writes
    // NULL.
    s.dm().FPointsReprise = {{IBAN1, true, QStringLiteral("2024-06-01T00:00:00Z")}, {IBAN2, true, QString()},
                             {IBAN3, false, {}}};
    s.dm().PersisterEcrituresEnBase();
    // The points are consumed by the persistence, so the list is empty afterwards.
    EXPECT_TRUE(s.dm().FPointsReprise.empty());
    EXPECT_EQ(s.scalar("SELECT group_concat(COALESCE(since_reprise, 'NULL') || ':' || typeof(since_reprise), ',') "
                       "FROM (SELECT since_reprise FROM T_COMPTES ORDER BY compte_id)"),
              "2024-06-01T00:00:00Z:text,:text,NULL:null");

    // On their own (the persistence had nothing to write), in a transaction of their own.
    s.dm().FPointsReprise = {{IBAN2, false, {}}};
    s.dm().EnregistrerPointsReprise();
    EXPECT_FALSE(s.db().inTransaction());
    EXPECT_TRUE(s.dm().FPointsReprise.empty());
    EXPECT_EQ(s.scalar("SELECT typeof(since_reprise) FROM T_COMPTES WHERE iban = '" + IBAN2 + "'"), "null");
}

// In RAZ mode T_ECRITURES is emptied before the new rows are written, so the earlier stored row is
// gone.
TEST(Persistance, ResetModeEmptiesTheEntriesFirst)
{
    Store s;
    s.addCompte(IBAN1);
    s.stocker("ANCIEN", "101", IBAN1, "2024-01-01", 5.0);
    s.dm().mode_persistance = QStringLiteral("RAZ");
    s.add("A1", "101", IBAN1, 1.0);
    s.dm().PersisterEcrituresEnBase();
    EXPECT_EQ(s.scalar("SELECT group_concat(id_bridge) FROM T_ECRITURES"), "A1");
    EXPECT_TRUE(infos(s).contains("INFO|Mode RAZ : T_ECRITURES vidée||BRIDGEIO"));
}
