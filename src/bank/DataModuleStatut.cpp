// Last synchronisation status and import history.
#include "store/Udatamodule1.h"

void TDataModule1::PersisterStatutDerniereSync(int, const QDateTime&) {}
void TDataModule1::ChargerStatutDerniereSync(int& ANbEcritures, QDateTime& ADateSync)
{
    ANbEcritures = 0;
    ADateSync = {};
}
void TDataModule1::ChargerDerniereSyncParCompte(MemTable<DerniereSyncRow>*) {}
void TDataModule1::LireDetailImport(qint64, QStringList* ADetail)
{
    if (ADetail) ADetail->clear();
}
