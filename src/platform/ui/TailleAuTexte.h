#pragma once
// The windows' designed sizes are minimums. The fonts they name are replaced by what the system has
// (a Debian desktop draws Tahoma as DejaVu Sans, wider): a control, a grid column or a form grows
// where its text needs more room, and never shrinks below its design.
#include <QString>

#include <initializer_list>

class QTableView;
class QWidget;

// `w` is at least `largeur` wide and as wide as its contents ask: fixed policy, no maximum.
void LargeurAuMoins(QWidget* w, int largeur);

// The longest text a grid column of IBANs shows: a card's, its account's IBAN followed by "CB" and
// two digits.
extern const QString kIbanCarteLePlusLong;

// Column `colonne` of `vue` as designed, wider when its title needs it (in bold when a selection
// makes the titles bold), as wide as a card IBAN when its title names an IBAN, as a whole date when
// it names a date.
void LargeurColonne(QTableView* vue, int colonne, int largeur);
// The same for the first columns, in order.
void LargeursColonnes(QTableView* vue, std::initializer_list<int> largeurs);

// The children of `conteneur`, placed by position: each label, check box or button that is not
// word-wrapped grows to its text; a control it then covers moves right, with every control that
// starts at or after its left edge (columns stay aligned); `conteneur` widens by as much, and so do
// the children that spanned its whole width.
void ElargirAuTexte(QWidget* conteneur);
