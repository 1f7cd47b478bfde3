// A whole working session through the real windows, one after the other on one installation:
// first administrator and login, statements exported as CSV and OFX, a card line corrected then
// restored, the card accounting export, a new user locked out then back in by the mailed code.
#include "FenetresTestSupport.h"
#include "access/MailTestSupport.h"
#include "access/UConnexionClarvel.h"
#include "access/ui/UConnexionDialogues.h"
#include "access/ui/UGestionUtilisateurs.h"
#include "exports/ExportsTestSupport.h"
#include "exports/ui/UCartesBancairesModal.h"
#include "exports/ui/URelevesBancairesModal.h"
#include "support/SmtpServer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>

using namespace exports_test;
using namespace fenetres_test;
using Kind = Prompts::Kind;

namespace {

// Members are built in declaration order, so the SMTP server exists before the mail settings scope
// that is given a reference to it.
class Session : public AvecPrompts {
protected:
    static void saisir(QWidget* w, const char* nom, const QString& texte) { enfant<QLineEdit>(w, nom)->setText(texte); }
    static void clic(QWidget* w, const char* nom) { enfant<QPushButton>(w, nom)->click(); }
    // One login attempt in the login dialog `l`, with the message it must show when refused.
    void essai(QWidget* l, const QString& login, const QString& mdp, const QString& refus)
    {
        saisir(l, "EditLogin", login);
        saisir(l, "EditMotDePasse", mdp);
        attendre(Kind::Information, refus);
        clic(l, "BtnConnexion");
        EXPECT_TRUE(l->isVisible());
    }

    SmtpServer smtp;
    ExportInstallation t;
    mail_test::MailSettingsScope mail{smtp};
};

TEST_F(Session, LoginExportsCardCorrectionsAndALockedUserRecoveredByMail)
{
    // The company name and email are set before the first start; the administrator dialog prefills
    // its email field from this email.
    SqlQuery(t.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Societe Test SARL', "
                                    "email = 'compta@societe-test.example'"))
        .exec();
    remplirJeuDeReference(t);

    // First start: the administrator is created, then signs in, through the real dialogs.
    TDialoguesConnexionQt dialogues;
    // A modal blocks the call that opens it, so each handler is registered before that call; the
    // nested one handles the login dialog that follows the administrator's creation.
    surProchainModal([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Clarvel - Creation de l'administrateur");
        EXPECT_EQ(enfant<QLineEdit>(w, "EditEmail")->text(), "compta@societe-test.example");
        saisir(w, "EditMotDePasse", QStringLiteral("Secret123"));
        saisir(w, "EditConfirmation", QStringLiteral("Secret123"));
        surProchainModal(
            [&](QWidget* l) {
                EXPECT_EQ(l->windowTitle(), "Connexion Clarvel");
                // A wrong password first, typed with a lower-case login; the login returned below
                // is upper case.
                essai(l, QStringLiteral("admin"), QStringLiteral("Secret124"), QStringLiteral("Utilisateur ou mot de passe incorrect."));
                saisir(l, "EditMotDePasse", QStringLiteral("Secret123"));
                clic(l, "BtnConnexion");
            },
            w);
        clic(w, "BtnCreer");
    });
    TORVUtilisateur admin;
    // Executer runs the creation then the login, and fills admin on success.
    ASSERT_TRUE(TConnexionClarvel::Executer(t.db(), admin, dialogues));
    ASSERT_EQ(admin.Login, "ADMIN");
    ASSERT_EQ(admin.Niveau, 9);
    // The data module takes the signed-in user, which is why the statements journal shows ADMIN.
    t.dm().user_courant_login = admin.Login;
    t.dm().user_courant_niveau = admin.Niveau;

