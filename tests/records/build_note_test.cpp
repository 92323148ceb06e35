/*
 * Checks the JSON form of release notes in both directions and the cleaned text made from a note's
 * detail. Reading a list is all or nothing: one bad element gives an empty list, not the good part
 * of it. A note that is encoded and read back equals the one it came from.
 */
#include "records/build_note.h"

#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const char* const twoNotes = R"([
  {"build": 125, "version": "1.4.1", "date": "2025-03-06 10:00", "title": "修复", "detail": "a"},
  {"build": 123, "version": "1.4.0", "date": "2025-03-05 09:00", "title": "新功能", "detail": "b"}
])";

TEST(BuildNoteTest, ListReadsInFileOrderIgnoringExtraKeys)
{
    const QList<BuildNote> notes = BuildNote::listFromJson(
        R"([{"build":125,"version":"1.4.1","date":"d1","title":"t1","detail":"x","author":"someone"},
            {"build":-3,"version":"v","date":"","title":"","detail":""}])");
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0], (BuildNote{125, "1.4.1", "d1", "t1", "x"}));
    EXPECT_EQ(notes[0].id(), 125);
    EXPECT_EQ(notes[1].build, -3);
    EXPECT_EQ(BuildNote::listFromJson(twoNotes).size(), 2);
}

TEST(BuildNoteTest, AnyFaultEmptiesTheWholeList)
{
    // The first three lists start with a valid note, which must not survive the fault in the
    // second one. A fractional build, a number as title, an object in place of the outer array and
    // an element that is no object are faults too.
    const char* const faults[] = {
        R"([{"build":1,"version":"v","date":"d","title":"t","detail":"x"},
            {"build":2,"version":"v","date":"d","title":"t"}])",
        R"([{"build":1,"version":"v","date":"d","title":"t","detail":"x"},
            {"build":"2","version":"v","date":"d","title":"t","detail":"x"}])",
        R"([{"build":1,"version":"v","date":"d","title":"t","detail":"x"},
            {"build":2,"version":"v","date":"d","title":null,"detail":"x"}])",
        R"([{"build":1.5,"version":"v","date":"d","title":"t","detail":"x"}])",
        R"([{"build":1,"version":"v","date":"d","title":7,"detail":"x"}])",
        R"({"build":1,"version":"v","date":"d","title":"t","detail":"x"})",
        R"([1])",
        "not json",
        "",
    };
    for (const char* fault : faults) {
        EXPECT_TRUE(BuildNote::listFromJson(fault).isEmpty()) << fault;
    }
}

TEST(BuildNoteTest, EncodesTheFiveKeysInOrder)
{
    const BuildNote note{123, "1.4.0", "2025-03-05 09:00", "标题", "第一行\n/第二行"};
    // The keys stand in this fixed order, not an alphabetical one, the slash is escaped, and the
    // Chinese text stays plain UTF-8.
    EXPECT_EQ(note.encoded(), QByteArray(R"({"build":123,"version":"1.4.0","date":"2025-03-05 09:00","title":"标题","detail":"第一行\n\/第二行"})"));
    EXPECT_EQ(BuildNote::fromJson(json::parseObject(note.encoded())), note);
}

TEST(BuildNoteTest, ReadableDetailDropsCoAuthorLines)
{
    struct Case {
        QString detail;
        QString readable;
    };
    // A line is dropped if it begins with exactly this spelling, so the indented and the
    // lower-case lines stay. Trimming comes after that: done first, it would move the indented
    // line to the margin and lose it. The full-width blank U+3000 is trimmed as well.
    const Case cases[] = {
        {"Summary\n\nCo-Authored-By: X\n", "Summary"},
        {"  Co-Authored-By: X", "Co-Authored-By: X"},
        {"One\n\nTwo\nco-authored-by: y\nCo-Authored-By: Z <z@example.com>\n\n", "One\n\nTwo\nco-authored-by: y"},
        {"\u3000正文\u3000\n", "正文"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((BuildNote{1, "", "", "", c.detail}.readableDetail()), c.readable) << c.detail.toStdString();
    }
}

} // namespace
