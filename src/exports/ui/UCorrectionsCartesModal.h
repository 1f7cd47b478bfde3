/*
 * Declares the modal dialog over card-line corrections. It holds the data module by reference, so
 * the module must outlive the dialog. The table view, its ModeleCorrections model, two matching
 * sets of five labels (avant_ and apres_), a total label and the restore button are kept as raw
 * pointers. Executer is the static entry point, and showEvent sits beside a shown_ flag.
 */
#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;
class TDataModule1;
class ModeleCorrections;

// "Corrections des écritures de cartes": every card-line correction, the bank's and the corrected
// values side by side, and the restore (level 9).
class TFormCorrectionsCartesModal : public QDialog {
public:
    TFormCorrectionsCartesModal(QWidget* AOwner, TDataModule1& dm);
    ~TFormCorrectionsCartesModal() override;

    static void Executer(QWidget* AOwner, TDataModule1& dm);

    void FormShow();
    void Rafraichir();
    QString CleSelectionnee() const;
    QString ActionSelectionnee() const;
    void ViderDetail();
    void AfficherDetail(const QString& cle);
    void lvCorrectionsSelectItem(int row);
    void BtnRestaurerClick();
    void BtnFermerClick() { done(QDialog::Accepted); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool Proteger(const std::function<void()>& action);
    TDataModule1& dm_;
    ModeleCorrections* modele_ = nullptr;
    QTableView* lvCorrections = nullptr;
    QLabel* avant_[5] = {};
    QLabel* apres_[5] = {};
    QLabel* LabelTotal = nullptr;
    QPushButton* BtnRestaurer = nullptr;
    bool shown_ = false;
};
