#include "revalidation/run/revalidation_run_fixture.h"
#include "support/disk_flush_watch.h"
#include "support/event_loop_stall.h"
#include "support/open_to_others.h"

#include "support/qstring_printer.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const QString translationPath = QStringLiteral("/v1/realtime/translations");
const QString translationAppend = QStringLiteral("session.input_audio_buffer.append");
const QString completeStatus = QStringLiteral("复盘完成，原始现场记录保持不变");
const QString cancelledText = QStringLiteral("已取消，保留当前部分结果。");
const QString tailText = QStringLiteral("尾句处理超过 20 秒，保留已完成结果；本次不能视为完整验收。");

// The REST service answering from a thread of its own, as the real one answers from elsewhere:
// what it does with a request (for each channel's review at a run's end it decodes the uploaded
// audio to measure it) is then no work of the window's thread, which a stall meter measures.
class RestServiceOnItsOwnThread {
public:
    explicit RestServiceOnItsOwnThread(support::FakeOpenAIService::Responder passes)
    {
        auto* context = new QObject;
        context->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, context, &QObject::deleteLater);
        thread_.start();
        QMetaObject::invokeMethod(
            context,
            [this, passes = std::move(passes)]() mutable {
                service_ = std::make_unique<support::FakeOpenAIService>();
                service_->setResponder(support::FakeOpenAIService::Endpoint::responses, std::move(passes));
                if (service_->listen()) {
                    url_ = service_->baseUrl();
                }
                apiKey_ = service_->apiKey();
            },
            Qt::BlockingQueuedConnection);
        context_ = context;
    }
    ~RestServiceOnItsOwnThread()
    {
        QMetaObject::invokeMethod(context_, [this] { service_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    RestServiceOnItsOwnThread(const RestServiceOnItsOwnThread&) = delete;
    RestServiceOnItsOwnThread& operator=(const RestServiceOnItsOwnThread&) = delete;

    // Empty when it could not listen.
    [[nodiscard]] const QUrl& baseUrl() const { return url_; }
    [[nodiscard]] const QString& apiKey() const { return apiKey_; }

private:
    QThread thread_;
    QObject* context_ = nullptr; // in the thread; deleted as it finishes
    std::unique_ptr<support::FakeOpenAIService> service_;
    QUrl url_;
    QString apiKey_;
};

class HistoryRevalidationRunTest : public support::RevalidationRunFixture {
protected:
    // The connections of the realtime fake on the translation path.
    [[nodiscard]] std::vector<int> translationSockets()
    {
        return realtime.connectionsTo(translationPath);
    }
    // A run of the whole input, prepared, started and let run to its end.
    [[nodiscard]] std::unique_ptr<RunController> ranToTheEnd()
    {
        writeArchive();
        writeAudio();
        auto controller = prepared();
        controller->start();
        runToTheEnd(*controller);
        return controller;
    }
    // A run of the whole input fed with the sentence passes held: the fakes' answers have reached
    // the worker and its tail waits. Nothing when it did not get there.
    std::unique_ptr<support::RunController> heldAtTheTail()
    {
        writeArchive();
        writeAudio();
        holdPasses = true;
        auto controller = prepared();
        controller->start();
        if (!awaitTimeline(*controller) || !driveUntil([&] { return feedingDone(*controller); })
            || !support::waitUntil([&] { return answersArrived(); })) {
            return nullptr;
        }
        return controller;
    }
    [[nodiscard]] RevalidationRun storedRun(const QUuid& id) const { return RevalidationStore::readRun(runFile(id)); }
    // The audio of a connection's append messages, in the order sent.
    [[nodiscard]] std::vector<QByteArray> appendedAudio(int index)
    {
        std::vector<QByteArray> audio;
        for (const QString& text : realtime.connection(index).texts) {
            const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() == translationAppend) {
                audio.push_back(QByteArray::fromBase64(object.value(QStringLiteral("audio")).toString().toLatin1()));
            }
        }
        return audio;
    }
};

TEST_F(HistoryRevalidationRunTest, AWholeRunCompletesStoresItsResultsAndLeavesTheUsersDataAlone)
{
    writeArchive();
    writeAudio();
    auto controller = prepared();
    const auto userBefore = userFiles();
    const QByteArray defaultsBefore = bytesOf(vm.temp.defaultsPath());
    const int scoringsBefore = scorings;

    QStringList statuses;
    QObject::connect(controller.get(), &HistoryRevalidationController::statusChanged,
                     [&] { statuses.push_back(controller->status()); });
    controller->start();
    ASSERT_TRUE(controller->isRunning());
    ASSERT_TRUE(controller->current());
    const QUuid id = controller->current()->id;
    EXPECT_EQ(controller->rightID(), id);
    EXPECT_EQ(controller->status(), QStringLiteral("准备复盘，连接就绪后同步开始…"));

    runToTheEnd(*controller);
    ASSERT_FALSE(controller->isRunning());
    ASSERT_FALSE(controller->runs().empty());
    const RevalidationRun& run = controller->runs().back();
    EXPECT_EQ(run.id, id);
    EXPECT_EQ(run.status, RevalidationRun::Status::complete) << run.error.value_or(QString()).toStdString();
    EXPECT_FALSE(run.error);
    EXPECT_EQ(controller->status(), completeStatus);
    EXPECT_EQ(statuses.back(), completeStatus);
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在按原速复盘 · 4 / 4 秒")));
    EXPECT_TRUE(statuses.contains(QStringLiteral("音频已送完，等待尾句和整句翻译…")));
    EXPECT_EQ(controller->progress(), 1.0);
    EXPECT_FALSE(controller->current());
    EXPECT_EQ(controller->worker(), nullptr);
    EXPECT_EQ(controller->monitor(), nullptr);
    EXPECT_FALSE(controller->error());

    // The stored record is the one in runs.
    const RevalidationRun stored = storedRun(id);
    EXPECT_EQ(stored, run);
    ASSERT_TRUE(run.connectionSeconds);
    EXPECT_GE(*run.connectionSeconds, 0.2);
    ASSERT_TRUE(run.maxInputLagSeconds);
    EXPECT_LE(*run.maxInputLagSeconds, 0.1);
    ASSERT_TRUE(run.elapsedSeconds);
    EXPECT_GT(*run.elapsedSeconds, 4.0);
    EXPECT_EQ(run.timingDescription, QStringLiteral("1× 按原节奏输入当前实时同传链路；握手单独计时"));
    ASSERT_TRUE(run.configuration);
    EXPECT_EQ(run.configuration->captureMode, QStringLiteral("mixed"));
    EXPECT_TRUE(run.configuration->separateChannels);
    ASSERT_TRUE(run.eventLog);
    EXPECT_FALSE(run.eventLog->events.isEmpty());

    // Lines of both channels, with what the fakes heard.
    std::set<CaptureChannel> channels;
    for (const RevalidationLine& line : run.lines) {
        if (line.channel) {
            channels.insert(*line.channel);
        }
    }
    EXPECT_EQ(channels, (std::set<CaptureChannel>{CaptureChannel::system, CaptureChannel::microphone}));
    EXPECT_GT(run.metrics.sourceSentences, 0);
    EXPECT_TRUE(run.metrics.firstTranslationSeconds);
    ASSERT_TRUE(run.diagnosticCodes);
    QStringList sorted = *run.diagnosticCodes;
    sorted.sort();
    sorted.removeDuplicates();
    EXPECT_EQ(*run.diagnosticCodes, sorted);

    // Each translation socket took its channel's frames in order: what it heard is the end of
    // one channel's input, byte for byte.
    const std::vector<int> sockets = translationSockets();
    ASSERT_EQ(sockets.size(), 2u);
    std::set<CaptureChannel> heard;
    for (const int socket : sockets) {
        QByteArray joined;
        for (const QByteArray& audio : appendedAudio(socket)) {
            joined += audio;
        }
        EXPECT_GE(joined.size(), 30 * 4800) << "socket " << socket;
        for (const auto& [channel, audio] : channelAudio) {
            if (!joined.isEmpty() && audio.endsWith(joined)) {
                heard.insert(channel);
            }
        }
    }
    EXPECT_EQ(heard.size(), 2u);

    EXPECT_TRUE(support::waitUntil([&] { return !QFileInfo::exists(workFolder(id)); })) << "the worker's folder goes after it";
    EXPECT_EQ(userFiles(), userBefore);
    EXPECT_EQ(bytesOf(vm.temp.defaultsPath()), defaultsBefore);
    EXPECT_GT(scorings, scoringsBefore);
}

// The end of a run while the disk holds every flush under the worker's folder for a second and a
// half (the flush faults' preload, which holds Qt's and the libraries' flushes too): the worker
// keeps nothing on the disk there, and whatever its threads still do ends without the window's
// thread waiting for it, so the window keeps turning; the run completes, and the folder goes
// after the worker's threads, never flushed. The REST service answers from a thread of its own:
// checking the two reviews' uploads at the end is its own work, a quarter of a second of a
// loaded machine's time that the window's thread would otherwise be charged with.
TEST_F(HistoryRevalidationRunTest, ARunsEndOnAHeldDiskLeavesTheWindowTurningAndFlushesNothingOfTheWorker)
{
    ASSERT_TRUE(qEnvironmentVariable("LD_PRELOAD").contains(QStringLiteral("aurelin_flush_faults")))
        << "the tests run with the flush faults preloaded (tests/CMakeLists.txt)";
    writeArchive();
    writeAudio();
    const RestServiceOnItsOwnThread rest([](const support::FakeHttpServer::Request&) { return passAnswer(false); });
    ASSERT_FALSE(rest.baseUrl().isEmpty());
    vm.endpoints.openAI = ServiceEndpoint::fromUrl(rest.baseUrl());
    settings.apiKey = rest.apiKey();
    auto controller = prepared();
    ASSERT_TRUE(QDir().mkpath(scratchFolder()));
    const QByteArray scratch = (QFileInfo(scratchFolder()).canonicalFilePath() + QLatin1Char('/')).toLocal8Bit();
    const support::ScopedEnvironment prefix("AURELIN_FLUSH_FAULT_PREFIX", scratch);
    const support::ScopedEnvironment hold("AURELIN_FLUSH_FAULT", "hold:1.5");
    const support::DiskFlushWatch flushes([] { return false; });

    controller->start();
    const QUuid id = controller->current()->id;
    ASSERT_TRUE(awaitTimeline(*controller));
    ASSERT_TRUE(driveUntil([&] { return !controller->isRunning() || feedingDone(*controller); }));
    ASSERT_TRUE(controller->isRunning());
    hearing.audioStopped();
    ASSERT_TRUE(support::waitUntil([&] { return answersArrived() && answersReachedTheWorker(*controller); }));
    // The tail and the end with the event loop turning between the clock's steps, as a window's
    // does (driveUntil waits for the writes without turning it, which the meter would count).
    const support::EventLoopStallMeter meter;
    for (double moved = 0; controller->isRunning() && moved <= 60.0; moved += 0.05) {
        ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning() || caughtUp(); }));
        ASSERT_TRUE(!controller->isRunning() || support::revalidationWritesLanded(*controller));
        if (controller->isRunning()) {
            vm.clock.advance(0.05);
        }
    }
    ASSERT_FALSE(controller->isRunning()) << controller->status().toStdString();
    QCoreApplication::processEvents(); // a turn after the run's end, to measure it
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);
    ASSERT_FALSE(controller->runs().empty());
    EXPECT_EQ(controller->runs().back().status, RevalidationRun::Status::complete);

    ASSERT_TRUE(support::waitUntil([&] { return !QFileInfo::exists(workFolder(id)); }, 60000))
        << "the worker's folder goes after its threads";
    for (const support::DiskFlushWatch::Flush& flush : flushes.flushes()) {
        EXPECT_FALSE(flush.path.startsWith(workFolder(id))) << flush.path.toStdString();
    }
}

