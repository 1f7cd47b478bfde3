// Last synchronisation status, last import per IBAN and the import report.
#include "PersistanceTestSupport.h"

#include <gtest/gtest.h>

using persist_test::Store;

TEST(Statut, StoresTheStatusOnlyWhenRowsCameIn)
{
    Store s;
    // The date is stored as text in the yyyy-MM-dd HH:mm:ss form, read back here through the
    // concatenated columns.
    s.dm().PersisterStatutDerniereSync(12, QDateTime(QDate(2025, 3, 15), QTime(8, 5, 9)));
    EXPECT_EQ(s.scalar("SELECT derniere_sync_nb || '|' || derniere_sync_date FROM T_IDENTIFICATION_SOCIETE"),
              "12|2025-03-15 08:05:09");

    // A count of zero leaves both columns as the first call wrote them and only journals that the
    // status was kept.
    s.dm().PersisterStatutDerniereSync(0, QDateTime(QDate(2025, 4, 1), QTime(9, 0, 0)));
    EXPECT_EQ(s.scalar("SELECT derniere_sync_nb || '|' || derniere_sync_date FROM T_IDENTIFICATION_SOCIETE"),
              "12|2025-03-15 08:05:09");
    EXPECT_EQ(s.inst.journal().last(),
              "INFO|Statut derniere synchronisation conserve : 0 nouvelle ecriture||BRIDGEIO");

    // These sentinel values show that the loader overwrites both outputs from the stored row.
    int n = -1;
    QDateTime d;
    s.dm().ChargerStatutDerniereSync(n, d);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(d, QDateTime(QDate(2025, 3, 15), QTime(8, 5, 9)));
}

TEST(Statut, ReadsTheStoredDateInEitherForm)
{
    struct Case {
        const char* stored; // nullptr for NULL
        QDateTime expected; // invalid: a zero date
    };
    // Both the yyyy-MM-dd and the dd/MM/yyyy forms are read, with surrounding spaces ignored and
    // 'T' accepted in place of the space. A non-numeric hour reads as 0. An impossible month, day
    // or hour, the 18-character text, a letter in the date, an empty text and NULL all give an
    // invalid date.
    const Case cases[] = {
        {"2025-03-15 08:05:09", QDateTime(QDate(2025, 3, 15), QTime(8, 5, 9))},
        {"  2025-03-15 08:05:09  ", QDateTime(QDate(2025, 3, 15), QTime(8, 5, 9))},
        {"15/03/2025 08:05:09", QDateTime(QDate(2025, 3, 15), QTime(8, 5, 9))},
        {"2025-03-15Txx:05:09", QDateTime(QDate(2025, 3, 15), QTime(0, 5, 9))}, // a time part that is no number: 0
        {"2025-13-40 08:05:09", QDateTime()},
        {"2025-03-15 25:05:09", QDateTime()},
        {"2025-03-15 08:05:", QDateTime()}, // 18 characters
        {"20x5-03-15 08:05:09", QDateTime()},
        {"", QDateTime()},
        {nullptr, QDateTime()},
    };
    for (const Case& c : cases) {
        Store s;
        SqlQuery q(s.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET derniere_sync_nb = 3, "
                                          "derniere_sync_date = :d"));
        // A null pointer binds SQL NULL instead of an empty string, so those two cases are stored
        // differently.
        if (c.stored)
            q.bind("d", QString::fromLatin1(c.stored));
        else
            q.bindNull("d");
        q.exec();
        int n = -1;
        // Preset to a valid date, so an invalid expectation proves that the loader cleared it.
        QDateTime d(QDate(2000, 1, 1), QTime(0, 0));
        s.dm().ChargerStatutDerniereSync(n, d);
        // The count is read even when the date cannot be.
        EXPECT_EQ(n, 3);
        EXPECT_EQ(d, c.expected) << (c.stored ? c.stored : "NULL");
    }

    // With no identification row at all, the count falls to 0 and the date becomes invalid,
    // replacing the current time set before.
    Store none;
    none.exec("DELETE FROM T_IDENTIFICATION_SOCIETE");
    int n = -1;
    QDateTime d = QDateTime::currentDateTime();
    none.dm().ChargerStatutDerniereSync(n, d);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(d.isValid());
}

