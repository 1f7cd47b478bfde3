// Idle close of the main window, its settings file and the daily synchronisation settings.
#include "platform/IniFile.h"
#include "shell/UInactivite.h"
#include "support/Fichiers.h"
#include "support/TempInstallation.h"

#include <QEvent>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using fichiers_test::ecrire;
using fichiers_test::lire;

} // namespace

// The first load runs on a folder with no settings file yet. It expects the default of 30 minutes,
// and it expects that default to be written to the file so that it can be read back.
TEST(Inactivite, SettingsFileAndDelay)
{
    TempInstallation inst;
    const QString ini = CheminIniClarvel(inst.folder());
    EXPECT_TRUE(ini.endsWith(QStringLiteral("/datas/Clarvel.ini")));

    TInactivite i;
    i.ChargerConfigInactivite(ini);
    EXPECT_EQ(i.FInactiviteMinutes, 30);
    EXPECT_EQ(IniFile(ini).readString(QStringLiteral("application"), QStringLiteral("fermetureinactiviteminutes")),
              QStringLiteral("30"));

    // Each case gives a raw value and the minutes expected. "0" gives 0. "1441" is capped at 1440
    // and "-3" is raised to 0. " 7 " is read with its spaces trimmed. "dix", "" and "2.5" are not
    // whole numbers, so each falls back to the default of 30.
    struct Cas {
        const char* valeur;
        int minutes;
    } cas[] = {{"0", 0}, {"1441", 1440}, {"-3", 0}, {"12", 12}, {" 7 ", 7}, {"dix", 30}, {"", 30}, {"2.5", 30}};
    for (const auto& c : cas) {
        // The file has a comment line, CRLF endings and a second section. This lets the
        // byte-for-byte comparison below catch a rewrite of any part of the file, not only of the
        // key.
        ecrire(ini, QByteArray("; reglages locaux\r\n[APPLICATION]\r\nFermetureInactiviteMinutes=") + c.valeur +
                        "\r\n[AUTRE]\r\nCle=1\r\n");
        const QByteArray avant = lire(ini);
        i.ChargerConfigInactivite(ini);
        EXPECT_EQ(i.FInactiviteMinutes, c.minutes) << c.valeur;
        // A key that is there is never rewritten, whatever it holds.
        EXPECT_EQ(lire(ini), avant) << c.valeur;
    }
}

TEST(Inactivite, CloseComesAfterTheDelayOnlyWhileAtRest)
{
    // The clock is injected as a lambda that returns maintenant in milliseconds. The test moves
    // time forward by adding to that variable instead of waiting.
    quint64 maintenant = 1000;
    TInactivite i([&] { return maintenant; });
    i.FInactiviteMinutes = 1;
    i.ReinitialiserInactivite();
    const TInactivite::EtatFenetre repos;

    // 30-second timer: at rest, the close comes between 60 and 90 s after the last activity.
    maintenant += 30000;
    EXPECT_FALSE(i.TimerInactiviteTick(repos, nullptr));
    maintenant += 29999;
    EXPECT_FALSE(i.TimerInactiviteTick(repos, nullptr));
    // The total since the reset is 30000 + 29999 + 1 = 60000 ms, exactly the one minute set. This
    // is the first tick that decides the close; 59999 ms was not enough.
    maintenant += 1;
    EXPECT_TRUE(i.TimerInactiviteTick(repos, nullptr));
    // The flag stays set after the decision, which is why the next tick returns false instead of
    // deciding again.
    EXPECT_TRUE(i.FFermetureInactiviteEnCours);
    EXPECT_FALSE(i.TimerInactiviteTick(repos, nullptr)) << "decided once";

    // Not at rest for any reason: idle time starts again.
    const std::vector<std::function<void(TInactivite::EtatFenetre&)>> occupations = {
        [](auto& e) { e.commandeEnCours = true; },        [](auto& e) { e.syncAutoCochee = true; },
        [](auto& e) { e.synchronisationEnCours = true; }, [](auto& e) { e.fenetreModaleOuverte = true; },
        [](auto& e) { e.pageTraitementActive = false; },  [](auto& e) { e.grilleComptesVisible = false; },
    };
    for (const auto& occuper : occupations) {
        TInactivite j([&] { return maintenant; });
        j.FInactiviteMinutes = 1;
        j.ReinitialiserInactivite();
        TInactivite::EtatFenetre occupe;
        occuper(occupe);
        maintenant += 5 * 3600 * 1000ull; // hours of a long modal window or synchronisation
        // A busy tick restarts the idle count even after five hours. So 59999 ms at rest after it
        // is still short of the minute, and 60000 ms is enough.
        EXPECT_FALSE(j.TimerInactiviteTick(occupe, nullptr));
        maintenant += 59999;
        EXPECT_FALSE(j.TimerInactiviteTick(repos, nullptr));
        maintenant += 1;
        EXPECT_TRUE(j.TimerInactiviteTick(repos, nullptr));
    }

    // Nested suspensions: only the last resumption puts the window back at rest; never below 0.
    TInactivite k([&] { return maintenant; });
    k.FInactiviteMinutes = 1;
    // Two suspensions followed by one resumption leave the count at 1. So even 120000 ms at rest,
    // twice the delay, gives no close.
    k.SuspendreInactivite();
    k.SuspendreInactivite();
    k.ReprendreInactivite();
    maintenant += 120000;
    EXPECT_FALSE(k.TimerInactiviteTick(repos, nullptr));
    k.ReprendreInactivite();
    k.ReprendreInactivite();
    EXPECT_EQ(k.FSuspensionInactivite, 0);
    // After the count is back at 0, the tick 60000 ms later is expected to close.
    maintenant += 60000;
    EXPECT_TRUE(k.TimerInactiviteTick(repos, nullptr));

    // 0 minutes: never at rest, never closes.
    TInactivite z([&] { return maintenant; });
    z.FInactiviteMinutes = 0;
    // Thirty days at rest with the delay set to 0 still give no close.
    maintenant += 1000ull * 3600 * 24 * 30;
    EXPECT_FALSE(z.TimerInactiviteTick(repos, nullptr));
}

