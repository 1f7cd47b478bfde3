#pragma once
#include "store/MemTables.h"

#include <QString>
#include <QStringList>
#include <functional>

class SqlConnection;

// Helpers shared by the statement and card exports: escaping for the two file formats, file-name
// parts, the company's export folder, Windows-1252 files and the export marks.

// The text between double quotes, inner double quotes doubled (empty: two double quotes); control
// characters become blanks so that a label never breaks a line.
QString CsvCell(const QString& s);
// A field of the statement CSV, which quotes nothing: control characters become blanks and a double
// quote an apostrophe, so that strict CSV readers take the line (";" is already gone at load).
QString ChampCsvReleve(const QString& s);
// "&", "<" and ">" as entities (the ampersand first, so nothing is escaped twice); control
// characters become blanks.
QString OfxText(const QString& s);
// Every control character (CR, LF, tab..., and the C1 range U+0080 to U+009F, which has no form in
// Windows-1252 and only comes from badly decoded text) replaced by a blank.
QString SansControles(const QString& s);
// SQL expression: the column iban as the export command compares IBANs (trimmed, without blanks
// and "-", upper case); and the same form of a given IBAN.
extern const char* const kSqlIbanNormalise;
QString IbanNormalise(const QString& iban);
// Trimmed, with blank " * / : < > ? \ | as "_"; "compte" when nothing is left.
QString SafeFilePart(const QString& s);
// The company's export folder (trailing "/"), created when missing; otherwise, or when it cannot be
// created, <programFolder>/datas/releves/. Never fails.
QString RepertoireExportSociete(SqlConnection* connection, const QString& programFolder);

// Saves the lines (each ended by CR LF) in Windows-1252 under `chemin`, or under the first free name
// among chemin_2, chemin_3... before the extension, so that no earlier file is replaced. The file is
// written under a temporary name first and takes its name only when complete; then `enregistrer`
// runs with the final path, and when it throws the file is removed before the error goes on.
// Missing folders are created. Returns the final path; throws std::runtime_error in French.
QString SauverAnsi(const QStringList& lignes, const QString& chemin,
                   const std::function<void(const QString& cheminFinal)>& enregistrer = {});

// A file's total as the file shows it: each amount rounded to cents as it is written, then added in
// whole cents, so that the total equals the sum of the written figures.
class SommeEcrite {
public:
    void ajouter(double montant);
    double valeur() const;

private:
    qint64 centimes_ = 0;
    double horsCentimes_ = 0; // amounts too large for a count of cents, added as they are written
};

// Statement that stamps one entry as exported: the first export's date, time and user are kept,
// the format is overwritten and the counter goes up by one.
extern const char* const kSqlMarquerEcriture;
// True when one of the three stamp texts is not blank.
bool EstDejaExportee(const QString& dateExport, const QString& heureExport, const QString& userExport);

// Records one written file: stamps its entries (ids as decimal texts; others count as 0 and are
// skipped) and appends its T_EXPORTS row, in one transaction. `avantValidation`, when given, runs
// inside that transaction after the writes. Nothing at all for an empty list. Throws (SqlError,
// std::runtime_error) after rolling back.
void MarquerEcrituresExportees(SqlConnection* connection, const QStringList& ids, qint64 compteId,
                               const QString& iban, const QString& format, const QString& typeExport,
                               const QString& fichier, const QString& dateDebut, const QString& dateFin,
                               const QString& login, double totalDebit, double totalCredit,
                               const std::function<void()>& avantValidation = {});

// Writes the rows as OFX 1.02 statement files, one per IBAN, each recorded under the format "OFX"
// with its marks. Returns the number of entries written and sets the number of files; throws on the
// first failure (files recorded before it stay). The core of both OFX exports.
int EcrireRelevesOFX(SqlConnection& connection, const MemTable<ExportRow>& table, const QString& dossier,
                     const QString& typeExport, const QString& login, int& nbFichiers);

// The silent export's OFX writer: the number of entries written, 0 when there is nothing to write,
// -1 with `erreur` set on failure. Never throws.
int ExporterRelevesOFXSilencieux(SqlConnection* connection, const MemTable<ExportRow>* table,
                                 const QString& dossier, const QString& typeExport, const QString& login,
                                 int& nbFichiers, QString& erreur);
