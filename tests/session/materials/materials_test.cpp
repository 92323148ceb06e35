/*
 * Checks how the prompter library travels from prompter.json into the view model and back. Where a
 * test needs a stored library, it puts the bytes in place before makeViewModel, because loading
 * and its error report are complete when that call returns. Notes are then added in memory,
 * saveLibrary queues the write, and fileWritesLanded has to be awaited before the stored bytes say
 * anything about the result.
 */
#include "session/materials/materials.h"

#include "base/json.h"
#include "records/prompter_library.h"
#include "session/core/translator_view_model.h"
#include "session/file_writes_landed.h"
#include "session/view_model_fixture.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

using namespace aurelin;

namespace {

class MaterialsTest : public ::testing::Test {
protected:
    [[nodiscard]] QString path(const QString& relative) const { return fixture.supportPath(relative); }
    void put(const QByteArray& bytes) const { fixture.putSupportFile(QStringLiteral("prompter.json"), bytes); }
    [[nodiscard]] QByteArray stored() const { return fixture.supportFile(QStringLiteral("prompter.json")); }
    [[nodiscard]] static qsizetype count(const TranslatorViewModel& vm, const QString& code)
    {
        return std::count_if(vm.debugEvents().begin(), vm.debugEvents().end(),
                             [&](const DebugEvent& event) { return event.code == code; });
    }
    // Changes the library in memory through editLibrary. The tests call saveLibrary themselves
    // afterwards, so the write under test is an explicit one.
    static void addNote(TranslatorViewModel& vm, const QString& title)
    {
        vm.editLibrary([&](PrompterLibrary& library) {
            MaterialNote note;
            note.id = QUuid::createUuid();
            note.title = title;
            note.text = QStringLiteral("正文");
            library.notes.push_back(note);
        });
    }

    aurelin::testing::ViewModelFixture fixture;
};

TEST_F(MaterialsTest, AnUnreadableLibraryIsReportedWithTheRealFolderAndNeverOverwritten)
{
    // The folder is shown as the user would type it, the home folder as "~".
    const aurelin::testing::ScopedEnvironment home("HOME", fixture.temp.folder().toUtf8());
    // This is valid JSON with a wrong type: notes is a number where a list belongs. The failure
    // therefore comes from decoding the library and not from parsing the text, unlike "not json"
    // in the next test.
    put("{\"notes\": 5}");

    const auto vm = fixture.makeViewModel();

    EXPECT_EQ(vm->lastError(), QStringLiteral("助答资料读不出来，已停止写入以免覆盖。原文件仍在 ~/Velmora 里。"));
    EXPECT_EQ(count(*vm, QStringLiteral("prompter_decode_failed")), 1);
    const auto entry = std::find_if(vm->debugEvents().begin(), vm->debugEvents().end(), [](const DebugEvent& e) {
        return e.code == QStringLiteral("prompter_decode_failed");
    });
    EXPECT_EQ(entry->title, QStringLiteral("助答资料解码失败"));
    // A null QString equals an empty one, so this holds for either kind of missing details.
    EXPECT_EQ(entry->details, QString());
    EXPECT_EQ(entry->level, DebugEvent::Level::error);
    EXPECT_TRUE(vm->libraryIsUnreadable());
    EXPECT_TRUE(vm->library().notes.empty());

    // The note makes memory differ from the file, so a save that went through would change the
    // bytes compared below. Waiting for the writes first keeps a late write from going unnoticed.
    addNote(*vm, QStringLiteral("简历"));
    vm->materials().saveLibrary();
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    EXPECT_EQ(stored(), QByteArray("{\"notes\": 5}"));
}

TEST_F(MaterialsTest, AFolderOutsideHomeIsShownWhole)
{
    // The support folder does not lie under this home, so no part of its path may be shortened to
    // "~".
    const aurelin::testing::ScopedEnvironment home("HOME", "/nonexistent-home");
    put("not json");
    const auto vm = fixture.makeViewModel();
    EXPECT_EQ(vm->lastError(), QStringLiteral("助答资料读不出来，已停止写入以免覆盖。原文件仍在 ")
                                   + QDir::cleanPath(fixture.supportFolder()) + QStringLiteral(" 里。"));
}

TEST_F(MaterialsTest, AnOlderLibraryIsMigratedAndWrittenBackOnceAnUnchangedOneIsLeftAlone)
{
    // The older shape holds one knowledge string, which becomes the text of a single note.
    put("{\"knowledge\":\"我在做物流系统\"}");
    {
        // The inner scope ends the first view model before the file is replaced and a second one
        // reads it.
        const auto vm = fixture.makeViewModel();
        ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
        ASSERT_EQ(vm->library().notes.size(), 1u);
        EXPECT_EQ(vm->library().notes.front().text, QStringLiteral("我在做物流系统"));
        EXPECT_EQ(vm->lastError(), std::nullopt);
    }
    const QByteArray migrated = stored();
    EXPECT_NE(migrated, QByteArray("{\"knowledge\":\"我在做物流系统\"}"));
    EXPECT_EQ(PrompterLibrary::fromJson(json::parseObject(migrated), fixture.clock.now()).notes.size(), 1u);

    // Read again, nothing is left to migrate: the file keeps its bytes, spaces and all.
    const QByteArray spaced = "  " + migrated + "\n";
    // The added spaces and line break mean nothing to the JSON parser, but a rewrite would drop
    // them, so equal bytes show that no write took place.
    put(spaced);
    const auto vm = fixture.makeViewModel();
    EXPECT_EQ(vm->library().notes.size(), 1u);
    EXPECT_EQ(stored(), spaced);
}

TEST_F(MaterialsTest, SavingWritesTheWholeLibraryAndReportsAWriteThatCannotLand)
{
    const auto vm = fixture.makeViewModel();
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("prompter.json"))));
    addNote(*vm, QStringLiteral("项目背景"));
    vm->materials().saveLibrary();
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    EXPECT_EQ(PrompterLibrary::fromJson(json::parseObject(stored()), fixture.clock.now()), vm->library());

    ASSERT_TRUE(QFile::remove(path(QStringLiteral("prompter.json"))));
    // A folder at the file's path makes the write fail. The file has to go first, since mkpath
    // cannot create a folder where a file stands.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("prompter.json"))));
    vm->materials().saveLibrary();
    // This holds although the write fails: it tells that the writes are over, not that they
    // succeeded.
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    ASSERT_TRUE(vm->lastError().has_value());
    EXPECT_EQ(*vm->lastError(), QStringLiteral("讲稿保存失败：未能写入文件“prompter.json”。"));
    EXPECT_EQ(count(*vm, QStringLiteral("prompter_write_failed")), 1);
    EXPECT_EQ(vm->library().notes.size(), 1u) << "the library in memory stays";
}

TEST_F(MaterialsTest, TheDemoModeNeitherReadsNorWritesTheLibrary)
{
    put("{\"knowledge\":\"旧资料\"}");
    // The variable has to be set before the view model is built. Had the old-shape file been read,
    // it would have produced one note and been written back migrated, so the empty list and the
    // unchanged bytes cover both directions.
    const aurelin::testing::ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
    const auto vm = fixture.makeViewModel();
    EXPECT_TRUE(vm->library().notes.empty());
    addNote(*vm, QStringLiteral("演示"));
    vm->materials().saveLibrary();
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    EXPECT_EQ(stored(), QByteArray("{\"knowledge\":\"旧资料\"}"));
}

} // namespace
