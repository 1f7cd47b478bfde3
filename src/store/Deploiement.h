#pragma once
#include <QString>

// Installation settings read once at start from "deploiement.ini" beside the executable.
// Secrets are kept there only in their enciphered form (see Utoolscrypt).
struct TDeploiement {
    struct TBridge {
        QString Hote;                // host name (https on 443) or a base URL such as http://127.0.0.1:8123
        QString ClientIdCrypte;
        QString ClientSecretCrypte;
        QString FichierCA;           // optional CA bundle
    } Bridge;
    struct TSmtp {
        QString Hote;                // host or host:port
        QString Utilisateur;
        QString Expediteur;
        QString MotDePasseCrypte;
        QString FichierCA;
    } Smtp;
    struct TChiffrement {
        QString Cle;                 // the 19-character cipher key
    } Chiffrement;
    struct TVersion {
        QString Hote;                // update-check host
    } Version;
    struct TCgv {
        QString UrlEditeur;          // the maker's terms page
        QString UrlBridge;           // the Bridge provider's terms document
    } Cgv;
};

// Reads the settings from an INI file. A missing file, section or key reads as empty; a garbled
// file gives whatever keys can still be found in it. A file that cannot be read, is not a regular
// file or is larger than 1 MB is not read at all (everything empty, as for a missing file), and
// `avertissement` then receives a French text naming it.
TDeploiement ChargerDeploiement(const QString& cheminFichier, QString* avertissement = nullptr);

// The warning of the last loading by initialise_prog that the journal has not taken yet (the
// settings may be read before the database is open); empty when none. Taking it clears it.
QString PrendreAvertissementDeploiement();
void NoterAvertissementDeploiement(const QString& texte);

// The settings in force (empty until initialise_prog or DefinirDeploiement has run). Set them
// before any other thread starts; the reference stays valid for the life of the program.
const TDeploiement& Deploiement();
void DefinirDeploiement(const TDeploiement& d);

// A setting as the messages shown to users name it, so that they know what to fill in:
// "[SMTP] Hote de deploiement.ini".
QString ReglageDeploiement(const char* section, const char* cle);

// Base URL of the Bridge API from the BRIDGE/Hote setting: a host name alone means
// "https://HOST"; a value that starts with http:// or https:// is used as it stands, without
// its trailing "/". Empty when the setting is empty.
QString UrlBaseBridge(const QString& hote);
QString UrlBaseBridge();
