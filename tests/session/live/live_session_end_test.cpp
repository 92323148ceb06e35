// The end of a live session on the realtime engine, against the OpenAI fakes: the careful review
// of each channel's buffered source audio, or else a last context repair, and what the finished
// recording keeps of either.
#include "session/live/live_engine.h"

#include "audio/live/source_audio_review_buffer.h"
#include "records/lossy_recording_entry_list.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live_session_harness.h"
#include "session/passes/transcript_passes.h"
#include "support/capture_channels.h"
#include "support/disk_flush_faults.h"
#include "support/qstring_printer.h"
#include "support/wait.h"
#include "transcript/transcript_log_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocketProtocol>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

using namespace aurelin;
namespace support = aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
using aurelin::testing::mic;
using Step = support::FakeWebSocketServer::Step;
using Handshake = support::FakeWebSocketServer::Handshake;
using HttpRequest = support::FakeHttpServer::Request;
using HttpResponse = support::FakeHttpServer::Response;
using Endpoint = support::FakeOpenAIService::Endpoint;

constexpr qsizetype wavHeaderBytes = 44;

bool isReview(const HttpRequest& request)
{
    return request.path().endsWith("/audio/transcriptions");
}

bool isContextRepair(const HttpRequest& request)
{
    return request.json().value(u"input").toString().contains(u"待校准的编号句："_s);
}

bool isTitleRequest(const HttpRequest& request)
{
    return QString::fromUtf8(request.body).contains(u"起一个标题"_s);
}

// The numbered sentences a context-repair request asks about, in order.
QStringList windowOf(const HttpRequest& request)
{
    const QString input = request.json().value(u"input").toString();
    const QString marker = u"待校准的编号句：\n"_s;
    QStringList texts;
    for (const QString& line : input.mid(input.indexOf(marker) + marker.size()).split(u'\n')) {
        const qsizetype colon = line.indexOf(u": "_s);
        if (colon > 0) {
            texts.push_back(line.mid(colon + 2));
        }
    }
    return texts;
}

// A live session on the harness, begun and prepared as the start-up prepares it, its translation
// service ending each connection when asked to close. The REST fake answers every text pass with
// "译文" and every context repair with no correction; the review of a channel's audio is answered
// with the transcript given for that channel, recognised by the audio it carries.
class SessionEnd {
public:
    explicit SessionEnd(std::vector<CaptureChannel> channels,
                        const std::function<void(TranslatorSettings&)>& adjust = {})
        : vm(*harness.vm), clock(harness.fixture.clock)
    {
        harness.realtime.setScript(Handshake{u"/v1/realtime/translations"_s, std::nullopt, std::nullopt},
                                   {Step::waitFor(u"session.close"_s), Step::send(u"{\"type\":\"session.closed\"}"_s),
                                    Step::closeWith(QWebSocketProtocol::CloseCodeNormal)});
        harness.openai.setResponder(Endpoint::responses, [](const HttpRequest& request) {
            const QString answer = isContextRepair(request) ? u"{}"_s : u"译文"_s;
            return HttpResponse::json(200, support::FakeOpenAIService::responsesBody({answer}, std::pair{3, 2}));
        });
        harness.openai.setResponder(Endpoint::transcriptions, [this](const HttpRequest& request) {
            return answerReview(request);
        });
        vm.editSettings([&](TranslatorSettings& settings) {
            settings.repairSource = true;
            settings.models.set(u"gpt-transcribe"_s, ModelJob::realtimeTranscribe, settings.activeMode);
            settings.contextRepair = true;
            settings.learnGlossary = false;
            settings.runningSummary = false;
            settings.showFurigana = false;
            settings.captureMode = channels.size() > 1 ? AudioCaptureMode::mixed
                                   : channels.front() == mic ? AudioCaptureMode::microphone
                                                             : AudioCaptureMode::systemAudio;
            settings.separateChannels = channels.size() > 1;
            if (adjust) {
                adjust(settings);
            }
        });
        recording = harness.beginLiveSession();
        vm.live().prepareRealtimeSession(recording, false);
        for (const CaptureChannel channel : channels) {
            harness.connectTranslation(channel);
            harness.connectOpenAISource(channel);
        }
    }
    // Connections still closing on the clock end before the clock goes.
    ~SessionEnd()
    {
        clock.advance(OpenAIRealtimeTranslationClient::closeWaitSeconds + 0.5);
        support::runQueuedCalls();
    }
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    // A speaker on the channel: seconds of speech through the intake, then the text the service
    // heard in it, sentence by sentence, each with its streamed translation when one is given.
    void speak(CaptureChannel channel, double seconds, const std::vector<std::pair<QString, QString>>& sentences,
               int loudness = 8000)
    {
        const QByteArray audio = support::tone(2 * qsizetype(seconds * 24000), loudness);
        fed[channel] += audio;
        harness.feed(channel, audio);
        for (const auto& [source, translation] : sentences) {
            harness.serveSource(channel, source);
            if (!translation.isEmpty()) {
                harness.serveTranslation(channel, translation);
            }
        }
    }

