// The first-administrator, login and recovery dialogs over the access check, driven headless.
#include "DesktopUiSupport.h"

#include "access/UConnexionClarvel.h"
#include "access/UORVSecurityUsers.h"
#include "access/ui/UConnexionDialogues.h"
#include "access/MailTestSupport.h"
#include "support/SmtpServer.h"
#include "support/TempInstallation.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;

// Each test gets a new fixture and so its own TempInstallation. creerAdmin writes the first
// administrator straight through TORVSecurityUsers, so tests that skip the creation dialog start
// from an installation that already has one.
class AccessDialogs : public DesktopUi {
protected:
    void creerAdmin()
    {
        QString message;
        // ASSERT_TRUE inside this void helper only returns from the helper, so the calling test
        // goes on after a recorded failure. The password meets the rule the creation dialog shows:
        // 9 characters, with letters and a digit.
        ASSERT_TRUE(TORVSecurityUsers::CreerAdministrateurInitial(inst.db(), QStringLiteral("ADMIN"),
                                                                  QStringLiteral("Administrateur"),
                                                                  QStringLiteral("admin@societe.fr"),
                                                                  QStringLiteral("Secret123"), message))
            << message.toStdString();
    }
    TempInstallation inst;
};

// setText fills the field directly, with no key events. Only touche goes through the widget's own
// typing rules.
void saisir(QWidget* w, const char* nom, const QString& texte) { child<QLineEdit>(w, nom)->setText(texte); }
void cliquer(QWidget* w, const char* nom) { child<QPushButton>(w, nom)->click(); }
// Sends a lone KeyPress, with no release, straight to the widget. Pass key 0 with a character to
// type it, or a key such as Escape with no text.
void touche(QWidget* w, int key, const QString& texte = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, texte);
    QApplication::sendEvent(w, &press);
}

TEST_F(AccessDialogs, FirstStartCreatesTheAdministratorThenSignsIn)
{
    // The company email is stored with spaces around it, and the creation dialog is expected to
    // propose it trimmed.
    inst.db().exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET email = ' compta@societe.fr '"));
    // The handlers are queued before Executer runs, so their timers fire inside the modal loops it
    // opens.
    TDialoguesConnexionQt dialogues;
    bool creationVue = false;
    bool connexionVue = false;
    // Runs in the creation dialog's loop. Because this handler stays in control until it returns,
    // it can try several inputs against one dialog before the final click.
    quandModal(
        [&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Clarvel - Creation de l'administrateur");
            EXPECT_EQ(w->size(), QSize(610, 410));
            EXPECT_EQ(w->minimumSize(), w->maximumSize()); // fixed dialog
            EXPECT_EQ(child<QLabel>(w, "LabelTitre")->text(), "Premier acces a Clarvel");
            EXPECT_EQ(child<QLabel>(w, "LabelRegle")->text(),
                      "Minimum : 8 caracteres, avec au moins une lettre et un chiffre.");
            EXPECT_EQ(child<QLineEdit>(w, "EditLogin")->text(), "ADMIN");
            EXPECT_EQ(child<QLineEdit>(w, "EditNom")->text(), "Administrateur");
            EXPECT_EQ(child<QLineEdit>(w, "EditEmail")->text(), "compta@societe.fr");
            EXPECT_EQ(child<QLineEdit>(w, "EditMotDePasse")->echoMode(), QLineEdit::Password);
            EXPECT_EQ(child<QPushButton>(w, "BtnCreer")->text(), "Creer");
            EXPECT_TRUE(child<QPushButton>(w, "BtnCreer")->isDefault());
            // Saves a picture of the dialog under this name for review.
            capture(w, QStringLiteral("premier_administrateur"));

            // The dialog's own checks come before any write, in this order.
            saisir(w, "EditEmail", QStringLiteral("@societe.fr"));
            // Each prompt is scripted before the click that raises it. The fixture's TearDown
            // fails the test if any scripted prompt went unanswered or an unscripted one appeared.
            // The bad email is refused before the password pair is looked at.
            expect(Kind::Information, QStringLiteral("Une adresse email valide est obligatoire pour recuperer le mot de passe."));
            cliquer(w, "BtnCreer");
            saisir(w, "EditEmail", QStringLiteral("admin@societe.fr"));
            saisir(w, "EditMotDePasse", QStringLiteral("Secret123"));
            saisir(w, "EditConfirmation", QStringLiteral("Secret124"));
            expect(Kind::Information, QStringLiteral("Les deux mots de passe sont differents."));
            cliquer(w, "BtnCreer");
            // Refused by the security rules: the dialog stays open.
            saisir(w, "EditMotDePasse", QStringLiteral("court"));
            saisir(w, "EditConfirmation", QStringLiteral("court"));
            // Only the heading of the refusal is written here. The reason given by the security
            // rules is left out of the expected text.
            expect(Kind::Information, QStringLiteral("Creation impossible :\r\n"));
            cliquer(w, "BtnCreer");
            // A refusal keeps the dialog open, which lets this handler retry with valid passwords.
            EXPECT_TRUE(w->isVisible());

            // Showing the passwords shows both of them.
            child<QCheckBox>(w, "CheckAfficher")->click();
            EXPECT_EQ(child<QLineEdit>(w, "EditConfirmation")->echoMode(), QLineEdit::Normal);
            child<QCheckBox>(w, "CheckAfficher")->click();
            EXPECT_EQ(child<QLineEdit>(w, "EditMotDePasse")->echoMode(), QLineEdit::Password);

            saisir(w, "EditMotDePasse", QStringLiteral("Secret123"));
            saisir(w, "EditConfirmation", QStringLiteral("Secret123"));
            // The login dialog follows the creation.
            quandModal(
                [&](QWidget* l) {
                    EXPECT_EQ(l->windowTitle(), "Connexion Clarvel");
                    EXPECT_EQ(l->size(), QSize(520, 300));
                    EXPECT_EQ(child<QLabel>(l, "LabelAide")->text(),
                              "Saisissez votre utilisateur Clarvel, pas l'utilisateur Bridge.io.");
                    capture(l, QStringLiteral("connexion"));
                    saisir(l, "EditLogin", QStringLiteral("ADMIN"));
                    saisir(l, "EditMotDePasse", QStringLiteral("Mauvais99"));
                    // The failed sign-in raises an Information prompt, scripted here before the
                    // click.
                    expect(Kind::Information, QString());
                    cliquer(l, "BtnConnexion");
                    // Only the password is emptied.
                    EXPECT_EQ(child<QLineEdit>(l, "EditLogin")->text(), "ADMIN");
                    EXPECT_EQ(child<QLineEdit>(l, "EditMotDePasse")->text(), "");
                    saisir(l, "EditMotDePasse", QStringLiteral("Secret123"));
                    cliquer(l, "BtnConnexion");
                },
                &connexionVue);
            // Performs the creation, which hides the creation dialog. The handler then sees it
            // invisible and does not close it, and Executer goes on to the login dialog.
            cliquer(w, "BtnCreer");
        },
        &creationVue);
    TORVUtilisateur u;
    // Returns true only after the login dialog accepts the right password, and fills u with the
    // signed-in user.
    EXPECT_TRUE(TConnexionClarvel::Executer(inst.db(), u, dialogues));
    EXPECT_TRUE(creationVue);
    EXPECT_TRUE(connexionVue);
    EXPECT_EQ(u.Login, "ADMIN");
    // The administrator created on first start comes out at level 9.
    EXPECT_EQ(u.Niveau, 9);
}

