#pragma once
#include "access/UORVSecurityUsers.h"

#include <QString>
#include <memory>

class SqlConnection;

// The access dialogs as the access check sees them. The desktop program shows its windows through
// this interface; tests answer it from a script. Each call shows one modal dialog.
class IDialoguesConnexion {
public:
    virtual ~IDialoguesConnexion() = default;
    // First-access dialog, pre-filled with "ADMIN", "Administrateur" and `emailDefaut`; true when it
    // closed with OK (the administrator was created).
    virtual bool CreationAdministrateur(SqlConnection& connection, const QString& emailDefaut) = 0;
    // Login dialog; true with the signed-in user when it closed with OK.
    virtual bool Connexion(SqlConnection& connection, TORVUtilisateur& utilisateur) = 0;
};

// The access check of an interactive start: users table ready, the first administrator created
// when none can sign in, then a login.
class TConnexionClarvel {
public:
    TConnexionClarvel() = delete;

    // True with the signed-in user; false when not connected, when the first-access dialog was
    // left or the login dialog cancelled.
    static bool Executer(SqlConnection& connection, TORVUtilisateur& utilisateur, IDialoguesConnexion& dialogues);
    // Same with the dialogs the desktop program installed; false when none are.
    static bool Executer(SqlConnection& connection, TORVUtilisateur& utilisateur);
    static void DefinirDialogues(std::shared_ptr<IDialoguesConnexion> dialogues);
};

// The company e-mail, trimmed; empty when none or on any database error.
QString EmailSociete(SqlConnection& connection);

// What the dialogs' buttons do, without the windows: the checks in order, the messages (through
// prompts()) and where the focus goes next. The windows only copy their fields in and apply the
// outcome.
enum class ChampAcces { Aucun, Login, Nom, Email, MotDePasse, Confirmation, Code };

struct IssueAcces {
    bool ok = false;                    // the dialog closes with OK
    ChampAcces focus = ChampAcces::Aucun; // the field that takes the focus when it stays open
    bool viderMotDePasse = false;       // the password field is emptied
};

struct DemandeRecuperation {
    bool ouvrir = false;                // open the recovery dialog
    QString login;                      // trimmed login, for the recovery dialog
    QString emailMasque;                // the masked e-mail it shows
    ChampAcces focus = ChampAcces::Aucun;
};

namespace LogiqueAcces {
// "Creer" of the first-access dialog.
IssueAcces ValiderCreationAdministrateur(SqlConnection& connection, const QString& login, const QString& nom,
                                         const QString& email, const QString& motDePasse, const QString& confirmation);
// "Connexion" of the login dialog.
IssueAcces Connecter(SqlConnection& connection, const QString& login, const QString& motDePasse,
                     TORVUtilisateur& utilisateur);
// "Mot de passe oublie": creates the code and mails it; the code itself is never shown.
DemandeRecuperation DemanderCodeRecuperation(SqlConnection& connection, const QString& login);
// "Reinitialiser" of the recovery dialog.
IssueAcces ValiderRecuperation(SqlConnection& connection, const QString& login, const QString& code,
                               const QString& motDePasse, const QString& confirmation);
} // namespace LogiqueAcces
