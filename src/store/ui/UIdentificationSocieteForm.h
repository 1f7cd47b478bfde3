#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SqlConnection;
struct TSocieteSaisie;

// The company form: identity, report e-mail, export folder, console code and the company's Bridge
// user identifier. Loads on its first showing; "Enregistrer" closes it only once the row is saved.
class TFormIdentificationSociete : public QDialog {
public:
    TFormIdentificationSociete(QWidget* AOwner, SqlConnection& AConnection, const QString& AProgramFolder);

    void FormShow();
    void ChargerEcran();
    bool EnregistrerEcran(QString& AErreur);
    void BtnEnregistrerClick();
    void BtnAnnulerClick();
    void BtnChoisirRepertoireClick();

    // The folder picker (caption, starting folder; empty when cancelled). The system dialog by
    // default; tests replace it.
    std::function<QString(QWidget*, const QString&, const QString&)> ChoisirDossier;

    bool FEnregistre = false;
    QLineEdit* EditRaisonSociale = nullptr;
    QLineEdit* EditSiret = nullptr;
    QLineEdit* EditAdresse = nullptr;
    QLineEdit* EditCodePostal = nullptr;
    QLineEdit* EditVille = nullptr;
    QLineEdit* EditTelephone = nullptr;
    QLineEdit* EditEmail = nullptr;
    QLineEdit* EditContactNom = nullptr;
    QLineEdit* EditContactEmail = nullptr;
    QLineEdit* EditRepertoireExport = nullptr;
    QLineEdit* EditCodeSecuriteConsole = nullptr;
    QLineEdit* EditBridgeExternalUserId = nullptr;
    QPlainTextEdit* MemoInfo = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TSocieteSaisie saisie() const;

    SqlConnection& FConnection;
    QString programFolder_;
    bool shown_ = false;
};

// Installs the form as the one the company record opens (start-up gate, main window, mail).
void InstallerFormulaireSociete();
