// Users and security rules: hashes, password rule, initial administrator, lockout, recovery codes.
#include "access/UORVSecurityUsers.h"
#include "platform/Regional.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

namespace {

using Sec = TORVSecurityUsers;

// A stored hash is four '$'-separated parts: tag, iteration count, salt, hash; kHashSecret12 is
// the value KnownAnswers expects HashInterne to give for "Secret12" with this salt and 30000
// iterations.
const QString kSel = QStringLiteral("00112233445566778899AABBCCDDEEFF");
const QString kHashSecret12 = QStringLiteral("676CA39EC6B722A529D88E02FE5A6321480EEC143F4B30B1B074AA2AA53F7D56");
const QString kStockeSecret12 = QStringLiteral("ORVSHA256$30000$") + kSel + u'$' + kHashSecret12;

// The pinned start moment; journal dates, the lock end shown as 09:25 and last_login_num are all
// checked against it.
const QDateTime kT0(QDate(2025, 3, 14), QTime(9, 15, 0));

// A fresh installation on a pinned clock, with the security schema in place.
struct Base {
    // Members are built in declaration order, so the clock is pinned before inst is created;
    // EnsureSchema then adds the security columns and triggers to the fresh database.
    Base() : clock(kT0) { Sec::EnsureSchema(inst.db()); }
    SqlConnection& db() { return inst.db(); }
    QString scalar(const QString& sql) { return inst.scalar(sql); }

    // Creates the initial administrator (the seed row "ADMIN") with this password.
    void creerAdmin(const QString& mdp = QStringLiteral("Secret12"))
    {
        QString msg;
        ASSERT_TRUE(Sec::CreerAdministrateurInitial(db(), QStringLiteral("admin"), QStringLiteral("Admin"),
                                                    QStringLiteral("admin@societe.example"), mdp, msg))
            << msg.toStdString();
    }
    // Inserts a user straight into T_USERS, bypassing the creation rules; an empty mdp stores a
    // NULL hash, giving an account with no password. Returns the new user_id.
    qint64 ajouterUtilisateur(const QString& login, int niveau, const QString& mdp, int actif = 1,
                              const QString& email = QStringLiteral("user@societe.example"))
    {
        SqlQuery q(db(), QStringLiteral("INSERT INTO T_USERS (user_login, user_nom, user_email, niveau_acces, "
                                        "user_droits, user_actif, password_hash) VALUES (:l, 'Nom', :e, :n, 'CONSULT', "
                                        ":a, :h)"));
        q.bind("l", login).bind("e", email).bind("n", niveau).bind("a", actif);
        q.bind("h", mdp.isEmpty() ? QString() : Sec::CreerHashMotDePasse(mdp));
        q.exec();
        return db().lastInsertId();
    }
    // Wraps Authentifier and copies its message and user out only when the caller passes a
    // pointer.
    bool login(const QString& l, const QString& mdp, QString* msg = nullptr, TORVUtilisateur* u = nullptr)
    {
        TORVUtilisateur user;
        QString m;
        const bool ok = Sec::Authentifier(db(), l, mdp, user, m);
        if (msg) *msg = m;
        if (u) *u = user;
        return ok;
    }