// What a run keeps beside the recording (its raw input, records and their folders) is the user's
// alone, also under the mask of a desktop session.
TEST_F(HistoryRevalidationRunTest, ARunsRecordsAreTheUsersAlone)
{
    const support::DesktopUmask mask;
    auto controller = ranToTheEnd();
    ASSERT_FALSE(controller->runs().empty());
    ASSERT_TRUE(QFileInfo::exists(runFile(controller->runs().back().id)));

    const QStringList open = support::openToOthers(folder());
    EXPECT_TRUE(open.isEmpty()) << open.join(u'\n').toStdString();
}

// The run record keeps the reasoning effort the worker's context repair sent: none for a model
// that refuses the member, not its profile's "minimal".
TEST_F(HistoryRevalidationRunTest, TheRunRecordKeepsTheEffortTheWorkersRequestsCarried)
{
    settings.contextRepair = true;
    settings.models.set(QStringLiteral("gpt-5-chat-latest"), ModelJob::strongText);
    auto controller = ranToTheEnd();
    ASSERT_FALSE(controller->runs().empty());
    const RevalidationRun& run = controller->runs().back();
    ASSERT_TRUE(run.configuration);
    EXPECT_TRUE(run.configuration->contextRepair);
    EXPECT_EQ(run.configuration->contextRepairReasoningEffort, std::nullopt);
    EXPECT_EQ(storedRun(run.id), run);
}

