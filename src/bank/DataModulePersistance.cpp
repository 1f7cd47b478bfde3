// Persistence of a synchronisation's new rows: imports, audit rows and entries in one transaction.
#include "store/Udatamodule1.h"

void TDataModule1::PersisterEcrituresEnBase() {}
void TDataModule1::RemplirParamsEcriture(SqlQuery&, const HistoriqueRow&, qint64, qint64, const QString&,
                                         const QString&)
{
}
void TDataModule1::EnregistrerPointsReprise()
{
    FPointsReprise.clear();
}
