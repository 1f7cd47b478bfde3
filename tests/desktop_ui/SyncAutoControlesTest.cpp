// The daily synchronisation controls of the main window: where they sit, the switch-off at load
// (which leaves the settings file alone), a user's change, and the daily timer.


#include "DesktopUiSupport.h"
#include "bank/UProviders.h"
#include "platform/IniFile.h"
#include "shell/UForm2Core.h"
#include "shell/ui/USyncAutoControles.h"
#include "support/Fichiers.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>

namespace {

using namespace desktop_ui;

using fichiers_test::lire;

class SyncAutoControles : public DesktopUi {
protected:
    void SetUp() override
    {
        DesktopUi::SetUp();
        // The button's geometry is what the expected positions derive from: its left edge 300
        // gives the check box x, and its bottom at 20+30=50 lies 8 above the check box y of 58.
        fenetre.resize(900, 600);
        panneau->setGeometry(10, 10, 600, 200);
        bouton->setGeometry(300, 20, 120, 30);
        // Level 9 opens every level gate, so each test lowers it only where a gate is being
        // checked.
        inst.dm().user_courant_niveau = 9;
        // The controls are built once here so every test starts with them in place; the test on
        // positions calls the build again to show that a second call adds nothing.
        controles = new TControlesSyncAuto(core, &fenetre, bouton);
        controles->CreerControlesSyncAuto();
        // Settings file path derived from the temporary installation folder; tests read and write
        // it byte for byte.
        ini = CheminIniClarvel(inst.folder());
    }
    // Writes raw bytes and truncates, so a test controls the exact contents, CRLF endings and
    // comment lines included; a failed open only leaves this helper, not the test.
    void ecrireIni(const QByteArray& contenu)
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contenu);
    }
    // Journal lines of the SYNCHRO category, in the order written, as the launcher's trace.
    QStringList synchro() { return inst.journal(QStringLiteral("SYNCHRO")); }

    // The window below needs the application before the test's own set-up runs.
    QApplication& application = app();
    // Declared before the core so the data module and folder exist when the core below is built
    // from them.
    TempInstallation inst;
    TForm2Core core{inst.dm(), inst.folder(), {}};
    QWidget fenetre;
    // Panel and button are children of the window and are destroyed with it.
    QWidget* panneau = new QWidget(&fenetre);
    QPushButton* bouton = new QPushButton(QStringLiteral("Synchroniser"), panneau);
    TControlesSyncAuto* controles = nullptr;
    QString ini;
};

TEST_F(SyncAutoControles, ControlsSitUnderTheButtonOnItsPanel)
{
    QCheckBox* chk = child<QCheckBox>(&fenetre, "chkSyncAuto");
    QTimeEdit* dtp = child<QTimeEdit>(&fenetre, "dtpHeureSyncAuto");
    QLabel* lbl = child<QLabel>(&fenetre, "lblSyncAutoJour");
    ASSERT_TRUE(chk && dtp && lbl);
    for (QWidget* w : {static_cast<QWidget*>(chk), static_cast<QWidget*>(dtp), static_cast<QWidget*>(lbl)})
        EXPECT_EQ(w->parentWidget(), panneau);
    EXPECT_EQ(chk->text(), "Synchro auto a");
    // The time box follows the check box: 300 + width 110 + 4 gives x 414, and it sits 2 above the
    // check box at y 56.
    EXPECT_EQ(chk->geometry().topLeft(), QPoint(300, 58));
    EXPECT_EQ(chk->width(), 110);
    EXPECT_EQ(dtp->geometry().topLeft(), QPoint(414, 56));
    EXPECT_EQ(dtp->width(), 80);
    EXPECT_EQ(dtp->time(), QTime(6, 0));
    EXPECT_EQ(dtp->displayFormat(), "HH:mm");
    EXPECT_EQ(lbl->text(), "chaque jour");
    // The label follows the time box: 414 + width 80 + 6 gives x 500.
    EXPECT_EQ(lbl->geometry().topLeft(), QPoint(500, 60));
    // The label is hidden from creation, before any load.
    EXPECT_TRUE(lbl->isHidden());

    // A second build must find the existing controls and create no second set.
    controles->CreerControlesSyncAuto();
    EXPECT_EQ(fenetre.findChildren<QCheckBox*>().size(), 1) << "created once";

    // Without a button they go on the window itself.
    QWidget seule;
    // With a null button there is no panel to place under, so the controls land directly on the
    // given window.
    TControlesSyncAuto sansBouton(core, &seule, nullptr);
    sansBouton.CreerControlesSyncAuto();
    ASSERT_NE(sansBouton.chkSyncAuto, nullptr);
    EXPECT_EQ(sansBouton.chkSyncAuto->parentWidget(), &seule);
}

