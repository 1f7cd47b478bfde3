// clarvel-chiffrer: enciphers one secret for deploiement.ini with the program's own cipher.
//
//   clarvel-chiffrer [--ini FICHIER]
//   clarvel-chiffrer --help | -h
//
// The key is the [CHIFFREMENT] Cle of FICHIER (by default the deploiement.ini of the tool's own
// folder, which is the program folder). The value is read on standard input, never from the
// command line, which every user of the machine can read through the process list: typed at a
// terminal it is not echoed; from a pipe, one trailing line break is dropped. The enciphered form
// is printed on one line, ready for ClientIdCrypte, ClientSecretCrypte or MotDePasseCrypte.
// Exit code 0 when printed (or the usage asked for), 1 when refused, 2 for a wrong command line.
#include "store/Deploiement.h"
#include "store/Utoolscrypt.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr qsizetype kTailleMax = 4096;

void ecrire(std::FILE* flux, const QString& texte)
{
    const QByteArray octets = (texte + u'\n').toUtf8();
    std::fwrite(octets.constData(), 1, static_cast<size_t>(octets.size()), flux);
    std::fflush(flux);
}

void dire(const QString& texte)
{
    ecrire(stderr, texte);
}

const QString kUsage = QStringLiteral(
    "usage : clarvel-chiffrer [--ini FICHIER] < valeur\n"
    "        clarvel-chiffrer --help\n"
    "La valeur se lit sur l'entree standard (jamais en argument : la liste des processus "
    "montre les arguments) ;\nla cle est [CHIFFREMENT] Cle de FICHIER (par defaut "
    "deploiement.ini dans le dossier de l'outil).\n"
    "La forme chiffree s'ecrit sur une ligne de la sortie standard.\n"
    "Code de sortie : 0 valeur chiffree (ou cette aide), 1 refus, 2 ligne de commande incorrecte.");

int usage(const QString& pourquoi)
{
    dire(QStringLiteral("clarvel-chiffrer : ") + pourquoi);
    dire(kUsage);
    return 2;
}

int refus(const QString& pourquoi)
{
    dire(QStringLiteral("clarvel-chiffrer : ") + pourquoi);
    return 1;
}

// Terminal echo is turned off while the secret is typed, and back on however the tool ends.
termios g_terminal;
volatile std::sig_atomic_t g_echoCoupe = 0;

void retablirEcho()
{
    if (g_echoCoupe) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
    g_echoCoupe = 0;
}

void surSignal(int signal)
{
    retablirEcho();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// The bytes of standard input: one line from a terminal, everything from a pipe or a file (at most
// kTailleMax + 1 bytes, so that a value too long is seen as such). False when it cannot be read.
bool lireEntree(QByteArray& octets)
{
    const bool terminal = isatty(STDIN_FILENO);
    if (terminal) {
        std::fputs("Valeur a chiffrer (la saisie ne s'affiche pas) : ", stderr);
        std::fflush(stderr);
        if (tcgetattr(STDIN_FILENO, &g_terminal) == 0) {
            std::signal(SIGINT, surSignal);
            std::signal(SIGTERM, surSignal);
            std::signal(SIGHUP, surSignal);
            termios sansEcho = g_terminal;
            sansEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            g_echoCoupe = tcsetattr(STDIN_FILENO, TCSANOW, &sansEcho) == 0;
        }
    }
    bool ok = true;
    char c = 0;
    while (octets.size() <= kTailleMax) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        octets += c;
        if (terminal && c == '\n') break;
    }
    if (terminal) {
        retablirEcho();
        std::fputs("\n", stderr);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString ini = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("deploiement.ini"));
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--help") || arguments[i] == QLatin1String("-h")) {
            ecrire(stdout, kUsage);
            return 0;
        }
        if (arguments[i] == QLatin1String("--ini") && i + 1 < arguments.size()) {
            ini = arguments[++i];
        } else if (arguments[i] == QLatin1String("--ini")) {
            return usage(QStringLiteral("--ini attend le chemin d'un deploiement.ini"));
        } else {
            return usage(QStringLiteral("argument refuse : ") + arguments[i]);
        }
    }

    QString avertissement;
    const TDeploiement d = ChargerDeploiement(ini, &avertissement);
    if (!avertissement.isEmpty()) return refus(avertissement);
    if (d.Chiffrement.Cle.size() != LongueurCleChiffrement)
        return refus(QStringLiteral("cle de chiffrement absente ou invalide : [CHIFFREMENT] Cle de %1 doit compter "
                                    "%2 caracteres (elle en compte %3).")
                         .arg(ini)
                         .arg(LongueurCleChiffrement)
                         .arg(d.Chiffrement.Cle.size()));
    DefinirCleChiffrement(d.Chiffrement.Cle);

    QByteArray octets;
    if (!lireEntree(octets)) return refus(QStringLiteral("lecture de l'entree standard impossible."));
    if (octets.size() > kTailleMax)
        return refus(QStringLiteral("valeur trop longue (plus de %1 octets).").arg(kTailleMax));
    if (octets.endsWith('\n')) octets.chop(1);
    if (octets.endsWith('\r')) octets.chop(1);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString valeur = utf8.decode(octets);
    if (utf8.hasError()) return refus(QStringLiteral("la valeur n'est pas du texte UTF-8."));
    if (valeur.isEmpty()) return refus(QStringLiteral("valeur vide : rien a chiffrer."));
    for (const QChar c : valeur) {
        if (c == u'\n' || c == u'\r') return refus(QStringLiteral("la valeur doit tenir sur une seule ligne."));
        // The cipher keeps 8 bits of each character: anything beyond Latin-1 would not read back.
        if (c.unicode() > 0xFF)
            return refus(QStringLiteral("le caractere \"%1\" (U+%2) ne peut pas etre chiffre : seuls les caracteres "
                                        "jusqu'a U+00FF (latin-1) se relisent a l'identique.")
                             .arg(c)
                             .arg(QString::number(static_cast<uint>(c.unicode()), 16).toUpper().rightJustified(4, u'0')));
    }

    // deploiement.ini holds one value per line: the cipher's 76-character line breaks go.
    QString chiffre = encrypt(valeur);
    chiffre.remove(u'\r');
    chiffre.remove(u'\n');
    if (chiffre.isEmpty() || Decrypt(chiffre) != valeur)
        return refus(QStringLiteral("le chiffrement ne se relit pas a l'identique ; rien n'est ecrit."));
    const QByteArray sortie = chiffre.toLatin1() + '\n';
    if (std::fwrite(sortie.constData(), 1, static_cast<size_t>(sortie.size()), stdout) !=
            static_cast<size_t>(sortie.size()) ||
        std::fflush(stdout) != 0)
        return refus(QStringLiteral("ecriture sur la sortie standard impossible."));
    return 0;
}
