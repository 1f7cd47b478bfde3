// Account owners and the link journal, with their window driven headless.
#include "DesktopUiSupport.h"

#include "bank/UBridgeProprietaires.h"
#include "bank/ui/UBridgeProprietaires.h"
#include "platform/Clock.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;

class Proprietaires : public DesktopUi {
protected:
    // Saves an owner through TBridgeProprietaires::Sauver with id 0 and empty telephone and
    // observation. A refusal fails the test with Sauver's own message, and the id Sauver writes
    // back into id is returned, so callers get the new row's key.
    qint64 ajouter(const QString& nom, const QString& email)
    {
        qint64 id = 0;
        TBridgeProprietaireCompte s;
        QString m;
        EXPECT_TRUE(TBridgeProprietaires::Sauver(inst.db(), id, nom, email, {}, {}, s, m)) << m.toStdString();
        return id;
    }
    QString owners()
    {
        return inst.scalar(QStringLiteral("SELECT group_concat(proprietaire_id || '=' || nom || '/' || email, ';') "
                                          "FROM (SELECT * FROM T_PROPRIETAIRES_COMPTES ORDER BY proprietaire_id)"));
    }
    // Each test builds a fresh fixture, so each starts from its own installation whose database
    // the helpers and the window share.
    TempInstallation inst;
};

TEST_F(Proprietaires, NewOwnerFromTheDefaultsIsSavedAndReturned)
{
    // Zeta is saved first, so the grid holds one row and the owner created through the window gets
    // id 2.
    ajouter(QStringLiteral("Zeta"), QStringLiteral("zeta@client.fr"));
    // quandModal sets vu once the handler has run, so a window that never opens fails the test
    // instead of passing silently.
    bool vu = false;
    quandModal(
        [&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "Proprietaire du compte bancaire");
            EXPECT_EQ(child<QLineEdit>(w, "EditNom")->text(), "Client Alpha");
            EXPECT_EQ(child<QLineEdit>(w, "EditEmail")->text(), "alpha@client.fr");
            QAbstractItemModel* m = child<QTableView>(w, "DBGrid1")->model();
            ASSERT_EQ(m->columnCount(), 5);
            const QStringList titres{"ID", "Societe / client", "Email", "Telephone", "Observation"};
            for (int c = 0; c < 5; ++c) EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), titres[c]);
            EXPECT_EQ(m->rowCount(), 1);
            // The telephone is typed with spaces around it, and the stored value is checked
            // without them.
            child<QLineEdit>(w, "EditTelephone")->setText(QStringLiteral(" 01 02 03 04 05 "));
            capture(w, QStringLiteral("proprietaires"));
            child<QPushButton>(w, "BtnSelectionner")->click();
        },
        &vu);
    qint64 id = 0;
    QString nom, email;
    // The default name and email are passed with stray spaces. The window shows them trimmed, and
    // since neither matches Zeta, the selection inserts a new active owner created by SYSTEM.
    EXPECT_TRUE(TFormBridgeProprietaires::SelectionnerProprietaire(inst.db(), id, nom, email,
                                                                   QStringLiteral(" Client Alpha "),
                                                                   QStringLiteral("alpha@client.fr ")));
    EXPECT_TRUE(vu);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(nom, "Client Alpha");
    EXPECT_EQ(email, "alpha@client.fr");
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT telephone || '|' || actif || '|' || user_creation FROM "
                                         "T_PROPRIETAIRES_COMPTES WHERE proprietaire_id = 2")),
              "01 02 03 04 05|1|SYSTEM");
}

TEST_F(Proprietaires, AKnownEmailInAnotherCaseUpdatesThatOwner)
{
    // The typed email differs from the stored one only by case. Saving must update this owner
    // rather than insert a second one, and must store the casing as typed.
    const qint64 id = ajouter(QStringLiteral("Alpha"), QStringLiteral("alpha@client.fr"));
    TFormBridgeProprietaires f(nullptr);
    f.Init(inst.db(), {}, {});
    f.show();
    f.EditNom->setText(QStringLiteral("Alpha SARL"));
    f.EditEmail->setText(QStringLiteral("Alpha@Client.FR"));
    // expect registers the information message the scripted prompts must receive, so it is set
    // before the click that shows it.
    expect(Kind::Information, QStringLiteral("Proprietaire du compte bancaire enregistre."));
    child<QPushButton>(&f, "BtnEnregistrer")->click();
    EXPECT_EQ(f.CurrentId(), id);
    EXPECT_EQ(owners(), QStringLiteral("%1=Alpha SARL/Alpha@Client.FR").arg(id));
}

