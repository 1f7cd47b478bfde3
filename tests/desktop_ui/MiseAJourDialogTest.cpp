// The update dialog, alone and shown by the update check against a local web site.
#include "DesktopUiSupport.h"

#include "shell/UClarvelVersion.h"
#include "shell/ui/UMiseAJourDialog.h"
#include "store/Deploiement.h"

#include "support/SiteEditeur.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

namespace {

using namespace desktop_ui;

// Sets up a deployment whose update host is a test name and swaps the function that opens the
// maker's site for one that records each URL in ouvertes, then restores both afterwards. Each test
// hands quandModal a callback that inspects the modal update dialog once it is shown and then
// clicks or keys its way out. AfficherMiseAJour returns false when the dialog is left with "Plus
// tard" and true when "Voir la mise a jour" is used, and a URL is recorded only in that second
// case. The update-check tests install the dialog through InstallerDialogueMiseAJour and serve a
// version file through SiteEditeur, then count how many dialogs appear.
class MiseAJourDialog : public DesktopUi {
protected:
    void SetUp() override
    {
        DesktopUi::SetUp();
        TDeploiement d;
        d.Version.Hote = QStringLiteral("maj.clarvel.test");
        DefinirDeploiement(d);
        // Keeps the opener that was in place so TearDown can put it back; otherwise later tests
        // would call a lambda holding this destroyed fixture.
        ancienneOuverture = OuvertureSiteEditeur();
        // Reports every open as successful, so the code under test takes its success path while
        // nothing is really launched.
        OuvertureSiteEditeur() = [this](const QUrl& url) {
            ouvertes << url.toString();
            return true;
        };
    }
    void TearDown() override
    {
        OuvertureSiteEditeur() = ancienneOuverture;
        // Empties the dialogue hook of TClarvelVersion so one installed by a test, which may
        // capture a window local to that test, does not outlive it.
        TClarvelVersion::DefinirDialogue({});
        DefinirDeploiement(TDeploiement());
        DesktopUi::TearDown();
    }

