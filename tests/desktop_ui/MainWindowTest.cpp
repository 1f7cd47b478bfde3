// The main window over a real installation and the Bridge stand-in: level gates, accounts grid,
// owner name, double clicks, synchronisation from the button.
#include "DesktopUiSupport.h"

#include "bank/AccountsTestSupport.h"
#include "shell/ui/UForm2.h"
#include "support/BoitesOuvertes.h"
#include "support/FixedClock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMouseEvent>
#include <QFont>
#include <QPushButton>
#include <QTableView>
#include <QPlainTextEdit>
#include <QKeyEvent>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;
using accounts_test::BridgeInstallation;

// Each test starts with two providers on the server. The company email is filled, which is the
// field the start tests empty to force the company form.
class FenetrePrincipale : public DesktopUi {
protected:
    void SetUp() override
    {
        DesktopUi::SetUp();
        env.bridge.addProvider({"62", "Banque Soixante-Deux", "FR", ""});
        env.bridge.addProvider({"574", "Banque Test", "FR", ""});
        sql(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET email = 'compta@societe-test.example'"));
    }
    // The window is destroyed before the base TearDown, while the installation it uses still
    // exists.
    void TearDown() override
    {
        f.reset();
        DesktopUi::TearDown();
    }
    void sql(const QString& texte) { env.inst.db().exec(texte); }
    // compte inserts one account with the client name 'Client ' || iban and a balance of 12.5. An
    // empty finConsentement binds NULL rather than an empty string, so the consent colours treat
    // it as having no date.
    void compte(const QString& iban, const QString& type, const QString& banque, const QString& finConsentement = {})
    {
        SqlQuery q(env.inst.db(), QStringLiteral("INSERT INTO T_COMPTES (iban, type_compte, nom_banque, "
                                                 "date_fin_consentement, client_raison_sociale, dernier_solde_bridge) "
                                                 "VALUES (:i, :t, :b, :d, 'Client ' || :i, 12.5)"));
        q.bind("i", iban).bind("t", type).bind("b", banque);
        if (finConsentement.isEmpty()) q.bindNull("d");
        else q.bind("d", finConsentement);
        q.exec();
    }
    // ouvrir destroys any previous window before changing the current user, then builds a fresh
    // TForm2 with its controls and sets the core user field to SOC001. The window is not shown, so
    // tests call FormShow or show() themselves.
    TForm2& ouvrir(int niveau)
    {
        f.reset();
        env.dm().user_courant_niveau = niveau;
        env.dm().user_courant_login = QStringLiteral("MARIE");
        f = std::make_unique<TForm2>(env.dm(), env.inst.folder());
        f->CreerControles();
        f->core().Edit1 = QStringLiteral("SOC001");
        return *f;
    }
    // ligne returns the grid row holding the IBAN. An IBAN that is missing records a failure and
    // returns -1.
    int ligne(const QString& iban)
    {
        for (int i = 0; i < f->FQryComptes->rowCount(); ++i)
            if (f->FQryComptes->valeur(i, QStringLiteral("iban")) == iban) return i;
        ADD_FAILURE() << iban.toStdString();
        return -1;
    }
    QStringList journalForm2(const QString& op) { return env.journal(op).filter(QStringLiteral("|Form2")); }

    BridgeInstallation env;
    std::unique_ptr<TForm2> f;
};

TEST_F(FenetrePrincipale, LevelGatesAfterTheFirstShowing)
{
    // Each case gives a level and the expected state of three groups: administrator buttons, the
    // synchronisation button, and the statement and card buttons.
    struct Cas {
        int niveau;
        bool admin;   // logs, users, company, add account
        bool sync;    // Button4 enabled
        bool consult; // statements and cards enabled
    } cas[] = {{5, false, false, false}, {6, false, false, true}, {7, false, false, true}, {8, false, true, true},
               {9, true, true, true}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.niveau);
        TForm2& w = ouvrir(c.niveau);
        // The box is ticked before FormShow, so the final check proves FormShow clears it below
        // level 9 and leaves it ticked at level 9.
        w.chkReexportNiveau9->setChecked(true);
        w.FormShow();
        for (QWidget* b : {static_cast<QWidget*>(w.FBtnLogsModal), static_cast<QWidget*>(w.FBtnUtilisateursClarvel),
                           static_cast<QWidget*>(w.FBtnSociete), static_cast<QWidget*>(w.button3)})
            EXPECT_EQ(!b->isHidden(), c.admin) << b->objectName().toStdString();
        EXPECT_EQ(w.FBtnSociete->isEnabled(), c.admin);
        EXPECT_EQ(w.button3->isEnabled(), c.admin);
        EXPECT_EQ(w.Button4->isEnabled(), c.sync);
        EXPECT_EQ(w.Button4->toolTip(), "Synchronisation bancaire - niveaux 8 et 9");
        EXPECT_EQ(w.FBtnReleves->isEnabled(), c.consult);
        EXPECT_EQ(w.FBtnCartes->isEnabled(), c.consult);
        EXPECT_FALSE(w.FBtnCartes->isHidden());
        EXPECT_FALSE(w.FBtnCGV->isHidden());
        EXPECT_EQ(!w.chkReexportNiveau9->isHidden(), c.admin);
        EXPECT_EQ(w.chkReexportNiveau9->isChecked(), c.admin);
        // Always first in the strip, the hidden buttons stay hidden.
        EXPECT_EQ(w.Panel3->layout()->itemAt(0)->widget(), w.Button1);
        // Button1 keeps its design width of 109 at every level.
        EXPECT_EQ(w.Button1->width(), 109);
        // These controls stay hidden at every level, level 9 included.
        for (QWidget* h : {static_cast<QWidget*>(w.Button6), static_cast<QWidget*>(w.Button8),
                           static_cast<QWidget*>(w.Button9), static_cast<QWidget*>(w.Button10),
                           static_cast<QWidget*>(w.btnResetCacheBanques), static_cast<QWidget*>(w.Edit2)})
            EXPECT_TRUE(h->isHidden()) << h->objectName().toStdString();
    }
}

