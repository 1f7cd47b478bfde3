#pragma once
// Headless windows: one application, scripted prompts that fail the test on anything unexpected,
// controls found by name, a picture of each window for review.
#include "platform/Prompts.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace desktop_ui {

// One application for the whole program, left to the process end.
inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_desktop_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

template <class W>
W* child(QWidget* w, const char* name)
{
    W* c = w ? w->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Saves the window as build/screenshots/<name>.png.
inline void capture(QWidget* w, const QString& name)
{
    const QString dir = QStringLiteral(CLARVEL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
}

// Runs `check` on the modal window once one shows (waiting for it in short steps, since a
// dialog closing may still be leaving its loop); the window is closed afterwards whatever
// happened, so that a failed check never leaves the test waiting.
inline void quandModal(std::function<void(QWidget*)> check, bool* vu = nullptr, int essais = 500)
{
    QTimer::singleShot(essais == 500 ? 0 : 10, [check = std::move(check), vu, essais]() mutable {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) {
            if (essais > 0) {
                quandModal(std::move(check), vu, essais - 1);
                return;
            }
            ADD_FAILURE() << "no modal window";
            return;
        }
        if (vu) *vu = true;
        check(w);
        if (w->isVisible()) w->close();
    });
}

class DesktopUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        setPrompts(scripted);
    }
    void TearDown() override
    {
        EXPECT_TRUE(scripted->allAnswered());
        for (const QString& u : scripted->unexpected()) ADD_FAILURE() << "unexpected prompt: " << u.toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a modal window was left open";
        setPrompts(nullptr);
    }
    void expect(Prompts::Kind kind, const QString& text, bool answer = false) { scripted->expect(kind, text, answer); }

    std::shared_ptr<ScriptedPrompts> scripted = std::make_shared<ScriptedPrompts>();
};

} // namespace desktop_ui
