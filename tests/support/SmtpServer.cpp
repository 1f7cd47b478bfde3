/*
 * Runs an aiosmtpd server as a child Python process from a script written into a temporary folder,
 * and learns its port from the first line the script prints. The server saves each mail and logs
 * connections and AUTH attempts as files under "mails"; every accessor here reads those files
 * back, and parse runs a second embedded script to decode one message into JSON. The destructor
 * ends the server by closing its standard input. MuteServer is a bare listening socket that never
 * accepts.
 */
#include "support/SmtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Both embedded scripts run under this one interpreter.
const char* const kPython = "/usr/bin/python3";

const char* const kServeur = R"PY(
import argparse, asyncio, json, os, ssl, sys, threading
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

ap = argparse.ArgumentParser()
ap.add_argument('--dir', required=True)
ap.add_argument('--cert')
ap.add_argument('--key')
ap.add_argument('--user', required=True)
ap.add_argument('--password', required=True)
ap.add_argument('--no-starttls', action='store_true')
ap.add_argument('--lifetime', type=float, default=120)
args = ap.parse_args()

class Handler:
    def __init__(self):
        self.n = 0
    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        base = os.path.join(args.dir, 'msg-%04d' % self.n)
        meta = {
            'mail_from': envelope.mail_from,
            'rcpt_tos': list(envelope.rcpt_tos),
            'tls': session.ssl is not None,
            'login': session.auth_data.login.decode('utf-8', 'replace')
                     if isinstance(session.auth_data, LoginPassword) else '',
        }
        with open(base + '.json', 'w') as f:
            json.dump(meta, f)
        with open(base + '.tmp', 'wb') as f:
            f.write(envelope.original_content)
        os.rename(base + '.tmp', base + '.eml')
        return '250 2.0.0 OK'

def authenticator(server, session, envelope, mechanism, auth_data):
    with open(os.path.join(args.dir, 'auth.log'), 'a') as f:
        f.write('%s tls=%s\n' % (mechanism, session.ssl is not None))
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == args.user.encode()
          and auth_data.password == args.password.encode())
    return AuthResult(success=ok, handled=False, auth_data=auth_data)

class CountingSMTP(SMTP):
    def connection_made(self, transport):
        with open(os.path.join(args.dir, 'connections.log'), 'a') as f:
            f.write('c\n')
        super().connection_made(transport)

async def main():
    loop = asyncio.get_running_loop()
    ctx = None
    if not args.no_starttls:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    handler = Handler()
    def factory():
        return CountingSMTP(handler, hostname='smtp.clarvel-test.example', tls_context=ctx,
                            require_starttls=ctx is not None, auth_required=True,
                            auth_require_tls=ctx is not None, authenticator=authenticator,
                            decode_data=False)
    server = await loop.create_server(factory, '127.0.0.1', 0)
    print('PORT %d' % server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    def wait_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(stop.set)
    threading.Thread(target=wait_stdin, daemon=True).start()
    try:
        await asyncio.wait_for(stop.wait(), args.lifetime)
    except asyncio.TimeoutError:
        pass
    server.close()

asyncio.run(main())
os._exit(0)
)PY";

// For a multipart message the body is the first text/plain leaf and the attachment the last leaf
// with a file name; otherwise the whole message is the body. Bytes travel as base64 so the JSON
// carries them intact, and the name and address keys appear only when the header has addresses.
const char* const kLecteur = R"PY(
import base64, json, sys, email
from email import policy
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=policy.default)
text = m
att = None
if m.is_multipart():
    for p in m.walk():
        if p.is_multipart():
            continue
        if p.get_content_type() == 'text/plain' and text is m:
            text = p
        elif p.get_filename() is not None:
            att = p
def h(name):
    v = m[name]
    return None if v is None else str(v)
out = {
    'from': h('From'), 'to': h('To'), 'subject': h('Subject'), 'date': h('Date'),
    'message_id': h('Message-ID'), 'mime_version': h('MIME-Version'),
    'content_type': text.get_content_type(), 'charset': text.get_content_charset(),
    'cte': text['Content-Transfer-Encoding'],
    'body_b64': base64.b64encode(text.get_payload(decode=True) or b'').decode(),
    'header_names': list(m.keys()),
    'defects': [repr(d) for d in m.defects] + [repr(d) for d in text.defects],
}
if m['From'] is not None and m['From'].addresses:
    out['from_name'] = m['From'].addresses[0].display_name
    out['from_address'] = m['From'].addresses[0].addr_spec
