// Terms of use: the record of an acceptance, the start-up check and the terms window.
#include "platform/Prompts.h"
#include "shell/UClarvelCGV.h"
#include "shell/ui/UFormCGV.h"
#include "store/Utools.h"
#include "store/Utoolscrypt.h"
#include "support/FenetresHeadless.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Cipher key set before each test so that proofs can be enciphered and, in TextHashAndIdentity,
// deciphered.
const QString kCle = QStringLiteral("CleDeTest-Clarvel19");

using fenetres_headless::app;

class Cgv : public ::testing::Test {
protected:
    // Sets the key, the program folder, an empty OS user and a window hook. The hook records
    // whether it was opened for acceptance (true) or reading (false) and answers with reponse.
    void SetUp() override
    {
        DefinirCleChiffrement(kCle);
        chemin_prog = inst.folder();
        TClarvelCGV::DefinirUtilisateurOS(QString(), QString());
        // The lambda captures this, so TearDown must clear the hook before the fixture is
        // destroyed.
        TClarvelCGV::DefinirFenetre([this](bool acceptation) {
            fenetres << acceptation;
            return reponse;
        });
    }
    // Undoes each global setting made by SetUp, so the next test starts with no key, no hook and
    // an empty program path.
    void TearDown() override
    {
        TClarvelCGV::DefinirFenetre({});
        TClarvelCGV::DefinirUtilisateurOS(QString(), QString());
        DefinirCleChiffrement(QString());
        chemin_prog.clear();
    }

    // CGV journal rows as "message|result", oldest first.
    QStringList journalCgv()
    {
        SqlQuery q(inst.db(), QStringLiteral("SELECT message, resultat, user_niveau, source FROM T_LOG_OPERATIONS "
                                             "WHERE operation = 'CGV' ORDER BY log_id"));
        QStringList out;
        while (q.next()) {
            // Every CGV journal row must carry user level 0 and the CLARVEL_CGV source; the loop
            // checks each row it returns.
            EXPECT_EQ(q.integer(2), 0);
            EXPECT_EQ(q.text(3), QStringLiteral("CLARVEL_CGV"));
            out << q.text(0) + u'|' + q.text(1);
        }
        return out;
    }
    int lignes()
    {
        // EnsureTableCGV runs first, so the count works even when no acceptance ever created the
        // table.
        TClarvelCGV::EnsureTableCGV(inst.db());
        return inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ACCEPTATION_CGV")).toInt();
    }

    TempInstallation inst;
    QList<bool> fenetres;
    // What the hooked window returns: true accepts, false refuses.
    bool reponse = true;
    QString message;
};

} // namespace

TEST_F(Cgv, TextHashAndIdentity)
{
    const QString& t = TClarvelCGV::Texte();
    EXPECT_TRUE(t.startsWith(QStringLiteral("CONDITIONS GENERALES")));
    // The second CRLF-separated line holds the version.
    EXPECT_EQ(t.section(QStringLiteral("\r\n"), 1, 1), QStringLiteral("Version 2026-08-02"));
    // ASCII only, and every LF is preceded by CR, since the LF count equals the CRLF count.
    for (QChar c : t) ASSERT_TRUE(c.unicode() < 128) << "non-ASCII character";
    EXPECT_EQ(t.count(u'\n'), t.count(QStringLiteral("\r\n")));
    // The hash is the upper-case hex SHA-256 of the text's UTF-8 bytes, hence 64 characters.
    EXPECT_EQ(TClarvelCGV::HashCGV(),
              QString::fromLatin1(QCryptographicHash::hash(t.toUtf8(), QCryptographicHash::Sha256).toHex()).toUpper());

    const auto id = TClarvelCGV::IdentiteCourante();
    EXPECT_EQ(id.installation.size(), 64);
    EXPECT_EQ(id.jeton.size(), 24);
    // The installation id follows the normalised folder path: a trailing /./ gives the same id, a
    // subfolder gives another.
    EXPECT_EQ(id.installation, TClarvelCGV::IdentifiantInstallation(inst.folder() + QStringLiteral("/./")));
    EXPECT_NE(id.installation, TClarvelCGV::IdentifiantInstallation(inst.folder() + QStringLiteral("/datas")));
    // The same user name with another uid gives another token, so the uid enters the token.
    EXPECT_NE(TClarvelCGV::JetonUtilisateur(QStringLiteral("1000"), QStringLiteral("marie")),
              TClarvelCGV::JetonUtilisateur(QStringLiteral("1001"), QStringLiteral("marie")));
    // The proof deciphers to its text and is cut in Base64 lines.
    const QString preuve = TClarvelCGV::PreuveCGV(id);
    EXPECT_TRUE(preuve.contains(QStringLiteral("\r\n")));
    EXPECT_EQ(Decrypt(preuve), TClarvelCGV::TextePreuve(id));
}

