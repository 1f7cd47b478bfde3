// The mail component against a real SMTP server (aiosmtpd with STARTTLS and AUTH).
#include "MailTestSupport.h"

#include "platform/Regional.h"
#include "support/FixedClock.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

using namespace mail_test;

// The accented company name appears in headers and body, so it exercises both the encoded header
// words and the UTF-8 body.
const QString kRaison = QStringLiteral("Société Générale d'Études");
// Expected bodies are joined with CRLF and have no line break after the last line.
const QString kCRLF = QStringLiteral("\r\n");

// One server for the suite: starting Python once keeps the suite quick.
class MailTest : public ::testing::Test {
protected:
    // One server for the whole suite. Because messages accumulate across tests, SetUp records the
    // current count and nouveaux() subtracts it.
    static void SetUpTestSuite() { smtp_ = new SmtpServer(); }
    static void TearDownTestSuite()
    {
        delete smtp_;
        smtp_ = nullptr;
    }
    void SetUp() override
    {
        // Each test gets a fresh installation named after kRaison, on the shared server.
        inst_ = std::make_unique<MailInstallation>(*smtp_, kRaison);
        avant_ = smtp_->messageCount();
    }
    void TearDown() override
    {
        // Runs the installation's own check while it still exists, before reset destroys it.
        if (inst_) inst_->expectNoPassword();
        inst_.reset();
    }

    SmtpServer& smtp() { return *smtp_; }
    MailInstallation& inst() { return *inst_; }
    // The mails that arrived since the test began.
    int nouveaux() const { return smtp_->messageCount() - avant_; }
    // The most recent message on the shared server; only meaningful after the test has sent at
    // least one.
    SmtpServer::Mail dernier() const { return smtp_->parse(smtp_->messageCount() - 1); }

    static SmtpServer* smtp_;
    std::unique_ptr<MailInstallation> inst_;
    int avant_ = 0;
};

SmtpServer* MailTest::smtp_ = nullptr;

TEST_F(MailTest, RecoveryCodeArrivesAsAStandardMimeMail)
{
    QString err;
    ASSERT_TRUE(TOKMail::EnvoyerCodeRecuperation(inst().db(), QStringLiteral(" jean@destinataire.example "),
                                                 QStringLiteral("ADMIN"), QStringLiteral("042917"), err,
                                                 inst().logProc()))
        << err.toStdString();
    ASSERT_EQ(nouveaux(), 1);
    const SmtpServer::Mail m = dernier();
    EXPECT_EQ(m.subject, QStringLiteral("[Clarvel] Code de recuperation du mot de passe"));
    // The sender name is the company name followed by " - Ne pas repondre"; the address comes from
    // the deployment settings.
    EXPECT_EQ(m.fromName, kRaison + QStringLiteral(" - Ne pas repondre"));
    EXPECT_EQ(m.fromAddress, kExpediteur);
    EXPECT_EQ(m.toAddresses, QStringList{QStringLiteral("jean@destinataire.example")});
    EXPECT_EQ(m.toName, QStringLiteral("ADMIN"));
    // The expected body line by line, with empty strings for blank lines and CRLF between lines.
    const QString corps = QStringList{
        QStringLiteral("Une recuperation de mot de passe Clarvel a ete demandee."),
        QString(),
        QStringLiteral("Societe : ") + kRaison,
        QStringLiteral("Utilisateur : ADMIN"),
        QStringLiteral("Code temporaire : 042917"),
        QString(),
        QStringLiteral("Ce code est valable 10 minutes et ne peut etre utilise qu'une fois."),
        QStringLiteral("Si vous n'avez pas demande ce code, prevenez votre administrateur."),
        QString(),
        QStringLiteral("Message automatique. Merci de ne pas repondre."),
    }.join(kCRLF);
    EXPECT_EQ(texte(m.body), corps);
    // A standard message: date, identifier, MIME, UTF-8 text with a transfer encoding.
    EXPECT_EQ(m.mimeVersion, QStringLiteral("1.0"));
    EXPECT_EQ(m.contentType, QStringLiteral("text/plain"));
    EXPECT_EQ(m.charset, QStringLiteral("utf-8"));
    EXPECT_EQ(m.transferEncoding, QStringLiteral("base64"));
    EXPECT_FALSE(m.date.isEmpty());
    EXPECT_TRUE(m.messageId.startsWith(u'<') && m.messageId.endsWith(QStringLiteral("@clarvel-test.example>")))
        << m.messageId.toStdString();
    EXPECT_TRUE(m.defects.isEmpty()) << m.defects.join(u' ').toStdString();
    // Every header line is plain ASCII: the accents travel encoded.
    const QByteArray entete = m.raw.left(m.raw.indexOf("\r\n\r\n"));
    for (char c : entete) EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80);
    EXPECT_TRUE(entete.contains("=?UTF-8?B?"));
    // Envelope and session: STARTTLS, then AUTH with the deployment's account.
    EXPECT_EQ(m.mailFrom, kExpediteur);
    EXPECT_EQ(m.rcptTos, QStringList{QStringLiteral("jean@destinataire.example")});
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.authLogin, smtp().options().user);
    ASSERT_FALSE(smtp().authAttempts().isEmpty());
    // Every AUTH attempt the server saw was made over TLS, so the credentials never crossed the
    // connection unencrypted.
    for (const QString& a : smtp().authAttempts()) EXPECT_TRUE(a.endsWith(QStringLiteral("tls=True"))) << a.toStdString();
    // The journal line names the user but not the address, which is described only as masked.
    EXPECT_EQ(inst().journal(QStringLiteral("MOT_DE_PASSE_OUBLIE")),
              QStringList{QStringLiteral("MOT_DE_PASSE_OUBLIE|Code de recuperation envoye a une adresse masquee pour "
                                         "ADMIN|OK|Uokmail")});
}

