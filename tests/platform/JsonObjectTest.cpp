/*
 * JsonObject reads values by dotted paths with [n] or [i] indices, where putI sets the index [i]
 * stands for. A number reads back as its source text, and a null, absent or unreachable path reads
 * as empty, false or 0. A failed load leaves an empty object in place of any earlier document,
 * unless an option keeps values that cannot be held, reading them as null and naming each under
 * its member. The tests also cover compact and indented output, member creation by UpdateString,
 * loading from a file, paths read again after the index or the document changes, and a
 * size-bounded indented prefix that hides chosen members.
 */
#include "platform/JsonObject.h"

#include <QTemporaryDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Large ids, an amount with a trailing zero, an exponent, a null, a nested array and a string
// "true" give the reads below their edge cases.
const char* kPage = R"({
  "resources": [
    {"id": 38000000000001, "amount": -12.50, "clean_description": "CB CAFÉ", "deleted": false,
     "future": true, "account_id": 12345678901234, "ratio": 1e3},
    {"id": 38000000000002, "amount": 0.1, "clean_description": null, "deleted": true, "nested": {"a": [1, {"b": "x"}]}}
  ],
  "pagination": {"next_uri": null},
  "count": 2,
  "flag": "true"
})";

TEST(JsonObject, ReadsPathsWithNumbersKeptExactly)
{
    JsonObject j;
    ASSERT_TRUE(j.Load(QByteArray(kPage)));
    EXPECT_EQ(j.SizeOfArray("resources"), 2);
    // Paths below that contain [i] read element 0 until putI changes it.
    j.putI(0);
    EXPECT_EQ(j.I(), 0);
    EXPECT_EQ(j.stringOf("resources[i].id"), "38000000000001");
    // A number keeps its source text, so "-12.50" is not shortened to "-12.5", and "1e3" is not
    // expanded.
    EXPECT_EQ(j.stringOf("resources[i].amount"), "-12.50");
    EXPECT_EQ(j.stringOf("resources[i].account_id"), "12345678901234");
    EXPECT_EQ(j.int64Of("resources[i].account_id"), 12345678901234LL);
    EXPECT_EQ(j.stringOf("resources[i].ratio"), "1e3");
    EXPECT_EQ(j.stringOf("resources[i].clean_description"), QString::fromUtf8("CB CAFÉ"));
    EXPECT_TRUE(j.boolOf("resources[i].future"));
    EXPECT_FALSE(j.boolOf("resources[i].deleted"));
    // A boolean read as text gives its literal.
    EXPECT_EQ(j.stringOf("resources[i].deleted"), "false");
    j.putI(1);
    EXPECT_EQ(j.stringOf("resources[i].amount"), "0.1");
    EXPECT_TRUE(j.boolOf("resources[i].deleted"));
    // A literal index does not depend on the value set by putI.
    EXPECT_EQ(j.stringOf("resources[1].nested.a[1].b"), "x");
    EXPECT_EQ(j.intOf("resources[1].nested.a[0]"), 1);
    EXPECT_EQ(j.intOf("count"), 2);
    // The string "true" also reads as true through boolOf.
    EXPECT_TRUE(j.boolOf("flag"));
}