TEST_F(Cgv, SilentCheckOnANewInstallationIsBlocked)
{
    // A silent check with no recorded acceptance is refused without a window, logged as BLOQUE,
    // and writes no row.
    EXPECT_FALSE(TClarvelCGV::Assurer(inst.db(), false, message));
    EXPECT_EQ(message, QStringLiteral("CGV non acceptees. Lancez Clarvel normalement une fois avant d'utiliser une "
                                      "commande silencieuse."));
    EXPECT_TRUE(fenetres.isEmpty());
    EXPECT_EQ(journalCgv(), QStringList{message + QStringLiteral("|BLOQUE")});
    EXPECT_EQ(lignes(), 0);
}

TEST_F(Cgv, AcceptOnceThenEveryStartPassesSilently)
{
    // A fixed clock makes the stored acceptance time predictable.
    ScopedFixedClock clock(QDateTime(QDate(2026, 9, 1), QTime(8, 30, 5)));
    EXPECT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message));
    EXPECT_EQ(message, QStringLiteral("CGV 2026-08-02 lues et acceptees"));
    EXPECT_EQ(fenetres, QList<bool>{true});
    const QString installation = TClarvelCGV::IdentiteCourante().installation;
    // Acceptance logs two rows: DEBUT when the window is due, and ACCEPTE with the installation id
    // once the user agrees.
    EXPECT_EQ(journalCgv(), (QStringList{QStringLiteral("Affichage obligatoire des CGV version 2026-08-02|DEBUT"),
                                         QStringLiteral("CGV 2026-08-02 lues et acceptees | installation=") +
                                             installation + QStringLiteral("|ACCEPTE")}));
    EXPECT_EQ(lignes(), 1);
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT date_acceptation || '|' || cgv_version || '|' || cgv_hash FROM "
                                         "T_ACCEPTATION_CGV")),
              QStringLiteral("2026-09-01 08:30:05|2026-08-02|") + TClarvelCGV::HashCGV());

    // Later checks, interactive or not, pass on the stored row, with no window and no new journal
    // row.
    for (bool interactif : {true, false}) {
        EXPECT_TRUE(TClarvelCGV::Assurer(inst.db(), interactif, message));
        EXPECT_EQ(message, QStringLiteral("CGV 2026-08-02 deja acceptees"));
    }
    EXPECT_EQ(fenetres.size(), 1);
    EXPECT_EQ(journalCgv().size(), 2);
}

TEST_F(Cgv, RefusalEndsTheStartAndRecordsNothing)
{
    reponse = false;
    EXPECT_FALSE(TClarvelCGV::Assurer(inst.db(), true, message));
    EXPECT_EQ(message, QStringLiteral("Conditions generales refusees par l'utilisateur"));
    EXPECT_EQ(journalCgv().last(), message + QStringLiteral("|REFUSE"));
    EXPECT_EQ(lignes(), 0);
}

TEST_F(Cgv, AChangedCharacterOfTheRecordAsksAgainAndAcceptingReplacesTheRow)
{
    ASSERT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message));
    const QString preuve = inst.scalar(QStringLiteral("SELECT preuve FROM T_ACCEPTATION_CGV"));
    const QString hash = TClarvelCGV::HashCGV();
    // Flips one character between A and B, so the result always differs from the stored value.
    auto changer = [](QString s, int i) {
        s[i] = s.at(i) == u'A' ? u'B' : u'A';
        return s;
    };
    // A change near the start of the proof, one near its end and one to the last hex digit of the
    // hash each break the stored record.
    struct Cas {
        const char* colonne;
        QString valeur;
    } cas[] = {{"preuve", changer(preuve, 5)}, {"preuve", changer(preuve, static_cast<int>(preuve.size()) - 3)},
               {"cgv_hash", changer(hash, 63)}};
    for (const auto& c : cas) {
        SqlQuery q(inst.db(), QStringLiteral("UPDATE T_ACCEPTATION_CGV SET %1 = :v").arg(QLatin1String(c.colonne)));
        q.bind("v", c.valeur).exec();
        // A broken record fails the silent check; an interactive check then shows the window
        // again, and accepting replaces the row, so one row remains.
        EXPECT_FALSE(TClarvelCGV::Assurer(inst.db(), false, message)) << c.colonne;
        const int avant = static_cast<int>(fenetres.size());
        EXPECT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message)) << c.colonne;
        EXPECT_EQ(fenetres.size(), avant + 1) << c.colonne;
        EXPECT_EQ(lignes(), 1);
    }
    // The hash compares without regard to case.
    inst.scalar(QStringLiteral("UPDATE T_ACCEPTATION_CGV SET cgv_hash = LOWER(cgv_hash)"));
    EXPECT_TRUE(TClarvelCGV::Assurer(inst.db(), false, message));
}

