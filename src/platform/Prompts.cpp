/*
 * Holds one process-wide Prompts behind a shared pointer and implements the scripted variant used
 * by tests. Every ScriptedPrompts call goes through take, which logs the prompt and consumes the
 * head of the script only when both kind and text match.
 */
#include "platform/Prompts.h"

namespace {
std::shared_ptr<Prompts>& current()
{
    // Function-local static built on first use, so prompts() works before anything is installed.
    static std::shared_ptr<Prompts> p = std::make_shared<SilentPrompts>();
    return p;
}
} // namespace

Prompts& prompts() { return *current(); }

void setPrompts(std::shared_ptr<Prompts> p)
{
    // A null pointer puts the silent prompts back instead of leaving none.
    current() = p ? std::move(p) : std::make_shared<SilentPrompts>();
}

void ScriptedPrompts::expect(Kind kind, const QString& textContains, bool answer)
{
    script_.push_back({kind, textContains, answer, {}});
}

void ScriptedPrompts::expectInput(const QString& labelContains, bool ok, const QString& reply)
{
    script_.push_back({Kind::Input, labelContains, ok, reply});
}

bool ScriptedPrompts::take(Kind kind, const QString& title, const QString& text)
{
    seen_.push_back({kind, title, text});
    // A mismatch leaves the script untouched, so one stray prompt does not shift the answers meant
    // for later ones; the title is logged but never matched.
    if (script_.empty() || script_.front().kind != kind || !text.contains(script_.front().textContains)) {
        unexpected_.push_back(text);
        return false;
    }
    const bool answer = script_.front().answer;
    script_.pop_front();
    return answer;
}

void ScriptedPrompts::information(const QString& title, const QString& text) { take(Kind::Information, title, text); }
void ScriptedPrompts::warning(const QString& title, const QString& text) { take(Kind::Warning, title, text); }
void ScriptedPrompts::error(const QString& title, const QString& text) { take(Kind::Error, title, text); }
bool ScriptedPrompts::question(const QString& title, const QString& text, bool) { return take(Kind::Question, title, text); }
bool ScriptedPrompts::warningQuestion(const QString& title, const QString& text, bool)
{
    return take(Kind::WarningQuestion, title, text);
}

bool ScriptedPrompts::inputText(const QString& title, const QString& label, QString& value)
{
    // The reply is read before take pops the entry; for inputs the label plays the part of the
    // text to match.
    const QString reply = script_.empty() ? QString() : script_.front().reply;
    if (!take(Kind::Input, title, label)) return false;
    value = reply;
    return true;
}