TEST(JsonObject, AbsentAndNullReadAsEmpty)
{
    JsonObject j;
    ASSERT_TRUE(j.Load(QByteArray(kPage)));
    j.putI(1);
    struct Case {
        const char* path;
    } cases[] = {{"pagination.next_uri"}, {"resources[i].clean_description"}, {"missing"},
                 {"resources[5].id"},     {"resources[i].id.deeper"},          {"count.x"},
                 {"resources[-1].id"},    {"resources[x].id"},                  {"resources[2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(j.stringOf(c.path), QString());
        EXPECT_FALSE(j.boolOf(c.path));
        EXPECT_EQ(j.intOf(c.path), 0);
    }
    // isNullOf and hasMember are what tell a null member from an absent one.
    EXPECT_TRUE(j.isNullOf("pagination.next_uri"));
    EXPECT_TRUE(j.hasMember("pagination.next_uri"));
    EXPECT_FALSE(j.hasMember("pagination.prev_uri"));
    // A member that is not an array, or is absent, gives -1.
    EXPECT_EQ(j.SizeOfArray("pagination"), -1);
    EXPECT_EQ(j.SizeOfArray("absent"), -1);
}

TEST(JsonObject, InvalidTextGivesFalseAndAnEmptyObject)
{
    // One text is balanced but 100000 arrays deep; the other opens 50000 objects without closing
    // them. Both are refused like the other cases.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray deepObjects = QByteArray("{\"a\":").repeated(50000);
    const QByteArray cases[] = {"", "not json", "{\"a\":", "{\"a\":1}}", "<html>502</html>", "{\"a\":\"\xff\xfe\"}",
                                deep, deepObjects, "[1,2", "{\"resources\": [ {\"id\": 1,} ]}"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left(40).toStdString());
        JsonObject j;
        // The valid document loaded first shows that a failed load also drops it.
        ASSERT_TRUE(j.Load(QByteArray("{\"resources\":[{\"id\":1}]}")));
        EXPECT_FALSE(j.Load(c));
        EXPECT_FALSE(j.lastErrorText().isEmpty());
        EXPECT_EQ(j.SizeOfArray("resources"), -1);
        EXPECT_EQ(j.stringOf("resources[0].id"), QString());
        EXPECT_EQ(j.emit(true), "{}");
    }
}

