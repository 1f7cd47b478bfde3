// Per-account incremental fetch with its own persistence.
#include "store/Udatamodule1.h"

void TDataModule1::aggregation_paginated_incremental(const QString&, int) {}
void TDataModule1::Traiter_FDMemTable1_Incremental(qint64, const QString&, const QString&) {}
void TDataModule1::Traiter_FDMemTable1_Incremental_global(qint64, const QString&, const QString&, const QString&) {}
void TDataModule1::RemplirParamsEcritureFromMemTable1(SqlQuery&, const TransactionRow&, qint64, qint64,
                                                      const QString&, const QString&)
{
}
