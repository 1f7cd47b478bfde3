#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TDataModule1;
class BridgeUsersModel;

// The Bridge users of the installation: lists them and creates one. Diagnostic window; the main
// window keeps its two buttons hidden.
class TFormBridgeUsersModal : public QDialog {
public:
    TFormBridgeUsersModal(QWidget* AOwner, TDataModule1& dm);
    ~TFormBridgeUsersModal() override;

    // Shows the window modally over `AOwner`, the identifier field filled with
    // `AUtilisateurInitial` trimmed and in upper case. Nothing when there is no data module.
    static void Executer(QWidget* AOwner, const QString& AUtilisateurInitial);

    void FormShow();
    void Rafraichir();
    void BtnRafraichirClick();
    void BtnCreerClick();
    void BtnFermerClick();

    QLineEdit* EditUtilisateur = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TDataModule1& dm_;
    BridgeUsersModel* model_ = nullptr;
    QLabel* LabelInfo = nullptr;
    QTableView* GridUtilisateurs = nullptr;
    bool shown_ = false;
};
