// Transactions fetch of one Bridge account into FDMemTable1.
#include "store/Udatamodule1.h"

TransactionsFetchResult TDataModule1::aggregation_paginated_bootstrap(const QString&, const QString&, int)
{
    return {};
}

TransactionsFetchResult TDataModule1::aggregation_paginated_with_since(const QString&, const QString&,
                                                                       const QString&, int)
{
    return {};
}

void TDataModule1::aggregation_paginated(const QString&, const QString&, const QString&, const QString&,
                                         const QString&, int)
{
}

bool TDataModule1::LookupCompteActif(const QString&, QString&, QString&, QString&, QString&, QString&)
{
    return false;
}

void TDataModule1::TrierTransactionsParCompteDate() {}

qint64 TDataModule1::NumeroAccountId(const QString&)
{
    return -1;
}