TEST_F(MailTest, MessageDateComesFromTheProgramClock)
{
    // The Date header must come from the program clock rather than the system time; the expected
    // text uses English weekday and month abbreviations.
    ScopedFixedClock clock(QDateTime(QDate(2025, 7, 1), QTime(8, 30, 5)));
    QString err;
    ASSERT_TRUE(TOKMail::EnvoyerCodeRecuperation(inst().db(), QStringLiteral("a@b.example"), QStringLiteral("X"),
                                                 QStringLiteral("123456"), err));
    EXPECT_EQ(dernier().date, QStringLiteral("Tue, 01 Jul 2025 08:30:05 +0200"));
}

TEST_F(MailTest, BridgeLinkMailWithAndWithoutSignature)
{
    // The query characters in the link must reach the body unchanged.
    const QString lien = QStringLiteral("https://connect.bridge.example/session/abc?x=1&y=2");
    QString err;
    ASSERT_TRUE(TOKMail::EnvoyerMailLienBridge(inst().db(), QStringLiteral("client@proprio.example"), QStringLiteral("  "),
                                               lien, err, inst().logProc()))
        << err.toStdString();
    SmtpServer::Mail m = dernier();
    EXPECT_EQ(m.subject, QStringLiteral("Lien d'autorisation bancaire - ") + kRaison);
    EXPECT_EQ(m.toName, QStringLiteral("client@proprio.example"));
    const QString corps = QStringList{
        QStringLiteral("Bonjour client@proprio.example,"),
        QString(),
        QStringLiteral("Pour connecter ou renouveler l'autorisation de votre compte bancaire, merci de cliquer sur le "
                       "lien securise ci-dessous :"),
        QString(),
        lien,
        QString(),
        QStringLiteral("Vous serez redirige vers l'interface Bridge afin de choisir votre banque et valider "
                       "l'autorisation."),
        QString(),
        QStringLiteral("Aucun identifiant bancaire n'est transmis a ") + kRaison + u'.',
        QStringLiteral("L'autorisation sert uniquement a permettre la connexion bancaire demandee."),
        QString(),
        QStringLiteral("Ce lien est personnel. Ne le transmettez pas a une autre personne."),
        QString(),
        QStringLiteral("Message envoye automatiquement par ") + kRaison + u'.',
        QStringLiteral("Merci de ne pas repondre a cet email."),
        QString(),
        QStringLiteral("Cordialement,"),
        kRaison,
    }.join(kCRLF);
    EXPECT_EQ(texte(m.body), corps);
    EXPECT_EQ(inst().journal(QStringLiteral("MAIL_BRIDGE")),
              QStringList{QStringLiteral("MAIL_BRIDGE|Lien Bridge envoye a client@proprio.example|OK|Uokmail")});

    // A stored signature is used as it stands.
    SqlQuery(inst().db(), QStringLiteral("INSERT INTO T_PARAMETRES_SMTP (signature) VALUES ('  L''equipe\r\nCompta  ')"))
        .exec();
    // This second send passes no journal callback, so only the message itself is checked.
    ASSERT_TRUE(TOKMail::EnvoyerMailLienBridge(inst().db(), QStringLiteral("client@proprio.example"),
                                               QStringLiteral("Mme Dupré"), lien, err));
    m = dernier();
    EXPECT_EQ(m.toName, QStringLiteral("Mme Dupré"));
    EXPECT_TRUE(texte(m.body).startsWith(QStringLiteral("Bonjour Mme Dupré,\r\n")));
    EXPECT_TRUE(texte(m.body).endsWith(QStringLiteral("\r\n\r\n  L'equipe\r\nCompta  ")));
}

