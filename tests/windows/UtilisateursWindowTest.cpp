// The user management window: who may open it, the order of the save checks, the protections of
// the account in use, of administrators and of the last administrator, and the delete.
#include "FenetresTestSupport.h"
#include "access/UORVSecurityUsers.h"
#include "access/ui/UGestionUtilisateurs.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace fenetres_test;

namespace {

// The fixed clock is built before the installation, so everything recorded during a test carries
// its date and time; each test starts with the single administrator ADMIN.
class Utilisateurs : public AvecPrompts {
protected:
    void SetUp() override
    {
        AvecPrompts::SetUp();
        QString m;
        // m receives the reason for a failed creation, printed if the assertion fails.
        ASSERT_TRUE(TORVSecurityUsers::CreerAdministrateurInitial(inst.db(), QStringLiteral("ADMIN"),
                                                                  QStringLiteral("Admin"), QStringLiteral("a@x.fr"),
                                                                  QStringLiteral("Secret123"), m))
            << m.toStdString();
    }
    // Init takes the signed-in login but no level: the level gate sits in Ouvrir, tested
    // separately.
    std::unique_ptr<TGestionUtilisateurs> ouvrir(const QString& login = QStringLiteral("ADMIN"))
    {
        auto f = std::make_unique<TGestionUtilisateurs>();
        f->Init(&inst.db(), login);
        f->show();
        return f;
    }
    void creer(QWidget* f, const QString& login, int niveau)
    {
        enfant<QPushButton>(f, "BtnNouveau")->click();
        remplirUtilisateur(f, login, login + QStringLiteral("@x.fr"), QStringLiteral("Passe1234"), niveau);
        attendre(Prompts::Kind::Information, QStringLiteral("Utilisateur enregistre."));
        enfant<QPushButton>(f, "BtnEnregistrer")->click();
    }
    // Returns one value as text; c may be a whole SQL expression, and both arguments are pasted
    // into the query as they are.
    QString col(const QString& login, const QString& c)
    {
        return inst.scalar(QStringLiteral("SELECT %1 FROM T_USERS WHERE user_login = '%2'").arg(c, login));
    }
    ScopedFixedClock clock{QDateTime(QDate(2026, 3, 15), QTime(9, 0, 0))};
    TempInstallation inst;
};

// Levels 6 to 8 are refused with a warning, a connection that is not open gives an error, and only
// level 9 with an open database shows the window, even with a lower-case login.
TEST_F(Utilisateurs, OnlyLevelNineOpensTheWindow)
{
    for (int niveau : {6, 7, 8}) {
        attendre(Prompts::Kind::Warning, QStringLiteral("La gestion des utilisateurs est reservee au niveau 9 (administrateur)."));
        TGestionUtilisateurs::Ouvrir(&inst.db(), QStringLiteral("ADMIN"), niveau);
    }
    SqlConnection fermee;
    attendre(Prompts::Kind::Error, QStringLiteral("Base SQLite non connectee."));
    TGestionUtilisateurs::Ouvrir(&fermee, QStringLiteral("ADMIN"), 9);
    bool vue = false;
    surProchainModal([&](QWidget* w) {
        vue = true;
        EXPECT_EQ(w->windowTitle(), "Utilisateurs Clarvel");
        EXPECT_EQ(enfant<QTableView>(w, "lvUsers")->model()->rowCount(), 1);
        enfant<QPushButton>(w, "BtnFermer")->click();
    });
    TGestionUtilisateurs::Ouvrir(&inst.db(), QStringLiteral("admin"), 9);
    EXPECT_TRUE(vue);
}

TEST_F(Utilisateurs, SaveChecksComeInTheirOrder)
{
    auto f = ouvrir();
    struct Cas {
        QString login, email, mdp, message;
    };
    // Each case passes the checks before its own and fails at its own, so the cases show the
    // order: login, password for a new user, email, password length, then uniqueness.
    const std::vector<Cas> cas = {
        {QStringLiteral("  "), QStringLiteral(""), QStringLiteral(""), QStringLiteral("Le login est obligatoire.")},
        {QStringLiteral("LEA"), QStringLiteral(""), QStringLiteral("   "),
         QStringLiteral("Le mot de passe est obligatoire pour un nouvel utilisateur.")},
        {QStringLiteral("LEA"), QStringLiteral("@x.fr"), QStringLiteral("Passe1234"),
         QStringLiteral("Un email valide est obligatoire pour recuperer le mot de passe.")},
        {QStringLiteral("LEA"), QStringLiteral("lea.x.fr"), QStringLiteral("Passe1234"),
         QStringLiteral("Un email valide est obligatoire pour recuperer le mot de passe.")},
        {QStringLiteral("LEA"), QStringLiteral("lea@x.fr"), QStringLiteral("court1"), QStringLiteral("8")},
        // Logins are unique whatever their case.
        {QStringLiteral("admin"), QStringLiteral("lea@x.fr"), QStringLiteral("Passe1234"),
         QStringLiteral("Ce login existe deja. Choisissez-en un autre.")},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.message.toStdString());
        remplirUtilisateur(f.get(), c.login, c.email, c.mdp, 7);
        attendre(Prompts::Kind::Warning, c.message);
        enfant<QPushButton>(f.get(), "BtnEnregistrer")->click();
    }
    // No refused case wrote a row: ADMIN is still alone.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_USERS")), "1");

