/*
 * Exercises the recording menu and the exports behind it with a view model, files on disk and
 * scripted save panels. A test lists and selects a recording, refreshes the menu, triggers an item
 * or starts an export directly, and then reads the view model, the window state, the clipboard or
 * the disk. Menu items show the state of their last refresh, so tests refresh after a change
 * before they look. File writes run off the window's thread and have to be waited for, and the
 * picker's answers must be in place before an export asks.
 */
#include "app/detail/recording_exports.h"
#include "app/detail/recording_menu.h"
#include "app/window_state.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"
#include "session/view_model_fixture.h"
#include "support/event_loop_stall.h"
#include "support/slow_files.h"
#include "support/wait.h"
#include "views/scripted_file_picker.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A file that cannot be opened yields a marker instead of empty bytes, so a missing file cannot
// pass for an empty one and the failed comparison says what happened.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates the parent folders and replaces what the file held. The assertions return from this
// helper only, so the calling test goes on after a failure here. The bytes are flushed when the
// file object closes at the end.
void writeFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives each test its own view model, window state, scripted picker and exports. The exports ask
// for the picker through a function at the time they need it, so answers set after construction
// still count.
class RecordingMenuTest : public ::testing::Test {
protected:
    RecordingMenuTest()
        : vm(fixture.makeViewModel())
        , state(*vm)
        , exports(*vm, [this]() -> FilePicker& { return picker; }, nullptr)
    {
        // The default locale belongs to the whole process. Setting it here keeps locale-dependent
        // text the same on every machine, and the destructor leaves the C locale for whatever runs
        // next.
        QLocale::setDefault(QLocale(u"en_US"_s));
    }
    ~RecordingMenuTest() override { QLocale::setDefault(QLocale::c()); }

    // The library receives a copy. Changing the returned entry afterwards does not change the
    // listed one, which has to be edited through the view model. Selecting matters because the
    // exports work on the selected recording.
    RecordingEntry show(RecordingEntry entry)
    {
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        vm->recordingsLibrary().selectRecording(entry);
        return entry;
    }

    // Builds a finished live recording with no text and no audio path. It is unknown to the
    // library until it goes through show.
    [[nodiscard]] RecordingEntry recording(const QString& title) const
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = title;
        entry.createdAt = vm->clock().now();
        entry.status = RecordingStatus::complete;
        entry.kind = RecordingKind::live;
        entry.language = RecognitionLanguage::japanese;
        return entry;
    }

    // A recording whose audio lies in the library as the given bytes.
    RecordingEntry showWithAudio(const QString& title, const QString& fileName, const QByteArray& bytes)
    {
        RecordingEntry entry = recording(title);
        entry.relativeAudioPath = u"Recordings/"_s + fileName;
        writeFile(fixture.supportPath(*entry.relativeAudioPath), bytes);
        return show(entry);
    }

    [[nodiscard]] QString outside(const QString& name) const { return fixture.temp.path(name); }

    // Waits for an export's write, which runs off the window's thread, to end.
    static void finish(const std::optional<TaskRef>& job)
    {
        // An export that started no write, for example after a cancelled panel, has no task to
        // wait for.
        if (job) {
            ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }));
        }
    }

    [[nodiscard]] QStringList partialFilesIn(const QString& folder) const
    {
        // Hidden files have to be asked for, since a directory listing leaves them out by default
        // and a leftover whose name starts with a dot would go unseen. Subfolders are not
        // searched.
        return QDir(folder).entryList({u"*.part"_s}, QDir::Files | QDir::Hidden);
    }

    // The order of these members matters: the state and the exports hold on to the view model,
    // which comes from the fixture, and the exports' function refers to the picker. Members are
    // destroyed in reverse, so the users go before what they use.
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    WindowState state;
    ScriptedFilePicker picker;
    RecordingExports exports;
};

