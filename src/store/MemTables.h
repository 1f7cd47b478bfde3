#pragma once
#include "platform/GrandesPages.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// In-memory tables of the data module: plain rows with the field names the rest of the program
// uses. `active` mirrors an open dataset; closing one drops its rows.
template <class Row, class Allocateur = std::allocator<Row>>
struct MemTable {
    using Lignes = std::vector<Row, Allocateur>;
    bool active = false;
    Lignes rows;

    void open() { active = true; }
    void close()
    {
        active = false;
        rows.clear();
    }
    void reopen()
    {
        close();
        open();
    }
    void clear() { rows.clear(); }
    bool isEmpty() const { return rows.empty(); }
    std::size_t recordCount() const { return rows.size(); }
};

// Raw transactions of one synchronisation (all accounts fetched in it, in fetch order).
struct TransactionRow {
    QString id;
    QString account_id;
    QString item_id;
    QString iban;
    QString bank_name;
    QString account_name;
    QString account_type;
    QDate date;              // invalid when the row has none
    QString date_iso;
    QString description;
    QString provider_description;
    std::optional<double> amount;
    QString amount_txt;
    QString currency_code;
    QString operation_type;
    QString booking_date;
    QString transaction_date;
    QString value_date;
    QString updated_at;
    bool deleted = false;
    bool future = false;
};

// Transactions kept for the whole run, with the stamp of the processing that added them.
struct HistoriqueRow : TransactionRow {
    HistoriqueRow() = default;
    HistoriqueRow(TransactionRow r, QDateTime stamp = {}) : TransactionRow(std::move(r)), date_recup(std::move(stamp)) {}
    QDateTime date_recup;
};

// The fetched rows and the run's history: a synchronisation's hundreds of thousands of rows.
using TableHistorique = MemTable<HistoriqueRow, GrandesPages<HistoriqueRow>>;

struct DoublonRow {
    QString functional_key;
    QString transaction_id;
    QString account_id;
    QString item_id;
    QString iban;
    QString libelle;
    QDate date_ecriture;
    std::optional<double> montant;
    QString duplicate_reason;
};

struct HistoriqueRecupRow {
    QDateTime date_recup;
    QString account_id;
    QString item_id;
    QString iban;
    QString libelle_compte;
    QString type_compte;
    QString date_debut;
    QString date_fin;
    int nb_ecritures_recup = 0;
};

// Bridge accounts of the last accounts fetch.
struct AccountRow {
    QString ID;
    QString ItemID;
    QString Obsolete;
    QString TypeCompte;
    QString Nom;
    QString Banque;
    QString IBAN;
    std::optional<double> Solde;
    QString Devise;
    QString Status;
    std::optional<double> InstantBalance;
    std::optional<double> AccountingBalance;
    QString UpdatedAt;
    QString ProviderID;
    QString DataAccess;
    bool Pro = false;
    bool Paused = false;
    QString IBAN_brut;
};

// Bridge users of the last listing.
struct BridgeUserRow {
    QString uuid;
    QString external_user_id;
    QString generated_at;
};

// Entries selected for an export.
struct ExportRow {
    qint64 ecriture_id = 0;
    qint64 compte_id = 0;
    QString id_bridge;
    int deja_exportee = 0;
    QDate Date_ecriture;     // invalid when the column is null
    QString date_valeur;
    QString description;
    QString libelle_origine;
    std::optional<double> debit;
    std::optional<double> credit;
    QString reference;
    QString account_id;
    QString iban;
    QString type_compte;
    QString updated_at;
};

// The same rows, sorted for display.
struct ExportFinalRow {
    qint64 ecriture_id = 0;
    QDate Date_ecriture; // invalid when the entry has no date
    QString date_valeur;
    QString description;
    QString libelle_origine;
    int deja_exportee = 0;
    std::optional<double> debit;
    std::optional<double> credit;
    QString reference;
    QString account_id;
    QString iban;
    QString type_compte;
    QString updated_at;
};

// One summary row per account of an export selection.
struct RecapCompteRow {
    QString iban;
    QString type_compte;
    QString nom_banque;
    QString client_raison_sociale;
    QString observation;
    QDate Date_mini;
    QDate Date_maxi;
    int Nbre_ecritures = 0;
    QString updated_at;
    double TotalDebit = 0;
    double TotalCredit = 0;
    double Solde_reconstitue_a_date_maxi = 0;
};