    creer(f.get(), QStringLiteral("LEA"), 7);
    // Level 7 gets EXPORT rights, and the creation records the fixed clock and the creator ADMIN.
    EXPECT_EQ(col(QStringLiteral("LEA"), QStringLiteral("niveau_acces||'|'||user_droits||'|'||user_actif||'|'||"
                                                        "date_creation||'|'||heure_creation||'|'||user_creation")),
              "7|EXPORT|1|2026-03-15|09:00:00|ADMIN");
    EXPECT_TRUE(TORVSecurityUsers::VerifierHashMotDePasse(QStringLiteral("Passe1234"),
                                                         col(QStringLiteral("LEA"), QStringLiteral("password_hash"))));
    EXPECT_EQ(enfant<QTableView>(f.get(), "lvUsers")->model()->rowCount(), 2);
    EXPECT_TRUE(inst.journal(QStringLiteral("UTILISATEUR_CREATION")).first().contains(QStringLiteral("Utilisateur Clarvel cree : LEA")));
    capture(f.get(), QStringLiteral("utilisateurs"));
}

TEST_F(Utilisateurs, SignedInAccountAndLastAdministratorAreProtected)
{
    auto f = ouvrir();
    // Selecting the signed-in administrator locks login, level, active flag and delete; saving a
    // lowered level is still refused with a warning.
    choisirUtilisateur(f.get(), QStringLiteral("ADMIN"));
    EXPECT_FALSE(enfant<QLineEdit>(f.get(), "EditLogin")->isEnabled());
    EXPECT_FALSE(enfant<QComboBox>(f.get(), "ComboNiveau")->isEnabled());
    EXPECT_FALSE(enfant<QCheckBox>(f.get(), "CheckActif")->isEnabled());
    EXPECT_FALSE(enfant<QPushButton>(f.get(), "BtnSupprimer")->isEnabled());
    remplirUtilisateur(f.get(), {}, QStringLiteral("a@x.fr"), {}, 8);
    attendre(Prompts::Kind::Warning, QStringLiteral("Le compte administrateur actuellement connecte ne peut pas etre desactive ni retrograde."));
    enfant<QPushButton>(f.get(), "BtnEnregistrer")->click();

    // A second administrator without password cannot sign in: it does not count.
    creer(f.get(), QStringLiteral("BOB"), 9);
    // With an empty hash BOB cannot sign in, so he is not counted and ADMIN stays the last active
    // administrator.
    inst.scalar(QStringLiteral("UPDATE T_USERS SET password_hash = '' WHERE user_login = 'BOB'"));
    auto g = ouvrir(QStringLiteral("BOB"));
    choisirUtilisateur(g.get(), QStringLiteral("ADMIN"));
    // From BOB's window, clearing ADMIN's active flag is refused and user_actif stays 1.
    remplirUtilisateur(g.get(), {}, QStringLiteral("a@x.fr"), {}, 9, false);
    attendre(Prompts::Kind::Warning, QStringLiteral("Impossible : cet utilisateur est le dernier administrateur actif.\n"
                                                    "Creez ou activez un autre administrateur avant de le modifier."));
    enfant<QPushButton>(g.get(), "BtnEnregistrer")->click();
    EXPECT_EQ(col(QStringLiteral("ADMIN"), QStringLiteral("user_actif")), "1");

    // Once BOB has a password, ADMIN may be lowered.
    choisirUtilisateur(g.get(), QStringLiteral("BOB"));
    remplirUtilisateur(g.get(), {}, QStringLiteral("bob@x.fr"), QStringLiteral("Nouveau99"), 9);
    attendre(Prompts::Kind::Information, QStringLiteral("Utilisateur enregistre."));
    enfant<QPushButton>(g.get(), "BtnEnregistrer")->click();
    choisirUtilisateur(g.get(), QStringLiteral("ADMIN"));
    remplirUtilisateur(g.get(), {}, QStringLiteral("a@x.fr"), {}, 8);
    attendre(Prompts::Kind::Information, QStringLiteral("Utilisateur enregistre."));
    enfant<QPushButton>(g.get(), "BtnEnregistrer")->click();
    // After BOB has a password, ADMIN can be lowered to level 8, which gets IMPORT rights.
    EXPECT_EQ(col(QStringLiteral("ADMIN"), QStringLiteral("niveau_acces||user_droits")), "8IMPORT");
}

