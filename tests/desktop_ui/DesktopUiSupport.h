#pragma once
// Headless windows: one application, scripted prompts that fail the test on anything unexpected,
// controls found by name, a picture of each window for review.
#include "platform/Prompts.h"
#include "support/FenetresHeadless.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace desktop_ui {

using fenetres_headless::app;
using fenetres_headless::capture;

template <class W>
W* child(QWidget* w, const char* name)
{
    return fenetres_headless::enfant<W>(w, name);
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