    QStringList ouvertes;
    std::function<bool(const QUrl&)> ancienneOuverture;
};

TEST_F(MiseAJourDialog, LayoutAndTexts)
{
    bool vu = false;
    quandModal(
        [](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Mise a jour Clarvel disponible");
            EXPECT_EQ(w->size(), QSize(720, 460));
            EXPECT_EQ(w->minimumSize(), QSize(620, 380));
            EXPECT_EQ(w->font().family(), "Segoe UI");
            EXPECT_EQ(w->font().pointSize(), 10);

            QLabel* titre = child<QLabel>(w, "LabelVersions");
            QPlainTextEdit* notes = child<QPlainTextEdit>(w, "MemoNotes");
            QWidget* panneau = child<QWidget>(w, "PanelBas");
            QPushButton* voir = child<QPushButton>(w, "BoutonVoir");
            QPushButton* plusTard = child<QPushButton>(w, "BoutonPlusTard");
            // Stops before dereferencing a missing child, which would crash the whole run instead
            // of failing this test.
            if (!titre || !notes || !panneau || !voir || !plusTard) return;
            EXPECT_EQ(titre->text(), "  Version installee : 1.0.0.5     Nouvelle version : 1.0.1");
            EXPECT_EQ(titre->height(), 54);
            EXPECT_EQ(titre->geometry().top(), 0);
            EXPECT_TRUE(titre->font().bold());
            EXPECT_EQ(titre->font().pointSize(), 12);
            // The notes passed at the call below lose their leading "  \r\n" and trailing blank
            // lines and get a "NOUVEAUTES" heading with an empty line.
            EXPECT_EQ(notes->toPlainText(), "NOUVEAUTES\n\nCorrections\nNouveau rapport");
            EXPECT_TRUE(notes->isReadOnly());
            EXPECT_EQ(notes->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            // The bottom panel spans the full width and is 54 px high, so its top is 460 - 54 =
            // 406.
            EXPECT_EQ(panneau->geometry(), QRect(0, 460 - 54, 720, 54));
            EXPECT_EQ(plusTard->text(), "Plus tard");
            EXPECT_EQ(voir->text(), "Voir la mise a jour");
            EXPECT_TRUE(voir->isDefault());

            // Both buttons keep to the right edge when the window is resized.
            for (int largeur : {720, 1000, 620}) {
                w->resize(largeur, 500);
                QApplication::processEvents();
                SCOPED_TRACE(largeur);
                EXPECT_EQ(panneau->width(), largeur);
                // Buttons keep a 16 px right margin and a 10 px gap: at width 1000, "Plus tard"
                // starts at 864 and "Voir" at 1000 - 136 - 10 - 160 = 694; at 620, 484 and 314.
                EXPECT_EQ(plusTard->geometry(), QRect(largeur - 16 - 120, 12, 120, 30));
                EXPECT_EQ(voir->geometry(), QRect(largeur - 16 - 120 - 10 - 160, 12, 160, 30));
            }
            // Back to the default size so the capture shows the dialog as first opened.
            w->resize(720, 460);
            QApplication::processEvents();
            capture(w, QStringLiteral("miseajour"));
            // Closing with "Plus tard" makes AfficherMiseAJour return false.
            plusTard->click();
        },
        &vu);
    EXPECT_FALSE(AfficherMiseAJour(nullptr, "1.0.0.5", "1.0.1", "  \r\nCorrections\nNouveau rapport\n\n"));
    EXPECT_TRUE(vu);
    EXPECT_TRUE(ouvertes.isEmpty()) << "\"Plus tard\" opens nothing";
}

// A bare host becomes an https URL with a trailing slash, while a full URL is kept as it is; in
// both cases exactly one URL is recorded.
TEST_F(MiseAJourDialog, SeeTheUpdateOpensTheMakersSiteOnce)
{
    struct Cas {
        const char* hote;
        const char* url;
    } cas[] = {{"maj.clarvel.test", "https://maj.clarvel.test/"},
               {"https://www.clarvel.test/", "https://www.clarvel.test/"}};
    for (const auto& c : cas) {
        SCOPED_TRACE(c.hote);
        TDeploiement d;
        d.Version.Hote = QString::fromLatin1(c.hote);
        DefinirDeploiement(d);
        ouvertes.clear();
        quandModal([](QWidget* w) {
            if (auto* voir = child<QPushButton>(w, "BoutonVoir")) voir->click();
        });
        EXPECT_TRUE(AfficherMiseAJour(nullptr, "1.0.0.5", "1.0.1", "Notes"));
        EXPECT_EQ(ouvertes, QStringList{QString::fromLatin1(c.url)});
    }
    // Enter takes the default button.
    ouvertes.clear();
    quandModal([](QWidget* w) {
        // Return goes to the default button, "Voir", so one URL is opened, on the last host set in
        // the loop.
        QKeyEvent entree(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(w, &entree);
    });
    EXPECT_TRUE(AfficherMiseAJour(nullptr, "1.0.0.5", "1.0.1", "Notes"));
    EXPECT_EQ(ouvertes.size(), 1);
}


TEST_F(MiseAJourDialog, TheUpdateCheckShowsTheInstalledDialogOnceForANewerVersion)
{
    QWidget principale;
    // The hook returns the main window, which the callback checks as the dialog's parent.
    InstallerDialogueMiseAJour([&principale] { return &principale; });

    // A version file with only a version line, so the notes fall back to the generic message
    // checked below.
    SiteEditeur site("99.0.0.1\n");
    int dialogues = 0;
    quandModal([&](QWidget* w) {
        ++dialogues;
        EXPECT_EQ(w->parentWidget(), &principale);
        EXPECT_EQ(child<QLabel>(w, "LabelVersions")->text(),
                  "  Version installee : " + TClarvelVersion::VersionExecutable() + "     Nouvelle version : 99.0.0.1");
        EXPECT_EQ(child<QPlainTextEdit>(w, "MemoNotes")->toPlainText(),
                  "NOUVEAUTES\n\nUne nouvelle version de Clarvel est disponible.");
        child<QPushButton>(w, "BoutonPlusTard")->click();
    });
    QString message;
    // A newer version returns true, leaves the message empty and shows the installed dialog
    // exactly once.
    EXPECT_TRUE(TClarvelVersion::VerifierMiseAJour(message));
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(dialogues, 1);
    EXPECT_TRUE(ouvertes.isEmpty());
}

TEST_F(MiseAJourDialog, NoDialogWhenUpToDate)
{
    InstallerDialogueMiseAJour([] { return nullptr; });
    // Version "0" is older than the running one, so its note line is never shown.
    SiteEditeur site("0\nAncienne\n");
    int dialogues = 0;
    // Closes any dialog that would show, so that a fault fails the test instead of waiting.
    QTimer veilleur;
    QObject::connect(&veilleur, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ++dialogues;
            w->close();
        }
    });
    // Polls every 5 ms.
    veilleur.start(5);
    QString message;
    EXPECT_FALSE(TClarvelVersion::VerifierMiseAJour(message));
    // Lets a pending timeout run, so a dialog opened late would still be counted.
    QApplication::processEvents();
    EXPECT_EQ(dialogues, 0);
    EXPECT_TRUE(message.isEmpty());
}

} // namespace
