#pragma once
#include <QString>

// The program's text cipher: protects the secrets of the deployment settings and makes the proof
// of a terms acceptance. The key (19 characters) comes from the deployment settings; no key is
// built into the program. With no valid key every function here returns an empty text.

inline constexpr int LongueurCleChiffrement = 19;

void DefinirCleChiffrement(const QString& cle);
QString CleChiffrement();
// True when the key in force can be used (19 characters).
bool CleChiffrementValide();
// What to fix when it cannot, naming the setting: "[CHIFFREMENT] Cle de deploiement.ini ...".
QString TexteCleChiffrementInvalide();

// Character i of the result is key character (i mod 19) xor character i of s, low 8 bits kept.
QString XorText(const QString& s);
// XorText, UTF-8, then Base64 with CRLF after every 76 output characters.
QString encrypt(const QString& s);
// The reverse of encrypt; surrounding blanks and line breaks are ignored.
QString Decrypt(const QString& s);
