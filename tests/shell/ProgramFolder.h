#pragma once
// A program folder in a temporary directory holding a copy of the real `clarvel` executable, run
// with no display; and the standalone Bridge stand-in as a process of its own.
#include "platform/SqlConnection.h"
#include "shell/UClarvelCGV.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"
#include "store/Utoolscrypt.h"
#include "support/SmtpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace e2e {

inline const QString kCle = QStringLiteral("CleDeTest-Clarvel19");
inline const QString kCode = QStringLiteral("AB12CD34");
inline const QString kEmailRapport = QStringLiteral("compta@societe-test.example");
inline const std::string kUtilisateurBridge = "SOC001";

struct Resultat {
    bool termine = false;
    QProcess::ExitStatus statut = QProcess::CrashExit;
    int code = -1;
    QString sortie;
    QString erreurs;
};

inline QProcessEnvironment environnementSansAffichage(bool ecranVirtuel = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A silent run needs no window system at all; only the desktop start gets the virtual screen.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (ecranVirtuel) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Journal rows without the user and level: "operation|message|result|source".
inline QStringList sansUtilisateur(const QStringList& journal)
{
    QStringList out;
    for (const QString& l : journal) out << l.section(u'|', 2);
    return out;
}

// The journal rows (as ProgramFolder::journal gives them) of one operation.
inline QStringList filtre(const QStringList& journal, const QString& operation)
{
    QStringList out;
    for (const QString& l : journal)
        if (l.section(u'|', 2, 2) == operation) out << l;
    return out;
}

class ProgramFolder {
public:
    ProgramFolder()
    {
        // The canonical path: the program sees its folder with every link resolved.
        folder_ = QFileInfo(dir_.path()).canonicalFilePath() + QStringLiteral("/");
        binaire_ = folder_ + QStringLiteral("clarvel");
        ok_ = dir_.isValid() && QFile::copy(QStringLiteral(CLARVEL_BINARY_DIR "/clarvel"), binaire_) &&
              QFile::setPermissions(binaire_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
    }

    bool ok() const { return ok_; }
    QString folder() const { return folder_; }
    QString path(const QString& relative) const { return folder_ + relative; }
    QString db() const { return path(QStringLiteral("datas/ORVBANK.db")); }
    QString binaire() const { return binaire_; }

    // Starts the program; the caller waits for it.
    void demarrer(QProcess& p, const QStringList& arguments, bool ecranVirtuel = false) const
    {
        p.setProcessEnvironment(environnementSansAffichage(ecranVirtuel));
        p.setWorkingDirectory(QDir::tempPath());
        p.start(binaire_, arguments);
    }

    Resultat run(const QStringList& arguments, bool ecranVirtuel = false) const
    {
        QProcess p;
        demarrer(p, arguments, ecranVirtuel);
        return finish(p);
    }

    // Starts a run that the caller ends with finish().
    std::unique_ptr<QProcess> start(const QStringList& arguments, bool ecranVirtuel = false) const
    {
        auto p = std::make_unique<QProcess>();
        demarrer(*p, arguments, ecranVirtuel);
        return p;
    }

    static Resultat finish(QProcess& p)
    {
        Resultat r;
        if (!p.waitForStarted(30000)) return r;
        r.termine = p.waitForFinished(180000);
        if (!r.termine) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.statut = p.exitStatus();
        r.code = p.exitCode();
        r.sortie = QString::fromUtf8(p.readAllStandardOutput());
        r.erreurs = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Journal rows as "user|level|operation|message|result|source", oldest first.
    QStringList journal() const
    {
        SqlConnection c;
        c.open(db());
        SqlQuery q(c, QStringLiteral("SELECT user_login, user_niveau, operation, message, resultat, source "
                                     "FROM T_LOG_OPERATIONS ORDER BY log_id"));
        QStringList out;
        while (q.next()) {
            QStringList l;
            for (int i = 0; i < 6; ++i) l << q.text(i);
            out << l.join(u'|');
        }
        return out;
    }

    QString scalar(const QString& sql) const
    {
        SqlConnection c;
        c.open(db());
        SqlQuery q(c, sql);
        return q.next() ? q.text(0) : QString();
    }

    void definirCode(const QString& code) const
    {
        SqlConnection c;
        c.open(db());
        SqlQuery q(c, QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET code_securite_console = :c"));
        q.bind("c", code);
        q.exec();
    }

    void ecrire(const QString& relative, const QByteArray& contenu) const
    {
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contenu);
    }

    // Creates the installation as a first start would, with a company that has a name, a report
    // address, the console code and the Bridge user.
    void installer() const
    {
        TDataModule1 dm(folder_);
        dm.DataModuleCreate();
        SqlQuery q(dm.UnConnection_dossier,
                   QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Societe Test SARL', email = :e, "
                                  "code_securite_console = :c, bridge_external_user_id = :b"));
        q.bind("e", kEmailRapport).bind("c", kCode).bind("b", QString::fromStdString(kUtilisateurBridge)).exec();
    }

    // Records the terms acceptance of this user for this folder, through the terms component; the
    // proof is made with the cipher key the installation's deploiement.ini gives.
    void accepterCgv(const QString& cle = kCle) const
    {
        const QString ancien = chemin_prog;
        chemin_prog = folder_;
        DefinirCleChiffrement(cle);
        TClarvelCGV::DefinirUtilisateurOS(QString(), QString());
        SqlConnection c;
        c.open(db());
        QString erreur;
        EXPECT_TRUE(TClarvelCGV::EnregistrerAcceptation(c, erreur)) << erreur.toStdString();
        DefinirCleChiffrement(QString());
        chemin_prog = ancien;
    }

    // deploiement.ini towards a Bridge stand-in (base URL, client id and secret) and an SMTP server.
    void deployer(const QString& urlBridge, const QString& clientId, const QString& clientSecret,
                  const SmtpServer* smtp) const
    {
        DefinirCleChiffrement(kCle);
        QByteArray ini = "[CHIFFREMENT]\r\nCle=" + kCle.toUtf8() + "\r\n[BRIDGE]\r\nHote=" + urlBridge.toUtf8() +
                         "\r\nClientIdCrypte=" + encrypt(clientId).remove(u'\r').remove(u'\n').toUtf8() +
                         "\r\nClientSecretCrypte=" + encrypt(clientSecret).remove(u'\r').remove(u'\n').toUtf8() +
                         "\r\n";
        if (smtp)
            ini += "[SMTP]\r\nHote=" + smtp->hostPort().toUtf8() + "\r\nUtilisateur=" + smtp->options().user.toUtf8() +
                   "\r\nExpediteur=ne-pas-repondre@clarvel-test.example\r\nMotDePasseCrypte=" +
                   encrypt(smtp->options().password).remove(u'\r').remove(u'\n').toUtf8() +
                   "\r\nFichierCA=" + smtp->caFile().toUtf8() + "\r\n";
        DefinirCleChiffrement(QString());
        ecrire(QStringLiteral("deploiement.ini"), ini);
    }

private:
    QTemporaryDir dir_;
    QString folder_;
    QString binaire_;
    bool ok_ = false;
};

// The standalone Bridge stand-in, started with a data file and options; stopped when destroyed.
class BridgeProcess {
public:
    explicit BridgeProcess(const QByteArray& donnees, const QStringList& options = {})
    {
        fichier_ = dir_.path() + QStringLiteral("/bridge.json");
        QFile f(fichier_);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(donnees);
        f.close();
        QStringList args{QStringLiteral("--data"), fichier_, QStringLiteral("--seconds"), QStringLiteral("900")};
        args << options;
        p_.start(QStringLiteral(CLARVEL_BINARY_DIR "/tests/fake_bridge"), args);
        if (!p_.waitForStarted(10000)) return;
        // "PORT=N" once it serves.
        QByteArray sortie;
        while (!sortie.contains('\n') && p_.waitForReadyRead(10000)) sortie += p_.readAllStandardOutput();
        const int i = sortie.indexOf("PORT=");
        if (i >= 0) port_ = sortie.mid(i + 5).trimmed().toInt();
    }
    ~BridgeProcess()
    {
        p_.closeWriteChannel(); // its input ends: it stops
        if (!p_.waitForFinished(10000)) {
            p_.kill();
            p_.waitForFinished();
        }
    }
    int port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    QTemporaryDir dir_;
    QString fichier_;
    QProcess p_;
    int port_ = 0;
};

// An installation ready for commands: company, console code, accepted terms, settings towards the
// stand-in and the SMTP server.
inline void preparerCommandes(const ProgramFolder& pf, const BridgeProcess& bridge, const SmtpServer& smtp)
{
    ASSERT_TRUE(pf.ok());
    ASSERT_GT(bridge.port(), 0);
    pf.installer();
    pf.accepterCgv();
    pf.deployer(bridge.url(), QStringLiteral("test-client-id"), QStringLiteral("test-client-secret"), &smtp);
}

// A bank with one connection, two current accounts and a card, each with a few transactions.
inline QByteArray donneesBanque(int transactionsParCompte = 3, int premierId = 0)
{
    QByteArray t = "[";
    bool premier = true;
    for (const char* compte : {"1001", "1002"}) {
        for (int i = 0; i < transactionsParCompte; ++i) {
            const int n = premierId + i;
            if (!premier) t += ",";
            premier = false;
            t += QStringLiteral(R"({"id":%1%2,"account_id":%1,"amount":"-%3.50","currency_code":"EUR",)"
                                R"("clean_description":"ACHAT %4","provider_description":"CB ACHAT %4",)"
                                R"("operation_type":"card","date":"2026-01-%5","updated_at":"2026-01-%5T08:00:00.000Z"})")
                     .arg(QString::fromLatin1(compte))
                     .arg(n, 6, 10, QChar(u'0'))
                     .arg(10 + n)
                     .arg(n)
                     .arg(1 + n % 28, 2, 10, QChar(u'0'))
                     .toUtf8();
        }
    }
    t += "]";
    return QByteArray(R"({"users":[{"uuid":"u-soc001","external_user_id":"SOC001"}],)"
                      R"("providers":[{"id":574,"name":"Banque Test"}],)"
                      R"("items":[{"id":9001,"provider_id":574,"authentication_expires_at":"2030-09-01T10:00:00.000Z"}],)"
                      R"("accounts":[)"
                      R"({"id":1001,"item_id":9001,"name":"Compte courant","type":"checking","iban":"FR7630001007941234567890185","provider_id":574,"balance":"1520.35"},)"
                      R"({"id":1002,"item_id":9001,"name":"Compte pro","type":"checking","iban":"FR7611315000011234567890138","provider_id":574,"balance":"10.00"}],)"
                      R"("transactions":)") +
           t + "}";
}

} // namespace e2e
