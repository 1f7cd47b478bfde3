// The main window's Bridge buttons: the connect link mailed to an account's owner, the token
// request and the two diagnostics, against the Bridge stand-in and a real SMTP server.
#include "DesktopUiSupport.h"

#include "access/MailTestSupport.h"
#include "bank/AccountsTestSupport.h"
#include "shell/UForm2Core.h"
#include "shell/ui/UBoutonsBridge.h"

#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

using namespace desktop_ui;
using accounts_test::BridgeInstallation;
using accounts_test::q;
using Kind = Prompts::Kind;

// The bank contact's address in the default accounts row. The owners window proposes it when the
// client has no email, and the link is mailed to it.
const QString kEmail = QStringLiteral("contact@banque.example");

// Runs the Bridge buttons through a TContexteBoutonsBridge wired to a TForm2Core, two memos and
// counters. The buttons are checked against FakeBridge's recorded requests, the suite's SMTP
// server and the installation's tables.
class BoutonsBridge : public DesktopUi {
protected:
    // One SMTP server for the suite: starting Python once keeps it quick.
    static void SetUpTestSuite()
    {
        app(); // before the fixture's memos
        // Shared by every test. Its message count only grows, so each test counts its own mails
        // from mailsAvant.
        smtp_ = new SmtpServer();
    }
    static void TearDownTestSuite()
    {
        delete smtp_;
        smtp_ = nullptr;
    }

