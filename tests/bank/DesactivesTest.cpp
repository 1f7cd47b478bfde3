// Redundant account identifiers in the store: which one is kept, the purge of duplicate rows, what
// the purged rows hand on to the kept ones, and the lookups the synchronisation makes.
#include "PersistanceTestSupport.h"

#include <gtest/gtest.h>

using persist_test::Store;

namespace {

// Two fixed IBAN texts, used only as account keys.
const QString IBAN = QStringLiteral("FR7630001007941234567890185");
const QString IBAN2 = QStringLiteral("FR7610107001011234567890129");

// Renders each T_ACCOUNTS_DESACTIVES row as "old>kept|iban|item|purged|date|motif", ordered by
// account_id and joined by ';'. In SQLite a NULL in any field makes the whole row NULL, and
// group_concat then skips that row.
QString desactives(Store& s)
{
    return s.scalar("SELECT group_concat(x, ';') FROM (SELECT account_id || '>' || garde_account_id || '|' || iban || "
                    "'|' || item_id || '|' || nb_ecritures_purgees || '|' || date_desactivation || '|' || motif AS x "
                    "FROM T_ACCOUNTS_DESACTIVES ORDER BY account_id)");
}

} // namespace

// Two identifiers on one IBAN: the one with the greatest numeric value is kept, and the other is
// deactivated and recorded with its reason.
TEST(Desactives, TheGreatestNumericIdentifierIsKept)
{
    struct Case {
        QStringList ids; // stored identifiers of one IBAN
        const char* kept;
        const char* deactivated;
    };
    // A number always beats a non-number ("500" over "abc"). When the values tie or neither is a
    // number, the first one read stays, so "abc" wins over "abd" even though it was stored second.
    const Case cases[] = {
        {{"987", "1200"}, "1200", "987"},
        {{"12", "0012"}, "0012", "12"}, // equal values: the first read (the index's order) stays
        {{"abc", "500"}, "500", "abc"},
        {{"abd", "abc"}, "abc", "abd"}, // no number at all: the first read stays
    };
    for (const Case& c : cases) {
        Store s;
        int n = 0;
        for (const QString& id : c.ids) {
            ++n;
            // Amounts of 10 and 20 keep the two rows distinct, so nothing counts as a duplicate
            // and 0 rows are purged.
            s.stocker(QStringLiteral("T%1").arg(n), id, IBAN, "2024-03-01", n * 10.0);
        }
        s.dm().DetecterEtDesactiverAccountIdInferieurs();
        const QString kept = QString::fromLatin1(c.kept);
        const QString old = QString::fromLatin1(c.deactivated);
        EXPECT_EQ(desactives(s), old + ">" + kept + "|" + IBAN + "|9001|0|2024-06-10 09:30:20|Doublon de canal : "
                                                                 "account_id inferieur a " +
                                     kept + " sur le meme IBAN")
            << c.kept;
        // One WARN line per deactivated identifier, then the summary line, both with an empty
        // status and the BRIDGEIO source.
        EXPECT_EQ(s.inst.journal(QStringLiteral("WARN")),
                  QStringList({"WARN|DESACTIVATION account_id=" + old + " (IBAN " + IBAN + ", item 9001) -> garde=" +
                                   kept + ", 0 ecriture(s) en doublon purgee(s)||BRIDGEIO",
                               "WARN|Controle doublons account_id : 1 account_id desactive(s) - detail dans "
                               "T_ACCOUNTS_DESACTIVES||BRIDGEIO"}))
            << c.kept;
        EXPECT_TRUE(s.dm().EstAccountIdDesactive(old));
        EXPECT_FALSE(s.dm().EstAccountIdDesactive(kept));
    }
}

