#pragma once
class QTranslator;

// Qt's own French texts for its standard dialogs (file picker, input box, OK/Cancel), from the
// translations Qt was installed with. Returns the installed translator (owned by the application),
// or nullptr when the French translations are not installed: the dialogs then stay in English.
QTranslator* InstallerTraductionsQt();
