#pragma once
#include <QDate>
#include <QString>
#include <functional>
#include <optional>

class TDataModule1;

// Corrections of card lines by an administrator: edit, logical delete and restore. Each operation
// runs in one transaction on the data module's connection and journals with source "Cartes"; the
// cards and corrections windows call them with the row the user picked and show what they say
// through the program's prompts.
namespace CorrectionsCartes {

// The values of a card line that a correction may change.
struct ValeursCarte {
    QDate dateEcriture;   // invalid when the line has none
    QString dateValeur;   // the stored value date text ('yyyy-mm-dd' after an edit; empty for none)
    QString libelleOriginal;
    QString libelleBridge;
    double montant = 0;
};

// The edit dialog: shows the values and, when the user saves, leaves the edited ones in them.
using EditeurCarte = std::function<bool(ValeursCarte&)>;

enum class Resultat {
    Fait,        // written and journaled
    Refuse,      // level, selection or missing line: a message was shown, nothing written
    Abandonne,   // the user cancelled: nothing written, nothing journaled
};

// The hidden ecriture_id of the focused row, read from its text; 0 when none or not a number.
qint64 EcritureIdCourante(const QString& texteColonne);
// The card line of that id (deleted lines included); false, with empty outputs, when none.
bool LireEcriture(TDataModule1& dm, qint64 ecritureId, QString& idBridge, ValeursCarte& valeurs);
// Trimmed id_bridge, else "LOCAL-" + ecriture_id.
QString CleCorrection(const QString& idBridge, qint64 ecritureId);
// Creates the correction row (before-values kept for ever) or rewrites its after-values and stamps.
// Runs inside the caller's transaction; errors go back to the caller.
void EnregistrerCorrection(TDataModule1& dm, const QString& action, qint64 ecritureId, const QString& idBridge,
                           const QString& ancienneDate, const QString& nouvelleDate, const QString& ancienneValeur,
                           const QString& nouvelleValeur, const QString& ancienOriginal, const QString& nouvelOriginal,
                           const QString& ancienBridge, const QString& nouveauBridge, double ancienMontant,
                           double nouveauMontant);

// The edit dialog's amount: "." or "," as decimal separator, no thousands separator.
std::optional<double> LireMontantSaisi(const QString& texte);

// Edits the line (level 9): the editor plays the dialog. The amount is stored rounded to cents;
// a line without date must be given one. Database errors are thrown after rolling back.
Resultat ModifierSelection(TDataModule1& dm, qint64 ecritureId, const EditeurCarte& editeur);
// Deletes the line logically (level 9), after the user's confirmation.
Resultat SupprimerSelection(TDataModule1& dm, qint64 ecritureId);
// Undoes the correction of that key (level 9), after the user's confirmation: a modification gets
// the bank's values back; a deletion shows the line again, with the bank's values when it had been
// edited before; the correction row goes. Database errors are thrown after rolling back.
Resultat RestaurerCorrection(TDataModule1& dm, const QString& cle);

} // namespace CorrectionsCartes