// The end of a run reviews each channel's source audio, as the stop of a live session does: the
// stored run keeps every review, and the revision one of them brings is in the run's log.
TEST_F(HistoryRevalidationRunTest, TheRunRecordKeepsTheReviewOfEachChannelsSourceAudio)
{
    writeArchive();
    writeAudio();
    const QString revised = QStringLiteral("こんにちは、皆様。");
    std::vector<CaptureChannel> reviewed;
    openai.setResponder(support::FakeOpenAIService::Endpoint::transcriptions,
                        [&](const support::FakeHttpServer::Request& request) {
                            const auto file = request.part("file");
                            const QByteArray pcm = file ? file->body.mid(44) : QByteArray();
                            for (const auto& [channel, audio] : channelAudio) {
                                if (pcm == audio) {
                                    reviewed.push_back(channel);
                                    const QString text = channel == CaptureChannel::system
                                                             ? revised
                                                             : QStringLiteral("ありがとう。");
                                    return support::FakeHttpServer::Response::json(
                                        200, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}})
                                                 .toJson(QJsonDocument::Compact));
                                }
                            }
                            return support::FakeHttpServer::Response::json(
                                400, support::FakeOpenAIService::errorBody(QStringLiteral("unexpected audio")));
                        });
    auto controller = prepared();
    controller->start();
    runToTheEnd(*controller);
    ASSERT_FALSE(controller->runs().empty());
    const RevalidationRun stored = storedRun(controller->runs().back().id);
    EXPECT_EQ(stored.status, RevalidationRun::Status::complete) << stored.error.value_or(QString()).toStdString();
    EXPECT_EQ(std::set<CaptureChannel>(reviewed.begin(), reviewed.end()),
              (std::set<CaptureChannel>{CaptureChannel::system, CaptureChannel::microphone}));
    EXPECT_EQ(reviewed.size(), 2u) << "each channel once, with the whole of its input";

    ASSERT_TRUE(stored.sourceAudioReviews);
    std::map<CaptureChannel, SourceAudioReviewResult> byChannel;
    for (const SourceAudioReviewResult& review : *stored.sourceAudioReviews) {
        byChannel[review.channel] = review;
    }
    ASSERT_EQ(byChannel.size(), 2u);
    const SourceAudioReviewResult& system = byChannel[CaptureChannel::system];
    EXPECT_EQ(system.model, QStringLiteral("gpt-transcribe"));
    EXPECT_EQ(system.status, QStringLiteral("complete"));
    EXPECT_EQ(system.changedSentences, 1);
    EXPECT_DOUBLE_EQ(system.audioSeconds, 4.0);
    EXPECT_EQ(system.transcript, revised);
    EXPECT_EQ(byChannel[CaptureChannel::microphone].status, QStringLiteral("complete"));
    EXPECT_EQ(byChannel[CaptureChannel::microphone].changedSentences, 0);

    ASSERT_TRUE(stored.eventLog);
    bool revisedInLog = false;
    for (const TranscriptEvent& event : stored.eventLog->events) {
        if (const auto* revision = event.payload.as<TranscriptEvent::Payload::SourceRevised>()) {
            revisedInLog = revisedInLog || revision->text == revised;
        }
    }
    EXPECT_TRUE(revisedInLog);
}

} // namespace

