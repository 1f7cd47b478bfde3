#pragma once
#include "shell/UInactivite.h"

#include <QObject>
#include <functional>

class QTimer;
class TDataModule1;

// Watches every input event of the application for the main window's idle close: key and button
// presses and wheel turns restart the idle time; a 30-second timer closes the window once it has
// been at rest for the configured delay.
class TVeilleInactivite : public QObject {
public:
    using TEtat = std::function<TInactivite::EtatFenetre()>;
    // `etat` tells how the main window stands at each tick; `fermer` closes it (the run ends).
    TVeilleInactivite(TInactivite& inactivite, TDataModule1* dm, TEtat etat, std::function<void()> fermer,
                      QObject* parent);
    ~TVeilleInactivite() override;
    // Installs the application-wide filter; the timer runs only when `timerActif`.
    void Demarrer(bool timerActif);
    void TimerInactiviteTick();
    QTimer* FTimerInactivite = nullptr;

protected:
    bool eventFilter(QObject* objet, QEvent* evenement) override;

private:
    TInactivite& inactivite_;
    TDataModule1* dm_;
    TEtat etat_;
    std::function<void()> fermer_;
};