TEST_F(RecordingMenuTest, EnabledStatesFollowTheRecording)
{
    // A translation made only of white space counts as no text, whereas the next entry's single
    // space in the source does count.
    RecordingEntry blank = recording(u"空"_s);
    blank.translatedText = u"  \n "_s;
    RecordingEntry spacesOnly = recording(u"只有空格原文"_s);
    spacesOnly.sourceText = u" "_s;
    RecordingEntry audio = recording(u"有音频"_s);
    audio.relativeAudioPath = u"Recordings/a.m4a"_s;
    audio.translatedText = u"译文"_s;
    audio.feedback = RecordingFeedback::bad;

    // The expected flags stand in a fixed order. The first needs audio, a key and no other work;
    // the second follows the outstanding translations; the third and fourth follow the text and
    // the fifth the audio; the sixth is off while busy. The rating, where given, is passed through
    // unchanged.
    const struct {
        const char* name;
        RecordingEntry entry;
        bool outstanding;
        bool busy;
        bool key;
        RecordingMenuState expected;
    } cases[] = {
        {"blank translation, empty source", blank, false, false, true, {false, false, false, false, false, true}},
        {"a source of spaces still counts", spacesOnly, false, false, false, {false, false, true, true, false, true}},
        {"audio without a key", audio, false, false, false,
         {false, false, true, true, true, true, RecordingFeedback::bad}},
        {"audio with a key", audio, false, false, true, {true, false, true, true, true, true, RecordingFeedback::bad}},
        {"busy", audio, true, true, true, {false, true, true, true, true, false, RecordingFeedback::bad}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(RecordingMenuState::of(item.entry, item.outstanding, item.busy, item.key), item.expected)
            << item.name;
    }

    // The same audio entry, but still being recorded: its path is set, yet it must not be replayed
    // before the file is finished.
    RecordingEntry writing = audio;
    writing.status = RecordingStatus::recording;
    EXPECT_TRUE(recordingReplayable(audio, true));
    EXPECT_FALSE(recordingReplayable(audio, false));
    EXPECT_FALSE(recordingReplayable(writing, true));
    EXPECT_FALSE(recordingReplayable(blank, true));
    // Built from a replayable entry with only the file's presence taken away, so the refusal can
    // come from nothing else.
    ReplayableRecording gone(audio);
    gone.audioFileExists = false;
    EXPECT_FALSE(recordingReplayable(gone, true)) << "a path whose file is no longer there";
}

TEST_F(RecordingMenuTest, MenuReadsTheViewModelEachTimeItOpens)
{
    RecordingEntry entry = recording(u"全部翻译"_s);
    entry.relativeAudioPath = u"Recordings/a.m4a"_s;
    entry.sourceText = u"はい。"_s;
    entry.translatedText = u"是。"_s;
    TranscriptSegment row;
    row.id = QUuid::createUuid();
    row.sequence = 1;
    row.startedAt = entry.createdAt;
    row.sourceText = entry.sourceText;
    row.translatedText = entry.translatedText;
    entry.segments = {row};
    show(entry);
    ASSERT_EQ(vm->captionBlocks().size(), 1u);
    ASSERT_FALSE(vm->passes().hasAPIKey());
    RecordingMenuButton button(*vm, state, exports, entry);
    EXPECT_EQ(button.toolTip(), u"更多操作"_s);

    // The reference is used again after a later refresh, so refreshing has to update this menu and
    // not replace it.
    QMenu& menu = button.refreshedMenu();
    EXPECT_FALSE(button.items().retry->isEnabled()); // nothing awaits a translation
    EXPECT_TRUE(button.items().exportAudio->isEnabled());
    EXPECT_TRUE(button.items().copy->isEnabled());
    EXPECT_TRUE(button.items().remove->isEnabled());
    EXPECT_TRUE(button.items().remove->isVisible());
    QStringList titles;
    for (QAction* action : menu.actions()) {
        // A separator can carry a section title; only those without text are written as a dash, so
        // a lost title would show in the list.
        titles << (action->isSeparator() && action->text().isEmpty() ? u"-"_s : action->text());
    }
    EXPECT_EQ(titles, (QStringList{u"转写 / 转译"_s, u"-"_s, u"重试失败的翻译"_s, u"-"_s, u"这次效果"_s, u"好"_s, u"差（留作分析样本）"_s, u"-"_s,
                                   u"重命名…"_s, u"-"_s, u"复制文字"_s, u"导出 Markdown"_s, u"导出音频"_s,
                                   u"回放 / 导出视频…"_s, u"复盘对比…"_s, u"-"_s, u"删除记录"_s}));

    // Renaming and deleting only leave a request in the window state, with the current title as
    // the text to edit. Nothing in the library changes here.
    button.items().rename->trigger();
    EXPECT_EQ(state.renameText(), u"全部翻译"_s);
    ASSERT_TRUE(state.renameTarget());
    EXPECT_EQ(state.renameTarget()->id, entry.id);
    button.items().remove->trigger();
    ASSERT_TRUE(state.pendingDelete());
    EXPECT_EQ(state.pendingDelete()->id, entry.id);

    // While a session finishes nothing may be deleted, and the item says why.
    vm->setActiveRecordingID(QUuid::createUuid());
    button.refreshedMenu();
    EXPECT_FALSE(button.items().remove->isEnabled());
    EXPECT_EQ(button.items().remove->toolTip(), u"正在录音、收尾或转写，结束后才能删除。"_s);
    EXPECT_TRUE(menu.toolTipsVisible());
}

TEST_F(RecordingMenuTest, TheFirstItemTranscribesTheSelectedRecordingAgain)
{
    RecordingEntry entry = recording(u"重新转写"_s);
    entry.mode = SessionLabel::interpret;
    show(entry);
    RecordingMenuButton button(*vm, state, exports, entry);
    QAction* transcribe = button.items().transcribe;
    button.refreshedMenu();
    EXPECT_FALSE(transcribe->isEnabled()) << "no audio";

    // From here the conditions are met one at a time, audio first and then the key, so each
    // refusal has a single cause. The path goes both into the local entry and, below, into the
    // library's copy, which the menu reads.
    entry.relativeAudioPath = u"Recordings/a.wav"_s;
    writeFile(fixture.supportPath(*entry.relativeAudioPath), "not a sound file");
    vm->recordingsLibrary().updateRecording(entry.id, false,
                                            [&](RecordingEntry& e) { e.relativeAudioPath = entry.relativeAudioPath; });
    button.refreshedMenu();
    EXPECT_FALSE(transcribe->isEnabled()) << "no key";

    vm->editSettings([](TranslatorSettings& s) { s.apiKey = u"sk-test"_s; });
    button.refreshedMenu();
    EXPECT_TRUE(transcribe->isEnabled());
    EXPECT_EQ(transcribe->text(), u"转写 / 转译"_s);

    // The file holds no sound and no service answers: the run starts and then fails on its own.
    transcribe->trigger();
    // Read before the event loop turns again, so triggering has to mark the run as started before
    // it returns; otherwise a second click could start another.
    EXPECT_TRUE(vm->isTranscribingSelectedRecording());
    button.refreshedMenu();
    EXPECT_EQ(transcribe->text(), u"转写中…"_s);
    EXPECT_FALSE(transcribe->isEnabled()) << "busy while it runs";
    ASSERT_TRUE(waitUntil([&] { return !vm->isTranscribingSelectedRecording(); }));
    button.refreshedMenu();
    EXPECT_EQ(transcribe->text(), u"转写 / 转译"_s);
}

// Pixels of an item's row whose red clearly stands over green and blue.
int redPixelsOf(QMenu& menu, QAction* action)
{
    // The menu is rendered into an image without being opened. The row's rectangle is in widget
    // coordinates and is used directly as pixel positions, which holds at a device pixel ratio of
    // 1.
    const QImage image = menu.grab().toImage();
    const QRect row = menu.actionGeometry(action);
    int count = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Grey text and backgrounds have nearly equal channels and do not count. A pixel of
            // 200, 40, 40 does; one of 160, 120, 90 does not, because 160 is not above 120 + 60.
            count += pixel.red() > 150 && pixel.red() > pixel.green() + 60 && pixel.red() > pixel.blue() + 60 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(RecordingMenuTest, DeletingReadsInRedWhileItCanBeChosen)
{
    RecordingEntry entry = recording(u"删除"_s);
    show(entry);
    RecordingMenuButton button(*vm, state, exports, entry);
    QMenu& menu = button.refreshedMenu();
    // The menu was never shown, so it gets its size here, before its rows are measured and
    // grabbed.
    menu.adjustSize();
    EXPECT_GT(redPixelsOf(menu, button.items().remove), 0);
    // The rename row is the control: it shows that the red belongs to the delete item and not to
    // the menu's style.
    EXPECT_EQ(redPixelsOf(menu, button.items().rename), 0);

    // Busy: the item is disabled and looks it.
    button.items().remove->setEnabled(false);
    EXPECT_EQ(redPixelsOf(menu, button.items().remove), 0);
}

TEST_F(RecordingMenuTest, RatingTheCheckedOptionAgainClearsIt)
{
    RecordingEntry entry = recording(u"评价"_s);
    entry.feedback = RecordingFeedback::good;
    show(entry);
    RecordingMenuButton button(*vm, state, exports, entry);
    button.refreshedMenu();
    EXPECT_TRUE(button.items().good->isChecked());

    // The steps build on each other from a stored good rating: choosing good again clears it, bad
    // sets it, and good then replaces bad directly without clearing first. Only the bad rating is
    // logged as a warning.
    const struct {
        QAction* chosen;
        RecordingFeedback stored;
        DebugEvent::Level level;
    } steps[] = {
        {button.items().good, RecordingFeedback::none, DebugEvent::Level::info},
        {button.items().bad, RecordingFeedback::bad, DebugEvent::Level::warning},
        {button.items().good, RecordingFeedback::good, DebugEvent::Level::info},
    };
    for (const auto& step : steps) {
        // The check marks are brought in line with the stored rating before the click, since the
        // previous step has changed it.
        button.refreshedMenu();
        step.chosen->trigger();
        EXPECT_EQ(vm->recordings()[0].feedback, step.stored) << step.chosen->text().toStdString();
        // The rating is in memory at once, and a save has been scheduled for it.
        EXPECT_TRUE(vm->pendingSaveTask().isActive());
        EXPECT_EQ(vm->debugEvents().front().title, u"记录评价"_s);
        EXPECT_EQ(vm->debugEvents().front().level, step.level);
        button.refreshedMenu();
        EXPECT_EQ(button.items().good->isChecked(), step.stored == RecordingFeedback::good);
        EXPECT_EQ(button.items().bad->isChecked(), step.stored == RecordingFeedback::bad);
    }
}

TEST_F(RecordingMenuTest, MarkdownFileEqualsTheCopiedText)
{
    // A slash and a control character cannot stay in a file name; each becomes a dash in the
    // proposed name, giving a-b-c.md.
    RecordingEntry entry = recording(u"a/b\u0007c"_s);
    TranscriptSegment row;
    row.id = QUuid::createUuid();
    row.sequence = 1;
    row.startedAt = entry.createdAt;
    row.sourceText = u"契約です。"_s;
    row.translatedText = u"是合同。"_s;
    entry.segments = {row};
    entry.translatedText = row.translatedText;
    show(entry);
    RecordingMenuButton button(*vm, state, exports, entry);

    const QString target = outside(u"out/notes.md"_s);
    picker.answers = {target};
    button.refreshedMenu();
    button.items().exportMarkdown->trigger();
    // Triggering an action hands back no task, so the test waits for the file itself to appear.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(target); }));
    ASSERT_EQ(picker.saveRequests.size(), 1u);
    EXPECT_EQ(picker.saveRequests[0].proposedName, u"a-b-c.md"_s);
    EXPECT_EQ(picker.saveRequests[0].filters, QStringList{u"Markdown (*.md)"_s});
    EXPECT_FALSE(vm->lastError());

    button.items().copy->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied.split(u'\n').size(), 8);
    // The file has to be the clipboard text in UTF-8 byte for byte, with no byte order mark and no
    // changed line endings.
    EXPECT_EQ(bytesOf(target), copied.toUtf8());
    EXPECT_EQ(copied, *vm->recordingsLibrary().selectedTranscriptMarkdown());

    // A cancelled panel writes nothing.
    QFile::remove(target);
    // The picker's only answer was used by the first export, so this panel ends without a path.
    finish(exports.exportSelectedTranscript());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(RecordingMenuTest, MarkdownWriteFailureShowsTheBareDescription)
{
    show(recording(u"写不进"_s));
    // A plain file stands where the target's folder would have to be, so the write must fail
    // whatever rights the user has. The message carries no prefix, unlike that of a failed audio
    // export.
    writeFile(outside(u"plain"_s), "file");
    picker.answers = {outside(u"plain/notes.md"_s)};
    finish(exports.exportSelectedTranscript());
    ASSERT_TRUE(vm->lastError());
    EXPECT_EQ(*vm->lastError(), u"未能写入文件“notes.md”。"_s);
}

TEST_F(RecordingMenuTest, AudioExportCopiesAndReplacesAnExistingFile)
{
    showWithAudio(u"会议"_s, u"rec.ogg"_s, "OggS audio");
    const QString target = outside(u"exported.ogg"_s);
    writeFile(target, "older");
    picker.answers = {target};
    finish(exports.exportSelectedAudio());
    // The proposal joins the recording's title with the extension of its own audio file, not with
    // the name the file has in the library.
    EXPECT_EQ(picker.saveRequests.back().proposedName, u"会议.ogg"_s);
    EXPECT_EQ(bytesOf(target), QByteArray("OggS audio"));
    EXPECT_FALSE(vm->lastError());
    EXPECT_TRUE(partialFilesIn(fixture.temp.path({})).isEmpty());
}

// The exported audio is a new file of the user's where they chose: open to whom their umask opens
// one, whatever the file it replaces allowed; the library's own file stays the owner's.
TEST_F(RecordingMenuTest, ExportedAudioTakesTheUsersUmask)
{
    const RecordingEntry entry = showWithAudio(u"会议"_s, u"rec.m4a"_s, "audio");
    const QString own = fixture.supportPath(*entry.relativeAudioPath);
    ASSERT_TRUE(QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner));
    // Returns the permission bits without the file type. A file that cannot be examined gives 0,
    // which matches none of the expected modes.
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? mode_t(info.st_mode & 07777) : mode_t(0);
    };
    struct Case {
        mode_t umask;
        std::optional<mode_t> existing; // the mode of a file already at the target
        mode_t exported;
    };
    // A new file starts from 0666 and loses the umask's bits: 022 leaves 0644 and 027 leaves 0640.
    // The mode of a replaced file plays no part, so an existing 0600 widens to 0644 and an
    // existing 0666 narrows to 0640.
    const Case cases[] = {
        {022, std::nullopt, 0644}, {022, 0644, 0644}, {022, 0600, 0644}, {027, std::nullopt, 0640}, {027, 0666, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("umask %1, existing %2")
                         .arg(QString::number(c.umask, 8), c.existing ? QString::number(*c.existing, 8) : u"none"_s)
                         .toStdString());
        const QString target = outside(u"exported.m4a"_s);
        QFile::remove(target);
        if (c.existing) {
            writeFile(target, "older");
            // The mode is set explicitly because the one given at creation would depend on the
            // umask in force; chmod is not affected by it.
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), *c.existing), 0);
        }
        // The umask belongs to the whole process, so it is changed only after the existing file is
        // prepared. It has to stay until finish returns, because the write happens on another
        // thread, and is put back right after.
        const mode_t saved = ::umask(c.umask);
        picker.answers = {target};
        finish(exports.exportSelectedAudio());
        ::umask(saved);

        EXPECT_FALSE(vm->lastError());
        EXPECT_EQ(bytesOf(target), QByteArray("audio"));
        EXPECT_EQ(modeOf(target), c.exported) << std::oct << modeOf(target);
        EXPECT_EQ(modeOf(own), mode_t(0600));
    }
}

