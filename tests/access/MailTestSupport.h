#pragma once
// An installation whose deployment settings point at a real SMTP server (aiosmtpd, STARTTLS, AUTH)
// started for the test, with a company that has a name and a report address.
#include "access/Uokmail.h"
#include "platform/MailClient.h"
#include "store/Deploiement.h"
#include "store/Utoolscrypt.h"
#include "support/SmtpServer.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace mail_test {

inline const QString kCleTest = QStringLiteral("CleDeTest-Clarvel19");
inline const QString kExpediteur = QStringLiteral("ne-pas-repondre@clarvel-test.example");
inline const QString kEmailSociete = QStringLiteral("compta@societe-test.example");

// Deployment settings for `smtp`, with its password enciphered by the test key.
inline TDeploiement deploiementPour(const SmtpServer& smtp)
{
    DefinirCleChiffrement(kCleTest);
    TDeploiement d;
    d.Smtp.Hote = smtp.hostPort();
    d.Smtp.Utilisateur = smtp.options().user;
    d.Smtp.Expediteur = kExpediteur;
    d.Smtp.MotDePasseCrypte = encrypt(smtp.options().password);
    d.Smtp.FichierCA = smtp.caFile();
    d.Chiffrement.Cle = kCleTest;
    return d;
}

// Points the program at `smtp` and starts the mail component; undoes it all at the end.
class MailSettingsScope {
public:
    explicit MailSettingsScope(const SmtpServer& smtp, int connectMs = 5000, int totalMs = 20000)
    {
        DefinirDeploiement(deploiementPour(smtp));
        DefinirDelaisMail(connectMs, totalMs);
        TOKMail::Demarrer();
    }
    ~MailSettingsScope()
    {
        TOKMail::Arreter();
        DefinirDeploiement(TDeploiement());
        DefinirCleChiffrement(QString());
        DefinirDelaisMail(20000, 120000);
    }
};

class MailInstallation {
public:
    explicit MailInstallation(const SmtpServer& smtp, const QString& raison = QStringLiteral("Societe Test SARL"))
        : server(smtp), scope(smtp)
    {
        SqlQuery q(inst.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = :r, email = :e"));
        q.bind("r", raison).bind("e", kEmailSociete).exec();
    }

    SqlConnection& db() { return inst.db(); }
    TLogOperationProc logProc() { return inst.dm().logProc(); }
    QStringList journal(const QString& op) { return inst.journal(op); }

    // Nothing the program wrote holds the SMTP password.
    void expectNoPassword()
    {
        EXPECT_FALSE(inst.journalText().contains(server.options().password));
    }

    const SmtpServer& server;
    TempInstallation inst;
    MailSettingsScope scope;
};

inline QString texte(const QByteArray& utf8) { return QString::fromUtf8(utf8); }

// The recovery code of the `n`th mail `smtp` received; empty when it holds none.
inline QString codeRecuperation(const SmtpServer& smtp, int n)
{
    return QRegularExpression(QStringLiteral("Code temporaire : (\\d{6})")).match(texte(smtp.parse(n).body)).captured(1);
}

} // namespace mail_test