TEST_F(MailTest, BridgeLinkRefusals)
{
    struct Cas {
        QString email, lien, erreur;
    };
    // Each case fails one check: blank e-mail, e-mail without @, blank link. Each error text is
    // written back as-is in an ECHEC journal line.
    const Cas cas[] = {
        {QStringLiteral("  "), QStringLiteral("https://x"), QStringLiteral("Email client vide")},
        {QStringLiteral("client.example"), QStringLiteral("https://x"),
         QStringLiteral("Email client invalide : client.example")},
        {QStringLiteral("c@x.example"), QStringLiteral(" "), QStringLiteral("Lien Bridge vide")},
    };
    for (const Cas& c : cas) {
        QString err;
        EXPECT_FALSE(TOKMail::EnvoyerMailLienBridge(inst().db(), c.email, QString(), c.lien, err, inst().logProc()));
        EXPECT_EQ(err, c.erreur);
        EXPECT_EQ(inst().journal(QStringLiteral("MAIL_BRIDGE")).last(),
                  QStringLiteral("MAIL_BRIDGE|") + c.erreur + QStringLiteral("|ECHEC|Uokmail"));
    }
    // No company name and no form to fill it in (a silent run).
    SqlQuery(inst().db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = NULL")).exec();
    QString err;
    EXPECT_FALSE(TOKMail::EnvoyerMailLienBridge(inst().db(), QStringLiteral("c@x.example"), QString(),
                                                QStringLiteral("https://x"), err, inst().logProc()));
    EXPECT_TRUE(inst().journal(QStringLiteral("MAIL_BRIDGE")).last().startsWith(
        QStringLiteral("MAIL_BRIDGE|Societe emettrice non renseignee : ")));
    // None of the refused sends reached the server.
    EXPECT_EQ(nouveaux(), 0);
}

TEST_F(MailTest, ReportsOfSynchronisationsAndCommands)
{
    // Both dates appear in the body as dd/MM/yyyy HH:mm:ss, as the dates string shows.
    const QDateTime debut(QDate(2025, 2, 3), QTime(4, 5, 6));
    const QDateTime fin(QDate(2025, 2, 3), QTime(4, 15, 0));
    const QString entete = QStringLiteral("Societe : ") + kRaison + kCRLF;
    const QString dates = QStringLiteral("Debut : 03/02/2025 04:05:06\r\nFin : 03/02/2025 04:15:00\r\n");
    const QString barre(60, u'=');
    // The consent alert block: a title framed by two 60-character bars, then the trimmed alert
    // text. It is placed between the detail line and the closing line.
    const QString bloc = kCRLF + barre + kCRLF + QStringLiteral("ALERTES CONSENTEMENT DSP2") + kCRLF + barre + kCRLF +
                         QStringLiteral("FR76 xxx : consentement expire le 10/02/2025") + kCRLF;
    const QString finCorps = kCRLF + QStringLiteral("Message automatique. Merci de ne pas repondre a cet email.");
    struct Cas {
        bool succes;
        int nb;
        QString detail, alertes, sujet, corps, journal;
    };
    // Case by case: a whitespace-only alert text adds no block; a padded alert is trimmed into the
    // block and adds " - ALERTE CONSENTEMENT" to the subject; the last case gives a command report
    // with no entry count, keeps the leading spaces of its detail and has no alert suffix in its
    // subject, although it does carry the block.
    const Cas cas[] = {
        {true, 12, QStringLiteral("Synchronisation complete"), QString(),
         QStringLiteral("[Clarvel] Rapport de synchronisation - SUCCES"),
         QStringLiteral("Rapport automatique de synchronisation Clarvel\r\n\r\n") + entete +
             QStringLiteral("Statut : SUCCES\r\n") + dates + QStringLiteral("Nouvelles ecritures : 12\r\n\r\n") +
             QStringLiteral("Detail : Synchronisation complete\r\n") + finCorps,
         QStringLiteral("RAPPORT_SYNC|Rapport de synchronisation SUCCES envoye a ") + kEmailSociete +
             QStringLiteral("|OK|Uokmail")},
        {false, 0, QStringLiteral("Erreur Bridge"), QStringLiteral("   "),
         QStringLiteral("[Clarvel] Rapport de synchronisation - ECHEC"),
         QStringLiteral("Rapport automatique de synchronisation Clarvel\r\n\r\n") + entete +
             QStringLiteral("Statut : ECHEC\r\n") + dates + QStringLiteral("Nouvelles ecritures : 0\r\n\r\n") +
             QStringLiteral("Detail : Erreur Bridge\r\n") + finCorps,
         QStringLiteral("RAPPORT_SYNC|Rapport de synchronisation ECHEC envoye a ") + kEmailSociete +
             QStringLiteral("|OK|Uokmail")},
        {true, 3, QStringLiteral("OK"), QStringLiteral("  FR76 xxx : consentement expire le 10/02/2025 \r\n"),
         QStringLiteral("[Clarvel] Rapport de synchronisation - SUCCES - ALERTE CONSENTEMENT"),
         QStringLiteral("Rapport automatique de synchronisation Clarvel\r\n\r\n") + entete +
             QStringLiteral("Statut : SUCCES\r\n") + dates + QStringLiteral("Nouvelles ecritures : 3\r\n\r\n") +
             QStringLiteral("Detail : OK\r\n") + bloc + finCorps,
         QStringLiteral("RAPPORT_SYNC|Rapport de synchronisation SUCCES envoye a ") + kEmailSociete +
             QStringLiteral("|OK|Uokmail")},
        {false, 7, QStringLiteral("  commande refusee : code absent"),
         QStringLiteral("FR76 xxx : consentement expire le 10/02/2025"),
         QStringLiteral("[Clarvel] Rapport de commande silencieuse - ECHEC"),
         QStringLiteral("Rapport automatique de commande Clarvel\r\n\r\n") + entete + QStringLiteral("Statut : ECHEC\r\n") +
             dates + QStringLiteral("\r\nDetail :   commande refusee : code absent\r\n") + bloc + finCorps,
         QStringLiteral("RAPPORT_COMMANDE|Rapport de commande ECHEC envoye a ") + kEmailSociete +
             QStringLiteral("|OK|Uokmail")},
    };
    for (const Cas& c : cas) {
        QString err;
        ASSERT_TRUE(TOKMail::EnvoyerRapportSynchronisation(inst().db(), c.succes, c.nb, debut, fin, c.detail, c.alertes,
                                                           err, inst().logProc()))
            << err.toStdString();
        const SmtpServer::Mail m = dernier();
        EXPECT_EQ(m.subject, c.sujet);
        EXPECT_EQ(texte(m.body), c.corps);
        // Reports always go to the company's own address and carry the company name as the
        // recipient name.
        EXPECT_EQ(m.toAddresses, QStringList{kEmailSociete});
        EXPECT_EQ(m.toName, kRaison);
        EXPECT_EQ(inst().inst.journal().last(), c.journal);
    }
}

TEST_F(MailTest, ReportSkippedWithoutCompanyOrAddress)
{
    QString err = QStringLiteral("x");
    // A blank company e-mail skips the report with an INFO journal line rather than an error.
    // Deleting the row gives a second INFO line.
    SqlQuery(inst().db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET email = '  '")).exec();
    EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(inst().db(), true, 1, QDateTime(), QDateTime(), QString(),
                                                        QString(), err, inst().logProc()));
    EXPECT_TRUE(err.isEmpty());
    SqlQuery(inst().db(), QStringLiteral("DELETE FROM T_IDENTIFICATION_SOCIETE")).exec();
    EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(inst().db(), true, 1, QDateTime(), QDateTime(), QString(),
                                                        QString(), err, inst().logProc()));
    EXPECT_EQ(inst().journal(QStringLiteral("RAPPORT_SYNC")),
              (QStringList{QStringLiteral("RAPPORT_SYNC|Rapport non envoye : email societe non renseigne|INFO|Uokmail"),
                           QStringLiteral("RAPPORT_SYNC|Rapport non envoye : identification societe absente|INFO|"
                                          "Uokmail")}));
    // Only the closed database sets an error text, and nothing reaches the server in any of these
    // cases.
    SqlConnection fermee;
    EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(fermee, true, 1, QDateTime(), QDateTime(), QString(), QString(),
                                                        err, inst().logProc()));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee"));
    EXPECT_EQ(nouveaux(), 0);
}

