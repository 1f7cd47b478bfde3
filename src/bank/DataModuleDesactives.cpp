// Redundant account identifiers in the database: deactivation and purge of their duplicate rows.
#include "store/Udatamodule1.h"

void TDataModule1::EnsureTableAccountsDesactives() {}
bool TDataModule1::EstAccountIdDesactive(const QString&)
{
    return false;
}
bool TDataModule1::ExisteAccountIdPlusRecentEnBase(const QString&, const QString&)
{
    return false;
}
int TDataModule1::PurgerEcrituresAccountIdDesactive(const QString&, const QString&, const QString&)
{
    return 0;
}
void TDataModule1::DetecterEtDesactiverAccountIdInferieurs() {}
void TDataModule1::ReactiverAccountId(const QString&) {}
