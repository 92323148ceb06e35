#include "session/live/live_engine.h"

#include "base/json.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/live_session_harness.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "support/await_task.h"
#include "support/capture_channels.h"
#include "support/clock_pump.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <memory>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using aurelin::testing::system;
using aurelin::testing::microphone;

const QString pauseText = QStringLiteral("暂停期间改变了收音设置，使用成品录音复盘。");
const QString fallbackText = QStringLiteral("实时连接失败后切换了输入流程，使用成品录音复盘。");
const QString notSavedTitle = QStringLiteral("复盘原始输入未保存，仍保留普通录音");

struct Record {
    CaptureChannel channel;
    double offset;
    qsizetype bytes;
};

std::vector<Record> recordsOf(const QByteArray& bytes)
{
    std::vector<Record> records;
    qsizetype at = 0;
    while (at + 13 <= bytes.size()) {
        const char* header = bytes.constData() + at;
        const auto count = qsizetype(qFromLittleEndian<quint32>(header + 9));
        records.push_back({header[0] == 1 ? microphone : system,
                           std::bit_cast<double>(qFromLittleEndian<quint64>(header + 1)), count});
        at += 13 + count;
    }
    EXPECT_EQ(at, bytes.size()) << "a torn record at the end";
    return records;
}

// The harness's view model, with the files of a recording's archive.
class ArchiveFiles {
public:
    explicit ArchiveFiles(support::LiveSessionHarness& harness) : harness_(harness) {}

