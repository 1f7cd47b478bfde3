/*
 * Connects the idle-time rules held in TInactivite to the running application. An application-wide
 * event filter resets the idle time on each event that TInactivite::EstActivite accepts. A timer
 * asks TInactivite at each period whether the window should close. Demarrer installs the filter
 * and resets the count. When a tick says to close, the timer stops and the close callback runs.
 */
#include "shell/ui/UVeilleInactivite.h"

#include "store/ui/ActionProtegee.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

TVeilleInactivite::TVeilleInactivite(TInactivite& inactivite, TDataModule1* dm, TEtat etat, std::function<void()> fermer,
                                     QObject* parent)
    : QObject(parent), inactivite_(inactivite), dm_(dm), etat_(std::move(etat)), fermer_(std::move(fermer))
{
    FTimerInactivite = new QTimer(this);
    FTimerInactivite->setInterval(TInactivite::PeriodeTimerMs);
    connect(FTimerInactivite, &QTimer::timeout, this, [this] { TimerInactiviteTick(); });
}

TVeilleInactivite::~TVeilleInactivite()
{
    if (QCoreApplication* a = QCoreApplication::instance()) a->removeEventFilter(this);
}

void TVeilleInactivite::Demarrer(bool timerActif)
{
    if (QCoreApplication* a = QCoreApplication::instance()) {
        // Installing twice would only move the filter first; remove it so it is never doubled.
        a->removeEventFilter(this);
        a->installEventFilter(this);
    }
    inactivite_.ReinitialiserInactivite();
    if (timerActif)
        FTimerInactivite->start();
    else
        FTimerInactivite->stop();
}

void TVeilleInactivite::TimerInactiviteTick()
{
    ActionProtegee(QStringLiteral("Clarvel"), QStringLiteral("Form2"), [this] {
        const TInactivite::EtatFenetre etat = etat_ ? etat_() : TInactivite::EtatFenetre();
        if (!inactivite_.TimerInactiviteTick(etat, dm_)) return;
        // The timer is stopped before the close callback runs, so no later tick calls it a second
        // time.
        FTimerInactivite->stop();
        if (fermer_) fermer_();
    });
}

bool TVeilleInactivite::eventFilter(QObject* objet, QEvent* evenement)
{
    // Only looks: the event goes on unchanged to its receiver.
    if (evenement && TInactivite::EstActivite(evenement->type())) inactivite_.ReinitialiserInactivite();
    return QObject::eventFilter(objet, evenement);
}