    // Moves the clock in small steps, letting the fakes answer in between, until done holds.
    bool driveUntil(const std::function<bool()>& done, double limit = 15.0)
    {
        for (double moved = 0; moved < limit; moved += 0.05) {
            support::runQueuedCalls();
            // The passes answer over real sockets: the clock waits for them.
            (void)support::waitUntil([&] { return done() || vm.processingTasks().isEmpty(); }, 3000);
            if (done()) {
                return true;
            }
            clock.advance(0.05);
        }
        return done();
    }
    // The utterances close on their timers and the passes they start have answered.
    bool settle()
    {
        const Date until = clock.now() + 3.0;
        return driveUntil([&] { return clock.now() >= until && vm.processingTasks().isEmpty(); });
    }
    bool stop()
    {
        vm.stopLiveInterpretation();
        return driveUntil([&] { return !vm.activeRecordingID(); });
    }
    bool pause()
    {
        vm.pauseLiveInterpretation();
        return driveUntil([&] { return !vm.pauseTail() && vm.processingTasks().isEmpty(); });
    }
    // Two sentences on the computer's channel, settled, while the service holds back its answer to
    // the content title: what a quit has left to wait for.
    bool spokenWithTheTitleHeld()
    {
        harness.openai.setResponder(Endpoint::responses, [](const HttpRequest& request) {
            HttpResponse response =
                HttpResponse::json(200, support::FakeOpenAIService::responsesBody({u"译文"_s}, std::pair{3, 2}));
            response.hold = isTitleRequest(request);
            return response;
        });
        speak(sys, 1.5, {{u"今日は来年度の予算について話します。"_s, u"今天讨论明年的预算。"_s},
                         {u"まず人件費から見ていきましょう。"_s, u"先看人工费。"_s}});
        return settle();
    }
    // The application's quit: the view model finishes what it can first.
    [[nodiscard]] TaskRef quit()
    {
        return startTask([this](CancelToken) { return vm.live().finishBeforeQuit(quitWaitLimitSeconds); });
    }
    // The application's end after the quit (the index saved, the view model gone), then the
    // next launch: its entry of the recording.
    [[nodiscard]] std::optional<RecordingEntry> relaunch()
    {
        emit harness.fixture.lifecycle->willTerminate();
        harness.vm.reset();
        support::runQueuedCalls();
        const auto next = harness.fixture.makeViewModel();
        for (const RecordingEntry& entry : next->recordings()) {
            if (entry.id == recording) {
                return entry;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] std::vector<HttpRequest> requests(const std::function<bool(const HttpRequest&)>& which) const
    {
        std::vector<HttpRequest> found;
        for (const HttpRequest& request : harness.openai.requests()) {
            if (which(request)) {
                found.push_back(request);
            }
        }
        return found;
    }
    // The channel whose fed audio a review request carries, when it carries one's exactly.
    [[nodiscard]] std::optional<CaptureChannel> channelOf(const HttpRequest& review) const
    {
        const std::optional<support::FakeHttpServer::Part> file = review.part("file");
        if (!file) {
            return std::nullopt;
        }
        for (const auto& [channel, audio] : fed) {
            if (file->body.size() == wavHeaderBytes + audio.size() && file->body.endsWith(audio)) {
                return channel;
            }
        }
        return std::nullopt;
    }

    // The recording as the next launch reads it: its entry in the index and its stored log.
    [[nodiscard]] std::optional<RecordingEntry> storedEntry() const
    {
        vm.recordingsLibrary().waitForPendingWrites();
        const LossyRecordingEntryList stored = LossyRecordingEntryList::fromJson(
            harness.fixture.supportFile(u"recordings.json"_s), clock.now());
        for (const RecordingEntry& entry : stored.entries) {
            if (entry.id == recording) {
                return entry;
            }
        }
        return std::nullopt;
    }
    [[nodiscard]] std::vector<TranscriptEvent::Payload::SourceRevised> storedRevisions() const
    {
        std::vector<TranscriptEvent::Payload::SourceRevised> found;
        vm.recordingsLibrary().waitForPendingWrites();
        const auto log = TranscriptLogStore::load(
            recording, TranscriptLogStore::folder(harness.fixture.supportFolder(), TranscriptFolder::transcripts));
        EXPECT_TRUE(log);
        for (const TranscriptEvent& event : log ? log->events : QList<TranscriptEvent>{}) {
            if (const auto* revised = event.payload.as<TranscriptEvent::Payload::SourceRevised>()) {
                found.push_back(*revised);
            }
        }
        return found;
    }
    [[nodiscard]] static QString captionSources(const TranslatorViewModel& viewModel)
    {
        QString text;
        for (const CaptionGrouping::CaptionBlock& block : viewModel.captionBlocks()) {
            text += block.source.value_or(QString());
        }
        return text;
    }
    [[nodiscard]] QString captionSources() const { return captionSources(vm); }

    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    ManualClock& clock;
    QUuid recording;
    std::map<CaptureChannel, QByteArray> fed;    // the audio each channel's intake was given
    std::map<CaptureChannel, QString> reviewed;  // what the review of each channel's audio hears
    bool holdReviews = false;

private:
    HttpResponse answerReview(const HttpRequest& request) const
    {
        const std::optional<CaptureChannel> channel = channelOf(request);
        if (!channel || !reviewed.contains(*channel)) {
            return HttpResponse::json(400, support::FakeOpenAIService::errorBody(u"unexpected audio"_s));
        }
        HttpResponse response = HttpResponse::json(
            200, QJsonDocument(QJsonObject{{u"text"_s, reviewed.at(*channel)}}).toJson(QJsonDocument::Compact));
        response.hold = holdReviews;
        return response;
    }
};

// A stop with the review on: each channel's buffered audio goes to the transcription endpoint,
// the revisions it brings reach the stored recording and the captions, and no last context
// repair is asked for.
TEST(LiveSessionEndTest, AStopReviewsEachChannelsAudioInsteadOfALastContextRepair)
{
    SessionEnd session({sys, mic});
    TranslatorViewModel& vm = session.vm;
    session.speak(sys, 1.5, {{u"今日は会議です。"_s, u"今天开会。"_s}, {u"よろしくお願いします。"_s, u"请多关照。"_s}});
    session.speak(mic, 1.0, {{u"好的，我们开始吧。"_s, {}}}, 6000);
    ASSERT_TRUE(session.settle());
    session.reviewed[sys] = u"今日は会議です。よろしくお願いいたします。"_s;
    session.reviewed[mic] = u"好的，我们开始吧。"_s;

    ASSERT_TRUE(session.stop());
    EXPECT_EQ(vm.statusText(), u"同声传译已保存到历史"_s);

    // One review per channel, each with that channel's whole audio, on the file model.
    const std::vector<HttpRequest> reviews = session.requests(isReview);
    ASSERT_EQ(reviews.size(), 2u);
    std::set<CaptureChannel> reviewedChannels;
    for (const HttpRequest& review : reviews) {
        const std::optional<CaptureChannel> channel = session.channelOf(review);
        ASSERT_TRUE(channel) << "the audio of no channel";
        reviewedChannels.insert(*channel);
        ASSERT_TRUE(review.part("model"));
        EXPECT_EQ(review.part("model")->body, "gpt-transcribe");
    }
    EXPECT_EQ(reviewedChannels, (std::set<CaptureChannel>{sys, mic}));
    EXPECT_TRUE(session.requests(isContextRepair).empty());

    std::map<CaptureChannel, SourceAudioReviewResult> results;
    for (const SourceAudioReviewResult& result : vm.sourceAudioReviews()) {
        results[result.channel] = result;
    }
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[sys].status, u"complete"_s);
    EXPECT_EQ(results[sys].changedSentences, 1);
    EXPECT_DOUBLE_EQ(results[sys].audioSeconds, 1.5);
    EXPECT_EQ(results[mic].status, u"complete"_s);
    EXPECT_EQ(results[mic].changedSentences, 0);
    EXPECT_EQ(support::debugEntriesTitled(vm, u"原音复核完成，更新 1 句"_s).size(), 1u);
    EXPECT_TRUE(vm.sourceAudioBuffer().bytes.empty()) << "each channel's audio was claimed";

    // The stored recording: the revision in its log, its row, its usage; the captions read it.
    const std::vector<TranscriptEvent::Payload::SourceRevised> revisions = session.storedRevisions();
    ASSERT_EQ(revisions.size(), 1u);
    EXPECT_EQ(revisions[0].text, u"よろしくお願いいたします。"_s);
    EXPECT_EQ(revisions[0].origin, SourceRevisionOrigin::repaired);
    const std::optional<RecordingEntry> stored = session.storedEntry();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, RecordingStatus::complete);
    QStringList rows;
    for (const TranscriptSegment& segment : stored->segments) {
        rows << segment.sourceText;
    }
    EXPECT_TRUE(rows.contains(u"よろしくお願いいたします。"_s)) << rows.join(u" / "_s).toStdString();
    EXPECT_FALSE(rows.contains(u"よろしくお願いします。"_s));
    EXPECT_DOUBLE_EQ(stored->usage.sourceReviewSecondsByModel.at(u"gpt-transcribe"_s), 2.5);
    EXPECT_TRUE(session.captionSources().contains(u"よろしくお願いいたします。"_s)) << session.captionSources().toStdString();
}

