#pragma once
// Scripted answers to the message boxes, with `pendant` run while each box is up, before its
// answer: what a test does there happens as if a person had left the box open all that while.
#include "platform/Prompts.h"

#include <functional>
#include <memory>
#include <utility>

class BoitesOuvertes final : public Prompts {
public:
    BoitesOuvertes(std::shared_ptr<ScriptedPrompts> script, std::function<void(const QString& texte)> pendant)
        : script_(std::move(script)), pendant_(std::move(pendant))
    {
    }

    void information(const QString& title, const QString& text) override
    {
        pendant_(text);
        script_->information(title, text);
    }
    void warning(const QString& title, const QString& text) override
    {
        pendant_(text);
        script_->warning(title, text);
    }
    void error(const QString& title, const QString& text) override
    {
        pendant_(text);
        script_->error(title, text);
    }
    bool question(const QString& title, const QString& text, bool defaultYes) override
    {
        pendant_(text);
        return script_->question(title, text, defaultYes);
    }
    bool warningQuestion(const QString& title, const QString& text, bool defaultYes) override
    {
        pendant_(text);
        return script_->warningQuestion(title, text, defaultYes);
    }
    bool inputText(const QString& title, const QString& label, QString& value) override
    {
        pendant_(label);
        return script_->inputText(title, label, value);
    }

private:
    std::shared_ptr<ScriptedPrompts> script_;
    std::function<void(const QString&)> pendant_;
};
