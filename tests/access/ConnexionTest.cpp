// The access check and what its dialogs' buttons do, over scripted dialogs and prompts.
#include "MailTestSupport.h"

#include "access/UConnexionClarvel.h"
#include "platform/Prompts.h"

#include <QRegularExpression>
#include <functional>

namespace {

using namespace mail_test;

// Installs scripted prompts for the life of the object; the test fails on a prompt it did not expect.
class ScopedPrompts {
public:
    // The script is shared and installed globally through setPrompts, so any prompt raised by the
    // code under test while this object lives is answered or recorded by the script.
    ScopedPrompts() : p_(std::make_shared<ScriptedPrompts>()) { setPrompts(p_); }
    ~ScopedPrompts()
    {
        // Googletest evaluates the text after << only when the expectation fails, so front() is
        // read only when the unexpected list is non-empty. Both checks run while the script is
        // still installed; uninstalling comes last.
        EXPECT_TRUE(p_->unexpected().empty()) << p_->unexpected().front().toStdString();
        EXPECT_TRUE(p_->allAnswered());
        setPrompts(nullptr);
    }
    // Queues one Information prompt with this exact text. Each test calls it just before the call
    // that should raise that prompt, so the queue order matches the order of the calls.
    void expect(const QString& text) { p_->expect(Prompts::Kind::Information, text); }
    // Gives the test the rest of the script's interface without exposing the shared pointer.
    ScriptedPrompts* operator->() { return p_.get(); }

private:
    std::shared_ptr<ScriptedPrompts> p_;
};

// Dialogs answered by functions; records what they were shown.
struct DialoguesScriptes : IDialoguesConnexion {
    // When a function is left unset the dialog answers false, like a cancelled dialog;
    // LeavingADialogEndsTheCheck relies on this default.
    std::function<bool(SqlConnection&, const QString&)> creation;
    std::function<bool(SqlConnection&, TORVUtilisateur&)> connexion;
    // Dialog names in the order they were opened, so a test can check both which dialogs appeared
    // and in what sequence.
    QStringList vus;
    // The e-mail the creation dialog was opened with, kept to check how the company address is
    // passed on.
    QString emailDefaut;

