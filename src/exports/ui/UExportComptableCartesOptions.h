#pragma once
#include <QDialog>
#include <QString>

class QLineEdit;

// "Options de l'export comptable des cartes": the journal code and the card account, asked before
// every card accounting export; nothing is remembered from one export to the next.
class TFormExportComptableCartesOptions : public QDialog {
public:
    explicit TFormExportComptableCartesOptions(QWidget* AOwner);

    // Shows the dialog until both values are valid (true, the values set) or the user cancels
    // (false, both empty).
    static bool Executer(QWidget* AOwner, QString& ACodeJournal, QString& ACompte511);

    QLineEdit* FEditJournal = nullptr;
    QLineEdit* FEditCompte511 = nullptr;
};