    ScopedFixedClock clock;
    TempInstallation inst;
};

// ---------------------------------------------------------------------------------------------
// Hashes

TEST(SecurityHash, KnownAnswers)
{
    // HashInterne takes password, salt and iteration count; VerifierHashMotDePasse splits a stored
    // value into those parts and recomputes the hash to compare.
    EXPECT_EQ(Sec::HashInterne(QStringLiteral("Secret12"), kSel, 30000), kHashSecret12);
    EXPECT_TRUE(Sec::VerifierHashMotDePasse(QStringLiteral("Secret12"), kStockeSecret12));
    EXPECT_FALSE(Sec::VerifierHashMotDePasse(QStringLiteral("Secret13"), kStockeSecret12));
    // HashCodeRecuperation takes login, nonce and six-digit code, in that order.
    EXPECT_EQ(Sec::HashCodeRecuperation(QStringLiteral("ADMIN"), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                                        QStringLiteral("042917")),
              QStringLiteral("5E95004069DBE644FE8CFE8A6016B146771A2CCBED772909B8DA7A06C9345420"));
    // The login is trimmed and upper-cased before it goes into the code's hash.
    EXPECT_EQ(Sec::HashCodeRecuperation(QStringLiteral(" admin "), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                                        QStringLiteral("042917")),
              QStringLiteral("5E95004069DBE644FE8CFE8A6016B146771A2CCBED772909B8DA7A06C9345420"));
}

TEST(SecurityHash, NewHashesHaveTheStoredShapeAndAFreshSalt)
{
    const QString a = Sec::CreerHashMotDePasse(QStringLiteral("Secret12"));
    const QString b = Sec::CreerHashMotDePasse(QStringLiteral("Secret12"));
    // 113 characters is "ORVSHA256$30000$" (16) plus a 32-character salt, one '$' and a
    // 64-character hash: 16 + 32 + 1 + 64.
    EXPECT_EQ(a.size(), 113);
    EXPECT_TRUE(a.startsWith(QStringLiteral("ORVSHA256$30000$")));
    // Both values hash the same password, so they differ only because each call draws a new salt.
    EXPECT_NE(a, b);
    EXPECT_TRUE(Sec::VerifierHashMotDePasse(QStringLiteral("Secret12"), a));
    EXPECT_TRUE(Sec::VerifierHashMotDePasse(QStringLiteral("Secret12"), b));
    // Used as typed: no trimming.
    EXPECT_FALSE(Sec::VerifierHashMotDePasse(QStringLiteral(" Secret12"), a));
    // Part 2 of the '$'-split value is the salt; it must be 32 characters and upper case.
    const QString sel = a.section(u'$', 2, 2);
    EXPECT_EQ(sel.size(), 32);
    EXPECT_EQ(sel, sel.toUpper());
}

TEST(SecurityHash, VerificationAcceptsTheRangesAndRefusesMalformedValues)
{
    const QString mdp = QStringLiteral("Secret12");
    // Builds a stored value around a real HashInterne result, so only the part a case changes
    // decides whether verification passes.
    auto stocke = [&](const QString& tag, int n, const QString& sel, bool minuscule) {
        QString h = Sec::HashInterne(mdp, sel, n);
        if (minuscule) h = h.toLower();
        return tag + u'$' + QString::number(n) + u'$' + sel + u'$' + h;
    };
    struct Cas {
        const char* nom;
        QString valeur;
        bool attendu;
    };
    const QString tag = QStringLiteral("ORVSHA256");
    // The accepted iteration range is 1000 to 500000 inclusive; 999 and 500001 are refused. Tag
    // and hash part are compared without case, the salt with case.
    const Cas cas[] = {
        {"lower-case tag", stocke(QStringLiteral("orvsha256"), 30000, kSel, false), true},
        {"lower-case hash part", stocke(tag, 30000, kSel, true), true},
        {"1000 iterations", stocke(tag, 1000, kSel, false), true},
        {"500000 iterations", stocke(tag, 500000, kSel, false), true},
        {"999 iterations", stocke(tag, 999, kSel, false), false},
        {"500001 iterations", tag + QStringLiteral("$500001$") + kSel + u'$' + kHashSecret12, false},
        {"count not a number", tag + QStringLiteral("$30k$") + kSel + u'$' + kHashSecret12, false},
        {"three parts", tag + QStringLiteral("$30000$") + kHashSecret12, false},
        {"five parts", kStockeSecret12 + QStringLiteral("$X"), false},
        {"empty", QString(), false},
        {"other tag", QStringLiteral("SHA256$30000$") + kSel + u'$' + kHashSecret12, false},
        // The salt is used as stored: its case matters.
        {"salt in lower case", tag + QStringLiteral("$30000$") + kSel.toLower() + u'$' + kHashSecret12, false},
        {"hash cut short", kStockeSecret12.left(kStockeSecret12.size() - 1), false},
    };
    for (const Cas& c : cas) EXPECT_EQ(Sec::VerifierHashMotDePasse(mdp, c.valeur), c.attendu) << c.nom;
}

TEST(SecurityHash, ConstantTimeComparisonAndRecoveryCodes)
{
    EXPECT_TRUE(Sec::ComparaisonConstante(QStringLiteral("ABC"), QStringLiteral("ABC")));
    EXPECT_FALSE(Sec::ComparaisonConstante(QStringLiteral("ABC"), QStringLiteral("ABD")));
    EXPECT_FALSE(Sec::ComparaisonConstante(QStringLiteral("ABC"), QStringLiteral("ABCD")));
    // Two empty strings compare equal; strings of different lengths never do, even when one is a
    // prefix of the other.
    EXPECT_TRUE(Sec::ComparaisonConstante(QString(), QString()));
    // Twenty draws, each of which must be exactly six decimal digits; the six-digit pattern
    // codeRecuperation looks for in recovery mails has the same shape.
    for (int i = 0; i < 20; ++i) {
        const QString code = Sec::NouveauCode();
        ASSERT_EQ(code.size(), 6);
        for (QChar c : code) EXPECT_TRUE(c >= u'0' && c <= u'9') << code.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Rule and masking

TEST(SecurityRules, PasswordRule)
{
    const QString longueur = QStringLiteral("Le mot de passe doit contenir au moins 8 caracteres.");
    const QString mixte = QStringLiteral("Le mot de passe doit contenir au moins une lettre et un chiffre.");
    struct Cas {
        QString mdp;
        QString message;
    };
    // Length is checked before the letter-and-digit mix, so "ab1d" reports the length message.
    // Only unaccented letters count: five accented letters plus "123" reach 8 characters but still
    // fail the mix rule.
    const Cas cas[] = {
        {QStringLiteral("abcdefg1"), QString()},
        {QStringLiteral("abcdefgh"), mixte},
        {QStringLiteral("12345678"), mixte},
        {QStringLiteral("ab1d"), longueur},
        {QString(), longueur},
        {QStringLiteral("\u00e9\u00e8\u00e0\u00e7\u00f9123"), mixte},  // accented letters do not count
        {QStringLiteral("\u00e9\u00e8\u00e0\u00e7\u00f9123a"), QString()},
        {QStringLiteral("abc d 1 "), QString()},                       // blanks count as characters
    };
    for (const Cas& c : cas) {
        // msg starts as "x" to prove MotDePasseValide always overwrites it, with an empty string
        // on success.
        QString msg = QStringLiteral("x");
        EXPECT_EQ(Sec::MotDePasseValide(c.mdp, msg), c.message.isEmpty()) << c.mdp.toStdString();
        EXPECT_EQ(msg, c.message) << c.mdp.toStdString();
    }
}

TEST(SecurityRules, MaskedEmail)
{
    // The first character of the part before '@' is kept, followed by "***" and the domain; an
    // empty part before '@', no '@' at all, or an empty address gives "email non renseigne".
    EXPECT_EQ(Sec::MasquerEmail(QStringLiteral("jean.@exemple.fr")), QStringLiteral("j***@exemple.fr"));
    EXPECT_EQ(Sec::MasquerEmail(QStringLiteral("abcde@x.fr")), QStringLiteral("a***@x.fr"));
    EXPECT_EQ(Sec::MasquerEmail(QStringLiteral("@x.fr")), QStringLiteral("email non renseigne"));
    EXPECT_EQ(Sec::MasquerEmail(QStringLiteral("pas-d-arobase")), QStringLiteral("email non renseigne"));
    EXPECT_EQ(Sec::MasquerEmail(QString()), QStringLiteral("email non renseigne"));
}

// ---------------------------------------------------------------------------------------------
// Schema and initial administrator

TEST(SecuritySchema, NewBaseNeedsTheInitialAdministratorWhoUpdatesTheSeedRow)
{
    Base b;
    // A new base holds only the seed row "ADMIN", and the initial administrator is still required.
    EXPECT_TRUE(Sec::AdministrateurInitialRequis(b.db()));
    b.creerAdmin();
    EXPECT_FALSE(Sec::AdministrateurInitialRequis(b.db()));
    // Creating the administrator fills the seed row instead of adding one, so the count stays at 1
    // and the login stays "ADMIN" although "admin" was typed.
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT COUNT(*) FROM T_USERS")), QStringLiteral("1"));
    // In SQLite, || with a NULL yields NULL, so this non-empty result shows cv holds an empty
    // string; the row gets level 9, ADMIN rights, the mark 1 and SYSTEM as modifier.
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT user_login || '|' || niveau_acces || '|' || user_droits || '|' || "
                                      "admin_initial || '|' || user_modification || '|' || cv FROM T_USERS")),
              QStringLiteral("ADMIN|9|ADMIN|1|SYSTEM|"));
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT length(password_hash) FROM T_USERS")), QStringLiteral("113"));
    EXPECT_EQ(b.inst.journal(QStringLiteral("UTILISATEUR_CREATION_ADMIN")),
              QStringList{QStringLiteral("UTILISATEUR_CREATION_ADMIN|Administrateur initial cree ou securise|OK|"
                                         "ORVSecurityUsers")});
    // The journal row keeps the typed login "admin" at level 0, dated by the pinned clock.
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT user_login || '|' || user_niveau || '|' || date_log || ' ' || heure_log "
                                      "FROM T_LOG_OPERATIONS WHERE source = 'ORVSecurityUsers'")),
              QStringLiteral("admin|0|2025-03-14 09:15:00"));
    // The new administrator signs in with the stored login, whatever the case typed.
    TORVUtilisateur u;
    // The login is trimmed and matched without case; u carries the stored values, not the typed
    // ones.
    ASSERT_TRUE(b.login(QStringLiteral("  Admin "), QStringLiteral("Secret12"), nullptr, &u));
    EXPECT_EQ(u.Login, QStringLiteral("ADMIN"));
    EXPECT_EQ(u.Niveau, 9);
    EXPECT_EQ(u.Droits, QStringLiteral("ADMIN"));
    EXPECT_EQ(u.Email, QStringLiteral("admin@societe.example"));
}