    void SetUp() override
    {
        // The base SetUp comes first, so the application and the scripted prompts exist before
        // anything can prompt.
        DesktopUi::SetUp();
        // The installation must exist before configurer, which reads FakeBridge's URL from it.
        b = std::make_unique<BridgeInstallation>();
        configurer();
        SqlQuery s(b->inst.db(), QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = :r, email = :e"));
        s.bind("r", QStringLiteral("Societe Test SARL")).bind("e", mail_test::kEmailSociete).exec();
        // Level 9 by default, so the link button passes its rights check. One test lowers it to 8.
        b->dm().user_courant_niveau = 9;
        b->dm().user_courant_login = QStringLiteral("JEAN");
        // Built over the installation's data module. Edit1 is what the token request sends as
        // external_user_id.
        core = std::make_unique<TForm2Core>(b->dm(), b->inst.folder(), QStringList{});
        core->Edit1 = QStringLiteral("SOC001");
        ctx.core = core.get();
        ctx.Memo1 = &memo1;
        ctx.Memo2 = &memo2;
        // The buttons read the current accounts row through FieldStr. Replacing ligneComptes
        // changes the default owner, and a name not in the hash gives an empty QString.
        ctx.FieldStr = [this](const QString& nom) { return ligneComptes.value(nom); };
        ctx.majEdits = [this] { ++majEdits; };
        ctx.rafraichir = [this] { ++rafraichis; };
        // Baseline for nouveauxMails, since the server is shared by the whole suite.
        mailsAvant = smtp_->messageCount();
        // btoken is set by the token and accounts buttons. It is cleared so each test sees only
        // what its own clicks wrote.
        btoken.clear();
    }
    void TearDown() override
    {
        // Neither the client secret nor a header reaches the journal or the two memos.
        const QString memos = memo1.toPlainText() + memo2.toPlainText();
        EXPECT_FALSE(memos.contains(q(b->bridge.clientSecret())));
        EXPECT_FALSE(memos.contains(QStringLiteral("Bearer"), Qt::CaseInsensitive));
        // No value of this test's own is checked for here. The link test later repeats the check
        // with the issued token.
        b->expectNoSecret({});
        // The buttons must leave no inactivity suspension counted when the test ends.
        EXPECT_EQ(core->inactivite.FSuspensionInactivite, 0);
        // core was built on b's data module, so it is destroyed before b.
        core.reset();
        // Puts the process-wide mail, deployment, key and delay settings back, undoing configurer
        // for the next test.
        TOKMail::Arreter();
        DefinirDeploiement(TDeploiement());
        DefinirCleChiffrement(QString());
        DefinirDelaisMail(20000, 120000);
        b.reset();
        // The base TearDown runs last, so prompt checks see everything raised while tearing down.
        DesktopUi::TearDown();
    }

    // Deployment: the SMTP server (optionally unset, or with a wrong password) and the stand-in.
    void configurer(bool smtp = true, const QString& motDePasse = QString())
    {
        TDeploiement d = mail_test::deploiementPour(*smtp_);
        // An empty host stands for SMTP not set up.
        if (!smtp) d.Smtp.Hote.clear();
        // A null QString means "keep the right password". Any given text replaces it with its
        // encrypted form.
        if (!motDePasse.isNull()) d.Smtp.MotDePasseCrypte = encrypt(motDePasse);
        // Points the Bridge calls at FakeBridge's own server.
        d.Bridge.Hote = q(b->bridge.baseUrl());
        DefinirDeploiement(d);
        DefinirDelaisMail(5000, 20000);
        // Mail is stopped before it is started again, so calling configurer a second time inside a
        // test rebuilds it on the new deployment.
        TOKMail::Arreter();
        TOKMail::Demarrer();
    }

    // An empty memo still yields one empty element, so a size of 1 can mean a single line or
    // nothing.
    QStringList lignes() const { return memo1.toPlainText().split(QLatin1Char('\n')); }

    // Rows of the link journal: "nom|email|lien|resultat|message".
    QString liens()
    {
        // The link journal table may not exist yet; then an empty string is returned.
        if (b->scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'T_ENVOIS_LIENS_BRIDGE'")) == "0")
            return {};
        // Rows are joined in envoi_id order, fields by '|' and rows by ';'. A null link becomes
        // empty, which is why a failed session reads "||".
        return b->scalar(QStringLiteral(
            "SELECT group_concat(nom || '|' || email || '|' || coalesce(lien_bridge, '') || '|' || resultat || '|' "
            "|| message, ';') FROM (SELECT * FROM T_ENVOIS_LIENS_BRIDGE ORDER BY envoi_id)"));
    }
    QString reponseJournalisee()
    {
        return b->scalar(QStringLiteral("SELECT json_reponse FROM T_ENVOIS_LIENS_BRIDGE ORDER BY envoi_id DESC LIMIT 1"));
    }
    // Counts only requests to the connect sessions path.
    int sessions() { return b->bridge.requestCount(FakeBridge::kConnectSessionsPath); }
    int nouveauxMails() const { return smtp_->messageCount() - mailsAvant; }

    // The owners window opens with these defaults and the owner is selected as proposed.
    void selectionnerProprietaire(const QString& nomAttendu, const QString& emailAttendu)
    {
        // Captures by value because the handler runs later from a timer, after this function has
        // returned.
        quandModal([nomAttendu, emailAttendu](QWidget* w) {
            EXPECT_EQ(child<QLineEdit>(w, "EditNom")->text(), nomAttendu);
            EXPECT_EQ(child<QLineEdit>(w, "EditEmail")->text(), emailAttendu);
            child<QPushButton>(w, "BtnSelectionner")->click();
        });
    }
    // A session answer with this body in place of the stand-in's own.
    void reponseSession(const std::string& corps)
    {
        // Answers the session request with 201 and this exact body.
        b->bridge.script(FakeBridge::kConnectSessionsPath, FakeBridge::Answer::raw(201, corps));
    }

    static SmtpServer* smtp_;
    std::unique_ptr<BridgeInstallation> b;
    std::unique_ptr<TForm2Core> core;
    QPlainTextEdit memo1;
    QPlainTextEdit memo2;
    // The default row has a client name but no client email. The owners window therefore proposes
    // "Client Alpha" with the bank contact's address, as the link tests expect.
    QHash<QString, QString> ligneComptes{{QStringLiteral("client_raison_sociale"), QStringLiteral("Client Alpha")},
                                         {QStringLiteral("client_email"), QString()},
                                         {QStringLiteral("banque_contact_email"), kEmail},
                                         {QStringLiteral("banque_contact_nom"), QStringLiteral("Banque Beta")}};
    TContexteBoutonsBridge ctx;
    int majEdits = 0;
    int rafraichis = 0;
    int mailsAvant = 0;
};

SmtpServer* BoutonsBridge::smtp_ = nullptr;

// ---- Connect link ----

TEST_F(BoutonsBridge, BelowLevel9TheLinkIsRefusedAndJournaled)
{
    // Below the required level, the click raises a Warning, writes a DROITS journal row and
    // returns early.
    b->dm().user_courant_niveau = 8;
    // Pre-filled to show that the refusal leaves Memo1 untouched.
    memo1.setPlainText(QStringLiteral("avant"));
    expect(Kind::Warning, QStringLiteral("Demande de compte bancaire reservee au niveau 9 (administrateur)."));
    Button3Click(ctx);
    EXPECT_EQ(b->journal(QStringLiteral("DROITS")),
              QStringList{QStringLiteral("DROITS|Tentative d'ajout de compte bancaire refusee pour JEAN|REFUSE|Form2")});
    EXPECT_EQ(memo1.toPlainText(), "avant");
    // Not a single request reaches FakeBridge.
    EXPECT_TRUE(b->bridge.requests().empty());
}

TEST_F(BoutonsBridge, WithoutAWorkingMailSetUpNoSessionIsRequested)
{
    // Rebuilt with no SMTP host. The check happens before the owners window, so no modal handler
    // is queued.
    configurer(false);
    expect(Kind::Warning, QStringLiteral("Parametrage SMTP non valide.\r\nAucune session Bridge n'a ete creee.\r\n"));
    Button3Click(ctx);
    EXPECT_TRUE(b->bridge.requests().empty());
    ASSERT_EQ(lignes().size(), 1);
    EXPECT_TRUE(lignes()[0].startsWith(
        QStringLiteral("Creation du lien Bridge annulee : SMTP non configure ou non valide. ")));
    // The prefix is followed by the reason mail gave for being invalid.
    EXPECT_GT(lignes()[0].size(), 70); // the reason follows
    EXPECT_EQ(liens(), "");
}

TEST_F(BoutonsBridge, CancelledOwnerWindowEndsTheLink)
{
    // Cancelling the owners window is not a prompt, so nothing is scripted.
    quandModal([](QWidget* w) { child<QPushButton>(w, "BtnAnnuler")->click(); });
    Button3Click(ctx);
    EXPECT_EQ(memo1.toPlainText(), "Creation du lien Bridge annulee : proprietaire non selectionne.");
    EXPECT_EQ(sessions(), 0);
    EXPECT_EQ(liens(), "");
}

TEST_F(BoutonsBridge, OwnerChosenSessionCreatedLinkMailedAndJournaled)
{
    // No token yet: one is obtained for the company's Bridge user and shown again.
    selectionnerProprietaire(QStringLiteral("Client Alpha"), kEmail);
    expect(Kind::Information, QStringLiteral("Lien d'autorisation bancaire envoye a ") + kEmail);
    Button3Click(ctx);

    ASSERT_EQ(sessions(), 1);
    // The session request is expected to carry these six headers, all named case by case.
    const FakeBridge::Request r = b->bridge.requests(FakeBridge::kConnectSessionsPath)[0];
    const std::vector<std::string> noms{"accept", "Bridge-Version", "content-type", "Client-Secret", "Client-Id",
                                        "Authorization"};
    ASSERT_EQ(r.headers.size() >= noms.size(), true);
    for (const std::string& n : noms) EXPECT_TRUE(r.hasHeader(n)) << n;
    EXPECT_EQ(r.header("Bridge-Version"), "2025-01-15");
    EXPECT_EQ(r.header("accept"), "application/json");
    // The last issued token is the one obtained during this click. It must be both the Bearer
    // value and what Edit2 now shows.
    const QString token = q(b->bridge.issuedTokens().back());
    EXPECT_EQ(q(r.header("Authorization")), QStringLiteral("Bearer ") + token);
    // The body holds only the owner's email.
    EXPECT_EQ(r.body, "{\"user_email\":\"contact@banque.example\"}");
    EXPECT_EQ(core->Edit2, token);
    EXPECT_GE(majEdits, 1);

    const QString lien = QStringLiteral("https://connect.bridgeapi.io/session/");
    // Memo1 gets four lines: the owner, the status, the link found, and where it was mailed.
    ASSERT_EQ(lignes().size(), 4) << memo1.toPlainText().toStdString();
    EXPECT_EQ(lignes()[0], QStringLiteral("Creation session Bridge pour : Client Alpha <contact@banque.example>"));
    EXPECT_EQ(lignes()[1], "response status code = 201");
    EXPECT_TRUE(lignes()[2].startsWith(QStringLiteral("Lien Bridge recupere : ") + lien));
    EXPECT_EQ(lignes()[3], QStringLiteral("Lien Bridge envoye par mail a ") + kEmail);
    // The link is cut out of the third line by dropping its prefix, then looked for in the mail
    // and the journal.
    const QString url = lignes()[2].mid(QStringLiteral("Lien Bridge recupere : ").size());

    ASSERT_EQ(nouveauxMails(), 1);
    const SmtpServer::Mail m = smtp_->parse(smtp_->messageCount() - 1);
    EXPECT_EQ(m.toAddresses, QStringList{kEmail});
    EXPECT_TRUE(QString::fromUtf8(m.body).contains(url));

    // On success the journal row holds the link, OK, and the same message as Memo1's last line.
    EXPECT_EQ(liens(), QStringLiteral("Client Alpha|%1|%2|OK|Lien Bridge envoye par mail a %1").arg(kEmail, url));
    // The journaled response is the indented JSON shown in Memo2.
    EXPECT_EQ(reponseJournalisee(), memo2.toPlainText());
    EXPECT_TRUE(memo2.toPlainText().contains(QStringLiteral("\n  \"url\": \"") + url));
    // The token shown in Edit2 must still not appear in the journal.
    b->expectNoSecret({token});
}

// Shows the search order. session.url, trimmed, wins over resource.url. A blank top-level url is
// skipped, and redirect_url is taken before connect_url. resource.url is used when nothing else is
// there.
TEST_F(BoutonsBridge, LinkSoughtAtItsKnownPathsInOrder)
{
    struct Cas {
        const char* corps;
        const char* lien;
    };
    const Cas cas[] = {
        {R"({"id":"s1","session":{"url":" https://l.example/session "},"resource":{"url":"https://l.example/res"}})",
         "https://l.example/session"},
        {R"({"id":"s2","url":"  ","connect_url":"https://l.example/connect","redirect_url":"https://l.example/redirect"})",
         "https://l.example/redirect"},
        {R"({"id":"s3","resource":{"url":"https://l.example/res"}})", "https://l.example/res"},
    };
    for (const Cas& c : cas) {
        // Clears the previous case's script so that only this case's body answers.
        b->bridge.clearScripts();
        reponseSession(c.corps);
        selectionnerProprietaire(QStringLiteral("Client Alpha"), kEmail);
        expect(Kind::Information, QStringLiteral("Lien d'autorisation bancaire envoye a"));
        Button3Click(ctx);
        EXPECT_EQ(lignes().value(2), QStringLiteral("Lien Bridge recupere : ") + QString::fromUtf8(c.lien)) << c.corps;
    }
    // One mail per case, and the journal keeps the three links in order.
    EXPECT_EQ(nouveauxMails(), 3);
    EXPECT_EQ(b->scalar(QStringLiteral("SELECT group_concat(lien_bridge, ' ') FROM T_ENVOIS_LIENS_BRIDGE")),
              "https://l.example/session https://l.example/redirect https://l.example/res");
}

TEST_F(BoutonsBridge, SessionWithoutLinkIsJournaledAsAFailureWithItsResponse)
{
    // A 201 answer that has none of the link fields.
    reponseSession(R"({"id":"s9","status":"created"})");
    selectionnerProprietaire(QStringLiteral("Client Alpha"), kEmail);
    expect(Kind::Warning, QStringLiteral("Session Bridge creee, mais lien utilisateur introuvable dans le JSON.\r\n"
                                         "Regarde Memo2 pour verifier le champ retourne par Bridge."));
    Button3Click(ctx);
    EXPECT_EQ(liens(), QStringLiteral("Client Alpha|%1||ECHEC|Session Bridge creee, mais lien utilisateur "
                                      "introuvable dans le JSON.")
                           .arg(kEmail));
    // The stored response is the body re-indented with two spaces per level.
    EXPECT_EQ(reponseJournalisee(), "{\n  \"id\": \"s9\",\n  \"status\": \"created\"\n}");
    EXPECT_EQ(nouveauxMails(), 0);
}

TEST_F(BoutonsBridge, FailingMailServerKeepsTheLinkInTheJournal)
{
    // Same server but a wrong password. The session is created and only the mailing fails.
    configurer(true, QStringLiteral("mauvais-mot-de-passe"));
    selectionnerProprietaire(QStringLiteral("Client Alpha"), kEmail);
    expect(Kind::Warning, QStringLiteral("Session Bridge creee, mais echec envoi mail a ") + kEmail
                              + QStringLiteral("\r\nVerifie les parametres SMTP dans Uokmail / T_PARAMETRES_SMTP."));
    Button3Click(ctx);
    EXPECT_EQ(nouveauxMails(), 0);
    const QString m = QStringLiteral("Session Bridge creee, mais echec envoi mail a ") + kEmail;
    EXPECT_EQ(lignes().value(3), m);
    const QString lien = lignes().value(2).mid(QStringLiteral("Lien Bridge recupere : ").size());
    EXPECT_TRUE(lien.startsWith(QStringLiteral("https://connect.bridgeapi.io/session/")));
    // The link is still journaled, with ECHEC and the mail failure as its message.
    EXPECT_EQ(liens(), QStringLiteral("Client Alpha|%1|%2|ECHEC|%3").arg(kEmail, lien, m));
}

TEST_F(BoutonsBridge, BlankTokenThatCannotBeRenewedIsRefusedBeforeAnySession)
{
    core->Edit1 = QStringLiteral("INCONNU"); // the stand-in knows no such Bridge user
    // Spaces only count as no token. FakeBridge cannot issue one for this user, so the click stops
    // before any session and Edit2 ends up empty.
    core->Edit2 = QStringLiteral("   ");
    selectionnerProprietaire(QStringLiteral("Client Alpha"), kEmail);
    expect(Kind::Warning,
           QStringLiteral("Token Bridge manquant. Recupere d'abord le token Bridge avant de creer la session."));
    Button3Click(ctx);
    EXPECT_EQ(sessions(), 0);
    EXPECT_EQ(core->Edit2, "");
    EXPECT_EQ(memo1.toPlainText(), "");
    EXPECT_EQ(liens(), "");
}

// The client's email, trimmed, is preferred when it is present. With no client, the bank contact's
// name and email are used. An empty row proposes nothing.
TEST_F(BoutonsBridge, DefaultOwnerComesFromTheCurrentAccountsRow)
{
    struct Cas {
        QHash<QString, QString> ligne;
        QString nom;
        QString email;
    };
    const Cas cas[] = {
        // The account's own client first.
        {{{QStringLiteral("client_raison_sociale"), QStringLiteral("Client Alpha")},
          {QStringLiteral("client_email"), QStringLiteral(" alpha@client.example ")},
          {QStringLiteral("banque_contact_email"), kEmail}},
         QStringLiteral("Client Alpha"),
         QStringLiteral("alpha@client.example")},
        // No client: the bank contact.
        {{{QStringLiteral("banque_contact_nom"), QStringLiteral("Banque Beta")},
          {QStringLiteral("banque_contact_email"), kEmail}},
         QStringLiteral("Banque Beta"),
         kEmail},
        // No accounts row at all.
        {{}, QString(), QString()},
    };
    for (const Cas& c : cas) {
        ligneComptes = c.ligne;
        // Capturing c by reference holds because the handler runs during this iteration's
        // Button3Click.
        quandModal([&c](QWidget* w) {
            EXPECT_EQ(child<QLineEdit>(w, "EditNom")->text(), c.nom);
            EXPECT_EQ(child<QLineEdit>(w, "EditEmail")->text(), c.email);
            child<QPushButton>(w, "BtnAnnuler")->click();
        });
        Button3Click(ctx);
    }
    EXPECT_EQ(sessions(), 0);
}

TEST_F(BoutonsBridge, RefusedSessionShowsTheErrorLinesAndJournalsNoLink)
{
    // The error body carries a client_secret that must not be printed.
    b->bridge.script(FakeBridge::kConnectSessionsPath,
                     FakeBridge::Answer::raw(400, R"({"errors":[{"code":"invalid","message":"bad email"}],)"
                                                  R"("client_secret":"fuite"})"));
    selectionnerProprietaire(QStringLiteral("Client Alpha"), kEmail);
    Button3Click(ctx);
    const QStringList l = lignes();
    // On a refusal Memo1 gets the status twice in two spellings, a header dump, then the body
    // heading and the masked body as the last line.
    ASSERT_GE(l.size(), 6);
    EXPECT_EQ(l[1], "response status code = 400");
    EXPECT_EQ(l[2], "Response Status Code = 400");
    EXPECT_EQ(l[3], "Response Header:");
    const QString corps = l.last();
    EXPECT_EQ(l[l.size() - 2], "Response Body:");
    EXPECT_TRUE(corps.contains(QStringLiteral("bad email")));
    EXPECT_FALSE(corps.contains(QStringLiteral("fuite"))); // masked like the journal's bodies
    EXPECT_EQ(liens(), "");
    EXPECT_EQ(nouveauxMails(), 0);
    // The refusal shows no JSON in Memo2 and journals no link.
    EXPECT_EQ(memo2.toPlainText(), "");
}

// ---- Token button ----

TEST_F(BoutonsBridge, TokenButtonSetsTheNewToken)
{
    core->Edit2 = QStringLiteral("ancien");
    // The token button: the new token replaces the old Edit2, the edits are refreshed once, and
    // Memo2 shows the indented answer.
    Button2Click(ctx);
    const QString token = q(b->bridge.issuedTokens().back());
    EXPECT_EQ(core->Edit2, token);
    EXPECT_EQ(btoken, token);
    EXPECT_EQ(majEdits, 1);
    EXPECT_EQ(memo1.toPlainText(), "response status code = 201");
    EXPECT_TRUE(memo2.toPlainText().contains(QStringLiteral("\n  \"access_token\": \"") + token));
    const FakeBridge::Request r = b->bridge.requests(FakeBridge::kTokenPath).at(0);
    EXPECT_EQ(r.body, "{\"external_user_id\":\"SOC001\"}");
    // The token request is sent without Authorization.
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The data module's own token is left alone.
    EXPECT_EQ(b->dm().bridge_token, "");
    b->expectNoSecret({token});
}

// Both a 201 without access_token and a 200 whose top level is an array empty Edit2. A 401 keeps
// the old Edit2 and prints the error dump. btoken is cleared in every case.
TEST_F(BoutonsBridge, TokenAnswersWithoutUsableToken)
{
    struct Cas {
        FakeBridge::Answer reponse;
        QString edit2;
        QStringList debut;
    };
    const Cas cas[] = {
        {FakeBridge::Answer::raw(201, R"({"user":{"uuid":"u1"}})"), QString(),
         {QStringLiteral("response status code = 201"),
          QStringLiteral("Erreur lecture token Bridge : access_token absent dans la réponse Bridge")}},
        {FakeBridge::Answer::raw(200, R"([{"access_token":"t"}])"), QString(),
         {QStringLiteral("response status code = 200"),
          QStringLiteral("Erreur lecture token Bridge : Réponse JSON Bridge invalide")}},
        {FakeBridge::Answer::raw(401, R"({"errors":[{"code":"x"}],"access_token":"secret-token"})"),
         QStringLiteral("ancien"),
         {QStringLiteral("response status code = 401"), QStringLiteral("Response Status Code = 401"),
          QStringLiteral("Response Header:")}},
    };
    for (const Cas& c : cas) {
        b->bridge.clearScripts();
        b->bridge.script(FakeBridge::kTokenPath, c.reponse);
        core->Edit2 = QStringLiteral("ancien");
        // Preset to see it cleared.
        btoken = QStringLiteral("x");
        Button2Click(ctx);
        EXPECT_EQ(core->Edit2, c.edit2) << c.reponse.body;
        EXPECT_EQ(btoken, "");
        EXPECT_EQ(lignes().mid(0, c.debut.size()), c.debut);
        // The token inside the 401 body must not reach Memo1.
        EXPECT_FALSE(memo1.toPlainText().contains(QStringLiteral("secret-token")));
    }
    // After the loop Memo1 holds the 401 case, whose body comes right after the "Response Body:"
    // heading.
    EXPECT_EQ(lignes()[lignes().size() - 2], "Response Body:");
}

TEST_F(BoutonsBridge, TokenButtonWithBridgeUnreachable)
{
    // With FakeBridge stopped, Edit2 is kept and Memo1 gets two lines: a connection failure
    // reason, then a non-empty message.
    b->bridge.stop();
    core->Edit2 = QStringLiteral("ancien");
    Button2Click(ctx);
    EXPECT_EQ(core->Edit2, "ancien");
    ASSERT_EQ(lignes().size(), 2);
    EXPECT_EQ(lignes()[0], "ConnectFailReason: 3");
    EXPECT_FALSE(lignes()[1].isEmpty());
}

// ---- Diagnostics ----

TEST_F(BoutonsBridge, ItemsListGoesToMemo2)
{
    b->bridge.addItem({.id = "9001", .providerId = "574"});
    // A valid token taken from the installation.
    core->Edit2 = b->token();
    Button8Click(ctx);
    EXPECT_EQ(memo1.toPlainText(), "response status code = 200");
    EXPECT_TRUE(memo2.toPlainText().contains(QStringLiteral("\"id\": 9001")));
    const FakeBridge::Request r = b->bridge.requests(FakeBridge::kItemsPath).at(0);
    // Unlike the session request, the items request carries no accept header and no query
    // parameters.
    EXPECT_FALSE(r.hasHeader("accept"));
    EXPECT_EQ(q(r.header("Authorization")), QStringLiteral("Bearer ") + core->Edit2);
    EXPECT_TRUE(r.params.empty());
}

TEST_F(BoutonsBridge, AccountsListRefreshesAndJournals)
{
    b->bridge.addItem({.id = "9001", .providerId = "574"});
    b->bridge.addAccount({.id = "1001", .itemId = "9001", .name = "Compte courant",
                          .iban = "FR7630001007941234567890185", .providerId = "574", .balance = "10.5"});
    // The accounts button obtains a token itself, shows it, refreshes once and journals a start
    // row and an end row.
    Button9Click(ctx);
    const QString token = q(b->bridge.issuedTokens().back());
    EXPECT_EQ(core->Edit2, token);
    EXPECT_EQ(btoken, token);
    EXPECT_EQ(rafraichis, 1);
    EXPECT_EQ(b->journal(QStringLiteral("COMPTES")),
              (QStringList{QStringLiteral("COMPTES|Chargement liste des comptes Bridge|DEBUT|Form2"),
                           QStringLiteral("COMPTES|Liste des comptes Bridge terminée|OK|Form2")}));
    EXPECT_EQ(b->scalar(QStringLiteral("SELECT account_id_bridge FROM T_COMPTES")), "1001");
    b->expectNoSecret({token});

    // The items cannot be read: the accounts are, and the line says what is missing.
    b->bridge.script(FakeBridge::kItemsPath, FakeBridge::Answer::error(500));
    Button9Click(ctx);
    EXPECT_EQ(rafraichis, 2);
    EXPECT_EQ(b->journal(QStringLiteral("COMPTES")).last(),
              QStringLiteral("COMPTES|Chargement des comptes Bridge incomplet : dates de fin de consentement non mises "
                             "à jour : réponse HTTP 500 de Bridge (page 1)|ECHEC|Form2"));
    b->bridge.clearScripts();

    // No token to be had: refused and journaled.
    core->Edit1.clear();
    core->Edit2.clear();
    b->dm().OublierTokenBridge();
    expect(Kind::Warning, QStringLiteral("Token Bridge manquant ou impossible à rafraîchir"));
    Button9Click(ctx);
    EXPECT_EQ(b->journal(QStringLiteral("COMPTES")).last(),
              "COMPTES|Liste comptes annulée : token Bridge manquant|ECHEC|Form2");
    EXPECT_EQ(rafraichis, 2);
}

} // namespace