TEST_F(Utilisateurs, PasswordFieldEmptyKeepsTheLockAndANewPasswordLiftsIt)
{
    auto f = ouvrir();
    creer(f.get(), QStringLiteral("LEA"), 6);
    // The account is put into a locked state by hand: failed attempts, a lock value and a reset
    // nonce.
    inst.scalar(QStringLiteral("UPDATE T_USERS SET failed_attempts = 5, locked_until_num = 99999, reset_nonce = 'n' "
                               "WHERE user_login = 'LEA'"));
    choisirUtilisateur(f.get(), QStringLiteral("LEA"));
    remplirUtilisateur(f.get(), {}, QStringLiteral("lea@x.fr"), {}, 7);
    attendre(Prompts::Kind::Information, QStringLiteral("Utilisateur enregistre."));
    enfant<QPushButton>(f.get(), "BtnEnregistrer")->click();
    // An empty password field keeps the password, so the lock fields stay untouched while the
    // level changes.
    EXPECT_EQ(col(QStringLiteral("LEA"), QStringLiteral("failed_attempts||'|'||reset_nonce||'|'||niveau_acces")), "5|n|7");

    // Blanks only: refused by the password rule for an existing user.
    choisirUtilisateur(f.get(), QStringLiteral("LEA"));
    remplirUtilisateur(f.get(), {}, QStringLiteral("lea@x.fr"), QStringLiteral("         "), 7);
    attendre(Prompts::Kind::Warning, QStringLiteral("Le mot de passe doit contenir"));
    enfant<QPushButton>(f.get(), "BtnEnregistrer")->click();

    remplirUtilisateur(f.get(), {}, QStringLiteral("lea@x.fr"), QStringLiteral("Autre5678"), 7);
    attendre(Prompts::Kind::Information, QStringLiteral("Utilisateur enregistre."));
    enfant<QPushButton>(f.get(), "BtnEnregistrer")->click();
    // A new password resets the lock: 0 failed attempts, an empty nonce, and 0.0 as the lock
    // value.
    EXPECT_EQ(col(QStringLiteral("LEA"), QStringLiteral("failed_attempts||'|'||reset_nonce||'|'||locked_until_num")), "0||0.0");
    // Two saves were accepted, the level change and the new password; the refused one is not
    // journaled.
    EXPECT_EQ(inst.journal(QStringLiteral("UTILISATEUR_MODIFICATION")).size(), 2);
}

