#include "store/Utools.h"

#include "platform/OsUser.h"
#include "platform/Regional.h"
#include "store/Deploiement.h"
#include "store/Udatamodule1.h"
#include "store/Utoolscrypt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <string>

QString chemin_prog;
QString Client_Id;
QString Client_Secret;
QString btoken;

// ---------------------------------------------------------------------------------------------
// Start-up values

namespace {
QString avecSeparateurFinal(const QString& dossier)
{
    QString d = QDir(dossier).absolutePath();
    if (!d.endsWith(u'/')) d += u'/';
    return d;
}

QString dossierExecutable()
{
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}
} // namespace

void initialise_prog() { initialise_prog(dossierExecutable()); }

void initialise_prog(const QString& dossierProgramme)
{
    chemin_prog = avecSeparateurFinal(dossierProgramme);
    QString avertissement;
    DefinirDeploiement(ChargerDeploiement(chemin_prog + QStringLiteral("deploiement.ini"), &avertissement));
    if (!avertissement.isEmpty()) {
        // Said at once on standard error (a scheduler's log keeps it); the journal takes it now when
        // the database is open, or when the data module has opened it.
        const QByteArray octets = (avertissement + u'\n').toUtf8();
        std::fwrite(octets.constData(), 1, static_cast<size_t>(octets.size()), stderr);
        std::fflush(stderr);
        NoterAvertissementDeploiement(avertissement);
        if (DataModule1) DataModule1->JournaliserAvertissementDeploiement();
    }
    const TDeploiement& d = Deploiement();
    DefinirCleChiffrement(d.Chiffrement.Cle);
    Client_Id = Decrypt(d.Bridge.ClientIdCrypte);
    Client_Secret = Decrypt(d.Bridge.ClientSecretCrypte);
}

// ---------------------------------------------------------------------------------------------
// Formula evaluator: a recursive descent over sums, products, powers and primaries.

namespace {

class Evaluateur {
public:
    explicit Evaluateur(const QString& texte) : s_(texte.constData()), n_(texte.size()) {}

    double evaluer()
    {
        carsuiv();
        const double v = addi();
        if (erreur_ || echec_ || !std::isfinite(v)) return 0;
        return v;
    }

private:
    // Past the end the current character is a carriage return: no operator, no digit.
    static constexpr char16_t FinTexte = u'\r';
    // Deeper nesting than any amount could need; keeps hostile input from exhausting the stack.
    static constexpr int ProfondeurMax = 200;

    char16_t car(qsizetype pos) const { return pos >= 1 && pos <= n_ ? s_[pos - 1].unicode() : FinTexte; }
    static bool chiffre(char16_t c) { return c >= u'0' && c <= u'9'; }

    // Moves to the next character, skipping spaces.
    void carsuiv()
    {
        ++pos_;
        while (pos_ <= n_ && s_[pos_ - 1] == u' ') ++pos_;
        cur_ = car(pos_);
    }

    // The next non-blank character, without moving.
    char16_t ctrlcarsuiv() const
    {
        qsizetype j = pos_ + 1;
        while (j <= n_ && s_[j - 1] == u' ') ++j;
        return car(j);
    }

    double addi()
    {
        double v = mult();
        while (cur_ == u'+' || cur_ == u'-') {
            char16_t op = cur_;
            const char16_t suivant = ctrlcarsuiv();
            if (suivant == u'-') {
                op = op == u'+' ? u'-' : u'+';
                carsuiv();
            } else if (suivant == u'+') {
                carsuiv();
            }
            carsuiv();
            const double droite = mult();
            v = op == u'+' ? v + droite : v - droite;
        }
        return v;
    }

    double mult()
    {
        double v = puis();
        while (cur_ == u'*' || cur_ == u'/') {
            const char16_t op = cur_;
            carsuiv();
            bool negatif = false;
            if (cur_ == u'+') {
                carsuiv();
            } else if (cur_ == u'-') {
                negatif = true;
                carsuiv();
            }
            if (op == u'*') {
                const double droite = puis();
                v = (negatif ? -droite : droite) * v;
            } else {
                // Near-zero dividends and divisors give 0 rather than noise or a division by zero.
                if (v > -0.005 && v < 0.005) v = 0;
                double diviseur = puis();
                if (negatif) diviseur = -diviseur;
                if (diviseur > -0.005 && diviseur < 0.005) v = 0;
                v = v == 0 ? 0 : v / diviseur;
            }
        }
        return v;
    }

    double puis()
    {
        double v = calc();
        while (cur_ == u'^') {
            carsuiv();
            const double b = calc();
            // Only positive bases, and nothing from 1e13 up.
            const double r = v > 0 ? std::pow(v, b) : 0;
            v = v > 0 && r < 1e13 ? r : 0;
        }
        return v;
    }

