#pragma once
#include "exports/ui/UGrillesExport.h"

// "Relevés bancaires": the stored entries of the accounts other than cards, reviewed and written
// as statement CSV or OFX files.
class TFormRelevesBancairesModal : public TFormExportBase {
public:
    TFormRelevesBancairesModal(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban = {},
                               bool AHistoriqueComplet = false);

    // Shows the window modally; `AInitialIban` preselects an account, `AHistoriqueComplet` opens
    // straight on its whole history.
    static void Executer(QWidget* AOwner, TDataModule1& dm, const QString& AInitialIban, bool AHistoriqueComplet);

    void BtnExportOFXClick();
    void ExporterOFX();

protected:
    void RemplirComboComptes() override;
    void AppliquerNiveau(int niveau) override;

private:
    QPushButton* BtnExportOFX = nullptr;
};
