/*
 * A test fixture that opens a temporary installation under a fixed clock, puts the data module in
 * incremental persistence mode and sets the current session's retrieval stamp to kStamp. Its
 * helpers insert accounts and stored entries straight into the database and append history rows to
 * the in-memory history table. Rows added through add() carry kStamp unless another stamp is
 * given, so by default they belong to the current session.
 */
#pragma once
// A store with accounts and a run's history ready to be persisted, for the persistence,
// deactivation and status tests.
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QString>
#include <optional>

namespace persist_test {

// This is 09:30:15.250, which is 4.75 seconds before the store's fixed clock (09:30:20), so the
// session stamp always lies just before "now".
inline const QDateTime kStamp(QDate(2024, 6, 10), QTime(9, 30, 15, 250));

class Store {
public:
    // clock_ is declared after inst, so the installation is built first and the clock is fixed
    // after it. The constructor body runs once both exist.
    Store() : clock_(QDateTime(QDate(2024, 6, 10), QTime(9, 30, 20)))
    {
        dm().mode_persistance = QStringLiteral("INCREMENTAL");
        dm().FDateRecupSessionCourante = kStamp;
    }

    TDataModule1& dm() { return inst.dm(); }
    SqlConnection& db() { return inst.db(); }
    QString scalar(const QString& sql) { return inst.scalar(sql); }
    int count(const QString& sql) { return inst.scalar(sql).toInt(); }
    void exec(const QString& sql) { db().exec(sql); }

    // Returns the new account's row id through lastInsertId. An empty dernierUpdatedAt is stored
    // as SQL NULL, not as an empty string.
    qint64 addCompte(const QString& iban, const QString& dernierUpdatedAt = {})
    {
        SqlQuery q(db(), QStringLiteral("INSERT INTO T_COMPTES (iban, dernier_updated_at) VALUES (:i, :u)"));
        q.bind("i", iban);
        if (dernierUpdatedAt.isEmpty())
            q.bindNull("u");
        else
            q.bind("u", dernierUpdatedAt);
        q.exec();
        return db().lastInsertId();
    }

    // Adds a history row of the given processing stamp (the session's by default).
    HistoriqueRow& add(const QString& id, const QString& account, const QString& iban, std::optional<double> amount,
                       QDate date = QDate(2024, 3, 1), const QString& updatedAt = QStringLiteral("2024-06-01T08:00:00Z"),
                       const QDateTime& stamp = kStamp)
    {
        HistoriqueRow r;
        r.id = id;
        r.account_id = account;
        r.iban = iban;
        r.item_id = QStringLiteral("9001");
        r.bank_name = QStringLiteral("Banque Test");
        r.account_name = QStringLiteral("Compte ") + account;
        r.account_type = QStringLiteral("checking");
        r.date = date;
        r.description = QStringLiteral("Libelle ") + id;
        r.amount = amount;
        // The text form has two decimals, for example 12.5 gives "12.50". It stays empty when
        // there is no amount, so rows without an amount can be tested.
        r.amount_txt = amount ? QString::number(*amount, 'f', 2) : QString();
        r.currency_code = QStringLiteral("EUR");
        r.updated_at = updatedAt;
        r.date_recup = stamp;
        // The table is opened before the row is pushed, and the caller receives the pushed element
        // so it can adjust fields after the call.
        dm().FDMemTableHistoriqueBancaire.open();
        dm().FDMemTableHistoriqueBancaire.rows.push_back(r);
        return dm().FDMemTableHistoriqueBancaire.rows.back();
    }

    // A stored entry written directly (as an earlier synchronisation would have).
    void stocker(const QString& id, const QString& account, const QString& iban, const QString& date, double amount,
                 const QString& item = QStringLiteral("9001"))
    {
        // compte_id and import_id are fixed at 1 and the description at 'x'. Only the bound fields
        // vary between entries.
        SqlQuery q(db(), QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, item_id, "
                                        "iban, date_ecriture, amount, amount_txt, description) VALUES (1, 1, :id, :a, "
                                        ":item, :iban, :d, :m, :t, 'x')"));
        q.bind("id", id).bind("a", account).bind("item", item).bind("iban", iban).bind("m", amount);
        q.bind("t", QString::number(amount, 'f', 2));
        // An empty date is written as NULL, which lets tests store entries with no date.
        if (date.isEmpty())
            q.bindNull("d");
        else
            q.bind("d", date);
        q.exec();
    }

    TempInstallation inst;

private:
    ScopedFixedClock clock_;
};

} // namespace persist_test