namespace {

TEST_F(HistoryRevalidationRunTest, CancellingDuringTheHandshakeEndsTheRunCancelledWithoutAConnectionTime)
{
    writeArchive();
    writeAudio();
    auto controller = prepared();
    realtime.refuseHandshakes({translationPath, std::nullopt, std::nullopt});
    realtime.holdRefusals(true);
    controller->start();
    const QUuid id = controller->current()->id;
    ASSERT_TRUE(support::waitUntil([&] { return realtime.heldRefusalCount() > 0; }));
    EXPECT_EQ(bytesOf(runFile(id)).isEmpty(), false) << "the run file is written once the worker exists";
    EXPECT_EQ(storedRun(id).status, RevalidationRun::Status::running);

    controller->cancel();
    EXPECT_EQ(controller->status(), QStringLiteral("正在取消并关闭连接…"));
    EXPECT_TRUE(controller->isRunning()) << "cancel() leaves the ending to the run";
    realtime.releaseRefusals();
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));

    const RevalidationRun& run = controller->runs().back();
    EXPECT_EQ(run.status, RevalidationRun::Status::cancelled);
    EXPECT_EQ(run.error, cancelledText);
    EXPECT_FALSE(run.connectionSeconds);
    EXPECT_EQ(controller->status(), cancelledText);
    EXPECT_EQ(storedRun(id).status, RevalidationRun::Status::cancelled);
    EXPECT_TRUE(support::waitUntil([&] { return !QFileInfo::exists(workFolder(id)); })) << "the worker's folder goes after it";
    EXPECT_EQ(controller->worker(), nullptr);
}

