/*
 * Holds the installation settings and a pending load warning in two function-local statics. It
 * also loads settings from an INI file into a TDeploiement and derives the Bridge base URL from
 * the host setting. ChargerDeploiement only builds a value: DefinirDeploiement must store it
 * before Deploiement() returns anything but empty fields, and UrlBaseBridge() reads that stored
 * value. The warning is noted once and taken once.
 */
#include "store/Deploiement.h"

#include "platform/IniFile.h"
#include "platform/Regional.h"

#include <utility>

namespace {
TDeploiement& deploiementCourant()
{
    static TDeploiement d;
    return d;
}
} // namespace

TDeploiement ChargerDeploiement(const QString& cheminFichier, QString* avertissement)
{
    const IniFile ini(cheminFichier);
    // Cleared first so that a caller reusing the same string never keeps a warning from an earlier
    // load when this one succeeds.
    if (avertissement) avertissement->clear();
    if (!ini.errorText().isEmpty()) {
        if (avertissement)
            *avertissement = ini.errorText() + QStringLiteral(" : réglages d'installation ignorés");
        // Default-constructed settings, with every field an empty string.
        return {};
    }
    auto lire = [&ini](const char* section, const char* cle) {
        return ini.readString(QString::fromLatin1(section), QString::fromLatin1(cle));
    };
    TDeploiement d;
    d.Bridge.Hote = lire("BRIDGE", "Hote");
    d.Bridge.ClientIdCrypte = lire("BRIDGE", "ClientIdCrypte");
    d.Bridge.ClientSecretCrypte = lire("BRIDGE", "ClientSecretCrypte");
    d.Bridge.FichierCA = lire("BRIDGE", "FichierCA");
    d.Smtp.Hote = lire("SMTP", "Hote");
    d.Smtp.Utilisateur = lire("SMTP", "Utilisateur");
    d.Smtp.Expediteur = lire("SMTP", "Expediteur");
    d.Smtp.MotDePasseCrypte = lire("SMTP", "MotDePasseCrypte");
    d.Smtp.FichierCA = lire("SMTP", "FichierCA");
    d.Chiffrement.Cle = lire("CHIFFREMENT", "Cle");
    d.Version.Hote = lire("VERSION", "Hote");
    d.Cgv.UrlEditeur = lire("CGV", "UrlEditeur");
    d.Cgv.UrlBridge = lire("CGV", "UrlBridge");
    return d;
}

const TDeploiement& Deploiement() { return deploiementCourant(); }

namespace {
QString& avertissementEnAttente()
{
    static QString texte;
    return texte;
}
} // namespace

// std::exchange hands back the stored text and puts a null string in its place, so a second call
// returns empty.
QString PrendreAvertissementDeploiement() { return std::exchange(avertissementEnAttente(), QString()); }

void NoterAvertissementDeploiement(const QString& texte) { avertissementEnAttente() = texte; }

void DefinirDeploiement(const TDeploiement& d) { deploiementCourant() = d; }

QString ReglageDeploiement(const char* section, const char* cle)
{
    return QStringLiteral("[%1] %2 de deploiement.ini").arg(QLatin1String(section), QLatin1String(cle));
}

QString UrlBaseBridge(const QString& hote)
{
    QString h = Regional::Trim(hote);
    const bool url = h.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
                     h.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    while (h.endsWith(u'/')) h.chop(1);
    // A scheme without a host names no server.
    if (url && h.endsWith(u':')) return {};
    if (h.isEmpty() || url) return h;
    return QStringLiteral("https://") + h;
}

QString UrlBaseBridge() { return UrlBaseBridge(Deploiement().Bridge.Hote); }