TEST_F(Cgv, EachOperatingSystemUserAcceptsSeparately)
{
    // Each OS user, given as uid and name, has a separate row: a second user must accept again,
    // and switching back to the first passes silently.
    TClarvelCGV::DefinirUtilisateurOS(QStringLiteral("1001"), QStringLiteral("paul"));
    ASSERT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message));
    TClarvelCGV::DefinirUtilisateurOS(QStringLiteral("1002"), QStringLiteral("lea"));
    EXPECT_FALSE(TClarvelCGV::Assurer(inst.db(), false, message));
    ASSERT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message));
    EXPECT_EQ(lignes(), 2);
    TClarvelCGV::DefinirUtilisateurOS(QStringLiteral("1001"), QStringLiteral("paul"));
    EXPECT_TRUE(TClarvelCGV::Assurer(inst.db(), false, message));
    // The user names come out in the order of acceptance.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT group_concat(utilisateur_windows) FROM T_ACCEPTATION_CGV")),
              QStringLiteral("paul,lea"));
}

TEST_F(Cgv, WithoutACipherKeyNothingIsRecordedAndNothingPasses)
{
    ASSERT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message));
    // The key, not the terms, is what both refusals name.
    const QString cle = QStringLiteral("cle de chiffrement absente ou invalide, renseignez [CHIFFREMENT] Cle de "
                                       "deploiement.ini (19 caracteres)");
    // With the key cleared after a valid acceptance, the silent check cannot verify the stored
    // proof and the interactive one cannot compute a new one.
    DefinirCleChiffrement(QString());
    EXPECT_FALSE(TClarvelCGV::Assurer(inst.db(), false, message));
    EXPECT_EQ(message, QStringLiteral("CGV non verifiables : ") + cle);
    EXPECT_EQ(journalCgv().last(), message + QStringLiteral("|BLOQUE"));
    EXPECT_FALSE(TClarvelCGV::Assurer(inst.db(), true, message));
    EXPECT_EQ(message, QStringLiteral("Enregistrement de l'acceptation des CGV impossible : la preuve d'acceptation "
                                      "ne peut pas etre calculee : ") +
                           cle);
    EXPECT_TRUE(journalCgv().last().endsWith(QStringLiteral("|ECHEC")));
    // The failed acceptance left no row with an empty proof.
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ACCEPTATION_CGV WHERE preuve = ''")), QStringLiteral("0"));
}

TEST_F(Cgv, ClosedConnectionAndReading)
{
    // A default SqlConnection is never opened, so Assurer stops with the connection message.
    SqlConnection ferme;
    EXPECT_FALSE(TClarvelCGV::Assurer(ferme, true, message));
    EXPECT_EQ(message, QStringLiteral("Base SQLite non connectee pour les CGV"));

    // Afficher opens the window in reading mode and logs a DEBUT and OK pair without writing an
    // acceptance row.
    TClarvelCGV::Afficher(inst.db());
    EXPECT_EQ(fenetres, QList<bool>{false});
    EXPECT_EQ(journalCgv(), (QStringList{QStringLiteral("Consultation manuelle des CGV version 2026-08-02|DEBUT"),
                                         QStringLiteral("Fin de consultation des CGV version 2026-08-02|OK")}));
    EXPECT_EQ(lignes(), 0);
}

