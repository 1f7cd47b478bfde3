#pragma once
// A program installation pointed at the Bridge stand-in, with a bank, its accounts and their
// transactions, for the tests of whole synchronisations.
#include "AccountsTestSupport.h"

#include "support/FixedClock.h"

#include <QDateTime>
#include <QStringList>
#include <string>

namespace synchro_test {

using accounts_test::q;

inline const std::string P1 = "FR7630001007941234567890185";
inline const std::string P2 = "FR7610107001011234567890129";
inline const std::string P1CB = P1 + "CB01"; // the card of P1's bank connection

inline FakeBridge::Account checking(std::string id, std::string item, std::string iban)
{
    FakeBridge::Account a;
    a.id = std::move(id);
    a.itemId = std::move(item);
    a.name = "Compte " + a.id;
    a.iban = std::move(iban);
    a.providerId = "574";
    a.balance = "1000";
    a.updatedAt = "2024-06-01T08:00:00.000Z";
    return a;
}

inline FakeBridge::Account card(std::string id, std::string item)
{
    FakeBridge::Account a = checking(std::move(id), std::move(item), "");
    a.type = "card";
    a.name = "Carte " + a.id;
    return a;
}

// A transaction of `account` dated 2024-03-dd and changed at Bridge on 2024-04-dd (hh:00 UTC).
inline FakeBridge::Transaction tx(std::string id, std::string account, std::string amount, std::string label, int day,
                                  int updatedDay, int updatedHour = 8)
{
    FakeBridge::Transaction t;
    t.id = std::move(id);
    t.accountId = std::move(account);
    t.amount = std::move(amount);
    t.cleanDescription = std::move(label);
    t.providerDescription = "PRLV " + t.cleanDescription;
    char buf[64];
    std::snprintf(buf, sizeof buf, "2024-03-%02d", day);
    t.date = buf;
    std::snprintf(buf, sizeof buf, "2024-04-%02dT%02d:00:00.000Z", updatedDay, updatedHour);
    t.updatedAt = buf;
    return t;
}

// One bank connection (item 9001: checking 1001 on P1 and its card 1002) and another
// (item 9002: checking 2001 on P2), a fixed clock moved on by a minute before each run, and the
// progress texts of the runs.
class SynchroInstallation : public accounts_test::BridgeInstallation {
public:
    explicit SynchroInstallation(bool withAccounts = true)
        : clock(QDateTime(QDate(2024, 5, 1), QTime(9, 0, 0)))
    {
        bridge.addProvider({"574", "Banque Test", "FR", ""});
        dm().ChargerTousLesProviders();
        if (withAccounts) {
            bridge.addAccount(checking("1001", "9001", P1));
            bridge.addAccount(card("1002", "9001"));
            bridge.addAccount(checking("2001", "9002", P2));
        }
        dm().OnSyncProgress = [this](const QString& s) { progress << s; };
    }

    // The program started anew, as each scheduled run is: nothing of the former runs is kept in memory.
    void restart()
    {
        inst.restart();
        dm().OnSyncProgress = [this](const QString& s) { progress << s; };
    }

    // One whole synchronisation; the journal lines and requests it made are in `runJournal` and
    // `runRequests`.
    SynchroResult sync(int maxRows = 10000)
    {
        clock->advanceSecs(60);
        progress.clear();
        bridge.clearRequests();
        const int before = static_cast<int>(journal().size());
        SynchroResult r;
        try {
            r = dm().synchroniser_tout(token(), maxRows);
        } catch (...) {
            runJournal = journal().mid(before);
            throw;
        }
        runJournal = journal().mid(before);
        return r;
    }

    // The transactions requests of the last run, as "account_id since=..." ("-" when no since).
    QStringList transactionRequests()
    {
        QStringList out;
        for (const FakeBridge::Request& r : bridge.requests(FakeBridge::kTransactionsPath)) {
            if (r.hasParam("after")) continue; // further pages
            out << q(r.param("account_id")) + QStringLiteral(" since=") +
                       (r.hasParam("since") ? q(r.param("since")) : QStringLiteral("-"));
        }
        return out;
    }

    // Messages of the last run's INFO lines.
    QStringList infoLines() const
    {
        QStringList out;
        for (const QString& l : runJournal)
            if (l.startsWith(QStringLiteral("INFO|"))) out << l.section(u'|', 1, 1);
        return out;
    }

    int count(const QString& sql) { return scalar(sql).toInt(); }
    // Bridge ids stored in T_ECRITURES, sorted.
    QStringList storedIds()
    {
        QStringList out;
        SqlQuery qy(inst.db(), QStringLiteral("SELECT id_bridge FROM T_ECRITURES ORDER BY id_bridge"));
        while (qy.next()) out << qy.text(0);
        return out;
    }

    ScopedFixedClock clock;
    QStringList progress;
    QStringList runJournal;
};

} // namespace synchro_test