TEST_F(AccessDialogs, EscapeLeavesEitherDialogAndEndsTheCheck)
{
    TDialoguesConnexionQt dialogues;
    TORVUtilisateur u;
    // Escape on the first dialog of an empty installation, which is the creation dialog, ends the
    // check with false. After creerAdmin, BtnQuitter on the login dialog does the same.
    quandModal([](QWidget* w) { touche(w, Qt::Key_Escape); });
    EXPECT_FALSE(TConnexionClarvel::Executer(inst.db(), u, dialogues));

    creerAdmin();
    bool vu = false;
    quandModal(
        [](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Connexion Clarvel");
            cliquer(w, "BtnQuitter");
        },
        &vu);
    EXPECT_FALSE(TConnexionClarvel::Executer(inst.db(), u, dialogues));
    EXPECT_TRUE(vu);
}

TEST_F(AccessDialogs, ForgottenPasswordNeedsAKnownLoginAndSendsNothingOtherwise)
{
    creerAdmin();
    // Built directly over the database and shown non-modally, so each click below runs
    // synchronously and its prompt is scripted just before it.
    TFormConnexionORV l(nullptr, inst.db());
    l.show();
    expect(Kind::Information, QStringLiteral("Saisissez d'abord votre identifiant utilisateur."));
    // An empty login is refused before any lookup.
    cliquer(&l, "BtnOublie");
    saisir(&l, "EditLogin", QStringLiteral("INCONNU"));
    expect(Kind::Information, QStringLiteral("Utilisateur introuvable ou inactif."));
    cliquer(&l, "BtnOublie");
}

