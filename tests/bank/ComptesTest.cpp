// Bridge accounts: the accounts fetch, card IBANs, bank names, the accounts table and the
// accounts list file.

#include "AccountsTestSupport.h"
#include "support/Fichiers.h"
#include "support/FixedClock.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using accounts_test::BridgeInstallation;
using accounts_test::q;

namespace {

const std::string P1 = "FR7630001007941234567890185";
const std::string P2 = "FR7610107001011234567890129";

// Builds a checking account of provider 574 by default, named after its id, with a balance of
// 100.5.
FakeBridge::Account checking(std::string id, std::string item, std::string iban, std::string provider = "574")
{
    FakeBridge::Account a;
    a.id = std::move(id);
    a.itemId = std::move(item);
    a.name = "Compte courant " + a.id;
    a.iban = std::move(iban);
    a.providerId = std::move(provider);
    a.balance = "100.5";
    a.updatedAt = "2024-06-01T08:00:00.000Z";
    return a;
}

// Builds a card with no IBAN of its own; its IBAN comes from a checking account of the same item.
// The status defaults to "successful" and the balance to -20.
FakeBridge::Account card(std::string id, std::string item, std::string status = "successful",
                         std::string provider = "574")
{
    FakeBridge::Account a;
    a.id = std::move(id);
    a.itemId = std::move(item);
    a.name = "Carte " + a.id;
    a.type = "card";
    a.providerId = std::move(provider);
    a.lastRefreshStatus = std::move(status);
    a.balance = "-20";
    a.updatedAt = "2024-06-01T08:00:00.000Z";
    return a;
}

// "id=IBAN|Banque" of every row of the accounts memory table, in its order.
QStringList rows(TDataModule1& dm)
{
    QStringList out;
    for (const AccountRow& r : dm.FDMemTableaccount.rows) out << r.ID + u'=' + r.IBAN + u'|' + r.Banque;
    return out;
}

// Returns an empty QString when no row has the id; the tests read that as "account not kept".
QString ibanOf(TDataModule1& dm, const QString& id)
{
    for (const AccountRow& r : dm.FDMemTableaccount.rows)
        if (r.ID == id) return r.IBAN;
    return {};
}

QString csvPath(TDataModule1& dm) { return dm.chemin_releve + QStringLiteral("liste_comptes_bridge.csv"); }

} // namespace

// Item 9001 gives cards 501 and 502 the numbers CB01 and CB02 in answer order, even though 501
// comes before its checking account. Item 9002 starts again at CB01 for 503. Item 9003 has no
// checking account, so 504 is dropped. That leaves 2 checking accounts and 3 cards, 5 rows in all.
TEST(Comptes, CardsTakeTheirCheckingIbanWithANumberPerItem)
{
    BridgeInstallation env;
    env.bridge.addProvider({"574", "Banque Test", "FR", ""});
    // Returns the number of providers loaded; here 1.
    ASSERT_EQ(env.dm().ChargerTousLesProviders(), 1);
    env.bridge.addAccount(card("501", "9001"));
    env.bridge.addAccount(checking("101", "9001", P1));
    env.bridge.addAccount(card("502", "9001"));
    env.bridge.addAccount(checking("201", "9002", P2));
    env.bridge.addAccount(card("503", "9002"));
    env.bridge.addAccount(card("504", "9003"));

    const QString token = env.token();
    EXPECT_TRUE(env.dm().liste_compte(token, false));

    const QString p1 = q(P1), p2 = q(P2);
    EXPECT_EQ(ibanOf(env.dm(), "501"), p1 + "CB01");
    EXPECT_EQ(ibanOf(env.dm(), "502"), p1 + "CB02");
    EXPECT_EQ(ibanOf(env.dm(), "503"), p2 + "CB01");
    EXPECT_EQ(ibanOf(env.dm(), "504"), QString()); // not kept
    EXPECT_EQ(env.dm().FDMemTableaccount.recordCount(), 5u);
    // A card's bank name is its checking account's bank with " / CARTE" appended, and its
    // T_COMPTES row keeps both Bridge ids.
    EXPECT_EQ(env.scalar("SELECT nom_banque || '|' || type_compte || '|' || account_id_bridge || '|' || "
                         "item_id_bridge FROM T_COMPTES WHERE iban = '" + p1 + "CB02'"),
              "Banque Test / CARTE|card|502|9001");
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_COMPTES"), "5");

    const QStringList info = env.journal("INFO");
    EXPECT_TRUE(info.contains("INFO|Carte ID=501 rattachée à IBAN=" + p1 + "CB01||BRIDGEIO"));
    EXPECT_TRUE(info.contains("INFO|Carte ID=504 (item 9003) sans checking parent actif : ignorée||BRIDGEIO"));
    EXPECT_TRUE(info.contains("INFO|Comptes actifs retenus : 5||BRIDGEIO"));
    EXPECT_TRUE(info.contains("INFO|Fichier comptes créé : " + csvPath(env.dm()) + "||BRIDGEIO"));
    EXPECT_FALSE(info.contains("INFO|** Mode INCLUS OBSOLÈTES activé **||BRIDGEIO"));
    EXPECT_TRUE(env.journal("JSON").contains(
        "JSON|ID=502 ; Type=card ; Nom=Carte 502 ; IBAN=" + p1 +
        "CB02 ; ItemID=9001 ; Devise=EUR ; Banque=Banque Test / CARTE ; Solde=-20 ; "
        "UpdatedAt=2024-06-01T08:00:00.000Z||BRIDGEIO"));

    const auto reqs = env.bridge.requests("/v3/aggregation/accounts");
    ASSERT_EQ(reqs.size(), 1u);
    // All accounts are asked for in one request with limit=500, sent with the token as a Bearer
    // header.
    EXPECT_EQ(reqs[0].target, "/v3/aggregation/accounts?limit=500");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token.toStdString());
    env.expectNoSecret({token}, {csvPath(env.dm())});
}

