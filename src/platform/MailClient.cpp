/*
 * Builds a MIME mail from a MailMessage and submits it to an SMTP server through libcurl. send
 * checks the addresses and the server text first and reads any attachment. It then has
 * ConstruireMessage assemble headers and body into one byte array, which lireMessage feeds to
 * libcurl during the upload. Header values pass through NettoyerEnTete and are folded by EnTete,
 * which turns non-ASCII text into UTF-8 base64 encoded words. The connection insists on STARTTLS
 * and certificate checks, failures come back as French texts from texteEchec with the password
 * masked, and the two atomics hold the default time-outs that each MailSettings reads when it is
 * constructed.
 */
#include "platform/MailClient.h"

#include "platform/Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Atomic so that a test may change the defaults while other threads build settings; each new
// MailSettings copies them, and settings built earlier keep their values.
std::atomic<int> gDelaiConnexionMs{20000};
std::atomic<int> gDelaiTotalMs{120000};

// curl_global_init must run once before any easy handle; std::call_once makes that hold even when
// several threads send at the same time.
void globalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// True for the C0 controls below space (tab, CR and LF included), for DEL and for the C1 range
// 0x80-0x9F.
bool controle(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// True when every character lies between space and tilde; an empty string counts as printable.
bool asciiImprimable(const QString& s)
{
    for (const QChar ch : s) {
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7E) return false;
    }
    return true;
}

// One header being written, folded so that no line passes 76 characters where it can be helped.
class EnTete {
public:
    // The column starts after "Name: ", so for Subject the first piece begins at column 9.
    explicit EnTete(const char* nom) : out_(QByteArray(nom) + ": "), colonne_(static_cast<int>(out_.size())) {}

    // A piece that must stay whole (an atom, a quoted string, an address), a blank before it
    // unless it opens the value.
    void morceau(const QByteArray& t)
    {
        // A piece that would pass column 76 goes on a new folded line that starts with one blank
        // (column 1); the first piece never folds, so a piece longer than the line stays
        // over-long.
        if (!vide_) {
            if (colonne_ + 1 + t.size() > 76) {
                out_ += "\r\n ";
                colonne_ = 1;
            } else {
                out_ += ' ';
                ++colonne_;
            }
        }
        out_ += t;
        colonne_ += static_cast<int>(t.size());
        vide_ = false;
    }

    // Text in encoded words, each sized to the room left on its line (at most 75 characters),
    // never cutting a character.
    void encode(const QString& texte)
    {
        const QByteArray utf8 = texte.toUtf8();
        qsizetype debut = 0;
        while (debut < utf8.size()) {
            // Room left after the separating blank: at column 9 with nothing written yet, place is
            // 67.
            int place = 76 - colonne_ - (vide_ ? 0 : 1);
            if (place < 24) place = 75;  // too little room: the word goes on the next line
            // An encoded word costs 12 characters of wrapper plus 4 base64 characters per 3 bytes:
            // place 67 gives ((67-12)/4)*3 = 39 bytes, 52 base64 characters, 64 in all; the cap of
            // 45 bytes keeps a word at 72 characters.
            const qsizetype budget = std::min<qsizetype>(45, ((place - 12) / 4) * 3);
            // The end then steps back over UTF-8 continuation bytes (10xxxxxx) so it falls on the
            // start of a character, but never back to the first byte of the chunk.
            qsizetype fin = std::min(debut + budget, utf8.size());
            while (fin < utf8.size() && fin > debut + 1 && (static_cast<unsigned char>(utf8[fin]) & 0xC0) == 0x80) --fin;
            // A single character longer than the budget still goes whole.
            while (fin < utf8.size() && (static_cast<unsigned char>(utf8[fin]) & 0xC0) == 0x80) ++fin;
            // morceau still decides whether the word fits on this line; when place was forced to
            // 75 the word folds onto a fresh line.
            morceau("=?UTF-8?B?" + utf8.mid(debut, fin - debut).toBase64() + "?=");
            debut = fin;
        }
    }

    // Only the final CRLF is added; the folds inside the value are already in out_.
    QByteArray fin() const { return out_ + "\r\n"; }

private:
    QByteArray out_;
    int colonne_;
    // True until the first piece, so no blank is added after the space that follows the colon.
    bool vide_ = true;
};

