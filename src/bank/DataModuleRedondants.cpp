// Redundant account identifiers among the rows of one synchronisation: when one IBAN comes under
// several Bridge account ids (a bank connected again), the ids whose period lies wholly inside the
// kept one's are dropped from FDMemTable1.
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <QSet>
#include <algorithm>
#include <vector>

namespace {

const QString kInfo = QStringLiteral("INFO");

// One id's first and last dated day, together with the IBAN taken from its first dated row.
struct PeriodeCompte {
    QDate min, max;
    QString iban;
};

} // namespace

void TDataModule1::NettoyerFDMemTable1AccountIdRedondants()
{
    auto& rows = FDMemTable1.rows;
    if (rows.empty()) return;
    LogOperation(kInfo, QStringLiteral("=== Nettoyage account_id redondants dans FDMemTable1 ==="));

    // Period and IBAN of each id, from its dated rows; ids kept in the order first met.
    QHash<QString, PeriodeCompte> periodes;
    std::vector<QString> ordre;
    for (const TransactionRow& r : rows) {
        // Rows with no id or no valid date do not shape any period. They are still removed later
        // if their id is dropped.
        if (r.account_id.isEmpty() || !r.date.isValid()) continue;
        auto it = periodes.find(r.account_id);
        if (it == periodes.end()) {
            periodes.insert(r.account_id, PeriodeCompte{r.date, r.date, r.iban});
            ordre.push_back(r.account_id);
            continue;
        }
        // The IBAN is fixed by the id's first dated row; the IBANs on its later rows are not
        // consulted.
        if (r.date < it->min) it->min = r.date;
        if (r.date > it->max) it->max = r.date;
    }

    QHash<QString, std::vector<QString>> comptesParIban;
    std::vector<QString> ibans;
    for (const QString& id : ordre) {
        const QString& iban = periodes.value(id).iban;
        // Ids without an IBAN are never grouped, so they are never dropped.
        if (iban.isEmpty()) continue;
        auto& liste = comptesParIban[iban];
        if (liste.empty()) ibans.push_back(iban);
        liste.push_back(id);
    }

    using Regional::DateFr;
    QSet<QString> aSupprimer;
    for (const QString& iban : ibans) {
        const std::vector<QString>& liste = comptesParIban.value(iban);
        // An IBAN seen under a single id has nothing redundant to remove.
        if (liste.size() < 2) continue;
        LogOperation(kInfo, QStringLiteral("  IBAN ") + iban + QStringLiteral(" : %1 account_id détectés").arg(liste.size()));
        for (const QString& id : liste) {
            const PeriodeCompte& p = periodes[id];
            LogOperation(kInfo, QStringLiteral("    account_id=") + id + QStringLiteral(" période ") + DateFr(p.min) +
                                    QStringLiteral(" → ") + DateFr(p.max));
        }
        // The id that goes furthest is kept; on the same last day, the greater number.
        QString garde;
        for (const QString& id : liste) {
            if (garde.isEmpty()) {
                garde = id;
                continue;
            }
            const QDate gardeMax = periodes[garde].max;
            const QDate max = periodes[id].max;
            // The comparison is strict, so under a full tie the id met first stays kept. For
            // example, ids ending on day 12 and day 10 keep the day-12 id.
            if (max > gardeMax || (max == gardeMax && NumeroAccountId(id) > NumeroAccountId(garde))) garde = id;
        }
        const PeriodeCompte g = periodes[garde];
        LogOperation(kInfo, QStringLiteral("    → GARDE account_id=") + garde + QStringLiteral(" (") + DateFr(g.min) +
                                QStringLiteral(" → ") + DateFr(g.max) + u')');
        for (const QString& id : liste) {
            if (id == garde) continue;
            const PeriodeCompte& p = periodes[id];
            // Inclusion counts both ends. With the kept id spanning days 1 to 30, an id spanning 5
            // to 30 is dropped, while one spanning 0 to 20 is kept because it starts earlier.
            if (p.min >= g.min && p.max <= g.max) {
                aSupprimer.insert(id);
                LogOperation(kInfo, QStringLiteral("    → SUPPRIME account_id=") + id +
                                        QStringLiteral(" (entièrement inclus dans ") + garde + u')');
            } else {
                LogOperation(kInfo, QStringLiteral("    → CONSERVE account_id=") + id +
                                        QStringLiteral(" (période complémentaire, non incluse)"));
            }
        }
    }

    if (aSupprimer.isEmpty()) {
        LogOperation(kInfo, QStringLiteral("  Aucun account_id à supprimer"));
        return;
    }
    const auto avant = rows.size();
    // Every row of a dropped id goes, including its undated rows.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&aSupprimer](const TransactionRow& r) { return aSupprimer.contains(r.account_id); }),
               rows.end());
    // The difference in size between before and after is the number of rows removed.
    LogOperation(kInfo, QStringLiteral("  Total : %1 écritures supprimées de FDMemTable1 (%2 account_id éliminés)")
                            .arg(avant - rows.size())
                            .arg(aSupprimer.size()));
}
