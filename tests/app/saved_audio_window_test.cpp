#include "app/detail/control_deck.h"
#include "app/detail/detail_pane.h"
#include "app/detail/processing_panel.h"
#include "app/detail/recording_menu.h"
#include "app/detail/transcript_area.h"
#include "app/sheets/sheet_host.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/window_state.h"
#include "base/uuid_text.h"
#include "platform/planar_audio_buffer.h"
#include "platform/wav_file_writer.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "support/fake_openai_service.h"
#include "support/flush_tripwire.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/scripted_file_picker.h"
#include "window_scene.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace aurelin;
using aurelin::testing::waitUntil;
using Endpoint = aurelin::testing::FakeOpenAIService::Endpoint;
using Response = aurelin::testing::FakeHttpServer::Response;

namespace {

const QString summaryReply =
    QStringLiteral(R"({"overview":"讨论预算","topics":[{"title":"预算","points":["下调一成"]}],"actions":[]})");

// The window over a view model whose OpenAI requests reach a fake, with a scripted file picker.
class SavedAudioWindowTest : public ::testing::Test {
protected:
    SavedAudioWindowTest()
    {
        EXPECT_TRUE(openAI.listen());
        scene.emplace(
            [this](TranslatorViewModel& vm) {
                vm.setMode(AppMode::record);
                vm.editSettings([this](TranslatorSettings& settings) {
                    settings.apiKey = openAI.apiKey();
                    settings.localASRPolicy = LocalASRPolicy::disabled;
                    settings.recognitionLanguage = RecognitionLanguage::japanese;
                });
            },
            false,
            [this](aurelin::testing::ViewModelFixture& fixture) {
                fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
            });
        auto scripted = std::make_unique<aurelin::testing::ScriptedFilePicker>();
        picker = scripted.get();
        scene->window->setFilePicker(std::move(scripted));
        scene->state().setShowOnboarding(false);
        scene->showAndSettle();
    }

    [[nodiscard]] TranslatorViewModel& vm() const { return scene->vm(); }
    [[nodiscard]] RecordingsSidebar& sidebar() const { return scene->window->sidebar(); }
    [[nodiscard]] TranscriptArea* area() const
    {
        QCoreApplication::processEvents(); // a rebuild of the detail pane on its way
        return qobject_cast<TranscriptArea*>(scene->window->detailPane().transcriptArea());
    }
    [[nodiscard]] ControlDeck* deck() const
    {
        QCoreApplication::processEvents();
        return scene->window->detailPane().controlDeck();
    }

    // A tenth of a second of tone as a WAV outside the support folder.
    QString writeWav(const QString& name)
    {
        const QString path = scene->fixture.temp.path(name);
        constexpr int rate = 16000;
        PlanarAudioBuffer buffer(1, rate, rate / 10);
        for (std::size_t i = 0; i < buffer.channel(0).size(); ++i) {
            buffer.channel(0)[i] = float(0.2 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate));
        }
        auto writer = WavFileWriter::create(path, PcmBufferView::SampleFormat::int16, 1, rate);
        EXPECT_TRUE(writer->writeFloat(buffer.view()));
        EXPECT_TRUE(writer->finish());
        return path;
    }
    // A listed, selected recording with that WAV as its audio.
    QUuid addRecording(SessionLabel mode, RecordingStatus status, const QString& source = {},
                       std::optional<QString> note = std::nullopt)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = QStringLiteral("会议");
        entry.mode = mode;
        entry.status = status;
        entry.createdAt = vm().clock().now();
        entry.errorMessage = note;
        const QString relative = QStringLiteral("Recordings/") + uuidText(entry.id) + QStringLiteral(".wav");
        EXPECT_TRUE(QDir().mkpath(scene->fixture.supportPath(QStringLiteral("Recordings"))));
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            EXPECT_TRUE(QFile::copy(writeWav(uuidText(entry.id) + QStringLiteral(".wav")),
                                    scene->fixture.supportPath(relative)));
        }
        entry.relativeAudioPath = relative;
        if (!source.isEmpty()) {
            TranscriptSegment row;
            row.id = QUuid::createUuid();
            row.sourceText = source;
            row.translatedText = QStringLiteral("译文");
            row.status = TranscriptSegment::SegmentStatus::complete;
            entry.upsertSegmentInTimelineOrder(row);
        }
        vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.insert(list.begin(), entry); });
        vm().recordingsLibrary().selectRecording(entry);
        return entry.id;
    }
    void holdTranscription(const QString& text)
    {
        Response response = Response::json(
            200, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact));
        response.hold = true;
        openAI.enqueue(Endpoint::transcriptions, response);
    }
    [[nodiscard]] int requestsTo(const QByteArray& path) const
    {
        int count = 0;
        for (const auto& request : openAI.requests()) {
            count += request.path() == path ? 1 : 0;
        }
        return count;
    }
    bool waitForIdle() const
    {
        return waitUntil([&] { return !vm().isTranscribingSelectedRecording(); });
    }

    aurelin::testing::FakeOpenAIService openAI;
    std::optional<aurelin::testing::WindowScene> scene;
    aurelin::testing::ScriptedFilePicker* picker = nullptr;
};

