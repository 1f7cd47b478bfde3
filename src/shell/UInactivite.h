#pragma once
#include <QDate>
#include <QString>
#include <QTime>
#include <functional>

class TDataModule1;

// The local settings file "datas/Clarvel.ini" of a program folder (the "datas" folder is created
// when missing).
QString CheminIniClarvel(const QString& dossierProgramme);

// The close of an idle main window. Idle time is measured on a monotonic millisecond tick (the
// system's by default, injectable) and counts only while the main window is at rest; every modal
// window suspends it.
class TInactivite {
public:
    using THorloge = std::function<quint64()>;
    // `horloge` gives milliseconds on a clock that never goes back; the system's when empty.
    explicit TInactivite(THorloge horloge = {});

    // Reads APPLICATION/FermetureInactiviteMinutes (writing 30 when the key is missing), clamped
    // into 0..1440; a value that is not an integer reads as 30.
    void ChargerConfigInactivite(const QString& cheminIni);
    void ReinitialiserInactivite();
    void SuspendreInactivite();
    void ReprendreInactivite();

    // What the window knows about itself for the rest check.
    struct EtatFenetre {
        bool commandeEnCours = false;    // a silent command runs
        bool syncAutoCochee = false;     // the daily synchronisation box is ticked
        bool synchronisationEnCours = false;
        bool fenetreModaleOuverte = false;
        bool pageTraitementActive = true;
        bool grilleComptesVisible = true; // the accounts grid and its panel exist and show
    };
    bool FichePrincipaleAuRepos(const EtatFenetre& etat) const;

    // One tick of the 30-second timer. True when the window must close now (the close is decided,
    // the timer must stop; the journal line is written when a data module is given).
    bool TimerInactiviteTick(const EtatFenetre& etat, TDataModule1* dm);

    // Input events that count as activity (presses of keys and buttons, wheel turns; never moves or
    // releases). `typeEvenement` is a QEvent::Type value.
    static bool EstActivite(int typeEvenement);

    static constexpr int PeriodeTimerMs = 30000;

    int FInactiviteMinutes = 30;
    quint64 FDerniereActiviteTick = 0;
    int FSuspensionInactivite = 0;
    bool FFermetureInactiviteEnCours = false;

private:
    THorloge horloge_;
};

// Suspends the idle close for its lifetime: a modal window, a mail being sent, a synchronisation.
class TSuspensionInactivite {
public:
    explicit TSuspensionInactivite(TInactivite& inactivite) : inactivite_(inactivite) { inactivite_.SuspendreInactivite(); }
    ~TSuspensionInactivite() { inactivite_.ReprendreInactivite(); }
    TSuspensionInactivite(const TSuspensionInactivite&) = delete;
    TSuspensionInactivite& operator=(const TSuspensionInactivite&) = delete;

private:
    TInactivite& inactivite_;
};

// The daily synchronisation settings (section SYNCHRO_AUTO). Reading never writes the file.
struct TSyncAuto {
    bool actif = false;
    QTime heure = QTime(6, 0); // 06:00 when the stored text is not a time of day
};
TSyncAuto ChargerHeureSyncAuto(const QString& cheminIni);
// Writes Actif ("1"/"0") and Heure ("hh:nn"); false with the reason.
bool EnregistrerHeureSyncAuto(const QString& cheminIni, bool actif, const QTime& heure, QString* erreur = nullptr);
// The daily timer's decision: true when the run must start now (and `derniereSyncJour` becomes
// today). Needs level 8 or more, no synchronisation running and the box ticked.
bool SyncAutoDue(const TSyncAuto& reglage, bool cochee, int niveau, bool synchronisationEnCours,
                 const QDateTime& maintenant, QDate& derniereSyncJour);
