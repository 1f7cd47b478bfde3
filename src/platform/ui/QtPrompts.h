/*
 * Implements Prompts with modal Qt dialogs: three kinds of message, two yes/no questions whose
 * default button the caller chooses, and a one-line text input that returns false when cancelled.
 */
#pragma once
#include "platform/Prompts.h"

// Message boxes of the desktop program, over the active window.
class QtPrompts final : public Prompts {
public:
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text, bool defaultYes) override;
    bool warningQuestion(const QString& title, const QString& text, bool defaultYes) override;
    bool inputText(const QString& title, const QString& label, QString& value) override;
};
