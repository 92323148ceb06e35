/*
 * Checks the prompter library in memory first, then its JSON form, then its file on disk. Older
 * data takes two steps: migratingLegacyBlobs turns free texts into marked notes, and
 * adoptingLegacySceneReferences takes over scene choices while no note is marked, so marks made by
 * the first step hold back the second. Reading is lenient about absent or null keys but throws on
 * a wrong shape, which load reports as a state instead. Loading leaves the file as it was; writing
 * a migrated library back is left to the caller, through save.
 */
#include "records/prompter_library.h"

#include "base/atomic_file.h"
#include "base/json.h"
#include "support/temp_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace aurelin;

namespace {

// Passed in wherever reading or migrating needs a current time, so results do not depend on the
// clock. The half second is exact in a double, which keeps equality checks exact.
const Date now{760000000.5};
const QUuid a = QUuid::fromString(QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001"));
const QUuid b = QUuid::fromString(QStringLiteral("BBBBBBBB-0000-4000-8000-000000000002"));
const QUuid c = QUuid::fromString(QStringLiteral("CCCCCCCC-0000-4000-8000-000000000003"));
// No note in these tests carries this id, so a mark or scene choice that holds it leads nowhere.
const QUuid x = QUuid::fromString(QStringLiteral("DDDDDDDD-0000-4000-8000-000000000004"));

// Leaves syncedAt and syncError unset; tests that need either set it afterwards. The path is built
// from the title and no file is created: 简历 gives /home/u/资料/简历.md.
MaterialNote prompterLibraryNote(const QUuid& id, const QString& title, const QString& text)
{
    MaterialNote made;
    made.id = id;
    made.title = title;
    made.text = text;
    made.source = MaterialSource::file(QStringLiteral("/home/u/资料/") + title + QStringLiteral(".md"));
    made.updatedAt = Date{750000000.25};
    return made;
}

TEST(PrompterLibraryTest, SetNoteKeepsEachIdOnceInMarkingOrder)
{
    struct Case {
        const char* name;
        std::vector<QUuid> before;
        QUuid id;
        bool used;
        std::vector<QUuid> expected;
    };
    // The expected lists follow one rule: take out every occurrence of the id, then append it once
    // if it is to be used. From {a, b, a}, taking out a leaves {b}; marking then gives {b, a},
    // unmarking stops at {b}.
    const Case cases[] = {
        {"marking the first moves it last", {a, b}, a, true, {b, a}},
        {"marking a new id appends it", {a}, b, true, {a, b}},
        {"unmarking an absent id changes nothing", {a, b}, c, false, {a, b}},
        {"unmarking removes every occurrence", {a, b, a}, a, false, {b}},
        {"marking collapses duplicates", {a, b, a}, a, true, {b, a}},
    };
    for (const auto& tc : cases) {
        PrompterLibrary library;
        library.enabledNoteIDs = tc.before;
        library.setNote(tc.id, tc.used);
        EXPECT_EQ(library.enabledNoteIDs, tc.expected) << tc.name;
    }
}

TEST(PrompterLibraryTest, EnabledNotesAndBackground)
{
    PrompterLibrary library;
    library.notes = {prompterLibraryNote(a, QStringLiteral("简历"), QStringLiteral("  三年后端经验\n")), prompterLibraryNote(b, QStringLiteral("项目"), QString()),
                     prompterLibraryNote(c, QStringLiteral("未用"), QStringLiteral("x"))};
    // The result follows the order of the marks, not of the notes, and passes over an id without a
    // note: {b, x, a} gives b, then a.
    library.enabledNoteIDs = {b, x, a};
    const auto enabled = library.enabledNotes();
    ASSERT_EQ(enabled.size(), 2u);
    EXPECT_EQ(enabled[0].id, b);
    EXPECT_EQ(enabled[1].id, a);

    library.enabledNoteIDs = {a, b};
    // Each marked note gives its title in brackets, a newline and its trimmed text, with an empty
    // line between notes. The note without text keeps its heading, which is why the result ends in
    // a newline.
    EXPECT_EQ(library.background(), QStringLiteral("【简历】\n三年后端经验\n\n【项目】\n"));

    library.enabledNoteIDs = {x};
    EXPECT_EQ(library.background(), QString());
}

TEST(PrompterLibraryTest, MigratingLegacyBlobs)
{
    PrompterLibrary legacy;
    legacy.knowledge = QStringLiteral("  我在东京做了五年销售。 \n");
    legacy.sceneKnowledge = {{QStringLiteral("b"), QStringLiteral("谈判底线：九折")}, {QStringLiteral("a"), QStringLiteral("   ")}};
    legacy.sceneNoteIDs = {{QStringLiteral("z"), {x}}};

    const PrompterLibrary migrated = legacy.migratingLegacyBlobs(now);
    // The general text comes first, then the scene texts that are not blank. Scene b puts its key
    // into the title; scene a holds spaces only and makes no note, so two notes come from three
    // texts.
    ASSERT_EQ(migrated.notes.size(), 2u);
    EXPECT_EQ(migrated.notes[0].title, QStringLiteral("我的基本情况"));
    EXPECT_EQ(migrated.notes[0].text, QStringLiteral("我在东京做了五年销售。"));
    EXPECT_EQ(migrated.notes[1].title, QStringLiteral("b资料"));
    EXPECT_EQ(migrated.notes[1].text, QStringLiteral("谈判底线：九折"));
    for (const auto& made : migrated.notes) {
        EXPECT_EQ(made.source, MaterialSource::manual());
        EXPECT_EQ(made.updatedAt, now);
        EXPECT_FALSE(made.syncedAt);
        EXPECT_FALSE(made.syncError);
    }
    EXPECT_NE(migrated.notes[0].id, migrated.notes[1].id);
    // Both migrated notes are marked, in note order, so the older texts still reach the
    // background.
    EXPECT_EQ(migrated.enabledNoteIDs, (std::vector<QUuid>{migrated.notes[0].id, migrated.notes[1].id}));
    EXPECT_EQ(migrated.knowledge, QString());
    EXPECT_TRUE(migrated.sceneKnowledge.empty());
    EXPECT_EQ(migrated.sceneNoteIDs, legacy.sceneNoteIDs);
    // Marked notes exist now, so the scene choice is not adopted on top.
    EXPECT_EQ(migrated.adoptingLegacySceneReferences(), migrated);

    // Blank older texts make no note but are cleared all the same.
    PrompterLibrary blank;
    blank.knowledge = QStringLiteral(" \n");
    blank.sceneKnowledge = {{QStringLiteral("a"), QString()}};
    const PrompterLibrary cleared = blank.migratingLegacyBlobs(now);
    EXPECT_TRUE(cleared.notes.empty());
    EXPECT_EQ(cleared, PrompterLibrary::empty());

    // With a note already there, nothing changes.
    PrompterLibrary withNote;
    // One existing note is enough to stop the migration: the older text stays in knowledge and
    // does not become a second note.
    withNote.notes = {prompterLibraryNote(a, QStringLiteral("简历"), QStringLiteral("x"))};
    withNote.knowledge = QStringLiteral("older text");
    EXPECT_EQ(withNote.migratingLegacyBlobs(now), withNote);
}

TEST(PrompterLibraryTest, AdoptingLegacySceneReferences)
{
    PrompterLibrary legacy;
    // Scenes are taken in key order and an id counts once, at its first place: m gives b and c,
    // then z adds a, while its b is already there. The result is {b, c, a}.
    legacy.sceneNoteIDs = {{QStringLiteral("z"), {a, b}}, {QStringLiteral("m"), {b, c}}};
    const PrompterLibrary adopted = legacy.adoptingLegacySceneReferences();
    EXPECT_EQ(adopted.enabledNoteIDs, (std::vector<QUuid>{b, c, a}));
    EXPECT_TRUE(adopted.sceneNoteIDs.empty());

    // A single mark is enough to stop the adoption: nothing is merged, and the scene references
    // stay instead of being cleared.
    PrompterLibrary marked = legacy;
    marked.enabledNoteIDs = {a};
    EXPECT_EQ(marked.adoptingLegacySceneReferences(), marked);
}

TEST(PrompterLibraryTest, HealthOfNotes)
{
    struct Case {
        const char* name;
        QString text;
        std::optional<QString> syncError;
        MaterialNote::Health expected;
        QString help;
    };
    // A sync error outweighs the text: the last case still has its text but counts as failed.
    // Without an error, whitespace alone counts as empty.
    const Case cases[] = {
        {"text", QStringLiteral("正文"), std::nullopt, MaterialNote::Health::usable, QStringLiteral("可以使用")},
        {"blank text", QStringLiteral("  \n \n"), std::nullopt, MaterialNote::Health::empty, QStringLiteral("读到的内容是空的")},
        {"failed refresh over a text", QStringLiteral("正文"), QStringLiteral("读不出"), MaterialNote::Health::failed,
         QStringLiteral("读取失败")},
    };
    for (const auto& tc : cases) {
        MaterialNote made = prompterLibraryNote(a, QStringLiteral("t"), tc.text);
        made.syncError = tc.syncError;
        EXPECT_EQ(made.health(), tc.expected) << tc.name;
        EXPECT_EQ(MaterialNote::helpText(made.health()), tc.help) << tc.name;
    }
}

TEST(PrompterLibraryTest, JsonForm)
{
    PrompterLibrary library;
    MaterialNote fileNote = prompterLibraryNote(a, QStringLiteral("简历"), QStringLiteral("正文"));
    fileNote.source = MaterialSource::file(QStringLiteral("/home/u/cv.md"));
    fileNote.syncedAt = Date{750000000.25};
    MaterialNote larkNote = prompterLibraryNote(b, QStringLiteral("飞书文档"), QString());
    larkNote.source = MaterialSource::lark(QStringLiteral("https://x.feishu.cn/docx/abc"));
    larkNote.syncError = QStringLiteral("读到的内容是空的。");
    library.notes = {fileNote, larkNote};
    library.enabledNoteIDs = {a};

    const QByteArray written = json::write(library.toJson());
    // Compared byte for byte, so this pins the stored form: keys sorted, slashes escaped, Chinese
    // text as plain UTF-8, absent optionals left out, empty maps kept as {}.
    EXPECT_EQ(written,
              QByteArray(R"({"enabledNoteIDs":["AAAAAAAA-0000-4000-8000-000000000001"],"knowledge":"","notes":[)"
                         R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","source":{"file":{"path":"\/home\/u\/cv.md"}},)"
                         R"("syncedAt":750000000.25,"text":"正文","title":"简历","updatedAt":750000000.25},)"
                         R"({"id":"BBBBBBBB-0000-4000-8000-000000000002","source":{"lark":{"url":"https:\/\/x.feishu.cn\/docx\/abc"}},)"
                         R"("syncError":"读到的内容是空的。","text":"","title":"飞书文档","updatedAt":750000000.25}],)"
                         R"("sceneKnowledge":{},"sceneNoteIDs":{}})"));
    // The fallback time differs from both stored updatedAt values, so equality would fail if a
    // stored time were ignored.
    EXPECT_EQ(PrompterLibrary::fromJson(json::parseObject(written), Date{}), library);
    EXPECT_EQ(json::write(MaterialSource::manual().toJson()), QByteArray(R"({"manual":{}})"));
}

TEST(PrompterLibraryTest, LenientDefaultsAndStrictShapes)
{
    // Missing and null keys take their defaults.
    EXPECT_EQ(PrompterLibrary::fromJson(json::parseObject("{}"), now), PrompterLibrary::empty());
    const PrompterLibrary nulls = PrompterLibrary::fromJson(
        json::parseObject(R"({"notes":null,"knowledge":null,"sceneNoteIDs":null,"enabledNoteIDs":null,"x":1})"), now);
    EXPECT_EQ(nulls, PrompterLibrary::empty());

    // The first id is in lower case and still equals a, since ids compare by value. The unknown
    // key beside manual does not count as a second source case. The second note has no source and
    // falls back to manual.
    const PrompterLibrary bare = PrompterLibrary::fromJson(
        json::parseObject(R"({"notes":[{"id":"aaaaaaaa-0000-4000-8000-000000000001","title":"t","text":"x","syncedAt":null,)"
                          R"("source":{"manual":{},"other":1}}, {"id":"BBBBBBBB-0000-4000-8000-000000000002","title":"u","text":""}]})"),
        now);
    ASSERT_EQ(bare.notes.size(), 2u);
    EXPECT_EQ(bare.notes[0].id, a);
    EXPECT_EQ(bare.notes[0].updatedAt, now);
    EXPECT_FALSE(bare.notes[0].syncedAt);
    EXPECT_EQ(bare.notes[1].source, MaterialSource::manual());

    struct Case {
        const char* name;
        const char* json;
        const char* message; // when the message itself matters
    };
    const char* const id = R"("id":"AAAAAAAA-0000-4000-8000-000000000001")";
    const QByteArray noteStart = QByteArray(R"({"notes":[{)") + id;
    // Leniency ends at a value of the wrong kind: one bad field makes reading the whole library
    // throw, instead of costing that field or note alone. A note also needs its id and title, and
    // a source must name exactly one known case, so two and none fail with the same message.
    const Case cases[] = {
        {"notes not an array", R"({"notes":{}})", nullptr},
        {"a note that is not an object", R"({"notes":[1]})", nullptr},
        {"knowledge not a string", R"({"knowledge":1})", nullptr},
        {"enabled id not a UUID", R"({"enabledNoteIDs":["A"]})", nullptr},
        {"scene ids not an array", R"({"sceneNoteIDs":{"m":"A"}})", nullptr},
        {"scene text not a string", R"({"sceneKnowledge":{"m":1}})", nullptr},
        {"note without an id", R"({"notes":[{"title":"t","text":""}]})", nullptr},
        {"note without a title", R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","text":""}]})", nullptr},
        {"note with a number as text", R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"t","text":2}]})", nullptr},
        {"date not a number",
         R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"t","text":"","updatedAt":"today"}]})", nullptr},
        {"source with two cases",
         R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"t","text":"","source":{"file":{"path":"/a"},"lark":{"url":"https://b"}}}]})",
         "Invalid number of keys found, expected one."},
        {"source with no case", R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"t","text":"","source":{}}]})",
         "Invalid number of keys found, expected one."},
        {"file source without its path",
         R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"t","text":"","source":{"file":{}}}]})", nullptr},
    };
    for (const auto& tc : cases) {
        // Caught by hand because some cases compare the message as well. An exception of another
        // type is not caught here and fails the test.
        try {
            (void)PrompterLibrary::fromJson(json::parseObject(tc.json), now);
            ADD_FAILURE() << tc.name << ": read without error";
        } catch (const JsonError& error) {
            if (tc.message) {
                EXPECT_EQ(error.message(), QString::fromUtf8(tc.message)) << tc.name;
            }
        }
    }
}