TEST_F(FenetrePrincipale, ToolButtonsKeepTheirWidthAndGrowWithALargerFont)
{
    TForm2& w = ouvrir(9);
    const QList<QPushButton*> outils = {w.Button1, w.FBtnLogsModal, w.FBtnUtilisateursClarvel, w.FBtnCartes,
                                        w.FBtnReleves, w.FBtnSociete, w.FBtnCGV};
    // The widths are design minimums in pixels, in the same order as outils. EXPECT_GE allows the
    // layout to make a button wider.
    const int largeurs[] = {109, 72, 125, 88, 118, 130, 72};
    w.resize(1400, 800);
    w.show();
    QApplication::processEvents();
    for (int i = 0; i < outils.size(); ++i) EXPECT_GE(outils[i]->width(), largeurs[i]) << outils[i]->text().toStdString();

    // A larger font never cuts a caption: each button is at least as wide as its text.
    QFont grande = w.font();
    // With a 22-pixel font and a 2400-pixel window there is room. Every button must then be wider
    // than the horizontal advance of its caption.
    grande.setPixelSize(22);
    w.setFont(grande);
    w.resize(2400, 800);
    QApplication::processEvents();
    for (QPushButton* b : outils)
        EXPECT_GT(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->text().toStdString();
    w.hide();
}

TEST_F(FenetrePrincipale, FirstShowingJournalsProvidersTokenAndEntryAndChecksTheVersionOnce)
{
    TForm2& w = ouvrir(9);
    w.FormShow();
    // The first showing journals the providers read, one entry line and the token. Edit2 shows the
    // same token that the core keeps.
    EXPECT_TRUE(journalForm2(QStringLiteral("PROVIDERS"))
                    .contains("PROVIDERS|FDMemTable1 : 2 providers | 62=True | 122=False|INFO|Form2"));
    EXPECT_EQ(journalForm2(QStringLiteral("PROGRAMME")), QStringList{QString::fromUtf8("PROGRAMME|Entrée dans le programme|OK|Form2")});
    EXPECT_FALSE(w.Edit2->text().isEmpty());
    EXPECT_EQ(w.Edit2->text(), w.core().Edit2);
    EXPECT_EQ(w.Edit1->text(), "SOC001");
    // A second FormShow must not check the version again, so the VERSION count stays at 1.
    w.FormShow();
    EXPECT_EQ(journalForm2(QStringLiteral("VERSION")).size(), 1);
    EXPECT_EQ(w.lblStatutSync->text(), "Aucune synchronisation effectuee");
}

TEST_F(FenetrePrincipale, TitleAndStatusBar)
{
    TForm2& w = ouvrir(8);
    // The title starts with the file version and ends with the company name, or "Non renseignee"
    // while raison_sociale is empty. The second status panel shows the login and the level.
    w.MettreAJourTitreApplication();
    EXPECT_TRUE(w.windowTitle().startsWith("Clarvel - FileVersion : ")) << w.windowTitle().toStdString();
    EXPECT_TRUE(w.windowTitle().endsWith(" - Societe : Non renseignee")) << w.windowTitle().toStdString();
    EXPECT_EQ(w.StatusPanel2->text(), "Utilisateur : MARIE   |   Niveau : 8");
    EXPECT_TRUE(w.StatusPanel1->text().startsWith("Programme : "));
    EXPECT_EQ(w.StatusPanel3->width(), 30);
    EXPECT_GE(w.StatusPanel2->width(), 240);

    sql(QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Societe Test SARL'"));
    // A login of only spaces is shown as "-". The title reads raison_sociale from the database
    // again and stores it in societe_courante_raison.
    env.dm().user_courant_login = QStringLiteral("  ");
    w.MettreAJourTitreApplication();
    EXPECT_TRUE(w.windowTitle().endsWith(" - Societe : Societe Test SARL"));
    EXPECT_EQ(env.dm().societe_courante_raison, "Societe Test SARL");
    EXPECT_EQ(w.StatusPanel2->text(), "Utilisateur : -   |   Niveau : 8");
}

// ChampCompteVisiblePourNiveau is tested on field names alone. The IBAN and client name show at
// both levels, balances only at level 9, and ids, paths and contact fields at neither, even when
// written in capitals and padded with spaces.
TEST(ChampsComptes, VisibleByLevel)
{
    struct Cas {
        const char* champ;
        bool niveau8;
        bool niveau9;
    } cas[] = {{"iban", true, true},
               {"dernier_solde_bridge", false, true},
               {"solde_initial", false, true},
               {"Instant_Balance", false, true},
               {" SOCIETE_ID ", false, false},
               {"chemin_compta", false, false},
               {"chemin_velmora", false, false},
               {"client_email", false, false},
               {"banque_contact_telephone", false, false},
               {"client_adresse", false, false},
               {"client_raison_sociale", true, true}};
    for (const Cas& c : cas) {
        EXPECT_EQ(ChampCompteVisiblePourNiveau(QString::fromLatin1(c.champ), 8), c.niveau8) << c.champ;
        EXPECT_EQ(ChampCompteVisiblePourNiveau(QString::fromLatin1(c.champ), 9), c.niveau9) << c.champ;
    }
}

TEST_F(FenetrePrincipale, AccountsColumnsFollowTheLevel)
{
    compte(QStringLiteral("FR7600000000000000000000001"), QStringLiteral("checking"), QStringLiteral("Banque Test"));
    for (int niveau : {8, 9}) {
        TForm2& w = ouvrir(niveau);
        w.RafraichirFenetreComptes();
        // cachee looks a column up by name and fails if it is absent, then returns whether the
        // grid hides it.
        auto cachee = [&](const char* champ) {
            const int c = w.FQryComptes->colonne(QString::fromLatin1(champ));
            EXPECT_GE(c, 0) << champ;
            return w.cxGridComptes->isColumnHidden(c);
        };
        EXPECT_EQ(cachee("dernier_solde_bridge"), niveau < 9);
        EXPECT_EQ(cachee("solde_initial"), niveau < 9);
        for (const char* c : {"societe_id", "chemin_compta", "client_email", "chemin_velmora", "client_telephone"})
            EXPECT_TRUE(cachee(c)) << c;
        EXPECT_FALSE(cachee("iban"));
        EXPECT_FALSE(cachee("observation"));
        const int client = w.FQryComptes->colonne(QStringLiteral("client_raison_sociale"));
        EXPECT_EQ(w.FQryComptes->headerData(client, Qt::Horizontal, Qt::DisplayRole).toString(),
                  QString::fromUtf8("Société / client"));
        // A column the design did not have gets its caption and width from its name.
        const int obs = w.FQryComptes->colonne(QStringLiteral("item_id_bridge"));
        EXPECT_EQ(w.FQryComptes->headerData(obs, Qt::Horizontal, Qt::DisplayRole).toString(), "item id bridge");
        EXPECT_EQ(w.cxGridComptes->columnWidth(obs), 135);
        // Designed widths are minimums: the IBAN column grows to a whole card IBAN.
        EXPECT_GE(w.cxGridComptes->columnWidth(w.FQryComptes->colonne(QStringLiteral("iban"))), 185);
    }
}

TEST(ConsentementsComptes, Colours)
{
    // Against 10 March 2026, an end date from today to 10 days ahead gives Orange (03-10, 03-20)
    // and 11 days gives Aucun (03-21). A past date gives Rouge, even with a time. A padded
    // dd/MM/yyyy date is read. Unparsable text, an impossible date, empty or null give Aucun.
    const QDate t(2026, 3, 10);
    struct Cas {
        QVariant valeur;
        TEtatConsentement attendu;
    } cas[] = {{QStringLiteral("2026-03-10"), TEtatConsentement::Orange},
               {QStringLiteral("2026-03-20"), TEtatConsentement::Orange},
               {QStringLiteral("2026-03-21"), TEtatConsentement::Aucun},
               {QStringLiteral("2026-03-09"), TEtatConsentement::Rouge},
               {QStringLiteral("2026-03-09 23:59:59"), TEtatConsentement::Rouge},
               {QStringLiteral(" 15/03/2026 "), TEtatConsentement::Orange},
               {QStringLiteral("pas une date"), TEtatConsentement::Aucun},
               {QStringLiteral("2026-02-30"), TEtatConsentement::Aucun},
               {QStringLiteral(""), TEtatConsentement::Aucun},
               {QVariant(), TEtatConsentement::Aucun}};
    for (const Cas& c : cas)
        EXPECT_EQ(EtatConsentement(c.valeur, t), c.attendu) << c.valeur.toString().toStdString();
}

TEST_F(FenetrePrincipale, ConsentColoursColourTheWholeRow)
{
    // The fixed clock makes today 10 March 2026. Accounts 1, 2 and 3 then fall in the Orange,
    // Rouge and Aucun cases, and account 4 has no end date.
    ScopedFixedClock horloge(QDateTime(QDate(2026, 3, 10), QTime(9, 0)));
    compte(QStringLiteral("FR7600000000000000000000001"), QStringLiteral("checking"), QStringLiteral("Banque A"),
           QStringLiteral("2026-03-20"));
    compte(QStringLiteral("FR7600000000000000000000002"), QStringLiteral("checking"), QStringLiteral("Banque B"),
           QStringLiteral("2026-03-09"));
    compte(QStringLiteral("FR7600000000000000000000003"), QStringLiteral("checking"), QStringLiteral("Banque C"),
           QStringLiteral("2026-03-21"));
    compte(QStringLiteral("FR7600000000000000000000004"), QStringLiteral("card"), QStringLiteral("Banque D / CARTE"));
    TForm2& w = ouvrir(9);
    w.RafraichirFenetreComptes();
    ASSERT_EQ(w.FQryComptes->rowCount(), 4);
    auto couleurs = [&](const char* iban, int colonne) {
        const QModelIndex i = w.FQryComptes->index(ligne(QString::fromLatin1(iban)), colonne);
        return std::make_pair(i.data(Qt::BackgroundRole).value<QBrush>().color(),
                              i.data(Qt::ForegroundRole).value<QBrush>().color());
    };
    // Columns 0, 1 and 5 all get the same pair of colours, showing the whole row is coloured:
    // black text for the Orange state and white text for Rouge.
    for (int colonne : {0, 1, 5}) {
        EXPECT_EQ(couleurs("FR7600000000000000000000001", colonne), std::make_pair(QColor("#FFC000"), QColor(Qt::black)));
        EXPECT_EQ(couleurs("FR7600000000000000000000002", colonne), std::make_pair(QColor("#DC3545"), QColor(Qt::white)));
    }
    // Rows with no colour return no BackgroundRole value at all, not a default brush.
    EXPECT_FALSE(w.FQryComptes->index(ligne(QStringLiteral("FR7600000000000000000000003")), 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(w.FQryComptes->index(ligne(QStringLiteral("FR7600000000000000000000004")), 0).data(Qt::BackgroundRole).isValid());

    w.resize(1280, 760);
    w.show();
    capture(&w, QStringLiteral("fenetre_principale"));
    w.hide();
}

TEST_F(FenetrePrincipale, OwnerNameIsSetThenEmptiedOnConfirmation)
{
    compte(QStringLiteral("FR7600000000000000000000001"), QStringLiteral("checking"), QStringLiteral("Banque A"));
    TForm2& w = ouvrir(9);
    w.RafraichirFenetreComptes();
    // With no current cell in the grid, the button only asks the user to select an account first.
    expect(Kind::Information, QString::fromUtf8("Sélectionne d'abord un compte bancaire dans la grille."));
    w.BtnRenseignerSocieteClick();

    w.cxGridComptes->setCurrentIndex(w.FQryComptes->index(0, 1));
    // The typed name is trimmed: "  Nouvelle SARL " is stored as "Nouvelle SARL", with
    // user_modification set to the current login. The grid row is updated as well.
    scripted->expectInput(QString::fromUtf8("Nom de la société ou du client propriétaire"), true, QStringLiteral("  Nouvelle SARL "));
    w.BtnRenseignerSocieteClick();
    EXPECT_EQ(env.scalar(QStringLiteral("SELECT client_raison_sociale || '|' || user_modification FROM T_COMPTES")),
              "Nouvelle SARL|MARIE");
    EXPECT_EQ(w.FQryComptes->valeur(0, QStringLiteral("client_raison_sociale")), "Nouvelle SARL");

    // Cancelled, then emptied but not confirmed: nothing changes.
    w.cxGridComptes->setCurrentIndex(w.FQryComptes->index(0, 1));
    // A cancelled input changes nothing and asks nothing more.
    scripted->expectInput(QString::fromUtf8("propriétaire"), false);
    w.BtnRenseignerSocieteClick();
    // A single space counts as empty and asks for confirmation. Declining it leaves the name in
    // place.
    scripted->expectInput(QString::fromUtf8("propriétaire"), true, QStringLiteral(" "));
    expect(Kind::Question, QString::fromUtf8("Le nom société/client est vide. Confirmer l'effacement ?"), false);
    w.BtnRenseignerSocieteClick();
    EXPECT_EQ(env.scalar(QStringLiteral("SELECT client_raison_sociale FROM T_COMPTES")), "Nouvelle SARL");

    // A confirmed empty name is stored as an empty string, not NULL, since COALESCE returns ''
    // rather than 'NULL'.
    scripted->expectInput(QString::fromUtf8("propriétaire"), true, QString());
    expect(Kind::Question, QString::fromUtf8("Confirmer l'effacement"), true);
    w.BtnRenseignerSocieteClick();
    EXPECT_EQ(env.scalar(QStringLiteral("SELECT COALESCE(client_raison_sociale, 'NULL') FROM T_COMPTES")), "");
    const QStringList j = env.journal(QStringLiteral("COMPTES")).filter(QStringLiteral("|Form2"));
    // Five clicks leave two journal lines, the first being the naming with the account id and the
    // new name.
    ASSERT_EQ(j.size(), 2);
    EXPECT_TRUE(j[0].startsWith(QString::fromUtf8("COMPTES|Nom société/client renseigné pour compte_id=")));
    EXPECT_TRUE(j[0].endsWith(QStringLiteral(" : Nouvelle SARL|OK|Form2")));
}

TEST_F(FenetrePrincipale, DoubleClickOpensCardsOrStatementsWithTheLeftButtonOnly)
{
    compte(QStringLiteral("FR7600000000000000000000001"), QStringLiteral("checking"), QStringLiteral("Banque A"));
    compte(QStringLiteral("FR7600000000000000000000002"), QStringLiteral("card"), QStringLiteral("Banque B"));
    compte(QStringLiteral("FR7600000000000000000000003"), QStringLiteral("checking"), QStringLiteral("Banque C / carte"));
    TForm2& w = ouvrir(9);
    w.RafraichirFenetreComptes();
    // doubleClic sends a double click at the centre of the row's column-1 cell into the grid
    // viewport, passing the chosen button as both the button and the buttons state.
    auto doubleClic = [&](const char* iban, Qt::MouseButton bouton) {
        const QModelIndex i = w.FQryComptes->index(ligne(QString::fromLatin1(iban)), 1);
        const QPointF p = w.cxGridComptes->visualRect(i).center();
        QMouseEvent e(QEvent::MouseButtonDblClick, p, w.cxGridComptes->viewport()->mapToGlobal(p), bouton, bouton,
                      Qt::NoModifier);
        QApplication::sendEvent(w.cxGridComptes->viewport(), &e);
    };
    w.resize(1280, 760);
    w.show();
    struct Cas {
        const char* iban;
        const char* fenetre;
        const char* genre;
    } cas[] = {{"FR7600000000000000000000001", "FormRelevesBancairesModal", "compte"},
               {"FR7600000000000000000000002", "FormCartesBancairesModal", "carte"},
               {"FR7600000000000000000000003", "FormCartesBancairesModal", "carte"}};
    for (const Cas& c : cas) {
        QString vue;
        int suspension = -1;
        // The accounts have no entries yet: the window says so as it loads.
        expect(Kind::Information, QStringLiteral("Aucune ecriture trouvee pour cette selection."));
        quandModal([&](QWidget* m) {
            vue = m->objectName();
            // While the modal is open, the inactivity suspension counter is 1. It returns to 0
            // once the modal closes.
            suspension = w.core().inactivite.FSuspensionInactivite;
        });
        doubleClic(c.iban, Qt::LeftButton);
        EXPECT_EQ(vue, QString::fromLatin1(c.fenetre)) << c.iban;
        EXPECT_EQ(suspension, 1);
        EXPECT_EQ(w.core().inactivite.FSuspensionInactivite, 0);
        EXPECT_EQ(env.journal(QStringLiteral("HISTORIQUE")).last(),
                  QStringLiteral("HISTORIQUE|Ouverture historique complet du compte ") + QString::fromLatin1(c.iban) +
                      QStringLiteral(" (") + QString::fromLatin1(c.genre) + QStringLiteral(")|OK|Comptes"));
    }
    const auto avant = env.journal(QStringLiteral("HISTORIQUE")).size();
    // A right-button double click opens no window and adds no HISTORIQUE line.
    doubleClic("FR7600000000000000000000001", Qt::RightButton);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(env.journal(QStringLiteral("HISTORIQUE")).size(), avant);
    w.hide();
}

TEST_F(FenetrePrincipale, CompanyFormRefusedBelowLevelNine)
{
    TForm2& w = ouvrir(8);
    // Level 8 is refused the company form with a warning and a DROITS line that names the login.
    expect(Kind::Warning, QStringLiteral("Identification societe reservee au niveau 9 (administrateur)."));
    w.BtnSocieteClick();
    EXPECT_EQ(env.journal(QStringLiteral("DROITS")),
              QStringList{"DROITS|Tentative d'ouverture Identification societe refusee pour MARIE|REFUSE|Societe"});
}

TEST_F(FenetrePrincipale, SynchronisationFromTheButtonShowsProgressThenTheAccounts)
{
    // One item, one account and one transaction on the server, so the synchronisation reports 1
    // new entry and the grid shows that single account.
    env.bridge.addItem({.id = "9001", .providerId = "574", .authenticationExpiresAt = "2030-01-01T00:00:00.000Z"});
    env.bridge.addAccount({.id = "1001", .itemId = "9001", .name = "Compte courant", .iban = "FR7630001007941234567890185",
                           .providerId = "574", .balance = "1520.35"});
    env.bridge.addTransaction({.id = "38000000000001", .accountId = "1001", .amount = "-12.5",
                               .cleanDescription = "CB CAFE", .date = "2026-03-05",
                               .updatedAt = "2026-03-06T08:00:00.000Z"});
    TForm2& w = ouvrir(9);
    w.FormShow();
    bool fenetreVue = false;
    bool saisieBloquee = true;
    // The progress hook wraps the real handler. The first time the progress window is visible, its
    // size is checked and it is captured. Each step then tries to close the main window before
    // forwarding the step to SyncProgressHandler.
    env.dm().OnSyncProgress = [&](const QString& etape) {
        if (w.FFenSync && w.FFenSync->isVisible() && !fenetreVue) {
            fenetreVue = true;
            EXPECT_EQ(w.FFenSync->size(), QSize(420, 120));
            capture(w.FFenSync, QStringLiteral("fenetre_synchronisation"));
        }
        // The window refuses to close in the middle of the run.
        saisieBloquee = saisieBloquee && !w.close();
        w.core().SyncProgressHandler(etape);
    };
    expect(Kind::Information, QStringLiteral("Synchronisation terminee. 1 nouvelle(s) ecriture(s) ajoutee(s)."));
    w.Button4Click();
    EXPECT_TRUE(fenetreVue);
    EXPECT_TRUE(saisieBloquee);
    // When the run ends, the progress window pointer is cleared and the running flag is reset. The
    // accounts grid and the last-sync grid are refilled, and the status label turns green
    // (#008000).
    EXPECT_EQ(w.FFenSync, nullptr);
    EXPECT_FALSE(w.core().FSyncEnCours);
    ASSERT_EQ(w.FQryComptes->rowCount(), 1);
    EXPECT_EQ(w.FQryComptes->valeur(0, QStringLiteral("iban")), "FR7630001007941234567890185");
    EXPECT_TRUE(w.lblStatutSync->text().startsWith("Derniere synchronisation le ")) << w.lblStatutSync->text().toStdString();
    EXPECT_TRUE(w.lblStatutSync->text().endsWith(" --- 1 nouvelle(s) ecriture(s) au total"));
    EXPECT_TRUE(w.lblStatutSync->styleSheet().contains("#008000"));
    EXPECT_EQ(w.cxGridDerniereSync->model()->rowCount(), 1);
    EXPECT_EQ(w.cbCompteExport->itemText(0), "-- Tous les comptes --");
}

// The box of a token that cannot be had shows once the progress window is gone, not under it.
TEST_F(FenetrePrincipale, TheMissingTokenBoxShowsWithTheProgressWindowClosed)
{
    TForm2& w = ouvrir(9);
    // The global Client_Secret is saved and replaced by one the server refuses. Remise's
    // destructor puts it back however the test ends.
    const QString secret = Client_Secret;
    Client_Secret = QStringLiteral("secret-refuse");
    struct Remise {
        QString secret;
        ~Remise() { Client_Secret = secret; }
    } remise{secret};
    bool progressionVue = false;
    // The hook that shows the progress window is wrapped, so the test can note that the window
    // really appeared before the token failed.
    auto afficher = w.core().crochets.afficherFenetreSync;
    w.core().crochets.afficherFenetreSync = [&] {
        afficher();
        progressionVue = w.FFenSync && w.FFenSync->isVisible();
    };
    int boites = 0;
    // Every box goes through BoitesOuvertes with this callback. When the box opens, the progress
    // window must already be gone and the running flag cleared.
    setPrompts(std::make_shared<BoitesOuvertes>(scripted, [&](const QString&) {
        ++boites;
        EXPECT_TRUE(w.FFenSync == nullptr || !w.FFenSync->isVisible()) << "the progress window covers the box";
        EXPECT_FALSE(w.core().FSyncEnCours);
    }));
    expect(Kind::Information, QStringLiteral("Token Bridge manquant ou impossible a rafraichir"));
    w.Button4Click();
    EXPECT_TRUE(progressionVue);
    EXPECT_EQ(boites, 1);
    EXPECT_EQ(w.FFenSync, nullptr);
}

TEST_F(FenetrePrincipale, SynchronisationRefusedAtLevelSeven)
{
    TForm2& w = ouvrir(7);
    // Level 7 is refused the synchronisation with a warning and a DROITS line, and no transaction
    // request reaches the server.
    expect(Kind::Warning, QStringLiteral("Synchronisation reservee aux niveaux 8 et 9."));
    w.Button4Click();
    EXPECT_EQ(env.journal(QStringLiteral("DROITS")),
              QStringList{"DROITS|Tentative de synchronisation manuelle refusee pour MARIE|REFUSE|Form2.Button4Click"});
    EXPECT_TRUE(env.bridge.requests("/v3/aggregation/transactions").empty());
}

TEST_F(FenetrePrincipale, BanksListOpensWithTheIdleCloseSuspended)
{
    // Level 6 can open the banks list. The inactivity suspension is 1 while the list is open and 0
    // after it closes.
    TForm2& w = ouvrir(6);
    int suspension = -1;
    QString nom;
    quandModal([&](QWidget* m) {
        nom = m->objectName();
        suspension = w.core().inactivite.FSuspensionInactivite;
    });
    w.Button1->click();
    EXPECT_EQ(nom, "FormListeBanques");
    EXPECT_EQ(suspension, 1);
    EXPECT_EQ(w.core().inactivite.FSuspensionInactivite, 0);
}

TEST_F(FenetrePrincipale, HiddenExportPageSelectionAndLevelRules)
{
    compte(QStringLiteral("FR7600000000000000000000001"), QStringLiteral("checking"), QStringLiteral("Banque A"));
    TForm2& w = ouvrir(6);
    // The combo starts with an "all accounts" entry that maps to an empty IBAN, followed by one
    // entry per account.
    w.RafraichirComboComptes();
    ASSERT_EQ(w.cbCompteExport->count(), 2);
    EXPECT_EQ(w.cbCompteExport->itemText(0), "-- Tous les comptes --");
    EXPECT_EQ(w.GetIbanSelectionne(), "");
    w.cbCompteExport->setCurrentIndex(1);
    EXPECT_EQ(w.GetIbanSelectionne(), "FR7600000000000000000000001");
    // A refill keeps the chosen account.
    w.RafraichirComboComptes();
    EXPECT_EQ(w.GetIbanSelectionne(), "FR7600000000000000000000001");
    expect(Kind::Information, QStringLiteral("Pas de selection"));
    w.BtnGoExportClick();

    // Button11Click at level 6 is refused and journaled. At level 7 it runs the export, which
    // journals a start line and an OK line with 0 entries, since no transaction exists.
    w.Button11Click();
    EXPECT_EQ(env.journal(QStringLiteral("DROITS")),
              QStringList{"DROITS|Tentative d'export refusee pour MARIE|REFUSE|Form2.Button11Click"});
    env.dm().user_courant_niveau = 7;
    w.Button11Click();
    EXPECT_EQ(env.journal(QStringLiteral("EXPORT")),
              (QStringList{QString::fromUtf8("EXPORT|Lancement export comptable. Mode demandé=EXPORT|DEBUT|Form2"),
                           QString::fromUtf8("EXPORT|0 écriture(s) exportée(s)|OK|Form2")}));
}

TEST_F(FenetrePrincipale, TokenButtonShowsTheNewTokenInTheWindow)
{
    TForm2& w = ouvrir(6);
    // Edit2 is empty until the token button fills it with the core token, and Memo1 then shows the
    // response status code.
    ASSERT_TRUE(w.Edit2->text().isEmpty());
    w.Button2->click();
    EXPECT_FALSE(w.Edit2->text().isEmpty());
    EXPECT_EQ(w.Edit2->text(), w.core().Edit2);
    EXPECT_TRUE(w.Memo1->toPlainText().contains("response status code = ")) << w.Memo1->toPlainText().toStdString();
    // What is typed in the user field is what the next request uses.
    w.Edit1->selectAll();
    // Each key event carries the character as its text, and that text is what the line edit
    // inserts. selectAll() first makes typing replace SOC001, and core().Edit1 follows the field.
    for (QChar ch : QStringLiteral("INCONNU")) {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w.Edit1, &e);
    }
    EXPECT_EQ(w.core().Edit1, "INCONNU");
}

} // namespace
