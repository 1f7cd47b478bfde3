#pragma once
#include <QString>
#include <QStringList>

// The program's start-up, for the two kinds of run. Both create the one data module of the run in
// the program folder (the executable's folder in production), keep it in DataModule1 for the run
// and release it before returning.

// A silent command run ("synchro" or "export" on the command line): data module, start-up values,
// console code check, then the job. Never builds a window: every failure is one French line on
// standard error and a journal line when the database is open. Returns the process exit code.
// `arguments` are the program's arguments without the program name.
int ExecuterCommandeSilencieuse(const QString& dossierProgramme, const QStringList& arguments);

// An interactive run, as far as it goes without the main window: the data module and the start-up
// values. A failure is shown (message box) and written on standard error. Returns the exit code.
int ExecuterDemarrageInteractif(const QString& dossierProgramme);
