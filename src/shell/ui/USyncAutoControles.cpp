/*
 * Creates and drives the main window's daily automatic-synchronisation controls and the timer that
 * checks them. The object is a child of the window. CreerControlesSyncAuto has to run first; until
 * then, the other methods skip the still-null controls. ChargerHeureSyncAuto fills the controls
 * from the settings file with their signals blocked, and user edits save back through
 * SyncAutoConfigChange. Each timer tick passes the controls' state to SyncAutoDue; when it is due,
 * the tick logs and starts a synchronisation through the core. AppliquerNiveau enables the
 * controls and the timer according to the user's level and the run mode.
 */
#include "shell/ui/USyncAutoControles.h"

#include "platform/Clock.h"
#include "store/ui/ActionProtegee.h"
#include "shell/UForm2Core.h"
#include "shell/UInactivite.h"
#include "store/Udatamodule1.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QTimer>
#include <QWidget>
#include <stdexcept>

namespace {
const QString kTitre = QStringLiteral("Synchronisation automatique");
const QString kSource = QStringLiteral("Form2");
const QString kFormatHeure = QStringLiteral("HH:mm");
} // namespace

TControlesSyncAuto::TControlesSyncAuto(TForm2Core& core, QWidget* fenetre, QWidget* boutonSync)
    : QObject(fenetre), core_(core), fenetre_(fenetre), boutonSync_(boutonSync)
{
    // The timer is not started here; ActiverTimer starts it, reached through AppliquerNiveau. With
    // a 30000 ms period, a due time is acted on within about 30 seconds.
    FTimerSyncAuto = new QTimer(this);
    FTimerSyncAuto->setInterval(30000);
    connect(FTimerSyncAuto, &QTimer::timeout, this, [this] { TimerSyncAutoTick(); });
}

void TControlesSyncAuto::CreerControlesSyncAuto()
{
    // A second call returns at once, so the controls and their connections are never doubled.
    if (chkSyncAuto) return;
    // When the button has no parent, the controls go on the window but still take the button's
    // coordinates.
    QWidget* parent = boutonSync_ && boutonSync_->parentWidget() ? boutonSync_->parentWidget() : fenetre_;
    // Under the synchronisation button, at its left; without one, at the parent's top left.
    const QRect bouton = boutonSync_ ? boutonSync_->geometry() : QRect(8, 0, 0, 0);
    const int gauche = bouton.left();
    // Example: a button at (10, 20) and 30 pixels high gives gauche 10 and haut 58. The box then
    // spans x 10..120, the time picker starts at 124 (two pixels higher, for alignment) and the
    // label at 210. Without a button, both gauche and haut are 8.
    const int haut = boutonSync_ ? bouton.top() + bouton.height() + 8 : 8;

    chkSyncAuto = new QCheckBox(QStringLiteral("Synchro auto a"), parent);
    chkSyncAuto->setObjectName(QStringLiteral("chkSyncAuto"));
    chkSyncAuto->setGeometry(gauche, haut, 110, chkSyncAuto->sizeHint().height());

    // 06:00 is only the picker's starting value; ChargerHeureSyncAuto replaces it from the
    // settings file.
    dtpHeureSyncAuto = new QTimeEdit(QTime(6, 0), parent);
    dtpHeureSyncAuto->setObjectName(QStringLiteral("dtpHeureSyncAuto"));
    dtpHeureSyncAuto->setDisplayFormat(kFormatHeure);
    dtpHeureSyncAuto->setGeometry(gauche + 110 + 4, haut - 2, 80, dtpHeureSyncAuto->sizeHint().height());

    lblSyncAutoJour = new QLabel(QStringLiteral("chaque jour"), parent);
    lblSyncAutoJour->setObjectName(QStringLiteral("lblSyncAutoJour"));
    lblSyncAutoJour->adjustSize();
    lblSyncAutoJour->move(dtpHeureSyncAuto->geometry().left() + 80 + 6, haut + 2);
    lblSyncAutoJour->hide();

    // Either edit saves the whole setting, box and time together. The signal blockers in
    // ChargerHeureSyncAuto stop a load from firing these handlers.
    connect(chkSyncAuto, &QCheckBox::toggled, this, [this] { SyncAutoConfigChange(); });
    connect(dtpHeureSyncAuto, &QTimeEdit::timeChanged, this, [this] { SyncAutoConfigChange(); });
}

