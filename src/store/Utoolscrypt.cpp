/*
 * Keeps one cipher key behind a mutex and applies it as a repeating XOR over UTF-16 characters.
 * DefinirCleChiffrement must run first: encrypt, Decrypt and XorText read the key through
 * cleValide and give an empty text while it is not exactly LongueurCleChiffrement characters long.
 */
#include "store/Utoolscrypt.h"

#include "platform/Regional.h"
#include "store/Deploiement.h"

#include <QByteArray>
#include <mutex>

namespace {
std::mutex g_cleMutex;
QString g_cle;

// The key in force, or empty when it cannot be used.
QString cleValide()
{
    const QString cle = CleChiffrement();
    return cle.size() == LongueurCleChiffrement ? cle : QString();
}

QString xorAvec(const QString& s, const QString& cle)
{
    QString r(s.size(), Qt::Uninitialized);
    const QChar* src = s.constData();
    QChar* dst = r.data();
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t k = cle.at(i % LongueurCleChiffrement).unicode();
        // Masking with 0xFF keeps each result below 0x100, so toUtf8 in encrypt writes one or two
        // bytes per character and fromUtf8 in Decrypt reads them back. Characters of s above 0xFF
        // lose their high byte. Example: key 'A' (0x41) with 'a' (0x61) gives 0x20.
        dst[i] = QChar(static_cast<char16_t>((k ^ src[i].unicode()) & 0xFF));
    }
    return r;
}
} // namespace

void DefinirCleChiffrement(const QString& cle)
{
    std::lock_guard lock(g_cleMutex);
    g_cle = cle;
}

QString CleChiffrement()
{
    std::lock_guard lock(g_cleMutex);
    return g_cle;
}

bool CleChiffrementValide() { return CleChiffrement().size() == LongueurCleChiffrement; }

QString TexteCleChiffrementInvalide()
{
    return QStringLiteral("cle de chiffrement absente ou invalide, renseignez ") +
           ReglageDeploiement("CHIFFREMENT", "Cle") + QStringLiteral(" (%1 caracteres)").arg(LongueurCleChiffrement);
}

QString XorText(const QString& s)
{
    const QString cle = cleValide();
    if (cle.isEmpty()) return {};
    return xorAvec(s, cle);
}

QString encrypt(const QString& s)
{
    const QString cle = cleValide();
    if (s.isEmpty() || cle.isEmpty()) return {};
    const QByteArray b64 = xorAvec(s, cle).toUtf8().toBase64();
    constexpr qsizetype ligne = 76;
    QString out;
    // Room for the Base64 text plus two characters per full line: 152 characters reserve 156,
    // though only one CRLF is written between the two lines.
    out.reserve(b64.size() + (b64.size() / ligne) * 2);
    for (qsizetype i = 0; i < b64.size(); i += ligne) {
        if (i > 0) out += QLatin1String("\r\n");
        out += QLatin1String(b64.constData() + i, qMin(ligne, b64.size() - i));
    }
    return out;
}

QString Decrypt(const QString& s)
{
    const QString cle = cleValide();
    if (cle.isEmpty()) return {};
    QString t = Regional::Trim(s);
    if (t.isEmpty()) return {};
    t.remove(u'\r');
    t.remove(u'\n');
    const QByteArray bytes = QByteArray::fromBase64(t.toLatin1());
    return xorAvec(QString::fromUtf8(bytes), cle);
}