TEST(Comptes, StatusDecidesWhichAccountsAndCardsAreKept)
{
    struct Case {
        const char* name;
        bool includeObsolete;
        std::string parentStatus;
        QStringList expected; // id=suffix of the card IBAN ("" when skipped)
    };
    // Statuses match case-insensitively ("SuccessFul", "SUCCESSFUL"). Without the obsolete mode,
    // 602 (sca_required) is skipped and 603 takes CB02, so only kept cards are numbered. A failed
    // parent leaves every card without an active checking account unless obsolete accounts are
    // included.
    const std::vector<Case> cases = {
        {"obsolete excluded", false, "SuccessFul", {"601=CB01", "602=", "603=CB02"}},
        {"obsolete included", true, "SuccessFul", {"601=CB01", "602=CB02", "603=CB03"}},
        {"parent obsolete, excluded", false, "failed", {"601=", "602=", "603="}},
        {"parent obsolete, included", true, "failed", {"601=CB01", "602=CB02", "603=CB03"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeInstallation env;
        auto parent = checking("101", "9001", P1);
        parent.lastRefreshStatus = c.parentStatus;
        env.bridge.addAccount(parent);
        env.bridge.addAccount(card("601", "9001"));
        env.bridge.addAccount(card("602", "9001", "sca_required"));
        env.bridge.addAccount(card("603", "9001", "SUCCESSFUL"));
        EXPECT_TRUE(env.dm().liste_compte(env.token(), c.includeObsolete));
        QStringList got;
        for (const char* id : {"601", "602", "603"}) {
            const QString iban = ibanOf(env.dm(), QString::fromLatin1(id));
            got << QString::fromLatin1(id) + u'=' + (iban.isEmpty() ? QString() : iban.mid(q(P1).size()));
        }
        EXPECT_EQ(got, c.expected);
        for (const AccountRow& r : env.dm().FDMemTableaccount.rows) {
            // Obsolete is "NON" only for a "successful" status in any case, whichever mode is
            // used.
            EXPECT_EQ(r.Obsolete, r.Status.toLower() == "successful" ? "NON" : "OUI") << r.ID.toStdString();
        }
        const QString expectedLine = c.includeObsolete
                                         ? QStringLiteral("INFO|** Mode INCLUS OBSOLÈTES activé **||BRIDGEIO")
                                         : QStringLiteral("INFO|Compte ID=602 (status sca_required) ignoré||BRIDGEIO");
        EXPECT_TRUE(env.journal("INFO").contains(expectedLine));
    }
}

// With two checking accounts in item 9001, every card follows the last one (102, P2) and its
// provider 575. Numbers are two digits up to CB99 and then grow to CB100 rather than wrapping.
TEST(Comptes, CardsFollowTheLastCheckingOfTheirItemAndCountPast99)
{
    BridgeInstallation env;
    env.bridge.addProvider({"574", "Banque Test", "FR", ""});
    env.bridge.addProvider({"575", "Autre Banque", "FR", ""});
    env.dm().ChargerTousLesProviders();
    env.bridge.addAccount(checking("101", "9001", P1, "574"));
    env.bridge.addAccount(checking("102", "9001", P2, "575"));
    for (int i = 1; i <= 100; ++i) env.bridge.addAccount(card(std::to_string(1000 + i), "9001"));
    EXPECT_TRUE(env.dm().liste_compte(env.token(), false));
    EXPECT_EQ(ibanOf(env.dm(), "1001"), q(P2) + "CB01");
    EXPECT_EQ(ibanOf(env.dm(), "1099"), q(P2) + "CB99");
    EXPECT_EQ(ibanOf(env.dm(), "1100"), q(P2) + "CB100");
    EXPECT_EQ(env.scalar("SELECT nom_banque FROM T_COMPTES WHERE account_id_bridge = '1050'"),
              "Autre Banque / CARTE");
}

TEST(Comptes, BankNamesFallBackToPlaceholdersAndAccountNames)
{
    BridgeInstallation env;
    env.bridge.addProvider({"574", "Banque Test", "FR", ""});
    env.bridge.addProvider({"580", "Banque Carte", "FR", ""});
    env.dm().ChargerTousLesProviders();
    // Item 9001: checking of a known provider. 9002: provider unknown (42). 9003: no provider at
    // all, whose cards try their own provider, then a placeholder, then their own name.
    env.bridge.addAccount(checking("101", "9001", P1, "574"));
    env.bridge.addAccount(card("501", "9001"));
    env.bridge.addAccount(checking("201", "9002", P2, "42"));
    env.bridge.addAccount(card("502", "9002", "successful", "42"));
    env.bridge.addAccount(checking("301", "9003", "FR7600000000000000000000301", ""));
    env.bridge.addAccount(card("503", "9003", "successful", "580"));
    env.bridge.addAccount(card("504", "9003", "successful", "77"));
    env.bridge.addAccount(card("505", "9003", "successful", ""));
    // An account type other than checking or card without a provider falls back to its own name,
    // here "Livret A".
    auto savings = checking("401", "9004", "FR7600000000000000000000401", "");
    savings.type = "savings";
    savings.name = "Livret A";
    env.bridge.addAccount(savings);

    EXPECT_TRUE(env.dm().liste_compte(env.token(), false));
    QHash<QString, QString> bank;
    for (const AccountRow& r : env.dm().FDMemTableaccount.rows) bank.insert(r.ID, r.Banque);
    EXPECT_EQ(bank["101"], "Banque Test");
    EXPECT_EQ(bank["501"], "Banque Test / CARTE");
    EXPECT_EQ(bank["201"], "Provider 42");
    EXPECT_EQ(bank["502"], "Provider 42 / CARTE");
    EXPECT_EQ(bank["301"], "Compte courant 301");
    EXPECT_EQ(bank["503"], "Banque Carte / CARTE");
    EXPECT_EQ(bank["504"], "Provider 77 / CARTE");
    EXPECT_EQ(bank["505"], "Carte 505 / CARTE");
    EXPECT_EQ(bank["401"], "Livret A");
    // The stored placeholder reads as the bank's name once the provider is known.
    env.catalogue.Remplir({{42, "Banque Quarante-deux", "FR"}});
    EXPECT_EQ(env.dm().ResoudreNomBanque(bank["502"]), "Banque Quarante-deux / CARTE");
}

TEST(Comptes, CardIbansStayWithTheirCardAcrossFetches)
{
    BridgeInstallation env;
    env.bridge.addAccount(checking("101", "9001", P1));
    env.bridge.addAccount(card("501", "9001"));
    env.bridge.addAccount(card("502", "9001"));
    ASSERT_TRUE(env.dm().liste_compte(env.token(), false));
    ASSERT_EQ(ibanOf(env.dm(), "502"), q(P1) + "CB02");

    // Card 501 is no longer refreshed and a new card 503 arrives before 502 in the answer: 502
    // keeps its IBAN, and 503 takes a number no other card holds.
    env.bridge.clearData();
    // clearData removes the user as well, so SOC001 is added again and stored where env.token()
    // can use it.
    env.user = env.bridge.addUser("SOC001");
    env.bridge.addAccount(checking("101", "9001", P1));
    env.bridge.addAccount(card("501", "9001", "failed"));
    env.bridge.addAccount(card("503", "9001"));
    env.bridge.addAccount(card("502", "9001"));
    ASSERT_TRUE(env.dm().liste_compte(env.token(), false));
    EXPECT_EQ(ibanOf(env.dm(), "502"), q(P1) + "CB02");
    EXPECT_EQ(ibanOf(env.dm(), "503"), q(P1) + "CB03");
    // Card 501 is no longer kept, yet its T_COMPTES row still holds CB01, which is why 503 goes to
    // CB03.
    EXPECT_EQ(env.scalar("SELECT account_id_bridge FROM T_COMPTES WHERE iban = '" + q(P1) + "CB01'"), "501");
    EXPECT_EQ(env.scalar("SELECT account_id_bridge FROM T_COMPTES WHERE iban = '" + q(P1) + "CB02'"), "502");
}

TEST(Comptes, ANewCardNeverTakesTheIbanAKnownCardKeeps)
{
    // Card rows recorded before the item column was filled, or under an older connection of the
    // same card, do not count for the item: the IBANs that the cards of this answer keep must still
    // be left to them, whatever their order in the answer.
    struct Case {
        const char* name;
        const char* storedItem; // item of the stored card rows; null for none
    } cases[] = {{"no item stored", nullptr}, {"another item stored", "9000"}};
    // CB01 and CB02 already belong to cards 501 and 502 in T_COMPTES, either with a null item or
    // under item 9000. Card 503 comes first in the answer but still gets CB03, and 504 gets CB04.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeInstallation env;
        const QString p1 = q(P1);
        for (const auto& [iban, acc] : {std::pair{p1 + "CB01", "501"}, std::pair{p1 + "CB02", "502"}}) {
            SqlQuery ins(env.dm().UnConnection_dossier,
                         QStringLiteral("INSERT INTO T_COMPTES (iban, account_id_bridge, item_id_bridge, type_compte, "
                                        "nom_banque) VALUES (:iban, :acc, :item, 'card', 'Banque / CARTE')"));
            ins.bind("iban", iban).bind("acc", QString::fromLatin1(acc));
            if (c.storedItem)
                ins.bind("item", QString::fromLatin1(c.storedItem));
            else
                ins.bindNull("item");
            ins.exec();
        }
        env.bridge.addAccount(checking("101", "9001", P1));
        env.bridge.addAccount(card("503", "9001"));
        env.bridge.addAccount(card("502", "9001"));
        env.bridge.addAccount(card("504", "9001"));
        env.bridge.addAccount(card("501", "9001"));
        ASSERT_TRUE(env.dm().liste_compte(env.token(), false));
        EXPECT_EQ(ibanOf(env.dm(), "501"), p1 + "CB01");
        EXPECT_EQ(ibanOf(env.dm(), "502"), p1 + "CB02");
        EXPECT_EQ(ibanOf(env.dm(), "503"), p1 + "CB03");
        EXPECT_EQ(ibanOf(env.dm(), "504"), p1 + "CB04");
        // All four card rows are checked at once, ordered by IBAN, so a duplicate or missing row
        // would show.
        EXPECT_EQ(env.scalar("SELECT GROUP_CONCAT(account_id_bridge || '=' || iban, ',') FROM (SELECT * FROM "
                             "T_COMPTES WHERE type_compte = 'card' ORDER BY iban)"),
                  "501=" + p1 + "CB01,502=" + p1 + "CB02,503=" + p1 + "CB03,504=" + p1 + "CB04");
    }
}

TEST(Comptes, CardsOfAReconnectedBankFindTheirFormerIbans)
{
    BridgeInstallation env;
    env.bridge.addAccount(checking("101", "9001", P1));
    env.bridge.addAccount(card("501", "9001"));
    ASSERT_TRUE(env.dm().liste_compte(env.token(), false));
    ASSERT_EQ(ibanOf(env.dm(), "501"), q(P1) + "CB01");

    // The bank is connected anew: a new item with new account ids for the same accounts. The card
    // comes back under its former IBAN, so its entries stay on one statement and the older account
    // id of that IBAN can be set aside like any other.
    env.bridge.clearData();
    env.user = env.bridge.addUser("SOC001");
    env.bridge.addAccount(checking("111", "9002", P1));
    env.bridge.addAccount(card("611", "9002"));
    ASSERT_TRUE(env.dm().liste_compte(env.token(), false));
    EXPECT_EQ(ibanOf(env.dm(), "611"), q(P1) + "CB01");
    EXPECT_EQ(env.scalar("SELECT account_id_bridge FROM T_COMPTES WHERE iban = '" + q(P1) + "CB01'"), "611");
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_COMPTES WHERE iban LIKE '" + q(P1) + "CB%'"), "1");
}

// A card whose row was taken over by the card of a newer connection of the same IBAN is known by
// the IBAN its stored entries carry: a new card of its item never takes that IBAN.
TEST(Comptes, ACardWhoseRowWasTakenOverKeepsTheIbanOfItsEntries)
{
    BridgeInstallation env;
    const QString p1 = q(P1);
    // CB02's row belongs to card 602 of item 9002. The entry inserted in T_ECRITURES carries
    // account 502 with IBAN CB02, and that is the only link from 502 to that IBAN.
    env.inst.db().exec("INSERT INTO T_COMPTES (iban, account_id_bridge, item_id_bridge, type_compte) VALUES ('" + p1 +
                       "CB01', '501', '9001', 'card'), ('" + p1 + "CB02', '602', '9002', 'card')");
    env.inst.db().exec("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban) VALUES (2, 1, "
                       "'X1', '502', '" + p1 + "CB02')");
    env.bridge.addAccount(checking("101", "9001", P1));
    env.bridge.addAccount(card("503", "9001"));
    env.bridge.addAccount(card("502", "9001"));
    env.bridge.addAccount(card("501", "9001"));
    ASSERT_TRUE(env.dm().liste_compte(env.token(), false));
    EXPECT_EQ(ibanOf(env.dm(), "501"), p1 + "CB01");
    EXPECT_EQ(ibanOf(env.dm(), "502"), p1 + "CB02");
    EXPECT_EQ(ibanOf(env.dm(), "503"), p1 + "CB03");
}

TEST(Comptes, AccountsTableRowsFollowTheNewestBalance)
{
    // The clock is frozen at 2024-06-15 09:30:00 so the creation and modification stamps can be
    // compared as text.
    ScopedFixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 30, 0)));
    BridgeInstallation env;
    env.dm().user_courant_login = "MARIE";
    env.dm().societe_courante_id = 3;
    TDataModule1& dm = env.dm();
    const QString iban = "FR76X";
    // Joins one T_COMPTES row into a single string. The COALESCE markers tell null apart from
    // empty, so an unset modification date, time and user read as two spaces.
    auto row = [&]() {
        return env.scalar("SELECT COALESCE(societe_id,'') || '|' || account_id_bridge || '|' || "
                          "COALESCE(item_id_bridge,'<null>') || '|' || type_compte || '|' || nom_banque || '|' || "
                          "COALESCE(dernier_solde_bridge,'<null>') || '|' || COALESCE(dernier_solde_bridge_date,'') || "
                          "'|' || COALESCE(date_creation,'') || ' ' || COALESCE(user_creation,'') || '|' || "
                          "COALESCE(date_modification,'') || ' ' || COALESCE(heure_modification,'') || ' ' || "
                          "COALESCE(user_modification,'') FROM T_COMPTES WHERE iban = '" + iban + "'");
    };

    dm.SyncCompteVersBase("1", "", "checking", "Banque A", iban, "", "2024-06-01T00:00:00Z");
    EXPECT_EQ(row(), "3|1||checking|Banque A|<null>|2024-06-01T00:00:00Z|2024-06-15 MARIE|  ");

    clock->advanceSecs(60);
    // Sixty seconds later, a newer balance date replaces the account id, the bank and the balance,
    // and stamps the modification at 09:31:00 by MARIE.
    dm.SyncCompteVersBase("2", "", "checking", "Banque B", iban, "12.5", "2024-06-02T00:00:00Z");
    EXPECT_EQ(row(), "3|2||checking|Banque B|12.5|2024-06-02T00:00:00Z|2024-06-15 MARIE|2024-06-15 09:31:00 MARIE");

    // An older answer changes nothing but fills a missing item id.
    dm.SyncCompteVersBase("2", "9001", "card", "Banque C", iban, "99", "2024-06-01T00:00:00Z");
    EXPECT_EQ(row(), "3|2|9001|checking|Banque B|12.5|2024-06-02T00:00:00Z|2024-06-15 MARIE|2024-06-15 09:31:00 MARIE");

    // Without a balance the identifiers and names are updated whatever the date.
    dm.SyncCompteVersBase("3", "9002", "checking", "Banque D", iban, "", "2020-01-01T00:00:00Z");
    EXPECT_EQ(row(), "3|3|9002|checking|Banque D|12.5|2024-06-02T00:00:00Z|2024-06-15 MARIE|2024-06-15 09:31:00 MARIE");

    // An unreadable balance is stored as 0; blank IBANs are not stored.
    dm.SyncCompteVersBase("4", "", "checking", "Banque E", "FR76Y", "abc", "2024-06-03");
    EXPECT_EQ(env.scalar("SELECT dernier_solde_bridge FROM T_COMPTES WHERE iban = 'FR76Y'"), "0.0");
    dm.SyncCompteVersBase("5", "", "checking", "Banque F", "  ", "1", "2024-06-03");
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_COMPTES"), "2");
}

