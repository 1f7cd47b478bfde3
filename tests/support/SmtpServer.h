#pragma once
#include "support/TestCerts.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A real SMTP server for the tests: aiosmtpd run by /usr/bin/python3 (the interpreter Debian's
// python3-aiosmtpd installs into) on 127.0.0.1 and a free port. By default it offers STARTTLS with
// a certificate made for the test (TestCerts), requires it before AUTH and requires AUTH (LOGIN or
// PLAIN) with the test account. Each accepted mail is saved; the tests read it back raw or parsed
// by Python's email package. Started by the constructor, stopped by the destructor, and it ends
// by itself after `lifetimeS` in any case.
//
//   SmtpServer smtp;                 // throws std::runtime_error when it cannot start
//   smtp.port(), smtp.caFile()       // where the client goes, what it must trust
//   smtp.messageCount(), smtp.parse(0).subject ...
class SmtpServer {
public:
    struct Options {
        bool starttls = true;              // false: a server that offers no STARTTLS at all
        QString user = QStringLiteral("envoi@clarvel-test.example");
        QString password = QStringLiteral("Mdp-SMTP-7f3a9c");
        int lifetimeS = 120;
    };

    // A received mail, as Python's email package reads it (headers and body decoded).
    struct Mail {
        QByteArray raw;               // the message as the server received it
        QString from;                 // decoded header values
        QString fromName;
        QString fromAddress;
        QString to;
        QStringList toAddresses;
        QString toName;               // display name of the first recipient
        QString subject;
        QString date;
        QString messageId;
        QString mimeVersion;
        QString contentType;          // of the text part
        QString charset;
        QString transferEncoding;
        QByteArray body;              // decoded bytes of the text part
        QStringList headerNames;      // top-level header names, in order
        QStringList defects;          // what the parser found wrong
        QString mailFrom;             // envelope
        QStringList rcptTos;
        bool tls = false;             // the session was under TLS when the mail came
        QString authLogin;            // the login the session authenticated with
        QString attachmentName;       // the attachment's file name, when there is one
        QByteArray attachment;
    };

    SmtpServer();
    explicit SmtpServer(Options options);
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString hostPort() const { return host() + u':' + QString::number(port_); }
    QString caFile() const;
    const Options& options() const { return options_; }

    int messageCount() const;
    // TCP connections the server has seen (a STARTTLS upgrade may count once more).
    int connectionCount() const;
    // One "MECHANISM tls=True|False" line per AUTH the server was asked for.
    QStringList authAttempts() const;
    QByteArray raw(int index) const;
    Mail parse(int index) const;

private:
    QStringList messageFiles() const;

    Options options_;
    QTemporaryDir dir_;
    std::unique_ptr<TestCerts> certs_;
    QProcess process_;
    int port_ = 0;
};

// A server that takes TCP connections (the kernel's backlog) and never says a word: a client must
// give up by its own time-outs.
class MuteServer {
public:
    MuteServer();
    ~MuteServer();
    MuteServer(const MuteServer&) = delete;
    MuteServer& operator=(const MuteServer&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};
