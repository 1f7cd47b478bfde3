/*
 * Reports the version built into the executable and checks a text file on the publisher's host for
 * a newer one. VerifierMiseAJour reads the first line of the reply as the remote version and
 * validates it with NumeroVersionValide. It then compares that version with VersionExecutable
 * through ComparerVersions, which reads each dot-separated segment with SegmentNumerique. The
 * remaining lines become the notes passed to the dialogue callback. That callback lives in a
 * function-local static that DefinirDialogue replaces, so it must be set before VerifierMiseAJour
 * for anything to be shown.
 */
#include "shell/UClarvelVersion.h"

#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/RestClient.h"
#include "store/Deploiement.h"

#include <QUrl>
#include <exception>

namespace {

// Constructed on the first call, so the callback store exists whichever of DefinirDialogue or
// VerifierMiseAJour runs first; it starts empty.
TClarvelVersion::TDialogue& dialogue()
{
    static TClarvelVersion::TDialogue d;
    return d;
}

// http:// only towards this machine (tests); anything else goes over https.
bool adresseAcceptable(const QString& base)
{
    const QUrl url(base);
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    const QString h = url.host();
    return url.scheme() == QLatin1String("http") &&
           (h == QLatin1String("127.0.0.1") || h == QLatin1String("localhost") || h == QLatin1String("::1"));
}

} // namespace

QString TClarvelVersion::VersionExecutable()
{
#ifdef CLARVEL_VERSION
    // The macro comes from the build; a value that trims to nothing falls back to the placeholder,
    // which is lower than any version with a non-zero segment.
    const QString v = Regional::Trim(QStringLiteral(CLARVEL_VERSION));
    if (!v.isEmpty()) return v;
#endif
    return QStringLiteral("0.0.0.0");
}

int SegmentNumerique(const QStringList& segments, int index)
{
    if (index < 0 || index >= segments.size()) return 0;
    const QString s = Regional::Trim(segments.at(index));
    // Only leading digits count: "3b" reads as 3 and "b3" as 0, and toInt fails, giving 0, when
    // the digits overflow an int.
    int n = 0;
    while (n < s.size() && s.at(n) >= u'0' && s.at(n) <= u'9') ++n;
    if (n == 0) return 0;
    bool ok = false;
    const int v = s.left(n).toInt(&ok);
    return ok ? v : 0;
}

int ComparerVersions(const QString& a, const QString& b)
{
    const QStringList sa = Regional::Trim(a).split(u'.');
    const QStringList sb = Regional::Trim(b).split(u'.');
    // Walking the longer list makes missing segments 0: "2.0" against "2" gives 0, and "1.10"
    // against "1.9" gives 1 because 10 > 9 in the second segment.
    const int n = static_cast<int>(std::max(sa.size(), sb.size()));
    for (int i = 0; i < n; ++i) {
        const int x = SegmentNumerique(sa, i);
        const int y = SegmentNumerique(sb, i);
        if (x > y) return 1;
        if (x < y) return -1;
    }
    return 0;
}

bool NumeroVersionValide(const QString& texte)
{
    const QString s = Regional::Trim(texte);
    if (s.isEmpty() || s.front() == u'.' || s.back() == u'.') return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'.') {
            // The first character was checked not to be a dot, so i is at least 1 here; two dots
            // in a row would mean an empty segment.
            if (s.at(i - 1) == u'.') return false;
        } else if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

bool TClarvelVersion::VerifierMiseAJour(QString& message)
{
    message.clear();
    try {
        RestSettings reglages;
        reglages.baseUrl = UrlBaseBridge(Deploiement().Version.Hote);
        reglages.connectTimeoutS = 5;
        reglages.lowSpeedTimeS = 8;
        reglages.totalTimeoutS = 13;
        if (reglages.baseUrl.isEmpty() || !adresseAcceptable(reglages.baseUrl)) {
            message = QStringLiteral("Controle de version impossible : adresse du site de l'editeur absente ou "
                                     "invalide (") + ReglageDeploiement("VERSION", "Hote") + u')';
            return false;
        }
        RestClient client(reglages);
        // A fresh parameter each time keeps caches from answering.
        client.AddQueryParam(QStringLiteral("controle"),
                             appClock().now().toString(QStringLiteral("yyyyMMddHHmmsszzz")));
        QByteArray corps;
        if (!client.FullRequestNoBody(QStringLiteral("GET"), QStringLiteral("/clarvel-version.txt"), corps)) {
            message = QStringLiteral("Controle de version impossible : ") + client.lastErrorText();
            return false;
        }
        if (client.responseStatusCode() != 200) {
            message = QStringLiteral("Controle de version HTTP ") + QString::number(client.responseStatusCode());
            return false;
        }
        QString texte = QString::fromUtf8(corps);
        // CRLF is folded before lone CR so it does not become two breaks; a reply ending in a
        // break then splits into the version, the notes and an empty last line that is dropped
        // below.
        texte.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        texte.replace(u'\r', u'\n');
        QStringList lignes = texte.split(u'\n');
        if (!lignes.isEmpty() && lignes.last().isEmpty()) lignes.removeLast();
        if (lignes.isEmpty()) {
            message = QStringLiteral("Fichier de version vide");
            return false;
        }
        QString distante = lignes.takeFirst();
        // A byte-order mark may come before the version; removing its first occurrence leaves only
        // digits and dots for NumeroVersionValide.
        const qsizetype bom = distante.indexOf(QChar(0xFEFF));
        if (bom >= 0) distante.remove(bom, 1);
        distante = Regional::Trim(distante);
        if (!NumeroVersionValide(distante)) {
            message = QStringLiteral("Numero de version distant absent ou invalide");
            return false;
        }
        QString notes = Regional::Trim(lignes.join(u'\n'));
        if (notes.isEmpty()) notes = QStringLiteral("Une nouvelle version de Clarvel est disponible.");
        // An equal or older remote version returns false with the message still empty, which is
        // how the caller tells "up to date" from a failed check.
        if (ComparerVersions(distante, VersionExecutable()) <= 0) return false;
        // The dialogue's answer is not used: true is returned for any newer version, whether or
        // not a dialogue is installed.
        if (dialogue()) dialogue()(VersionExecutable(), distante, notes);
        return true;
    } catch (const std::exception& e) {
        message = QStringLiteral("Controle de version impossible : ") + QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Controle de version impossible : erreur inconnue");
    }
    return false;
}

void TClarvelVersion::DefinirDialogue(TDialogue d) { dialogue() = std::move(d); }
