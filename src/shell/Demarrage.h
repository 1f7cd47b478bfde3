#pragma once
#include "shell/UForm2Core.h"

#include <QString>
#include <QStringList>

// The program's start-up, for the two kinds of run. Both create the one data module of the run in
// the program folder (the executable's folder in production), keep it in DataModule1 for the run
// and release it before returning.

// A silent command run ("synchro" or "export" on the command line): data module, the main window's
// creation steps without any window (console code, terms, command user), then the job once the
// message loop runs (when a QCoreApplication exists; directly otherwise). Never builds a window:
// every refusal is one French line on standard error and a journal line when the database is open.
// Returns the process exit code. `arguments` are the program's arguments without the program name.
int ExecuterCommandeSilencieuse(const QString& dossierProgramme, const QStringList& arguments);

// An interactive run: the data module and the main window's creation steps (terms window, login)
// with the desktop's hooks. Without a login hook the start stops after the terms with a French
// line saying that the main window is not available yet. A failure is shown (message box) and
// written on standard error. Returns the exit code.
int ExecuterDemarrageInteractif(const QString& dossierProgramme, const TForm2Core::Crochets& crochets = {});