    bool CreationAdministrateur(SqlConnection& c, const QString& email) override
    {
        vus << QStringLiteral("creation");
        emailDefaut = email;
        return creation ? creation(c, email) : false;
    }
    bool Connexion(SqlConnection& c, TORVUtilisateur& u) override
    {
        vus << QStringLiteral("connexion");
        return connexion ? connexion(c, u) : false;
    }
};

// With no administrator yet, the check opens the creation dialog first and then the login dialog;
// once an administrator exists, only the login dialog opens.
TEST(ConnexionClarvel, FirstAccessThenLogin)
{
    TempInstallation inst;
    SqlQuery(inst.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET email = '  compta@x.example '")).exec();
    DialoguesScriptes d;
    d.creation = [](SqlConnection& c, const QString& email) {
        return LogiqueAcces::ValiderCreationAdministrateur(c, QStringLiteral("ADMIN"), QStringLiteral("Administrateur"),
                                                           email, QStringLiteral("Secret12"), QStringLiteral("Secret12"))
            .ok;
    };
    d.connexion = [](SqlConnection& c, TORVUtilisateur& u) {
        return LogiqueAcces::Connecter(c, QStringLiteral("admin"), QStringLiteral("Secret12"), u).ok;
    };
    TORVUtilisateur u;
    // A value set beforehand shows that a successful check overwrites the user record.
    u.Login = QStringLiteral("reste");
    ASSERT_TRUE(TConnexionClarvel::Executer(inst.db(), u, d));
    EXPECT_EQ(d.vus, (QStringList{QStringLiteral("creation"), QStringLiteral("connexion")}));
    EXPECT_EQ(d.emailDefaut, QStringLiteral("compta@x.example"));
    EXPECT_EQ(u.Login, QStringLiteral("ADMIN"));
    EXPECT_EQ(u.Niveau, 9);

    // Next start: an administrator can sign in, so the login dialog comes directly.
    DialoguesScriptes d2;
    // Only the login function is copied; creation stays unset, so it would answer false if it were
    // ever opened.
    d2.connexion = d.connexion;
    ASSERT_TRUE(TConnexionClarvel::Executer(inst.db(), u, d2));
    EXPECT_EQ(d2.vus, QStringList{QStringLiteral("connexion")});
}

// Cancelling ends the check with false, and a closed connection or a missing dialog set also
// refuses access.
TEST(ConnexionClarvel, LeavingADialogEndsTheCheck)
{
    TempInstallation inst;
    TORVUtilisateur u;
    DialoguesScriptes quitte;  // both dialogs cancelled
    EXPECT_FALSE(TConnexionClarvel::Executer(inst.db(), u, quitte));
    EXPECT_EQ(quitte.vus, QStringList{QStringLiteral("creation")});
    EXPECT_EQ(quitte.emailDefaut, QString());  // the company has no e-mail yet

    // A default-constructed connection; the test expects no dialog at all and an empty company
    // e-mail from it.
    SqlConnection fermee;
    DialoguesScriptes rien;
    EXPECT_FALSE(TConnexionClarvel::Executer(fermee, u, rien));
    EXPECT_TRUE(rien.vus.isEmpty());
    EXPECT_EQ(EmailSociete(fermee), QString());
    // Without installed dialogs there is no access.
    EXPECT_FALSE(TConnexionClarvel::Executer(inst.db(), u));
}

// Each refused entry raises one prompt and names the field that should take focus; the valid entry
// at the end raises none, since ScopedPrompts would record it as unexpected.
TEST(ConnexionClarvel, FirstAccessButtonChecks)
{
    TempInstallation inst;
    ScopedPrompts prompts;
    auto valider = [&](const QString& email, const QString& mdp, const QString& conf) {
        return LogiqueAcces::ValiderCreationAdministrateur(inst.db(), QStringLiteral("ADMIN"),
                                                           QStringLiteral("Administrateur"), email, mdp, conf);
    };
    prompts.expect(QStringLiteral("Une adresse email valide est obligatoire pour recuperer le mot de passe."));
    // The local part is empty once the leading space is discounted, so the dialog's own check
    // refuses it and points at the e-mail field.
    IssueAcces r = valider(QStringLiteral(" @x.example"), QStringLiteral("Secret12"), QStringLiteral("Secret12"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.focus, ChampAcces::Email);

    prompts.expect(QStringLiteral("Les deux mots de passe sont differents."));
    // Mismatched passwords are caught before the security rules and send focus to the confirmation
    // field.
    r = valider(QStringLiteral("a@x.example"), QStringLiteral("Secret12"), QStringLiteral("Secret13"));
    EXPECT_EQ(r.focus, ChampAcces::Confirmation);

    // Passes the dialog, refused by the security rules.
    prompts.expect(QStringLiteral("Creation impossible :\r\nUne adresse email valide est obligatoire."));
    r = valider(QStringLiteral("a@xexample"), QStringLiteral("Secret12"), QStringLiteral("Secret12"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(TORVSecurityUsers::AdministrateurInitialRequis(inst.db()));

    EXPECT_TRUE(valider(QStringLiteral("a@x.example"), QStringLiteral("Secret12"), QStringLiteral("Secret12")).ok);
}

// A wrong password sets viderMotDePasse and moves focus to the password field.
TEST(ConnexionClarvel, FailedLoginEmptiesOnlyThePassword)
{
    TempInstallation inst;
    QString msg;
    ASSERT_TRUE(TORVSecurityUsers::CreerAdministrateurInitial(inst.db(), QStringLiteral("ADMIN"), QStringLiteral("A"),
                                                              QStringLiteral("a@x.example"), QStringLiteral("Secret12"),
                                                              msg));
    ScopedPrompts prompts;
    prompts.expect(QStringLiteral("Utilisateur ou mot de passe incorrect."));
    TORVUtilisateur u;
    const IssueAcces r = LogiqueAcces::Connecter(inst.db(), QStringLiteral("ADMIN"), QStringLiteral("faux"), u);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.viderMotDePasse);
    EXPECT_EQ(r.focus, ChampAcces::MotDePasse);
}

// "Mot de passe oublie" to a real mail server, the code read from the mail received.
TEST(ConnexionClarvel, ForgottenPasswordByMailedCode)
{
    // A real SMTP server and a mail-ready installation, so the code is read from the message that
    // actually arrived.
    SmtpServer smtp;
    MailInstallation inst(smtp);
    QString msg;
    ASSERT_TRUE(TORVSecurityUsers::CreerAdministrateurInitial(inst.db(), QStringLiteral("ADMIN"), QStringLiteral("A"),
                                                              QStringLiteral("admin@destinataire.example"),
                                                              QStringLiteral("Secret12"), msg));
    ScopedPrompts prompts;

    prompts.expect(QStringLiteral("Saisissez d'abord votre identifiant utilisateur."));
    // A blank login is refused before any lookup and returns focus to the login field.
    DemandeRecuperation d = LogiqueAcces::DemanderCodeRecuperation(inst.db(), QStringLiteral("  "));
    EXPECT_FALSE(d.ouvrir);
    EXPECT_EQ(d.focus, ChampAcces::Login);

    prompts.expect(QStringLiteral("Utilisateur introuvable ou inactif."));
    EXPECT_FALSE(LogiqueAcces::DemanderCodeRecuperation(inst.db(), QStringLiteral("inconnu")).ouvrir);
    EXPECT_EQ(smtp.messageCount(), 0);

    // The padded login comes back trimmed but keeps the case it was typed in ("admin", not
    // "ADMIN"). The masked address keeps only the first character of the local part: "admin@…"
    // shows as "a***@destinataire.example".
    d = LogiqueAcces::DemanderCodeRecuperation(inst.db(), QStringLiteral(" admin "));
    ASSERT_TRUE(d.ouvrir);
    EXPECT_EQ(d.login, QStringLiteral("admin"));
    EXPECT_EQ(d.emailMasque, QStringLiteral("a***@destinataire.example"));
    ASSERT_EQ(smtp.messageCount(), 1);
    const SmtpServer::Mail m = smtp.parse(0);
    EXPECT_EQ(m.toAddresses, QStringList{QStringLiteral("admin@destinataire.example")});
    // The six-digit code is taken from the decoded body; the rest of the test depends on it.
    const QRegularExpressionMatch code =
        QRegularExpression(QStringLiteral("Code temporaire : (\\d{6})")).match(texte(m.body));
    ASSERT_TRUE(code.hasMatch());
    // The login dialog sends without a journal callback: only the security line is written.
    EXPECT_TRUE(inst.journal(QStringLiteral("MOT_DE_PASSE_OUBLIE")).filter(QStringLiteral("Uokmail")).isEmpty());

    prompts.expect(QStringLiteral("Les deux mots de passe sont differents."));
    EXPECT_FALSE(LogiqueAcces::ValiderRecuperation(inst.db(), d.login, code.captured(1), QStringLiteral("Nouveau99"),
                                                   QStringLiteral("Nouveau98"))
                     .ok);
    prompts.expect(QStringLiteral("Reinitialisation impossible :\r\nCode de recuperation incorrect."));
    // The wrong code is picked so that it always differs from the real one: "111111" if the real
    // code is "000000", otherwise "000000".
    const QString faux = code.captured(1) == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    EXPECT_FALSE(
        LogiqueAcces::ValiderRecuperation(inst.db(), d.login, faux, QStringLiteral("Nouveau99"), QStringLiteral("Nouveau99"))
            .ok);
    prompts.expect(QStringLiteral("Le mot de passe a ete reinitialise. Vous pouvez vous connecter."));
    EXPECT_TRUE(LogiqueAcces::ValiderRecuperation(inst.db(), d.login, code.captured(1), QStringLiteral("Nouveau99"),
                                                  QStringLiteral("Nouveau99"))
                    .ok);
    TORVUtilisateur u;
    EXPECT_TRUE(LogiqueAcces::Connecter(inst.db(), QStringLiteral("ADMIN"), QStringLiteral("Nouveau99"), u).ok);
    inst.expectNoPassword();
}

TEST(ConnexionClarvel, CodeKeptWhenTheMailCannotLeave)
{
    TempInstallation inst;
    QString msg;
    ASSERT_TRUE(TORVSecurityUsers::CreerAdministrateurInitial(inst.db(), QStringLiteral("ADMIN"), QStringLiteral("A"),
                                                              QStringLiteral("a@x.example"), QStringLiteral("Secret12"),
                                                              msg));
    SqlQuery(inst.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Soc'")).exec();
    // No SMTP settings at all.
    DefinirDeploiement(TDeploiement());
    // Demarrer runs after the empty settings are installed, so the mail component takes them into
    // account. The expected error is the host check, which comes first in
    // MailSettings.ChecksInOrder.
    TOKMail::Demarrer();
    ScopedPrompts prompts;
    prompts.expect(QStringLiteral("Le code n'a pas pu etre envoye :\r\n[SMTP] Hote de deploiement.ini vide"));
    EXPECT_FALSE(LogiqueAcces::DemanderCodeRecuperation(inst.db(), QStringLiteral("ADMIN")).ouvrir);
    EXPECT_FALSE(inst.scalar(QStringLiteral("SELECT reset_code_hash FROM T_USERS")).isEmpty());
}

} // namespace
