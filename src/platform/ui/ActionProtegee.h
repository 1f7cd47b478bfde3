#pragma once
#include "platform/Prompts.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QString>
#include <exception>

// Runs a window action so that no error leaves the event handler: the error is shown in a message
// box with its own text and journaled. True when the action ran to its end.
template <class F>
bool ActionProtegee(const QString& titre, const QString& source, F&& action)
{
    QString erreur;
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
    prompts().error(titre, erreur);
    if (DataModule1) DataModule1->LogOperation(QStringLiteral("ERREUR"), erreur, QStringLiteral("ECHEC"), source);
    return false;
}
