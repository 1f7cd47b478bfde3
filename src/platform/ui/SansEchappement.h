#pragma once
#include "platform/SqlConnection.h"

#include <QString>
#include <exception>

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