TEST_F(SavedAudioWindowTest, TheImportButtonShowsInRecordModeOnlyAndWaitsWhileBusy)
{
    QPushButton& button = sidebar().importButton();
    EXPECT_EQ(button.text(), QStringLiteral("导入音频并整理…"));
    EXPECT_EQ(sidebar().importNote().text(),
              QStringLiteral("录制或导入音频，结束后识别文字并生成概要。整理会使用已配置的云端服务。"));
    const struct {
        const char* name;
        AppMode mode;
        bool transcribing;
        bool starting;
        bool visible;
        bool enabled;
    } cases[] = {
        {"record mode", AppMode::record, false, false, true, true},
        {"processing", AppMode::record, true, false, true, false},
        {"starting", AppMode::record, false, true, true, false},
        {"interpret mode", AppMode::interpret, false, false, false, true},
        {"assist mode", AppMode::assist, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm().setMode(c.mode);
        vm().setIsTranscribingSelectedRecording(c.transcribing);
        vm().setIsStartingSession(c.starting);
        EXPECT_EQ(button.isVisibleTo(&sidebar()), c.visible);
        EXPECT_EQ(sidebar().importNote().isVisibleTo(&sidebar()), c.visible);
        if (c.visible) {
            EXPECT_EQ(button.isEnabled(), c.enabled);
        }
    }
}

TEST_F(SavedAudioWindowTest, TheChosenFileIsImportedAndProcessedAndACancelChangesNothing)
{
    picker->answers.push_back(std::nullopt);
    QTest::mouseClick(&sidebar().importButton(), Qt::LeftButton);
    ASSERT_EQ(picker->openRequests.size(), 1u);
    const FilePicker::OpenRequest& asked = picker->openRequests[0];
    EXPECT_EQ(asked.title, QStringLiteral("导入音频并整理"));
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("导入并整理"));
    EXPECT_EQ(asked.message, QStringLiteral("导入后识别文字、翻译并生成概要。原文件保留；整理使用已配置的云端服务。"));
    ASSERT_EQ(asked.filters.size(), 1);
    // The one filter takes the three types in any letter case and nothing else.
    const QString patterns = asked.filters[0].section(u'(', 1).chopped(1);
    const auto matches = [&](const QString& name) {
        for (const QString& pattern : patterns.split(u' ')) {
            if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch()) {
                return true;
            }
        }
        return false;
    };
    for (const QString& name : {QStringLiteral("a.wav"), QStringLiteral("b.MP3"), QStringLiteral("c.M4a"),
                                QStringLiteral("d.Wav")}) {
        EXPECT_TRUE(matches(name)) << name.toStdString();
    }
    for (const QString& name : {QStringLiteral("a.flac"), QStringLiteral("b.mp4"), QStringLiteral("wav")}) {
        EXPECT_FALSE(matches(name)) << name.toStdString();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(vm().recordings().empty()) << "a cancel imports nothing";

    openAI.replyTranscription(QStringLiteral("予算の話です"));
    openAI.replyText({QStringLiteral("这是预算的话题")});
    openAI.replyText({summaryReply});
    picker->answers.push_back(writeWav(QStringLiteral("Meeting.wav")));
    QTest::mouseClick(&sidebar().importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return vm().statusText() == QStringLiteral("录音整理完成"); }));
    ASSERT_EQ(vm().recordings().size(), 1u);
    EXPECT_EQ(vm().recordings().front().title, QStringLiteral("录音 · Meeting"));
    EXPECT_EQ(vm().recordings().front().status, RecordingStatus::complete);
    ASSERT_TRUE(area() && area()->processingPanel());
    EXPECT_NE(area()->processingPanel()->summaryView(), nullptr) << "the summary shows once it is there";
}

