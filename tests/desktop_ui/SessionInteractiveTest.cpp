// A whole first desktop session in this process, through the real windows, on an empty program
// folder: terms, first administrator, login, the main window and its mandatory company form, a
// synchronisation of the demonstration bank, the connect link mailed to an owner, the journal and
// its XLSX export, then the window closed and the start returning.
#include "DesktopUiSupport.h"

#include "access/UConnexionClarvel.h"
#include "access/ui/UConnexionDialogues.h"
#include "shell/ProgramFolder.h"
#include "shell/UClarvelCGV.h"
#include "shell/ui/UForm2.h"
#include "shell/ui/UFormCGV.h"
#include "shell/ui/ULogsModal.h"
#include "store/UIdentificationSociete.h"
#include "store/ui/UIdentificationSocieteForm.h"
#include "support/FakeBridge.h"
#include "support/SmtpServer.h"
#include "windows/FenetresTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;
using e2e::ProgramFolder;
using fenetres_test::surProchainModal;

const QString kMotDePasse = QStringLiteral("Clarvel#2026sur");
const QString kEmailRapport = QStringLiteral("compta@demo-clarvel.example");

void saisir(QWidget* w, const char* nom, const QString& texte)
{
    if (auto* e = child<QLineEdit>(w, nom)) e->setText(texte);
}
void clic(QWidget* w, const char* nom)
{
    if (auto* b = child<QPushButton>(w, nom)) b->click();
}

// Lets events run until `fait` holds, or a bounded while.
bool attendre(const std::function<bool()>& fait, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!fait() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return fait();
}

