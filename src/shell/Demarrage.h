#pragma once
#include "shell/UForm2Core.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The program's start-up, for the two kinds of run. Both create the one data module of the run in
// the program folder (the executable's folder in production), keep it in DataModule1 for the run
// and release it before returning.

// A silent command run ("synchro" or "export" on the command line): data module, the main window's
// creation steps without any window (console code, terms, command user), then the job once the
// message loop runs (when a QCoreApplication exists; directly otherwise). Never builds a window:
// every refusal is one French line on standard error and a journal line when the database is open.
// Returns the process exit code. `arguments` are the program's arguments without the program name.
int ExecuterCommandeSilencieuse(const QString& dossierProgramme, const QStringList& arguments);

// The desktop main window as the start-up sees it (the widgets live in the desktop library).
class TFenetreBureau {
public:
    virtual ~TFenetreBureau() = default;
    virtual TForm2Core& core() = 0;
    // The creation steps (terms, login...); false when one of them ended the run.
    virtual bool FormCreate() = 0;
    // Shows the window maximised, runs its first showing once, then the event loop until the
    // window closes.
    virtual void Executer() = 0;
};

// What the desktop hands to the interactive start.
struct TDemarrageBureau {
    // The splash step (text, percentage); empty: no splash.
    std::function<void(const QString&, int)> etat;
    // Releases the splash; called once on every path.
    std::function<void()> libererSplash;
    // Builds the main window over the run's data module, in the program folder.
    std::function<std::unique_ptr<TFenetreBureau>(TDataModule1&, const QString&)> fenetre;
};

// An interactive run: splash, data module, main window and its creation steps (terms window,
// login) while the splash shows, then the window until it closes. A failure is shown (message
// box) and written on standard error. Returns the exit code (0 after a cancelled login).
int ExecuterDemarrageInteractif(const QString& dossierProgramme, const TDemarrageBureau& bureau);
