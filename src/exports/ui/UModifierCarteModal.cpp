/*
 * Edits one card entry: the constructor copies a ValeursCarte into date pickers, a value-date
 * checkbox and three text fields. The static Executer runs the dialog modally. BtnEnregistrerClick
 * checks the amount and the BridgeIO label before accepting. Valeurs then reads the widgets back,
 * turning the 1900-01-01 "no date" back into an empty date. The amount is parsed only in
 * BtnEnregistrerClick and kept in FMontant, so Valeurs returns the typed amount only after a
 * successful save.
 */
#include "exports/ui/UModifierCarteModal.h"

#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kTitre = QStringLiteral("Modifier une ecriture de carte");
// Shown as "no date": the earliest date the picker allows.
const QDate kSansDate(1900, 1, 1);

} // namespace

// FMontant starts at the incoming amount, so Valeurs returns it unchanged until a save parses the
// field.
TFormModifierCarteModal::TFormModifierCarteModal(QWidget* AOwner, const CorrectionsCartes::ValeursCarte& v)
    : QDialog(AOwner), FMontant(v.montant)
{
    setObjectName(QStringLiteral("FormModifierCarteModal"));
    setWindowTitle(kTitre);
    setFixedSize(640, 310);

    // Each picker's minimum is kSansDate and carries special text, so a picker set to that minimum
    // shows "(aucune date)" instead of 01/01/1900.
    auto dateEdit = [this](const char* nom) {
        auto* d = new QDateEdit(this);
        d->setObjectName(QString::fromLatin1(nom));
        d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        d->setCalendarPopup(true);
        d->setMinimumDate(kSansDate);
        d->setSpecialValueText(QStringLiteral("(aucune date)"));
        d->setFixedWidth(140);
        return d;
    };
    DateEcriture = dateEdit("DateEcriture");
    DateEcriture->setDate(v.dateEcriture.isValid() ? v.dateEcriture : kSansDate);
    DateValeur = dateEdit("DateValeur");
    chkDateValeur = new QCheckBox(QStringLiteral("Date valeur"), this);
    chkDateValeur->setObjectName(QStringLiteral("chkDateValeur"));
    // The value-date picker defaults to the entry date, or today when there is none. This gives
    // the user a sensible start when they tick the box.
    DateValeur->setDate(v.dateEcriture.isValid() ? v.dateEcriture : appClock().today());
    // The stored value date is tried first as ISO on its first ten trimmed characters, so a
    // timestamp whose first ten characters are the ISO date still parses. It is then tried as a
    // French date. If neither parses, the box stays unticked and the picker stays on its default.
    QDate valeur = Regional::ParseDateIso(Regional::Trim(v.dateValeur).left(10));
    if (!valeur.isValid()) valeur = Regional::ParseDateFr(v.dateValeur);
    chkDateValeur->setChecked(valeur.isValid());
    if (valeur.isValid()) DateValeur->setDate(valeur);
    DateValeur->setEnabled(chkDateValeur->isChecked());
    // The picker's enabled state follows the checkbox from here on, matching the initial state set
    // just above.
    QObject::connect(chkDateValeur, &QCheckBox::toggled, DateValeur, &QWidget::setEnabled);

    EditOriginal = new QLineEdit(v.libelleOriginal, this);
    EditOriginal->setObjectName(QStringLiteral("EditOriginal"));
    EditOriginal->setFixedWidth(592);
    EditBridgeIO = new QLineEdit(v.libelleBridge, this);
    EditBridgeIO->setObjectName(QStringLiteral("EditBridgeIO"));
    EditBridgeIO->setFixedWidth(592);
    EditMontant = new QLineEdit(Regional::Amount2Regional(v.montant), this);
    EditMontant->setObjectName(QStringLiteral("EditMontant"));
    EditMontant->setFixedWidth(160);

    auto* grille = new QGridLayout;
    auto* lDate = new QLabel(QStringLiteral("Date"), this);
    grille->addWidget(lDate, 0, 0);
    grille->addWidget(DateEcriture, 1, 0);
    grille->addWidget(chkDateValeur, 0, 1);
    grille->addWidget(DateValeur, 1, 1);
    grille->setColumnStretch(2, 1);
    auto* colonne = new QVBoxLayout;
    colonne->addWidget(new QLabel(QStringLiteral("Libelle original"), this));
    colonne->addWidget(EditOriginal);
    colonne->addWidget(new QLabel(QStringLiteral("Libelle BridgeIO"), this));
    colonne->addWidget(EditBridgeIO);
    colonne->addWidget(new QLabel(QStringLiteral("Montant"), this));
    colonne->addWidget(EditMontant);

    auto* bas = new QWidget(this);
    bas->setObjectName(QStringLiteral("PanelBas"));
    auto* BtnEnregistrer = new QPushButton(QStringLiteral("Enregistrer"), bas);
    BtnEnregistrer->setObjectName(QStringLiteral("BtnEnregistrer"));
    // Enter triggers "Enregistrer". "Annuler" is kept from becoming the default when it gets
    // focus.
    BtnEnregistrer->setDefault(true);
    auto* BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), bas);
    BtnAnnuler->setObjectName(QStringLiteral("BtnAnnuler"));
    BtnAnnuler->setAutoDefault(false);
    auto* hb = new QHBoxLayout(bas);
    hb->addStretch();
    hb->addWidget(BtnEnregistrer);
    hb->addWidget(BtnAnnuler);

    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(24, 16, 24, 8);
    l->addLayout(grille);
    l->addLayout(colonne);
    l->addStretch();
    l->addWidget(bas);

    QObject::connect(BtnEnregistrer, &QPushButton::clicked, this, [this] { BtnEnregistrerClick(); });
    QObject::connect(BtnAnnuler, &QPushButton::clicked, this, [this] { BtnAnnulerClick(); });
}

