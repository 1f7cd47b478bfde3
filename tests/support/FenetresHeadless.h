#pragma once
// What every headless window test shares: the one application of the test program, a control
// found by its name, and a picture of a window for review.
#include "platform/ui/TraductionsQt.h"

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace fenetres_headless {

// One application for the whole test program, left to the process end: destroyed among the other
// statics at exit it would outlive parts of Qt it still refers to. Qt's own dialogs speak French,
// as in the program.
inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "clarvel_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        auto* application = new QApplication(argc, argv);
        InstallerTraductionsQt();
        return application;
    }();
    return *a;
}

// The child of `w` with that objectName; a failure when there is none.
template <class W>
W* enfant(const QWidget* w, const char* nom)
{
    W* c = w ? w->findChild<W*>(QString::fromLatin1(nom)) : nullptr;
    EXPECT_NE(c, nullptr) << nom;
    return c;
}

// The window as it looks, into <build>/screenshots/<nom>.png.
inline void capture(QWidget* w, const QString& nom)
{
    const QString dossier = QStringLiteral(CLARVEL_BINARY_DIR "/screenshots");
    QDir().mkpath(dossier);
    EXPECT_TRUE(w->grab().save(dossier + u'/' + nom + QStringLiteral(".png"))) << nom.toStdString();
}

} // namespace fenetres_headless