// Without the review (switched off, or a pause, where the session still counts as live) the end
// repairs the sentences closed since the last window in context, once; a stop after a pause then
// reviews what the whole session buffered.
TEST(LiveSessionEndTest, WithoutAReviewTheEndRepairsTheLastSentencesInContextOnce)
{
    struct Case {
        const char* name;
        bool review;
        bool pauseFirst;
    };
    const Case cases[] = {
        {"a stop with the review off", false, false},
        {"a pause, then a stop", true, true},
    };
    const QStringList said{u"今日は会議です。"_s, u"議題は三つあります。"_s, u"まず予算の話です。"_s};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionEnd session({sys}, [&](TranslatorSettings& settings) { settings.repairSource = c.review; });
        TranslatorViewModel& vm = session.vm;
        session.speak(sys, 1.0, {{said[0], u"今天开会。"_s}, {said[1], u"议题有三个。"_s}, {said[2], u"先说预算。"_s}});
        ASSERT_TRUE(session.settle());
        ASSERT_TRUE(session.requests(isContextRepair).empty()) << "no window while the session ran";
        session.reviewed[sys] = said.join(QString());

        if (c.pauseFirst) {
            ASSERT_TRUE(session.pause());
            EXPECT_TRUE(vm.isLivePaused());
            EXPECT_TRUE(session.requests(isReview).empty()) << "no review at a pause";
            EXPECT_EQ(vm.sourceAudioBuffer().bytes.at(sys).size(), session.fed[sys].size()) << "kept for the stop";
            const std::vector<HttpRequest> repairs = session.requests(isContextRepair);
            ASSERT_EQ(repairs.size(), 1u);
            EXPECT_EQ(windowOf(repairs[0]), said);
        }
        ASSERT_TRUE(session.stop());

        const std::vector<HttpRequest> repairs = session.requests(isContextRepair);
        ASSERT_EQ(repairs.size(), 1u) << "one last context repair, whatever follows it";
        EXPECT_EQ(windowOf(repairs[0]), said);
        const std::vector<HttpRequest> reviews = session.requests(isReview);
        if (c.review) {
            ASSERT_EQ(reviews.size(), 1u);
            EXPECT_EQ(session.channelOf(reviews[0]), sys);
            ASSERT_EQ(vm.sourceAudioReviews().size(), 1u);
            EXPECT_EQ(vm.sourceAudioReviews().front().status, u"complete"_s);
        } else {
            EXPECT_TRUE(reviews.empty());
            EXPECT_TRUE(vm.sourceAudioReviews().empty());
        }
        EXPECT_EQ(session.storedEntry().value_or(RecordingEntry{}).status, RecordingStatus::complete);
    }
}