// The real window, driven headless.
class CgvWindow : public Cgv {
protected:
    void SetUp() override
    {
        // app() ensures a QApplication exists before any window is built. Prompts the window
        // raises go to scripted, and TearDown fails on any that were unanswered or unexpected.
        Cgv::SetUp();
        app();
        TFormCGVClarvel::Installer();
        setPrompts(scripted);
    }
    void TearDown() override
    {
        EXPECT_TRUE(scripted->allAnswered());
        EXPECT_TRUE(scripted->unexpected().empty());
        setPrompts(nullptr);
        Cgv::TearDown();
    }

    // Runs `action` on the modal window once it shows; the window is closed on every path.
    void auVolet(std::function<void(QDialog*)> action)
    {
        // singleShot(0) fires once the modal window's event loop runs, so the action finds the
        // window as the active modal widget.
        QTimer::singleShot(0, [action] {
            auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(w, nullptr);
            // The destructor rejects the window if the action left it open, even when a failed
            // ASSERT returns early, so the modal loop cannot hang the test.
            struct Fermer {
                QDialog* w;
                ~Fermer()
                {
                    if (w->isVisible()) w->reject();
                }
            } fermer{w};
            action(w);
        });
    }

    std::shared_ptr<ScriptedPrompts> scripted = std::make_shared<ScriptedPrompts>();
};

TEST_F(CgvWindow, AcceptingRecordsTheRowAndTheNextStartPassesSilently)
{
    auVolet([](QDialog* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Conditions generales Clarvel"));
        auto* memo = w->findChild<QPlainTextEdit*>(QStringLiteral("MemoCGV"));
        ASSERT_NE(memo, nullptr);
        EXPECT_TRUE(memo->isReadOnly());
        EXPECT_EQ(memo->toPlainText().left(20), TClarvelCGV::Texte().left(20));
        EXPECT_TRUE(w->findChild<QLabel*>(QStringLiteral("LabelNote"))->text().startsWith(QStringLiteral("Premiere utilisation")));
        auto* accepter = w->findChild<QPushButton*>(QStringLiteral("BoutonConfirmer"));
        ASSERT_NE(accepter, nullptr);
        EXPECT_EQ(accepter->text(), QStringLiteral("J'ai lu et j'accepte"));
        accepter->click();
    });
    // Assurer blocks in the modal window until the queued action clicks accept.
    EXPECT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message));
    EXPECT_EQ(lignes(), 1);
    EXPECT_EQ(journalCgv().last().section(u'|', -1), QStringLiteral("ACCEPTE"));
    // No window this time: a modal window would stay open and fail the check below.
    EXPECT_TRUE(TClarvelCGV::Assurer(inst.db(), true, message));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(CgvWindow, RefusingOrClosingEndsTheStart)
{
    for (int voie = 0; voie < 2; ++voie) {
        // Pass 0 clicks the refuse button, pass 1 closes the window; both must count as a refusal.
        auVolet([voie](QDialog* w) {
            if (voie == 0)
                w->findChild<QPushButton*>(QStringLiteral("BoutonRefuser"))->click();
            else
                w->close(); // the close box
        });
        EXPECT_FALSE(TClarvelCGV::Assurer(inst.db(), true, message)) << voie;
        EXPECT_EQ(message, QStringLiteral("Conditions generales refusees par l'utilisateur"));
    }
    EXPECT_EQ(lignes(), 0);
}

TEST_F(CgvWindow, ReadingModeAndLinksWithoutAddress)
{
    // The window must raise exactly this information; TearDown fails if it is missing.
    scripted->expect(Prompts::Kind::Information,
                     QStringLiteral("Aucune adresse n'est definie pour les conditions de Bridge ([CGV] UrlBridge de "
                                    "deploiement.ini)."));
    auVolet([](QDialog* w) {
        // In reading mode there is no refuse button, and the confirm button is labelled Fermer.
        EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("BoutonRefuser")), nullptr);
        auto* fermer = w->findChild<QPushButton*>(QStringLiteral("BoutonConfirmer"));
        EXPECT_EQ(fermer->text(), QStringLiteral("Fermer"));
        // A link button without address says so and keeps the window open.
        w->findChild<QPushButton*>(QStringLiteral("BoutonCGVBridge"))->click();
        EXPECT_TRUE(w->isVisible());
        fermer->click();
    });
    TClarvelCGV::Afficher(inst.db());
    // Only the consultation's DEBUT and OK rows: the link click adds no journal row.
    EXPECT_EQ(journalCgv().size(), 2);
    EXPECT_EQ(lignes(), 0);
}
