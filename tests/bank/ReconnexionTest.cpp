// A bank connected anew while its former connection is still listed: whole synchronisations against
// the stand-in, where the cards of both connections must share their IBANs so that nothing is
// stored twice and the user's card corrections stay on the lines that are kept.
#include "SynchroTestSupport.h"

#include "exports/UCorrectionsCartes.h"
#include "platform/Prompts.h"

#include <gtest/gtest.h>
#include <memory>

using namespace synchro_test;

namespace {

const QString qP1 = q(P1);

// Item 9001 is the former connection (checking 1001, cards 1002, 1003...), item 9003 the new one
// (checking 3001, cards 3002, 3003...). Each connection lists the same bank lines under its own ids.
struct Connexion {
    std::string item;
    std::string checkingId;
    std::string prefix; // of its transaction ids
    int base;           // its account ids are base+1 (checking), base+2, base+3... (cards)
};
const Connexion kAncienne{"9001", "1001", "O", 1000};
const Connexion kNouvelle{"9003", "3001", "N", 3000};

std::string cardId(const Connexion& c, int card) { return std::to_string(c.base + 1 + card); }

// "id|iban" of each account of the last accounts fetch, in its order.
QStringList accountIbans(TDataModule1& dm)
{
    QStringList out;
    for (const AccountRow& r : dm.FDMemTableaccount.rows) out << r.ID + u'|' + r.IBAN;
    return out;
}

class Reconnexion : public SynchroInstallation {
public:
    Reconnexion() : SynchroInstallation(false) {}

    // The connection's accounts (with the given refresh status) and their bank lines: three on the
    // checking account and, on card k (1-based), six lines whose amounts tell the card apart.
    void addConnexion(const Connexion& c, int cards, const std::string& status = "successful")
    {
        FakeBridge::Account a = checking(c.checkingId, c.item, P1);
        a.lastRefreshStatus = status;
        bridge.addAccount(a);
        for (int k = 1; k <= cards; ++k) {
            FakeBridge::Account cb = card(cardId(c, k), c.item);
            cb.lastRefreshStatus = status;
            bridge.addAccount(cb);
        }
        for (int d = 1; d <= 3; ++d)
            bridge.addTransaction(tx(c.prefix + "C" + std::to_string(d), c.checkingId, std::to_string(-100 * d),
                                     "VIR " + std::to_string(d), d, d));
        for (int k = 1; k <= cards; ++k)
            for (int d = 1; d <= 6; ++d)
                bridge.addTransaction(tx(c.prefix + std::to_string(k) + "-" + std::to_string(d), cardId(c, k),
                                         std::to_string(-(10 * k + d)), "CB ACHAT " + std::to_string(d), d, d));
    }

    // The bank now lists only what `fill` adds (users and provider come back as they were).
    template <class F>
    void bankNow(F&& fill)
    {
        bridge.clearData();
        user = bridge.addUser("SOC001");
        bridge.addProvider({"574", "Banque Test", "FR", ""});
        fill();
    }

    // "id_bridge|amount|supprimee" of the stored lines of one IBAN, by id.
    QStringList lines(const QString& iban)
    {
        QStringList out;
        SqlQuery qy(inst.db(), QStringLiteral("SELECT id_bridge, amount, COALESCE(supprimee, 0) FROM T_ECRITURES "
                                              "WHERE iban = :i ORDER BY id_bridge"));
        qy.bind("i", iban);
        while (qy.next()) out << qy.text(0) + u'|' + qy.text(1) + u'|' + qy.text(2);
        return out;
    }

    qint64 ecritureId(const QString& idBridge)
    {
        return scalar(QStringLiteral("SELECT ecriture_id FROM T_ECRITURES WHERE id_bridge = '%1'").arg(idBridge))
            .toLongLong();
    }

    // "account_id>kept" of every identifier set aside, by id.
    QString setAside()
    {
        return scalar("SELECT COALESCE(group_concat(x, ','), '') FROM (SELECT account_id || '>' || garde_account_id "
                      "AS x FROM T_ACCOUNTS_DESACTIVES ORDER BY account_id)");
    }
};

QString cb(int k) { return qP1 + QStringLiteral("CB%1").arg(k, 2, 10, QChar(u'0')); }

} // namespace

// Both connections are listed from the first run on, in either order: each card of the former
// connection has the IBAN of the matching new card, its lines are stored once, and the next run
// with no change at the bank sets the former card aside and stores nothing.
TEST(Reconnexion, BothConnectionsLiveFromTheFirstRunShareTheirCardIbans)
{
    for (const bool nouveauProgramme : {true, false})
        for (const bool ancienneEnPremier : {true, false}) {
            SCOPED_TRACE(nouveauProgramme ? "a program per run" : "one session");
            SCOPED_TRACE(ancienneEnPremier ? "former connection listed first" : "new connection listed first");
            Reconnexion env;
            env.addConnexion(ancienneEnPremier ? kAncienne : kNouvelle, 1);
            env.addConnexion(ancienneEnPremier ? kNouvelle : kAncienne, 1);

            SynchroResult r = env.sync();
            EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
            EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES"), 9);

            if (nouveauProgramme) env.restart();
            r = env.sync();
            EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
            EXPECT_EQ(r.nouvellesEcritures, 0);
            const QStringList ibans = accountIbans(env.dm());
            EXPECT_TRUE(ibans.contains("1002|" + cb(1))) << ibans.join(u' ').toStdString();
            EXPECT_TRUE(ibans.contains("3002|" + cb(1))) << ibans.join(u' ').toStdString();
            EXPECT_EQ(env.lines(cb(1)), (QStringList{"N1-1|-11.0|0", "N1-2|-12.0|0", "N1-3|-13.0|0", "N1-4|-14.0|0",
                                                     "N1-5|-15.0|0", "N1-6|-16.0|0"}));
            EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES"), 9);
            EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_COMPTES"), 2);
            const QString requetes = env.transactionRequests().join(u' ');
            EXPECT_FALSE(requetes.contains("1002")) << requetes.toStdString();
            EXPECT_EQ(env.infoLines().filter("IGNORE account_id=1002 ").size(), 1)
                << env.infoLines().join(u'\n').toStdString();
        }
}

