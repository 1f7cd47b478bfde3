// The interactive start in this process: splash, data module, terms, login, the main window until
// it closes.
#include "DesktopUiSupport.h"

#include "access/UConnexionClarvel.h"
#include "shell/ProgramFolder.h"
#include "shell/ui/UForm2.h"
#include "shell/ui/USplashClarvel.h"
#include "store/UIdentificationSociete.h"
#include "support/FakeBridge.h"

#include <QTimer>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;
using e2e::ProgramFolder;

// The access dialogs answered by the test: the first administrator is created, then the login
// gives a user of the chosen level, or is cancelled.
class DialoguesScriptes final : public IDialoguesConnexion {
public:
    // CreationAdministrateur creates the first administrator through the real validation, with the
    // same password given twice, and returns only its ok flag.
    bool CreationAdministrateur(SqlConnection& c, const QString&) override
    {
        return LogiqueAcces::ValiderCreationAdministrateur(c, QStringLiteral("ADMIN"), QStringLiteral("Administrateur"),
                                                           QStringLiteral("admin@societe-test.example"),
                                                           QStringLiteral("Clarvel#2026sur"), QStringLiteral("Clarvel#2026sur"))
            .ok;
    }
    // Connexion counts its calls and records two facts at that moment: whether a splash is
    // visible, and whether the global Form2 exists but is still hidden. It then either cancels or
    // fills in the user with the chosen level.
    bool Connexion(SqlConnection&, TORVUtilisateur& u) override
    {
        ++connexions;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<TSplashClarvel*>(w) && w->isVisible()) {
                splashVisible = true;
                capture(w, QStringLiteral("splash"));
            }
        // fenetreCachee is true only if Form2 was already built, so it proves the main window
        // exists but stays hidden while the login runs.
        fenetreCachee = Form2 && !Form2->isVisible();
        if (niveau == 0) return false;
        u.Id = 1;
        u.Login = QStringLiteral("ADMIN");
        u.Nom = QStringLiteral("Administrateur");
        u.Niveau = niveau;
        u.Droits = QStringLiteral("ALL");
        return true;
    }
    // niveau starts at 0, so a test that leaves it unchanged cancels the login.
    int niveau = 0;
    int connexions = 0;
    bool splashVisible = false;
    bool fenetreCachee = false;
};

class DemarrageBureau : public DesktopUi {
protected:
    // The user is added before the server starts. The installation then accepts the terms and is
    // deployed with the server's URL and credentials. The scripted dialogs are installed last,
    // before any test starts the program.
    void SetUp() override
    {
        DesktopUi::SetUp();
        bridge.addUser("SOC001");
        bridge.start();
        pf.installer();
        pf.accepterCgv();
        pf.deployer(QString::fromStdString(bridge.baseUrl()), QString::fromStdString(bridge.clientId()),
                    QString::fromStdString(bridge.clientSecret()), nullptr);
        TConnexionClarvel::DefinirDialogues(dialogues);
    }
    // The dialogs are unhooked before the server stops, so no later test sees this fixture's
    // objects.
    void TearDown() override
    {
        TConnexionClarvel::DefinirDialogues(nullptr);
        bridge.stop();
        DesktopUi::TearDown();
    }
    // demarrer runs the whole interactive start on the program folder and returns its exit code.
    // Every scenario here expects 0.
    int demarrer() { return ExecuterDemarrageInteractif(pf.path(QString()), TForm2::Demarrage()); }
    // lignes keeps the journal lines whose third |-field equals op and returns them from that
    // field on. For example, "a|b|CONNEXION|msg|ANNULE|Form2" gives "CONNEXION|msg|ANNULE|Form2".
    QStringList lignes(const QString& op)
    {
        QStringList out;
        for (const QString& l : pf.journal())
            if (l.section(u'|', 2, 2) == op) out << l.section(u'|', 2);
        return out;
    }

    FakeBridge bridge;
    ProgramFolder pf;
    std::shared_ptr<DialoguesScriptes> dialogues = std::make_shared<DialoguesScriptes>();
};

TEST_F(DemarrageBureau, CancelledLoginEndsTheRunWithoutTheWindow)
{
    ASSERT_TRUE(pf.ok());
    // After a cancelled login the run ends with one login call and the main window destroyed. No
    // version check and no token request happen.
    EXPECT_EQ(demarrer(), 0);
    EXPECT_EQ(dialogues->connexions, 1);
    EXPECT_TRUE(dialogues->splashVisible);
    EXPECT_TRUE(dialogues->fenetreCachee);
    EXPECT_EQ(Form2, nullptr);
    EXPECT_EQ(lignes(QStringLiteral("CONNEXION")).filter(QStringLiteral("|Form2")),
              QStringList{"CONNEXION|Fermeture avant authentification Clarvel|ANNULE|Form2"});
    EXPECT_TRUE(lignes(QStringLiteral("VERSION")).isEmpty());
    EXPECT_TRUE(bridge.requests("/v3/aggregation/authorization/token").empty());
}