    double calc()
    {
        if (chiffre(cur_)) {
            const qsizetype debut = pos_;
            while (chiffre(cur_)) carsuiv();
            if (cur_ == u'.') {
                carsuiv();
                while (chiffre(cur_)) carsuiv();
            }
            if (cur_ == u'E' || cur_ == u'e') {
                carsuiv();
                carsuiv(); // the exponent's sign or first digit, whatever it is
                while (chiffre(cur_)) carsuiv();
            }
            return convertir(debut, std::min(pos_, n_ + 1));
        }
        if (cur_ == u'(') {
            if (++profondeur_ > ProfondeurMax) {
                echec_ = true;
                pos_ = n_;
                carsuiv();
                return 0;
            }
            carsuiv();
            const double v = addi();
            --profondeur_;
            if (cur_ == u')')
                carsuiv();
            else
                erreur_ = true;
            return v;
        }
        return 0;
    }

    // Converts the characters [debut, fin) as a decimal number with a point. The last conversion
    // decides the error mark; a number outside the double range spoils the whole formula.
    double convertir(qsizetype debut, qsizetype fin)
    {
        // Blanks the scan skipped after the number are no part of it; blanks inside it are.
        while (fin > debut && s_[fin - 2] == u' ') --fin;
        const qsizetype longueur = fin - debut;
        std::array<char, 64> pile {};
        std::string tas;
        char* buf = pile.data();
        if (longueur > static_cast<qsizetype>(pile.size())) {
            tas.resize(static_cast<size_t>(longueur));
            buf = tas.data();
        }
        for (qsizetype i = 0; i < longueur; ++i) {
            const char16_t c = s_[debut - 1 + i].unicode();
            if (c > 0x7F) {
                erreur_ = true;
                return 0;
            }
            buf[i] = static_cast<char>(c);
        }
        // from_chars reads with a point whatever the process locale.
        double v = 0;
        const auto [fin_lu, ec] = std::from_chars(buf, buf + longueur, v, std::chars_format::general);
        if (ec == std::errc::result_out_of_range) {
            echec_ = true;
            return 0;
        }
        if (ec != std::errc() || fin_lu != buf + longueur) {
            erreur_ = true;
            return 0;
        }
        erreur_ = false;
        return v;
    }

    const QChar* s_;
    qsizetype n_;
    qsizetype pos_ = 0;
    char16_t cur_ = FinTexte;
    bool erreur_ = false;
    bool echec_ = false;
    int profondeur_ = 0;
};

// Drops up to 10 trailing characters that are not digits (a final ")" is kept so that a
// parenthesised formula keeps its partner), then folds "++" into "+".
QString nettoie_formule(QString f)
{
    for (int i = 0; i < 10 && !f.isEmpty(); ++i) {
        const QChar c = f.back();
        if ((c >= u'0' && c <= u'9') || c == u')') break;
        f.chop(1);
    }
    for (int i = 0; i < 10 && !f.isEmpty() && f.contains(QLatin1String("++")); ++i)
        f.replace(QLatin1String("++"), QLatin1String("+"));
    return f;
}

// "," becomes "."; a leading "." or "-" gets a "0" in front, a leading "+" goes.
QString interp(QString f)
{
    f.replace(u',', u'.');
    if (f.startsWith(u'.') || f.startsWith(u'-'))
        f.prepend(u'0');
    else if (f.startsWith(u'+'))
        f.remove(0, 1);
    return f;
}

} // namespace

double tabl(const QString& formula)
{
    QString f = nettoie_formule(Regional::Trim(formula));
    if (f.isEmpty()) return 0;
    f = interp(std::move(f));
    return Evaluateur(f).evaluer();
}

// ---------------------------------------------------------------------------------------------
// Small helpers

double arrondi(double x) { return tabl(Regional::FormatFixed(x, 2, u'.')); }

double ro(double x, int n) { return n == 2 ? arrondi(x) : x; }

QString p(double x, int w, int d)
{
    d = std::clamp(d, 0, 30);
    const QString t = Regional::FormatFixed(ro(x, d), d, u'.');
    return fo(t.size() < w ? QString(w - t.size(), u' ') + t : t, w);
}

QString fo(const QString& s, int n)
{
    if (n <= 0) return {};
    // A cut that would split a surrogate pair drops the whole character; the blank keeps the width.
    const QString t = Regional::CutUtf16(s, n);
    return t.size() < n ? t + QString(n - t.size(), u' ') : t;
}

QString filtrequechiffre(const QString& s)
{
    QString r;
    r.reserve(s.size());
    for (QChar c : s)
        if (c >= u'0' && c <= u'9') r += c;
    return r;
}

const char16_t* stpw(const QString& s)
{
    struct Anneau {
        int index = 0;
        std::array<QString, 32> cases;
    };
    thread_local Anneau anneau;
    if (++anneau.index > 31) anneau.index = 0;
    QString& c = anneau.cases[static_cast<size_t>(anneau.index)];
    // A copy of its own, so that nothing the caller does to s can move or free it.
    c = QString(s.constData(), s.size());
    return reinterpret_cast<const char16_t*>(c.utf16());
}

QString KVNomUtilisateurWindows()
{
    bool ok = false;
    const QString nom = OsUser::loginName(&ok);
    return ok ? Regional::Trim(nom) : QStringLiteral("UTILISATEUR");
}
