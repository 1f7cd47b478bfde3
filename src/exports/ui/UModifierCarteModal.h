#pragma once
#include "exports/UCorrectionsCartes.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QDateEdit;
class QLineEdit;

// "Modifier une ecriture de carte": the edit dialog of one card line.
class TFormModifierCarteModal : public QDialog {
public:
    TFormModifierCarteModal(QWidget* AOwner, const CorrectionsCartes::ValeursCarte& valeurs);

    // True when the user saved; the values then hold the edited ones (untouched otherwise). A line
    // without entry date shows no date until one is picked.
    static bool Executer(QWidget* AOwner, CorrectionsCartes::ValeursCarte& valeurs);

    void BtnEnregistrerClick();
    void BtnAnnulerClick() { done(QDialog::Rejected); }
    // The edited values (meaningful after "Enregistrer").
    CorrectionsCartes::ValeursCarte Valeurs() const;

    QDateEdit* DateEcriture = nullptr;
    QCheckBox* chkDateValeur = nullptr;
    QDateEdit* DateValeur = nullptr;
    QLineEdit* EditOriginal = nullptr;
    QLineEdit* EditBridgeIO = nullptr;
    QLineEdit* EditMontant = nullptr;

private:
    double FMontant = 0;
};
