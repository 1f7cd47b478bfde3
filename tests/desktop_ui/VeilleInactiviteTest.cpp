// The main window's idle watch: which input events restart the idle time, and when the timer closes.
#include "DesktopUiSupport.h"

#include "shell/ui/UVeilleInactivite.h"
#include "support/TempInstallation.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <memory>

namespace {

using namespace desktop_ui;

// A window that notes every input event it receives, to show the watch lets them through.
class Cible : public QWidget {
public:
    // Input event types in the order they reached this widget.
    QList<QEvent::Type> recus;

protected:
    // Records only the six input types the watch cares about, then hands every event to the base
    // class so the widget behaves as usual.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease || e->type() == QEvent::MouseButtonPress ||
            e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::MouseMove || e->type() == QEvent::Wheel)
            recus << e->type();
        return QWidget::event(e);
    }
};

// The idle clock reads the fixture's own counter, the watch asks this fixture for the window state
// on each tick and reports closing by incrementing a counter, so tests drive time and state
// directly.
class VeilleInactivite : public DesktopUi {
protected:
    void SetUp() override
    {
        DesktopUi::SetUp();
        // One minute means 60000 ms of idle time before closing; the ticks below add up to exactly
        // that.
        inactivite.FInactiviteMinutes = 1;
        veille = std::make_unique<TVeilleInactivite>(
            inactivite, &inst.dm(), [this] { return etat; }, [this] { ++fermetures; }, nullptr);
    }

    TempInstallation inst;
    // Milliseconds of the test clock, advanced by hand; the idle stamp is taken from it.
    quint64 maintenant = 1000;
    TInactivite inactivite{[this] { return maintenant; }};
    TInactivite::EtatFenetre etat;
    int fermetures = 0;
    std::unique_ptr<TVeilleInactivite> veille;
};

TEST_F(VeilleInactivite, PressesAndWheelRestartIdleTimeMovesAndReleasesDoNot)
{
    // Started without its timer, so only the event watch is exercised, with no tick running.
    veille->Demarrer(false);
    EXPECT_FALSE(veille->FTimerInactivite->isActive());
    Cible cible;
    // Mouse tracking lets a move without a pressed button reach the widget.
    cible.setMouseTracking(true);
    cible.resize(200, 100);
    cible.show();

    const QPointF p(10, 10);
    struct Cas {
        const char* nom;
        std::function<std::unique_ptr<QEvent>()> evenement;
        // Whether this event must restart the idle time.
        bool activite;
    } cas[] = {
        {"touche enfoncee", [] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"); }, true},
        {"touche relachee", [] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a"); }, false},
        {"clic",
         [p] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier); },
         true},
        {"clic droit",
         [p] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, p, p, Qt::RightButton, Qt::RightButton, Qt::NoModifier); },
         true},
        {"bouton relache",
         [p] { return std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier); },
         false},
        {"souris deplacee",
         [p] { return std::make_unique<QMouseEvent>(QEvent::MouseMove, p, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier); },
         false},
        {"molette",
         [p] {
             return std::make_unique<QWheelEvent>(p, p, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                                  Qt::NoScrollPhase, false);
         },
         true},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Each case starts from a fresh stamp equal to the current time, kept as avant.
        inactivite.ReinitialiserInactivite();
        const quint64 avant = maintenant;
        // Time moves 40 s on, so a restart shows as a stamp 40000 ms later than avant.
        maintenant += 40000;
        cible.recus.clear();
        auto e = c.evenement();
        QApplication::sendEvent(&cible, e.get());
        // For instance, a key press moves the stamp to avant + 40000, while a key release leaves
        // it at avant.
        EXPECT_EQ(inactivite.FDerniereActiviteTick, c.activite ? maintenant : avant);
        // The watch only observes: each event still arrives once at its own window.
        EXPECT_EQ(cible.recus, QList<QEvent::Type>{e->type()}) << "the event reaches its window";
    }

    // Once the watch is gone, nothing in the application restarts the idle time.
    veille.reset();
    const quint64 avant = inactivite.FDerniereActiviteTick;
    maintenant += 1000;
    QKeyEvent touche(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(&cible, &touche);
    EXPECT_EQ(inactivite.FDerniereActiviteTick, avant);
}

TEST_F(VeilleInactivite, TheTimerClosesAfterTheDelayAndStops)
{
    // Started with its timer, which ticks every 30000 ms.
    veille->Demarrer(true);
    EXPECT_TRUE(veille->FTimerInactivite->isActive());
    EXPECT_EQ(veille->FTimerInactivite->interval(), 30000);

    // 30000 + 29999 = 59999 ms idle is one short of the minute, so no close yet.
    maintenant += 30000;
    veille->TimerInactiviteTick();
    maintenant += 29999;
    veille->TimerInactiviteTick();
    EXPECT_EQ(fermetures, 0);
    EXPECT_TRUE(veille->FTimerInactivite->isActive());
    // At exactly 60000 ms the delay is reached: one close, and the timer stops.
    maintenant += 1;
    veille->TimerInactiviteTick();
    EXPECT_EQ(fermetures, 1);
    EXPECT_FALSE(veille->FTimerInactivite->isActive());
    // A tick after the close does not close a second time.
    veille->TimerInactiviteTick();
    EXPECT_EQ(fermetures, 1) << "closes once";
    EXPECT_EQ(inst.journal(QStringLiteral("PROGRAMME")).last(),
              QStringLiteral("PROGRAMME|Fermeture automatique apres 1 minute(s) sans activite sur la fiche principale|OK|Form2"));
}

TEST_F(VeilleInactivite, BusyWindowNeverClosesAndIdleTimeStartsAgainAfter)
{
    veille->Demarrer(true);
    struct Cas {
        const char* nom;
        std::function<void()> occuper;
        std::function<void()> liberer;
    } cas[] = {
        {"fenetre modale", [this] { etat.fenetreModaleOuverte = true; }, [this] { etat.fenetreModaleOuverte = false; }},
        {"synchronisation", [this] { etat.synchronisationEnCours = true; }, [this] { etat.synchronisationEnCours = false; }},
        {"suspension", [this] { inactivite.SuspendreInactivite(); }, [this] { inactivite.ReprendreInactivite(); }},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        inactivite.ReinitialiserInactivite();
        // While busy, no amount of time counts: ten hour-long steps pass without a close.
        c.occuper();
        for (int i = 0; i < 10; ++i) {
            maintenant += 3600 * 1000; // hours of a modal window or a long synchronisation
            veille->TimerInactiviteTick();
        }
        c.liberer();
        // 59999 ms after the busy spell ends still does not close, so idle time restarts when the
        // spell ends rather than counting from before it.
        maintenant += 59999;
        veille->TimerInactiviteTick();
        EXPECT_EQ(fermetures, 0);
    }
    // One more millisecond after the last case reaches 60000 ms since its release, and the window
    // closes once.
    maintenant += 1;
    veille->TimerInactiviteTick();
    EXPECT_EQ(fermetures, 1);
}

} // namespace
