#pragma once
#include "exports/ui/UGrillesExport.h"

// "Cartes bancaires": the stored lines of bank-card accounts, their statement CSV and card
// accounting exports, and the entry to their corrections.
class TFormCartesBancairesModal : public TFormExportBase {
public:
    TFormCartesBancairesModal(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban = {});

    // Shows the window modally; a non-empty `AInitialIban` opens straight on that card's whole
    // history.
    static void Executer(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban);

    void BtnExportComptableClick();
    void BtnModifierClick();
    void BtnSupprimerClick();
    void BtnCorrectionsClick();
    // A left double click on a detail row edits it, at level 9 only.
    void viewDetailCellDblClick(int row, Qt::MouseButton bouton);
    // The hidden ecriture_id of the focused detail row; 0 when none.
    qint64 EcritureIdCourante() const;

protected:
    void RemplirComboComptes() override;
    void AppliquerNiveau(int niveau) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QPushButton* BtnModifier = nullptr;
    QPushButton* BtnSupprimer = nullptr;
    QPushButton* BtnCorrections = nullptr;
    QPushButton* BtnExportComptable = nullptr;
};
