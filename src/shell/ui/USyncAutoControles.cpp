#include "shell/ui/USyncAutoControles.h"

#include <QCheckBox>
#include <QTimer>
#include <QWidget>

TControlesSyncAuto::TControlesSyncAuto(TForm2Core& core, QWidget* fenetre, QWidget* boutonSync)
    : QObject(fenetre), core_(core), fenetre_(fenetre), boutonSync_(boutonSync)
{
    FTimerSyncAuto = new QTimer(this);
}

void TControlesSyncAuto::CreerControlesSyncAuto() {}
void TControlesSyncAuto::ChargerHeureSyncAuto() {}
void TControlesSyncAuto::SyncAutoConfigChange() {}
void TControlesSyncAuto::TimerSyncAutoTick() {}
void TControlesSyncAuto::ActiverTimer(bool) {}
void TControlesSyncAuto::AppliquerNiveau(int) {}
bool TControlesSyncAuto::Cochee() const { return chkSyncAuto && chkSyncAuto->isChecked(); }
