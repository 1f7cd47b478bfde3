#pragma once
#include "store/MemTables.h"

#include <QDateTime>
#include <QString>
#include <vector>

// One Bridge provider (a bank) as the program keeps it.
struct ProviderRow {
    qint64 ID = 0;        // Bridge provider id; 0 when Bridge sent something that is not a number
    QString name;         // at most 60 characters
    QString country_code; // at most 10 characters
};

// The providers catalogue of the run: the list of Bridge banks, in ascending ID order, that turns
// a provider id into a bank name. It lives outside any window so that the silent commands can use
// it; the main window shows it in its banks list. Filled by the data module's provider operations
// (ChargerTousLesProviders, ChargerProvidersDepuisCache, ChargerProvidersAvecCache...).
class TProviders {
public:
    // Active once a fill opened it; rows sorted by ID (equal IDs keep their arrival order).
    const MemTable<ProviderRow>& FDMemTable1() const { return table_; }

    bool Active() const { return table_.active; }
    void Ouvrir() { table_.open(); }
    void Fermer() { table_.close(); }
    void Vider() { table_.clear(); }
    // Replaces the rows (opening the table); names and country codes are cut to their field sizes.
    void Remplir(std::vector<ProviderRow> rows);

    // The first row of that ID, or null.
    const ProviderRow* TrouverParId(qint64 id) const;
    int Count() const { return static_cast<int>(table_.rows.size()); }

private:
    MemTable<ProviderRow> table_;
};

// The run's catalogue: the start-up creates it (desktop and silent runs alike) and sets this
// pointer; null means "no catalogue", and every provider operation then does nothing.
extern TProviders* Providers;

// Reads "yyyy-mm-dd hh:nn:ss" (the time, or its seconds, may be left out). False when the text is
// not such a date-time.
bool TryStrToDateTimeISO(const QString& s, QDateTime& value);