    // Statements of both accounts: CSV, then the same entries as OFX through the re-export.
    surProchainModal([&](QWidget* f) {
        auto* rep = enfant<QLineEdit>(f, "EditRepertoire");
        clic(f, "BtnGo");
        ASSERT_EQ(enfant<QStackedWidget>(f, "pcReleves")->currentWidget()->objectName(), "tsResultat");
        EXPECT_EQ(enfant<QTableView>(f, "viewRecap")->model()->rowCount(), 2);
        rep->setText(t.out + QStringLiteral("csv"));
        attendre(Kind::Information, QStringLiteral("5 ecriture(s) exportee(s) en CSV."));
        attendre(Kind::Information, QStringLiteral("Aucune ecriture trouvee pour cette selection."));
        clic(f, "BtnExportCSV");
        enfant<QCheckBox>(f, "chkReexport")->setChecked(true);
        clic(f, "BtnGo");
        rep->setText(t.out + QStringLiteral("ofx"));
        attendre(Kind::WarningQuestion, QStringLiteral("Format : OFX"), true);
        attendre(Kind::Information, QStringLiteral("5 ecriture(s) exportee(s) dans 2 fichier(s) OFX."));
        clic(f, "BtnExportOFX");
        clic(f, "BtnFermerResultat");
    });
    // The window runs modally; the handler above drives it, then closes it, which ends this call.
    TFormRelevesBancairesModal::Executer(nullptr, t.dm(), {}, false);
    int transactions = 0;
    EXPECT_EQ(verifierContreGolden(t.out + QStringLiteral("csv")), 2);
    EXPECT_EQ(verifierContreGolden(t.out + QStringLiteral("ofx"), &transactions), 2);
    EXPECT_EQ(transactions, 5);
    EXPECT_TRUE(t.inst.journal(QStringLiteral("EXPORT_RELEVES"))
                    .first()
                    .endsWith(QStringLiteral("Utilisateur=ADMIN|DEBUT|Releves")));

    // Cards: a line modified, deleted, restored, then the accounting export of all cards.
    const QString banque = t.ligne(QStringLiteral("CB-1"));
    surProchainModal([&](QWidget* f) {
        clic(f, "BtnGo");
        auto* detail = enfant<QTableView>(f, "viewDetail");
        surProchainModal(
            [&](QWidget* d) {
                // An amount with three decimals is saved rounded to two, -15.56.
                saisir(d, "EditMontant", QStringLiteral("-15,555"));
                saisir(d, "EditBridgeIO", QStringLiteral("Boulangerie corrigee"));
                clic(d, "BtnEnregistrer");
            },
            f);
        // The card line is focused before BtnModifier opens the edit dialog handled just above.
        focaliserCarte(f, QStringLiteral("CB-1"));
        clic(f, "BtnModifier");
        EXPECT_EQ(t.ligne(QStringLiteral("CB-1")), "2026-01-07||Boulangerie corrigee|-15.56|-15.56|0");

        focaliserCarte(f, QStringLiteral("CB-1"));
        attendre(Kind::Question, QStringLiteral("Supprimer definitivement cette ligne de carte ?"), true);
        clic(f, "BtnSupprimer");
        // Deleting the focused line takes the card grid from four rows to three.
        EXPECT_EQ(detail->model()->rowCount(), 3);

        // The corrections window lists that one deletion; restoring it brings back the fourth row
        // and the line exactly as the bank had it.
        surProchainModal(
            [&](QWidget* c) {
                auto* lv = enfant<QTableView>(c, "lvCorrections");
                ASSERT_EQ(lv->model()->rowCount(), 1);
                lv->selectRow(0);
                attendre(Kind::Question, QStringLiteral("Annuler la suppression de cette ecriture ?"), true);
                attendre(Kind::Information, QStringLiteral("Suppression annulee."));
                clic(c, "BtnRestaurer");
                clic(c, "BtnFermer");
            },
            f);
        clic(f, "BtnCorrections");
        EXPECT_EQ(detail->model()->rowCount(), 4);
        EXPECT_EQ(t.ligne(QStringLiteral("CB-1")), banque);

        enfant<QLineEdit>(f, "EditRepertoire")->setText(t.out + QStringLiteral("cartes"));
        surProchainModal(
            [&](QWidget* d) {
                EXPECT_EQ(d->windowTitle(), "Options de l'export comptable des cartes");
                // The journal code is typed with blanks around it.
                saisir(d, "FEditJournal", QStringLiteral(" bq1 "));
                saisir(d, "FEditCompte511", QStringLiteral("5110001"));
                clic(d, "BtnExporter");
            },
            f);
        // Three card entries become six accounting lines, two per entry.
        attendre(Kind::Information, QStringLiteral("3 ecriture(s) exportee(s) en 6 lignes comptables."));
        clic(f, "BtnExportComptable");
        clic(f, "BtnFermerResultat");
    });
    TFormCartesBancairesModal::Executer(nullptr, t.dm(), {});
    EXPECT_EQ(verifierContreGolden(t.out + QStringLiteral("cartes")), 2);
    // The modification and the restore each leave exactly one journal line.
    EXPECT_EQ(t.inst.journal(QStringLiteral("CARTE_MODIFICATION")).size(), 1);
    EXPECT_EQ(t.inst.journal(QStringLiteral("CARTE_RESTAURATION")).size(), 1);

