#pragma once
#include <QString>
#include <functional>

class QPlainTextEdit;
class QWidget;
class TForm2Core;

// The last token the token button or the accounts list obtained (nothing else reads it).
extern QString btoken;

// What the main window's Bridge buttons work with. The Bridge user identifier and the current
// token are the core's `Edit1` and `Edit2`; the window shows them again through `majEdits`.
struct TContexteBoutonsBridge {
    QWidget* owner = nullptr;
    TForm2Core* core = nullptr;
    QPlainTextEdit* Memo1 = nullptr; // the visible exchange log
    QPlainTextEdit* Memo2 = nullptr; // hidden: the last Bridge response as indented JSON
    // The trimmed text of a field of the accounts grid's current row; empty when none.
    std::function<QString(const QString&)> FieldStr;
    // After the accounts list: the accounts grid, the logs grid and the accounts combo.
    std::function<void()> rafraichir;
    // The core's Edit1/Edit2 changed.
    std::function<void()> majEdits;
};

// "Ajouter cpte bancaire": a Bridge connect session for an account owner, whose link is mailed.
void Button3Click(TContexteBoutonsBridge& c);
// "Token utilisateur": a fresh Bridge access token, the exchange shown in the log.
void Button2Click(TContexteBoutonsBridge& c);
// "Liste items" and "Liste cptes bancaires": diagnostics (their buttons stay hidden).
void Button8Click(TContexteBoutonsBridge& c);
void Button9Click(TContexteBoutonsBridge& c);
