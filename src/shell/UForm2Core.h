#pragma once
#include "shell/UInactivite.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class TDataModule1;
struct TORVUtilisateur;

// The main window's logic without its widgets: the start-up steps of its creation, the silent
// commands, the synchronisation launcher, the inactivity state. Both kinds of run go through it;
// the desktop window plugs its dialogs and refreshes in through the hooks below (an empty hook
// does nothing, except where said).
class TForm2Core {
public:
    struct Crochets {
        // Interactive login (first-administrator dialog, then login): true with the user. Empty:
        // nobody can sign in, the start ends as after a cancelled login.
        std::function<bool(TORVUtilisateur&)> connexion;
        // Title and status bar.
        std::function<void()> mettreAJourTitre;
        // The progress window of a synchronisation run from the desktop.
        std::function<void()> afficherFenetreSync;
        std::function<void(const QString&)> majFenetreSync;
        std::function<void()> fermerFenetreSync;
        // The progress strip of the main window, when no progress window is open.
        std::function<void(const QString&)> majBandeauSync;
        // The refreshes after a synchronisation run from the desktop.
        std::function<void()> rafraichirFenetreComptes;
        std::function<void()> afficherStatutSync;
        std::function<void()> rafraichirComboComptes;
        // Screen cursor: true for the hourglass.
        std::function<void(bool)> curseurAttente;
    };

    // `arguments`: the program's arguments without the program name.
    TForm2Core(TDataModule1& dm, QString dossierProgramme, QStringList arguments, Crochets crochets = {});

    // ---- Start-up (the main window's creation) ----
    // The creation steps in order. False when a step ended the run (ExitCode then holds the code):
    // the caller must not enter the message loop.
    bool FormCreate();
    // In a command run, the job the posted message starts; sets ExitCode.
    void ExecuterCommande();
    // The report e-mail gate of the first showing: true when the start may go on.
    bool ExigerEmailRapportSociete();

    // ---- Silent commands ----
    void WMSynchroCommande();
    void WMExportCommande();
    // The silent export: entries written, 0 when none matched, -1 on failure (journaled).
    int LancerExportCommande();

    // ---- Synchronisation launcher ----
    // Synchronisation button: level check then LancerSynchro(false).
    void Button4Click();
    // True when the synchronisation ran to its end, or when another process holds the lock.
    bool LancerSynchro(bool AAutomatique);
    // Bound to the data module's progress event.
    void SyncProgressHandler(const QString& AEtape);
    // Empties the export memory tables (a selection loaded before is discarded).
    void ReinitialiserEcranExport();

    // ---- State ----
    TDataModule1& dm;
    QString dossierProgramme;
    QStringList arguments;
    Crochets crochets;
    int ExitCode = 0;
    bool FModeSynchroCommande = false;
    bool FModeExportCommande = false;
    bool FControleVersionEffectue = false;
    bool FSyncEnCours = false;
    QDateTime debutRun;     // start of the run, for a failure report
    QString Edit1;          // the company's Bridge external user identifier
    QString Edit2;          // the current Bridge access token
    TInactivite inactivite;
    bool timerInactiviteActif = false;
    bool timerSyncAutoActif = false;
    QDate FDerniereSyncAutoJour;
    // Summary and outcome of the last launcher run (what its report said).
    QString dernierResume;

private:
    bool commande() const { return FModeSynchroCommande || FModeExportCommande; }
    void terminerCommandeRefusee(const QString& texte);
};