TEST_F(AccessDialogs, RecoveryDialogSetsTheNewPasswordFromTheCode)
{
    creerAdmin();
    QString email, code, message;
    // Yields the email and the code in clear. The dialog receives only the masked email, and the
    // label is then checked never to contain the code.
    ASSERT_TRUE(TORVSecurityUsers::CreerCodeRecuperation(inst.db(), QStringLiteral("ADMIN"), email, code, message));
    TFormRecuperationORV r(nullptr, inst.db(), QStringLiteral("ADMIN"), TORVSecurityUsers::MasquerEmail(email));
    r.show();
    EXPECT_EQ(r.windowTitle(), "Clarvel - Recuperation du mot de passe");
    EXPECT_EQ(r.size(), QSize(590, 340));
    const QString texte = child<QLabel>(&r, "LabelTexte")->text();
    EXPECT_EQ(texte, QStringLiteral("Un code a ete envoye a ") + TORVSecurityUsers::MasquerEmail(email) +
                         QStringLiteral(". Il reste valable 10 minutes et trois essais maximum."));
    EXPECT_FALSE(texte.contains(code));
    capture(&r, QStringLiteral("recuperation"));

    // At most 6 characters in the code field.
    QLineEdit* editCode = child<QLineEdit>(&r, "EditCode");
    // Eight characters are typed one KeyPress at a time, with key 0 and the character as text. The
    // field keeps only the first six.
    for (const QChar c : QStringLiteral("12345678")) touche(editCode, 0, QString(c));
    EXPECT_EQ(editCode->text(), "123456");

    // A six-digit code that is sure to differ from the real one, so the refusal comes from the
    // code alone.
    const QString autre = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    editCode->setText(autre);
    saisir(&r, "EditMotDePasse", QStringLiteral("Nouveau456"));
    saisir(&r, "EditConfirmation", QStringLiteral("Nouveau457"));
    // With the passwords different, this prompt comes rather than a code refusal, so the dialog
    // compares the pair before it checks the code.
    expect(Kind::Information, QStringLiteral("Les deux mots de passe sont differents."));
    cliquer(&r, "BtnReinitialiser");
    saisir(&r, "EditConfirmation", QStringLiteral("Nouveau456"));
    expect(Kind::Information, QStringLiteral("Reinitialisation impossible :\r\n"));
    cliquer(&r, "BtnReinitialiser");
    // A wrong code leaves the dialog open for another try.
    EXPECT_TRUE(r.isVisible());

    editCode->setText(code);
    expect(Kind::Information, QStringLiteral("Le mot de passe a ete reinitialise. Vous pouvez vous connecter."));
    cliquer(&r, "BtnReinitialiser");
    // After the reset the dialog ends Accepted. The new password then authenticates through
    // TORVSecurityUsers.
    EXPECT_EQ(r.result(), QDialog::Accepted);
    TORVUtilisateur u;
    EXPECT_TRUE(TORVSecurityUsers::Authentifier(inst.db(), QStringLiteral("ADMIN"), QStringLiteral("Nouveau456"), u,
                                                message));
}

// The login is typed in lower case with spaces, yet the code is mailed and the form signs in as
// ADMIN.
TEST_F(AccessDialogs, ForgottenPasswordMailsTheCodeAndOpensTheRecoveryOverTheLogin)
{
    SmtpServer smtp;
    mail_test::MailInstallation mail(smtp);
    QString message;
    ASSERT_TRUE(TORVSecurityUsers::CreerAdministrateurInitial(mail.db(), QStringLiteral("ADMIN"), QStringLiteral("A"),
                                                              QStringLiteral("admin@destinataire.example"),
                                                              QStringLiteral("Secret12"), message));
    TFormConnexionORV l(nullptr, mail.db());
    l.show();
    saisir(&l, "EditLogin", QStringLiteral(" admin "));
    bool vu = false;
    quandModal(
        [&](QWidget* r) {
            EXPECT_EQ(r->windowTitle(), "Clarvel - Recuperation du mot de passe");
            // The recovery dialog is parented to the login form, which stays shown underneath.
            EXPECT_EQ(r->parentWidget(), &l);
            EXPECT_TRUE(child<QLabel>(r, "LabelTexte")->text().contains(QStringLiteral("a***@destinataire.example")));
            // The code has already been sent when the recovery dialog appears: exactly one message
            // on the server.
            ASSERT_EQ(smtp.messageCount(), 1);
            // Reads the code from the first message the server received.
            const QString code = mail_test::codeRecuperation(smtp, 0);
            ASSERT_EQ(code.size(), 6);
            EXPECT_FALSE(child<QLabel>(r, "LabelTexte")->text().contains(code));
            saisir(r, "EditCode", code);
            saisir(r, "EditMotDePasse", QStringLiteral("Nouveau99"));
            saisir(r, "EditConfirmation", QStringLiteral("Nouveau99"));
            expect(Kind::Information, QStringLiteral("Le mot de passe a ete reinitialise. Vous pouvez vous connecter."));
            cliquer(r, "BtnReinitialiser");
            // A successful reset hides the recovery dialog, so quandModal has nothing left to
            // close.
            EXPECT_FALSE(r->isVisible());
        },
        &vu);
    // BtnOublie blocks in the recovery dialog's modal loop, where the handler above runs.
    cliquer(&l, "BtnOublie");
    EXPECT_TRUE(vu);
    // Back on the login form, the login is still filled in, so only the new password is typed.
    EXPECT_TRUE(l.isVisible());
    saisir(&l, "EditMotDePasse", QStringLiteral("Nouveau99"));
    cliquer(&l, "BtnConnexion");
    EXPECT_EQ(l.result(), QDialog::Accepted);
    EXPECT_EQ(l.FUtilisateur.Login, "ADMIN");
}

} // namespace