// The gap notice's button and the menu's first item share one rule.
TEST_F(SavedAudioWindowTest, TheDeckButtonAndTheMenuItemFollowAudioKeyAndBusy)
{
    const QUuid id = addRecording(SessionLabel::interpret, RecordingStatus::complete, QStringLiteral("はい"),
                                  QStringLiteral("同传中途断过连接，字幕不全"));
    ControlDeck* shown = deck();
    ASSERT_TRUE(shown && shown->menuButton());
    QPushButton& button = shown->retranscribeButton();
    ASSERT_TRUE(button.isVisibleTo(shown));
    QAction* item = shown->menuButton()->items().transcribe;
    const auto check = [&](bool enabled) {
        shown->menuButton()->refreshedMenu();
        EXPECT_EQ(button.isEnabled(), enabled);
        EXPECT_EQ(item->isEnabled(), enabled);
    };
    EXPECT_EQ(button.text(), QStringLiteral("重新转写"));
    check(true);
    vm().editSettings([](TranslatorSettings& settings) { settings.apiKey.clear(); });
    check(false);
    const QString key = openAI.apiKey();
    vm().editSettings([&](TranslatorSettings& settings) { settings.apiKey = key; });
    vm().setIsStoppingManualRecording(true);
    check(false);
    vm().setIsStoppingManualRecording(false);

    holdTranscription(QStringLiteral("はい、そうです"));
    openAI.replyText({QStringLiteral("是的")});
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    shown = deck();
    ASSERT_TRUE(shown && shown->menuButton());
    shown->menuButton()->refreshedMenu();
    EXPECT_EQ(shown->retranscribeButton().text(), QStringLiteral("转写中…"));
    EXPECT_EQ(shown->menuButton()->items().transcribe->text(), QStringLiteral("转写中…"));
    EXPECT_FALSE(shown->retranscribeButton().isEnabled());
    openAI.http().release();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(vm().recordings().front().id, id);
    EXPECT_EQ(vm().recordings().front().segments.back().translatedText, QStringLiteral("是的"));
}

// The menu's comparison item opens the revalidation sheet of a recording whose audio is there.
TEST_F(SavedAudioWindowTest, TheMenusComparisonItemOpensTheSheetWhileNothingRuns)
{
    const QUuid id = addRecording(SessionLabel::interpret, RecordingStatus::complete, QStringLiteral("はい"));
    ControlDeck* shown = deck();
    ASSERT_TRUE(shown && shown->menuButton());
    QAction* item = shown->menuButton()->items().revalidate;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("复盘对比…"));
    shown->menuButton()->refreshedMenu();
    EXPECT_TRUE(item->isEnabled());
    vm().setIsTranscribingSelectedRecording(true);
    shown->menuButton()->refreshedMenu();
    EXPECT_FALSE(item->isEnabled());
    vm().setIsTranscribingSelectedRecording(false);
    shown->menuButton()->refreshedMenu();

    item->trigger();
    ASSERT_TRUE(scene->state().revalidationSource());
    EXPECT_EQ(scene->state().revalidationSource()->id(), id);
    EXPECT_EQ(scene->window->sheets().openSheet(), Sheet::revalidation);
    scene->state().setRevalidationSource(std::nullopt);
    EXPECT_EQ(scene->window->sheets().openSheet(), std::nullopt);

    // With its file gone nothing opens.
    QFile::remove(scene->fixture.supportPath(*vm().recordings().front().relativeAudioPath));
    item->trigger();
    EXPECT_EQ(scene->state().revalidationSource(), std::nullopt);
    EXPECT_EQ(scene->window->sheets().openSheet(), std::nullopt);
}

