// Functional key, de-duplication against the run's history and overlap cleaning.
#include "store/Udatamodule1.h"

QString TDataModule1::CleNormalisee(const QString&, const QDate&, double, const QString&)
{
    return {};
}

void TDataModule1::Traiter_FDMemTable1(const QString&, const QString&, const QString&) {}
