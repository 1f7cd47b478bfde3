#pragma once
#include <QString>

class TDataModule1;

// Card lines as double-entry accounting lines, one file per card account.
namespace ExportComptableCartes {

inline const QString kCompteContrepartie = QStringLiteral("4711100");

// 1 to 10 characters among A-Z, 0-9, "-" and "_".
bool CodeJournalValide(const QString& code);
// 3 to 20 digits beginning with "511".
bool Compte511Valide(const QString& compte);

// Writes the rows of FDMemTableExport (loaded with "CARD") and marks them "CSV-COMPTA-CB". Returns
// the number of card lines written and sets the number of files; throws on the first failure
// (files recorded before it stay; the failing one is removed and journaled).
int ExporterComptableCartes(TDataModule1& dm, const QString& codeJournal, const QString& compte511,
                            const QString& dossier, const QString& mode, int& nbFichiers);

} // namespace ExportComptableCartes