TEST_F(SavedAudioWindowTest, ThePlaceholderButtonNamesTheRunningStage)
{
    addRecording(SessionLabel::record, RecordingStatus::ready);
    ASSERT_TRUE(area() && area()->placeholderButton());
    QAbstractButton* button = area()->placeholderButton();
    EXPECT_EQ(button->text(), QStringLiteral("转写并整理"));
    EXPECT_TRUE(button->isEnabled());

    holdTranscription(QStringLiteral("予算の話です"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    ASSERT_TRUE(area() && area()->placeholderButton());
    EXPECT_EQ(area()->placeholderButton()->text(), QStringLiteral("正在识别音频"));
    EXPECT_FALSE(area()->placeholderButton()->isEnabled());
    vm().setFileProcessingStage(std::nullopt); // between two stages
    EXPECT_EQ(area()->placeholderButton()->text(), QStringLiteral("整理中…"));

    openAI.replyText({QStringLiteral("这是预算的话题")});
    openAI.replyText({summaryReply});
    openAI.http().release();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(area()->placeholderButton(), nullptr) << "the transcript replaces the placeholder";
}

TEST_F(SavedAudioWindowTest, ThePanelsButtonsRunTheirOperationsAndWaitWhileBusy)
{
    // A failed run: retried whole.
    const QUuid failed = addRecording(SessionLabel::record, RecordingStatus::failed, QStringLiteral("予算"),
                                      QStringLiteral("原文已保留，译文失败：超时"));
    ASSERT_TRUE(area() && area()->processingPanel());
    QPushButton* button = area()->processingPanel()->choiceButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("重试转写并整理"));
    vm().setIsStoppingManualRecording(true);
    EXPECT_FALSE(area()->processingPanel()->choiceButton()->isEnabled());
    vm().setIsStoppingManualRecording(false);
    button = area()->processingPanel()->choiceButton();
    ASSERT_TRUE(button && button->isEnabled());
    // A refusal: a passing failure would be sent again after a wait.
    openAI.replyError(Endpoint::transcriptions, 400, QStringLiteral("Invalid file format."),
                      QStringLiteral("invalid_request_error"), QStringLiteral("invalid_value"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(vm().statusText(), QStringLiteral("整理未完成，请查看错误并重试"));
    EXPECT_EQ(requestsTo("/v1/responses"), 0) << "no summary after a failed transcription";
    EXPECT_EQ(vm().recordings().front().id, failed);
    const int transcriptions = requestsTo("/v1/audio/transcriptions");

    // Text but no summary: the summary alone, then its retry after a failure.
    addRecording(SessionLabel::record, RecordingStatus::complete, QStringLiteral("予算の話"));
    ASSERT_TRUE(area() && area()->processingPanel()->choiceButton());
    EXPECT_EQ(area()->processingPanel()->choiceButton()->text(), QStringLiteral("生成概要总结"));
    openAI.replyText({QStringLiteral(R"({"overview":"","topics":[],"actions":[]})")});
    QTest::mouseClick(area()->processingPanel()->choiceButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    ASSERT_TRUE(area() && area()->processingPanel()->choiceButton());
    EXPECT_EQ(area()->processingPanel()->choiceButton()->text(), QStringLiteral("重试概要总结"));
    openAI.replyText({summaryReply});
    QTest::mouseClick(area()->processingPanel()->choiceButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    ASSERT_TRUE(area());
    EXPECT_EQ(area()->processingPanel()->choiceButton(), nullptr);
    EXPECT_NE(area()->processingPanel()->summaryView(), nullptr);
    EXPECT_EQ(requestsTo("/v1/audio/transcriptions"), transcriptions) << "the summary alone";
}

TEST_F(SavedAudioWindowTest, ScreenshotsOfTheRecordModeSidebarAndARecordingBeingProcessed)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    scene->window->resize(1180, 760);
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        vm().editSettings([skin](TranslatorSettings& settings) { settings.skin = skin; });
        const QUuid id = addRecording(SessionLabel::record, RecordingStatus::transcribing);
        vm().setIsTranscribingSelectedRecording(true);
        vm().setFileProcessingRecordingID(id);
        vm().setFileProcessingStage(RecordingProcessingStage::translating);
        ASSERT_TRUE(area() && area()->placeholderButton());
        EXPECT_EQ(area()->placeholderButton()->text(), QStringLiteral("正在翻译原文"));
        const QString prefix = QDir(folder).filePath(QStringLiteral("saved-audio-") + toRaw(skin));
        EXPECT_TRUE(sidebar().grab().toImage().save(prefix + QStringLiteral("-sidebar-record.png")));
        EXPECT_TRUE(scene->window->grab().toImage().save(prefix + QStringLiteral("-processing.png")));
        vm().setIsTranscribingSelectedRecording(false);
        vm().setFileProcessingRecordingID(std::nullopt);
        vm().setFileProcessingStage(std::nullopt);
    }
}

} // namespace
