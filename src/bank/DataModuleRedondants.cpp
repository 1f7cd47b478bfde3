// Redundant account identifiers among the rows of one synchronisation.
#include "store/Udatamodule1.h"

void TDataModule1::NettoyerFDMemTable1AccountIdRedondants() {}