// A review still running when the user turns to another recording files into the session's own
// recording; the recording shown meanwhile is left as it was.
TEST(LiveSessionEndTest, AReviewEndingAfterTheRecordingWasDeselectedLandsInItsOwnRecording)
{
    SessionEnd session({sys});
    TranslatorViewModel& vm = session.vm;
    RecordingEntry other = vm.live().makeRecording(RecordingKind::manual, RecordingStatus::complete);
    TranscriptSegment row;
    row.sourceText = u"别的内容。"_s;
    other.segments.push_back(row);
    vm.editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(other); });
    session.speak(sys, 1.0, {{u"明日は雨です。"_s, u"明天下雨。"_s}});
    ASSERT_TRUE(session.settle());
    session.reviewed[sys] = u"明日は飴です。"_s;
    session.holdReviews = true;

    vm.stopLiveInterpretation();
    ASSERT_TRUE(session.driveUntil([&] { return session.harness.openai.http().heldCount() == 1; }));
    vm.selectRecording(support::recordingWithID(vm, other.id));
    ASSERT_EQ(session.captionSources(), u"别的内容。"_s);
    EXPECT_EQ(vm.activeRecordingID(), session.recording) << "the review holds the recording open";

    session.harness.openai.http().release();
    ASSERT_TRUE(session.driveUntil([&] { return !vm.activeRecordingID(); }));
    EXPECT_EQ(vm.selectedRecordingID(), other.id);
    EXPECT_EQ(session.captionSources(), u"别的内容。"_s);
    EXPECT_FALSE(support::recordingWithID(vm, other.id).eventLog);
    const std::vector<TranscriptEvent::Payload::SourceRevised> revisions = session.storedRevisions();
    ASSERT_EQ(revisions.size(), 1u);
    EXPECT_EQ(revisions[0].text, u"明日は飴です。"_s);

    vm.selectRecording(support::recordingWithID(vm, session.recording));
    EXPECT_EQ(session.captionSources(), u"明日は飴です。"_s);
}