void TFormModifierCarteModal::BtnEnregistrerClick()
{
    // The amount is checked before the label. A valid amount is stored in FMontant even when the
    // label check then refuses the save.
    const std::optional<double> m = CorrectionsCartes::LireMontantSaisi(EditMontant->text());
    if (!m) {
        prompts().warning(kTitre, QStringLiteral("Montant invalide."));
        EditMontant->setFocus();
        return;
    }
    FMontant = *m;
    if (Regional::Trim(EditBridgeIO->text()).isEmpty()) {
        prompts().warning(kTitre, QStringLiteral("Le libelle BridgeIO ne peut pas etre vide."));
        EditBridgeIO->setFocus();
        return;
    }
    // The dialog is accepted only when both checks pass. Any other return leaves it open with
    // focus on the faulty field.
    done(QDialog::Accepted);
}

CorrectionsCartes::ValeursCarte TFormModifierCarteModal::Valeurs() const
{
    CorrectionsCartes::ValeursCarte v;
    // A date equal to kSansDate means no date. A real pick of 1900-01-01 therefore also comes back
    // as empty.
    v.dateEcriture = DateEcriture->date() == kSansDate ? QDate() : DateEcriture->date();
    // The value date is returned as an ISO string only when the box is ticked and the picker is
    // not on kSansDate; otherwise it is an empty string.
    v.dateValeur = chkDateValeur->isChecked() && DateValeur->date() != kSansDate ? Regional::DateIso(DateValeur->date())
                                                                                 : QString();
    v.libelleOriginal = Regional::Trim(EditOriginal->text());
    v.libelleBridge = Regional::Trim(EditBridgeIO->text());
    v.montant = FMontant;
    return v;
}

bool TFormModifierCarteModal::Executer(QWidget* AOwner, CorrectionsCartes::ValeursCarte& valeurs)
{
    // The dialog lives on the stack for the length of the modal run. The caller's values are
    // overwritten only when it was accepted.
    TFormModifierCarteModal dlg(AOwner, valeurs);
    if (dlg.exec() != QDialog::Accepted) return false;
    valeurs = dlg.Valeurs();
    return true;
}
