#pragma once
#include "platform/Prompts.h"
#include "platform/ui/SansEchappement.h"
#include "store/Udatamodule1.h"

#include <QString>
#include <utility>

// Runs a window action so that no error leaves the event handler: the error is shown in a message
// box with its own text and journaled. True when the action ran to its end.
template <class F>
bool ActionProtegee(const QString& titre, const QString& source, F&& action)
{
    QString erreur;
    if (ExecuterSansEchappement(std::forward<F>(action), erreur)) return true;
    prompts().error(titre, erreur);
    if (DataModule1) DataModule1->LogOperation(QStringLiteral("ERREUR"), erreur, QStringLiteral("ECHEC"), source);
    return false;
}