    [[nodiscard]] QString folderOf(const QUuid& id) const
    {
        return harness_.fixture.supportPath(QStringLiteral("revalidations/") + uuidText(id));
    }
    [[nodiscard]] QByteArray framesOf(const QUuid& id) const
    {
        QFile file(folderOf(id) + QStringLiteral("/input.pcmframes"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    [[nodiscard]] QJsonObject metadataOf(const QUuid& id) const
    {
        QFile file(folderOf(id) + QStringLiteral("/input.json"));
        return file.open(QIODevice::ReadOnly) ? json::parseObject(file.readAll()) : QJsonObject();
    }
    // "input.json" once a close has rewritten it: the close finishes on a worker thread.
    [[nodiscard]] QJsonObject closedMetadataOf(const QUuid& id) const
    {
        QJsonObject metadata;
        EXPECT_TRUE(support::waitUntil([&] {
            metadata = metadataOf(id);
            return metadata.value(QStringLiteral("finalized")).toBool() || metadata.contains(QStringLiteral("error"));
        }));
        return metadata;
    }

private:
    support::LiveSessionHarness& harness_;
};

// A live start through the session button on a sound server of the test's own, the manual clock
// moved with real time while the recorders run.
class SessionRig {
public:
    SessionRig()
        : sound(std::make_unique<support::PrivateSoundServer>(support::PrivateSoundServer::TestLayout{}))
    {
        if (sound->isRunning()) {
            address = std::make_unique<support::ScopedEnvironment>("PULSE_SERVER", sound->address());
        }
    }
    ~SessionRig()
    {
        pump.reset();
        if (const std::optional<QString> last = support::awaitTask(vm.live().stopActiveRecorder(false))) {
            QFile::remove(*last);
        }
    }

    [[nodiscard]] bool hasSound() const { return sound->isRunning(); }
    void configure(AudioCaptureMode mode, bool separateChannels)
    {
        vm.editSettings([&](TranslatorSettings& settings) {
            settings.captureMode = mode;
            settings.separateChannels = separateChannels;
            settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
        });
    }
    // Presses the session button and waits for the start-up to end; the new recording's id.
    QUuid start()
    {
        pump = std::make_unique<support::ClockPump>(harness.fixture.clock);
        vm.toggleSession();
        EXPECT_TRUE(vm.activeRecordingID());
        const QUuid id = vm.activeRecordingID().value_or(QUuid());
        EXPECT_TRUE(support::waitUntil([&] { return !vm.isStartingSession(); }));
        return id;
    }

    std::unique_ptr<support::PrivateSoundServer> sound;
    std::unique_ptr<support::ScopedEnvironment> address;
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    ArchiveFiles files{harness};
    std::unique_ptr<support::ClockPump> pump; // after the harness, whose clock it moves
};

#define SKIP_WITHOUT_OWN_SOUND(rig)                                                                                    \
    if (!(rig).hasSound())                                                                                             \
    GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here"

TEST(LiveEngineArchiveSessionTest, ATwoChannelStartArchivesWhatTheRecorderDeliversUntilTheReset)
{
    SessionRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::mixed, true);
    const QUuid id = rig.start();
    ASSERT_TRUE(rig.vm.isLiveInterpreting());
    ASSERT_NE(rig.vm.revalidationInputArchive(), nullptr);

    support::awaitTask(rig.vm.revalidationInputArchive()->metadataWritten());
    const QJsonObject started = rig.files.metadataOf(id);
    EXPECT_FALSE(started.value(QStringLiteral("finalized")).toBool());
    const QJsonObject configuration = started.value(QStringLiteral("configuration")).toObject();
    EXPECT_EQ(configuration.value(QStringLiteral("captureMode")).toString(), QStringLiteral("mixed"));
    EXPECT_TRUE(configuration.value(QStringLiteral("separateChannels")).toBool());
    EXPECT_EQ(started.value(QStringLiteral("startedAt")).toDouble(),
              support::recordingWithID(rig.vm, id).createdAt.unixSeconds() * 1000);

    // Both channels' buffers arrive, dated on the session's clock.
    ASSERT_TRUE(support::waitUntil(
        [&] {
            bool system = false;
            bool microphone = false;
            for (const Record& record : recordsOf(rig.files.framesOf(id))) {
                (record.channel == CaptureChannel::system ? system : microphone) = true;
            }
            return system && microphone;
        }));
    rig.vm.live().resetRealtimeState();
    const double elapsed = rig.harness.fixture.clock.now().secondsSince(support::recordingWithID(rig.vm, id).createdAt);
    EXPECT_EQ(rig.vm.revalidationInputArchive(), nullptr);
    const QJsonObject finished = rig.files.closedMetadataOf(id);
    EXPECT_TRUE(finished.value(QStringLiteral("finalized")).toBool());
    EXPECT_FALSE(finished.contains(QStringLiteral("error")));
    double previous = 0;
    for (const Record& record : recordsOf(rig.files.framesOf(id))) {
        EXPECT_GE(record.offset, previous);
        EXPECT_LE(record.offset, elapsed);
        EXPECT_GT(record.bytes, 0);
        EXPECT_EQ(record.bytes % 2, 0);
        previous = record.offset;
    }
}

TEST(LiveEngineArchiveSessionTest, ARefusedTranslationHandshakeGivesTheArchiveUpForTheChunkedEngine)
{
    SessionRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::microphone, false);
    rig.harness.realtime.refuseHandshakes({QStringLiteral("/v1/realtime/translations"), std::nullopt, std::nullopt});
    const QUuid id = rig.start();
    ASSERT_EQ(support::debugEntries(rig.vm, QStringLiteral("realtime_start_fallback")).size(), 1u);
    EXPECT_EQ(rig.vm.statusText(), QStringLiteral("切片同传中"));
    EXPECT_EQ(rig.vm.revalidationInputArchive(), nullptr);
    const QJsonObject metadata = rig.files.closedMetadataOf(id);
    EXPECT_FALSE(metadata.value(QStringLiteral("finalized")).toBool());
    EXPECT_EQ(metadata.value(QStringLiteral("error")).toString(), fallbackText);

    // The chunked engine neither reviews the source audio nor connects: the audio that goes on
    // arriving from the recorder is kept for neither.
    const auto received = [&] {
        const auto& meters = rig.vm.channelMeters();
        return meters.contains(microphone) ? meters.at(microphone).totalBytes : qint64(0);
    };
    const qint64 atFallback = received();
    ASSERT_TRUE(support::waitUntil([&] { return received() >= atFallback + 48000; }));
    EXPECT_TRUE(rig.vm.pendingPCM().empty());
    EXPECT_TRUE(rig.vm.sourceAudioBuffer().bytes.empty());
}

TEST(LiveEngineArchiveSessionTest, AnArchiveThatCannotBeMadeLeavesTheSessionRunning)
{
    SessionRig rig;
    SKIP_WITHOUT_OWN_SOUND(rig);
    rig.configure(AudioCaptureMode::microphone, false);
    rig.harness.fixture.putSupportFile(QStringLiteral("revalidations"), "a plain file");
    (void)rig.start();
    EXPECT_TRUE(rig.vm.isLiveInterpreting());
    EXPECT_EQ(rig.vm.statusText(), QStringLiteral("实时同传中"));
    EXPECT_EQ(rig.vm.revalidationInputArchive(), nullptr);
    EXPECT_EQ(support::debugEntriesTitled(rig.vm, notSavedTitle).size(), 1u);
    EXPECT_TRUE(support::debugEntries(rig.vm, QStringLiteral("realtime_start_fallback")).empty());
}

// The preparation itself, without a recorder: what a fresh start and a resumption do with the
// archive.
TEST(LiveEngineArchiveSessionTest, APreparedResumptionWithOtherInputsEndsTheArchive)
{
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    const ArchiveFiles files(harness);
    vm.editSettings([](TranslatorSettings& settings) {
        settings.captureMode = AudioCaptureMode::mixed;
        settings.separateChannels = true;
    });
    const QUuid id = harness.beginLiveSession();
    vm.live().prepareRealtimeSession(id, false);
    const std::shared_ptr<RevalidationInputArchive> archive = vm.revalidationInputArchive();
    ASSERT_NE(archive, nullptr);
    harness.feedTone(system);

    // An unchanged resumption keeps it.
    vm.live().prepareRealtimeSession(id, true);
    EXPECT_EQ(vm.revalidationInputArchive(), archive);
    harness.fixture.clock.advance(1);
    harness.feedTone(microphone);

    vm.editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::microphone; });
    vm.live().prepareRealtimeSession(id, true);
    EXPECT_EQ(vm.revalidationInputArchive(), nullptr);
    harness.fixture.clock.advance(1);
    harness.feedTone(microphone);

    const QJsonObject metadata = files.closedMetadataOf(id);
    EXPECT_FALSE(metadata.value(QStringLiteral("finalized")).toBool());
    EXPECT_EQ(metadata.value(QStringLiteral("error")).toString(), pauseText);
    const std::vector<Record> records = recordsOf(files.framesOf(id));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].channel, system);
    EXPECT_EQ(records[1].channel, microphone);
    EXPECT_EQ(records[1].offset, 1.0);
    // A resumption never makes a new one.
    EXPECT_EQ(vm.revalidationInputArchive(), nullptr);
}

TEST(LiveEngineArchiveSessionTest, ARevalidationWorkersPreparationMakesNoArchive)
{
    support::LiveSessionHarness harness;
    const QString folder = harness.fixture.temp.path(QStringLiteral("aurelin-revalidation-worker"));
    const std::unique_ptr<TranslatorViewModel> worker = harness.fixture.makeWorker(harness.vm->settings(), folder);
    const QUuid id = QUuid::createUuid();
    worker->live().prepareRealtimeSession(id, false);
    EXPECT_EQ(worker->revalidationInputArchive(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/revalidations")));
}

} // namespace
