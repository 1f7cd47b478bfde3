#pragma once
// What the benchmark programs share: their sizes, and the floor of every persistence (the rows a
// run stored, written again with the least work that stores them).
#include "platform/SqlConnection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// `n` at the real size; under CLARVEL_BENCH_SMALL (the ctest run, which only checks that every
// benchmark still runs to its end) a thousandth of it, at least `minimum` and at most `n`.
inline int Taille(int n, int minimum = 200)
{
    static const bool petit = std::getenv("CLARVEL_BENCH_SMALL") != nullptr;
    return petit ? std::min(n, std::max(minimum, n / 1000)) : n;
}

// Rows as a run of the program stored them, read back column by column and kept ready to bind.
class LignesPlancher {
public:
    // The `colonnes` (a comma-separated list) of every row of `table`, in rowid order.
    void lire(SqlConnection& c, const std::string& table, const std::string& colonnes)
    {
        valeurs_.clear();
        colonnes_ = static_cast<int>(std::count(colonnes.begin(), colonnes.end(), ',')) + 1;
        sqlite3_stmt* st = preparer(c, "SELECT " + colonnes + " FROM " + table + " ORDER BY rowid");
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < colonnes_; ++i) {
                Valeur v;
                v.type = sqlite3_column_type(st, i);
                if (v.type == SQLITE_INTEGER)
                    v.entier = sqlite3_column_int64(st, i);
                else if (v.type == SQLITE_FLOAT)
                    v.reel = sqlite3_column_double(st, i);
                else if (v.type != SQLITE_NULL)
                    v.texte.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                   static_cast<size_t>(sqlite3_column_bytes(st, i)));
                valeurs_.push_back(std::move(v));
            }
        }
        sqlite3_finalize(st);
    }

    std::size_t lignes() const { return colonnes_ ? valeurs_.size() / static_cast<std::size_t>(colonnes_) : 0; }

    // Each row offered to every statement of `sqls` in turn (each with one '?' per column), values
    // bound by position from the ready buffers, all in one transaction: the least work that stores
    // the same rows through the same schema, triggers and connection settings.
    void inserer(SqlConnection& c, const std::vector<std::string>& sqls) const
    {
        std::vector<sqlite3_stmt*> st;
        for (const std::string& s : sqls) st.push_back(preparer(c, s));
        executer(c, "BEGIN");
        for (std::size_t l = 0; l < lignes(); ++l) {
            const Valeur* ligne = &valeurs_[l * static_cast<std::size_t>(colonnes_)];
            for (sqlite3_stmt* s : st) {
                for (int i = 0; i < colonnes_; ++i) lier(s, i + 1, ligne[i]);
                if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(c.handle()));
                sqlite3_reset(s);
            }
        }
        executer(c, "COMMIT");
        for (sqlite3_stmt* s : st) sqlite3_finalize(s);
    }

    // "INSERT [OR IGNORE] INTO table (colonnes) VALUES (?, ...)" with one '?' per column.
    static std::string insertion(const std::string& verbe, const std::string& table, const std::string& colonnes)
    {
        std::string s = verbe + " INTO " + table + " (" + colonnes + ") VALUES (?";
        for (char ch : colonnes)
            if (ch == ',') s += ", ?";
        return s + ")";
    }

private:
    struct Valeur {
        int type = SQLITE_NULL;
        sqlite3_int64 entier = 0;
        double reel = 0;
        std::string texte;
    };

    static sqlite3_stmt* preparer(SqlConnection& c, const std::string& sql)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(c.handle()));
        return st;
    }
    static void executer(SqlConnection& c, const char* sql)
    {
        if (sqlite3_exec(c.handle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(c.handle()));
    }
    static void lier(sqlite3_stmt* s, int i, const Valeur& v)
    {
        switch (v.type) {
        case SQLITE_INTEGER:
            sqlite3_bind_int64(s, i, v.entier);
            break;
        case SQLITE_FLOAT:
            sqlite3_bind_double(s, i, v.reel);
            break;
        case SQLITE_NULL:
            sqlite3_bind_null(s, i);
            break;
        default:
            sqlite3_bind_text(s, i, v.texte.data(), static_cast<int>(v.texte.size()), SQLITE_STATIC);
        }
    }

    int colonnes_ = 0;
    std::vector<Valeur> valeurs_;
};

// The columns an entry shares with its audit row, and the floor of a synchronisation's persistence:
// each row into T_AUDIT_ECRITURES, then offered to T_ECRITURES, as the program stores them.
inline constexpr const char* kColonnesEcriture =
    "compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, account_name, account_type, "
    "date_ecriture, date_iso, description, provider_description, amount, amount_txt, currency_code, "
    "operation_type, booking_date, transaction_date, value_date, updated_at, deleted, future, date_recup, "
    "date_import, heure_import, user_import";

inline void LireEcritures(SqlConnection& c, LignesPlancher& lignes)
{
    lignes.lire(c, "T_AUDIT_ECRITURES", kColonnesEcriture);
}

inline void InsererEcritures(SqlConnection& c, const LignesPlancher& lignes)
{
    lignes.inserer(c, {LignesPlancher::insertion("INSERT", "T_AUDIT_ECRITURES", kColonnesEcriture),
                       LignesPlancher::insertion("INSERT OR IGNORE", "T_ECRITURES", kColonnesEcriture)});
}