// GoogleTest builds a new fixture for each test, so each has its own support folder and starts
// without a library file.
class PrompterLibraryFileTest : public ::testing::Test {
protected:
    [[nodiscard]] QString path() const { return support.path(QStringLiteral("prompter.json")); }
    // The write returns a value that is false on success. A fatal ASSERT in a helper ends the
    // helper alone, so the calling test goes on after a failed store.
    void store(const QByteArray& bytes) { ASSERT_FALSE(writeFileAtomically(path(), bytes)); }
    [[nodiscard]] QByteArray stored() const { return readWholeFile(path()).value_or(QByteArray()); }

    aurelin::testing::TempSupport support;
};

TEST_F(PrompterLibraryFileTest, MissingEmptyAndUnreadableFilesAreLeftAlone)
{
    const auto missing = PrompterLibrary::load(support.folder(), now);
    EXPECT_EQ(missing.state, PrompterLibrary::FileState::missing);
    EXPECT_EQ(missing.library, PrompterLibrary::empty());
    EXPECT_FALSE(QFileInfo::exists(path()));

    // Both texts lack keys that toJson writes, "{}" all five and the other sceneNoteIDs, so a
    // rewrite would change the bytes.
    for (const QByteArray& bytes : {QByteArray("{}"), QByteArray(R"({"notes":[],"enabledNoteIDs":[],"knowledge":"","sceneKnowledge":{}})")}) {
        store(bytes);
        const auto loaded = PrompterLibrary::load(support.folder(), now);
        EXPECT_EQ(loaded.state, PrompterLibrary::FileState::loaded) << bytes.constData();
        EXPECT_EQ(stored(), bytes) << "an unchanged library is not rewritten";
    }

    const QByteArray twoCases = R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"t","text":"",)"
                                R"("source":{"file":{"path":"/a"},"lark":{"url":"https://b"}}}],"knowledge":"older"})";
    // Three ways to fail: a wrong shape inside, a root that is no object, and text that is no
    // JSON. The caller gets an empty library each time, and only the state tells it from a library
    // that really is empty.
    for (const QByteArray& bytes : {twoCases, QByteArray("[]"), QByteArray("{not json")}) {
        store(bytes);
        const auto loaded = PrompterLibrary::load(support.folder(), now);
        EXPECT_EQ(loaded.state, PrompterLibrary::FileState::unreadable) << bytes.constData();
        EXPECT_EQ(loaded.library, PrompterLibrary::empty());
        EXPECT_EQ(stored(), bytes);
    }
}