TEST(Comptes, AccountsFileIsWrittenByteForByte)
{
    BridgeInstallation env;
    env.bridge.addProvider({"574", "Banque \"Test\"", "FR", ""});
    env.dm().ChargerTousLesProviders();
    auto a = checking("101", "9001", P1);
    a.name = "Compte \"pro\"";
    a.balance = "-1234.5";
    env.bridge.addAccount(a);
    auto b = card("99", "9001");
    b.balance = "";
    env.bridge.addAccount(b);
    auto c = checking("7", "9002", "", "");
    c.name = "Ancien compte";
    c.type = "savings";
    c.balance = "1e20";
    c.lastRefreshStatus = "failed";
    env.bridge.addAccount(c);
    // The obsolete mode is on so that account 7, whose status is failed, is listed.
    ASSERT_TRUE(env.dm().liste_compte(env.token(), true));

    // The file starts with a UTF-8 BOM, quotes every field and doubles inner quotes, separates
    // with semicolons and ends lines with CRLF. Balances use a decimal comma (-1234,5), 1e20 is
    // written 1E20, and an empty balance stays empty. Account 7, which has neither provider nor
    // IBAN, takes its name as bank and comes first although it was added last.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "Banque;ID compte;Libelle compte;IBAN;Type;Obsolete;Status;Solde;Devise;ItemID\r\n"
        "\"Ancien compte\";\"7\";\"Ancien compte\";\"\";\"savings\";\"OUI\";\"failed\";\"1E20\";\"EUR\";\"9002\"\r\n"
        "\"Banque \"\"Test\"\"\";\"101\";\"Compte \"\"pro\"\"\";\"FR7630001007941234567890185\";\"checking\";\"NON\";"
        "\"successful\";\"-1234,5\";\"EUR\";\"9001\"\r\n"
        "\"Banque \"\"Test\"\" / CARTE\";\"99\";\"Carte 99\";\"FR7630001007941234567890185CB01\";\"card\";\"NON\";"
        "\"successful\";\"\";\"EUR\";\"9001\"\r\n";
    EXPECT_EQ(fichiers_test::lire(csvPath(env.dm())), expected);
    // The memory table keeps the file's order.
    EXPECT_EQ(rows(env.dm()).first(), "7=|Ancien compte");
    // The account without IBAN has no T_COMPTES row.
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_COMPTES"), "2");
}