// Audio that comes off the disk slowly (a pipe fed a second late): the window keeps turning while
// it is copied, and the copy is whole.
TEST_F(RecordingMenuTest, SlowAudioIsCopiedWhileTheWindowKeepsTurning)
{
    RecordingEntry entry = recording(u"慢盘"_s);
    entry.relativeAudioPath = u"Recordings/slow.m4a"_s;
    const QString source = fixture.supportPath(*entry.relativeAudioPath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(source).absolutePath()));
    ASSERT_TRUE(makeFifo(source));
    show(entry);
    // Held open at both ends, so that neither the feeder's open nor the copy's waits for the other;
    // the sound fits the pipe's buffer, so the feeder never waits for the copy either.
    const int feed = ::open(QFile::encodeName(source).constData(), O_RDWR);
    ASSERT_GE(feed, 0);
    QByteArray audio(48 * 1024, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, which does not line up with blocks of a power of two,
    // so a lost, doubled or swapped block changes the result.
    for (qsizetype i = 0; i < audio.size(); ++i) {
        audio[i] = char(i * 7 % 251);
    }
    std::thread feeder([feed, audio] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A write may take fewer bytes than offered, so the loop goes on from where the last one
        // stopped. An error ends it, and the comparison at the end then fails.
        for (qsizetype written = 0; written < audio.size();) {
            const ssize_t step = ::write(feed, audio.constData() + written, size_t(audio.size() - written));
            if (step <= 0) {
                break;
            }
            written += step;
        }
        // The copy's end is the pipe's, when its last writer closes it. Closed before a copy that a
        // busy machine starts late has opened it, the pipe would drop what it holds and the copy's
        // open would wait for a writer for ever: the feeder closes once the copy has taken it all.
        // (The bound is a time-out only.)
        int left = 0;
        // FIONREAD reports the bytes still unread in the pipe; zero means the copy has taken
        // everything.
        for (int waited = 0; waited < waitTimeoutMs && ::ioctl(feed, FIONREAD, &left) == 0 && left > 0; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(feed);
    });

    const QString target = outside(u"slow.m4a"_s);
    picker.answers = {target};
    // The meter starts after the preparations, so it covers only the export and the wait for it.
    EventLoopStallMeter meter;
    finish(exports.exportSelectedAudio());
    // The copy ends only when the pipe closes, which is the feeder's last act, so this join has
    // next to nothing to wait for and adds no stall of its own.
    feeder.join();
    EXPECT_LT(meter.longestStallMs(), aurelin::testing::noticeableStallMs);
    EXPECT_EQ(bytesOf(target), audio);
    EXPECT_FALSE(vm->lastError());
    EXPECT_TRUE(partialFilesIn(fixture.temp.path({})).isEmpty());
}