TEST(SecuritySchema, InitialAdministratorChecksInOrder)
{
    Base b;
    struct Cas {
        QString login, nom, email, mdp, message;
    };
    const QString ok = QStringLiteral("Secret12");
    const QString mail = QStringLiteral("a@b.fr");
    const QString emailInvalide = QStringLiteral("Une adresse email valide est obligatoire.");
    // Checks run in order: login, name, email, password. An email needs text before '@', a dot
    // after it and at least one character between: "@b.fr", "a@bfr" and "a@.fr" each fail one of
    // these.
    const Cas cas[] = {
        {QStringLiteral("  "), QStringLiteral("N"), mail, ok, QStringLiteral("Le login administrateur est obligatoire.")},
        {QStringLiteral("A"), QStringLiteral(" "), mail, ok, QStringLiteral("Le nom de l'administrateur est obligatoire.")},
        {QStringLiteral("A"), QStringLiteral("N"), QStringLiteral("@b.fr"), ok, emailInvalide},
        {QStringLiteral("A"), QStringLiteral("N"), QStringLiteral("a@bfr"), ok, emailInvalide},
        {QStringLiteral("A"), QStringLiteral("N"), QStringLiteral("a@.fr"), ok, emailInvalide},
        {QStringLiteral("A"), QStringLiteral("N"), mail, QStringLiteral("court1"),
         QStringLiteral("Le mot de passe doit contenir au moins 8 caracteres.")},
    };
    for (const Cas& c : cas) {
        QString msg;
        EXPECT_FALSE(Sec::CreerAdministrateurInitial(b.db(), c.login, c.nom, c.email, c.mdp, msg));
        EXPECT_EQ(msg, c.message);
    }
    // After every refusal nothing was written, so the initial administrator is still required.
    EXPECT_TRUE(Sec::AdministrateurInitialRequis(b.db()));
    // "a@b.c" has one character between the "@" and the dot: accepted.
    QString msg;
    // The email is trimmed before it is stored.
    EXPECT_TRUE(Sec::CreerAdministrateurInitial(b.db(), QStringLiteral("Chef"), QStringLiteral("N"),
                                                QStringLiteral(" a@b.c "), ok, msg));
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT user_email || '|' || admin_initial FROM T_USERS WHERE user_login = 'Chef'")),
              QStringLiteral("a@b.c|1"));
}

