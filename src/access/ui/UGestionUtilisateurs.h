#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;
class SqlConnection;
class ModeleUtilisateurs;

// "Utilisateurs Clarvel": an administrator lists, creates, edits and deletes the program's users.
// Beyond the password rule it protects the account in use, every administrator account and the
// last administrator that can still sign in.
class TGestionUtilisateurs : public QDialog {
public:
    explicit TGestionUtilisateurs(QWidget* AOwner = nullptr);
    ~TGestionUtilisateurs() override;

    // Shows the window modally for a level-9 user; otherwise a message and no window.
    static void Ouvrir(SqlConnection* AConnection, const QString& ACurrentLogin, int ACurrentNiveau);

    void Init(SqlConnection* AConnection, const QString& ACurrentLogin);
    void FormShow();
    void RemplirComboNiveau();
    int NiveauSelectionne() const;
    void SelectionnerNiveau(int niveau);
    static QString LibelleNiveau(int niveau);
    static QString DroitsPourNiveau(int niveau);
    void ChargerListe();
    void ViderFiche();
    void ChargerFiche(qint64 userId);
    int CompterAdminsActifs(qint64 userId);
    bool EstAdministrateur(qint64 userId);
    bool EstAdministrateurInitial(qint64 userId);
    void lvUsersSelectItem(int row);
    void BtnNouveauClick() { ViderFiche(); }
    void BtnEnregistrerClick();
    void BtnSupprimerClick();
    void BtnFermerClick() { done(QDialog::Accepted); }
    qint64 UserIdCourant() const { return FUserId; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool Proteger(const std::function<void()>& action);
    void Ecrire(const QString& login, const QString& motDePasse, int niveau, bool nouveau);
    SqlConnection* FConnection = nullptr;
    QString FCurrentLogin;
    qint64 FUserId = 0;
    ModeleUtilisateurs* modele_ = nullptr;
    QTableView* lvUsers = nullptr;
    QLineEdit* EditLogin = nullptr;
    QLineEdit* EditNom = nullptr;
    QLineEdit* EditFonction = nullptr;
    QLineEdit* EditEmail = nullptr;
    QLineEdit* EditMotDePasse = nullptr;
    QComboBox* ComboNiveau = nullptr;
    QCheckBox* CheckActif = nullptr;
    QPushButton* BtnSupprimer = nullptr;
    bool shown_ = false;
};