if m['To'] is not None:
    out['to_addresses'] = [a.addr_spec for a in m['To'].addresses]
    out['to_name'] = m['To'].addresses[0].display_name if m['To'].addresses else ''
if att is not None:
    out['attachment_name'] = att.get_filename()
    out['attachment_b64'] = base64.b64encode(att.get_payload(decode=True) or b'').decode()
print(json.dumps(out))
)PY";

// False when the file cannot be opened or the write fails; the text goes out up to its terminating
// NUL.
bool ecrireFichier(const QString& chemin, const char* texte)
{
    QFile f(chemin);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(texte) >= 0;
}

// A missing key or a non-string value gives an empty string, which is how absent optional fields
// reach Mail.
QString s(const QJsonObject& o, const char* cle) { return o.value(QLatin1String(cle)).toString(); }

// A missing key gives an empty list; non-string elements become empty strings.
QStringList liste(const QJsonObject& o, const char* cle)
{
    QStringList out;
    for (const QJsonValue& v : o.value(QLatin1String(cle)).toArray()) out << v.toString();
    return out;
}

} // namespace

SmtpServer::SmtpServer() : SmtpServer(Options()) {}

// Every step that fails throws std::runtime_error, so a constructed object always has a running
// server and a positive port.
SmtpServer::SmtpServer(Options options) : options_(std::move(options))
{
    if (!dir_.isValid()) throw std::runtime_error("SmtpServer: temporary folder");
    const QString script = dir_.filePath(QStringLiteral("smtp_server.py"));
    const QString mails = dir_.filePath(QStringLiteral("mails"));
    if (!ecrireFichier(script, kServeur) || !ecrireFichier(dir_.filePath(QStringLiteral("read_mail.py")), kLecteur) ||
        !QDir().mkpath(mails))
        throw std::runtime_error("SmtpServer: scripts");

    QStringList args{script,
                     QStringLiteral("--dir"),
                     mails,
                     QStringLiteral("--user"),
                     options_.user,
                     QStringLiteral("--password"),
                     options_.password,
                     QStringLiteral("--lifetime"),
                     QString::number(options_.lifetimeS)};
    // certs_ is kept as a member so the certificate and key files outlive the server that reads
    // them; without STARTTLS caFile() is empty.
    if (options_.starttls) {
        certs_ = std::make_unique<TestCerts>();
        args << QStringLiteral("--cert") << QString::fromStdString(certs_->certFile()) << QStringLiteral("--key")
             << QString::fromStdString(certs_->keyFile());
    } else {
        args << QStringLiteral("--no-starttls");
    }
    // Separate channels keep stdout for the PORT line alone, while stderr stays available for the
    // error message below.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QString::fromLatin1(kPython), args);
    if (!process_.waitForStarted(20000)) throw std::runtime_error("SmtpServer: /usr/bin/python3 did not start");

    // Reads until a whole line has come or 30 s pass; each wait is at least 1 ms so a deadline
    // about to expire still gives one real wait, and a process that has exited ends the loop at
    // once.
    QByteArray sortie;
    const QDeadlineTimer limite(30000);
    while (!sortie.contains('\n') && !limite.hasExpired()) {
        if (!process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, limite.remainingTime())))) {
            if (process_.state() == QProcess::NotRunning) break;
            continue;
        }
        sortie += process_.readAllStandardOutput();
    }
    // With no newline, indexOf gives -1 and left(-1) keeps everything. Example: "PORT 41523\n"
    // gives "PORT 41523", then mid(5) gives 41523; text that is not a number gives 0.
    const QByteArray ligne = sortie.left(sortie.indexOf('\n')).trimmed();
    if (ligne.startsWith("PORT ")) port_ = ligne.mid(5).toInt();
    // The server is killed before throwing so no orphan process keeps running, and its stderr
    // explains why it failed.
    if (port_ <= 0) {
        const QByteArray erreurs = process_.readAllStandardError();
        process_.kill();
        process_.waitForFinished(5000);
        throw std::runtime_error("SmtpServer: no port announced: " + erreurs.toStdString());
    }
}