// Values that are valid JSON but cannot be held: refused with the whole document by default; kept
// on request, each reading as null and named with the member that holds it, the rest read as usual.
TEST(JsonObject, UnreadableValuesAreRefusedOrKeptAndNamed)
{
    struct Case {
        const char* name;
        const char* value;
        const char* why;
    };
    const Case cases[] = {
        {"high half alone", R"("A \ud800 B")", "texte avec un caractère UTF-16 sans sa paire"},
        {"high half at the end", R"("A \uD83D")", "texte avec un caractère UTF-16 sans sa paire"},
        {"high half then another escape", R"("\ud800\u0041")", "texte avec un caractère UTF-16 sans sa paire"},
        {"low half alone", R"("\udc00")", "texte avec un caractère UTF-16 sans sa paire"},
        {"number beyond the double range", "1e309", "nombre hors des limites (1e309)"},
        {"negative number beyond the range", "-2.5E+400", "nombre hors des limites (-2.5E+400)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The checked value sits under resources[1].x.v. "after" holds a valid surrogate pair and
        // the text 1e309 inside a string, and "n" is an exponent within range; none of these may
        // be named.
        const QByteArray text = QByteArray(R"({"resources":[{"id":1,"v":"ok"},{"id":2,"x":{"v":)") + c.value +
                                R"(},"after":"\ud83d\ude00 1e309"}],"n":1e5})";
        JsonObject j;
        // The reader itself lets a lone low half through; only the kept reading names it.
        EXPECT_EQ(!j.Load(text), QByteArray(c.name) != "low half alone");
        ASSERT_TRUE(j.Load(text, JsonObject::UnreadableValues::Keep)) << j.lastErrorText().toStdString();
        EXPECT_EQ(j.unreadableIn("resources[0]"), QString());
        // unreadableIn gives the path below the member asked, then " : " and the reason; it is
        // empty when nothing was kept as unreadable.
        EXPECT_EQ(j.unreadableIn("resources[1]"), QStringLiteral("x.v : ") + QString::fromUtf8(c.why));
        EXPECT_EQ(j.unreadableIn("resources"), QStringLiteral("[1].x.v : ") + QString::fromUtf8(c.why));
        EXPECT_EQ(j.stringOf("resources[1].x.v"), QString());
        EXPECT_EQ(j.stringOf("resources[1].id"), "2");
        // The valid pair reads back as its single character.
        EXPECT_EQ(j.stringOf("resources[1].after"), QString::fromUtf8("\xF0\x9F\x98\x80 1e309"));
        EXPECT_EQ(j.stringOf("n"), "1e5");
    }
    // A document with nothing of the kind, and one broken for another reason, are as before.
    JsonObject j;
    ASSERT_TRUE(j.Load(QByteArray(kPage), JsonObject::UnreadableValues::Keep));
    EXPECT_EQ(j.unreadableIn("resources"), QString());
    // With Keep, a text truncated for another reason still fails.
    EXPECT_FALSE(j.Load(QByteArray(R"({"a":"\ud800","b":)"), JsonObject::UnreadableValues::Keep));
}

TEST(JsonObject, EmitKeepsNumbersUnquotedAndExact)
{
    JsonObject j;
    ASSERT_TRUE(j.Load(QByteArray(R"({"amount": -12.50, "id": 12345678901234, "s": "-12.50", "b": true, "n": null})")));
    // The compact form keeps the members in loaded order and writes numbers as read.
    EXPECT_EQ(j.emit(true), R"({"amount":-12.50,"id":12345678901234,"s":"-12.50","b":true,"n":null})");
    const QString pretty = j.emit(false);
    EXPECT_TRUE(pretty.contains("\"amount\": -12.50")) << pretty.toStdString();
    EXPECT_TRUE(pretty.contains("\n")) << pretty.toStdString();
    // The indented form reads back to the same values.
    JsonObject again;
    // The indented QString loads back directly.
    ASSERT_TRUE(again.Load(pretty));
    EXPECT_EQ(again.stringOf("id"), "12345678901234");
    EXPECT_EQ(again.stringOf("amount"), "-12.50");
}

TEST(JsonObject, UpdateStringCreatesMembersAndEscapes)
{
    JsonObject j;
    EXPECT_EQ(j.emit(true), "{}");
    // On an empty object the member is created, and the quote and line break are escaped in the
    // output.
    EXPECT_TRUE(j.UpdateString("external_user_id", "SOC\"001\n"));
    EXPECT_EQ(j.emitUtf8(true), QByteArray(R"({"external_user_id":"SOC\"001\n"})"));
    // The missing objects a and b are created on the way.
    EXPECT_TRUE(j.UpdateString("a.b.c", QString::fromUtf8("é")));
    EXPECT_EQ(j.stringOf("a.b.c"), QString::fromUtf8("é"));
    EXPECT_TRUE(j.UpdateString("external_user_id", "X"));
    EXPECT_EQ(j.stringOf("external_user_id"), "X");
    // Index 0 of a missing array creates it, but index 5 beyond its single element is refused.
    EXPECT_TRUE(j.UpdateString("list[0].v", "1"));
    EXPECT_EQ(j.stringOf("list[0].v"), "1");
    EXPECT_FALSE(j.UpdateString("list[5].v", "1"));
    // A member that is a string cannot gain members.
    EXPECT_FALSE(j.UpdateString("external_user_id.x", "1"));
    JsonObject back;
    ASSERT_TRUE(back.Load(j.emitUtf8(true)));
    EXPECT_EQ(back.stringOf("a.b.c"), QString::fromUtf8("é"));
}

TEST(JsonObject, LoadFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.txt");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kPage);
    }
    JsonObject j;
    // The file's extension plays no part.
    EXPECT_TRUE(j.LoadFile(path));
    EXPECT_EQ(j.SizeOfArray("resources"), 2);
    // A missing file fails and, like a failed text load, drops the document loaded before.
    EXPECT_FALSE(j.LoadFile(dir.filePath("absent.txt")));
    EXPECT_FALSE(j.lastErrorText().isEmpty());
    EXPECT_EQ(j.SizeOfArray("resources"), -1);
}

} // namespace

