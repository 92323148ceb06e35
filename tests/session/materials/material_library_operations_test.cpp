#include "session/materials/materials.h"

#include "base/json.h"
#include "records/prompter_library.h"
#include "platform/document_text_reader.h"
#include "session/core/translator_view_model.h"
#include "session/file_writes_landed.h"
#include "session/view_model_fixture.h"
#include "support/fake_lark_cli.h"
#include "support/await_task.h"
#include "support/material_files.h"
#include "support/scoped_environment.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

const QString larkLink = QStringLiteral("https://example.feishu.cn/docx/AbCd123");

// Reads a "Word document" as the plain text it holds, once let go; says whether it ever ran on
// the main thread. A read held there goes on after 10 s, so such a fault fails the test rather
// than stopping it.
class HeldWordReader final : public DocumentTextReader {
public:
    std::optional<QString> pdfText(const QString&, qsizetype, const CancelToken&) const override { return std::nullopt; }
    std::optional<QString> wordText(const QString& path, qsizetype, const CancelToken&) const override
    {
        std::unique_lock guard(lock_);
        onMainThread_ = onMainThread_ || QThread::currentThread() == QCoreApplication::instance()->thread();
        letGo_.wait_for(guard, std::chrono::seconds(10), [this] { return !held_; });
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return QString::fromUtf8(in.readAll());
    }
    void hold(bool held)
    {
        const std::lock_guard guard(lock_);
        held_ = held;
        letGo_.notify_all();
    }
    [[nodiscard]] bool readOnTheMainThread() const
    {
        const std::lock_guard guard(lock_);
        return onMainThread_;
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable letGo_;
    bool held_ = false;
    mutable bool onMainThread_ = false;
};

// A view model on the test's support folder, its clock, and the system's readers with a fake
// lark-cli on the search path of a temporary home.
class MaterialLibraryOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto fixed = FakeLarkCli::installedAtFixedPlace()) {
            GTEST_SKIP() << fixed->toStdString() << " is installed on this machine and would be found first";
        }
        lark.emplace();
        vm = fixture.makeViewModel();
        t0 = fixture.clock.now();
        ASSERT_TRUE(QDir().mkpath(files()));
    }

    [[nodiscard]] QString files() const { return fixture.temp.path(QStringLiteral("files")); }
    [[nodiscard]] QString file(const QString& name) const { return QDir(files()).filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile out(file(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    // The library as on disk once every write handed over so far has run.
    [[nodiscard]] QByteArray stored() const
    {
        EXPECT_TRUE(fileWritesLanded(*vm));
        return fixture.supportFile(QStringLiteral("prompter.json"));
    }
    // The titles of the notes "prompter.json" holds.
    [[nodiscard]] QStringList storedTitles() const
    {
        QStringList titles;
        for (const QJsonValue& note : QJsonDocument::fromJson(stored()).object().value(u"notes").toArray()) {
            titles << note.toObject().value(u"title").toString();
        }
        return titles;
    }
    [[nodiscard]] const MaterialNote& note(const QUuid& id) const
    {
        const auto& notes = vm->library().notes;
        const auto found = std::find_if(notes.begin(), notes.end(), [&](const MaterialNote& n) { return n.id == id; });
        EXPECT_NE(found, notes.end());
        return *found;
    }
    void refresh(const QUuid& id) { QCoro::waitFor(vm->refreshNote(id)); }
    // A fetch that waits until the test lets it answer.
    void installWaitingTool(const QByteArray& json)
    {
        lark->setOutput(json);
        lark->install(R"(while [ ! -e "$HOME/go" ]; do sleep 0.01; done; cat "$HOME/out.json")");
    }
    void letToolAnswer() const
    {
        QFile go(lark->inHome(QStringLiteral("go")));
        ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    }

    std::optional<FakeLarkCli> lark;
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    Date t0;
};

TEST_F(MaterialLibraryOperationsTest, ImportingFilesAddsOneNoteInUsePerReadableFileWrittenAsItComes)
{
    vm->addNote(QStringLiteral("早先"), QStringLiteral("旧"), MaterialSource::manual());
    writePlainPdf(file(QStringLiteral("a.pdf")), "Quarterly revenue 42");
    write(QStringLiteral("b.xyz"), "whatever");
    write(QStringLiteral("c.md"), "# 背景\n项目 C ");

    // Each added note is on disk before the next one is added.
    QList<QStringList> onDiskAtEachChange;
    vm->observe(TranslatorViewModel::Field::library, vm.get(), [&] { onDiskAtEachChange << storedTitles(); });
    const auto imported = awaitTask(
        vm->importMaterialFiles({file(QStringLiteral("a.pdf")), file(QStringLiteral("b.xyz")), file(QStringLiteral("c.md"))}));

    const auto& notes = vm->library().notes;
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[1].title, QStringLiteral("a"));
    EXPECT_TRUE(notes[1].text.contains(QStringLiteral("Quarterly revenue 42")));
    EXPECT_EQ(notes[1].source, MaterialSource::file(file(QStringLiteral("a.pdf"))));
    EXPECT_EQ(notes[2].title, QStringLiteral("c"));
    EXPECT_EQ(notes[2].text, QStringLiteral("# 背景\n项目 C ")) << "stored as read, not trimmed";
    ASSERT_TRUE(imported.first);
    EXPECT_EQ(imported.first->id, notes[1].id);
    EXPECT_EQ(imported.failures,
              QStringList{QStringLiteral("读不出「b.xyz」。支持纯文本、Markdown、PDF、Word（.docx / .doc）。")});
    const auto& used = vm->library().enabledNoteIDs;
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(used[1], notes[1].id);
    EXPECT_EQ(used[2], notes[2].id);
    EXPECT_EQ(onDiskAtEachChange, (QList<QStringList>{{QStringLiteral("早先")}, {QStringLiteral("早先"), QStringLiteral("a")}}));
    EXPECT_EQ(storedTitles(), (QStringList{QStringLiteral("早先"), QStringLiteral("a"), QStringLiteral("c")}));

    // The last extension alone goes from the title.
    writeDocx(file(QStringLiteral("会议.v2.docx")), "<w:p><w:r><w:t>议程</w:t></w:r></w:p>");
    const auto docx = awaitTask(vm->importMaterialFiles({file(QStringLiteral("会议.v2.docx"))}));
    ASSERT_TRUE(docx.first);
    EXPECT_EQ(docx.first->title, QStringLiteral("会议.v2"));
}

TEST_F(MaterialLibraryOperationsTest, AnEmptyImportWritesNothing)
{
    const auto imported = awaitTask(vm->importMaterialFiles({}));
    EXPECT_FALSE(imported.first);
    EXPECT_TRUE(imported.failures.isEmpty());
    EXPECT_FALSE(QFile::exists(fixture.supportPath(QStringLiteral("prompter.json"))));
    EXPECT_TRUE(vm->library().notes.empty());
}

TEST_F(MaterialLibraryOperationsTest, AddedNotesAreSyncedOnlyWithText)
{
    const MaterialNote withText = vm->addNote(QStringLiteral("简历"), QStringLiteral(" "), MaterialSource::manual());
    const MaterialNote empty = vm->addNote(QString(), QString(), MaterialSource::manual());
    EXPECT_EQ(withText.syncedAt, t0) << "only exact emptiness counts";
    EXPECT_EQ(withText.updatedAt, t0);
    EXPECT_FALSE(empty.syncedAt);
    EXPECT_FALSE(empty.syncError);
    EXPECT_EQ(empty.title, QString());
    EXPECT_EQ(vm->library().notes.back(), empty);
    EXPECT_EQ(vm->library().enabledNoteIDs, (std::vector<QUuid>{withText.id, empty.id}));
}

TEST_F(MaterialLibraryOperationsTest, AFileNoteIsReadAgainAwayFromTheMainThread)
{
    // Word documents are read by a reader that can be held, so that the refresh is seen running.
    const auto reader = std::make_shared<HeldWordReader>();
    ViewModelEnvironment environment = fixture.environment();
    environment.materialReaders.documents = reader;
    vm = std::make_unique<TranslatorViewModel>(environment);
    write(QStringLiteral("notes.docx"), "第一版");
    const QUuid id = awaitTask(vm->importMaterialFiles({file(QStringLiteral("notes.docx"))})).first->id;
    const std::vector<QUuid> used = vm->library().enabledNoteIDs;

    write(QStringLiteral("notes.docx"), "第二版");
    fixture.clock.advance(60);
    reader->hold(true);
    QCoro::Task<> refreshing = vm->refreshNote(id);
    EXPECT_EQ(vm->refreshingNoteIDs(), QSet<QUuid>{id}) << "the file is read on a worker thread";
    EXPECT_EQ(note(id).text, QStringLiteral("第一版"));
    reader->hold(false);
    QCoro::waitFor(std::move(refreshing));
    EXPECT_FALSE(reader->readOnTheMainThread());
    EXPECT_EQ(note(id).text, QStringLiteral("第二版"));
    EXPECT_EQ(note(id).syncedAt, t0 + 60);
    EXPECT_TRUE(vm->refreshingNoteIDs().isEmpty());
    EXPECT_TRUE(stored().contains("第二版"));

    QFile::remove(file(QStringLiteral("notes.docx")));
    fixture.clock.advance(60);
    refresh(id);
    EXPECT_EQ(note(id).syncError, QStringLiteral("读不出「notes.docx」。支持纯文本、Markdown、PDF、Word（.docx / .doc）。"));
    EXPECT_EQ(note(id).text, QStringLiteral("第二版"));
    EXPECT_EQ(note(id).syncedAt, t0 + 60);
    EXPECT_EQ(note(id).updatedAt, t0 + 120);
    EXPECT_EQ(note(id).health(), MaterialNote::Health::failed);

    write(QStringLiteral("notes.docx"), "第三版");
    fixture.clock.advance(60);
    refresh(id);
    EXPECT_FALSE(note(id).syncError);
    EXPECT_EQ(note(id).text, QStringLiteral("第三版"));
    EXPECT_EQ(note(id).syncedAt, t0 + 180);
    EXPECT_EQ(note(id).title, QStringLiteral("notes"));
    EXPECT_EQ(vm->library().enabledNoteIDs, used) << "the use mark never changes";
}

TEST_F(MaterialLibraryOperationsTest, ManualNotesAndUnknownIdsAreNotReadAgain)
{
    const QUuid id = vm->addNote(QStringLiteral("手写"), QStringLiteral("旧"), MaterialSource::manual()).id;
    const QByteArray before = stored();
    QList<TranslatorViewModel::Field> announced;
    QObject::connect(vm.get(), &TranslatorViewModel::changed, vm.get(),
                     [&](TranslatorViewModel::Field field) { announced << field; });
    refresh(id);
    refresh(QUuid::createUuid());
    EXPECT_TRUE(announced.isEmpty()) << "refreshingNoteIDs was never touched";
    EXPECT_EQ(stored(), before);
}

TEST_F(MaterialLibraryOperationsTest, ALarkNoteIsFetchedAgainThroughTheTool)
{
    lark->setOutput(R"({"data":{"markdown":"# 新版"}})");
    lark->install(R"(cat "$HOME/out.json")");
    const QUuid id = vm->addNote(QStringLiteral("飞书文档"), QStringLiteral("旧版"), MaterialSource::lark(larkLink)).id;

    fixture.clock.advance(5);
    refresh(id);
    EXPECT_EQ(note(id).text, QStringLiteral("# 新版"));
    EXPECT_EQ(note(id).syncedAt, t0 + 5);
    EXPECT_EQ(lark->noted("args.txt"), (QStringList{"docs", "+fetch", "--doc", larkLink, "--doc-format", "markdown",
                                                   "--as", "user", "--format", "json"}));

    lark->install(R"(echo 'token expired' >&2; exit 1)");
    fixture.clock.advance(5);
    refresh(id);
    EXPECT_EQ(note(id).syncError, QStringLiteral("飞书文档读取失败：token expired"));
    EXPECT_EQ(note(id).text, QStringLiteral("# 新版"));
    EXPECT_EQ(note(id).syncedAt, t0 + 5);
    EXPECT_EQ(note(id).updatedAt, t0 + 10);
    EXPECT_TRUE(vm->refreshingNoteIDs().isEmpty());
}

TEST_F(MaterialLibraryOperationsTest, OneReadOfANoteAtATime)
{
    installWaitingTool(R"({"md":"新版"})");
    const QUuid id = vm->addNote(QStringLiteral("飞书文档"), QStringLiteral("旧版"), MaterialSource::lark(larkLink)).id;
    QCoro::Task<> first = vm->refreshNote(id);
    EXPECT_EQ(vm->refreshingNoteIDs(), QSet<QUuid>{id});

    const QByteArray before = stored();
    lark->forgetRun();
    refresh(id);
    EXPECT_FALSE(lark->ran()) << "no second fetch";
    EXPECT_EQ(vm->refreshingNoteIDs(), QSet<QUuid>{id});
    EXPECT_EQ(note(id).text, QStringLiteral("旧版"));
    EXPECT_EQ(stored(), before);

    letToolAnswer();
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(note(id).text, QStringLiteral("新版"));
    EXPECT_TRUE(vm->refreshingNoteIDs().isEmpty());
}

TEST_F(MaterialLibraryOperationsTest, ANoteRemovedWhileItsDocumentIsFetchedStaysRemoved)
{
    installWaitingTool(R"({"md":"新版"})");
    const QUuid id = vm->addNote(QStringLiteral("飞书文档"), QStringLiteral("旧版"), MaterialSource::lark(larkLink)).id;
    QCoro::Task<> refreshing = vm->refreshNote(id);
    vm->deleteNote(id);
    EXPECT_EQ(vm->refreshingNoteIDs(), QSet<QUuid>{id}) << "removal leaves the running read alone";
    ASSERT_TRUE(fileWritesLanded(*vm));
    ASSERT_TRUE(QFile::remove(fixture.supportPath(QStringLiteral("prompter.json"))));

    letToolAnswer();
    QCoro::waitFor(std::move(refreshing));
    EXPECT_TRUE(vm->library().notes.empty());
    EXPECT_TRUE(vm->refreshingNoteIDs().isEmpty());
    ASSERT_TRUE(fileWritesLanded(*vm));
    EXPECT_FALSE(QFile::exists(fixture.supportPath(QStringLiteral("prompter.json")))) << "nothing written for it";
}

TEST_F(MaterialLibraryOperationsTest, RemovalAndUseMarksKeepTheOrderOfTheRest)
{
    const QUuid a = vm->addNote(QStringLiteral("a"), QStringLiteral("1"), MaterialSource::manual()).id;
    const QUuid b = vm->addNote(QStringLiteral("b"), QStringLiteral("2"), MaterialSource::manual()).id;
    const QUuid c = vm->addNote(QStringLiteral("c"), QStringLiteral("3"), MaterialSource::manual()).id;
    vm->editLibrary([&](PrompterLibrary& library) { library.enabledNoteIDs.push_back(b); }); // a stray second mark

    int announcements = 0;
    vm->observe(TranslatorViewModel::Field::library, vm.get(), [&] { ++announcements; });
    vm->deleteNote(b);
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(vm->library().notes.size(), 2u);
    EXPECT_EQ(vm->library().notes[0].id, a);
    EXPECT_EQ(vm->library().notes[1].id, c);
    EXPECT_EQ(vm->library().enabledNoteIDs, (std::vector<QUuid>{a, c}));
    EXPECT_EQ(storedTitles(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));

    ASSERT_TRUE(QFile::remove(fixture.supportPath(QStringLiteral("prompter.json"))));
    vm->deleteNote(QUuid::createUuid());
    EXPECT_EQ(storedTitles(), (QStringList{QStringLiteral("a"), QStringLiteral("c")})) << "written also for an unknown id";

    vm->setNote(a, false);
    EXPECT_EQ(vm->library().enabledNoteIDs, (std::vector<QUuid>{c}));
    vm->setNote(a, true);
    EXPECT_EQ(vm->library().enabledNoteIDs, (std::vector<QUuid>{c, a}));
    const QJsonArray storedUse = QJsonDocument::fromJson(stored()).object().value(u"enabledNoteIDs").toArray();
    ASSERT_EQ(storedUse.size(), 2);
    EXPECT_EQ(QUuid::fromString(storedUse[1].toString()), a);
}

TEST_F(MaterialLibraryOperationsTest, ChangesStayInMemoryWhereTheyCannotBeWritten)
{
    {
        const ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
        const auto demo = fixture.makeViewModel();
        const QUuid id = demo->addNote(QStringLiteral("演示"), QStringLiteral("正文"), MaterialSource::manual()).id;
        demo->setNote(id, false);
        EXPECT_EQ(demo->library().notes.size(), 1u);
        EXPECT_TRUE(demo->library().enabledNoteIDs.empty());
        demo->deleteNote(id);
        EXPECT_TRUE(demo->library().notes.empty());
        EXPECT_FALSE(QFile::exists(fixture.supportPath(QStringLiteral("prompter.json"))));
    }
    {
        fixture.putSupportFile(QStringLiteral("prompter.json"), "{\"notes\": 5}");
        const auto unreadable = fixture.makeViewModel();
        unreadable->addNote(QStringLiteral("新"), QStringLiteral("正文"), MaterialSource::manual());
        EXPECT_EQ(unreadable->library().notes.size(), 1u);
        EXPECT_EQ(stored(), QByteArray("{\"notes\": 5}"));
        QFile::remove(fixture.supportPath(QStringLiteral("prompter.json")));
    }
    ASSERT_TRUE(QDir().mkpath(fixture.supportPath(QStringLiteral("prompter.json"))));
    vm->addNote(QStringLiteral("新"), QStringLiteral("正文"), MaterialSource::manual());
    EXPECT_EQ(vm->library().notes.size(), 1u);
    ASSERT_TRUE(fileWritesLanded(*vm));
    ASSERT_TRUE(vm->lastError());
    EXPECT_TRUE(vm->lastError()->startsWith(QStringLiteral("讲稿保存失败："))) << vm->lastError()->toStdString();
}

} // namespace