// The atext set of RFC 5322: a word made only of these characters may stand unquoted in a phrase.
bool atext(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(QChar(c));
}

// Backslashes are escaped before quotes, so the backslashes added in front of quotes are not
// doubled again; callers pass only printable ASCII, where toLatin1 loses nothing.
QByteArray chaineCitee(const QString& t)
{
    QByteArray q = t.toLatin1();
    q.replace("\\", "\\\\").replace("\"", "\\\"");
    return "\"" + q + "\"";
}

// An unstructured value (the subject): as it stands when short plain ASCII, otherwise in encoded
// words.
QByteArray enTeteTexte(const char* nom, const QString& brut)
{
    // Controls are stripped first, so a CR or LF in the subject cannot start a new header.
    const QString v = MailClient::NettoyerEnTete(brut);
    EnTete e(nom);
    // 60 characters plus "Subject: " still fit in 76 columns; longer or non-ASCII text is encoded
    // so that it can fold.
    if (asciiImprimable(v) && v.size() <= 60)
        e.morceau(v.toLatin1());
    else
        e.encode(v);
    return e.fin();
}

// A display name as a phrase: plain words as atoms, words with specials quoted, and each run of
// words holding other characters as encoded words (the blanks inside a run go inside the words,
// so every decoder keeps them).
void ecrireNom(EnTete& e, const QString& brut)
{
    const QString nom = MailClient::NettoyerEnTete(brut).trimmed();
    if (nom.isEmpty()) return;
    // A short printable name is always quoted whole, even when it holds only atext, so dots,
    // commas and other specials need no separate check.
    if (asciiImprimable(nom) && nom.size() <= 60) {
        e.morceau(chaineCitee(nom));
        return;
    }
    QString run;
    auto viderRun = [&] {
        if (!run.isEmpty()) e.encode(run);
        run.clear();
    };
    // Example: "Café Noël Bar" puts "Café Noël" in one run, encoded together with its inner blank,
    // and then writes the atom Bar; SkipEmptyParts collapses repeated blanks.
    for (const QString& mot : nom.split(u' ', Qt::SkipEmptyParts)) {
        if (!asciiImprimable(mot)) {
            run += run.isEmpty() ? mot : u' ' + mot;
            continue;
        }
        viderRun();
        bool atome = true;
        for (const QChar ch : mot) atome = atome && atext(ch.unicode());
        e.morceau(atome ? mot.toLatin1() : chaineCitee(mot));
    }
    viderRun();
}

// Each display name, if any, goes before its angle-bracket address; the comma is glued to every
// address but the last, so it never opens a folded line, and addresses are written as UTF-8
// without encoding.
QByteArray enTeteAdresses(const char* nom, const QList<QPair<QString, QString>>& adresses)
{
    EnTete e(nom);
    for (qsizetype i = 0; i < adresses.size(); ++i) {
        ecrireNom(e, adresses[i].first);
        QByteArray a = "<" + adresses[i].second.toUtf8() + ">";
        if (i + 1 < adresses.size()) a += ',';
        e.morceau(a);
    }
    return e.fin();
}

// Splits the base64 text into lines of 76 characters, each ending in CRLF; empty input gives an
// empty result.
QByteArray base64EnLignes(const QByteArray& octets)
{
    const QByteArray b64 = octets.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76) out += b64.mid(i, 76) + "\r\n";
    return out;
}