void TControlesSyncAuto::ChargerHeureSyncAuto()
{
    ActionProtegee(kTitre, kSource, [this] {
        // Read from the settings file in the program folder. Afterwards the controls hold the
        // result, and the tick reads only the controls.
        const TSyncAuto reglage = ::ChargerHeureSyncAuto(CheminIniClarvel(core_.dossierProgramme));
        if (chkSyncAuto) {
            // Loading is not a user's change: the settings file is left as it stands.
            const QSignalBlocker bloque(chkSyncAuto);
            chkSyncAuto->setChecked(reglage.actif);
            // The daily synchronisation stays switched off: nothing shows or ticks the box afterwards.
            chkSyncAuto->setChecked(false);
            chkSyncAuto->hide();
        }
        if (dtpHeureSyncAuto) {
            const QSignalBlocker bloque(dtpHeureSyncAuto);
            dtpHeureSyncAuto->setTime(reglage.heure);
            dtpHeureSyncAuto->hide();
        }
        // Cleared on every load, so the core holds no day from before it. SyncAutoDue receives
        // this value at each tick.
        core_.FDerniereSyncAutoJour = QDate();
    });
}

void TControlesSyncAuto::SyncAutoConfigChange()
{
    ActionProtegee(kTitre, kSource, [this] {
        // Below level 8, or before the controls exist, an edit stays on screen only and nothing is
        // written.
        if (core_.dm.user_courant_niveau < 8 || !chkSyncAuto || !dtpHeureSyncAuto) return;
        QString erreur;
        if (!EnregistrerHeureSyncAuto(CheminIniClarvel(core_.dossierProgramme), chkSyncAuto->isChecked(),
                                      dtpHeureSyncAuto->time(), &erreur))
            throw std::runtime_error(
                (QStringLiteral("Impossible d'enregistrer la synchronisation automatique : ") + erreur).toStdString());
    });
}

void TControlesSyncAuto::TimerSyncAutoTick()
{
    ActionProtegee(kTitre, kSource, [this] {
        if (!chkSyncAuto || !dtpHeureSyncAuto) return;
        // The setting comes from the controls as they stand, not from the file, so an edit counts
        // at the next tick even before it is saved.
        TSyncAuto reglage;
        reglage.actif = chkSyncAuto->isChecked();
        reglage.heure = dtpHeureSyncAuto->time();
        if (!SyncAutoDue(reglage, chkSyncAuto->isChecked(), core_.dm.user_courant_niveau, core_.FSyncEnCours,
                         appClock().now(), core_.FDerniereSyncAutoJour))
            return;
        // The journal line comes first, then the run. Example: a 06:00 setting writes
        // "Declenchement synchro automatique planifiee (06:00)" with result DEBUT, then calls
        // LancerSynchro(true).
        core_.dm.LogOperation(QStringLiteral("SYNCHRO"),
                              QStringLiteral("Declenchement synchro automatique planifiee (") +
                                  reglage.heure.toString(kFormatHeure) + u')',
                              QStringLiteral("DEBUT"), kSource);
        core_.LancerSynchro(true);
    });
}

void TControlesSyncAuto::ActiverTimer(bool actif)
{
    // QTimer::start restarts a timer that is already running, so each call with true resets the
    // 30-second countdown.
    if (actif)
        FTimerSyncAuto->start();
    else
        FTimerSyncAuto->stop();
}

void TControlesSyncAuto::AppliquerNiveau(int niveau)
{
    // Example: level 7 disables both controls and stops the timer. Level 8 or 9 enables them and
    // runs the timer, unless the run is a synchronisation or export command.
    const bool autorise = niveau >= 8;
    if (chkSyncAuto) chkSyncAuto->setEnabled(autorise);
    if (dtpHeureSyncAuto) dtpHeureSyncAuto->setEnabled(autorise);
    // A silent command never runs the daily timer, whatever its level.
    ActiverTimer(autorise && !core_.FModeSynchroCommande && !core_.FModeExportCommande);
}

// False for as long as the controls have not been created.
bool TControlesSyncAuto::Cochee() const { return chkSyncAuto && chkSyncAuto->isChecked(); }