TEST(SecuritySchema, InitialAdministratorIsProtectedByTriggers)
{
    Base b;
    b.creerAdmin();
    const qint64 autre = b.ajouterUtilisateur(QStringLiteral("DUPONT"), 6, QStringLiteral("Secret12"));
    // Runs raw SQL and returns the SqlError message, or an empty string when the statement passed.
    auto echoue = [&](const QString& sql) {
        try {
            b.db().exec(sql);
        } catch (const SqlError& e) {
            return e.message();
        }
        return QString();
    };
    // The triggers refuse deleting the marked row and clearing its mark, whether to 0 or to NULL.
    EXPECT_TRUE(echoue(QStringLiteral("DELETE FROM T_USERS WHERE user_login = 'ADMIN'"))
                    .contains(QStringLiteral("Administrateur initial protege")));
    EXPECT_TRUE(echoue(QStringLiteral("UPDATE T_USERS SET admin_initial = 0 WHERE user_login = 'ADMIN'"))
                    .contains(QStringLiteral("Administrateur initial protege")));
    EXPECT_TRUE(echoue(QStringLiteral("UPDATE T_USERS SET admin_initial = NULL WHERE user_login = 'ADMIN'"))
                    .contains(QStringLiteral("Administrateur initial protege")));
    // What leaves the mark in place passes; level and active flag are not the triggers' business.
    EXPECT_EQ(echoue(QStringLiteral("UPDATE T_USERS SET admin_initial = 1, niveau_acces = 8, user_actif = 0 "
                                    "WHERE user_login = 'ADMIN'")),
              QString());
    // An ordinary user can still be deleted, leaving only the administrator.
    EXPECT_EQ(echoue(QStringLiteral("DELETE FROM T_USERS WHERE user_id = %1").arg(autre)), QString());
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT COUNT(*) FROM T_USERS")), QStringLiteral("1"));
    // A second initial administrator is an ordinary administrator.
    QString msg;
    // A call made when a marked administrator already exists still succeeds, but the new row gets
    // admin_initial 0.
    ASSERT_TRUE(Sec::CreerAdministrateurInitial(b.db(), QStringLiteral("Second"), QStringLiteral("N"),
                                                QStringLiteral("s@b.fr"), QStringLiteral("Secret12"), msg));
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT admin_initial FROM T_USERS WHERE user_login = 'Second'")),
              QStringLiteral("0"));
}