// A path or a value read once is read again against the index and the document of the moment.
TEST(JsonObject, APathReadAgainFollowsTheIndexAndTheDocument)
{
    JsonObject j;
    ASSERT_TRUE(j.Load(QByteArray(kPage)));
    const QString path = QStringLiteral("resources[i].id");
    const struct {
        int i;
        const char* id;
    } cases[] = {{0, "38000000000001"}, {1, "38000000000002"}, {2, ""}, {-1, ""}, {0, "38000000000001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.i);
        j.putI(c.i);
        EXPECT_EQ(j.stringOf(path), QString::fromLatin1(c.id));
    }
    // After a new load the same path string reads the new document.
    ASSERT_TRUE(j.Load(QByteArray(R"({"resources": [{"id": "autre"}], "devise": "EUR"})")));
    EXPECT_EQ(j.stringOf(path), "autre");
    EXPECT_EQ(j.stringOf("devise"), "EUR");
    // A value changed, and members added around it, read as they now are.
    ASSERT_TRUE(j.UpdateString("devise", "USD"));
    // Five members are added after the changed one; the reads below still find the changed value
    // and the earlier path.
    for (const char* m : {"m1", "m2", "m3", "m4", "m5"}) ASSERT_TRUE(j.UpdateString(m, m));
    EXPECT_EQ(j.stringOf("devise"), "USD");
    EXPECT_EQ(j.stringOf("m1"), "m1");
    EXPECT_EQ(j.stringOf(path), "autre");
    // The same invalid path read a second time still gives empty.
    EXPECT_EQ(j.stringOf("resources[x].id"), QString());
    EXPECT_EQ(j.stringOf("resources[x].id"), QString());
}

// The start of the indented text for a journal line: the same text as the whole one, as far as it
// goes, hidden values written "***", never ending inside a character.
TEST(JsonObject, TheIndentedStartIsTheWholeTextCutAtACharacter)
{
    JsonObject j;
    ASSERT_TRUE(j.Load(QByteArray(R"({"resources":[{"id":1,"label":"été €😀","amount":-12.50}],)"
                                  R"("access_token":{"v":[1,2]},"n":null,"Client_Secret":7,"z":"fin"})")));
    // Members are hidden when their name matches exactly; case is not ignored.
    const auto cache = [](std::string_view name) { return name == "access_token" || name == "Client_Secret"; };
    // A limit of 1 << 20 bytes is larger than the whole text, so the whole indented text comes
    // back.
    const QByteArray entier = j.emitIndentedStart(1 << 20, cache);
    QString attendu = j.emit(false);
    // The expected text replaces each hidden member's value, whatever its type, with "***".
    attendu.replace(QRegularExpression(R"("access_token": \{[^}]*\})"), R"("access_token": "***")");
    attendu.replace(QStringLiteral("\"Client_Secret\": 7"), QStringLiteral("\"Client_Secret\": \"***\""));
    EXPECT_EQ(QString::fromUtf8(entier), attendu);
    // With no predicate, nothing is hidden and the result is the full indented UTF-8 text.
    EXPECT_EQ(j.emitIndentedStart(1 << 20, {}), j.emitUtf8(false));

    // Every cut: a start of the whole text, never a broken character, at most the bytes asked.
    for (qsizetype n = 0; n <= entier.size(); ++n) {
        SCOPED_TRACE(n);
        const QByteArray debut = j.emitIndentedStart(n, cache);
        ASSERT_LE(debut.size(), n);
        // A cut drops at most the first three bytes of a character that would not fit, since a
        // UTF-8 character takes at most four.
        ASSERT_GE(debut.size(), n - 3);
        ASSERT_TRUE(entier.startsWith(debut));
        // The UTF-8 round trip matches only when the prefix ends on a whole character.
        ASSERT_TRUE(QString::fromUtf8(debut).toUtf8() == debut) << "a character is cut";
    }
}