TEST_F(Proprietaires, NothingTypedSelectsTheHighlightedRowAndSavesItAgain)
{
    ajouter(QStringLiteral("Beta"), QStringLiteral("beta@client.fr"));
    const qint64 alpha = ajouter(QStringLiteral("Alpha"), QStringLiteral("alpha@client.fr"));
    // Clearing date_modification means any date read afterwards can only come from the selection
    // saving the row again.
    inst.db().exec(QStringLiteral("UPDATE T_PROPRIETAIRES_COMPTES SET date_modification = NULL"));
    // While horloge is in scope, the program's clock reads 2026-03-04 10:11:12, which is the stamp
    // checked below.
    ScopedFixedClock horloge(QDateTime(QDate(2026, 3, 4), QTime(10, 11, 12)));
    TFormBridgeProprietaires f(nullptr);
    f.Init(inst.db(), {}, {});
    f.show();
    // Ordered by name: Alpha first.
    f.DBGrid1->setCurrentIndex(f.DBGrid1->model()->index(0, 1));
    // With both edits left empty, the click takes the highlighted owner and saves it again,
    // stamping the modification date and time from the clock.
    child<QPushButton>(&f, "BtnSelectionner")->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_EQ(f.Selection().ProprietaireId, alpha);
    EXPECT_EQ(f.Selection().Email, "alpha@client.fr");
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT date_modification || ' ' || heure_modification FROM "
                                         "T_PROPRIETAIRES_COMPTES WHERE nom = 'Alpha'")),
              "2026-03-04 10:11:12");
}

TEST_F(Proprietaires, RefusedEntriesKeepTheWindowOpen)
{
    struct Cas {
        const char* nom;
        const char* email;
        const char* message;
    };
    // The cases are an empty name, an empty email, a blank email and an email without '@'. Each
    // must show its message and leave the window open with the email still as typed.
    const Cas cas[] = {
        {"", "a@b.fr", "Le nom du client ou de la societe est obligatoire."},
        {"Alpha", "", "Email obligatoire et valide."},
        {"Alpha", "   ", "Email obligatoire et valide."},
        {"Alpha", "alpha.client.fr", "Email obligatoire et valide."},
    };
    TFormBridgeProprietaires f(nullptr);
    f.Init(inst.db(), {}, {});
    f.show();
    for (const Cas& c : cas) {
        f.EditNom->setText(QString::fromUtf8(c.nom));
        f.EditEmail->setText(QString::fromUtf8(c.email));
        expect(Kind::Information, QString::fromUtf8(c.message));
        child<QPushButton>(&f, "BtnSelectionner")->click();
        EXPECT_TRUE(f.isVisible()) << c.email;
        EXPECT_EQ(f.EditEmail->text(), QString::fromUtf8(c.email));
    }
    // None of the refused entries reached the table.
    EXPECT_EQ(owners(), "");

    // An e-mail another owner holds exactly is refused by the database: shown, nothing selected.
    ajouter(QStringLiteral("Alpha"), QStringLiteral("alpha@client.fr"));
    const qint64 beta = ajouter(QStringLiteral("Beta"), QStringLiteral("beta@client.fr"));
    // The owners were written behind the window's back, so ChargerListe reloads the grid. Sorted
    // by name, row 1 is Beta, and ChargerCourantDepuisQuery makes it the current owner.
    f.ChargerListe();
    f.DBGrid1->setCurrentIndex(f.DBGrid1->model()->index(1, 0));
    f.ChargerCourantDepuisQuery();
    EXPECT_EQ(f.CurrentId(), beta);
    f.EditEmail->setText(QStringLiteral("alpha@client.fr"));
    // Giving Beta the email Alpha already holds breaks the database's uniqueness rule. That error
    // must reach an error prompt, and no owner is selected.
    expect(Kind::Error, QStringLiteral("UNIQUE"));
    child<QPushButton>(&f, "BtnSelectionner")->click();
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.Selection().ProprietaireId, 0);
}

TEST_F(Proprietaires, CancelReturnsNothing)
{
    quandModal([](QWidget* w) { child<QPushButton>(w, "BtnAnnuler")->click(); });
    // id, nom and email start non-empty so that clearing them on cancel can be seen.
    qint64 id = 7;
    QString nom = QStringLiteral("x"), email = QStringLiteral("y");
    EXPECT_FALSE(TFormBridgeProprietaires::SelectionnerProprietaire(inst.db(), id, nom, email, {}, {}));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(nom, "");
    EXPECT_EQ(email, "");
}

TEST_F(Proprietaires, LinkJournalRowIsDatedByTheClock)
{
    // The fixed clock supplies date_envoi and heure_envoi, formatted as 2026-05-06 and 07:08:09.
    // The JSON argument is not among the columns checked.
    ScopedFixedClock horloge(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
    TFormBridgeProprietaires::JournaliserLien(inst.db(), 3, QStringLiteral("Alpha"), QStringLiteral("a@b.fr"),
                                              QStringLiteral("https://connect.example/x"),
                                              QStringLiteral("{\n  \"url\": \"x\"\n}"), QStringLiteral("OK"),
                                              QStringLiteral("Lien envoye"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT proprietaire_id || '|' || nom || '|' || email || '|' || lien_bridge "
                                         "|| '|' || date_envoi || '|' || heure_envoi || '|' || resultat || '|' || "
                                         "message FROM T_ENVOIS_LIENS_BRIDGE")),
              "3|Alpha|a@b.fr|https://connect.example/x|2026-05-06|07:08:09|OK|Lien envoye");
}

} // namespace
