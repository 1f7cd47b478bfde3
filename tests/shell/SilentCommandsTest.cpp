// The silent commands end to end: the real executable in a program folder of its own, the
// standalone Bridge stand-in, a real SMTP server, no display.
#include "ProgramFolder.h"

#include "access/Uokmail.h"
#include "bank/UProviders.h"
#include "platform/SqlConnection.h"
#include "shell/UForm2Core.h"
#include "store/Deploiement.h"
#include "support/BoitesOuvertes.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

using namespace e2e;

namespace {

// ASSERT_TRUE inside the macro returns from the test when the program did not finish. Otherwise
// the macro checks a normal exit and then the exit code. The code carries the command's result,
// such as the number of entries exported, and a failure prints stderr and stdout.
#define EXPECT_ENDED_WITH(r, expected)                                                                       \
    do {                                                                                                     \
        ASSERT_TRUE((r).termine);                                                                            \
        EXPECT_EQ((r).statut, QProcess::NormalExit) << (r).erreurs.toStdString();                          \
        EXPECT_EQ((r).code, (expected)) << (r).erreurs.toStdString() << (r).sortie.toStdString();           \
    } while (0)

// Only file names are returned, with subfolders walked and the list sorted. A folder that was
// never created gives an empty list, which the refusal checks rely on.
QStringList fichiers(const QString& dossier)
{
    QStringList out;
    QDirIterator it(dossier, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QFileInfo(it.next()).fileName();
    out.sort();
    return out;
}

// The fixture holds one SMTP server and one program folder per test. Every silent run of the test
// reports to that server, so messageCount() adds up across runs.
class Commandes : public ::testing::Test {
protected:
    void preparer(const BridgeProcess& bridge) { preparerCommandes(pf, bridge, smtp); }
    // kCode is the console code that installer() stored, so this is the accepted form of the
    // command.
    Resultat synchro() const { return pf.run({QStringLiteral("synchro"), kCode}); }
    int ecritures() const { return pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")).toInt(); }

    SmtpServer smtp;
    ProgramFolder pf;
};

// Statement entries put straight into the store, for the export command.
class Exports : public Commandes {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pf.ok());
        pf.installer();
        pf.accepterCgv();
        pf.deployer(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("id"), QStringLiteral("secret"), &smtp);
        SqlConnection c;
        c.open(pf.db());
        struct Compte {
            const char* iban;
            const char* type;
            const char* banque;
        } comptes[] = {{"FR7630001007941234567890185", "checking", "Banque Test"},
                       {"FR7611315000011234567890138", "checking", "Banque Test"},
                       {"FR7630004000031234567890138", "checking", "Autre Banque"},
                       {"FR7630001007941234567890999", "card", "Banque Test / CARTE"}};
        int n = 0;
        for (const auto& cp : comptes) {
            SqlQuery q(c, QStringLiteral("INSERT INTO T_COMPTES (iban, type_compte, nom_banque, account_id_bridge) "
                                         "VALUES (:i, :t, :b, :a)"));
            q.bind("i", cp.iban).bind("t", cp.type).bind("b", cp.banque).bind("a", QString::number(1001 + n)).exec();
            const qint64 compte = c.lastInsertId();
            for (int j = 0; j < 3; ++j) {
                SqlQuery e(c, QStringLiteral(
                                  "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, bank_name, "
                                  "account_type, date_ecriture, description, provider_description, amount, amount_txt, "
                                  "value_date, updated_at) VALUES (:c, 1, :id, :a, :i, :b, :t, :d, :de, :de, :m, :mt, "
                                  ":d, :u)"));
                // The amount for account n and entry j is -(10.5 + j + 3n). For example, n=1 and
                // j=2 give -15.5, stored as "-15.50". id_bridge is 500000 + 10n + j, unique over
                // the 12 entries; 9 of them are on accounts that are not cards.
                const double montant = -(10.5 + j + n * 3);
                e.bind("c", compte)
                    .bind("id", QString::number(500000 + n * 10 + j))
                    .bind("a", QString::number(1001 + n))
                    .bind("i", cp.iban)
                    .bind("b", cp.banque)
                    .bind("t", cp.type)
                    .bind("d", QStringLiteral("2026-01-%1").arg(10 + j))
                    .bind("de", QStringLiteral("ACHAT %1").arg(j))
                    .bind("m", montant)
                    .bind("mt", QString::number(montant, 'f', 2))
                    .bind("u", QStringLiteral("2026-01-%1T08:00:00.000Z").arg(10 + j))
                    .exec();
            }
            ++n;
        }
        // The output folder is two levels below a folder that does not exist, so a successful
        // export must create the whole path.
        sortie = pf.path(QStringLiteral("sortie/a/b"));
    }

    Resultat exporter(const QString& iban, const QString& debut, const QString& fin, const QString& format,
                      const QString& option) const
    {
        return pf.run({QStringLiteral("export"), kCode, iban, debut, fin, format, sortie, option});
    }
    // Entries whose nb_exports is NULL count as not exported, through COALESCE.
    int marques() const
    {
        return pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES WHERE COALESCE(nb_exports, 0) > 0")).toInt();
    }
    QStringList journalExport() const
    {
        return sansUtilisateur(filtre(pf.journal(), QStringLiteral("EXPORT_COMMANDE")));
    }

    QString sortie;
};

// Holds the system-wide lock as another process of the machine would.
class VerrouTenu {
public:
    // Opens the lock file the program uses in datas and takes an exclusive flock without waiting,
    // so tenu() is false when someone already holds it. O_CLOEXEC keeps the descriptor, and so the
    // lock, out of the program processes this test starts.
    explicit VerrouTenu(const QString& dossierDonnees)
    {
        const QByteArray p = QFile::encodeName(dossierDonnees + QStringLiteral("/Clarvel_Synchronisation_V1.lock"));
        fd_ = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        tenu_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~VerrouTenu()
    {
        // Closing the descriptor releases the flock. The file itself is left in place.
        if (fd_ >= 0) ::close(fd_);
    }
    bool tenu() const { return tenu_; }

private:
    int fd_ = -1;
    bool tenu_ = false;
};

// The desktop program's synchronisation button in this process, on the folder the commands run
// in: its settings read from that folder as a desktop start reads them, its boxes scripted.
class LanceurBureau : public Commandes {
protected:
    // Undoes every global that ouvrirBureau() and the runs set, so the next test starts clean. It
    // then fails the test if a scripted box was never shown or an unscripted one came up.
    void TearDown() override
    {
        setPrompts(nullptr);
        // core is built on *dm, so it is destroyed first.
        core.reset();
        dm.reset();
        Providers = nullptr;
        TOKMail::Arreter();
        DefinirDeploiement(TDeploiement());
        DefinirCleChiffrement(QString());
        Client_Id.clear();
        Client_Secret.clear();
        chemin_prog.clear();
        EXPECT_TRUE(scripted->allAnswered());
        for (const QString& u : scripted->unexpected()) ADD_FAILURE() << "unexpected box: " << u.toStdString();
    }
    // After preparer(): the desktop program started on the folder, signed in at level 9.
    void ouvrirBureau()
    {
        // Reads the folder's settings as a desktop start does, including the deploiement.ini that
        // deployer() wrote.
        initialise_prog(pf.folder());
        TOKMail::Demarrer();
        dm = std::make_unique<TDataModule1>(pf.folder());
        dm->DataModuleCreate();
        // Rows written by this in-process run carry the login MARIE. Rows written by the silent
        // program carry COMMANDE_SILENCIEUSE, and journalDe() tells the two apart by that login.
        dm->user_courant_niveau = 9;
        dm->user_courant_login = QStringLiteral("MARIE");
        Providers = &catalogue;
        core = std::make_unique<TForm2Core>(*dm, pf.folder(), QStringList{});
        // The Bridge user that installer() stored for the company.
        core->Edit1 = QString::fromStdString(kUtilisateurBridge);
    }
    // The boxes are answered by `scripted`; `pendant` runs while each one is up.
    void pendantLesBoites(std::function<void(const QString&)> pendant)
    {
        // Each box is answered from scripted, and pendant is called while the box is up. Code
        // placed there observes the state the run leaves when its boxes appear.
        setPrompts(std::make_shared<BoitesOuvertes>(scripted, std::move(pendant)));
    }
    // The journal rows one user wrote, without user and level.
    QStringList journalDe(const QString& utilisateur) const
    {
        QStringList out;
        // Column 0 is user_login. Sections from index 2 onward drop the user and the level.
        for (const QString& l : pf.journal())
            if (l.section(u'|', 0, 0) == utilisateur) out << l.section(u'|', 2);
        return out;
    }