TEST_F(Utilisateurs, DeleteRules)
{
    auto f = ouvrir();
    creer(f.get(), QStringLiteral("BOB"), 9);
    creer(f.get(), QStringLiteral("LEA"), 8);
    // A second window signed in as BOB, to test deleting one's own account and the initial
    // administrator.
    auto g = ouvrir(QStringLiteral("BOB"));
    struct Cas {
        QString login, message;
    };
    for (const Cas& c : {Cas{{}, QStringLiteral("Selectionnez un utilisateur dans la liste.")},
                         Cas{QStringLiteral("BOB"), QStringLiteral("Vous ne pouvez pas supprimer le compte actuellement connecte.")},
                         Cas{QStringLiteral("ADMIN"), QStringLiteral("L'administrateur initial cree lors de la premiere mise en service")}}) {
        // The first case selects nobody.
        if (!c.login.isEmpty()) choisirUtilisateur(g.get(), c.login);
        attendre(Prompts::Kind::Warning, c.message);
        // The handler is called directly because the button can be disabled for these selections.
        g->BtnSupprimerClick();
    }
    // Another administrator: refused too.
    choisirUtilisateur(f.get(), QStringLiteral("BOB"));
    attendre(Prompts::Kind::Warning, QStringLiteral("Un compte administrateur ne peut pas etre supprime.\n"));
    f->BtnSupprimerClick();

    choisirUtilisateur(f.get(), QStringLiteral("LEA"));
    EXPECT_TRUE(enfant<QPushButton>(f.get(), "BtnSupprimer")->isEnabled());
    // Answering No keeps the row; only the second try, answered Yes, deletes it and journals once.
    attendre(Prompts::Kind::Question, QStringLiteral("Supprimer definitivement l'utilisateur \"LEA\" ?"), false);
    enfant<QPushButton>(f.get(), "BtnSupprimer")->click();
    EXPECT_EQ(col(QStringLiteral("LEA"), QStringLiteral("COUNT(*)")), "1");
    attendre(Prompts::Kind::Question, QStringLiteral("Supprimer definitivement l'utilisateur \"LEA\" ?"), true);
    enfant<QPushButton>(f.get(), "BtnSupprimer")->click();
    EXPECT_EQ(col(QStringLiteral("LEA"), QStringLiteral("COUNT(*)")), "0");
    EXPECT_EQ(inst.journal(QStringLiteral("UTILISATEUR_SUPPRESSION")).size(), 1);
}

TEST_F(Utilisateurs, OutOfRangeLevelShowsItsNumberAndSelectsTheFirstLevel)
{
    auto f = ouvrir();
    creer(f.get(), QStringLiteral("ZOE"), 6);
    // A level outside the combo's range is written straight into the table.
    inst.scalar(QStringLiteral("UPDATE T_USERS SET niveau_acces = 4 WHERE user_login = 'ZOE'"));
    f->ChargerListe();
    QTableView* v = enfant<QTableView>(f.get(), "lvUsers");
    // The list shows the stored level 4 as is, in column 3 of ZOE's row.
    EXPECT_EQ(v->model()->index(1, 3).data().toString(), "4");
    choisirUtilisateur(f.get(), QStringLiteral("ZOE"));
    // The edit combo has no entry for 4, so it falls back to its first level.
    EXPECT_EQ(enfant<QComboBox>(f.get(), "ComboNiveau")->currentText(), "6 - Consultation");
}

} // namespace
