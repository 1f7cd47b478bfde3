#pragma once
#include <QString>
#include <QtGlobal>

class SqlConnection;

// The signed-in user, as a successful login fills it.
struct TORVUtilisateur {
    qint32 Id = 0;     // user_id
    QString Login;     // the login as stored
    QString Nom;
    QString Email;
    qint32 Niveau = 0; // access level, 6 to 9
    QString Droits;    // "CONSULT", "EXPORT", "IMPORT" or "ADMIN"
};

// Who may use the program: the security columns and triggers of T_USERS, password hashes
// (salted, iterated SHA-256, compared in constant time), the password rule, login with lockout,
// one-time recovery codes and the initial administrator. Class-level operations only; every one
// takes the data module's connection and does not keep it. Unless said otherwise, database errors
// are thrown (SqlError).
class TORVSecurityUsers {
public:
    TORVSecurityUsers() = delete;

    static constexpr int IterationsHash = 30000;
    static constexpr int EchecsAvantBlocage = 5;
    static constexpr int EssaisCodeMax = 3;

    // Adds the security columns, marks the initial administrator once and creates the two triggers
    // that protect it. Nothing on a closed connection.
    static void EnsureSchema(SqlConnection& connection);

    // True when no active level-9 user with a password exists.
    static bool AdministrateurInitialRequis(SqlConnection& connection);
    // Creates (or secures, when the login exists in any case) the initial administrator. False with
    // a French message; database errors become the message.
    static bool CreerAdministrateurInitial(SqlConnection& connection, const QString& login, const QString& nom,
                                           const QString& email, const QString& motDePasse, QString& message);
    // Checks a login and password, with the lockout after 5 failures in a row.
    static bool Authentifier(SqlConnection& connection, const QString& login, const QString& motDePasse,
                             TORVUtilisateur& utilisateur, QString& message);
    // Replaces the password of a user; also lifts a lock and cancels a pending recovery code.
    // Database errors become the message.
    static bool DefinirMotDePasse(SqlConnection& connection, qint64 userId, const QString& motDePasse,
                                  const QString& auteur, QString& message);
    // Creates a 6-digit recovery code valid 10 minutes; only its hash is stored.
    static bool CreerCodeRecuperation(SqlConnection& connection, const QString& login, QString& email,
                                      QString& code, QString& message);
    // Replaces the password when the code is right, unexpired and within its 3 tries.
    static bool AppliquerCodeRecuperation(SqlConnection& connection, const QString& login, const QString& code,
                                          const QString& nouveauMotDePasse, QString& message);

    // At least 8 UTF-16 units, one ASCII letter and one ASCII digit.
    static bool MotDePasseValide(const QString& motDePasse, QString& message);
    // "ORVSHA256$30000$<salt>$<hash>" with a fresh salt.
    static QString CreerHashMotDePasse(const QString& motDePasse);
    static bool VerifierHashMotDePasse(const QString& motDePasse, const QString& stocke);
    // First character, "***" and the part from the "@".
    static QString MasquerEmail(const QString& email);
    // One journal line of this component; errors of the insert are swallowed.
    static void JournaliserAction(SqlConnection& connection, const QString& login, const QString& operation,
                                  const QString& message, const QString& resultat);

    // Logins are unique ignoring the case of ASCII letters: true when another user (not
    // `saufUserId`) already has this login, trimmed.
    static bool LoginDejaUtilise(SqlConnection& connection, const QString& login, qint64 saufUserId = 0);
    // Active level-9 users that have a password, `saufUserId` left out: the administrators that
    // can still sign in.
    static int NombreAdministrateursUtilisables(SqlConnection& connection, qint64 saufUserId = 0);

    // Building blocks, public for the known-answer checks.
    // Upper-case hex of the iterated SHA-256 over the UTF-8 of salt and password.
    static QString HashInterne(const QString& motDePasse, const QString& sel, int iterations);
    // Upper-case hex of SHA-256 of (login upper-cased + "|" + nonce + "|" + code).
    static QString HashCodeRecuperation(const QString& login, const QString& nonce, const QString& code);
    // Equal texts, compared in a time that does not depend on where they differ.
    static bool ComparaisonConstante(const QString& a, const QString& b);
    // 32 upper-case hexadecimal characters from a new UUID.
    static QString NouveauSel();
    // 6 decimal digits.
    static QString NouveauCode();
};
