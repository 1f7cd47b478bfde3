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
};

// Reads the settings from an INI file. A missing file, section or key reads as empty; an
// unreadable or garbled file gives whatever keys can still be found in it.
TDeploiement ChargerDeploiement(const QString& cheminFichier);

// The settings in force (empty until initialise_prog or DefinirDeploiement has run). Set them
// before any other thread starts; the reference stays valid for the life of the program.
const TDeploiement& Deploiement();
void DefinirDeploiement(const TDeploiement& d);

// Base URL of the Bridge API from the BRIDGE/Hote setting: a host name alone means
// "https://HOST"; a value that starts with http:// or https:// is used as it stands, without
// its trailing "/". Empty when the setting is empty.
QString UrlBaseBridge(const QString& hote);
QString UrlBaseBridge();