// A line of the old channel is purged only when the kept channel holds a matching copy. Copies
// pair off one to one: three old copies against two kept copies remove two. The undated line is
// kept even though KN matches it, and OX has no copy at all.
TEST(Desactives, OnlyTheOldChannelsCopiesOfKeptLinesArePurged)
{
    Store s;
    // Old channel 987: three copies of one bank line, one undated line, one line of its own.
    s.stocker("O3", "987", IBAN, "2024-03-01", -10.0);
    s.stocker("O1", "987", IBAN, "2024-03-01", -10.0);
    s.stocker("O2", "987", IBAN, "2024-03-01", -10.0);
    s.stocker("ON", "987", IBAN, "", 4.0);
    s.stocker("OX", "987", IBAN, "2024-03-02", 99.0);
    // Kept channel 1200 holds the line twice and the undated one too.
    s.stocker("K1", "1200", IBAN, "2024-03-01", -10.0);
    s.stocker("K2", "1200", IBAN, "2024-03-01", -10.0);
    s.stocker("KN", "1200", IBAN, "", 4.0);
    // Another IBAN with one identifier only is left alone.
    s.stocker("Z1", "55", IBAN2, "2024-03-01", -10.0);

    s.dm().DetecterEtDesactiverAccountIdInferieurs();

    EXPECT_EQ(s.scalar("SELECT group_concat(id_bridge) FROM (SELECT id_bridge FROM T_ECRITURES ORDER BY id_bridge)"),
              "K1,K2,KN,O3,ON,OX,Z1");
    EXPECT_EQ(s.scalar("SELECT nb_ecritures_purgees FROM T_ACCOUNTS_DESACTIVES WHERE account_id = '987'"), "2");
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ACCOUNTS_DESACTIVES"), 1);

    // A second pass finds nothing more: the deactivated identifier no longer counts.
    s.dm().DetecterEtDesactiverAccountIdInferieurs();
    EXPECT_EQ(s.inst.journal().last(),
              "INFO|Controle doublons account_id : RAS (aucun IBAN multi-account actif)||BRIDGEIO");
    // The second pass deletes nothing; all seven rows remain.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ECRITURES"), 7);
}

// Before a purged row goes, its export marks and deletion flag pass to its match. K1 takes all of
// O1's marks. K2 keeps its own export marks but takes O2's deletion flag. K3 is found through the
// correction's old date and amount, since O3 is stored with the corrected ones.
TEST(Desactives, PurgedLinesHandTheirExportMarksAndCorrectionsToTheKeptLines)
{
    Store s;
    s.stocker("O1", "987", IBAN, "2024-03-01", -10.0);
    s.stocker("O2", "987", IBAN, "2024-03-02", -20.0);
    s.stocker("O3", "987", IBAN, "2024-03-03", -30.0);
    s.stocker("K1", "1200", IBAN, "2024-03-01", -10.0);
    s.stocker("K2", "1200", IBAN, "2024-03-02", -20.0);
    s.stocker("K3", "1200", IBAN, "2024-03-03", -30.0);
    // O1 was exported and deleted by hand; K2 was exported on its own and keeps its own marks.
    s.exec("UPDATE T_ECRITURES SET date_export = '2024-04-01', heure_export = '10:00:00', user_export = 'MARIE', "
           "format_dernier_export = 'OFX', nb_exports = 2, supprimee = 1 WHERE id_bridge IN ('O1', 'O2')");
    s.exec("UPDATE T_ECRITURES SET date_export = '2024-05-01', heure_export = '11:00:00', user_export = 'PAUL', "
           "format_dernier_export = 'CSV', nb_exports = 1 WHERE id_bridge = 'K2'");
    // O3 is a card line the user corrected: stored with the new values, matched by the bank's.
    s.exec("UPDATE T_ECRITURES SET date_ecriture = '2024-03-09', amount = -33, account_type = 'card' WHERE "
           "id_bridge = 'O3'");
    s.exec("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action, ecriture_id_origine, ancienne_date_ecriture, "
           "nouvelle_date_ecriture, ancien_montant, nouveau_montant, nouveau_libelle_bridgeio) VALUES ('O3', "
           "'MODIFICATION', 3, '2024-03-03', '2024-03-09', -30, -33, 'Corrige')");

    s.dm().DetecterEtDesactiverAccountIdInferieurs();

    EXPECT_EQ(s.scalar("SELECT group_concat(id_bridge) FROM (SELECT id_bridge FROM T_ECRITURES ORDER BY id_bridge)"),
              "K1,K2,K3");
    // K3 had nothing exported or deleted, so its marks stay empty with zero counts.
    EXPECT_EQ(s.scalar("SELECT group_concat(x, ';') FROM (SELECT id_bridge || '|' || COALESCE(date_export, '') || '|' "
                       "|| COALESCE(heure_export, '') || '|' || COALESCE(user_export, '') || '|' || "
                       "COALESCE(format_dernier_export, '') || '|' || nb_exports || '|' || supprimee AS x FROM "
                       "T_ECRITURES ORDER BY id_bridge)"),
              "K1|2024-04-01|10:00:00|MARIE|OFX|2|1;K2|2024-05-01|11:00:00|PAUL|CSV|1|1;K3|||||0|0");
    // The card correction is moved onto K3, and K3 takes the corrected date, amount, formatted
    // amount and label.
    EXPECT_EQ(s.scalar("SELECT id_bridge || '|' || ecriture_id_origine FROM T_CORRECTIONS_CARTES"), "K3|6");
    EXPECT_EQ(s.scalar("SELECT date_ecriture || '|' || amount || '|' || amount_txt || '|' || description FROM "
                       "T_ECRITURES WHERE id_bridge = 'K3'"),
              "2024-03-09|-33.0|-33.00|Corrige");
    EXPECT_EQ(s.scalar("SELECT nb_ecritures_purgees FROM T_ACCOUNTS_DESACTIVES"), "3");
}

