/*
 * Runs the sign-in sequence on an open connection and holds the logic behind the access screens.
 * Executer clears the user, makes sure the users schema exists, asks the dialogues to create a
 * first administrator when one is required, then asks them for a sign-in. The two-argument form
 * uses dialogues stored earlier by DefinirDialogues in a function-local static. The LogiqueAcces
 * functions check input, call TORVSecurityUsers and TOKMail, show any message through prompts(),
 * and return whether the step succeeded and which field gets the focus.
 */
#include "access/UConnexionClarvel.h"

#include "access/Uokmail.h"
#include "platform/Prompts.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"

#include <exception>

using Regional::Trim;

namespace {

std::shared_ptr<IDialoguesConnexion>& dialoguesInstalles()
{
    // Empty until DefinirDialogues is called; while empty, the two-argument Executer returns
    // false.
    static std::shared_ptr<IDialoguesConnexion> d;
    return d;
}

void afficher(const QString& texte) { prompts().information(QStringLiteral("Clarvel"), texte); }

const QString kCRLF = QStringLiteral("\r\n");

} // namespace

bool TConnexionClarvel::Executer(SqlConnection& connection, TORVUtilisateur& utilisateur,
                                 IDialoguesConnexion& dialogues)
{
    // Cleared first, so every false return leaves a default user.
    utilisateur = TORVUtilisateur();
    if (!connection.isOpen()) return false;
    TORVSecurityUsers::EnsureSchema(connection);
    if (TORVSecurityUsers::AdministrateurInitialRequis(connection)) {
        // A refused or cancelled creation ends here, before any sign-in.
        if (!dialogues.CreationAdministrateur(connection, EmailSociete(connection))) return false;
    }
    // Even right after the first access, the new administrator signs in like anybody.
    TORVUtilisateur connecte;
    // Signs into a local so that the caller's user changes only on success.
    if (!dialogues.Connexion(connection, connecte)) return false;
    utilisateur = connecte;
    return true;
}

bool TConnexionClarvel::Executer(SqlConnection& connection, TORVUtilisateur& utilisateur)
{
    utilisateur = TORVUtilisateur();
    // Holding a copy keeps the dialogues alive for the whole call, even if DefinirDialogues
    // replaces them meanwhile.
    const std::shared_ptr<IDialoguesConnexion> d = dialoguesInstalles();
    if (!d) return false;
    return Executer(connection, utilisateur, *d);
}

void TConnexionClarvel::DefinirDialogues(std::shared_ptr<IDialoguesConnexion> dialogues)
{
    dialoguesInstalles() = std::move(dialogues);
}

QString EmailSociete(SqlConnection& connection)
{
    if (!connection.isOpen()) return {};
    // A closed connection, no row or any std::exception all give an empty string; otherwise the
    // email of the lowest societe_id, trimmed.
    try {
        SqlQuery q(connection,
                   QStringLiteral("SELECT email FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1"));
        return q.next() ? Trim(q.text(0)) : QString();
    } catch (const std::exception&) {
        return {};
    }
}

namespace LogiqueAcces {

IssueAcces ValiderCreationAdministrateur(SqlConnection& connection, const QString& login, const QString& nom,
                                         const QString& email, const QString& motDePasse, const QString& confirmation)
{
    IssueAcces r;
    // Rejects a missing '@' (-1) and one in first place (0); "a@b" gives 1 and passes.
    if (Trim(email).indexOf(u'@') < 1) {
        afficher(QStringLiteral("Une adresse email valide est obligatoire pour recuperer le mot de passe."));
        r.focus = ChampAcces::Email;
        return r;
    }
    if (motDePasse != confirmation) {
        afficher(QStringLiteral("Les deux mots de passe sont differents."));
        r.focus = ChampAcces::Confirmation;
        return r;
    }
    QString message;
    // Any failure message from the store is shown under a fixed heading; the focus is left as
    // constructed.
    if (!TORVSecurityUsers::CreerAdministrateurInitial(connection, login, nom, email, motDePasse, message)) {
        afficher(QStringLiteral("Creation impossible :") + kCRLF + message);
        return r;
    }
    r.ok = true;
    return r;
}

IssueAcces Connecter(SqlConnection& connection, const QString& login, const QString& motDePasse,
                     TORVUtilisateur& utilisateur)
{
    IssueAcces r;
    QString message;
    if (TORVSecurityUsers::Authentifier(connection, login, motDePasse, utilisateur, message)) {
        r.ok = true;
        return r;
    }
    afficher(message);
    // On failure the password is cleared and refocused, and the login is kept.
    r.viderMotDePasse = true;
    r.focus = ChampAcces::MotDePasse;
    return r;
}

DemandeRecuperation DemanderCodeRecuperation(SqlConnection& connection, const QString& login)
{
    DemandeRecuperation r;
    const QString loginT = Trim(login);
    if (loginT.isEmpty()) {
        afficher(QStringLiteral("Saisissez d'abord votre identifiant utilisateur."));
        r.focus = ChampAcces::Login;
        return r;
    }
    QString email;
    QString code;
    QString message;
    // On failure the message from the store is shown and no screen is opened.
    if (!TORVSecurityUsers::CreerCodeRecuperation(connection, login, email, code, message)) {
        afficher(message);
        return r;
    }
    QString erreur;
    // The code stays stored and valid for its 10 minutes even when the mail does not leave.
    if (!TOKMail::EnvoyerCodeRecuperation(connection, email, loginT, code, erreur)) {
        afficher(QStringLiteral("Le code n'a pas pu etre envoye :") + kCRLF + erreur);
        return r;
    }
    // Only reached once the code has been created and mailed; the masked email is for display on
    // the next screen.
    r.ouvrir = true;
    r.login = loginT;
    r.emailMasque = TORVSecurityUsers::MasquerEmail(email);
    r.focus = ChampAcces::MotDePasse;
    return r;
}

IssueAcces ValiderRecuperation(SqlConnection& connection, const QString& login, const QString& code,
                               const QString& motDePasse, const QString& confirmation)
{
    IssueAcces r;
    // A mismatch returns with ok false and no code is checked.
    if (motDePasse != confirmation) {
        afficher(QStringLiteral("Les deux mots de passe sont differents."));
        return r;
    }
    QString message;
    if (!TORVSecurityUsers::AppliquerCodeRecuperation(connection, login, code, motDePasse, message)) {
        afficher(QStringLiteral("Reinitialisation impossible :") + kCRLF + message);
        return r;
    }
    // Success is announced here, so callers only need to close the screen.
    afficher(QStringLiteral("Le mot de passe a ete reinitialise. Vous pouvez vous connecter."));
    r.ok = true;
    return r;
}

} // namespace LogiqueAcces
