#pragma once
#include "access/UConnexionClarvel.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;
class SqlConnection;

// A label of the given caption at a fixed place on `AOwner`.
void AjouterLabel(QWidget* AOwner, const QString& ACaption, int ALeft, int ATop, int AWidth);

// First access: creates the initial administrator.
class TFormCreationAdminORV : public QDialog {
public:
    TFormCreationAdminORV(QWidget* AOwner, SqlConnection& AConnection, const QString& AEmailDefaut);

    void AfficherClick();
    void ValiderClick();

    QLineEdit* EditLogin = nullptr;
    QLineEdit* EditNom = nullptr;
    QLineEdit* EditEmail = nullptr;
    QLineEdit* EditMotDePasse = nullptr;
    QLineEdit* EditConfirmation = nullptr;
    QCheckBox* CheckAfficher = nullptr;

private:
    SqlConnection& FConnection;
};

// Login; "Mot de passe oublie" mails a recovery code and opens the recovery dialog.
class TFormConnexionORV : public QDialog {
public:
    TFormConnexionORV(QWidget* AOwner, SqlConnection& AConnection);

    void AfficherClick();
    void ConnexionClick();
    void OublieClick();

    TORVUtilisateur FUtilisateur;
    QLineEdit* EditLogin = nullptr;
    QLineEdit* EditMotDePasse = nullptr;
    QCheckBox* CheckAfficher = nullptr;

private:
    SqlConnection& FConnection;
};

// A new password from the mailed code.
class TFormRecuperationORV : public QDialog {
public:
    TFormRecuperationORV(QWidget* AOwner, SqlConnection& AConnection, const QString& ALogin,
                         const QString& AEmailMasque);

    void AfficherClick();
    void ValiderClick();

    QLineEdit* EditCode = nullptr;
    QLineEdit* EditMotDePasse = nullptr;
    QLineEdit* EditConfirmation = nullptr;
    QCheckBox* CheckAfficher = nullptr;

private:
    SqlConnection& FConnection;
    QString FLogin;
};

// The access check's dialogs as the desktop program shows them.
class TDialoguesConnexionQt final : public IDialoguesConnexion {
public:
    bool CreationAdministrateur(SqlConnection& connection, const QString& emailDefaut) override;
    bool Connexion(SqlConnection& connection, TORVUtilisateur& utilisateur) override;
};
