// The banks list window and the providers cache reset, against the Bridge stand-in.
#include "DesktopUiSupport.h"

#include "bank/AccountsTestSupport.h"
#include "bank/ui/UListeBanques.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

namespace {

using namespace desktop_ui;
using Kind = Prompts::Kind;
using accounts_test::BridgeInstallation;

// Each test starts with two providers on env.bridge. Every fetched listing therefore has two rows,
// and every first opening reports two new entries in the cache.
class ListeBanques : public DesktopUi {
protected:
    void SetUp() override
    {
        DesktopUi::SetUp();
        env.bridge.addProvider({"574", "Banque Test", "FR", ""});
        env.bridge.addProvider({"12", "Caisse Douze", "FR", ""});
    }
    // resume reads the summary label and lignes counts the grid's model rows. Both find their
    // widget by object name inside the open dialog.
    QString resume(QWidget* w) { return child<QLabel>(w, "LabelResume")->text(); }
    int lignes(QWidget* w) { return child<QTableView>(w, "GridBanques")->model()->rowCount(); }
    BridgeInstallation env;
};

TEST_F(ListeBanques, RefusedWhileASynchronisationRuns)
{
    expect(Kind::Information, QStringLiteral("Attendez la fin de la synchronisation."));
    // The third argument true says a synchronisation is running. The form shows only the
    // information box and never sends a /v3/providers request, which the empty request list
    // proves.
    TFormListeBanques::Executer(nullptr, env.dm(), true);
    EXPECT_TRUE(env.bridge.requests("/v3/providers").empty());
}

TEST_F(ListeBanques, OpensWithTheBridgeListAndClosesOnEnterOrEscape)
{
    // Both openings share one fixture, so the order matters. The Escape run fills the cache with
    // both providers and reports 2 new. The Return run then finds them cached and reports 0 new.
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        bool vu = false;
        quandModal(
            [&](QWidget* w) {
                EXPECT_EQ(w->windowTitle(), "Liste des banques disponibles dans Bridge");
                EXPECT_EQ(w->minimumSize(), QSize(680, 420));
                if (key == Qt::Key_Escape) {
                    // Only the first opening is captured, so the picture shows the summary with
                    // both providers counted as new.
                    EXPECT_EQ(resume(w), "  2 banques verifiees depuis Bridge - 2 nouvelle(s) ajoutee(s) au cache.");
                    capture(w, QStringLiteral("liste_banques"));
                } else {
                    EXPECT_EQ(resume(w), "  2 banques verifiees depuis Bridge - 0 nouvelle(s) ajoutee(s) au cache.");
                }
                QAbstractItemModel* m = child<QTableView>(w, "GridBanques")->model();
                ASSERT_EQ(m->rowCount(), 2);
                // Row 0 shows "12" although that provider was added second, so the grid does not
                // follow the order in which providers were added.
                EXPECT_EQ(m->index(0, 0).data().toString(), "12");
                EXPECT_EQ(m->index(0, 1).data().toString(), "Caisse Douze");
                // A bare key press sent to the dialog must hide it, for Escape as well as for
                // Return.
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(w, &press);
                EXPECT_FALSE(w->isVisible());
            },
            &vu);
        TFormListeBanques::Executer(nullptr, env.dm(), false);
        EXPECT_TRUE(vu);
    }
    // Each opening writes a DEBUT line and then an OK line carrying the same summary as the label,
    // so two openings give four lines in this order.
    EXPECT_EQ(env.journal("PROVIDERS").filter(QStringLiteral("|Form2")),
              (QStringList{"PROVIDERS|Ouverture de la liste des banques|DEBUT|Form2",
                           "PROVIDERS|2 banques verifiees depuis Bridge - 2 nouvelle(s) ajoutee(s) au cache.|OK|Form2",
                           "PROVIDERS|Ouverture de la liste des banques|DEBUT|Form2",
                           "PROVIDERS|2 banques verifiees depuis Bridge - 0 nouvelle(s) ajoutee(s) au cache.|OK|Form2"}));
}

TEST_F(ListeBanques, UnreachableBridgeShowsTheEmptyCache)
{
    // A scripted 500 makes the providers fetch fail. No earlier opening filled the cache here, so
    // the fallback summary counts 0 and the grid stays empty.
    env.bridge.script("/v3/providers", FakeBridge::Answer::error(500));
    quandModal([&](QWidget* w) {
        EXPECT_EQ(resume(w), "  Bridge injoignable - affichage du cache local : 0 banque(s).");
        EXPECT_EQ(lignes(w), 0);
    });
    TFormListeBanques::Executer(nullptr, env.dm(), false);
}

TEST_F(ListeBanques, ResetReloadsTheGridButKeepsTheSummaryAndKeepsTheCacheWhenBridgeFails)
{
    // The reset button lives inside the open dialog, so all three steps run in the modal callback.
    // The expect() calls are queued in the order the boxes appear.
    quandModal([&](QWidget* w) {
        // Declined: nothing is asked of Bridge.
        env.bridge.clearRequests();
        expect(Kind::Question, QStringLiteral("Reinitialiser completement le cache des banques ?\n"
                                              "(la liste sera rechargee depuis Bridge)"),
               false);
        child<QPushButton>(w, "BtnResetCacheBanques")->click();
        EXPECT_TRUE(env.bridge.requests("/v3/providers").empty());

        // The third provider is added only before the confirmed reset. The grid then reloads to 3
        // rows, while the summary label keeps the figures from the opening: 2 verified, 2 new.
        env.bridge.addProvider({"99", "Banque Neuf", "FR", ""});
        expect(Kind::Question, QStringLiteral("Reinitialiser completement"), true);
        expect(Kind::Information, QStringLiteral("Cache reinitialise : 3 banques rechargees."));
        child<QPushButton>(w, "BtnResetCacheBanques")->click();
        EXPECT_EQ(lignes(w), 3);
        EXPECT_EQ(resume(w), "  2 banques verifiees depuis Bridge - 2 nouvelle(s) ajoutee(s) au cache.");

        // Bridge fails: the cache and the list stay as they were.
        env.bridge.script("/v3/providers", FakeBridge::Answer::error(500));
        // This reset is confirmed but the fetch fails. A warning is shown and the grid keeps its 3
        // rows, which proves the cache is not emptied before a successful reload.
        expect(Kind::Question, QStringLiteral("Reinitialiser completement"), true);
        expect(Kind::Warning, QStringLiteral("Bridge injoignable : le cache existant a ete conserve."));
        child<QPushButton>(w, "BtnResetCacheBanques")->click();
        EXPECT_EQ(lignes(w), 3);
        child<QPushButton>(w, "BtnFermer")->click();
    });
    TFormListeBanques::Executer(nullptr, env.dm(), false);
    // After the dialog closes, T_PROVIDERS still holds the 3 rows from the successful reset,
    // despite the failed one that came after.
    EXPECT_EQ(env.scalar(QStringLiteral("SELECT COUNT(*) FROM T_PROVIDERS")), "3");
}

} // namespace