TEST_F(HistoryRevalidationRunTest, ARefusedHandshakeFailsTheRunWithTheConnectionsError)
{
    writeArchive();
    writeAudio();
    auto controller = prepared();
    realtime.refuseHandshakes({translationPath, std::nullopt, std::nullopt});
    controller->start();
    const QUuid id = controller->current()->id;
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));
    const RevalidationRun& run = controller->runs().back();
    EXPECT_EQ(run.status, RevalidationRun::Status::failed);
    ASSERT_TRUE(run.error);
    EXPECT_FALSE(run.error->isEmpty());
    EXPECT_EQ(controller->status(), *run.error);
    EXPECT_EQ(storedRun(id).status, RevalidationRun::Status::failed);
}

TEST_F(HistoryRevalidationRunTest, CancellingWhileTheTailIsWorkedOnEndsCancelledWithoutAnError)
{
    auto controller = heldAtTheTail();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(driveUntil([&] { return !openai.requests().empty() || !controller->isRunning(); }, 5.0));
    controller->cancel();
    ASSERT_TRUE(driveUntil([&] { return !controller->isRunning(); }, 5.0));

    const RevalidationRun& run = controller->runs().back();
    EXPECT_EQ(run.status, RevalidationRun::Status::cancelled);
    // The tail's limit was never reached: no 20-second text.
    EXPECT_EQ(run.error, std::nullopt);
    EXPECT_EQ(controller->status(), QStringLiteral("复盘未完成"));
    EXPECT_EQ(controller->progress(), 1.0);
}

TEST_F(HistoryRevalidationRunTest, WorkHeldPastTwentySecondsLeavesTheRunIncomplete)
{
    auto controller = heldAtTheTail();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(driveUntil([&] { return !controller->isRunning(); }, 30.0, 0.25));

    const RevalidationRun& run = controller->runs().back();
    EXPECT_EQ(run.status, RevalidationRun::Status::incomplete);
    EXPECT_EQ(run.error, tailText);
    EXPECT_EQ(controller->status(), tailText);
    EXPECT_FALSE(controller->error());
}

