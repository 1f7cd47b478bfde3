/*
 * Keeps the users table of an SQLite base and its security rules: the schema upgrade, salted
 * iterated password hashes, login with a temporary lock, and recovery codes sent by e-mail. Each
 * method that reads or writes T_USERS first goes through EnsureSchema, directly or through another
 * method. EnsureSchema returns at once when nothing is missing. Otherwise it adds the columns,
 * marks the initial administrator and creates the protecting triggers in one immediate
 * transaction. Login and recovery keep their state in the user's row (failed_attempts,
 * locked_until_num, the reset_* columns), with moments as day numbers compared to the millisecond.
 * Row changes and their journal lines in T_LOG_OPERATIONS are committed together, and a failing
 * journal write is ignored.
 */
#include "access/UORVSecurityUsers.h"

#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QUuid>
#include <cmath>
#include <exception>

using Regional::SameText;
using Regional::Trim;
using Regional::UpperCase;

namespace {

// Written into the source column of every journal line this file inserts.
const char* const kSource = "ORVSecurityUsers";
// First field of a stored hash; VerifierHashMotDePasse rejects any other tag, comparing without
// regard to case.
const char* const kTagHash = "ORVSHA256";
const char* const kMessageProtection = "Administrateur initial protege";
// Range of iteration counts that verification accepts; a stored hash whose count is outside it
// never verifies, which bounds the work of one check.
constexpr int kIterationsMin = 1000;
constexpr int kIterationsMax = 500000;
// Lock and recovery code both last 10 minutes.
constexpr double kDixMinutes = 1.0 / 144.0;

// IF NOT EXISTS leaves an existing table as it is, so the security columns are added one by one by
// EnsureSchema rather than here; older tables get them the same way.
const char* const kCreationUsers =
    "CREATE TABLE IF NOT EXISTS T_USERS ("
    "user_id INTEGER PRIMARY KEY AUTOINCREMENT, user_login TEXT(50) UNIQUE NOT NULL, user_nom TEXT(120), "
    "user_fonction TEXT(80), user_email TEXT(100), cv TEXT(255), niveau_acces INTEGER DEFAULT 6, "
    "user_droits TEXT(20), user_actif INTEGER DEFAULT 1, date_creation DATE, heure_creation TIME, "
    "user_creation TEXT(50), date_modification DATE, heure_modification TIME, user_modification TEXT(50))";

// A column name and its SQL type text, pasted as they are into ALTER TABLE ... ADD COLUMN.
struct Colonne {
    const char* nom;
    const char* type;
};

// schemaComplet and EnsureSchema both walk this list, so a column added here is created in
// existing bases at the next start. The defaults of 0 leave existing rows unlocked, with no
// pending reset and no initial mark.
const Colonne kColonnesSecurite[] = {
    {"password_hash", "TEXT(255)"},
    {"password_change_required", "INTEGER DEFAULT 0"},
    {"failed_attempts", "INTEGER DEFAULT 0"},
    {"locked_until_num", "REAL DEFAULT 0"},
    {"last_login_num", "REAL DEFAULT 0"},
    {"reset_code_hash", "TEXT(255)"},
    {"reset_nonce", "TEXT(80)"},
    {"reset_expires_num", "REAL DEFAULT 0"},
    {"reset_attempts", "INTEGER DEFAULT 0"},
    {"admin_initial", "INTEGER DEFAULT 0"},
};

// These names must match the names in the CREATE TRIGGER texts below: triggerExiste looks them up
// to decide whether the schema is complete.
const char* const kTriggerSuppression = "TRG_T_USERS_PROTECT_ADMIN_INITIAL_DELETE";
const char* const kTriggerDrapeau = "TRG_T_USERS_PROTECT_ADMIN_INITIAL_FLAG";

// Any DELETE that reaches the marked row fails with the message 'Administrateur initial protege'.
// RAISE(ABORT) undoes the whole statement, not only that row.
const char* const kCreationTriggerSuppression =
    "CREATE TRIGGER IF NOT EXISTS TRG_T_USERS_PROTECT_ADMIN_INITIAL_DELETE BEFORE DELETE ON T_USERS "
    "FOR EACH ROW WHEN COALESCE(OLD.admin_initial, 0) = 1 "
    "BEGIN SELECT RAISE(ABORT, 'Administrateur initial protege'); END";
// Only clearing the mark is refused. Setting it from 0 to 1, and updating the other columns of the
// marked row, still pass.
const char* const kCreationTriggerDrapeau =
    "CREATE TRIGGER IF NOT EXISTS TRG_T_USERS_PROTECT_ADMIN_INITIAL_FLAG BEFORE UPDATE OF admin_initial ON T_USERS "
    "FOR EACH ROW WHEN COALESCE(OLD.admin_initial, 0) = 1 AND COALESCE(NEW.admin_initial, 0) <> 1 "
    "BEGIN SELECT RAISE(ABORT, 'Administrateur initial protege'); END";

// One row only, and only while no row carries the mark: a "SYSTEM" row first, then the oldest.
const char* const kMarquageAdminInitial =
    "UPDATE T_USERS SET admin_initial = 1 WHERE user_id = ("
    " SELECT user_id FROM T_USERS WHERE niveau_acces >= 9 AND COALESCE(password_hash, '') <> '' "
    " ORDER BY CASE WHEN UPPER(COALESCE(user_creation, '')) = 'SYSTEM' "
    "   OR UPPER(COALESCE(user_modification, '')) = 'SYSTEM' THEN 0 ELSE 1 END, user_id LIMIT 1) "
    "AND NOT EXISTS (SELECT 1 FROM T_USERS WHERE COALESCE(admin_initial, 0) = 1)";

// For the ASCII constants of this file.
QString L(const char* s) { return QString::fromLatin1(s); }

// An SqlError gives its own message; any other exception gives its what() text.
QString texteErreur(const std::exception& e)
{
    if (const auto* sql = dynamic_cast<const SqlError*>(&e)) return sql->message();
    return QString::fromUtf8(e.what());
}

// Lower-case hex. NouveauCode relies on this when it turns the letters 'a' to 'f' into values.
QString sha256HexMinuscule(const QByteArray& octets)
{
    return QString::fromLatin1(QCryptographicHash::hash(octets, QCryptographicHash::Sha256).toHex());
}

// Moments are compared to the millisecond: a stored end moment and "now" computed from the same
// clock reading must compare equal, whatever the rounding of the day fraction.
qint64 millisecondes(double jours) { return std::llround(jours * 86400000.0); }

// The clock as a day number, the unit of locked_until_num, reset_expires_num and last_login_num.
double maintenantJours() { return Regional::ToDays(appClock().now()); }

// SameText ignores case, as SQLite does for column names.
bool colonneExiste(SqlConnection& connection, const QString& nom)
{
    SqlQuery q(connection, QStringLiteral("SELECT name FROM pragma_table_info('T_USERS')"));
    while (q.next()) {
        if (SameText(q.text(0), nom)) return true;
    }
    return false;
}

bool triggerExiste(SqlConnection& connection, const char* nom)
{
    SqlQuery q(connection, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = :n"));
    q.bind("n", L(nom));
    return q.next();
}

// UPPER(name) also finds the table when it was created under another case, such as t_users.
bool tableUsersExiste(SqlConnection& connection)
{
    SqlQuery q(connection,
               QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND UPPER(name) = 'T_USERS'"));
    return q.next();
}

// True when the schema is already complete and no row waits for the initial mark, so that a login
// takes no write lock.
bool schemaComplet(SqlConnection& connection)
{
    if (!tableUsersExiste(connection)) return false;
    for (const Colonne& c : kColonnesSecurite) {
        if (!colonneExiste(connection, L(c.nom))) return false;
    }
    if (!triggerExiste(connection, kTriggerSuppression) || !triggerExiste(connection, kTriggerDrapeau)) return false;
    // Yields 1 when a row already carries the mark, or when no administrator with a password
    // exists to receive it. Example: one level 9 row with a hash and no mark gives 0, so
    // EnsureSchema still runs to mark it.
    SqlQuery q(connection,
               QStringLiteral("SELECT EXISTS (SELECT 1 FROM T_USERS WHERE COALESCE(admin_initial, 0) = 1) OR NOT EXISTS "
                              "(SELECT 1 FROM T_USERS WHERE niveau_acces >= 9 AND COALESCE(password_hash, '') <> '')"));
    // A query that returns no row counts as incomplete.
    return q.next() && q.integer(0) != 0;
}

// Runs `travail` inside a write transaction taken at once (BEGIN IMMEDIATE), so that two programs
// starting together never both decide to create the same column; inside a caller's transaction
// it simply runs there.
template <class F>
void dansTransactionImmediate(SqlConnection& connection, F travail)
{
    // SQLite cannot nest BEGIN, so the work joins the caller's transaction, and the caller's
    // commit or rollback covers it.
    if (connection.inTransaction()) {
        travail();
        return;
    }
    // The write lock is taken before anything is read. A second program blocks or fails here,
    // instead of after it has seen the same missing column.
    connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        travail();
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
}

struct Horodatage {
    QString date;
    QString heure;
};

// Date and time come from the same clock reading, so the two columns they fill never straddle
// midnight.
Horodatage maintenantTexte()
{
    const QDateTime now = appClock().now();
    return {Regional::DateIso(now.date()), Regional::TimeText(now.time())};
}

// The e-mail check of the administrator creation: an "@" from the second character on, and a "."
// at least two characters after it.
bool emailAdministrateurValide(const QString& email)
{
    const qsizetype arobase = email.indexOf(u'@');
    if (arobase < 1) return false;
    return email.indexOf(u'.', arobase + 2) >= 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Schema

void TORVSecurityUsers::EnsureSchema(SqlConnection& connection)
{
    // A closed connection is left as it is, with no error.
    if (!connection.isOpen()) return;
    // The common case: a base already upgraded takes no write lock.
    if (schemaComplet(connection)) return;
    dansTransactionImmediate(connection, [&connection] {
        // Columns are checked again inside the lock, because another program may have added them
        // between schemaComplet and BEGIN IMMEDIATE.
        connection.exec(L(kCreationUsers));
        for (const Colonne& c : kColonnesSecurite) {
            const QString nom = L(c.nom);
            if (!colonneExiste(connection, nom))
                connection.exec(QStringLiteral("ALTER TABLE T_USERS ADD COLUMN %1 %2").arg(nom, L(c.type)));
        }
        // Runs on every upgrade pass; its NOT EXISTS makes it change nothing once any row carries
        // the mark.
        connection.exec(L(kMarquageAdminInitial));
        connection.exec(L(kCreationTriggerSuppression));
        connection.exec(L(kCreationTriggerDrapeau));
    });
}

// ---------------------------------------------------------------------------------------------
// Hashes

QString TORVSecurityUsers::NouveauSel()
{
    // 32 upper-case hex digits, with no braces or dashes, so it never contains the '$' that
    // separates a stored hash. It is also used as the recovery nonce.
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

// Round 1 hashes "sel|motDePasse". Each further round hashes the lower-case hex of the previous
// round followed by "|sel|motDePasse". Only the final result is upper-cased. Example with 3
// iterations: h1 = hex(sha(s|p)), h2 = hex(sha(h1|s|p)), h3 = hex(sha(h2|s|p)), and the method
// returns h3 in upper case. Changing the case of the intermediate hex would change every stored
// hash.
QString TORVSecurityUsers::HashInterne(const QString& motDePasse, const QString& sel, int iterations)
{
    const QByteArray selUtf8 = sel.toUtf8();
    const QByteArray suite = QByteArray("|") + selUtf8 + '|' + motDePasse.toUtf8();
    QByteArray h = QCryptographicHash::hash(selUtf8 + '|' + motDePasse.toUtf8(), QCryptographicHash::Sha256).toHex();
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // Starts at 2 because round 1 is computed above; an iteration count of 1 or less gives that
    // single round.
    for (int i = 2; i <= iterations; ++i) {
        sha.reset();
        sha.addData(h);
        sha.addData(suite);
        h = sha.result().toHex();
    }
    return QString::fromLatin1(h).toUpper();
}

// Stored as "ORVSHA256$<IterationsHash>$<salt>$<HASH>". The count is kept in the string, so older
// hashes still verify with their own count after IterationsHash changes, as long as that count
// stays within the accepted range.
QString TORVSecurityUsers::CreerHashMotDePasse(const QString& motDePasse)
{
    const QString sel = NouveauSel();
    return L(kTagHash) + u'$' + QString::number(IterationsHash) + u'$' + sel + u'$' +
           HashInterne(motDePasse, sel, IterationsHash);
}

bool TORVSecurityUsers::VerifierHashMotDePasse(const QString& motDePasse, const QString& stocke)
{
    const QStringList parties = stocke.split(u'$');
    // Exactly four fields. An empty or malformed value, such as a missing password_hash, returns
    // false here.
    if (parties.size() != 4) return false;
    if (!SameText(parties[0], L(kTagHash))) return false;
    bool ok = false;
    // A count that is not a base-10 number sets ok to false and is rejected.
    const int iterations = parties[1].toInt(&ok, 10);
    if (!ok || iterations < kIterationsMin || iterations > kIterationsMax) return false;
    // The stored hex is upper-cased because HashInterne returns upper case, so a lower-case stored
    // hash still matches.
    return ComparaisonConstante(HashInterne(motDePasse, parties[2], iterations), UpperCase(parties[3]));
}

// Strings of different lengths return at once. Otherwise every character is visited and the
// differences are ORed together, so the time taken does not depend on where the first mismatch is.
bool TORVSecurityUsers::ComparaisonConstante(const QString& a, const QString& b)
{
    if (a.size() != b.size()) return false;
    char16_t acc = 0;
    for (qsizetype i = 0; i < a.size(); ++i) acc |= static_cast<char16_t>(a[i].unicode() ^ b[i].unicode());
    return acc == 0;
}

QString TORVSecurityUsers::HashCodeRecuperation(const QString& login, const QString& nonce, const QString& code)
{
    // The trimmed, upper-cased login lets the code work whatever case the user types. The
    // per-request nonce makes the same six digits hash differently in two requests.
    const QString texte = UpperCase(Trim(login)) + u'|' + nonce + u'|' + code;
    return sha256HexMinuscule(texte.toUtf8()).toUpper();
}

QString TORVSecurityUsers::NouveauCode()
{
    // A random UUID and the current time to the millisecond feed the digest.
    const QString texte = QUuid::createUuid().toString(QUuid::WithBraces).toUpper() + u'|' +
                          appClock().now().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    const QString d = sha256HexMinuscule(texte.toUtf8());
    QString code;
    // Each of the first six hex characters becomes its value modulo 10. Example: 'c' is 12 and
    // gives '2', and '7' gives '7'.
    for (int i = 0; i < 6; ++i) {
        const char16_t c = d[i].unicode();
        const int valeur = (c >= u'0' && c <= u'9') ? c - u'0' : c - u'a' + 10;
        code += QChar(u'0' + valeur % 10);
    }
    return code;
}

// ---------------------------------------------------------------------------------------------
// Rules

bool TORVSecurityUsers::MotDePasseValide(const QString& motDePasse, QString& message)
{
    message.clear();
    // Length in UTF-16 units, so a character outside the BMP counts as two.
    if (motDePasse.size() < 8) {
        message = QStringLiteral("Le mot de passe doit contenir au moins 8 caracteres.");
        return false;
    }
    bool lettre = false;
    bool chiffre = false;
    // Only ASCII letters and digits count: a password made only of accented letters and digits
    // fails the letter rule.
    for (const QChar ch : motDePasse) {
        const char16_t c = ch.unicode();
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) lettre = true;
        if (c >= u'0' && c <= u'9') chiffre = true;
    }
    if (!lettre || !chiffre) {
        message = QStringLiteral("Le mot de passe doit contenir au moins une lettre et un chiffre.");
        return false;
    }
    return true;
}

QString TORVSecurityUsers::MasquerEmail(const QString& email)
{
    const qsizetype arobase = email.indexOf(u'@');
    if (arobase < 1) return QStringLiteral("email non renseigne");
    // The first character whole, even when it takes two UTF-16 units.
    const qsizetype premier = (email[0].isHighSurrogate() && arobase > 1) ? 2 : 1;
    return email.left(premier) + QStringLiteral("***") + email.mid(arobase);
}

void TORVSecurityUsers::JournaliserAction(SqlConnection& connection, const QString& login, const QString& operation,
                                          const QString& message, const QString& resultat)
{
    if (!connection.isOpen()) return;
    try {
        const Horodatage h = maintenantTexte();
        // A cached statement reused on every call, so it is reset after exec to take new bindings.
        // user_niveau is always written as 0.
        SqlQuery& q = connection.cached(
            QStringLiteral("INSERT INTO T_LOG_OPERATIONS (date_log, heure_log, user_login, user_niveau, operation, "
                           "message, resultat, source) VALUES (:d, :h, :u, 0, :op, :msg, :res, :src)"));
        q.bind("d", h.date)
            .bind("h", h.heure)
            .bind("u", login)
            .bind("op", operation)
            .bind("msg", message)
            .bind("res", resultat)
            .bind("src", L(kSource));
        q.exec();
        q.reset();
    } catch (...) {
        // The journal never disturbs a login.
    }
}

// ---------------------------------------------------------------------------------------------
// Administrators

bool TORVSecurityUsers::AdministrateurInitialRequis(SqlConnection& connection)
{
    // Looks only at usable administrators (active, level 9 or more, with a hash); the
    // admin_initial mark plays no part.
    return NombreAdministrateursUtilisables(connection) == 0;
}

int TORVSecurityUsers::NombreAdministrateursUtilisables(SqlConnection& connection, qint64 saufUserId)
{
    EnsureSchema(connection);
    // A NULL user_actif is not counted, since only 1 matches. Rows whose user_id equals saufUserId
    // are left out of the count.
    SqlQuery q(connection, QStringLiteral("SELECT COUNT(*) FROM T_USERS WHERE niveau_acces >= 9 AND user_actif = 1 "
                                          "AND COALESCE(password_hash, '') <> '' AND user_id <> :sauf"));
    q.bind("sauf", saufUserId);
    return q.next() ? static_cast<int>(q.integer(0)) : 0;
}

bool TORVSecurityUsers::LoginDejaUtilise(SqlConnection& connection, const QString& login, qint64 saufUserId)
{
    EnsureSchema(connection);
    SqlQuery q(connection,
               QStringLiteral("SELECT 1 FROM T_USERS WHERE UPPER(user_login) = :login AND user_id <> :sauf LIMIT 1"));
    // Trimmed and compared without regard to case, as in every login lookup of this file.
    q.bind("login", UpperCase(Trim(login))).bind("sauf", saufUserId);
    return q.next();
}

bool TORVSecurityUsers::CreerAdministrateurInitial(SqlConnection& connection, const QString& login, const QString& nom,
                                                   const QString& email, const QString& motDePasse, QString& message)
{
    message.clear();
    const QString loginT = Trim(login);
    const QString nomT = Trim(nom);
    const QString emailT = Trim(email);
    // The checks run in order, and only the first failure's message is returned.
    if (loginT.isEmpty()) {
        message = QStringLiteral("Le login administrateur est obligatoire.");
        return false;
    }
    if (nomT.isEmpty()) {
        message = QStringLiteral("Le nom de l'administrateur est obligatoire.");
        return false;
    }
    if (!emailAdministrateurValide(emailT)) {
        message = QStringLiteral("Une adresse email valide est obligatoire.");
        return false;
    }
    if (!MotDePasseValide(motDePasse, message)) return false;

    try {
        EnsureSchema(connection);
        const QString hash = CreerHashMotDePasse(motDePasse);
        const Horodatage h = maintenantTexte();
        SqlTransaction tx(connection);

        // The new or updated administrator receives the mark only when no row carries it yet.
        SqlQuery marque(connection, QStringLiteral("SELECT 1 FROM T_USERS WHERE COALESCE(admin_initial, 0) = 1"));
        const int initial = marque.next() ? 0 : 1;
        marque.reset();

        // MIN(user_id) picks the oldest of the rows whose logins differ only in case.
        SqlQuery existant(connection,
                          QStringLiteral("SELECT MIN(user_id) FROM T_USERS WHERE UPPER(user_login) = :login"));
        existant.bind("login", UpperCase(loginT));
        const bool trouve = existant.next() && !existant.isNull(0);
        const qint64 premier = trouve ? existant.integer(0) : 0;
        existant.reset();
        // Example: rows 4 "admin" and 7 "ADMIN" with no mark anywhere: all rows with that login
        // get the new password, row 4 gets admin_initial 1 and row 7 gets 0. A row already marked
        // keeps its 1, which the flag trigger would otherwise refuse to clear.
        if (trouve) {
            // Logins that differ only in case may exist in older bases: only the first of them may
            // become the initial administrator, so that the mark stays on one row.
            SqlQuery u(connection,
                       QStringLiteral(
                           "UPDATE T_USERS SET user_nom = :nom, user_email = :email, cv = '', password_hash = :hash, "
                           "niveau_acces = 9, user_droits = 'ADMIN', user_actif = 1, admin_initial = CASE "
                           "WHEN COALESCE(admin_initial, 0) = 1 THEN 1 WHEN user_id = :premier THEN :initial ELSE 0 END, "
                           "password_change_required = 0, failed_attempts = 0, locked_until_num = 0, "
                           "date_modification = :d, heure_modification = :h, user_modification = 'SYSTEM' "
                           "WHERE UPPER(user_login) = :login"));
            u.bind("nom", nomT)
                .bind("email", emailT)
                .bind("hash", hash)
                .bind("premier", premier)
                .bind("initial", initial)
                .bind("d", h.date)
                .bind("h", h.heure)
                .bind("login", UpperCase(loginT));
            u.exec();
        } else {
            // Created by 'SYSTEM', the author kMarquageAdminInitial prefers when it later looks
            // for a row to mark.
            SqlQuery i(connection,
                       QStringLiteral("INSERT INTO T_USERS (user_login, user_nom, user_email, cv, password_hash, "
                                      "niveau_acces, user_droits, user_actif, admin_initial, password_change_required, "
                                      "date_creation, heure_creation, user_creation) VALUES (:login, :nom, :email, '', "
                                      ":hash, 9, 'ADMIN', 1, :initial, 0, :d, :h, 'SYSTEM')"));
            i.bind("login", loginT)
                .bind("nom", nomT)
                .bind("email", emailT)
                .bind("hash", hash)
                .bind("initial", initial)
                .bind("d", h.date)
                .bind("h", h.heure);
            i.exec();
        }
        // Journaled inside the transaction, so the line is committed with the row.
        JournaliserAction(connection, loginT, QStringLiteral("UTILISATEUR_CREATION_ADMIN"),
                          QStringLiteral("Administrateur initial cree ou securise"), QStringLiteral("OK"));
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        message = texteErreur(e);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Login

bool TORVSecurityUsers::Authentifier(SqlConnection& connection, const QString& login, const QString& motDePasse,
                                     TORVUtilisateur& utilisateur, QString& message)
{
    // Outputs are cleared first, so a refusal never leaves a previous user in place.
    utilisateur = TORVUtilisateur();
    message.clear();
    EnsureSchema(connection);
    const QString loginT = Trim(login);
    const QString operation = QStringLiteral("CONNEXION");
    // Every refusal goes through here: it sets the message, writes a journal line with the given
    // result, and returns false.
    auto refuser = [&](const QString& texte, const char* resultat) {
        message = texte;
        JournaliserAction(connection, loginT, operation, texte, L(resultat));
        return false;
    };
    // The same text is used for an unknown login and a wrong password, so the reply does not tell
    // the two apart.
    const QString texteIncorrect = QStringLiteral("Utilisateur ou mot de passe incorrect.");

    SqlQuery q(connection, QStringLiteral("SELECT user_id, user_login, user_nom, user_email, niveau_acces, user_droits, "
                                          "user_actif, password_hash, failed_attempts, locked_until_num FROM T_USERS "
                                          "WHERE UPPER(user_login) = :login LIMIT 1"));
    q.bind("login", UpperCase(loginT));
    // An unknown login has no row whose counter could be raised.
    if (!q.next()) return refuser(texteIncorrect, "REFUSE");

    const qint64 id = q.integer(0);
    // A NULL user_actif counts as active; only an explicit 0 refuses.
    const bool inactif = !q.isNull(6) && q.integer(6) == 0;
    const double bloqueJusqua = q.real(9);
    const QString hashStocke = q.text(7);
    const qint64 echecsStockes = q.integer(8);
    TORVUtilisateur lu;
    lu.Id = static_cast<qint32>(id);
    lu.Login = q.text(1);
    lu.Nom = q.text(2);
    lu.Email = q.text(3);
    lu.Niveau = static_cast<qint32>(q.integer(4));
    lu.Droits = q.text(5);
    q.reset();
    if (inactif) return refuser(QStringLiteral("Ce compte utilisateur est desactive."), "REFUSE");

    const double maintenant = maintenantJours();
    // While the lock runs, even the right password is refused and the counters stay unchanged.
    // Example: a lock set at 10:00 ends at 10:10:00.000, and a login at exactly that millisecond
    // goes on.
    if (millisecondes(bloqueJusqua) > millisecondes(maintenant)) {
        const QString fin = Regional::FromDays(bloqueJusqua).time().toString(QStringLiteral("hh:mm"));
        return refuser(QStringLiteral("Compte temporairement bloque. Reessayez apres ") + fin + u'.', "BLOQUE");
    }

    // The user row and its journal line change together.
    SqlTransaction tx(connection);
    // Success clears the failure counter and the lock, and records the moment of the login.
    if (VerifierHashMotDePasse(motDePasse, hashStocke)) {
        utilisateur = lu;
        SqlQuery u(connection, QStringLiteral("UPDATE T_USERS SET failed_attempts = 0, locked_until_num = 0, "
                                              "last_login_num = :now WHERE user_id = :id"));
        u.bind("now", maintenant).bind("id", id);
        u.exec();
        JournaliserAction(connection, utilisateur.Login, operation, QStringLiteral("Connexion Clarvel acceptee"),
                          QStringLiteral("OK"));
        tx.commit();
        return true;
    }

    // Each failure raises the stored count by one. When the new count reaches EchecsAvantBlocage,
    // the count goes back to 0 and a lock of ten minutes starts, so after the lock the user has a
    // full new series of tries.
    const qint64 echecs = echecsStockes + 1;
    if (echecs < EchecsAvantBlocage) {
        SqlQuery u(connection, QStringLiteral("UPDATE T_USERS SET failed_attempts = :n WHERE user_id = :id"));
        u.bind("n", echecs).bind("id", id);
        u.exec();
    } else {
        SqlQuery u(connection,
                   QStringLiteral("UPDATE T_USERS SET failed_attempts = 0, locked_until_num = :fin WHERE user_id = :id"));
        u.bind("fin", maintenant + kDixMinutes).bind("id", id);
        u.exec();
    }
    // refuser's false is not needed here. The commit comes after the journal line, so the counter
    // change and the line are kept together.
    refuser(texteIncorrect, "REFUSE");
    tx.commit();
    return false;
}

bool TORVSecurityUsers::DefinirMotDePasse(SqlConnection& connection, qint64 userId, const QString& motDePasse,
                                          const QString& auteur, QString& message)
{
    message.clear();
    if (!MotDePasseValide(motDePasse, message)) return false;
    try {
        EnsureSchema(connection);
        const QString hash = CreerHashMotDePasse(motDePasse);
        const Horodatage h = maintenantTexte();
        SqlTransaction tx(connection);
        // Besides the hash, this clears the lock, the failure counter, the change-required flag
        // and any pending recovery code, so an old code stops working.
        SqlQuery u(connection,
                   QStringLiteral("UPDATE T_USERS SET password_hash = :hash, cv = '', password_change_required = 0, "
                                  "failed_attempts = 0, locked_until_num = 0, reset_code_hash = '', reset_nonce = '', "
                                  "reset_expires_num = 0, reset_attempts = 0, date_modification = :d, "
                                  "heure_modification = :h, user_modification = :auteur WHERE user_id = :id"));
        u.bind("hash", hash).bind("d", h.date).bind("h", h.heure).bind("auteur", auteur).bind("id", userId);
        // exec returns the number of rows changed; 0 means no user has that id, and the method
        // returns without committing.
        if (u.exec() < 1) {
            message = QStringLiteral("Utilisateur introuvable.");
            return false;
        }
        JournaliserAction(connection, auteur, QStringLiteral("UTILISATEUR_MOT_DE_PASSE"),
                          QStringLiteral("Mot de passe redefini"), QStringLiteral("OK"));
        tx.commit();
        return true;
    } catch (const std::exception& e) {
        message = texteErreur(e);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Recovery codes

bool TORVSecurityUsers::CreerCodeRecuperation(SqlConnection& connection, const QString& login, QString& email,
                                              QString& code, QString& message)
{
    email.clear();
    code.clear();
    message.clear();
    EnsureSchema(connection);
    const QString loginT = Trim(login);
    const QString loginMaj = UpperCase(loginT);

    SqlQuery q(connection, QStringLiteral("SELECT user_id, user_email, user_actif FROM T_USERS "
                                          "WHERE UPPER(user_login) = :login LIMIT 1"));
    q.bind("login", loginMaj);
    // An unknown login and an inactive account get the same message.
    if (!q.next() || (!q.isNull(2) && q.integer(2) == 0)) {
        message = QStringLiteral("Utilisateur introuvable ou inactif.");
        return false;
    }
    const QString adresse = Trim(q.text(1));
    q.reset();
    // Only requires an '@' after the first character, a looser check than the one used when
    // creating the administrator.
    if (adresse.indexOf(u'@') < 1) {
        message = QStringLiteral("Aucun email valide n'est associe a cet utilisateur. "
                                 "Demandez la reinitialisation a un administrateur.");
        return false;
    }

    // Every request gets a new nonce and code and sets the attempts back to 0, which replaces any
    // earlier code.
    const QString nonce = NouveauSel();
    const QString nouveau = NouveauCode();
    SqlTransaction tx(connection);
    SqlQuery u(connection, QStringLiteral("UPDATE T_USERS SET reset_code_hash = :hash, reset_nonce = :nonce, "
                                          "reset_expires_num = :fin, reset_attempts = 0 WHERE UPPER(user_login) = :login"));
    u.bind("hash", HashCodeRecuperation(loginT, nonce, nouveau))
        .bind("nonce", nonce)
        .bind("fin", maintenantJours() + kDixMinutes)
        .bind("login", loginMaj);
    // Every row whose login matches without regard to case receives the same code hash.
    u.exec();
    // The journal holds only the masked address, never the code.
    JournaliserAction(connection, loginT, QStringLiteral("MOT_DE_PASSE_OUBLIE"),
                      QStringLiteral("Code temporaire genere pour ") + MasquerEmail(adresse), QStringLiteral("OK"));
    tx.commit();
    // The address and the plain code are handed back only after the commit, so the caller never
    // sends a code that was not stored.
    email = adresse;
    code = nouveau;
    return true;
}

bool TORVSecurityUsers::AppliquerCodeRecuperation(SqlConnection& connection, const QString& login, const QString& code,
                                                  const QString& nouveauMotDePasse, QString& message)
{
    message.clear();
    // The password rules are checked first, so a weak password does not use up a code attempt.
    if (!MotDePasseValide(nouveauMotDePasse, message)) return false;
    EnsureSchema(connection);
    const QString loginT = Trim(login);

    SqlQuery q(connection, QStringLiteral("SELECT user_id, reset_code_hash, reset_nonce, reset_expires_num, "
                                          "reset_attempts FROM T_USERS WHERE UPPER(user_login) = :login LIMIT 1"));
    q.bind("login", UpperCase(loginT));
    if (!q.next()) {
        message = QStringLiteral("Demande de recuperation introuvable.");
        return false;
    }
    const qint64 id = q.integer(0);
    const QString hashStocke = q.text(1);
    const QString nonce = q.text(2);
    const double fin = q.real(3);
    const qint64 essais = q.integer(4);
    q.reset();
    // An empty hash means no pending request, or one already used or cleared by DefinirMotDePasse.
    // At exactly the end millisecond the code is still accepted.
    if (hashStocke.isEmpty() || millisecondes(maintenantJours()) > millisecondes(fin)) {
        message = QStringLiteral("Le code est absent ou expire. Demandez un nouveau code.");
        return false;
    }
    // Once the limit is reached, further tries are refused without being counted or checked.
    if (essais >= EssaisCodeMax) {
        message = QStringLiteral("Trop d'essais. Demandez un nouveau code.");
        return false;
    }
    // The typed code is trimmed; HashCodeRecuperation trims and upper-cases the login itself.
    const QString calcule = HashCodeRecuperation(loginT, nonce, Trim(code));
    const QString operation = QStringLiteral("MOT_DE_PASSE_RECUPERATION");
    // DefinirMotDePasse runs its own transaction and journal line, and clears the reset columns,
    // so the code cannot be used twice. The second journal line records that a code was used.
    if (ComparaisonConstante(calcule, UpperCase(hashStocke))) {
        if (!DefinirMotDePasse(connection, id, nouveauMotDePasse, loginT, message)) return false;
        JournaliserAction(connection, loginT, operation, QStringLiteral("Mot de passe reinitialise avec un code email"),
                          QStringLiteral("OK"));
        return true;
    }
    SqlTransaction tx(connection);
    // COALESCE treats a NULL counter as 0, so the first wrong code stores 1.
    SqlQuery u(connection,
               QStringLiteral("UPDATE T_USERS SET reset_attempts = COALESCE(reset_attempts, 0) + 1 WHERE user_id = :id"));
    u.bind("id", id);
    u.exec();
    message = QStringLiteral("Code de recuperation incorrect.");
    JournaliserAction(connection, loginT, operation, message, QStringLiteral("REFUSE"));
    tx.commit();
    return false;
}