TEST(SecuritySchema, OlderBaseGetsColumnsAndExactlyOneMark)
{
    TempInstallation inst;
    SqlConnection& db = inst.db();
    // An older layout: T_USERS with its base columns and a hash column, two administrators.
    db.exec(QStringLiteral("DROP TABLE T_USERS"));
    db.exec(QStringLiteral("CREATE TABLE T_USERS (user_id INTEGER PRIMARY KEY AUTOINCREMENT, user_login TEXT(50) "
                           "UNIQUE NOT NULL, user_nom TEXT(120), user_fonction TEXT(80), user_email TEXT(100), cv "
                           "TEXT(255), niveau_acces INTEGER DEFAULT 6, user_droits TEXT(20), user_actif INTEGER "
                           "DEFAULT 1, date_creation DATE, heure_creation TIME, user_creation TEXT(50), "
                           "date_modification DATE, heure_modification TIME, user_modification TEXT(50), "
                           "password_hash TEXT(255))"));
    // Old rows, of which only A2 has an empty hash: A1 is the lowest id but not a SYSTEM row, A2
    // is created by SYSTEM, A3 is modified by lower-case "system", A4 has a NULL creator.
    const QString h = kStockeSecret12;
    db.exec(QStringLiteral("INSERT INTO T_USERS (user_login, niveau_acces, password_hash, user_creation) VALUES "
                           "('A1', 9, '%1', 'marie'), ('A2', 9, '', 'SYSTEM'), ('A3', 9, '%1', 'paul'), "
                           "('A4', 9, '%1', NULL)").arg(h));
    db.exec(QStringLiteral("UPDATE T_USERS SET user_modification = 'system' WHERE user_login = 'A3'"));
    // A3 is marked: A2 is passed over for its empty hash, and the SYSTEM match on A3's modifier
    // ignores case. The 16 old columns grow to 25 and two protection triggers appear.
    TORVSecurityUsers::EnsureSchema(db);
    // A "SYSTEM" row with a hash comes first (A2 has no hash), whatever its id.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT group_concat(user_login) FROM T_USERS WHERE admin_initial = 1")),
              QStringLiteral("A3"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('T_USERS')")), QStringLiteral("25"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                         "'TRG_T_USERS_PROTECT_ADMIN_INITIAL_%'")),
              QStringLiteral("2"));
    // A second run changes nothing.
    const QString schema = inst.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master"));
    // The whole schema is compared as one string, so a second pass may add no column, trigger or
    // second mark.
    TORVSecurityUsers::EnsureSchema(db);
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master")), schema);
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_USERS WHERE admin_initial = 1")), QStringLiteral("1"));
}

TEST(SecuritySchema, WithoutSystemRowTheLowestIdIsMarked)
{
    TempInstallation inst;
    SqlConnection& db = inst.db();
    db.exec(QStringLiteral("DELETE FROM T_USERS"));
    // Run on an empty table first; the mark is chosen only on the second run, after the rows
    // exist.
    TORVSecurityUsers::EnsureSchema(db);
    db.exec(QStringLiteral("INSERT INTO T_USERS (user_login, niveau_acces, password_hash, user_creation) VALUES "
                           "('B1', 8, '%1', 'x'), ('B2', 9, '%1', 'x'), ('B3', 9, '%1', 'y')")
                .arg(kStockeSecret12));
    TORVSecurityUsers::EnsureSchema(db);
    // With no SYSTEM row, the lowest-id row at level 9 with a hash is marked: B1 is level 8, so B2
    // wins over B3.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT group_concat(user_login) FROM T_USERS WHERE admin_initial = 1")),
              QStringLiteral("B2"));
}

TEST(SecuritySchema, LoginsAreUniqueIgnoringCaseAndUsableAdministratorsCount)
{
    Base b;
    b.creerAdmin();
    const qint64 dupont = b.ajouterUtilisateur(QStringLiteral("Dupont"), 6, QStringLiteral("Secret12"));
    // The check trims and ignores case; the optional id leaves out that user's own row, so a user
    // keeping their login is not a clash.
    EXPECT_TRUE(Sec::LoginDejaUtilise(b.db(), QStringLiteral(" DUPONT ")));
    EXPECT_FALSE(Sec::LoginDejaUtilise(b.db(), QStringLiteral("dupont"), dupont));
    EXPECT_FALSE(Sec::LoginDejaUtilise(b.db(), QStringLiteral("durand")));
    b.ajouterUtilisateur(QStringLiteral("SansMdp"), 9, QString());
    b.ajouterUtilisateur(QStringLiteral("Inactif"), 9, QStringLiteral("Secret12"), 0);
    const qint64 second = b.ajouterUtilisateur(QStringLiteral("Second"), 9, QStringLiteral("Secret12"));
    // Counted: level 9, active, with a password. ADMIN and Second make 2; SansMdp (no hash),
    // Inactif and Dupont (level 6) do not count. Leaving Second out gives 1.
    EXPECT_EQ(Sec::NombreAdministrateursUtilisables(b.db()), 2);
    EXPECT_EQ(Sec::NombreAdministrateursUtilisables(b.db(), second), 1);
}