    std::shared_ptr<ScriptedPrompts> scripted = std::make_shared<ScriptedPrompts>();
    TProviders catalogue;
    std::unique_ptr<TDataModule1> dm;
    std::unique_ptr<TForm2Core> core;
};

} // namespace

TEST_F(Commandes, SynchroFetchesStoresMailsAndJournalsThenOnlyAddsWhatIsNew)
{
    {
        BridgeProcess bridge(donneesBanque(3));
        preparer(bridge);
        const Resultat r = synchro();
        EXPECT_ENDED_WITH(r, 0);
        EXPECT_EQ(ecritures(), 6);
        EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_COMPTES")), QStringLiteral("2"));
    }
    ASSERT_EQ(smtp.messageCount(), 1);
    const SmtpServer::Mail mail = smtp.parse(0);
    EXPECT_TRUE(mail.subject.startsWith(QStringLiteral("[Clarvel] Rapport de synchronisation - "))) << mail.subject.toStdString();
    EXPECT_FALSE(mail.subject.contains(QStringLiteral("ECHEC")));
    EXPECT_EQ(mail.toAddresses, QStringList{kEmailRapport});
    EXPECT_TRUE(QString::fromUtf8(mail.body).contains(QStringLiteral("Synchronisation terminee. 6 nouvelle(s) ecriture(s) ajoutee(s).")))
        << mail.body.toStdString();

    const QStringList j = pf.journal();
    const QStringList attendues = {
        QStringLiteral("COMMANDE_SILENCIEUSE|9|PROGRAMME|Demarrage avec le parametre synchro|DEBUT|Form2"),
        QStringLiteral("COMMANDE_SILENCIEUSE|9|SYNCHRO|Verrou global de synchronisation acquis|OK|Form2"),
        QStringLiteral("COMMANDE_SILENCIEUSE|9|SYNCHRO|Lancement synchronisation bancaire (automatique)|DEBUT|Form2"),
        QStringLiteral("COMMANDE_SILENCIEUSE|9|SYNCHRO|Synchronisation bancaire terminee|OK|Form2"),
        QStringLiteral("COMMANDE_SILENCIEUSE|9|SYNCHRO|Verrou global de synchronisation libere|OK|Form2"),
        QStringLiteral("COMMANDE_SILENCIEUSE|9|PROGRAMME|Fin du mode synchro : succes|OK|Form2"),
    };
    // Each expected row must be found at or after the previous match, so the order is checked
    // while other rows may come in between. A row that is not found gives -1, which fails
    // EXPECT_GE.
    qsizetype pos = 0;
    for (const QString& a : attendues) {
        const qsizetype i = j.indexOf(a, pos);
        EXPECT_GE(i, pos) << "missing or out of order: " << a.toStdString();
        if (i >= 0) pos = i;
    }

    // Again, with two new transactions per account: only those are added.
    {
        // The ids come from the account and a zero-padded index that starts at 0. The first three
        // per account are the same as in the first run, so only indexes 3 and 4 are new: 2 × 2 = 4
        // added, 10 in all.
        BridgeProcess bridge(donneesBanque(5));
        pf.deployer(bridge.url(), QStringLiteral("test-client-id"), QStringLiteral("test-client-secret"), &smtp);
        const Resultat r = synchro();
        EXPECT_ENDED_WITH(r, 0);
        EXPECT_EQ(ecritures(), 10);
        EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(DISTINCT id_bridge) FROM T_ECRITURES")), QStringLiteral("10"));
    }
    ASSERT_EQ(smtp.messageCount(), 2);
    EXPECT_TRUE(QString::fromUtf8(smtp.parse(1).body).contains(QStringLiteral("4 nouvelle(s) ecriture(s)")));
}

TEST_F(Commandes, AFailedPageMakesTheSynchroFailWithAnEchecReport)
{
    // chop(1) removes the closing brace so page_sizes goes inside the top-level object.
    // Transactions are served two per page, and the second page of that list returns an error.
    QByteArray donnees = donneesBanque(6);
    donnees.chop(1);
    donnees += R"(,"page_sizes":{"/v3/aggregation/transactions":2}})";
    BridgeProcess bridge(donnees, {QStringLiteral("--fail-page"), QStringLiteral("/v3/aggregation/transactions:2")});
    preparer(bridge);
    const Resultat r = synchro();
    EXPECT_ENDED_WITH(r, 1);
    EXPECT_TRUE(r.erreurs.contains(QStringLiteral("Synchronisation incomplete : account_id="))) << r.erreurs.toStdString();
    ASSERT_EQ(smtp.messageCount(), 1);
    const SmtpServer::Mail mail = smtp.parse(0);
    EXPECT_TRUE(mail.subject.contains(QStringLiteral("ECHEC"))) << mail.subject.toStdString();
    EXPECT_TRUE(QString::fromUtf8(mail.body).contains(QStringLiteral("Recuperation incomplete account_id=1001")))
        << mail.body.toStdString();
    const QStringList j = sansUtilisateur(pf.journal());
    EXPECT_TRUE(j.contains(QStringLiteral("PROGRAMME|Fin du mode synchro : echec|ECHEC|Form2")));
    bool ligneCompte = false;
    // The reason after "account_id=1001 : " is not fixed here, so only the start and the end of
    // the row are compared.
    for (const QString& l : j)
        ligneCompte |= l.startsWith(QStringLiteral("SYNCHRO|Recuperation incomplete account_id=1001 : ")) &&
                       l.endsWith(QStringLiteral("|ECHEC|BRIDGEIO"));
    EXPECT_TRUE(ligneCompte) << j.join(u'\n').toStdString();
}

// A list that was not read whole says why in the journal, the summary and the report mail: the
// items (consent dates) alone failing leave the accounts as read, and an accounts list cut after its
// first page says what was read, never that the previous accounts were used.
struct ListeIncomplete {
    const char* nom;
    const char* page; // the page that fails
    QString ligne;    // its line of the report: subject " : " reason
    int ecritures;    // rows stored
};

class ListesIncompletes : public Commandes, public ::testing::WithParamInterface<ListeIncomplete> {};

TEST_P(ListesIncompletes, TheReportGivesTheTrueReason)
{
    const ListeIncomplete& c = GetParam();
    QByteArray donnees = donneesBanque(3);
    donnees.chop(1);
    // Accounts are served one per page, so the two accounts take two pages. The accounts case
    // fails page 2 after one account is read; the items case fails the first items page.
    donnees += R"(,"page_sizes":{"/v3/aggregation/accounts":1}})";
    BridgeProcess bridge(donnees, {QStringLiteral("--fail-page"), QString::fromLatin1(c.page)});
    preparer(bridge);
    const Resultat r = synchro();
    EXPECT_ENDED_WITH(r, 1);
    EXPECT_EQ(ecritures(), c.ecritures);

    // section with no end index keeps every field after the first " : ". The comptes reason
    // therefore keeps its own " : 1 compte(s) lu(s)..." part.
    const QString sujet = c.ligne.section(QStringLiteral(" : "), 0, 0);
    const QString raison = c.ligne.section(QStringLiteral(" : "), 1);
    EXPECT_TRUE(r.erreurs.contains(QStringLiteral("Synchronisation incomplete : ") + sujet + QStringLiteral(" (") +
                                   raison + QStringLiteral("). ")))
        << r.erreurs.toStdString();
    EXPECT_TRUE(sansUtilisateur(pf.journal())
                    .contains(QStringLiteral("SYNCHRO|Recuperation incomplete ") + c.ligne + QStringLiteral("|ECHEC|BRIDGEIO")))
        << filtre(pf.journal(), QStringLiteral("SYNCHRO")).join(u'\n').toStdString();
    ASSERT_EQ(smtp.messageCount(), 1);
    const SmtpServer::Mail mail = smtp.parse(0);
    EXPECT_TRUE(mail.subject.contains(QStringLiteral("ECHEC"))) << mail.subject.toStdString();
    const QString corps = QString::fromUtf8(mail.body);
    EXPECT_TRUE(corps.contains(QStringLiteral("Recuperation incomplete ") + c.ligne)) << mail.body.toStdString();
    // The same check runs over the stderr text, the report body and the whole journal.
    for (const QString& texte : {corps, r.erreurs, pf.journal().join(u'\n')})
        EXPECT_FALSE(texte.contains(QStringLiteral("précédente utilisés"))) << texte.toStdString();
}

// With only the items failing, both accounts are read and all 6 entries stored. With the accounts
// cut after page 1, only account 1001 is known, so 3 entries are stored.
INSTANTIATE_TEST_SUITE_P(
    Commandes, ListesIncompletes,
    ::testing::Values(
        ListeIncomplete{"items", "/v3/aggregation/items:1",
                        QStringLiteral("consentements : dates de fin de consentement non mises à jour : réponse HTTP "
                                       "500 de Bridge (page 1)"),
                        6},
        ListeIncomplete{"comptes", "/v3/aggregation/accounts:2",
                        QStringLiteral("comptes : liste des comptes Bridge incomplète (réponse HTTP 500 de Bridge "
                                       "(page 2)) : 1 compte(s) lu(s) sur 1 page(s)"),
                        3}),
    [](const ::testing::TestParamInfo<ListeIncomplete>& i) { return std::string(i.param.nom); });

// A transaction whose amount is not a number is left out alone: the run succeeds and its report
// names it.
TEST_F(Commandes, AnUnreadableTransactionIsLeftOutAndNamedInTheReport)
{
    // id 1001000000 is the first transaction of account 1001, at index 0, with the amount
    // -(10+0).50. Replacing its amount leaves 5 of the 6 entries, a successful run and an ALERTE
    // row rather than ECHEC.
    QByteArray donnees = donneesBanque(3);
    const QByteArray premier = R"({"id":1001000000,"account_id":1001,"amount":"-10.50")";
    ASSERT_TRUE(donnees.contains(premier));
    donnees.replace(premier, R"({"id":1001000000,"account_id":1001,"amount":"abc")");
    BridgeProcess bridge(donnees);
    preparer(bridge);
    const Resultat r = synchro();
    EXPECT_ENDED_WITH(r, 0);
    EXPECT_EQ(ecritures(), 5);
    const QString ligne = QStringLiteral("Transaction illisible ecartee id=1001000000 account_id=1001 : montant qui n'est "
                                         "pas un nombre : \"abc\"");
    ASSERT_EQ(smtp.messageCount(), 1);
    const SmtpServer::Mail mail = smtp.parse(0);
    EXPECT_TRUE(mail.subject.contains(QStringLiteral("SUCCES"))) << mail.subject.toStdString();
    EXPECT_TRUE(QString::fromUtf8(mail.body).contains(ligne)) << mail.body.toStdString();
    EXPECT_TRUE(sansUtilisateur(pf.journal()).contains("SYNCHRO|" + ligne + "|ALERTE|BRIDGEIO"));
}

TEST_F(Commandes, RefusalsAreJournaledAndReported)
{
    // The terms are not accepted yet in this setup: installer() and deployer() run without
    // accepterCgv().
    BridgeProcess bridge(donneesBanque(1));
    ASSERT_TRUE(pf.ok());
    pf.installer();
    pf.deployer(bridge.url(), QStringLiteral("test-client-id"), QStringLiteral("test-client-secret"), &smtp);

    // Terms never accepted: blocked, reported by mail, exit code of the command.
    Resultat r = synchro();
    EXPECT_ENDED_WITH(r, 1);
    EXPECT_TRUE(r.erreurs.contains(QStringLiteral("CGV non acceptees"))) << r.erreurs.toStdString();
    // The export is blocked on the terms as well, with exit code 255, and it does not create its
    // output folder.
    r = pf.run({QStringLiteral("export"), kCode, QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"),
                QStringLiteral("CSV"), pf.path(QStringLiteral("sortie")), QStringLiteral("NON")});
    EXPECT_ENDED_WITH(r, 255);
    EXPECT_EQ(filtre(pf.journal(), QStringLiteral("CGV")).size(), 2);
    EXPECT_TRUE(filtre(pf.journal(), QStringLiteral("CGV")).first().endsWith(QStringLiteral("|BLOQUE|CLARVEL_CGV")));
    // Each of the two blocked commands sends one silent-command report.
    ASSERT_EQ(smtp.messageCount(), 2);
    EXPECT_TRUE(smtp.parse(0).subject.startsWith(QStringLiteral("[Clarvel] Rapport de commande silencieuse")))
        << smtp.parse(0).subject.toStdString();
    EXPECT_EQ(ecritures(), 0);
    EXPECT_FALSE(QFileInfo::exists(pf.path(QStringLiteral("sortie"))));

    // Wrong, malformed code and both keywords: refused before the terms are even looked at.
    pf.accepterCgv();
    // The cases are the last character changed, a code one character short, and both keywords on
    // one line. They give the exit codes 1, 1 and 255.
    struct Cas {
        QStringList ligne;
        int code;
        QString texte;
    } cas[] = {
        {{QStringLiteral("synchro"), QStringLiteral("AB12CD35")}, 1,
         QStringLiteral("Commande refusee : authentification console invalide")},
        {{QStringLiteral("synchro"), QStringLiteral("AB12CD3")}, 1,
         QStringLiteral("Commande refusee : authentification console invalide")},
        {{QStringLiteral("export"), kCode, QStringLiteral("synchro")}, 255,
         QStringLiteral("Commande refusee : synchro et export ne peuvent pas etre demandes ensemble")},
    };
    for (const auto& c : cas) {
        r = pf.run(c.ligne);
        EXPECT_ENDED_WITH(r, c.code);
        EXPECT_TRUE(r.erreurs.contains(c.texte)) << r.erreurs.toStdString();
        // Only the latest SECURITE_COMMANDE row is checked, so each case is matched against its
        // own refusal.
        EXPECT_EQ(sansUtilisateur(pf.journal()).filter(QStringLiteral("SECURITE_COMMANDE|")).last(),
                  QStringLiteral("SECURITE_COMMANDE|") + c.texte + QStringLiteral("|REFUSE|Form2.FormCreate"));
    }
    // 5 mails is the 2 terms refusals plus one report for each of the 3 refusals.
    EXPECT_EQ(smtp.messageCount(), 5);
    EXPECT_EQ(ecritures(), 0);
    EXPECT_EQ(bridge.port() > 0, true);
}

TEST_F(Commandes, ALockHeldElsewhereSkipsTheSynchroAndRefusesTheExport)
{
    BridgeProcess bridge(donneesBanque(2));
    preparer(bridge);
    {
        // This test process holds the lock, so the program started next sees it as taken by
        // another instance.
        VerrouTenu verrou(pf.path(QStringLiteral("datas")));
        ASSERT_TRUE(verrou.tenu());
        Resultat r = synchro();
        // A skipped synchro still exits with 0, writes no entries and leaves an INFO row.
        EXPECT_ENDED_WITH(r, 0);
        EXPECT_EQ(ecritures(), 0);
        EXPECT_TRUE(sansUtilisateur(pf.journal())
                        .contains(QStringLiteral("SYNCHRO|Synchronisation ignoree : une autre instance Clarvel "
                                                 "synchronise deja|INFO|Form2")));
        // No report for a run that never took the lock.
        EXPECT_EQ(smtp.messageCount(), 0);

        // The export does not wait for the lock. It exits with 255, prints -1 and writes no file.
        r = pf.run({QStringLiteral("export"), kCode, QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"),
                    QStringLiteral("OFX"), pf.path(QStringLiteral("sortie")), QStringLiteral("OUI")});
        EXPECT_ENDED_WITH(r, 255);
        EXPECT_EQ(r.sortie.trimmed(), QStringLiteral("-1"));
        EXPECT_TRUE(sansUtilisateur(pf.journal())
                        .contains(QStringLiteral("EXPORT_COMMANDE|Export refuse : une synchronisation ou un export est "
                                                 "deja en cours|ECHEC|Form2")));
        EXPECT_TRUE(fichiers(pf.path(QStringLiteral("sortie"))).isEmpty());
    }
    // Released: the next synchro takes it.
    const Resultat r = synchro();
    EXPECT_ENDED_WITH(r, 0);
    EXPECT_EQ(sansUtilisateur(pf.journal()).filter(QStringLiteral("SYNCHRO|Verrou global de synchronisation acquis|OK")).size(), 1)
        << pf.journal().join(u'\n').toStdString();
    EXPECT_EQ(smtp.messageCount(), 1);
}

TEST_F(Exports, FilesMarksExitCodesAndTheNumberPrinted)
{
    // CSV of every account that is not a card: 9 entries, the exact number printed.
    Resultat r = exporter(QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("csv"),
                          QStringLiteral("NON"));
    // Three accounts that are not cards, with three entries each, give 9. The exit code and the
    // printed number are both that count, and the lowercase "csv" is accepted.
    EXPECT_ENDED_WITH(r, 9);
    EXPECT_EQ(r.sortie.trimmed(), QStringLiteral("9"));
    EXPECT_EQ(fichiers(sortie).size(), 3) << fichiers(sortie).join(u' ').toStdString();
    EXPECT_EQ(marques(), 9);
    const QStringList j = journalExport();
    ASSERT_GE(j.size(), 2);
    // The start row shows dashes as TOUTES, the format in upper case, Mode=EXPORT for NON, and the
    // folder with a trailing slash.
    EXPECT_EQ(j.at(j.size() - 2),
              QStringLiteral("EXPORT_COMMANDE|Debut export silencieux. IBAN=TOUS Dates=TOUTES..TOUTES Format=CSV "
                             "Mode=EXPORT Repertoire=") +
                  sortie + QStringLiteral("/|DEBUT|Form2"));
    EXPECT_EQ(j.last(), QStringLiteral("EXPORT_COMMANDE|Export silencieux termine : 9 ecriture(s)|OK|Form2"));

    // Nothing left to export: 0, no new file.
    r = exporter(QStringLiteral("*"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("CSV"), QStringLiteral("0"));
    EXPECT_ENDED_WITH(r, 0);
    EXPECT_EQ(r.sortie.trimmed(), QStringLiteral("0"));
    EXPECT_EQ(journalExport().last(),
              QStringLiteral("EXPORT_COMMANDE|Aucune ecriture a exporter avec les criteres demandes|INFO|Form2"));
    EXPECT_EQ(fichiers(sortie).size(), 3);

    // Re-export of one account as OFX, given by the last digits of its number and a date range.
    r = exporter(QStringLiteral("0001 1234-5678 90138"), QStringLiteral("2026-01-11"), QStringLiteral("12/01/2026"),
                 QStringLiteral("OFX"), QStringLiteral("oui"));
    EXPECT_ENDED_WITH(r, 2);
    EXPECT_TRUE(journalExport().contains(QStringLiteral(
        "EXPORT_COMMANDE|Numero de compte 00011234567890138 resolu en IBAN FR7611315000011234567890138|INFO|Form2")));
    EXPECT_EQ(journalExport().last(),
              QStringLiteral("EXPORT_COMMANDE|Export silencieux termine : 2 ecriture(s), 1 fichier(s)|OK|Form2"));
    EXPECT_EQ(fichiers(sortie).filter(QStringLiteral(".ofx")).size(), 1);
    EXPECT_TRUE(sansUtilisateur(pf.journal()).contains(
        QStringLiteral("PROGRAMME|Fin du mode export : 2 ecriture(s) exportee(s)|OK|Form2")));
}

TEST_F(Exports, AccountLookupAndArgumentErrors)
{
    struct Cas {
        QStringList sept; // IBAN, start, end, format, option (folder added)
        QString journal;
    } cas[] = {
        // Part of a number shared by two accounts that are not cards.
        {{QStringLiteral("1234567890138"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("CSV"),
          QStringLiteral("NON")},
         QStringLiteral("Numero de compte ambigu : 1234567890138 correspond a 2 IBAN")},
        {{QStringLiteral("FR76999999999999"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("CSV"),
          QStringLiteral("NON")},
         QStringLiteral("IBAN ou numero de compte inconnu : FR76999999999999")},
        {{QStringLiteral("TOUS"), QStringLiteral("2026-02-30"), QStringLiteral("-"), QStringLiteral("CSV"),
          QStringLiteral("NON")},
         QStringLiteral("Date de debut invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -")},
        {{QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("PDF"), QStringLiteral("NON")},
         QStringLiteral("Format invalide : utilisez CSV ou OFX")},
        {{QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("CSV"), QStringLiteral("peut")},
         QStringLiteral("Option reexport invalide : utilisez OUI ou NON")},
    };
    for (const auto& c : cas) {
        const Resultat r = exporter(c.sept[0], c.sept[1], c.sept[2], c.sept[3], c.sept[4]);
        EXPECT_ENDED_WITH(r, 255);
        EXPECT_EQ(journalExport().last(), QStringLiteral("EXPORT_COMMANDE|") + c.journal + QStringLiteral("|ECHEC|Form2"));
    }
    // A card account is never a match for a part of a number.
    Resultat r = exporter(QStringLiteral("1234567890999"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("CSV"),
                          QStringLiteral("NON"));
    EXPECT_ENDED_WITH(r, 255);
    EXPECT_EQ(journalExport().last(),
              QStringLiteral("EXPORT_COMMANDE|IBAN ou numero de compte inconnu : 1234567890999|ECHEC|Form2"));
    // A folder that cannot be created.
    pf.ecrire(QStringLiteral("fichier"), "x");
    r = pf.run({QStringLiteral("export"), kCode, QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"),
                QStringLiteral("CSV"), pf.path(QStringLiteral("fichier/sous")), QStringLiteral("NON")});
    EXPECT_ENDED_WITH(r, 255);
    EXPECT_EQ(journalExport().last(), QStringLiteral("EXPORT_COMMANDE|Repertoire inaccessible : ") +
                                          pf.path(QStringLiteral("fichier/sous/")) + QStringLiteral("|ECHEC|Form2"));
    // Nothing was written anywhere.
    EXPECT_EQ(marques(), 0);
    EXPECT_TRUE(fichiers(sortie).isEmpty());
    EXPECT_EQ(smtp.messageCount(), 0);
}

TEST_F(Exports, AWholeIbanTakesEveryAccountOfItAndOnlyEntriesWrittenCount)
{
    // A second account holding the same IBAN in lower case, and an entry that no account holds.
    {
        SqlConnection c;
        c.open(pf.db());
        // The second account has the same IBAN in lower case and Bridge id 2001.
        c.exec(QStringLiteral("INSERT INTO T_COMPTES (iban, type_compte, nom_banque, account_id_bridge) VALUES "
                              "('fr7611315000011234567890138', 'checking', 'Banque Test', '2001')"));
        const qint64 compte = c.lastInsertId();
        // Two entries go on the new account. The third has an empty IBAN and compte_id 0, so it
        // belongs to no account.
        for (const QString& iban : {QStringLiteral("fr7611315000011234567890138"),
                                    QStringLiteral("fr7611315000011234567890138"), QString()}) {
            SqlQuery e(c, QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, "
                                         "bank_name, account_type, date_ecriture, description, amount, amount_txt, "
                                         "updated_at) VALUES (:c, 1, NULL, '2001', :i, 'Banque Test', 'checking', "
                                         "'2026-01-20', 'AUTRE', -1, '-1.00', '2026-01-20T08:00:00Z')"));
            e.bind("c", iban.isEmpty() ? 0 : compte).bind("i", iban).exec();
        }
    }
    // Given whole (in any case): both accounts of that IBAN, one file each.
    Resultat r = exporter(QStringLiteral("Fr76 1131 5000 0112 3456 7890 138"), QStringLiteral("-"), QStringLiteral("-"),
                          QStringLiteral("OFX"), QStringLiteral("NON"));
    EXPECT_ENDED_WITH(r, 5);
    // The whole standard output is the count followed by a single newline.
    EXPECT_EQ(r.sortie, QStringLiteral("5\n"));
    EXPECT_EQ(fichiers(sortie).size(), 2) << fichiers(sortie).join(u' ').toStdString();
    EXPECT_EQ(marques(), 5);

    // Every account: the entry without IBAN goes to no file, so it is neither counted nor marked.
    r = exporter(QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("OFX"),
                 QStringLiteral("NON"));
    // Without re-export, the unmarked entries left on accounts that are not cards are the 3 + 3 of
    // the two other accounts, which makes 6. The entry without an IBAN is left out. In all, 5 + 6
    // = 11 are marked and summed in T_EXPORTS.
    EXPECT_ENDED_WITH(r, 6);
    EXPECT_EQ(r.sortie, QStringLiteral("6\n"));
    EXPECT_EQ(journalExport().last(),
              QStringLiteral("EXPORT_COMMANDE|Export silencieux termine : 6 ecriture(s), 2 fichier(s)|OK|Form2"));
    EXPECT_EQ(marques(), 11);
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT SUM(nb_ecritures_exportees) FROM T_EXPORTS")).toInt(), 11);
}

// A box of the synchronisation button left open, overnight say, holds no lock: the scheduled
// synchro of the same folder runs in full meanwhile.
TEST_F(LanceurBureau, ABoxLeftOpenDoesNotMakeTheScheduledSynchroSkip)
{
    BridgeProcess bridge(donneesBanque(3));
    preparer(bridge);
    ouvrirBureau();
    bool boiteVue = false;
    // The callback runs while the desktop run's box is up. Taking the lock here shows the desktop
    // run no longer holds it, and the silent synchro then runs in full.
    pendantLesBoites([&](const QString&) {
        boiteVue = true;
        {
            VerrouTenu verrou(pf.path(QStringLiteral("datas")));
            EXPECT_TRUE(verrou.tenu()) << "the lock is still held while the box is up";
        }
        const Resultat r = synchro();
        EXPECT_ENDED_WITH(r, 0);
        const QStringList commande = journalDe(QStringLiteral("COMMANDE_SILENCIEUSE"));
        EXPECT_TRUE(commande.filter(QStringLiteral("Synchronisation ignoree")).isEmpty())
            << commande.join(u'\n').toStdString();
        EXPECT_TRUE(commande.contains(QStringLiteral("SYNCHRO|Synchronisation bancaire terminee|OK|Form2")));
        EXPECT_TRUE(commande.contains(QStringLiteral("PROGRAMME|Fin du mode synchro : succes|OK|Form2")));
    });
    scripted->expect(Prompts::Kind::Information,
                     QStringLiteral("Synchronisation terminee. 6 nouvelle(s) ecriture(s) ajoutee(s)."));
    // Runs the desktop synchronisation in this process; its boxes are answered by scripted.
    core->Button4Click();
    EXPECT_TRUE(boiteVue);
    // The desktop run stored the 6 entries. The silent run during the box found them already
    // present, so the total stays at 6.
    EXPECT_EQ(ecritures(), 6);
    EXPECT_EQ(smtp.messageCount(), 2) << "one report for each run";
}

// The boxes come once the run is over, in their order and with their texts: by the first one the
// journal holds every line of the run, the lock released last, and the report is sent.
TEST_F(LanceurBureau, TheBoxesComeAfterTheWholeRunItsJournalAndItsReport)
{
    // Both accounts' consent ends in 5 days.
    const QDate fin = QDate::currentDate().addDays(5);
    QByteArray donnees = donneesBanque(3);
    ASSERT_TRUE(donnees.contains("2030-09-01T10:00:00.000Z"));
    // Both accounts belong to the one item, so changing its authentication end puts both consent
    // ends 5 days ahead.
    donnees.replace("2030-09-01T10:00:00.000Z", fin.toString(Qt::ISODate).toUtf8() + "T10:00:00.000Z");
    BridgeProcess bridge(donnees);
    preparer(bridge);
    ouvrirBureau();
    const QStringList operations = {QStringLiteral("SYNCHRO"), QStringLiteral("CONSENTEMENT"),
                                    QStringLiteral("RAPPORT_SYNC")};
    // Keeps MARIE's rows whose operation is in the list. This leaves out the rows the silent
    // program writes and the other operations.
    auto lignesDuLancement = [&] {
        QStringList out;
        for (const QString& l : journalDe(QStringLiteral("MARIE")))
            if (operations.contains(l.section(u'|', 0, 0))) out << l;
        return out;
    };
    QList<QStringList> journalALaBoite;
    QList<int> mailsALaBoite;
    // Records the run's rows and the mail count at the moment each box comes up.
    pendantLesBoites([&](const QString&) {
        journalALaBoite << lignesDuLancement();
        mailsALaBoite << smtp.messageCount();
    });
    scripted->expect(Prompts::Kind::Information,
                     QStringLiteral("Consentements DSP2 a renouveler :\r\n\r\n[FIN DE CONSENTEMENT]"));
    const QString resume = QStringLiteral("Synchronisation terminee. 6 nouvelle(s) ecriture(s) ajoutee(s). "
                                          "2 consentement(s) DSP2 a renouveler.");
    scripted->expect(Prompts::Kind::Information, resume);
    core->Button4Click();

    const QStringList attendues = {
        QStringLiteral("SYNCHRO|Verrou global de synchronisation acquis|OK|Form2"),
        QStringLiteral("SYNCHRO|Lancement synchronisation bancaire (manuelle)|DEBUT|Form2"),
        QStringLiteral("SYNCHRO|Synchronisation bancaire terminee|OK|Form2"),
        QStringLiteral("CONSENTEMENT|2 alerte(s) de consentement ajoutee(s) au rapport de synchronisation|ALERTE|"
                       "VerifierExpirationConsentements"),
        QStringLiteral("RAPPORT_SYNC|Rapport de synchronisation SUCCES envoye a compta@societe-test.example|OK|"
                       "Uokmail"),
        QStringLiteral("SYNCHRO|Verrou global de synchronisation libere|OK|Form2"),
    };
    // The mail row comes before the lock release, which is the last row of the run.
    EXPECT_EQ(lignesDuLancement(), attendues);
    ASSERT_EQ(journalALaBoite.size(), 2);
    for (const QStringList& j : journalALaBoite) EXPECT_EQ(j, attendues);
    // Both boxes saw the report already sent.
    EXPECT_EQ(mailsALaBoite, (QList<int>{1, 1}));

    // The same alerts in the box and in the report.
    QStringList alertes;
    // The expected alert line for each account. The company field is empty, and the date is
    // written as dd/MM/yyyy.
    for (const char* iban : {"FR7630001007941234567890185", "FR7611315000011234567890138"})
        alertes << QStringLiteral("[FIN DE CONSENTEMENT] Banque=Banque Test | IBAN=") + QString::fromLatin1(iban) +
                       QStringLiteral(" | Societe= | expire dans 5 jour(s), le ") +
                       fin.toString(QStringLiteral("dd/MM/yyyy"));
    const auto& vues = scripted->seen();
    ASSERT_EQ(vues.size(), 2u);
    const QString entete = QStringLiteral("Consentements DSP2 a renouveler :\r\n\r\n");
    ASSERT_TRUE(vues[0].text.startsWith(entete));
    // The alerts are separated by CRLF. Both lists are sorted because the order of the accounts is
    // not checked.
    QStringList dansLaBoite = vues[0].text.mid(entete.size()).split(QStringLiteral("\r\n"));
    dansLaBoite.sort();
    alertes.sort();
    EXPECT_EQ(dansLaBoite, alertes);
    EXPECT_EQ(vues[1].text, resume);
    for (const auto& v : vues) EXPECT_EQ(v.title, QStringLiteral("Synchronisation bancaire"));

    ASSERT_EQ(smtp.messageCount(), 1);
    const SmtpServer::Mail mail = smtp.parse(0);
    // The subject gives the SUCCES result and adds the consent alert tag.
    EXPECT_EQ(mail.subject, QStringLiteral("[Clarvel] Rapport de synchronisation - SUCCES - ALERTE CONSENTEMENT"));
    const QString corps = QString::fromUtf8(mail.body);
    EXPECT_TRUE(
        corps.contains(QStringLiteral("Nouvelles ecritures : 6\r\n\r\nDetail : ") + resume + QStringLiteral("\r\n")))
        << corps.toStdString();
    for (const QString& a : alertes) EXPECT_TRUE(corps.contains(a + QStringLiteral("\r\n"))) << a.toStdString();
}