TEST_F(SyncAutoControles, LoadingSwitchesOffWithoutWritingTheFile)
{
    // The window is shown so that isVisible below reflects the controls' own state, since a child
    // of a hidden window never reports visible.
    fenetre.show();
    // A comment line, CRLF endings and a second section make the byte-for-byte comparison prove
    // that loading rewrote nothing.
    const QByteArray contenu = "; reglages\r\n[SYNCHRO_AUTO]\r\nActif=1\r\nHeure=07:30\r\n[APPLICATION]\r\nX=1\r\n";
    ecrireIni(contenu);
    // A day of last run is set so the test can show that loading clears it.
    core.FDerniereSyncAutoJour = QDate(2026, 3, 1);
    controles->ChargerHeureSyncAuto();
    EXPECT_FALSE(controles->chkSyncAuto->isChecked());
    EXPECT_FALSE(controles->Cochee());
    EXPECT_FALSE(controles->chkSyncAuto->isVisible());
    EXPECT_FALSE(controles->dtpHeureSyncAuto->isVisible());
    EXPECT_FALSE(controles->lblSyncAutoJour->isVisible());
    // The hour is still read from the file even though the switch is forced off.
    EXPECT_EQ(controles->dtpHeureSyncAuto->time(), QTime(7, 30));
    EXPECT_FALSE(core.FDerniereSyncAutoJour.isValid());
    EXPECT_EQ(lire(ini), contenu);

    // An hour that is not a valid time falls back to the 06:00 default, again without touching the
    // file.
    ecrireIni("[SYNCHRO_AUTO]\r\nActif=1\r\nHeure=25:99\r\n");
    controles->ChargerHeureSyncAuto();
    EXPECT_EQ(controles->dtpHeureSyncAuto->time(), QTime(6, 0));
    EXPECT_EQ(lire(ini), QByteArray("[SYNCHRO_AUTO]\r\nActif=1\r\nHeure=25:99\r\n"));

    // With no settings file, loading must not create one.
    QFile::remove(ini);
    controles->ChargerHeureSyncAuto();
    EXPECT_FALSE(QFile::exists(ini));
}