// ---------------------------------------------------------------------------------------------
// Login and lockout

TEST(SecurityLogin, RefusalsCarryTheirMessagesAndJournalLines)
{
    Base b;
    b.creerAdmin();
    b.ajouterUtilisateur(QStringLiteral("OFF"), 6, QStringLiteral("Secret12"), 0);
    struct Cas {
        QString login, mdp, message, journal;
    };
    const QString incorrect = QStringLiteral("Utilisateur ou mot de passe incorrect.");
    // An unknown login and a wrong password share one message; a disabled account has its own. The
    // password is compared with case, so "secret12" fails.
    const Cas cas[] = {
        {QStringLiteral(" inconnu "), QStringLiteral("Secret12"), incorrect,
         QStringLiteral("CONNEXION|Utilisateur ou mot de passe incorrect.|REFUSE|ORVSecurityUsers")},
        {QStringLiteral("off"), QStringLiteral("Secret12"), QStringLiteral("Ce compte utilisateur est desactive."),
         QStringLiteral("CONNEXION|Ce compte utilisateur est desactive.|REFUSE|ORVSecurityUsers")},
        {QStringLiteral("ADMIN"), QStringLiteral("secret12"), incorrect,
         QStringLiteral("CONNEXION|Utilisateur ou mot de passe incorrect.|REFUSE|ORVSecurityUsers")},
        {QStringLiteral("ADMIN"), QString(), incorrect,
         QStringLiteral("CONNEXION|Utilisateur ou mot de passe incorrect.|REFUSE|ORVSecurityUsers")},
    };
    for (const Cas& c : cas) {
        QString msg;
        EXPECT_FALSE(b.login(c.login, c.mdp, &msg));
        EXPECT_EQ(msg, c.message);
        EXPECT_EQ(b.inst.journal(QStringLiteral("CONNEXION")).last(), c.journal);
    }
    // The typed login, trimmed, is journaled for a refusal.
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT user_login FROM T_LOG_OPERATIONS WHERE operation = 'CONNEXION' "
                                      "ORDER BY log_id LIMIT 1")),
              QStringLiteral("inconnu"));
    // An account without a password never matches, even an empty one.
    b.ajouterUtilisateur(QStringLiteral("VIDE"), 6, QString());
    // An account with no stored hash never matches, not even an empty password.
    EXPECT_FALSE(b.login(QStringLiteral("VIDE"), QString()));
}

TEST(SecurityLogin, LockoutAfterFiveFailuresForTenMinutes)
{
    Base b;
    b.creerAdmin();
    const QString bloque = QStringLiteral("Compte temporairement bloque. Reessayez apres 09:25.");
    const QString incorrect = QStringLiteral("Utilisateur ou mot de passe incorrect.");
    auto echecs = [&] { return b.scalar(QStringLiteral("SELECT failed_attempts FROM T_USERS")); };
    // Each step: seconds to move the clock, password typed, result, message, failure counter after.
    struct Pas {
        int avance;
        const char* mdp;
        bool ok;
        QString message;
        const char* compteur;
    };
    // The fifth failure sets a 600-second lock and resets the counter to 0. At +599 s the lock
    // still holds, even for the right password; at +600 s counting restarts from 1.
    const Pas pas[] = {
        {0, "faux", false, incorrect, "1"},
        {0, "faux", false, incorrect, "2"},
        {0, "faux", false, incorrect, "3"},
        {0, "faux", false, incorrect, "4"},
        {0, "faux", false, incorrect, "0"},          // the fifth locks, with the usual message
        {0, "Secret12", false, bloque, "0"},         // even the right password during the lock
        {599, "faux", false, bloque, "0"},           // the counter does not move during the lock
        {1, "faux", false, incorrect, "1"},          // lock over: counting starts again
        {0, "Secret12", true, QString(), "0"},
    };
    int i = 0;
    for (const Pas& p : pas) {
        // Advances add up: the clock stands at kT0 + 600 s from the eighth step on.
        b.clock->advanceSecs(p.avance);
        QString msg;
        EXPECT_EQ(b.login(QStringLiteral("ADMIN"), QString::fromLatin1(p.mdp), &msg), p.ok) << "step " << i;
        EXPECT_EQ(msg, p.message) << "step " << i;
        EXPECT_EQ(echecs(), QString::fromLatin1(p.compteur)) << "step " << i;
        ++i;
    }
    // Two BLOQUE lines: the right password and the wrong one, both tried during the lock.
    EXPECT_EQ(b.inst.journal(QStringLiteral("CONNEXION")).filter(QStringLiteral("|BLOQUE|")).size(), 2);
    // The successful login clears the lock, and last_login_num holds kT0 + 600 s as a day count
    // that Regional::FromDays turns back into a moment.
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT locked_until_num = 0 FROM T_USERS")), QStringLiteral("1"));
    EXPECT_EQ(Regional::FromDays(b.scalar(QStringLiteral("SELECT last_login_num FROM T_USERS")).toDouble()),
              kT0.addSecs(600));
}

