/*
 * Shows the program's message boxes and input box over whichever window is active at the call,
 * with no parent when none is. Each method maps to one Qt dialog call, and an empty title is
 * replaced by a fixed default. The two yes/no questions share ouiNon, which puts French captions
 * on the buttons and lets the caller choose the default one.
 */
#include "platform/ui/QtPrompts.h"

#include <QApplication>
#include <QAbstractButton>
#include <QInputDialog>
#include <QMessageBox>

namespace {
QString titleOr(const QString& t) { return t.isEmpty() ? QStringLiteral("Clarvel") : t; }

bool ouiNon(QMessageBox::Icon icone, const QString& title, const QString& text, bool defaultYes)
{
    QMessageBox box(icone, titleOr(title), text, QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    // Both buttons exist because the box was built with Yes | No, so button() never returns null
    // here.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Oui"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Non"));
    // Enter picks the default button.
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    // Any answer other than Yes counts as false.
    return box.exec() == QMessageBox::Yes;
}
} // namespace

void QtPrompts::information(const QString& title, const QString& text)
{
    QMessageBox::information(QApplication::activeWindow(), titleOr(title), text);
}

void QtPrompts::warning(const QString& title, const QString& text)
{
    QMessageBox::warning(QApplication::activeWindow(), titleOr(title), text);
}

void QtPrompts::error(const QString& title, const QString& text)
{
    QMessageBox::critical(QApplication::activeWindow(), titleOr(title), text);
}

bool QtPrompts::question(const QString& title, const QString& text, bool defaultYes)
{
    return ouiNon(QMessageBox::Question, title, text, defaultYes);
}

bool QtPrompts::warningQuestion(const QString& title, const QString& text, bool defaultYes)
{
    return ouiNon(QMessageBox::Warning, title, text, defaultYes);
}

bool QtPrompts::inputText(const QString& title, const QString& label, QString& value)
{
    bool ok = false;
    const QString texte =
        QInputDialog::getText(QApplication::activeWindow(), titleOr(title), label, QLineEdit::Normal, value, &ok);
    // On cancel, `value` keeps what the caller passed.
    if (ok) value = texte;
    return ok;
}