TEST(Comptes, ClosedTableWritesTheHeaderAloneAndAWriteFailureIsReported)
{
    BridgeInstallation env;
    // With the table closed, the export writes only the BOM and the header. A path under a missing
    // folder makes it throw std::runtime_error.
    env.dm().FDMemTableaccount.close();
    const QString path = env.inst.folder() + "vide.csv";
    env.dm().ExportComptesBridgeCSV(path);
    EXPECT_EQ(fichiers_test::lire(path), QByteArray("\xEF\xBB\xBF"
                                         "Banque;ID compte;Libelle compte;IBAN;Type;Obsolete;Status;Solde;Devise;ItemID\r\n"));
    EXPECT_THROW(env.dm().ExportComptesBridgeCSV(env.inst.folder() + "absent/x.csv"), std::runtime_error);
}

TEST(Comptes, AccountsArePagedAndAFailedPageKeepsWhatWasRead)
{
    BridgeInstallation env;
    // With 2 accounts a page, 3 accounts take 2 requests.
    env.bridge.setPageSize("/v3/aggregation/accounts", 2);
    env.bridge.addAccount(checking("101", "9001", P1));
    env.bridge.addAccount(checking("102", "9002", P2));
    env.bridge.addAccount(checking("103", "9003", "FR7600000000000000000000103"));
    EXPECT_TRUE(env.dm().liste_compte(env.token(), false));
    EXPECT_EQ(env.dm().FDMemTableaccount.recordCount(), 3u);
    EXPECT_EQ(env.bridge.requestCount("/v3/aggregation/accounts"), 2);

    // Page 2 fails: the call returns false, keeps the 2 accounts of page 1 instead of the former
    // list, explains why in raisonListe and still writes the CSV file.
    env.bridge.script("/v3/aggregation/accounts", FakeBridge::Answer::error(500), FakeBridge::When::onPage(2));
    ListeComptesResult bilan;
    EXPECT_FALSE(env.dm().liste_compte(env.token(), false, &bilan));
    EXPECT_EQ(env.dm().FDMemTableaccount.recordCount(), 2u);
    // What was read, not the former list, is what the run goes on with.
    const QString detail = "(réponse HTTP 500 de Bridge (page 2)) : 2 compte(s) lu(s) sur 1 page(s)";
    EXPECT_EQ(bilan.raisonListe, "liste des comptes Bridge incomplète " + detail);
    EXPECT_EQ(bilan.raisonDates, "");
    EXPECT_TRUE(env.journal("INFO").contains("INFO|Liste des comptes Bridge incomplète " + detail + "||BRIDGEIO"));
    EXPECT_TRUE(QFile::exists(csvPath(env.dm())));
}

