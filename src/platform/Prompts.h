#pragma once
#include <QString>
#include <deque>
#include <memory>
#include <vector>

// Message boxes. The desktop program shows them; a silent run answers with the default and
// never waits for anybody; tests script the answers.
class Prompts {
public:
    enum class Kind { Information, Warning, Error, Question, WarningQuestion, Input };
    virtual ~Prompts() = default;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // Yes/No question; true for Yes.
    virtual bool question(const QString& title, const QString& text, bool defaultYes = false) = 0;
    // Yes/No question about something that may do harm, shown with the warning icon.
    virtual bool warningQuestion(const QString& title, const QString& text, bool defaultYes = false) = 0;
    // One line of text to type, starting from `value`; true with the typed text in `value`, false
    // when cancelled. Nobody types anything in a silent run: cancelled.
    virtual bool inputText(const QString& title, const QString& label, QString& value)
    {
        (void)title;
        (void)label;
        (void)value;
        return false;
    }
};

class SilentPrompts final : public Prompts {
public:
    void information(const QString&, const QString&) override {}
    void warning(const QString&, const QString&) override {}
    void error(const QString&, const QString&) override {}
    bool question(const QString&, const QString&, bool defaultYes) override { return defaultYes; }
    bool warningQuestion(const QString&, const QString&, bool defaultYes) override { return defaultYes; }
};

// Answers from a script, in order. A prompt that does not match the next expected one is recorded
// as unexpected so the test that set the script fails.
class ScriptedPrompts final : public Prompts {
public:
    struct Expected {
        Kind kind;
        QString textContains;
        bool answer = false;
        QString reply; // the text typed into an input
    };
    struct Seen {
        Kind kind;
        QString title;
        QString text;
    };

    void expect(Kind kind, const QString& textContains, bool answer = false);
    // An input whose label contains `labelContains`: typed `reply` then OK (`ok`) or cancelled.
    void expectInput(const QString& labelContains, bool ok, const QString& reply = {});
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool question(const QString& title, const QString& text, bool defaultYes) override;
    bool warningQuestion(const QString& title, const QString& text, bool defaultYes) override;
    bool inputText(const QString& title, const QString& label, QString& value) override;

    const std::vector<Seen>& seen() const { return seen_; }
    const std::vector<QString>& unexpected() const { return unexpected_; }
    bool allAnswered() const { return script_.empty(); }

private:
    bool take(Kind kind, const QString& title, const QString& text);
    std::deque<Expected> script_;
    std::vector<Seen> seen_;
    std::vector<QString> unexpected_;
};

// The process-wide prompts; silent until the desktop program installs its own.
Prompts& prompts();
void setPrompts(std::shared_ptr<Prompts> p);
