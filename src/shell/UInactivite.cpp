/*
 * Decides when an idle main window must close and when the daily automatic synchronisation is due,
 * with both settings kept in an ini file. TInactivite stores the tick of the last activity, read
 * from an injectable millisecond clock. Suspend, resume and reset calls move that tick to now. A
 * periodic call to TimerInactiviteTick compares the elapsed time with the configured minutes, but
 * only while FichePrincipaleAuRepos holds; otherwise it restarts the count. EstActivite only
 * classifies event types and leaves the reset to its caller. SyncAutoDue fires at most once per
 * calendar day, inside the stored minute.
 */
#include "shell/UInactivite.h"

#include "platform/IniFile.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>

namespace {
const QString kApplication = QStringLiteral("APPLICATION");
const QString kCleMinutes = QStringLiteral("FermetureInactiviteMinutes");
const QString kSyncAuto = QStringLiteral("SYNCHRO_AUTO");
const QString kActif = QStringLiteral("Actif");
const QString kHeure = QStringLiteral("Heure");

// Milliseconds since the first call. The timer starts on first use, so the first value is near 0
// and later values never go back.
quint64 tickSysteme()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static QElapsedTimer depart = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<quint64>(depart.elapsed());
}
} // namespace

QString CheminIniClarvel(const QString& dossierProgramme)
{
    QString dossier = dossierProgramme;
    // The slash is added only when it is missing. An empty folder gives the relative path
    // "datas/Clarvel.ini".
    if (!dossier.isEmpty() && !dossier.endsWith(u'/')) dossier += u'/';
    dossier += QStringLiteral("datas/");
    // The folder and any missing parents are created before the path is handed out.
    QDir().mkpath(dossier);
    return dossier + QStringLiteral("Clarvel.ini");
}

// An empty function falls back to tickSysteme.
TInactivite::TInactivite(THorloge horloge) : horloge_(horloge ? std::move(horloge) : THorloge(tickSysteme)) {}

void TInactivite::ChargerConfigInactivite(const QString& cheminIni)
{
    IniFile ini(cheminIni);
    // Only a missing key is written and saved. A key that exists with bad text is left in the file
    // and read as 30 below.
    if (!ini.hasKey(kApplication, kCleMinutes)) {
        ini.writeInteger(kApplication, kCleMinutes, 30);
        ini.save();
    }
    bool ok = false;
    const int v = Regional::Trim(ini.readString(kApplication, kCleMinutes)).toInt(&ok);
    // For example, "90" gives 90, "2000" gives 1440, "-5" gives 0 and "abc" gives 30. A value of 0
    // disables the close, because FichePrincipaleAuRepos requires more than 0.
    FInactiviteMinutes = std::clamp(ok ? v : 30, 0, 1440);
}

void TInactivite::ReinitialiserInactivite() { FDerniereActiviteTick = horloge_(); }

void TInactivite::SuspendreInactivite()
{
    // This is a counter, so nested suspensions each need their own resume before the count runs
    // again.
    ++FSuspensionInactivite;
    // The reset keeps time spent suspended from counting as idle time.
    ReinitialiserInactivite();
}

void TInactivite::ReprendreInactivite()
{
    // The floor at zero stops an extra resume from driving the counter negative, which would mask
    // a later suspension.
    if (FSuspensionInactivite > 0) --FSuspensionInactivite;
    ReinitialiserInactivite();
}

bool TInactivite::FichePrincipaleAuRepos(const EtatFenetre& e) const
{
    return FInactiviteMinutes > 0 && !e.commandeEnCours && !e.syncAutoCochee && !e.synchronisationEnCours &&
           FSuspensionInactivite == 0 && !FFermetureInactiviteEnCours && !e.fenetreModaleOuverte &&
           e.pageTraitementActive && e.grilleComptesVisible;
}

bool TInactivite::TimerInactiviteTick(const EtatFenetre& etat, TDataModule1* dm)
{
    // Once the close is decided, every later tick returns false, so the close is reported only
    // once.
    if (FFermetureInactiviteEnCours) return false;
    if (!FichePrincipaleAuRepos(etat)) {
        // Idle time starts again once the window is back at rest.
        ReinitialiserInactivite();
        return false;
    }
    const quint64 maintenant = horloge_();
    // A clock value below the stored tick counts as 0 elapsed instead of wrapping to a huge
    // unsigned number.
    const quint64 ecoule = maintenant >= FDerniereActiviteTick ? maintenant - FDerniereActiviteTick : 0;
    // For example, 30 minutes is 1,800,000 ms. With a 30-second timer, the close comes up to one
    // period after that.
    if (ecoule < static_cast<quint64>(FInactiviteMinutes) * 60u * 1000u) return false;
    FFermetureInactiviteEnCours = true;
    if (dm)
        dm->LogOperation(QStringLiteral("PROGRAMME"),
                         QStringLiteral("Fermeture automatique apres ") + QString::number(FInactiviteMinutes) +
                             QStringLiteral(" minute(s) sans activite sur la fiche principale"),
                         QStringLiteral("OK"), QStringLiteral("Form2"));
    return true;
}

bool TInactivite::EstActivite(int typeEvenement)
{
    // Key presses, shortcut overrides, button presses and double-clicks (inside the window and on
    // its frame) and wheel turns count as activity. Every other type returns false.
    switch (static_cast<QEvent::Type>(typeEvenement)) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

TSyncAuto ChargerHeureSyncAuto(const QString& cheminIni)
{
    const IniFile ini(cheminIni);
    TSyncAuto r;
    bool ok = false;
    const int actif = Regional::Trim(ini.readString(kSyncAuto, kActif)).toInt(&ok);
    // Any non-zero integer enables the synchronisation. Missing or non-numeric text disables it.
    r.actif = ok ? actif != 0 : false;
    const QTime h = QTime::fromString(Regional::Trim(ini.readString(kSyncAuto, kHeure, QStringLiteral("06:00"))),
                                      QStringLiteral("HH:mm"));
    // Text that does not parse as "HH:mm" falls back to 06:00.
    r.heure = h.isValid() ? h : QTime(6, 0);
    return r;
}

bool EnregistrerHeureSyncAuto(const QString& cheminIni, bool actif, const QTime& heure, QString* erreur)
{
    IniFile ini(cheminIni);
    ini.writeString(kSyncAuto, kActif, actif ? QStringLiteral("1") : QStringLiteral("0"));
    ini.writeString(kSyncAuto, kHeure, heure.toString(QStringLiteral("HH:mm")));
    // On failure, the ini's error text is copied into erreur only when a pointer is given.
    if (ini.save()) return true;
    if (erreur) *erreur = ini.errorText();
    return false;
}

bool SyncAutoDue(const TSyncAuto& reglage, bool cochee, int niveau, bool synchronisationEnCours,
                 const QDateTime& maintenant, QDate& derniereSyncJour)
{
    // These refusals leave derniereSyncJour untouched, so a later allowed check can still fire
    // that day.
    if (niveau < 8 || synchronisationEnCours || !cochee) return false;
    if (maintenant.date() == derniereSyncJour) return false;
    // Seconds are ignored, so the caller must check at least once within that minute. If several
    // checks fall in the same minute, the date test makes only the first one fire.
    if (reglage.heure.toString(QStringLiteral("HH:mm")) != maintenant.time().toString(QStringLiteral("HH:mm")))
        return false;
    // Today is recorded before returning true. For example, with heure 06:00, a check at 06:00:10
    // fires and a check at 06:00:40 is refused by the date test.
    derniereSyncJour = maintenant.date();
    return true;
}
