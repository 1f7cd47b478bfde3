#pragma once
#include "platform/Prompts.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QString>
#include <exception>
#include <utility>

// Runs a window action and catches whatever it throws: true when it ran to its end, otherwise
// false with the error's own text in `erreur`. Each window then shows and journals it its own way.
template <class F>
bool ExecuterSansEchappement(F&& action, QString& erreur)
{
    try {
        action();
        return true;
    } catch (const SqlError& e) {
        erreur = e.message();
    } catch (const std::exception& e) {
        erreur = QString::fromUtf8(e.what());
    } catch (...) {
        erreur = QStringLiteral("Erreur inattendue");
    }
    return false;
}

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