// The application closing while a review waits for its answer loses nothing: the next launch
// finds the recording with everything the session wrote.
TEST(LiveSessionEndTest, ClosingTheApplicationDuringAReviewKeepsTheSession)
{
    std::optional<RecordingEntry> reopened;
    {
        SessionEnd session({sys});
        TranslatorViewModel& vm = session.vm;
        session.speak(sys, 1.0, {{u"今日は晴れです。"_s, u"今天晴天。"_s}});
        ASSERT_TRUE(session.settle());
        session.reviewed[sys] = u"今日は晴れです。"_s;
        session.holdReviews = true;
        vm.stopLiveInterpretation();
        ASSERT_TRUE(session.driveUntil([&] { return session.harness.openai.http().heldCount() == 1; }));

        // As the application's quit does: the view model saves the index, then goes.
        ASSERT_TRUE(vm.recordingsLibrary().persistRecordingsNow());
        session.harness.vm.reset();
        session.harness.openai.http().release();
        support::runQueuedCalls();
        support::waitForRetiredWorkers();

        auto next = session.harness.fixture.makeViewModel();
        for (const RecordingEntry& entry : next->recordings()) {
            if (entry.id == session.recording) {
                reopened = entry;
            }
        }
        ASSERT_TRUE(reopened);
        next->selectRecording(*reopened);
        EXPECT_EQ(SessionEnd::captionSources(*next), u"今日は晴れです。"_s);
    }
    ASSERT_EQ(reopened->segments.size(), 1u);
    EXPECT_EQ(reopened->segments.front().sourceText, u"今日は晴れです。"_s);
    EXPECT_DOUBLE_EQ(reopened->usage.sourceReviewSecondsByModel.at(u"gpt-transcribe"_s), 1.0)
        << "the review's audio was billed before its request";
}