// Loading the company data recreates a dropped signature table, or adds the column to a table that
// lacks it, and falls back to "Cordialement," plus the company name until a signature is stored.
TEST_F(MailTest, SignatureTableMadeWhenMissing)
{
    QString raison, signature, err;
    inst().db().exec(QStringLiteral("DROP TABLE T_PARAMETRES_SMTP"));
    ASSERT_TRUE(TOKMail::ChargerSociete(inst().db(), raison, signature, err)) << err.toStdString();
    EXPECT_EQ(signature, QStringLiteral("Cordialement,\r\n") + kRaison);
    EXPECT_TRUE(TOKMail::ColumnExists(inst().db(), QStringLiteral("T_PARAMETRES_SMTP"), QStringLiteral("SIGNATURE")));
    inst().db().exec(QStringLiteral("DROP TABLE T_PARAMETRES_SMTP"));
    inst().db().exec(QStringLiteral("CREATE TABLE T_PARAMETRES_SMTP (id INTEGER PRIMARY KEY, smtp_host TEXT)"));
    inst().db().exec(QStringLiteral("INSERT INTO T_PARAMETRES_SMTP (smtp_host) VALUES ('h')"));
    ASSERT_TRUE(TOKMail::ChargerSociete(inst().db(), raison, signature, err));
    EXPECT_EQ(signature, QStringLiteral("Cordialement,\r\n") + kRaison);
    SqlQuery(inst().db(), QStringLiteral("UPDATE T_PARAMETRES_SMTP SET signature = 'Sig'")).exec();
    ASSERT_TRUE(TOKMail::ChargerSociete(inst().db(), raison, signature, err));
    EXPECT_EQ(signature, QStringLiteral("Sig"));
    SqlConnection fermee;
    // With a closed database, loading fails and both outputs are left empty.
    EXPECT_FALSE(TOKMail::ChargerSociete(fermee, raison, signature, err));
    EXPECT_EQ(err, QStringLiteral("Base SQLite non connectee"));
    EXPECT_TRUE(raison.isEmpty() && signature.isEmpty());
}

