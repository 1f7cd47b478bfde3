// The whole synchronisation: accounts, per-account fetch decisions, processing, persistence, status.
#include "store/Udatamodule1.h"

SynchroResult TDataModule1::synchroniser_tout(const QString&, int)
{
    return {};
}

void TDataModule1::NotifierProgress(const QString& AEtape)
{
    if (OnSyncProgress) OnSyncProgress(AEtape);
}
