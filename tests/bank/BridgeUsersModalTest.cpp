// The Bridge users window, driven headless.

#include "bank/ui/UBridgeUsersModal.h"
#include "platform/Prompts.h"
#include "store/Deploiement.h"
#include "store/Utools.h"
#include "support/FakeBridge.h"
#include "support/FenetresHeadless.h"
#include "support/ProgramBridge.h"
#include "support/TempInstallation.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using fenetres_headless::app;

// Every test starts a FakeBridge holding two users, SOC001 and SOC002, points the program at it
// and installs the scripted prompts. TearDown then fails the test if any queued prompt was never
// shown or an unqueued one appeared. It also resets the prompts, the deployment and the client id
// and secret, so the next test does not inherit them.
class BridgeUsersWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        bridge.start();
        PointProgramAt(bridge);
        bridge.addUser("SOC001");
        bridge.addUser("SOC002");
        setPrompts(scripted);
    }
    void TearDown() override
    {
        EXPECT_TRUE(scripted->allAnswered());
        EXPECT_TRUE(scripted->unexpected().empty());
        setPrompts(nullptr);
        DefinirDeploiement(TDeploiement());
        Client_Id.clear();
        Client_Secret.clear();
    }

    // Finds a child widget by object name. EXPECT_NE records a failure naming the widget but lets
    // the test go on, so the returned pointer may be null.
    template <class W>
    static W* child(QWidget* w, const char* name)
    {
        W* c = w->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    // Held as a shared_ptr so that setPrompts and the fixture share it, and TearDown can still ask
    // it whether every expected prompt was answered.
    std::shared_ptr<ScriptedPrompts> scripted = std::make_shared<ScriptedPrompts>();
    FakeBridge bridge;
    TempInstallation inst;
};

TEST_F(BridgeUsersWindow, OpensWithTheListAndTheInitialIdentifierAndCloses)
{
    bool seen = false;
    // Executer runs the window modally and blocks, so the checks are queued on a zero-delay timer.
    // That timer only fires inside the modal event loop, where activeModalWidget returns the
    // window.
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        // Closed on every path, so a failed check never leaves the test waiting.
        struct Close {
            QWidget* w;
            ~Close()
            {
                if (w) w->close();
            }
        } close{w};
        ASSERT_NE(w, nullptr);
        seen = true;
        EXPECT_EQ(w->windowTitle(), "Utilisateurs Bridge");
        // The argument " soc-abc " shows as "SOC-ABC": it is trimmed and put in upper case before
        // it reaches the edit.
        EXPECT_EQ(child<QLineEdit>(w, "EditUtilisateur")->text(), "SOC-ABC");
        EXPECT_EQ(child<QLabel>(w, "LabelInfo")->text(), "2 utilisateur(s) Bridge");
        QAbstractItemModel* m = child<QTableView>(w, "GridUtilisateurs")->model();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->rowCount(), 2);
        EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Identifiant externe");
        EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "UUID Bridge");
        EXPECT_EQ(m->index(1, 0).data().toString(), "SOC002");
        EXPECT_EQ(m->index(1, 1).data().toString(), QString::fromStdString(bridge.users()[1].uuid));
        child<QPushButton>(w, "BtnFermer")->click();
        EXPECT_FALSE(w->isVisible());
    });
    // Returns only once the window has been closed by the timer callback, so seen tells whether
    // that callback ran at all.
    TFormBridgeUsersModal::Executer(nullptr, QStringLiteral(" soc-abc "));
    EXPECT_TRUE(seen);
    // Opening the window lists the users exactly once.
    EXPECT_EQ(bridge.requestCount("/v3/aggregation/users"), 1);
}

TEST_F(BridgeUsersWindow, CreatesAUserThenListsAgain)
{
    TFormBridgeUsersModal form(nullptr, inst.dm());
    form.show();
    QLineEdit* edit = child<QLineEdit>(&form, "EditUtilisateur");
    QLabel* info = child<QLabel>(&form, "LabelInfo");
    EXPECT_EQ(info->text(), "2 utilisateur(s) Bridge");

    // Nothing typed: a message and no request.
    scripted->expect(Prompts::Kind::Information, QStringLiteral("Saisissez un identifiant utilisateur."));
    bridge.clearRequests();
    child<QPushButton>(&form, "BtnCreer")->click();
    EXPECT_TRUE(bridge.requests().empty());

    // What is typed goes in upper case.
    for (const char* key : {"s", "o", "c", "9"}) {
        // Real key events are sent rather than setText, so the edit's own input handling, which
        // upper-cases "soc9" to "SOC9", takes part.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
        QApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(edit->text(), "SOC9");
    scripted->expect(Prompts::Kind::Information, QStringLiteral("Utilisateur SOC9 cree avec succes!"));
    child<QPushButton>(&form, "BtnCreer")->click();
    // A successful creation lists again, so the count goes from 2 to 3 without a refresh.
    EXPECT_EQ(info->text(), "3 utilisateur(s) Bridge");
    EXPECT_EQ(child<QTableView>(&form, "GridUtilisateurs")->model()->rowCount(), 3);

    // A failed listing shows an empty list.
    bridge.script("/v3/aggregation/users", FakeBridge::Answer::error(500), FakeBridge::When::once());
    child<QPushButton>(&form, "BtnRafraichir")->click();
    EXPECT_EQ(info->text(), "0 utilisateur(s) Bridge");
    EXPECT_EQ(child<QTableView>(&form, "GridUtilisateurs")->model()->rowCount(), 0);
}

} // namespace
