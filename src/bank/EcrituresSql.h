#pragma once
// Statements shared by every road that stores fetched rows: the audit row, then the entry.

// The 27 columns shared by the audit rows and the entries, in the order of both tables.
#define CLARVEL_COLONNES_ECRITURE                                                                                  \
    "compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, account_name, account_type, "       \
    "date_ecriture, date_iso, description, provider_description, amount, amount_txt, currency_code, "           \
    "operation_type, booking_date, transaction_date, value_date, updated_at, deleted, future, date_recup, "     \
    "date_import, heure_import, user_import"

// Their parameters, in the same order: parameter i is column i.
#define CLARVEL_PARAMETRES_ECRITURE                                                                                \
    ":compte_id, :import_id, :id_bridge, :account_id, :item_id, :iban, :bank_name, :account_name, "             \
    ":account_type, :date_ecriture, :date_iso, :description, :provider_description, :amount, :amount_txt, "     \
    ":currency_code, :operation_type, :booking_date, :transaction_date, :value_date, :updated_at, :deleted, "   \
    ":future, :date_recup, :date_import, :heure_import, :user_import"

// The position (from 1) of each parameter of both statements.
enum ParametreEcriture : int {
    kPCompteId = 1, kPImportId, kPIdBridge, kPAccountId, kPItemId, kPIban, kPBankName, kPAccountName,
    kPAccountType, kPDateEcriture, kPDateIso, kPDescription, kPProviderDescription, kPAmount, kPAmountTxt,
    kPCurrencyCode, kPOperationType, kPBookingDate, kPTransactionDate, kPValueDate, kPUpdatedAt, kPDeleted,
    kPFuture, kPDateRecup, kPDateImport, kPHeureImport, kPUserImport,
    kParametresEcriture = kPUserImport
};

inline constexpr const char* kSqlInsertAuditEcriture =
    "INSERT INTO T_AUDIT_ECRITURES (" CLARVEL_COLONNES_ECRITURE ") VALUES (" CLARVEL_PARAMETRES_ECRITURE ")";

// The entry takes the values of the audit row just written, bound again from the audit statement
// (SqlQuery::bindSame). The unique id_bridge keeps out what is already stored, the card triggers act
// on it as on any insert, and the statement's own change count says whether a row went in (a
// trigger's update is not counted; a row a trigger kept out is not either). Reading the audit row
// back instead (INSERT ... SELECT) would make the engine copy it into a temporary table first, for
// every row, because the table written has triggers.
inline constexpr const char* kSqlInsertEcriture =
    "INSERT OR IGNORE INTO T_ECRITURES (" CLARVEL_COLONNES_ECRITURE ") VALUES (" CLARVEL_PARAMETRES_ECRITURE ")";

#undef CLARVEL_COLONNES_ECRITURE
#undef CLARVEL_PARAMETRES_ECRITURE