// The application quitting while the session runs or reviews its audio drops what needs the
// network (the review, any last translation or repair) and finishes the rest with the live text:
// the next launch finds the recording complete, named from its content, with its outage note.
TEST(LiveSessionEndTest, AQuitFinishesTheSessionWithItsLiveTextAndWithoutItsModelWork)
{
    const struct {
        const char* name;
        bool stopFirst;
    } cases[] = {{"during the review", true}, {"while live", false}};
    const QString outageNote = u"同传中途断过连接，这段时间的字幕没有记录。音频是完整的，可以对这条录音重新转写。"_s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RecordingEntry> reopened;
        {
            SessionEnd session({sys});
            TranslatorViewModel& vm = session.vm;
            session.harness.openai.setResponder(Endpoint::responses, [](const HttpRequest& request) {
                const QString answer = isTitleRequest(request) ? u"预算会议"_s
                                       : isContextRepair(request) ? u"{}"_s
                                                                  : u"译文"_s;
                return HttpResponse::json(200, support::FakeOpenAIService::responsesBody({answer}, std::pair{3, 2}));
            });
            vm.setHadCaptionOutage(true); // a translation connection broke during the session
            session.speak(sys, 1.5, {{u"今日は来年度の予算について話します。"_s, u"今天讨论明年的预算。"_s},
                                     {u"まず人件費から見ていきましょう。"_s, u"先看人工费。"_s}});
            ASSERT_TRUE(session.settle());
            session.reviewed[sys] = u"今日は来年度の予算について話します。まず人件費から見ていきましょう。"_s;
            session.holdReviews = true;
            if (c.stopFirst) {
                vm.stopLiveInterpretation();
                ASSERT_TRUE(session.driveUntil([&] { return session.harness.openai.http().heldCount() == 1; }));
            }
            const std::size_t asked = session.harness.openai.requests().size();

            const TaskRef quit = session.quit();
            EXPECT_TRUE(vm.isQuitting());
            ASSERT_TRUE(support::waitUntil([&] { return quit.isFinished(); }));
            EXPECT_FALSE(vm.activeRecordingID());
            const std::vector<HttpRequest>& requests = session.harness.openai.requests();
            ASSERT_EQ(requests.size(), asked + 1) << "only the title was asked for once the quit began";
            EXPECT_TRUE(isTitleRequest(requests.back()));
            EXPECT_TRUE(vm.sourceAudioReviews().empty());
            EXPECT_TRUE(support::debugEntries(vm, u"quit_cut_short"_s).empty());

            reopened = session.relaunch();
            session.harness.openai.http().release();
        }
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->status, RecordingStatus::complete);
        EXPECT_EQ(reopened->errorMessage, outageNote);
        EXPECT_EQ(reopened->title, RecordingEntry::composedTitle(SessionLabel::interpret, u"预算会议"_s));
        ASSERT_EQ(reopened->segments.size(), 2u);
        EXPECT_EQ(reopened->segments[1].sourceText, u"まず人件費から見ていきましょう。"_s);
    }
}

// A quit whose last step gets no answer still ends, once its limit has passed on the clock, and
// the debug log says what it cut off.
TEST(LiveSessionEndTest, AQuitEndsAtItsLimitAndSaysWhatItCutOff)
{
    SessionEnd session({sys});
    TranslatorViewModel& vm = session.vm;
    ASSERT_TRUE(session.spokenWithTheTitleHeld());

    const TaskRef quit = session.quit();
    ASSERT_TRUE(support::waitUntil([&] { return session.harness.openai.http().heldCount() == 1; }));
    EXPECT_FALSE(vm.activeRecordingID()) << "the session was finished before its title";
    session.clock.advance(quitWaitLimitSeconds - 0.1);
    support::runQueuedCalls();
    EXPECT_FALSE(quit.isFinished());
    EXPECT_TRUE(support::debugEntries(vm, u"quit_cut_short"_s).empty());

    session.clock.advance(0.1);
    ASSERT_TRUE(support::waitUntil([&] { return quit.isFinished(); }));
    const std::vector<DebugEvent> cut = support::debugEntries(vm, u"quit_cut_short"_s);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(cut.front().details, u"按内容命名的请求还没有回来"_s);
    session.harness.openai.http().release();
}

