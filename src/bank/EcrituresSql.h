#pragma once
// Statements shared by every road that stores fetched rows: the audit row, then the entry.

// The 27 columns shared by the audit rows and the entries, in the order of both tables.
#define CLARVEL_COLONNES_ECRITURE                                                                                  \
    "compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, account_name, account_type, "       \
    "date_ecriture, date_iso, description, provider_description, amount, amount_txt, currency_code, "           \
    "operation_type, booking_date, transaction_date, value_date, updated_at, deleted, future, date_recup, "     \
    "date_import, heure_import, user_import"

inline constexpr const char* kSqlInsertAuditEcriture =
    "INSERT INTO T_AUDIT_ECRITURES (" CLARVEL_COLONNES_ECRITURE ") VALUES (:compte_id, :import_id, :id_bridge, "
    ":account_id, :item_id, :iban, :bank_name, :account_name, :account_type, :date_ecriture, :date_iso, "
    ":description, :provider_description, :amount, :amount_txt, :currency_code, :operation_type, :booking_date, "
    ":transaction_date, :value_date, :updated_at, :deleted, :future, :date_recup, :date_import, :heure_import, "
    ":user_import)";

// The entry is the audit row just written, offered to T_ECRITURES: the same values as binding them a
// second time, at the cost of one lookup. The unique id_bridge keeps out what is already stored, the
// card triggers act on it as on any insert, and the statement's own change count says whether a row
// went in (a trigger's update is not counted; a row a trigger kept out is not either).
inline constexpr const char* kSqlInsertEcritureDepuisAudit =
    "INSERT OR IGNORE INTO T_ECRITURES (" CLARVEL_COLONNES_ECRITURE ") SELECT " CLARVEL_COLONNES_ECRITURE
    " FROM T_AUDIT_ECRITURES WHERE audit_id = :audit_id";

#undef CLARVEL_COLONNES_ECRITURE