TEST(SecurityLogin, PasswordChangeLiftsTheLockAndCancelsTheCode)
{
    Base b;
    b.creerAdmin();
    // Five failures leave the account locked before the password is redefined.
    for (int i = 0; i < 5; ++i) b.login(QStringLiteral("ADMIN"), QStringLiteral("faux"));
    QString email, code, msg;
    ASSERT_TRUE(Sec::CreerCodeRecuperation(b.db(), QStringLiteral("ADMIN"), email, code, msg));
    const qint64 id = b.scalar(QStringLiteral("SELECT user_id FROM T_USERS")).toLongLong();
    ASSERT_TRUE(Sec::DefinirMotDePasse(b.db(), id, QStringLiteral("Nouveau99"), QStringLiteral("CHEF"), msg));
    // The login succeeds with no clock advance, so DefinirMotDePasse lifted the lock.
    EXPECT_TRUE(b.login(QStringLiteral("ADMIN"), QStringLiteral("Nouveau99")));
    // The non-NULL result shows reset_code_hash is set to an empty string, not NULL; the modifier
    // is the actor passed in, here "CHEF".
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT user_modification || '|' || reset_code_hash || '|' || reset_attempts "
                                      "FROM T_USERS")),
              QStringLiteral("CHEF||0"));
    // The pending code was cancelled, so it reads as absent or expired.
    EXPECT_FALSE(Sec::AppliquerCodeRecuperation(b.db(), QStringLiteral("ADMIN"), code, QStringLiteral("Autre123"), msg));
    EXPECT_EQ(msg, QStringLiteral("Le code est absent ou expire. Demandez un nouveau code."));
    EXPECT_EQ(b.inst.journal(QStringLiteral("UTILISATEUR_MOT_DE_PASSE")),
              QStringList{QStringLiteral("UTILISATEUR_MOT_DE_PASSE|Mot de passe redefini|OK|ORVSecurityUsers")});
    // Unknown user, weak password.
    EXPECT_FALSE(Sec::DefinirMotDePasse(b.db(), 4242, QStringLiteral("Nouveau99"), QStringLiteral("CHEF"), msg));
    EXPECT_EQ(msg, QStringLiteral("Utilisateur introuvable."));
    EXPECT_FALSE(Sec::DefinirMotDePasse(b.db(), id, QStringLiteral("court"), QStringLiteral("CHEF"), msg));
    EXPECT_EQ(msg, QStringLiteral("Le mot de passe doit contenir au moins 8 caracteres."));
}

// ---------------------------------------------------------------------------------------------
// Recovery codes

TEST(SecurityRecovery, CodeRequestsAndTheirRefusals)
{
    Base b;
    b.creerAdmin();
    b.ajouterUtilisateur(QStringLiteral("OFF"), 6, QStringLiteral("Secret12"), 0);
    // "@x.fr" has nothing before '@', so it counts as no valid email.
    b.ajouterUtilisateur(QStringLiteral("SANSMAIL"), 6, QStringLiteral("Secret12"), 1, QStringLiteral("@x.fr"));
    struct Cas {
        QString login, message;
    };
    // Unknown and inactive accounts share one message; a missing email has its own.
    const Cas cas[] = {
        {QStringLiteral("personne"), QStringLiteral("Utilisateur introuvable ou inactif.")},
        {QStringLiteral("off"), QStringLiteral("Utilisateur introuvable ou inactif.")},
        {QStringLiteral("sansmail"), QStringLiteral("Aucun email valide n'est associe a cet utilisateur. Demandez la "
                                                    "reinitialisation a un administrateur.")},
    };
    for (const Cas& c : cas) {
        // email and code start as "x" to prove a refusal empties both outputs.
        QString email = QStringLiteral("x"), code = QStringLiteral("x"), msg;
        EXPECT_FALSE(Sec::CreerCodeRecuperation(b.db(), c.login, email, code, msg));
        EXPECT_EQ(msg, c.message);
        EXPECT_TRUE(email.isEmpty() && code.isEmpty());
    }
    QString email, code, msg;
    // The login is trimmed and matched without case; the plain email comes back to the caller,
    // while the journal shows only the masked form.
    ASSERT_TRUE(Sec::CreerCodeRecuperation(b.db(), QStringLiteral(" admin "), email, code, msg));
    EXPECT_EQ(email, QStringLiteral("admin@societe.example"));
    // Only the hash is stored, with the nonce and the end moment.
    const QString nonce = b.scalar(QStringLiteral("SELECT reset_nonce FROM T_USERS WHERE user_login = 'ADMIN'"));
    // Only the hash of "ADMIN", the stored nonce and the code is kept, so the code itself is never
    // stored.
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT reset_code_hash FROM T_USERS WHERE user_login = 'ADMIN'")),
              Sec::HashCodeRecuperation(QStringLiteral("ADMIN"), nonce, code));
    EXPECT_EQ(b.inst.journal(QStringLiteral("MOT_DE_PASSE_OUBLIE")),
              QStringList{QStringLiteral("MOT_DE_PASSE_OUBLIE|Code temporaire genere pour a***@societe.example|OK|"
                                         "ORVSecurityUsers")});
}