TEST(Inactivite, TheCloseIsJournaled)
{
    TempInstallation inst;
    quint64 maintenant = 0;
    // The clock starts at 0 and the delay is 2 minutes, so 120000 ms is exactly the delay. The
    // default EtatFenetre passed as {} counts as at rest. The journal row quotes the configured
    // minutes.
    TInactivite i([&] { return maintenant; });
    i.FInactiviteMinutes = 2;
    i.ReinitialiserInactivite();
    maintenant = 120000;
    EXPECT_TRUE(i.TimerInactiviteTick({}, &inst.dm()));
    EXPECT_EQ(inst.journal(QStringLiteral("PROGRAMME")).last(),
              QStringLiteral("PROGRAMME|Fermeture automatique apres 2 minute(s) sans activite sur la fiche principale|OK|Form2"));
}

TEST(Inactivite, WhatCountsAsActivity)
{
    // Presses of keys, buttons, the wheel and the frame count as activity. Moves, releases, hover
    // and paint do not, so a pointer passing over the window does not delay the close.
    for (QEvent::Type t : {QEvent::KeyPress, QEvent::MouseButtonPress, QEvent::Wheel, QEvent::NonClientAreaMouseButtonPress})
        EXPECT_TRUE(TInactivite::EstActivite(t)) << t;
    for (QEvent::Type t : {QEvent::MouseMove, QEvent::MouseButtonRelease, QEvent::KeyRelease, QEvent::HoverMove, QEvent::Paint})
        EXPECT_FALSE(TInactivite::EstActivite(t)) << t;
}

TEST(SyncAuto, SettingsAreReadWithoutWritingAndTheTimerDecision)
{
    TempInstallation inst;
    const QString ini = CheminIniClarvel(inst.folder());
    // With no file, the settings read as off, with the 06:00 default hour.
    TSyncAuto r = ChargerHeureSyncAuto(ini);
    EXPECT_FALSE(r.actif);
    EXPECT_EQ(r.heure, QTime(6, 0));
    EXPECT_FALSE(QFile::exists(ini)) << "reading never creates the file";

    // An hour of 25:99 is not a valid time, so the hour falls back to 06:00 while Actif=1 still
    // turns the setting on. The file bytes stay the same after the read.
    ecrire(ini, "[SYNCHRO_AUTO]\r\nActif=1\r\nHeure=25:99\r\n");
    r = ChargerHeureSyncAuto(ini);
    EXPECT_TRUE(r.actif);
    EXPECT_EQ(r.heure, QTime(6, 0));
    EXPECT_EQ(lire(ini), QByteArray("[SYNCHRO_AUTO]\r\nActif=1\r\nHeure=25:99\r\n"));
    // Actif=oui is not read as on; of the values tried here, only 1 turns it on. A valid hour such
    // as 07:45 is kept.
    ecrire(ini, "[SYNCHRO_AUTO]\r\nActif=oui\r\nHeure=07:45\r\n");
    r = ChargerHeureSyncAuto(ini);
    EXPECT_FALSE(r.actif);
    EXPECT_EQ(r.heure, QTime(7, 45));

    // The hour is written zero-padded, as "21:05", and the flag as "1".
    ASSERT_TRUE(EnregistrerHeureSyncAuto(ini, true, QTime(21, 5)));
    EXPECT_EQ(IniFile(ini).readString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Heure")), QStringLiteral("21:05"));
    EXPECT_EQ(IniFile(ini).readString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Actif")), QStringLiteral("1"));

    r = ChargerHeureSyncAuto(ini);
    QDate dernier;
    const QDateTime t(QDate(2026, 3, 2), QTime(21, 5, 30));
    // The calls differ from the passing one in one argument each: false as the second argument, 7
    // as the number, true as the fourth argument, or the time one minute later at 21:06:30. Each
    // of these gives no run.
    EXPECT_FALSE(SyncAutoDue(r, false, 9, false, t, dernier));
    EXPECT_FALSE(SyncAutoDue(r, true, 7, false, t, dernier));
    EXPECT_FALSE(SyncAutoDue(r, true, 9, true, t, dernier));
    EXPECT_FALSE(SyncAutoDue(r, true, 9, false, t.addSecs(60), dernier));
    // The passing call stores its date in dernier. Because of that, 21:05:50 on the same day is
    // refused, while the same minute on the next day runs.
    EXPECT_TRUE(SyncAutoDue(r, true, 8, false, t, dernier));
    EXPECT_EQ(dernier, t.date());
    EXPECT_FALSE(SyncAutoDue(r, true, 8, false, t.addSecs(20), dernier)) << "once a day";
    EXPECT_TRUE(SyncAutoDue(r, true, 8, false, t.addDays(1), dernier));
}