SmtpServer::~SmtpServer()
{
    if (process_.state() == QProcess::NotRunning) return;
    // End of file on the script's stdin sets its stop event; a server that does not exit within 5
    // s is killed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString SmtpServer::caFile() const { return certs_ ? QString::fromStdString(certs_->caFile()) : QString(); }

// Sorted by name, so the zero-padded numbers put the first accepted mail at index 0; files still
// named .tmp are not counted.
QStringList SmtpServer::messageFiles() const
{
    QDir d(dir_.filePath(QStringLiteral("mails")));
    QStringList out;
    for (const QString& n : d.entryList({QStringLiteral("msg-*.eml")}, QDir::Files, QDir::Name)) out << d.filePath(n);
    return out;
}

int SmtpServer::messageCount() const { return static_cast<int>(messageFiles().size()); }

// The script writes one line per connection; no file yet means none.
int SmtpServer::connectionCount() const
{
    QFile f(dir_.filePath(QStringLiteral("mails/connections.log")));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

// SkipEmptyParts drops the empty piece after the final newline; no log file gives an empty list.
QStringList SmtpServer::authAttempts() const
{
    QFile f(dir_.filePath(QStringLiteral("mails/auth.log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// An index outside the saved messages gives an empty array.
QByteArray SmtpServer::raw(int index) const
{
    const QStringList files = messageFiles();
    if (index < 0 || index >= files.size()) return {};
    QFile f(files[index]);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An index out of range gives a default Mail. If the reader does not finish within 30 s it is
// killed and only raw is filled; if it prints nothing usable, the empty JSON object leaves every
// parsed field empty.
SmtpServer::Mail SmtpServer::parse(int index) const
{
    Mail m;
    const QStringList files = messageFiles();
    if (index < 0 || index >= files.size()) return m;
    m.raw = raw(index);

    QProcess p;
    p.start(QString::fromLatin1(kPython), {dir_.filePath(QStringLiteral("read_mail.py")), files[index]});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return m;
    }
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    m.from = s(o, "from");
    m.fromName = s(o, "from_name");
    m.fromAddress = s(o, "from_address");
    m.to = s(o, "to");
    m.toAddresses = liste(o, "to_addresses");
    m.toName = s(o, "to_name");
    m.subject = s(o, "subject");
    m.date = s(o, "date");
    m.messageId = s(o, "message_id");
    m.mimeVersion = s(o, "mime_version");
    m.contentType = s(o, "content_type");
    m.charset = s(o, "charset");
    m.transferEncoding = s(o, "cte");
    m.body = QByteArray::fromBase64(s(o, "body_b64").toLatin1());
    m.headerNames = liste(o, "header_names");
    m.defects = liste(o, "defects");
    m.attachmentName = s(o, "attachment_name");
    m.attachment = QByteArray::fromBase64(s(o, "attachment_b64").toLatin1());

    // The envelope sits beside the message: msg-0001.eml pairs with msg-0001.json. When it cannot
    // be read, the envelope fields keep their defaults and tls stays false.
    QString json = files[index];
    json.replace(QStringLiteral(".eml"), QStringLiteral(".json"));
    QFile f(json);
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonObject e = QJsonDocument::fromJson(f.readAll()).object();
        m.mailFrom = s(e, "mail_from");
        m.rcptTos = liste(e, "rcpt_tos");
        m.tls = e.value(QLatin1String("tls")).toBool();
        m.authLogin = s(e, "login");
    }
    return m;
}

// Binds loopback on port 0 with a backlog of 16 and never calls accept, so the kernel completes
// the handshake and a client connects but never gets a greeting. getsockname then reads back the
// port the kernel chose; any failure closes the socket and throws.
MuteServer::MuteServer()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("MuteServer: socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        ::close(fd_);
        throw std::runtime_error("MuteServer: bind");
    }
    // The port comes back in network byte order.
    port_ = ntohs(a.sin_port);
}

// Closing the socket drops any connections still queued in the backlog.
MuteServer::~MuteServer()
{
    if (fd_ >= 0) ::close(fd_);
}