TEST_F(PrompterLibraryFileTest, AMigratedLibraryIsToBeWrittenBackOnce)
{
    store(QByteArray(R"({"knowledge":" 我在东京做了五年销售。 ","sceneKnowledge":{"b":"谈判底线","a":" "},)"
                     R"("sceneNoteIDs":{"z":["AAAAAAAA-0000-4000-8000-000000000001"]}})"));
    const QByteArray older = stored();
    const auto first = PrompterLibrary::load(support.folder(), now);
    ASSERT_EQ(first.state, PrompterLibrary::FileState::loaded);
    EXPECT_TRUE(first.migrated);
    ASSERT_EQ(first.library.notes.size(), 2u);
    EXPECT_EQ(stored(), older) << "the reader writes it back, off the main thread";
    ASSERT_FALSE(first.library.save(support.folder()));
    const QByteArray rewritten = stored();
    EXPECT_EQ(rewritten, json::write(first.library.toJson()));
    EXPECT_TRUE(rewritten.contains(R"("knowledge":"")"));
    // The older scene choice stays: notes are marked, so it was not adopted.
    EXPECT_TRUE(rewritten.contains(R"("sceneNoteIDs":{"z":["AAAAAAAA-0000-4000-8000-000000000001"]})"));

    // A second migration would make new ids and a time 60 seconds later, so equality with the
    // first library shows that none took place.
    const auto second = PrompterLibrary::load(support.folder(), now + 60);
    EXPECT_FALSE(second.migrated);
    EXPECT_EQ(second.library, first.library);
    EXPECT_EQ(stored(), rewritten);
}

TEST_F(PrompterLibraryFileTest, OlderFieldsBesideNotesAreKept)
{
    const QByteArray bytes = QByteArray(R"({"notes":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","title":"简历","text":"x",)"
                                        R"("source":{"manual":{}},"updatedAt":1}],"enabledNoteIDs":["AAAAAAAA-0000-4000-8000-000000000001"],)"
                                        R"("knowledge":"older text","sceneNoteIDs":{"m":["BBBBBBBB-0000-4000-8000-000000000002"]}})");
    store(bytes);
    const auto loaded = PrompterLibrary::load(support.folder(), now);
    EXPECT_EQ(loaded.library.knowledge, QStringLiteral("older text"));
    EXPECT_EQ(stored(), bytes);

    // Saving writes the whole library anew, so an older field dropped while loading would vanish
    // from the file here.
    ASSERT_FALSE(loaded.library.save(support.folder()));
    const QByteArray saved = stored();
    EXPECT_TRUE(saved.contains(R"("knowledge":"older text")"));
    EXPECT_TRUE(saved.contains(R"("sceneNoteIDs":{"m":["BBBBBBBB-0000-4000-8000-000000000002"]})"));
}

} // namespace