TEST(SecurityRecovery, ExpiryTriesAndSingleUse)
{
    Base b;
    b.creerAdmin();
    const QString trop = QStringLiteral("Trop d'essais. Demandez un nouveau code.");
    const QString incorrect = QStringLiteral("Code de recuperation incorrect.");
    const QString expire = QStringLiteral("Le code est absent ou expire. Demandez un nouveau code.");
    auto demander = [&] {
        QString email, code, msg;
        EXPECT_TRUE(Sec::CreerCodeRecuperation(b.db(), QStringLiteral("admin"), email, code, msg));
        return code;
    };
    // Swaps the first digit (9 becomes 0, any other becomes 9), so the result is still six digits
    // but always wrong.
    auto faux = [](const QString& code) { return QString(code).replace(0, 1, code[0] == u'9' ? u'0' : u'9'); };
    auto appliquer = [&](const QString& login, const QString& code, QString* msg) {
        return Sec::AppliquerCodeRecuperation(b.db(), login, code, QStringLiteral("Nouveau99"), *msg);
    };
    QString msg;

    // Three wrong codes, then even the right one is refused; a new request resets the count.
    QString code = demander();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(appliquer(QStringLiteral("ADMIN"), faux(code), &msg));
        EXPECT_EQ(msg, incorrect);
    }
    // After three wrong codes, a fourth try fails even with the right code.
    EXPECT_FALSE(appliquer(QStringLiteral("ADMIN"), code, &msg));
    EXPECT_EQ(msg, trop);
    EXPECT_EQ(b.inst.journal(QStringLiteral("MOT_DE_PASSE_RECUPERATION")).size(), 3);

    // Valid up to and including its end moment, not a millisecond after.
    code = demander();
    // A code lives 600 seconds: at exactly 600 a wrong code still reports "incorrect", not
    // expired; 1 ms later the right code is expired.
    b.clock->advanceSecs(600);
    EXPECT_FALSE(appliquer(QStringLiteral("ADMIN"), faux(code), &msg));
    EXPECT_EQ(msg, incorrect);
    b.clock->set(b.clock->now().addMSecs(1));
    EXPECT_FALSE(appliquer(QStringLiteral("ADMIN"), code, &msg));
    EXPECT_EQ(msg, expire);

    // Requested for "admin", applied as "ADMIN" with blanks around the code; then used up.
    code = demander();
    // Login and code are both trimmed, and the login matches without case.
    ASSERT_TRUE(appliquer(QStringLiteral(" ADMIN"), QStringLiteral("  ") + code + QStringLiteral(" "), &msg))
        << msg.toStdString();
    EXPECT_TRUE(b.login(QStringLiteral("ADMIN"), QStringLiteral("Nouveau99")));
    // A code works once; after use it reads as absent or expired.
    EXPECT_FALSE(appliquer(QStringLiteral("ADMIN"), code, &msg));
    EXPECT_EQ(msg, expire);
    EXPECT_EQ(b.inst.journal(QStringLiteral("MOT_DE_PASSE_RECUPERATION")).last(),
              QStringLiteral("MOT_DE_PASSE_RECUPERATION|Mot de passe reinitialise avec un code email|OK|"
                             "ORVSecurityUsers"));
    // A code reset records the user's own login as modifier.
    EXPECT_EQ(b.scalar(QStringLiteral("SELECT user_modification FROM T_USERS")), QStringLiteral("ADMIN"));

    // The password rule comes first; an unknown login has no request.
    EXPECT_FALSE(Sec::AppliquerCodeRecuperation(b.db(), QStringLiteral("ADMIN"), code, QStringLiteral("court"), msg));
    EXPECT_EQ(msg, QStringLiteral("Le mot de passe doit contenir au moins 8 caracteres."));
    EXPECT_FALSE(appliquer(QStringLiteral("inconnu"), code, &msg));
    EXPECT_EQ(msg, QStringLiteral("Demande de recuperation introuvable."));
}

} // namespace