// RFC 5322 date, English names whatever the locale.
QByteArray dateRfc5322(const QDateTime& dt)
{
    static const char* const jours[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const mois[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Offset in minutes, east positive: +02:00 gives 120 and "+0200", -05:30 gives -330, absolu
    // 330 and "-0530".
    const int decalage = dt.offsetFromUtc() / 60;
    const int absolu = decalage < 0 ? -decalage : decalage;
    // dayOfWeek runs from 1 (Monday) to 7 and month from 1 to 12, hence the minus one into the
    // tables.
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 %8%9%10")
        .arg(QString::fromLatin1(jours[d.dayOfWeek() - 1]))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(mois[d.month() - 1]))
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(decalage < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(absolu / 60, 2, 10, QLatin1Char('0'))
        .arg(absolu % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

// The body always travels as base64 of its UTF-8 bytes, so line length and 8-bit characters never
// matter to the server.
QByteArray partieTexte(const QString& corps)
{
    return "Content-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64EnLignes(corps.toUtf8());
}

// Upload cursor handed to libcurl: data is the whole message, and pos counts the bytes already
// given.
struct Lecture {
    QByteArray data;
    qsizetype pos = 0;
};

// libcurl read callback: copies at most size*count bytes starting at pos; returning 0 once pos
// reaches the end tells libcurl that the upload is complete.
size_t lireMessage(char* buffer, size_t size, size_t count, void* user)
{
    auto* l = static_cast<Lecture*>(user);
    const qsizetype reste = l->data.size() - l->pos;
    const qsizetype n = std::min<qsizetype>(reste, static_cast<qsizetype>(size * count));
    if (n > 0) std::memcpy(buffer, l->data.constData() + l->pos, static_cast<size_t>(n));
    l->pos += n;
    return static_cast<size_t>(n);
}

// Host and port from "host", "host:port" or "[v6]:port"; false when the text cannot name a server.
bool lireHote(const QString& texte, int portParDefaut, QString& hote, int& port)
{
    const QString t = texte.trimmed();
    port = portParDefaut;
    QString reste;
    // A bracketed IPv6 literal keeps its brackets in hote, as the smtp URL needs them; "[]" (fin
    // 1) or a missing bracket (fin -1) is refused.
    if (t.startsWith(u'[')) {
        const qsizetype fin = t.indexOf(u']');
        if (fin < 2) return false;
        hote = t.left(fin + 1);
        reste = t.mid(fin + 1);
        // After "]" only nothing or ":port" may follow; "[::1]x" is refused.
        if (!reste.isEmpty() && !reste.startsWith(u':')) return false;
        reste = reste.mid(1);
    } else {
        // Without brackets the first colon splits host from port, so an unbracketed IPv6 address
        // such as "fe80::1" leaves ":1" as the port and is refused.
        const qsizetype deuxPoints = t.indexOf(u':');
        hote = deuxPoints < 0 ? t : t.left(deuxPoints);
        reste = deuxPoints < 0 ? QString() : t.mid(deuxPoints + 1);
    }
    if (hote.isEmpty()) return false;
    // Only letters, digits, dots, hyphens, brackets and colons reach the URL, so the host text
    // cannot carry a path, a user part or another scheme.
    for (const QChar ch : hote) {
        const char16_t c = ch.unicode();
        const bool permis = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                            c == u'.' || c == u'-' || c == u'[' || c == u']' || c == u':';
        if (!permis) return false;
    }
    // "host:" has an empty port and is refused rather than taking the default; "host:25" gives 25,
    // while "host:0" and "host:70000" fail.
    if (!reste.isEmpty() || t.endsWith(u':')) {
        bool ok = false;
        port = reste.toInt(&ok, 10);
        if (!ok || port < 1 || port > 65535) return false;
    }
    return true;
}

// Maps the libcurl failures a user can act on to fixed texts; any other code gives libcurl's
// message from the error buffer, or its generic text when the buffer is empty, followed by the
// numeric code.
QString texteEchec(CURLcode code, const char* tampon)
{
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("Le serveur SMTP ne propose pas STARTTLS : envoi refuse sans chiffrement");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("Authentification SMTP refusee : identifiant ou mot de passe incorrect");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("Certificat du serveur SMTP non reconnu : connexion refusee");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Le serveur SMTP n'a pas repondu dans le delai imparti");
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Serveur SMTP introuvable");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Connexion au serveur SMTP impossible");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Negociation TLS avec le serveur SMTP impossible");
    default:
        break;
    }
    QString detail = QString::fromUtf8(tampon).trimmed();
    if (detail.isEmpty()) detail = QString::fromUtf8(curl_easy_strerror(code));
    return QStringLiteral("Envoi SMTP impossible : %1 (code %2)").arg(detail).arg(static_cast<int>(code));
}

} // namespace

// Affects only the MailSettings built afterwards, through their default member values.
void DefinirDelaisMail(int connectTimeoutMs, int totalTimeoutMs)
{
    gDelaiConnexionMs = connectTimeoutMs;
    gDelaiTotalMs = totalTimeoutMs;
}

int DelaiConnexionMailMs() { return gDelaiConnexionMs; }
int DelaiTotalMailMs() { return gDelaiTotalMs; }

MailClient::MailClient(MailSettings settings) : settings_(std::move(settings)) {}

// arobase < 1 rejects both a missing "@" (-1) and one in first place; "a@b" passes, while "@b",
// "a@" and "a@b@c" do not, and no further syntax is checked.
bool MailClient::AdresseValide(const QString& adresse)
{
    const qsizetype arobase = adresse.indexOf(u'@');
    if (arobase < 1 || arobase == adresse.size() - 1) return false;
    if (adresse.indexOf(u'@', arobase + 1) >= 0) return false;
    for (const QChar ch : adresse) {
        const char16_t c = ch.unicode();
        // c <= 0x20 covers the ASCII space, and 0xA0 is the no-break space.
        if (c <= 0x20 || controle(c) || c == 0xA0) return false;
        if (c == u'<' || c == u'>' || c == u',' || c == u';' || c == u'"') return false;
    }
    return true;
}

// Characters are dropped, not replaced, so "a\r\nb" becomes "ab"; tabs go too.
QString MailClient::NettoyerEnTete(const QString& valeur)
{
    QString out;
    out.reserve(valeur.size());
    for (const QChar ch : valeur) {
        if (!controle(ch.unicode())) out += ch;
    }
    return out;
}

// Date and Message-ID come in as parameters, so a test can build a byte-exact message; the
// attachment bytes come from the parameter, while attachmentPath only names the file and selects
// the multipart layout.
QByteArray MailClient::ConstruireMessage(const MailMessage& m, const QDateTime& date, const QString& messageId,
                                         const QByteArray& attachment)
{
    QByteArray out;
    // Header order: Date, From, To (the copy recipient joins the To list), Subject, Message-ID,
    // MIME-Version, then the content headers.
    out += "Date: " + dateRfc5322(date) + "\r\n";
    out += enTeteAdresses("From", {{m.fromName, m.fromAddress}});
    QList<QPair<QString, QString>> destinataires{{m.toName, m.toAddress}};
    if (!m.copyAddress.isEmpty()) destinataires.append({m.copyName, m.copyAddress});
    out += enTeteAdresses("To", destinataires);
    out += enTeteTexte("Subject", m.subject);
    out += "Message-ID: <" + messageId.toLatin1() + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    if (m.attachmentPath.isEmpty()) {
        out += partieTexte(m.body);
        return out;
    }
    // The "=_" prefix cannot occur inside base64 lines, where "=" is only trailing padding, so the
    // boundary never clashes with the encoded parts.
    const QByteArray frontiere = "=_clarvel_" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    out += "Content-Type: multipart/mixed; boundary=\"" + frontiere + "\"\r\n\r\n";
    out += "--" + frontiere + "\r\n" + partieTexte(m.body);
    const QString nom = NettoyerEnTete(QFileInfo(m.attachmentPath).fileName());
    QByteArray nomFichier;
    // A plain ASCII name without quote or backslash goes into a quoted filename; any other name
    // uses the extended filename* form with UTF-8 percent-encoding, so "été.pdf" becomes
    // filename*=UTF-8''%C3%A9t%C3%A9.pdf.
    if (asciiImprimable(nom) && !nom.contains(u'"') && !nom.contains(u'\\'))
        nomFichier = "filename=\"" + nom.toLatin1() + "\"";
    else
        nomFichier = "filename*=UTF-8''" + nom.toUtf8().toPercentEncoding();
    out += "--" + frontiere + "\r\n";
    out += "Content-Type: application/octet-stream\r\n";
    out += "Content-Disposition: attachment; " + nomFichier + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64EnLignes(attachment);
    // The closing delimiter adds "--" after the boundary.
    out += "--" + frontiere + "--\r\n";
    return out;
}

// Every check that needs no network runs first and returns a French text: sender, recipient,
// optional copy, server text, then the attachment file.
bool MailClient::send(const MailMessage& m, QString& error)
{
    error.clear();
    if (!AdresseValide(m.fromAddress)) {
        error = QStringLiteral("Adresse expediteur invalide : ") + NettoyerEnTete(m.fromAddress);
        return false;
    }
    if (!AdresseValide(m.toAddress)) {
        error = QStringLiteral("Email destinataire invalide : ") + NettoyerEnTete(m.toAddress);
        return false;
    }
    if (!m.copyAddress.isEmpty() && !AdresseValide(m.copyAddress)) {
        error = QStringLiteral("Email destinataire invalide : ") + NettoyerEnTete(m.copyAddress);
        return false;
    }
    QString hote;
    int port = 0;
    if (!lireHote(settings_.host, settings_.defaultPort, hote, port)) {
        error = QStringLiteral("Serveur SMTP invalide : ") + NettoyerEnTete(settings_.host);
        // hostSetting tells the user which setting holds the rejected host.
        if (!settings_.hostSetting.isEmpty()) error += QStringLiteral(" (") + settings_.hostSetting + u')';
        return false;
    }
    QByteArray pieceJointe;
    if (!m.attachmentPath.isEmpty()) {
        QFile f(m.attachmentPath);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("Piece jointe illisible : ") + m.attachmentPath;
            return false;
        }
        pieceJointe = f.readAll();
    }

    // The domain after the sender's single "@" (AdresseValide ensures there is one) ends the
    // Message-ID, giving uuid@domain.
    const QString domaine = m.fromAddress.mid(m.fromAddress.indexOf(u'@') + 1);
    const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces) + u'@' + domaine;
    Lecture lecture;
    lecture.data = ConstruireMessage(m, appClock().now(), messageId, pieceJointe);

    globalInitOnce();
    CURL* h = curl_easy_init();
    if (!h) {
        error = QStringLiteral("Initialisation du client SMTP impossible");
        return false;
    }
    // libcurl writes its detailed message here; the buffer starts zeroed, so an empty one means
    // nothing was written.
    char tampon[CURL_ERROR_SIZE] = {};
    curl_slist* destinataires = nullptr;
    // Envelope recipients, each in angle brackets; the list must outlive curl_easy_perform and is
    // freed right after it.
    destinataires = curl_slist_append(destinataires, ("<" + m.toAddress.toUtf8() + ">").constData());
    if (!m.copyAddress.isEmpty())
        destinataires = curl_slist_append(destinataires, ("<" + m.copyAddress.toUtf8() + ">").constData());

    const QByteArray url = "smtp://" + hote.toUtf8() + ":" + QByteArray::number(port);
    const QByteArray utilisateur = settings_.user.toUtf8();
    QByteArray motDePasse = settings_.password.toUtf8();
    const QByteArray expediteur = "<" + m.fromAddress.toUtf8() + ">";
    const QByteArray ca = settings_.caFile.toLocal8Bit();

    // NOSIGNAL keeps libcurl from using signals for time-outs, which matters when a worker thread
    // sends.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, tampon);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Only the smtp protocol is allowed, and the empty proxy string turns off any proxy, including
    // one from the environment.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // STARTTLS is required: a server that does not offer it gets nothing, not even the login.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // Both the peer's chain and the host name are checked; CAINFO replaces the default CA store
    // only when caFile is set.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_USERNAME, utilisateur.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, motDePasse.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, expediteur.constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, destinataires);
    // UPLOAD makes libcurl send the message pulled through lireMessage after MAIL FROM and RCPT
    // TO.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, lireMessage);
    curl_easy_setopt(h, CURLOPT_READDATA, &lecture);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.totalTimeoutMs));

    // The handle and the list are released on both outcomes before the result is examined.
    const CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(destinataires);
    curl_easy_cleanup(h);
    // The UTF-8 copy of the password given to libcurl is overwritten once the handle is gone.
    motDePasse.fill('\0');
    if (rc == CURLE_OK) return true;

    error = texteEchec(rc, tampon);
    // Whatever the server or the library said, the password never leaves in a text.
    if (!settings_.password.isEmpty()) error.replace(settings_.password, QStringLiteral("***"));
    return false;
}