TEST_F(MailTest, DataCannotAddAHeader)
{
    // The company name and the client name carry CRLF followed by header-like text. The checks
    // show the line breaks are removed, so that text stays inside the subject and display name
    // instead of forming new headers or recipients.
    SqlQuery(inst().db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = :r"))
        .bind("r", QStringLiteral("Evil\r\nBcc: cache@pirate.example\r\nX-Injecte: 1"))
        .exec();
    QString err;
    ASSERT_TRUE(TOKMail::EnvoyerMailLienBridge(inst().db(), QStringLiteral("client@proprio.example"),
                                               QStringLiteral("Nom\r\nCc: autre@pirate.example"),
                                               QStringLiteral("https://x"), err))
        << err.toStdString();
    const SmtpServer::Mail m = dernier();
    for (const QString& h : m.headerNames) {
        EXPECT_NE(h.toLower(), QStringLiteral("bcc"));
        EXPECT_NE(h.toLower(), QStringLiteral("cc"));
        EXPECT_NE(h.toLower(), QStringLiteral("x-injecte"));
    }
    EXPECT_EQ(m.rcptTos, QStringList{QStringLiteral("client@proprio.example")});
    EXPECT_EQ(m.toAddresses, QStringList{QStringLiteral("client@proprio.example")});
    EXPECT_FALSE(m.subject.contains(u'\r') || m.subject.contains(u'\n'));
    EXPECT_TRUE(m.subject.startsWith(QStringLiteral("Lien d'autorisation bancaire - EvilBcc: cache@pirate.example")));
    EXPECT_EQ(m.toName, QStringLiteral("NomCc: autre@pirate.example"));
}

// Each address is refused with its own text before any connection is opened; the connection count
// is the same afterwards. The CRLF case's error text shows the breaks already removed.
TEST_F(MailTest, InvalidAddressesMakeNoConnection)
{
    const int connexions = smtp().connectionCount();
    struct Cas {
        QString adresse, erreur;
    };
    const Cas cas[] = {
        {QStringLiteral(" "), QStringLiteral("Email destinataire vide")},
        {QStringLiteral("sans-arobase"), QStringLiteral("Email destinataire invalide : sans-arobase")},
        {QStringLiteral("a b@x.example"), QStringLiteral("Email destinataire invalide : a b@x.example")},
        {QStringLiteral("a@b@x.example"), QStringLiteral("Email destinataire invalide : a@b@x.example")},
        {QStringLiteral("<a@x.example>"), QStringLiteral("Email destinataire invalide : <a@x.example>")},
        {QStringLiteral("a@x.example,b@y.example"),
         QStringLiteral("Email destinataire invalide : a@x.example,b@y.example")},
        {QStringLiteral("a@x.example;b"), QStringLiteral("Email destinataire invalide : a@x.example;b")},
        {QStringLiteral("\"a\"@x.example"), QStringLiteral("Email destinataire invalide : \"a\"@x.example")},
        {QStringLiteral("a@x.example\r\nRCPT TO:<b@y.example>"),
         QStringLiteral("Email destinataire invalide : a@x.exampleRCPT TO:<b@y.example>")},
        {QStringLiteral("@x.example"), QStringLiteral("Email destinataire invalide : @x.example")},
        {QStringLiteral("a@"), QStringLiteral("Email destinataire invalide : a@")},
    };
    for (const Cas& c : cas) {
        QString err;
        EXPECT_FALSE(TOKMail::EnvoyerEmailChilkatSimple(kRaison, c.adresse, QString(), QStringLiteral("s"),
                                                        QStringLiteral("b"), err));
        EXPECT_EQ(err, c.erreur);
    }
    EXPECT_EQ(smtp().connectionCount(), connexions);
    EXPECT_EQ(nouveaux(), 0);
}

TEST_F(MailTest, CopyAddressAndAttachment)
{
    QString err;
    // The same address in another case is not added twice.
    ASSERT_TRUE(TOKMail::EnvoyerEmailChilkatSimple(kRaison, QStringLiteral("Jean@X.example"), QStringLiteral("Jean"),
                                                   QStringLiteral("s"), QStringLiteral("b"), err,
                                                   QStringLiteral("jean@x.example")));
    EXPECT_EQ(dernier().rcptTos, QStringList{QStringLiteral("Jean@X.example")});
    ASSERT_TRUE(TOKMail::EnvoyerEmailChilkatSimple(kRaison, QStringLiteral("jean@x.example"), QStringLiteral("Jean"),
                                                   QStringLiteral("s"), QStringLiteral("b"), err,
                                                   QStringLiteral("suivi@x.example")));
    EXPECT_EQ(dernier().rcptTos, (QStringList{QStringLiteral("jean@x.example"), QStringLiteral("suivi@x.example")}));

    const QString chemin = inst().inst.folder() + QStringLiteral("relevé.csv");
    EXPECT_FALSE(TOKMail::EnvoyerEmailChilkatSimple(kRaison, QStringLiteral("jean@x.example"), QString(),
                                                    QStringLiteral("s"), QStringLiteral("b"), err, QString(), chemin));
    EXPECT_EQ(err, QStringLiteral("Piece jointe introuvable : ") + chemin);
    QFile f(chemin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a;b\r\n1;2\r\n");
    f.close();
    // The attachment bytes, CRLFs included, arrive unchanged next to the text body.
    ASSERT_TRUE(TOKMail::EnvoyerEmailChilkatSimple(kRaison, QStringLiteral("jean@x.example"), QString(),
                                                   QStringLiteral("s"), QStringLiteral("corps"), err, QString(), chemin))
        << err.toStdString();
    const SmtpServer::Mail m = dernier();
    EXPECT_EQ(texte(m.body), QStringLiteral("corps"));
    EXPECT_EQ(m.attachmentName, QStringLiteral("relevé.csv"));
    EXPECT_EQ(m.attachment, QByteArray("a;b\r\n1;2\r\n"));
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(MailSettings, ChecksInOrder)
{
    // Each case breaks one setting of a working deployment and expects that setting's message,
    // checked in the order listed. Demarrer runs after each change so the component picks up the
    // new settings.
    SmtpServer smtp;
    MailSettingsScope scope(smtp);
    const TDeploiement bon = Deploiement();
    struct Cas {
        const char* nom;
        std::function<void(TDeploiement&)> changer;
        QString erreur;
    };
    const Cas cas[] = {
        {"host", [](TDeploiement& d) { d.Smtp.Hote = QStringLiteral("  "); },
         QStringLiteral("[SMTP] Hote de deploiement.ini vide")},
        {"user", [](TDeploiement& d) { d.Smtp.Utilisateur.clear(); },
         QStringLiteral("[SMTP] Utilisateur de deploiement.ini vide")},
        {"user@", [](TDeploiement& d) { d.Smtp.Utilisateur = QStringLiteral("envoi"); },
         QStringLiteral("[SMTP] Utilisateur de deploiement.ini doit etre une adresse complete")},
        {"password", [](TDeploiement& d) { d.Smtp.MotDePasseCrypte.clear(); },
         QStringLiteral("Mot de passe SMTP vide : [SMTP] MotDePasseCrypte de deploiement.ini vide")},
        {"from", [](TDeploiement& d) { d.Smtp.Expediteur.clear(); },
         QStringLiteral("[SMTP] Expediteur de deploiement.ini vide")},
        {"from@", [](TDeploiement& d) { d.Smtp.Expediteur = QStringLiteral("expediteur"); },
         QStringLiteral("[SMTP] Expediteur de deploiement.ini invalide")},
        {"from<>", [](TDeploiement& d) { d.Smtp.Expediteur = QStringLiteral("a@b.example>"); },
         QStringLiteral("[SMTP] Expediteur de deploiement.ini invalide")},
    };
    for (const Cas& c : cas) {
        // Each case starts from a fresh copy of the working settings, so only one setting is wrong
        // at a time.
        TDeploiement d = bon;
        c.changer(d);
        DefinirDeploiement(d);
        TOKMail::Demarrer();
        QString err;
        EXPECT_FALSE(TOKMail::SMTPConstantesOK(err)) << c.nom;
        EXPECT_EQ(err, c.erreur) << c.nom;
    }
    // The working settings are installed again last, so the check passes and the component is left
    // in a usable state.
    DefinirDeploiement(bon);
    TOKMail::Demarrer();
    QString err;
    EXPECT_TRUE(TOKMail::SMTPConstantesOK(err)) << err.toStdString();
}

TEST(MailSettings, MissingCipherKeyFailsTheCheckAndNothingConnects)
{
    SmtpServer smtp;
    MailInstallation inst(smtp);
    // The key is missing when the mail component starts: the password cannot be deciphered, and the
    // text names the key, not the password that is there.
    const QString kSansCle = QStringLiteral("Mot de passe SMTP illisible : cle de chiffrement absente ou invalide, "
                                            "renseignez [CHIFFREMENT] Cle de deploiement.ini (19 caracteres)");
    // The key is cleared before Demarrer, so the password cannot be deciphered. The check, the
    // journal and a send all report the missing key, and the server sees no connection.
    DefinirCleChiffrement(QString());
    TOKMail::Demarrer();
    QString err;
    EXPECT_FALSE(TOKMail::VerifierSMTPPret(inst.db(), err, inst.logProc()));
    EXPECT_EQ(inst.journal(QStringLiteral("PARAM_MAIL")),
              QStringList{QStringLiteral("PARAM_MAIL|Constantes SMTP invalides : ") + kSansCle +
                          QStringLiteral("|ECHEC|Uokmail")});
    EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(inst.db(), true, 0, QDateTime(), QDateTime(), QString(),
                                                        QString(), err, inst.logProc()));
    EXPECT_EQ(err, kSansCle);
    EXPECT_EQ(smtp.connectionCount(), 0);
    EXPECT_EQ(smtp.messageCount(), 0);
}

// The password is deciphered once by Demarrer. A later key or unreadable settings do not affect
// sending until Arreter, after which the settings check fails.
TEST(MailSettings, PasswordIsDecipheredOnceAtStart)
{
    SmtpServer smtp;
    MailInstallation inst(smtp);
    // Settings and key changed after the start do not touch the password already deciphered.
    DefinirCleChiffrement(QStringLiteral("UneAutreCleDe19Car"));
    TDeploiement d = Deploiement();
    d.Smtp.MotDePasseCrypte = QStringLiteral("garbage");
    DefinirDeploiement(d);
    QString err;
    EXPECT_TRUE(TOKMail::VerifierSMTPPret(inst.db(), err, inst.logProc())) << err.toStdString();
    EXPECT_EQ(inst.journal(QStringLiteral("PARAM_MAIL")),
              QStringList{QStringLiteral("PARAM_MAIL|SMTP fixe et societe emettrice verifies avant creation du lien "
                                         "Bridge : Societe Test SARL|OK|Uokmail")});
    EXPECT_TRUE(TOKMail::EnvoyerCodeRecuperation(inst.db(), QStringLiteral("a@b.example"), QStringLiteral("A"),
                                                 QStringLiteral("111111"), err))
        << err.toStdString();
    TOKMail::Arreter();
    EXPECT_FALSE(TOKMail::SMTPConstantesOK(err));
}

// ---------------------------------------------------------------------------------------------
// Failures of the exchange: each within the time-outs, with a clear text and a journal line.

struct Echec {
    QString erreur;
    QStringList journal;
    qint64 ms = 0;
};

// Sends a report that must fail, and returns its error text, the time it took and the RAPPORT_SYNC
// journal lines for the checks that follow.
Echec envoyerRapport(MailInstallation& inst)
{
    Echec e;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(inst.db(), true, 0, QDateTime(), QDateTime(), QStringLiteral("x"),
                                                        QString(), e.erreur, inst.logProc()));
    e.ms = t.elapsed();
    e.journal = inst.journal(QStringLiteral("RAPPORT_SYNC"));
    inst.expectNoPassword();
    return e;
}

void attendreEchec(const Echec& e, const QString& erreur)
{
    EXPECT_EQ(e.erreur, erreur);
    // Exactly one journal line, which carries the same error text as the one the call returned.
    EXPECT_EQ(e.journal, QStringList{QStringLiteral("RAPPORT_SYNC|Erreur envoi rapport de synchronisation : ") + erreur +
                                     QStringLiteral("|ECHEC|Uokmail")});
}

// A server that does not offer STARTTLS gets a connection but no AUTH attempt, so the credentials
// are never sent unencrypted.
TEST(MailFailures, ServerWithoutStarttlsGetsNoLogin)
{
    SmtpServer::Options o;
    o.starttls = false;
    SmtpServer smtp(o);
    MailInstallation inst(smtp);
    const Echec e = envoyerRapport(inst);
    attendreEchec(e, QStringLiteral("Le serveur SMTP ne propose pas STARTTLS : envoi refuse sans chiffrement"));
    EXPECT_GE(smtp.connectionCount(), 1);
    EXPECT_TRUE(smtp.authAttempts().isEmpty());
    EXPECT_EQ(smtp.messageCount(), 0);
}

TEST(MailFailures, WrongPassword)
{
    SmtpServer smtp;
    MailInstallation inst(smtp);
    TDeploiement d = Deploiement();
    d.Smtp.MotDePasseCrypte = encrypt(QStringLiteral("Mauvais-Mdp-123"));
    DefinirDeploiement(d);
    TOKMail::Demarrer();
    const Echec e = envoyerRapport(inst);
    attendreEchec(e, QStringLiteral("Authentification SMTP refusee : identifiant ou mot de passe incorrect"));
    EXPECT_FALSE(inst.inst.journalText().contains(QStringLiteral("Mauvais-Mdp-123")));
    EXPECT_EQ(smtp.messageCount(), 0);
}

TEST(MailFailures, UntrustedCertificate)
{
    SmtpServer smtp;
    MailInstallation inst(smtp);
    // A CA from a separate certificate set, so the server's certificate does not chain to it.
    TestCerts autre;
    TDeploiement d = Deploiement();
    d.Smtp.FichierCA = QString::fromStdString(autre.caFile());
    DefinirDeploiement(d);
    const Echec e = envoyerRapport(inst);
    attendreEchec(e, QStringLiteral("Certificat du serveur SMTP non reconnu : connexion refusee"));
    EXPECT_EQ(smtp.messageCount(), 0);
}

TEST(MailFailures, ServerThatNeverAnswers)
{
    SmtpServer smtp;
    MuteServer muet;
    MailInstallation inst(smtp);
    DefinirDelaisMail(300, 700);
    TDeploiement d = Deploiement();
    // The host setting carries the port after a colon, here pointing at the mute server.
    d.Smtp.Hote = QStringLiteral("127.0.0.1:") + QString::number(muet.port());
    DefinirDeploiement(d);
    const Echec e = envoyerRapport(inst);
    attendreEchec(e, QStringLiteral("Le serveur SMTP n'a pas repondu dans le delai imparti"));
    EXPECT_LT(e.ms, 5000);
}

TEST(MailClientUnit, AddressesAndHeaderValues)
{
    struct Cas {
        const char* adresse;
        bool ok;
    };
    // Accepted: one @ with text on both sides, including a domain with no dot. Refused: empty
    // parts, a doubled @, whitespace or control characters, angle brackets, commas, semicolons and
    // quotes.
    const Cas cas[] = {
        {"a@b.example", true},   {"prenom.nom+tag@sous.domaine.example", true}, {"a@b", true},
        {"", false},             {"a", false},  {"@b", false},  {"a@", false},   {"a@@b", false},
        {"a b@c", false},        {"a\t@c", false}, {"a@c\n", false}, {"<a@c>", false}, {"a,b@c", false},
        {"a;b@c", false},        {"\"a\"@c", false},
    };
    for (const Cas& c : cas) EXPECT_EQ(MailClient::AdresseValide(QString::fromUtf8(c.adresse)), c.ok) << c.adresse;
    // Cleaning removes CR, LF, tab, U+0085 and U+007F but keeps ordinary spaces and accented
    // letters.
    EXPECT_EQ(MailClient::NettoyerEnTete(QStringLiteral("A\r\nB\tC\u0085D\u007fE é")), QStringLiteral("ABCDE é"));

    // Long and accented values are split into encoded words that never cut a character.
    MailMessage m;
    m.fromName = QStringLiteral("Expéditeur");
    m.fromAddress = QStringLiteral("de@x.example");
    m.toAddress = QStringLiteral("a@x.example");
    // 40 é at 2 UTF-8 bytes each and 40 € at 3 bytes each make 200 bytes, far more than one
    // encoded word can hold within a 78-character line, so the subject must be split.
    m.subject = QString(40, QChar(0x00E9)) + QString(40, QChar(0x20AC));
    m.body = QStringLiteral("x");
    const QByteArray msg = MailClient::ConstruireMessage(m, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)),
                                                         QStringLiteral("id@x.example"));
    const QByteArray entete = msg.left(msg.indexOf("\r\n\r\n"));
    // Splitting on LF leaves each line's trailing CR in the piece, so the 78-character limit here
    // counts it.
    for (const QByteArray& ligne : entete.split('\n')) EXPECT_LE(ligne.size(), 78) << ligne.toStdString();
    QString decode;
    // Starting at the Subject line, each line's encoded word is decoded; the loop stops at the
    // first line without one. The offset 10 is the length of "=?UTF-8?B?".
    for (const QByteArray& mot : entete.mid(entete.indexOf("Subject: ")).split('\n')) {
        const qsizetype d = mot.indexOf("=?UTF-8?B?");
        if (d < 0) break;
        const qsizetype f = mot.indexOf("?=", d + 10);
        const QByteArray octets = QByteArray::fromBase64(mot.mid(d + 10, f - d - 10));
        // Each word decodes on its own into whole characters.
        EXPECT_EQ(QString::fromUtf8(octets).toUtf8(), octets);
        decode += QString::fromUtf8(octets);
    }
    // Joined in order, the words give back the full subject.
    EXPECT_EQ(decode, m.subject);
}

} // namespace