TEST_F(RecordingMenuTest, AudioWithoutExtensionProposesM4a)
{
    showWithAudio(u"无后缀"_s, u"bare"_s, "aac");
    // No answer was scripted, so the panel is cancelled, but its request is still recorded and can
    // be checked.
    finish(exports.exportSelectedAudio()); // cancelled
    ASSERT_EQ(picker.saveRequests.size(), 1u);
    EXPECT_EQ(picker.saveRequests[0].proposedName, u"无后缀.m4a"_s);
    EXPECT_FALSE(vm->lastError());
}

TEST_F(RecordingMenuTest, AudioExportWithoutAudioAsksNothing)
{
    RecordingEntry escaping = recording(u"越界"_s);
    escaping.relativeAudioPath = u"../x.m4a"_s;
    // The file does exist at the escaping path. The refusal must therefore come from the path
    // leaving the library's folder and not from missing audio.
    writeFile(fixture.supportPath(u"../x.m4a"_s), "outside");
    const RecordingEntry cases[] = {recording(u"无音频"_s), escaping};
    for (const RecordingEntry& entry : cases) {
        // Cleared for each case, or the second could pass on the message left by the first.
        vm->setLastError(std::nullopt);
        show(entry);
        // The answer is there so that a panel opened by mistake would really produce a file. It
        // should stay unused and is removed below.
        picker.answers = {outside(u"copy.m4a"_s)};
        finish(exports.exportSelectedAudio());
        EXPECT_EQ(vm->lastError(), u"这条记录没有可导出的音频文件。"_s) << entry.title.toStdString();
        EXPECT_TRUE(picker.saveRequests.empty());
        EXPECT_FALSE(QFileInfo::exists(outside(u"copy.m4a"_s)));
        picker.answers.clear();
    }
}

