#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class SqlConnection;

// The command line of a silent run: the keywords "synchro" and "export", the console code that
// must follow them, and the exit codes.
//
// The argument lists below hold the program's arguments without the program name, as given on the
// command line; positions count from 1. The forms without a list read the process's command line,
// which start-up records once with DefinirLigneCommande.

void DefinirLigneCommande(const QStringList& arguments);
const QStringList& LigneCommande();

// 1-based position of the first argument that, trimmed and in lower case, is the keyword alone or
// prefixed by "/", "-" or "--"; 0 when none is.
int PositionParametreCommande(const QStringList& arguments, const QString& motCle);
int PositionParametreCommande(const QString& motCle);

bool ModeSynchroCommandeDemande(const QStringList& arguments);
bool ModeExportCommandeDemande(const QStringList& arguments);
bool ModeCommandeSilencieuseDemandee(const QStringList& arguments);
bool ModeSynchroCommandeDemande();
bool ModeExportCommandeDemande();
bool ModeCommandeSilencieuseDemandee();

// Exit codes of a silent run (the exit status keeps 8 bits: 255 is the export's failure).
inline constexpr int CodeSortieSynchroEchec = 1;
inline constexpr int CodeSortieExportEchec = 255;
// An export's exit code is the number of entries written, capped here (the exact number is printed).
inline constexpr int CodeSortieExportMaximum = 254;
// The failure code of the command on the line: the export's as soon as "export" is there.
int CodeSortieEchecCommande(const QStringList& arguments);

// Compares two codes in a time that does not depend on where they differ.
bool CodesSecuriteIdentiques(const QString& code1, const QString& code2);

// Checks the console code given after the keyword against the company's stored code.
// False with the refusal text in `message`; `message` is empty on success.
bool VerifierCodeSecuriteCommande(SqlConnection& connection, const QStringList& arguments, QString& message);
bool VerifierCodeSecuriteCommande(SqlConnection& connection, QString& message);

// Sends the failure report of a refused command (detail text, start of the run) through the sender
// that the mail component installs; without one nothing is sent. A failure of the sender is
// journaled, never raised.
using TEnvoiRapportEchecCommande = std::function<void(const QString& detail, const QDateTime& debut)>;
void DefinirEnvoiRapportEchecCommande(TEnvoiRapportEchecCommande envoi);
void EnvoyerRapportEchecCommande(const QString& detail, const QDateTime& debut);

// A date bound of the export command: empty, "-", "*" or "TOUS" (any case) means no bound (true,
// empty `date`); "yyyy-mm-dd" or "dd/mm/yyyy" of a real date gives it as "dd/mm/yyyy". False for
// anything else.
bool NormaliserDate(const QString& texte, QString& date);

// The seven arguments of "export CODE8 IBAN date_debut date_fin CSV|OFX repertoire OUI|NON".
struct ParametresExportCommande {
    QString iban;      // upper case without blanks and "-"; empty for every account
    QString dateDebut; // "dd/mm/yyyy" or empty
    QString dateFin;
    QString format;    // "CSV" or "OFX"
    QString dossier;
    QString mode = QStringLiteral("EXPORT"); // or "REEXPORT"
};
// False with the French error text at the first argument that does not fit.
bool LireParametresExportCommande(const QStringList& arguments, ParametresExportCommande& p, QString& erreur);
