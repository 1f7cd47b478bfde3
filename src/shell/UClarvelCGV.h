#pragma once
#include <QString>
#include <functional>

class SqlConnection;

// The general terms of sale and use: their text and version, the record of an acceptance per
// installation and operating-system user (T_ACCEPTATION_CGV, with a hash of the text and an
// enciphered proof), the check made at every start, and the terms window (installed by the desktop
// program, see DefinirFenetre). Class operations only.
class TClarvelCGV {
public:
    TClarvelCGV() = delete;

    // The version label written into the record, the proof, the journal and the window.
    static QString Version();
    // The terms text: plain ASCII, lines separated by CR LF.
    static const QString& Texte();
    // SHA-256 of the text in UTF-8, 64 upper-case hex digits.
    static QString HashCGV();

    // Who accepts: the installation (machine and program folder) and the operating-system user.
    struct Identite {
        QString installation; // 64 hex digits
        QString jeton;        // 24 hex digits
        QString utilisateur;  // the login name, for the record only
    };
    // The installation identifier of a program folder: hex SHA-256 of the machine id and the
    // folder's canonical path.
    static QString IdentifiantInstallation(const QString& dossierProgramme);
    // The user token: the first 24 hex digits of the SHA-256 of the numeric user id and the login.
    static QString JetonUtilisateur(const QString& uid, const QString& login);
    // The identity of this process in the program folder of the run.
    static Identite IdentiteCourante();
    // Replaces the operating-system user (uid, login) the identity is built from; an empty uid goes
    // back to the process's own. Lets one machine act for several users.
    static void DefinirUtilisateurOS(const QString& uid, const QString& login);

    // The proof text before enciphering, and enciphered (empty without a valid cipher key).
    static QString TextePreuve(const Identite& identite);
    static QString PreuveCGV(const Identite& identite);

    // One "CGV" journal row written directly (level 0, the session's user name); never raises.
    static void JournalCGV(SqlConnection& connection, const QString& message, const QString& resultat);
    // The table and its unique index; database errors are thrown.
    static void EnsureTableCGV(SqlConnection& connection);
    // The current text stands accepted for this installation and user. Database errors are thrown.
    static bool CGVDejaAcceptees(SqlConnection& connection);
    // Records the acceptance of the current text (replacing the row of the same installation, user
    // and version). False with the reason.
    static bool EnregistrerAcceptation(SqlConnection& connection, QString& erreur);

    // The start-up check: true when the current terms stand accepted after the call. Interactive:
    // shows the window in acceptance mode when they are not. `message` says what happened.
    static bool Assurer(SqlConnection& connection, bool interactif, QString& message);
    // Shows the terms for reading, between two journal rows.
    static void Afficher(SqlConnection& connection);

    // The terms window: shows it (acceptance mode or reading mode) and gives true when it closed
    // through its confirm button. The desktop program installs it; without one, an acceptance
    // cannot be asked for.
    using TFenetre = std::function<bool(bool modeAcceptation)>;
    static void DefinirFenetre(TFenetre fenetre);
};
