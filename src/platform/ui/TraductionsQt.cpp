/*
 * Installs Qt's French base translations on the running application, which then owns the
 * translator. It returns nullptr when there is no application or the translation cannot be loaded
 * or installed.
 */
#include "platform/ui/TraductionsQt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* InstallerTraductionsQt()
{
    auto* app = QCoreApplication::instance();
    if (!app) return nullptr;
    // French whatever the session's language: the program itself speaks only French.
    auto* traducteur = new QTranslator(app);
    // The locale-aware load tries fr_FR, then fr file names, in Qt's installed translations
    // folder.
    if (!traducteur->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(traducteur)) {
        // A translator that failed is freed now rather than left as the application's child.
        delete traducteur;
        return nullptr;
    }
    return traducteur;
}