TEST_F(SyncAutoControles, AUserChangeIsSavedFromLevelEight)
{
    // Loading first puts the controls in their switched-off state, so the click below always
    // checks the box.
    controles->ChargerHeureSyncAuto();
    for (int niveau : {7, 8}) {
        SCOPED_TRACE(niveau);
        // The file is removed on each pass, so its presence shows whether this level wrote it.
        QFile::remove(ini);
        inst.dm().user_courant_niveau = niveau;
        controles->chkSyncAuto->click();
        // 21:05 is expected in the file as the two-digit HH:mm text "21:05".
        controles->dtpHeureSyncAuto->setTime(QTime(21, 5));
        if (niveau < 8) {
            EXPECT_FALSE(QFile::exists(ini));
        } else {
            const IniFile f(ini);
            EXPECT_EQ(f.readString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Actif")), "1");
            EXPECT_EQ(f.readString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Heure")), "21:05");
        }
        // Resetting at level 8 is itself a saved change, so the file ends with Actif=0, as checked
        // after the loop; at level 7 the same reset writes nothing.
        controles->chkSyncAuto->setChecked(false);
        controles->dtpHeureSyncAuto->setTime(QTime(6, 0));
    }
    EXPECT_EQ(IniFile(ini).readString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Actif")), "0");
}

TEST_F(SyncAutoControles, LevelGatesTheControlsAndTheTimer)
{
    // 30000 ms: the timer checks the planned minute every 30 seconds.
    EXPECT_EQ(controles->FTimerSyncAuto->interval(), 30000);
    controles->ActiverTimer(true);
    EXPECT_TRUE(controles->FTimerSyncAuto->isActive());
    // Below level 8 the controls are disabled and the running timer is stopped.
    controles->AppliquerNiveau(7);
    EXPECT_FALSE(controles->chkSyncAuto->isEnabled());
    EXPECT_FALSE(controles->dtpHeureSyncAuto->isEnabled());
    EXPECT_FALSE(controles->FTimerSyncAuto->isActive());
    // Back at level 8 the controls are enabled and the timer runs again.
    controles->AppliquerNiveau(8);
    EXPECT_TRUE(controles->chkSyncAuto->isEnabled());
    EXPECT_TRUE(controles->dtpHeureSyncAuto->isEnabled());
    EXPECT_TRUE(controles->FTimerSyncAuto->isActive());
    controles->ActiverTimer(false);
    EXPECT_FALSE(controles->FTimerSyncAuto->isActive());

    // In silent command mode no level starts the timer, not even 9.
    core.FModeSynchroCommande = true;
    controles->AppliquerNiveau(9);
    EXPECT_FALSE(controles->FTimerSyncAuto->isActive()) << "never in a silent command";
}

TEST_F(SyncAutoControles, TheTickStartsTheAutomaticSynchronisationOnceADayAtItsMinute)
{
    // The clock starts at 21:04:50, ten seconds before the planned minute of 21:05.
    ScopedFixedClock horloge(QDateTime(QDate(2026, 3, 2), QTime(21, 4, 50)));
    // A banks catalogue as the start-up gives one, so the launcher goes as far as the token.
    TProviders catalogue;
    catalogue.Remplir({{62, QStringLiteral("Banque"), QStringLiteral("FR")}});
    Providers = &catalogue;
    // The destructor clears the global catalogue pointer when the test leaves, so no later test
    // sees this local object once it is gone.
    struct Retrait {
        ~Retrait() { Providers = nullptr; }
    } retrait;
    controles->dtpHeureSyncAuto->setTime(QTime(21, 5));
    controles->chkSyncAuto->setChecked(true);

    // At 21:04 the minute does not match, so nothing starts.
    controles->TimerSyncAutoTick();
    EXPECT_TRUE(synchro().isEmpty()) << "not at another minute";

    inst.dm().user_courant_niveau = 7;
    // 21:05:10 matches the minute, but level 7 is below the gate of 8.
    horloge->set(QDateTime(QDate(2026, 3, 2), QTime(21, 5, 10)));
    controles->TimerSyncAutoTick();
    EXPECT_TRUE(synchro().isEmpty()) << "not below level 8";

    inst.dm().user_courant_niveau = 9;
    // At level 9 and 21:05 the launcher runs in automatic mode.
    controles->TimerSyncAutoTick();
    // The launcher ran as an automatic run: without a Bridge user it stops at the token and says
    // so itself, with no message box.
    EXPECT_EQ(synchro(), (QStringList{
                             "SYNCHRO|Declenchement synchro automatique planifiee (21:05)|DEBUT|Form2",
                             "SYNCHRO|Verrou global de synchronisation acquis|OK|Form2",
                             "SYNCHRO|Synchronisation annulee : Token Bridge manquant ou impossible a rafraichir|ECHEC|Form2",
                             "SYNCHRO|Verrou global de synchronisation libere|OK|Form2",
                         }));
    // The in-progress flag is lowered after the failed run, so a later run is not blocked.
    EXPECT_FALSE(core.FSyncEnCours);
    // The day of the run is recorded; it is what holds back a second run the same day.
    EXPECT_EQ(core.FDerniereSyncAutoJour, QDate(2026, 3, 2));

    // 21:05:25 is still the planned minute of the same day, so the recorded day blocks a second
    // start.
    horloge->advanceSecs(15);
    controles->TimerSyncAutoTick();
    EXPECT_EQ(synchro().filter(QStringLiteral("Declenchement")).size(), 1) << "once a day";

    // On the next day at the same minute the recorded day no longer matches, and a second run
    // starts.
    horloge->set(QDateTime(QDate(2026, 3, 3), QTime(21, 5, 20)));
    controles->TimerSyncAutoTick();
    EXPECT_EQ(synchro().filter(QStringLiteral("Declenchement")).size(), 2) << "again the next day";
}

} // namespace