TEST(Statut, ListsTheLatestImportOfEachIban)
{
    Store s;
    // Only FR01 has an account row, so the FR02 and FR03 imports get empty bank and company names.
    s.exec("INSERT INTO T_COMPTES (iban, nom_banque, client_raison_sociale) VALUES ('FR01', 'Banque Un', 'Societe Un')");
    const char* imports[] = {
        // import_id, iban, date, time, inserted, account
        "(12, 1, 'FR01', '2024-06-20', '10:00:00', 4, '101')",
        "(15, 1, 'FR01', '2024-06-01', '09:00:00', 2, '101')",
        "(16, 2, 'FR02', '2024-06-10', '08:00:00', 7, '202')",
        "(17, 2, 'FR02', NULL, '08:30:00', 1, '203')",
        "(18, 3, 'FR03', '2024-06-10', '09:00:00', 5, '303')",
    };
    for (const char* v : imports)
        s.exec(QStringLiteral("INSERT INTO T_HISTORIQUE_IMPORTS (import_id, compte_id, iban, date_import, heure_import, "
                              "nb_ecritures_inserees, account_id) VALUES ") +
               QString::fromLatin1(v));

    MemTable<DerniereSyncRow> mem;
    // A stale row placed first must be gone after loading, which shows that the loader replaces
    // the table's contents.
    mem.rows.push_back({});
    s.dm().ChargerDerniereSyncParCompte(&mem);
    EXPECT_TRUE(mem.active);
    QStringList got;
    for (const DerniereSyncRow& r : mem.rows)
        got << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                   .arg(r.import_id)
                   .arg(r.iban, r.nom_banque, r.client_raison,
                        r.date_import.isValid() ? r.date_import.toString(Qt::ISODate) : QStringLiteral("-"),
                        r.heure_import)
                   .arg(r.nb_ecritures)
                   .arg(r.account_id);
    // Each IBAN yields its greatest import_id, not its latest date: FR01 gives 15, dated 06-01,
    // over 12, dated 06-20. FR02 gives 17 even with a NULL date, shown as '-'. Here the rows come
    // newest date first, with the undated one last.
    EXPECT_EQ(got, QStringList({"18|FR03|||2024-06-10|09:00:00|5|303", "15|FR01|Banque Un|Societe Un|2024-06-01|09:00:00|2|101",
                                "17|FR02|||-|08:30:00|1|203"}));

    s.dm().ChargerDerniereSyncParCompte(nullptr); // nothing to fill: no harm
}

TEST(Statut, ImportReportWithRegionalAmounts)
{
    Store s;
    s.exec("INSERT INTO T_COMPTES (iban, nom_banque, client_raison_sociale) VALUES ('FR01', 'Banque Un', 'Societe Un')");
    // doublons and since_utilise are NULL: the report shows 0 for the first and nothing after the
    // colon for the second.
    s.exec("INSERT INTO T_HISTORIQUE_IMPORTS (import_id, compte_id, iban, account_id, date_import, heure_import, "
           "user_import, date_debut_couverture, date_fin_couverture, nb_ecritures_brutes, nb_ecritures_inserees, "
           "nb_ecritures_doublons, total_debit, total_credit, mode_recup, since_utilise, updated_at_max_recu) VALUES "
           "(7, 1, 'FR01', '101', '2024-06-10', '09:30:15', 'MARIE', '2024-02-27', '2024-03-05', 3, 3, NULL, -40, "
           "100.005, 'COMPTABLE_PERIODE', NULL, '2024-06-03T08:00:00Z')");
    // The pre-filled line must not survive, because the report replaces the list's contents.
    QStringList detail{"ancienne ligne"};
    s.dm().LireDetailImport(7, &detail);
    // Amounts take a decimal comma, two decimals and EUR. 100.005 is shown as 100,01, and the net
    // -40 + 100.005 = 60.005 as 60,01.
    EXPECT_EQ(detail, QStringList({"=== Synchronisation #7 ===",
                                   "",
                                   "Banque       : Banque Un",
                                   "Societe      : Societe Un",
                                   "IBAN         : FR01",
                                   "Account_id   : 101",
                                   "",
                                   "Date import  : 2024-06-10",
                                   "Heure import : 09:30:15",
                                   "User         : MARIE",
                                   "Mode recup   : COMPTABLE_PERIODE",
                                   "",
                                   "=== Periode couverte ===",
                                   "Du : 2024-02-27",
                                   "Au : 2024-03-05",
                                   "",
                                   "=== Compteurs ===",
                                   "Ecritures brutes recues  : 3",
                                   "Ecritures inserees       : 3",
                                   "Ecritures doublons       : 0",
                                   "",
                                   "=== Totaux financiers ===",
                                   "Total debit  : -40,00 EUR",
                                   "Total credit : 100,01 EUR",
                                   "Solde net    : 60,01 EUR",
                                   "",
                                   "=== Parametres Bridge ===",
                                   "Since utilise       : ",
                                   "Updated_at max recu : 2024-06-03T08:00:00Z"}));

    // An import id with no history row empties the list.
    s.dm().LireDetailImport(99, &detail);
    EXPECT_TRUE(detail.isEmpty());
}