TEST_F(HistoryRevalidationRunTest, AnInputChangedAfterTheSheetOpenedFailsAtOnce)
{
    writeArchive();
    writeAudio();
    auto controller = prepared();
    writeArchive(3.0);
    controller->start();
    const QUuid id = controller->current()->id;
    ASSERT_TRUE(support::waitUntil([&] { return !controller->isRunning(); }));
    const QString changed = QStringLiteral("录音失败：录音在打开复盘页面后发生了变化，已停止本次复盘。");
    const RevalidationRun& run = controller->runs().back();
    EXPECT_EQ(run.status, RevalidationRun::Status::failed);
    EXPECT_EQ(run.error, changed);
    EXPECT_EQ(controller->status(), changed);
    EXPECT_EQ(storedRun(id).status, RevalidationRun::Status::failed);
    EXPECT_EQ(translationSockets().size(), 0u) << "no connection is made for a changed input";
}

// A damaged record ends the input: everything archived before it is fed, and the run completes.
TEST_F(HistoryRevalidationRunTest, ADamagedArchiveIsFedUpToItsDamage)
{
    writeArchive();
    writeAudio();
    // The record at 3.0 s claims an odd byte count; both voices were heard before it.
    const QString frames = inFolder(QStringLiteral("input.pcmframes"));
    QFile file(frames);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 record = RevalidationInputArchive::headerBytes + 4800;
    ASSERT_TRUE(file.seek(record * 60 + 9));
    file.write(QByteArray("\x01\x00\x00\x00", 4));
    file.close();
    archived.resize(60);

    auto controller = prepared();
    controller->start();
    const QUuid id = controller->current()->id;
    runToTheEnd(*controller);
    const RevalidationRun& run = controller->runs().back();
    EXPECT_EQ(run.status, RevalidationRun::Status::complete);
    EXPECT_FALSE(run.error);
    // Offsets are dated on the wall clock, whose doubles hold about seven decimals.
    EXPECT_NEAR(run.inputDuration, 2.9 + 0.01 + frameSeconds, 1e-6);
    EXPECT_EQ(storedRun(id), run);
}

// A sheet closed in the middle of a run takes the worker's folder with it.
TEST_F(HistoryRevalidationRunTest, ASheetClosedDuringARunLeavesNoWorkerFolder)
{
    writeArchive();
    writeAudio();
    auto controller = prepared();
    controller->start();
    const QUuid id = controller->current()->id;
    ASSERT_TRUE(awaitTimeline(*controller));
    ASSERT_TRUE(driveUntil([&] { return framesFed >= 10; }));
    ASSERT_TRUE(QFileInfo(workFolder(id)).isDir());
    driven = nullptr;
    controller.reset();
    support::runQueuedCalls();
    EXPECT_TRUE(support::waitUntil([&] { return !QFileInfo::exists(workFolder(id)); })) << "the worker's folder goes after it";
}

TEST_F(HistoryRevalidationRunTest, ARunFileThatCannotBeWrittenStillEndsTheRunAndKeepsIt)
{
    writeArchive();
    writeAudio();
    auto controller = prepared();
    controller->start();
    const QUuid id = controller->current()->id;
    ASSERT_TRUE(revalidationWritesLanded(*controller));
    // A folder where the run file belongs: the final write cannot replace it.
    ASSERT_TRUE(QFile::remove(runFile(id)));
    ASSERT_TRUE(QDir().mkpath(runFile(id)));
    runToTheEnd(*controller);
    ASSERT_FALSE(controller->runs().empty());
    EXPECT_EQ(controller->runs().back().id, id);
    ASSERT_TRUE(controller->error());
    EXPECT_TRUE(controller->error()->startsWith(QStringLiteral("结果未能保存，请先导出本次对比："))) << controller->error()->toStdString();
    EXPECT_TRUE(QFileInfo(runFile(id)).isDir());
}

} // namespace