// The trigger makes the deactivation insert fail. The SqlError reaches the caller, the old row is
// not purged, no transaction is left open, and no WARN line is written, so purge and deactivation
// stand or fall together.
TEST(Desactives, APurgeThatFailsLeavesTheIdentifierActiveAndItsRowsInPlace)
{
    Store s;
    s.stocker("O1", "987", IBAN, "2024-03-01", -10.0);
    s.stocker("K1", "1200", IBAN, "2024-03-01", -10.0);
    s.exec("CREATE TRIGGER t_panne BEFORE INSERT ON T_ACCOUNTS_DESACTIVES BEGIN SELECT RAISE(ABORT, 'panne'); END");
    EXPECT_THROW(s.dm().DetecterEtDesactiverAccountIdInferieurs(), SqlError);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM T_ECRITURES"), 2);
    EXPECT_FALSE(s.db().inTransaction());
    EXPECT_TRUE(s.inst.journal(QStringLiteral("WARN")).isEmpty());
}

// ExisteAccountIdPlusRecentEnBase tells whether another identifier on the same IBAN ranks above
// the given one. Numbers rank above texts, and texts compare as texts. An empty identifier or IBAN
// gives false.
TEST(Desactives, LookupsOfTheSynchronisation)
{
    Store s;
    s.stocker("A1", "abc", IBAN, "2024-03-01", 1.0);
    s.stocker("A2", "1200", IBAN2, "2024-03-01", 1.0);
    s.stocker("A3", "987", IBAN2, "2024-03-01", 1.0);
    s.stocker("A4", "abd", IBAN2, "2024-03-01", 1.0);

    struct Case {
        const char* id;
        QString iban;
        bool expected;
    };
    const Case cases[] = {
        {"500", IBAN, false}, // a non-numeric other identifier never ranks above a number
        {"abc", IBAN2, true}, // "abd" > "abc" as texts
        {"987", IBAN2, true},
        {"1200", IBAN2, false},
        {"", IBAN2, false},
        {"987", "", false},
        {"987", IBAN, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.dm().ExisteAccountIdPlusRecentEnBase(QString::fromLatin1(c.id), c.iban), c.expected)
            << c.id << " " << c.iban.toStdString();

    // Inserted directly, so the lookups are tested without going through the detection.
    s.exec("INSERT INTO T_ACCOUNTS_DESACTIVES (account_id, iban) VALUES ('987', 'X')");
    // The lookup trims the identifier, so "  987 " matches. A blank or null identifier is never
    // deactivated.
    EXPECT_TRUE(s.dm().EstAccountIdDesactive(QStringLiteral("  987 ")));
    EXPECT_FALSE(s.dm().EstAccountIdDesactive(QStringLiteral("   ")));
    EXPECT_FALSE(s.dm().EstAccountIdDesactive(QString()));
    s.dm().ReactiverAccountId(QStringLiteral(" 987 "));
    EXPECT_FALSE(s.dm().EstAccountIdDesactive(QStringLiteral("987")));
    // The journal line keeps the identifier exactly as passed, blanks included, although the
    // removal itself matched on the trimmed value.
    EXPECT_EQ(s.inst.journal().last(),
              "WARN|REACTIVATION account_id= 987  (retire de T_ACCOUNTS_DESACTIVES sur demande)||BRIDGEIO");
}

// A lookup recreates the missing table and then answers false.
TEST(Desactives, TheTableIsCreatedWhenMissing)
{
    Store s;
    s.exec("DROP TABLE T_ACCOUNTS_DESACTIVES");
    EXPECT_FALSE(s.dm().EstAccountIdDesactive(QStringLiteral("987")));
    EXPECT_TRUE(s.dm().dossier_TableExists(QStringLiteral("T_ACCOUNTS_DESACTIVES")));
}
