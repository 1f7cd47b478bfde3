// A refused silent command mails its failure report through the mail component.
#include "MailTestSupport.h"

#include "shell/Demarrage.h"
#include "shell/UCommandes.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace mail_test;

// The test seeds a company in a temporary folder, writes the deployment file there, runs the
// silent command against that folder, then checks the one mail the SMTP server got and the
// operations journal in the folder's database.
TEST(RapportCommande, RefusedSynchroMailsTheCompanyReportAddress)
{
    SmtpServer smtp;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The trailing slash is needed because the folder is joined directly with names such as
    // "deploiement.ini" and "datas/ORVBANK.db".
    const QString dossier = dir.path() + u'/';
    {
        // The company of this installation: a name, a report address and a console code.
        TDataModule1 dm(dossier);
        // dm exists only inside this block, so it is destroyed before the command works on the
        // same folder.
        dm.DataModuleCreate();
        SqlQuery(dm.UnConnection_dossier,
                 QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Cabinet Test', "
                                "email = :e, code_securite_console = 'AB12CD34'"))
            .bind("e", kEmailSociete)
            .exec();
    }
    // The deployment file the program reads at start.
    const TDeploiement d = deploiementPour(smtp);
    QFile ini(dossier + QStringLiteral("deploiement.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Each field comes from deploiementPour(smtp), so the enciphered password matches the key
    // written under [CHIFFREMENT]; lines end in CRLF.
    ini.write(QStringLiteral("[SMTP]\r\nHote=%1\r\nUtilisateur=%2\r\nExpediteur=%3\r\nMotDePasseCrypte=%4\r\n"
                             "FichierCA=%5\r\n[CHIFFREMENT]\r\nCle=%6\r\n")
                  .arg(d.Smtp.Hote, d.Smtp.Utilisateur, d.Smtp.Expediteur, d.Smtp.MotDePasseCrypte, d.Smtp.FichierCA,
                       kCleTest)
                  .toUtf8());
    ini.close();

    // The console code passed, ZZ99ZZ99, differs from AB12CD34 stored for the company, so the
    // command is refused and must end with CodeSortieSynchroEchec.
    const int code = ExecuterCommandeSilencieuse(dossier, {QStringLiteral("synchro"), QStringLiteral("ZZ99ZZ99")});
    // Process-wide mail settings are reset before any ASSERT, so a failed ASSERT that leaves the
    // test early cannot carry them into later tests.
    DefinirEnvoiRapportEchecCommande({});
    TOKMail::Arreter();
    DefinirDeploiement(TDeploiement());
    DefinirCleChiffrement(QString());
    EXPECT_EQ(code, CodeSortieSynchroEchec);

    ASSERT_EQ(smtp.messageCount(), 1);
    const SmtpServer::Mail m = smtp.parse(0);
    EXPECT_EQ(m.subject, QStringLiteral("[Clarvel] Rapport de commande silencieuse - ECHEC"));
    EXPECT_EQ(m.toAddresses, QStringList{kEmailSociete});
    EXPECT_TRUE(texte(m.body).contains(QStringLiteral("\r\nDetail : Commande refusee : authentification console "
                                                      "invalide\r\n")))
        << texte(m.body).toStdString();

    SqlConnection c;
    c.open(dossier + QStringLiteral("datas/ORVBANK.db"));
    SqlQuery q(c, QStringLiteral("SELECT operation || '|' || message || '|' || resultat FROM T_LOG_OPERATIONS "
                                 "WHERE operation = 'RAPPORT_COMMANDE'"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.text(0), QStringLiteral("RAPPORT_COMMANDE|Rapport de commande ECHEC envoye a ") + kEmailSociete +
                             QStringLiteral("|OK"));
    // group_concat joins every journal message into one string, so one check covers all rows.
    SqlQuery tout(c, QStringLiteral("SELECT group_concat(message, ' ') FROM T_LOG_OPERATIONS"));
    ASSERT_TRUE(tout.next());
    EXPECT_FALSE(tout.text(0).contains(smtp.options().password));
}

} // namespace