// The whole quit has one limit from its request, on the steady clock: a finish that takes its
// full share leaves the last save only the rest, and a save the disk holds up ends the quit
// there, unsaved, with a debug entry, not a limit later; the system time set forward or back
// while the finish runs changes none of it.
TEST(LiveSessionEndTest, AQuitsLastSaveHasOnlyWhatTheFinishLeftOfTheLimit)
{
    for (const double wallStep : {0.0, 20.0, -3600.0}) {
        SCOPED_TRACE(wallStep);
        SessionEnd session({sys});
        TranslatorViewModel& vm = session.vm;
        ASSERT_TRUE(session.spokenWithTheTitleHeld());

        std::optional<bool> saved;
        const TaskRef quit = startTask([&vm, &saved](CancelToken) -> QCoro::Task<> {
            QCoro::Task<bool> quitting = vm.finishAndSaveBeforeQuit();
            saved = co_await std::move(quitting);
        });
        ASSERT_TRUE(support::waitUntil([&] { return session.harness.openai.http().heldCount() == 1; }, 30000));
        // From here on the disk holds every index write up.
        support::DiskFlushFaults faults;
        faults.stall(support::DiskFlushFaults::endingWith(u"/recordings.json"_s), std::chrono::hours(1));
        session.clock.stepWallClock(wallStep);
        session.clock.advance(quitWaitLimitSeconds);
        ASSERT_TRUE(support::waitUntil([&] { return !support::debugEntries(vm, u"quit_cut_short"_s).empty(); }, 30000));
        support::runQueuedCalls();

        session.clock.advance(quitLimitSeconds - quitWaitLimitSeconds - 0.1);
        support::runQueuedCalls();
        EXPECT_FALSE(quit.isFinished());
        session.clock.advance(0.1);
        ASSERT_TRUE(support::waitUntil([&] { return quit.isFinished(); }, 30000));
        EXPECT_EQ(saved, std::optional(false));
        EXPECT_EQ(support::debugEntries(vm, u"quit_save_cut_short"_s).size(), 1u);
        faults.release();
        session.harness.openai.http().release();
    }
}

// Once the session has ended, its recording's captions are built again from its stored log:
// a translation that was provisional while the session ran no longer reads as provisional.
TEST(LiveSessionEndTest, AFinishedSessionsCaptionsAreBuiltAgainFromItsStoredLog)
{
    // A sentence still open at the end keeps its provisional translation: finished sentences are
    // not translated again.
    SessionEnd session({sys}, [](TranslatorSettings& settings) {
        settings.repairSource = false;
        settings.refineFinishedSentences = false;
        settings.contextRepair = false;
    });
    TranslatorViewModel& vm = session.vm;
    const auto provisional = [&] {
        for (const CaptionGrouping::CaptionBlock& block : vm.captionBlocks()) {
            if (block.isProvisional) {
                return true;
            }
        }
        return false;
    };
    session.speak(sys, 1.0, {{u"最後にもう一つだけ確認したいこと"_s, {}}});
    ASSERT_TRUE(session.driveUntil(provisional)) << "the open sentence's provisional translation";

    ASSERT_TRUE(session.stop());
    EXPECT_EQ(vm.selectedRecordingID(), session.recording);
    ASSERT_EQ(vm.captionBlocks().size(), 1);
    EXPECT_EQ(vm.captionBlocks()[0].source, u"最後にもう一つだけ確認したいこと"_s);
    EXPECT_EQ(vm.captionBlocks()[0].translation, u"译文"_s);
    EXPECT_FALSE(provisional());
}

} // namespace