TEST_F(DemarrageBureau, LevelEightWithoutReportAddressCloses)
{
    ASSERT_TRUE(pf.ok());
    {
        SqlConnection c;
        c.open(pf.db());
        // Emptying the company email leaves the identification incomplete. A level-8 user cannot
        // complete it, so the start warns, journals the refusal and ends.
        c.exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET email = ''"));
    }
    dialogues->niveau = 8;
    expect(Kind::Warning, QStringLiteral("L'identification de la societe doit etre completee par un administrateur "
                                         "(niveau 9). Clarvel va se fermer."));
    EXPECT_EQ(demarrer(), 0);
    EXPECT_EQ(Form2, nullptr);
    EXPECT_EQ(lignes(QStringLiteral("DROITS")),
              QStringList{"DROITS|Identification societe requise mais utilisateur non administrateur : ADMIN|REFUSE|Societe"});
    // The entry line must never have been written, so the program was refused before the main
    // window's first showing.
    EXPECT_TRUE(lignes(QStringLiteral("PROGRAMME")).filter(QStringLiteral("|Form2")).filter(QStringLiteral("Entrée")).isEmpty());
    EXPECT_TRUE(lignes(QStringLiteral("VERSION")).isEmpty());
}

TEST_F(DemarrageBureau, WindowRunsUntilClosed)
{
    ASSERT_TRUE(pf.ok());
    dialogues->niveau = 9;
    bool vue = false;
    // The run has no other way out, so this 20 ms timer ends it. Once Form2 is visible and no
    // modal box sits on top, it checks the window is maximised and closes it, which makes
    // demarrer() return.
    QTimer fermeture;
    fermeture.setInterval(20);
    QObject::connect(&fermeture, &QTimer::timeout, [&] {
        if (Form2 && Form2->isVisible() && !QApplication::activeModalWidget()) {
            vue = true;
            EXPECT_TRUE(Form2->isMaximized());
            Form2->close();
        }
    });
    fermeture.start();
    EXPECT_EQ(demarrer(), 0);
    fermeture.stop();
    EXPECT_TRUE(vue);
    EXPECT_EQ(Form2, nullptr);
    // A full start writes one entry line, one version line, one providers line and requests
    // exactly one token.
    EXPECT_EQ(lignes(QStringLiteral("PROGRAMME")).filter(QString::fromUtf8("Entrée dans le programme|OK|Form2")).size(), 1);
    EXPECT_EQ(lignes(QStringLiteral("VERSION")).size(), 1);
    EXPECT_EQ(lignes(QStringLiteral("PROVIDERS")).filter(QStringLiteral("FDMemTable1 : ")).size(), 1);
    EXPECT_EQ(bridge.requests("/v3/aggregation/authorization/token").size(), 1u);
}

TEST_F(DemarrageBureau, AdministratorLeavingTheCompanyFormEndsTheRun)
{
    ASSERT_TRUE(pf.ok());
    {
        SqlConnection c;
        c.open(pf.db());
        c.exec(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET email = ''"));
    }
    int formulaires = 0;
    // The company form hook is saved and replaced by one that counts its calls and returns false,
    // as if the administrator left the form. The original is restored once the run ends.
    const TAfficherFormulaireSociete ancien = TIdentificationSociete::Formulaire();
    TIdentificationSociete::DefinirFormulaire([&](SqlConnection&) {
        ++formulaires;
        return false;
    });
    dialogues->niveau = 9;
    // The email check first informs the administrator and opens the form. Because the form returns
    // false, it then warns that the program will close.
    expect(Kind::Information, QStringLiteral("L'email des rapports de synchronisation doit etre renseigne"));
    expect(Kind::Warning, QStringLiteral("L'email des rapports reste obligatoire. Clarvel va se fermer."));
    EXPECT_EQ(demarrer(), 0);
    TIdentificationSociete::DefinirFormulaire(ancien);
    EXPECT_EQ(formulaires, 1);
    EXPECT_EQ(Form2, nullptr);
    EXPECT_TRUE(lignes(QStringLiteral("SOCIETE"))
                    .contains("SOCIETE|Identification obligatoire abandonnee : fermeture de Clarvel|ECHEC|Form2"));
    EXPECT_TRUE(lignes(QStringLiteral("VERSION")).isEmpty());
}

} // namespace