TEST_F(RecordingMenuTest, ChoosingTheRecordingsOwnFileLeavesIt)
{
    const RecordingEntry entry = showWithAudio(u"自己"_s, u"own.m4a"_s, "the only audio");
    const QString own = fixture.supportPath(*entry.relativeAudioPath);
    const QString link = outside(u"link.m4a"_s);
    ASSERT_TRUE(QFile::link(own, link));
    // The audio is chosen as its own target, once by its path and once through a symbolic link, so
    // comparing path texts alone would miss the second. Neither choice may harm the only copy or
    // count as an error.
    for (const QString& chosen : {own, link}) {
        picker.answers = {chosen};
        finish(exports.exportSelectedAudio());
        EXPECT_EQ(bytesOf(own), QByteArray("the only audio")) << chosen.toStdString();
        EXPECT_FALSE(vm->lastError());
    }
    EXPECT_TRUE(partialFilesIn(QFileInfo(own).absolutePath()).isEmpty());
}

// The source disappears while the panel is open: the file that stood at the target stays.
class VanishingSourcePicker : public ScriptedFilePicker {
public:
    QString source;
    std::optional<QString> savePath(QWidget* parent, const SaveRequest& request) override
    {
        // The removal comes after the export has found the audio and before it starts to copy, so
        // the failure happens in the copy itself and not in the earlier check for exportable
        // audio.
        QFile::remove(source);
        return ScriptedFilePicker::savePath(parent, request);
    }
};

TEST_F(RecordingMenuTest, FailedCopyLeavesTheTargetAndNoPartialFile)
{
    const RecordingEntry entry = showWithAudio(u"会消失"_s, u"gone.m4a"_s, "audio");
    VanishingSourcePicker vanishing;
    vanishing.source = fixture.supportPath(*entry.relativeAudioPath);
    const QString target = outside(u"kept.m4a"_s);
    writeFile(target, "keep me");
    vanishing.answers = {target};
    // The fixture's exports are tied to its ordinary picker, so this test makes its own over the
    // same view model, where the error is then read.
    RecordingExports failing(*vm, [&]() -> FilePicker& { return vanishing; }, nullptr);
    finish(failing.exportSelectedAudio());
    EXPECT_EQ(bytesOf(target), QByteArray("keep me"));
    EXPECT_TRUE(partialFilesIn(fixture.temp.path({})).isEmpty());
    ASSERT_TRUE(vm->lastError());
    // Only the prefix is fixed, as the reason after it may differ between systems.
    EXPECT_TRUE(vm->lastError()->startsWith(u"导出音频失败："_s)) << vm->lastError()->toStdString();
}

} // namespace