class SessionInteractive : public DesktopUi {
protected:
    void SetUp() override
    {
        DesktopUi::SetUp();
        QFile f(QStringLiteral(CLARVEL_SOURCE_DIR "/demo/bridge-demo.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        std::string erreur;
        ASSERT_TRUE(bridge.loadData(f.readAll().toStdString(), &erreur)) << erreur;
        bridge.start();
        ASSERT_TRUE(pf.ok());
        pf.deployer(QString::fromStdString(bridge.baseUrl()), QString::fromStdString(bridge.clientId()),
                    QString::fromStdString(bridge.clientSecret()), &smtp);
        // The desktop program's own windows, as its start installs them.
        formulaireAvant = TIdentificationSociete::Formulaire();
        InstallerFormulaireSociete();
        TFormCGVClarvel::Installer();
        TConnexionClarvel::DefinirDialogues(std::make_shared<TDialoguesConnexionQt>());
    }
    void TearDown() override
    {
        TConnexionClarvel::DefinirDialogues(nullptr);
        TClarvelCGV::DefinirFenetre({});
        TIdentificationSociete::DefinirFormulaire(formulaireAvant);
        bridge.stop();
        DesktopUi::TearDown();
    }
    QStringList lignes(const QString& op)
    {
        QStringList out;
        for (const QString& l : pf.journal())
            if (l.section(u'|', 2, 2) == op) out << l.section(u'|', 2);
        return out;
    }

    SmtpServer smtp;
    FakeBridge bridge;
    ProgramFolder pf;
    TAfficherFormulaireSociete formulaireAvant;
    QTemporaryDir sorties;
};

TEST_F(SessionInteractive, FirstStartToSynchronisedAccountsMailedLinkAndJournalExportThenClose)
{
    // ---- Start-up windows, each answered when it shows ----
    bool cgvVue = false, adminVu = false, connexionVue = false, societeVue = false;
    surProchainModal([&](QWidget* cgv) {
        cgvVue = cgv->objectName() == QStringLiteral("FormCGVClarvel");
        EXPECT_TRUE(cgvVue) << cgv->objectName().toStdString();
        capture(cgv, QStringLiteral("session_cgv"));
        surProchainModal(
            [&](QWidget* admin) {
                adminVu = admin->windowTitle() == QStringLiteral("Clarvel - Creation de l'administrateur");
                EXPECT_TRUE(adminVu) << admin->windowTitle().toStdString();
                saisir(admin, "EditLogin", QStringLiteral("admin"));
                saisir(admin, "EditNom", QStringLiteral("Administrateur Démo"));
                saisir(admin, "EditEmail", QStringLiteral("admin@demo-clarvel.example"));
                saisir(admin, "EditMotDePasse", kMotDePasse);
                saisir(admin, "EditConfirmation", kMotDePasse);
                surProchainModal(
                    [&](QWidget* login) {
                        connexionVue = login->windowTitle() == QStringLiteral("Connexion Clarvel");
                        EXPECT_TRUE(connexionVue) << login->windowTitle().toStdString();
                        saisir(login, "EditLogin", QStringLiteral("admin"));
                        saisir(login, "EditMotDePasse", kMotDePasse);
                        // The main window's first showing opens the mandatory company form.
                        surProchainModal(
                            [&](QWidget* societe) {
                                auto* f = dynamic_cast<TFormIdentificationSociete*>(societe);
                                societeVue = f != nullptr;
                                ASSERT_NE(f, nullptr) << societe->objectName().toStdString();
                                EXPECT_TRUE(Form2 && Form2->isVisible());
                                f->EditRaisonSociale->setText(QStringLiteral("Société Démo SARL"));
                                f->EditEmail->setText(kEmailRapport);
                                f->EditCodeSecuriteConsole->setText(QStringLiteral("DEMO2026"));
                                f->EditBridgeExternalUserId->setText(QStringLiteral("CLARVEL-DEMO"));
                                capture(f, QStringLiteral("session_societe"));
                                clic(f, "BtnEnregistrer");
                            },
                            login);
                        clic(login, "BtnConnexion");
                    },
                    admin);
                clic(admin, "BtnCreer");
            },
            cgv);
        clic(cgv, "BoutonConfirmer");
    });
    expect(Kind::Information, QStringLiteral("L'email des rapports de synchronisation doit etre renseigne"));

    // ---- The main window, once it is up and nothing modal is open ----
    bool parcouru = false, progressionVue = false;
    int lignesComptes = -1;
    QMap<QString, QString> couleurs; // by IBAN
    QString cheminXlsx = sorties.filePath(QStringLiteral("journal.xlsx"));
    QTimer principal;
    principal.setInterval(20);
    QObject::connect(&principal, &QTimer::timeout, [&] {
        // The first showing has got its token once it is past the company form; a dialog that has just
        // closed may still be leaving its loop before that.
        if (parcouru || !societeVue || !Form2 || !Form2->isVisible() || QApplication::activeModalWidget() ||
            Form2->core().Edit2.isEmpty())
            return;
        parcouru = true;
        principal.stop();
        TForm2* w = Form2;
        // The company form of this first start gave the Bridge user: the field shows it at once.
        EXPECT_EQ(w->Edit1->text(), "CLARVEL-DEMO");
        EXPECT_EQ(w->core().Edit1, "CLARVEL-DEMO");

        // Synchronisation from its button, its progress window seen while it runs.
        QTimer guet;
        guet.setInterval(1);
        QObject::connect(&guet, &QTimer::timeout, [&] {
            if (Form2 && Form2->FFenSync && Form2->FFenSync->isVisible()) progressionVue = true;
        });
        guet.start();
        expect(Kind::Information, QStringLiteral("Consentements DSP2 a renouveler"));
        expect(Kind::Information, QStringLiteral("Synchronisation terminee. 55 nouvelle(s) ecriture(s) ajoutee(s). "
                                                 "2 consentement(s) DSP2 a renouveler."));
        w->Button4->click();
        guet.stop();
        lignesComptes = w->FQryComptes->rowCount();
        // Each row in its consent colour: ended, ending within 10 days, later.
        for (int i = 0; i < lignesComptes; ++i) {
            const QVariant fond = w->FQryComptes->index(i, 0).data(Qt::BackgroundRole);
            couleurs[w->FQryComptes->valeur(i, QStringLiteral("iban"))] =
                fond.isValid() ? fond.value<QBrush>().color().name() : QStringLiteral("aucune");
        }
        capture(w, QStringLiteral("session_fenetre_principale"));

        // The connect link: the owners window, then the mail with the link.
        w->cxGridComptes->setCurrentIndex(w->FQryComptes->index(0, 0));
        surProchainModal([&](QWidget* p) {
            saisir(p, "EditNom", QStringLiteral("Dupré & Fils"));
            saisir(p, "EditEmail", QStringLiteral("contact@dupre-fils.example"));
            clic(p, "BtnSelectionner");
        });
        expect(Kind::Information, QStringLiteral("Lien d'autorisation bancaire envoye a contact@dupre-fils.example"));
        w->button3->click();

        // The journal and its XLSX export.
        surProchainModal([&](QWidget* l) {
            auto* logs = dynamic_cast<TFormLogsModal*>(l);
            ASSERT_NE(logs, nullptr) << l->objectName().toStdString();
            logs->ChoisirFichier = [&](QWidget*, const QString&, const QString&) { return cheminXlsx; };
            expect(Kind::Information, QStringLiteral("Export XLSX termine :\n") + cheminXlsx);
            clic(logs, "BtnExporterXLSX");
            clic(logs, "BtnFermer");
        });
        w->FBtnLogsModal->click();

        w->close();
    });
    principal.start();
    // Without a token the walk above never starts: the window is closed so that the test ends.
    QTimer::singleShot(60000, [&] {
        if (parcouru || !Form2) return;
        ADD_FAILURE() << "main window never ready: Edit1=" << Form2->core().Edit1.toStdString();
        Form2->close();
    });

    EXPECT_EQ(ExecuterDemarrageInteractif(pf.path(QString()), TForm2::Demarrage()), 0);
    principal.stop();

    EXPECT_TRUE(cgvVue);
    EXPECT_TRUE(adminVu);
    EXPECT_TRUE(connexionVue);
    EXPECT_TRUE(societeVue);
    ASSERT_TRUE(parcouru);
    EXPECT_TRUE(progressionVue);
    EXPECT_EQ(Form2, nullptr);

    // Four accounts, every transaction of the demonstration bank stored.
    EXPECT_EQ(lignesComptes, 4);
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")), QStringLiteral("55"));
    EXPECT_EQ(couleurs.value(QStringLiteral("FR0942559100000812345678943")), "#dc3545");
    EXPECT_EQ(couleurs.value(QStringLiteral("FR3616807000081234567891233")), "#ffc000");
    EXPECT_EQ(couleurs.value(QStringLiteral("FR7630001007941234567890185")), "aucune");
    QString alertes;
    for (const auto& vu : scripted->seen())
        if (vu.text.startsWith(QStringLiteral("Consentements DSP2"))) alertes = vu.text;
    EXPECT_TRUE(alertes.contains(QStringLiteral("[IBAN NON SYNCHRONISE] Banque=Banque Numérique Pro")))
        << alertes.toStdString();
    EXPECT_TRUE(alertes.contains(QStringLiteral("[FIN DE CONSENTEMENT] Banque=Crédit des Vallées")));
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT bridge_external_user_id || '|' || email FROM T_IDENTIFICATION_SOCIETE")),
              QStringLiteral("CLARVEL-DEMO|") + kEmailRapport);

    // The synchronisation report and the connect link arrived at the SMTP server.
    ASSERT_TRUE(attendre([&] { return smtp.messageCount() >= 2; }));
    QStringList destinataires;
    QString corpsLien;
    for (int i = 0; i < smtp.messageCount(); ++i) {
        const SmtpServer::Mail m = smtp.parse(i);
        destinataires << m.toAddresses;
        if (m.toAddresses.contains(QStringLiteral("contact@dupre-fils.example"))) corpsLien = QString::fromUtf8(m.body);
    }
    EXPECT_TRUE(destinataires.contains(kEmailRapport)) << destinataires.join(u',').toStdString();
    const auto sessions = bridge.requests(FakeBridge::kConnectSessionsPath);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(corpsLien.contains(QStringLiteral("https://connect.bridgeapi.io/session/"))) << corpsLien.toStdString();

    // The journal export is a workbook whose sheet parses.
    const char* script = R"(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
ET.fromstring(z.read('xl/worksheets/sheet1.xml'))
)";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), cheminXlsx});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    EXPECT_EQ(lignes(QStringLiteral("PROGRAMME")).filter(QString::fromUtf8("Entrée dans le programme|OK|Form2")).size(), 1);
}

} // namespace
