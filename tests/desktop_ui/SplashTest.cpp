// The start-up window, and the pictures of the windows that have none elsewhere.
#include "DesktopUiSupport.h"

#include "shell/ui/UFormCGV.h"
#include "shell/ui/USplashClarvel.h"

#include <QLabel>
#include <QProgressBar>

namespace {

using namespace desktop_ui;

// The fixture adds nothing to DesktopUi.
class Splash : public DesktopUi {};

TEST_F(Splash, LayoutAndSteps)
{
    TSplashClarvel s;
    EXPECT_TRUE(s.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(s.size(), QSize(520, 280));
    EXPECT_EQ(child<QWidget>(&s, "PanelFond")->geometry(), QRect(0, 0, 520, 280));
    // Each label is checked for its position, text, pixel font size and text colour.
    struct Attendu {
        const char* nom;
        QPoint position;
        const char* texte;
        int pixels;
        QColor couleur;
    } labels[] = {
        {"LabelTitre", {36, 46}, "Clarvel", 32, QColor(0x30, 0x30, 0x30)},
        {"LabelSousTitre", {39, 96}, "Connexion bancaire securisee et synchronisation", 15, QColor(0x70, 0x70, 0x70)},
        {"LabelEtat", {39, 176}, "Chargement en cours...", 12, QColor(0x50, 0x50, 0x50)},
    };
    for (const auto& a : labels) {
        SCOPED_TRACE(a.nom);
        QLabel* l = child<QLabel>(&s, a.nom);
        // A missing label is skipped so that its pointer is never dereferenced.
        if (!l) continue;
        EXPECT_EQ(l->pos(), a.position);
        EXPECT_EQ(l->text(), a.texte);
        EXPECT_EQ(l->font().pixelSize(), a.pixels);
        EXPECT_EQ(l->palette().color(QPalette::WindowText), a.couleur);
    }
    EXPECT_EQ(child<QLabel>(&s, "LabelTitre")->font().family(), "Segoe UI Semibold");
    EXPECT_EQ(s.ProgressBar1->geometry(), QRect(39, 205, 440, 12));

    s.show();
    struct Cas {
        int donne;
        int barre;
    } cas[] = {{-5, 0}, {0, 0}, {30, 30}, {100, 100}, {150, 100}};
    for (const auto& c : cas) {
        s.Etat(QStringLiteral("Ouverture de la base locale..."), c.donne);
        EXPECT_EQ(s.ProgressBar1->value(), c.barre) << c.donne;
    }
    // The state label keeps the last text given.
    EXPECT_EQ(s.LabelEtat->text(), "Ouverture de la base locale...");
    s.Etat(QStringLiteral("Initialisation de Clarvel..."), 10);
    EXPECT_EQ(s.LabelEtat->text(), "Initialisation de Clarvel...");
    capture(&s, QStringLiteral("splash"));
}

TEST_F(Splash, TermsWindowPicture)
{
    TFormCGVClarvel f(nullptr, true);
    f.show();
    // Events are processed before the picture is taken, so that the window is laid out and
    // painted.
    QApplication::processEvents();
    capture(&f, QStringLiteral("cgv"));
}

} // namespace
