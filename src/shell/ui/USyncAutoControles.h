#pragma once
#include <QObject>

class QCheckBox;
class QLabel;
class QTimeEdit;
class QTimer;
class QWidget;
class TForm2Core;

// The daily synchronisation controls of the main window ("Synchro auto a", its time and "chaque
// jour") and their 30-second timer. Loading the settings switches them off.
class TControlesSyncAuto : public QObject {
public:
    // `boutonSync`: the synchronisation button the controls sit under (its parent holds them); when
    // null they go on `fenetre`.
    TControlesSyncAuto(TForm2Core& core, QWidget* fenetre, QWidget* boutonSync);
    void CreerControlesSyncAuto();
    void ChargerHeureSyncAuto();
    void SyncAutoConfigChange();
    void TimerSyncAutoTick();
    // The timer runs only when `actif` (interactive run; from the first showing, level 8 or more).
    void ActiverTimer(bool actif);
    // Box, picker and timer enabled only from level 8 (the timer never in a silent command).
    void AppliquerNiveau(int niveau);
    bool Cochee() const;

    QCheckBox* chkSyncAuto = nullptr;
    QTimeEdit* dtpHeureSyncAuto = nullptr;
    QLabel* lblSyncAutoJour = nullptr;
    QTimer* FTimerSyncAuto = nullptr;

private:
    TForm2Core& core_;
    QWidget* fenetre_;
    QWidget* boutonSync_;
};