TEST(Comptes, BadAnswersChangeNothing)
{
    // In each case the memory table starts with one "ancien" row. A bad answer must leave that
    // row, write no T_COMPTES row and no CSV, and give a reason that says the previous sync's
    // accounts are used.
    struct Case {
        const char* name;
        std::optional<FakeBridge::Answer> answer; // none: Bridge unreachable
        QString lastLine;
        QString cause; // start of the reason's cause
    };
    const std::vector<Case> cases = {
        {"unreachable", std::nullopt, {}, "connexion à Bridge impossible : "},
        {"401", FakeBridge::Answer::error(401, "invalid_authorization_header"), "INFO|{\"errors\"",
         "réponse HTTP 401 de Bridge (page 1))"},
        {"429", FakeBridge::Answer::error(429, "too_many_requests"), "INFO|{\"errors\"",
         "réponse HTTP 429 de Bridge (page 1))"},
        {"500", FakeBridge::Answer::error(500), "INFO|{\"errors\"", "réponse HTTP 500 de Bridge (page 1))"},
        {"dropped", FakeBridge::Answer::drop(), {}, "requête sans réponse (page 1) : "},
        {"not JSON", FakeBridge::Answer::notJson(),
         "INFO|Réponse Bridge illisible sur /v3/aggregation/accounts (page 1) : liste des comptes interrompue",
         "réponse illisible de Bridge (page 1))"},
        {"no resources", FakeBridge::Answer::raw(200, "{\"pagination\":{}}"),
         "INFO|Réponse Bridge illisible sur /v3/aggregation/accounts (page 1) : liste des comptes interrompue",
         "réponse illisible de Bridge (page 1))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeInstallation env;
        env.bridge.addAccount(checking("101", "9001", P1));
        const QString token = env.token();
        env.dm().bridge_token = token;
        // The token is cached and valid for an hour, so the 401 case can show that it is cleared.
        env.dm().bridge_token_expire_at = QDateTime::currentDateTime().addSecs(3600);
        AccountRow before;
        before.ID = "ancien";
        env.dm().FDMemTableaccount.open();
        env.dm().FDMemTableaccount.rows = {before};
        if (c.answer)
            env.bridge.script("/v3/aggregation/accounts", *c.answer);
        else
            env.bridge.stop();

        ListeComptesResult bilan;
        EXPECT_FALSE(env.dm().liste_compte(token, false, &bilan));
        EXPECT_EQ(rows(env.dm()), QStringList{"ancien=|"});
        EXPECT_TRUE(bilan.raisonListe.startsWith("liste des comptes Bridge non reçue (" + c.cause))
            << bilan.raisonListe.toStdString();
        EXPECT_TRUE(bilan.raisonListe.endsWith(") : comptes de la synchronisation précédente utilisés"))
            << bilan.raisonListe.toStdString();
        EXPECT_EQ(bilan.raisonDates, "");
        EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_COMPTES"), "0");
        EXPECT_FALSE(QFile::exists(csvPath(env.dm())));
        const QStringList info = env.journal("INFO");
        ASSERT_FALSE(info.isEmpty());
        if (!c.lastLine.isEmpty()) {
            EXPECT_TRUE(info.last().startsWith(c.lastLine)) << info.last().toStdString();
        }
        // Only a 401 clears the cached token; the other failures leave it in place.
        if (QString(c.name) == "401") {
            EXPECT_TRUE(env.dm().bridge_token.isEmpty());
        }
        // A 500 logs the status code twice with different capitalisation, followed by the response
        // header and body.
        if (QString(c.name) == "500") {
            EXPECT_TRUE(info.contains("INFO|response status code = 500||BRIDGEIO"));
            EXPECT_TRUE(info.contains("INFO|Response Status Code = 500||BRIDGEIO"));
            EXPECT_TRUE(info.contains("INFO|Response Header:||BRIDGEIO"));
            EXPECT_TRUE(info.contains("INFO|Response Body:||BRIDGEIO"));
        }
        if (!c.answer) {
            EXPECT_TRUE(info.contains("INFO|--- Début opération ---||BRIDGEIO"));
        }
        env.expectNoSecret({token});
    }
}

TEST(Comptes, AnAccountWithoutIdIsNotStored)
{
    BridgeInstallation env;
    // The first resource has no id: it is counted and skipped. The call then returns false but
    // still stores account 5, so both "2 read" and "1 ignored" appear in the reason.
    env.bridge.script("/v3/aggregation/accounts",
                      FakeBridge::Answer::raw(200, R"({"resources":[{"name":"Sans id","type":"checking",)"
                                                   R"("iban":"FR76Z","item_id":1,"last_refresh_status":"successful"},)"
                                                   R"({"id":5,"name":"Cinq","type":"checking","iban":"FR76C",)"
                                                   R"("item_id":1,"last_refresh_status":"successful"}],)"
                                                   R"("pagination":{"next_uri":null}})"));
    ListeComptesResult bilan;
    EXPECT_FALSE(env.dm().liste_compte(env.token(), false, &bilan));
    EXPECT_EQ(bilan.raisonListe,
              "liste des comptes Bridge incomplète (1 compte(s) sans identifiant ignoré(s)) : 2 compte(s) lu(s) sur 1 page(s)");
    EXPECT_EQ(rows(env.dm()), QStringList{"5=FR76C|Cinq"});
    EXPECT_EQ(env.scalar("SELECT GROUP_CONCAT(iban) FROM T_COMPTES"), "FR76C");
}
