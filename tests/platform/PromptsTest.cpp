#include "platform/Prompts.h"

#include <gtest/gtest.h>

using Kind = Prompts::Kind;

TEST(Prompts, ScriptedAnswersInOrderAndRecordsWhatWasNotExpected)
{
    ScriptedPrompts p;
    p.expect(Kind::Question, QStringLiteral("Supprimer"), true);
    p.expect(Kind::Information, QStringLiteral("terminé"));
    EXPECT_TRUE(p.question(QStringLiteral("Clarvel"), QStringLiteral("Supprimer la ligne ?"), false));
    EXPECT_FALSE(p.allAnswered());
    p.information(QStringLiteral("Clarvel"), QString::fromUtf8("Export terminé."));
    EXPECT_TRUE(p.allAnswered());
    EXPECT_TRUE(p.unexpected().empty());
    ASSERT_EQ(p.seen().size(), 2u);
    EXPECT_EQ(p.seen()[1].text, QString::fromUtf8("Export terminé."));

    // Nothing left in the script: a question gets No and is recorded.
    EXPECT_FALSE(p.question(QStringLiteral("Clarvel"), QStringLiteral("Encore ?"), true));
    // The right text under the wrong kind, or the right kind with another text, is no match either;
    // the expected answer stays for the prompt it was meant for.
    p.expect(Kind::Question, QStringLiteral("Quitter"), true);
    p.warning(QStringLiteral("Clarvel"), QStringLiteral("Quitter"));
    EXPECT_FALSE(p.question(QStringLiteral("Clarvel"), QStringLiteral("Fermer ?"), true));
    EXPECT_EQ(p.unexpected(), (std::vector<QString>{QStringLiteral("Encore ?"), QStringLiteral("Quitter"),
                                                     QStringLiteral("Fermer ?")}));
    EXPECT_FALSE(p.allAnswered());
    EXPECT_TRUE(p.question(QStringLiteral("Clarvel"), QStringLiteral("Quitter Clarvel ?"), false));
    EXPECT_TRUE(p.allAnswered());
}

TEST(Prompts, SilentRunAnswersWithTheDefaultAndIsTheProcessDefault)
{
    SilentPrompts s;
    EXPECT_TRUE(s.question(QStringLiteral("t"), QStringLiteral("q"), true));
    EXPECT_FALSE(s.question(QStringLiteral("t"), QStringLiteral("q"), false));

    auto scripted = std::make_shared<ScriptedPrompts>();
    setPrompts(scripted);
    prompts().error(QStringLiteral("Clarvel"), QStringLiteral("inattendu"));
    EXPECT_EQ(scripted->unexpected().size(), 1u);
    setPrompts(nullptr);
    EXPECT_NE(dynamic_cast<SilentPrompts*>(&prompts()), nullptr);
    EXPECT_TRUE(prompts().question(QStringLiteral("t"), QStringLiteral("q"), true));
}