    // A new user, created by the administrator.
    surProchainModal([&](QWidget* f) {
        clic(f, "BtnNouveau");
        remplirUtilisateur(f, QStringLiteral("LEA"), QStringLiteral("lea@destinataire.example"), QStringLiteral("Passe1234"), 7);
        attendre(Kind::Information, QStringLiteral("Utilisateur enregistre."));
        clic(f, "BtnEnregistrer");
        EXPECT_EQ(enfant<QTableView>(f, "lvUsers")->model()->rowCount(), 2);
        clic(f, "BtnFermer");
    });
    // Ouvrir blocks while the window is open; the handler above creates the user at level 7 and
    // closes it.
    TGestionUtilisateurs::Ouvrir(&t.db(), admin.Login, admin.Niveau);

    // Five wrong passwords lock her out, the right one included, until the mailed code.
    TFormConnexionORV l(nullptr, t.db());
    l.show();
    // EchecsAvantBlocage wrong passwords lock the account; then even the right password is refused
    // with the lock message, which is journaled as BLOQUE.
    for (int i = 0; i < TORVSecurityUsers::EchecsAvantBlocage; ++i)
        essai(&l, QStringLiteral("lea"), QStringLiteral("Faux%1abc").arg(i), QStringLiteral("Utilisateur ou mot de passe incorrect."));
    essai(&l, QStringLiteral("lea"), QStringLiteral("Passe1234"), QStringLiteral("Compte temporairement bloque. Reessayez apres 10:30."));
    EXPECT_TRUE(t.inst.journal(QStringLiteral("CONNEXION"))
                    .last()
                    .startsWith(QStringLiteral("CONNEXION|Compte temporairement bloque. Reessayez apres 10:30.|BLOQUE")));

    // The message count is taken before the forgotten-password click, so exactly one new mail is
    // expected, sent to the user's own address.
    const int avant = smtp.messageCount();
    bool recuperation = false;
    surProchainModal([&](QWidget* r) {
        recuperation = true;
        EXPECT_EQ(r->windowTitle(), "Clarvel - Recuperation du mot de passe");
        ASSERT_EQ(smtp.messageCount(), avant + 1);
        EXPECT_EQ(smtp.parse(avant).toAddresses, QStringList{QStringLiteral("lea@destinataire.example")});
        // The recovery code is read from that mail and must be six characters long.
        const QString code = mail_test::codeRecuperation(smtp, avant);
        ASSERT_EQ(code.size(), 6);
        saisir(r, "EditCode", code);
        saisir(r, "EditMotDePasse", QStringLiteral("Nouveau99"));
        saisir(r, "EditConfirmation", QStringLiteral("Nouveau99"));
        attendre(Kind::Information, QStringLiteral("Le mot de passe a ete reinitialise. Vous pouvez vous connecter."));
        clic(r, "BtnReinitialiser");
    });
    // BtnOublie works on the login still in EditLogin, written in lower case.
    clic(&l, "BtnOublie");
    EXPECT_TRUE(recuperation);
    saisir(&l, "EditMotDePasse", QStringLiteral("Nouveau99"));
    clic(&l, "BtnConnexion");
    // The new password is accepted: the dialog ends Accepted with the user's upper-case login and
    // level 7.
    EXPECT_EQ(l.result(), QDialog::Accepted);
    EXPECT_EQ(l.FUtilisateur.Login, "LEA");
    EXPECT_EQ(l.FUtilisateur.Niveau, 7);
}

} // namespace
