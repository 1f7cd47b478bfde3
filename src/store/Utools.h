#pragma once
#include <QString>

// Start-up values, set by initialise_prog and read by the Bridge requests and the main window.
extern QString chemin_prog;    // program folder, with a trailing "/"
extern QString Client_Id;      // Bridge client credentials, deciphered
extern QString Client_Secret;
extern QString btoken;         // access token of the main window's token diagnostics

// Sets chemin_prog to the executable's folder, loads the deployment settings from
// chemin_prog + "deploiement.ini", takes the cipher key from them and deciphers the Bridge
// client id and secret. The second form takes the program folder explicitly.
void initialise_prog();
void initialise_prog(const QString& dossierProgramme);

// Evaluates an arithmetic formula (+ - * / ^, parentheses, "," or "." as decimal separator).
// Never fails: whatever cannot be read, a number out of range or a non-finite result gives 0.
double tabl(const QString& formula);

// x rounded to the nearest hundredth (half away from zero).
double arrondi(double x);
// arrondi(x) when n = 2, x otherwise.
double ro(double x, int n);
// x through ro(x, d), written with d decimals and a point, right-aligned in exactly w characters
// (cut on the right when longer).
QString p(double x, int w, int d);
// s cut to n characters or padded on the right with blanks to exactly n.
QString fo(const QString& s, int n);
// The digits 0 to 9 of s, in order.
QString filtrequechiffre(const QString& s);

// A zero-terminated UTF-16 copy of s for C interfaces. Each thread keeps a ring of 32 copies,
// so the pointer stays valid until 32 further calls on the same thread.
const char16_t* stpw(const QString& s);

// Login name of the user running the process, trimmed; "UTILISATEUR" when the system cannot tell.
QString KVNomUtilisateurWindows();
