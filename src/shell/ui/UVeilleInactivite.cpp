#include "shell/ui/UVeilleInactivite.h"

#include <QTimer>

TVeilleInactivite::TVeilleInactivite(TInactivite& inactivite, TDataModule1* dm, TEtat etat, std::function<void()> fermer,
                                     QObject* parent)
    : QObject(parent), inactivite_(inactivite), dm_(dm), etat_(std::move(etat)), fermer_(std::move(fermer))
{
    FTimerInactivite = new QTimer(this);
}

TVeilleInactivite::~TVeilleInactivite() = default;

void TVeilleInactivite::Demarrer(bool) {}

void TVeilleInactivite::TimerInactiviteTick() {}

bool TVeilleInactivite::eventFilter(QObject* objet, QEvent* evenement) { return QObject::eventFilter(objet, evenement); }