// The former connection stays listed but failed; the bank is connected anew between two runs, and
// the new cards find the former IBANs. When each run is a program of its own (the scheduled
// command), the new connection's lines are stored, the former ids are set aside and their copies
// purged; within one session of the program its lines are known from the first run and the former
// lines stay. Either way nothing is stored twice, and the lines the user deleted or modified stay
// deleted and modified on the lines that are kept.
TEST(Reconnexion, ANewConnectionAddedBetweenRunsTakesOverTheFormerCards)
{
    for (const bool nouveauProgramme : {true, false})
        for (const int cartes : {1, 2}) {
            SCOPED_TRACE(nouveauProgramme ? "a program per run" : "one session");
            SCOPED_TRACE(cartes);
            Reconnexion env;
            env.addConnexion(kAncienne, cartes);
            SynchroResult r = env.sync();
            ASSERT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
            ASSERT_EQ(env.lines(cb(cartes)).size(), 6);

            // The user deletes a line of the last card and modifies another one.
            auto script = std::make_shared<ScriptedPrompts>();
            setPrompts(script);
            env.dm().user_courant_niveau = 9;
            const QString k = QString::number(cartes);
            script->expect(Prompts::Kind::Question, QStringLiteral("Supprimer definitivement cette ligne de carte ?"),
                           true);
            ASSERT_EQ(CorrectionsCartes::SupprimerSelection(env.dm(), env.ecritureId("O" + k + "-2")),
                      CorrectionsCartes::Resultat::Fait);
            ASSERT_EQ(CorrectionsCartes::ModifierSelection(env.dm(), env.ecritureId("O" + k + "-4"),
                                                           [](CorrectionsCartes::ValeursCarte& v) {
                                                               v.montant = -99.5;
                                                               v.libelleBridge = QStringLiteral("CORRIGE");
                                                               return true;
                                                           }),
                      CorrectionsCartes::Resultat::Fait);
            setPrompts(nullptr);
            EXPECT_TRUE(script->unexpected().empty());

            env.bankNow([&] {
                env.addConnexion(kAncienne, cartes, "failed");
                env.addConnexion(kNouvelle, cartes);
            });
            const QString garde = nouveauProgramme ? QStringLiteral("N") : QStringLiteral("O");
            for (int run = 2; run <= 3; ++run) {
                SCOPED_TRACE(run);
                if (nouveauProgramme) env.restart();
                r = env.sync();
                EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
                EXPECT_EQ(r.nouvellesEcritures, run == 2 && nouveauProgramme ? 3 + 6 * cartes : 0);
                for (int c = 1; c <= cartes; ++c)
                    EXPECT_TRUE(accountIbans(env.dm()).contains(QStringLiteral("%1|").arg(3001 + c) + cb(c)))
                        << accountIbans(env.dm()).join(u' ').toStdString();
                EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_COMPTES"), 1 + cartes);
                EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES"), 3 + 6 * cartes);
                EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge LIKE '" + garde + "%'"),
                          3 + 6 * cartes);
                EXPECT_EQ(env.setAside(), !nouveauProgramme ? ""
                                          : cartes == 1     ? "1001>3001,1002>3002"
                                                            : "1001>3001,1002>3002,1003>3003");
                const QString n = garde + k + u'-';
                const int base = 10 * cartes;
                EXPECT_EQ(env.lines(cb(cartes)),
                          (QStringList{n + "1|" + QString::number(-(base + 1)) + ".0|0",
                                       n + "2|" + QString::number(-(base + 2)) + ".0|1", // deleted
                                       n + "3|" + QString::number(-(base + 3)) + ".0|0",
                                       n + "4|-99.5|0", // modified
                                       n + "5|" + QString::number(-(base + 5)) + ".0|0",
                                       n + "6|" + QString::number(-(base + 6)) + ".0|0"}));
                EXPECT_EQ(env.scalar("SELECT description FROM T_ECRITURES WHERE id_bridge = '" + n + "4'"), "CORRIGE");
                EXPECT_EQ(env.scalar("SELECT group_concat(id_bridge || ':' || action, ',') FROM (SELECT * FROM "
                                     "T_CORRECTIONS_CARTES ORDER BY id_bridge)"),
                          n + "2:SUPPRESSION," + n + "4:MODIFICATION");
            }
        }
}
