#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

// The time-outs that new settings start from (20 s to connect, 120 s in all); tests shorten them.
void DefinirDelaisMail(int connectTimeoutMs, int totalTimeoutMs);
int DelaiConnexionMailMs();
int DelaiTotalMailMs();

// Where and how mails leave: an SMTP submission server reached over STARTTLS, never in clear.
struct MailSettings {
    QString host;           // "host" or "host:port" ("[v6]:port" for an IPv6 address)
    int defaultPort = 587;  // the submission port, when the host names none
    QString user;           // the account's login
    QString password;       // in clear, only in memory; never written to any text this class returns
    QString caFile;         // optional CA bundle; peer and host verification are always on
    QString hostSetting;    // the setting host comes from, named in the text that refuses it; may be empty
    int connectTimeoutMs = DelaiConnexionMailMs();
    int totalTimeoutMs = DelaiTotalMailMs();
};

// One plain-text mail.
struct MailMessage {
    QString fromName;
    QString fromAddress;
    QString toName;
    QString toAddress;
    QString copyName;       // a second recipient, optional
    QString copyAddress;
    QString subject;
    QString body;           // sent byte for byte (UTF-8, base64 transfer encoding)
    QString attachmentPath; // optional file, sent as application/octet-stream
};

// Sends mails over SMTP with libcurl: STARTTLS required before AUTH, certificate checked, a
// standard MIME message. Texts returned are French and never hold the password.
class MailClient {
public:
    explicit MailClient(MailSettings settings);

    // True when the server accepted the mail. Addresses are checked before any connection.
    bool send(const MailMessage& message, QString& error);

    // One "@" with text on both sides, no blank or control character, none of <>,;"
    static bool AdresseValide(const QString& adresse);
    // The value without CR, LF or any other control character, so that data cannot add a header.
    static QString NettoyerEnTete(const QString& valeur);
    // The whole message as sent (headers and body), CRLF line ends.
    static QByteArray ConstruireMessage(const MailMessage& message, const QDateTime& date, const QString& messageId,
                                        const QByteArray& attachment = {});

private:
    MailSettings settings_;
};
