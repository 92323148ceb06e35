#pragma once

#include "base/clock.h"
#include "clients/service_endpoints.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "platform/calendar_store.h"
#include "support/closed_port.h"
#include "support/fake_audio_player.h"
#include "support/in_memory_keychain.h"
#include "support/recording_queue_player.h"
#include "support/recording_sound_settings_opener.h"
#include "support/temp_support.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace aurelin::testing {

// What a view model under test runs on: a manual clock, a defaults file of its own, a support
// folder that does not exist yet (so a test sees who creates it), every service endpoint on a
// closed port of 127.0.0.1 and an empty process environment (no developer's "OPENAI_API_KEY").
class ViewModelFixture {
public:
    ViewModelFixture()
    {
        const quint16 port = closedPort();
        const auto local = [port](const QString& scheme, const QString& basePath) {
            return ServiceEndpoint{scheme, QStringLiteral("127.0.0.1"), int(port), basePath};
        };
        endpoints.openAI = local(QStringLiteral("http"), QStringLiteral("/v1"));
        endpoints.openAIRealtime = local(QStringLiteral("ws"), QStringLiteral("/v1"));
        endpoints.gemini = local(QStringLiteral("http"), {});
        endpoints.geminiLive = local(QStringLiteral("ws"), {});
        endpoints.googleTextToSpeech = local(QStringLiteral("http"), QStringLiteral("/v1"));
        endpoints.zor = local(QStringLiteral("http"), QStringLiteral("/v1"));
        endpoints.localTranscription = local(QStringLiteral("http"), QStringLiteral("/v1"));
        endpoints.corvaneHub = local(QStringLiteral("http"), {});
    }

    // The default support folder of every view model built here; missing until someone creates it.
    [[nodiscard]] QString supportFolder() const { return temp.path(QStringLiteral("Velmora")); }
    // A file of the support folder, by its path inside it.
    [[nodiscard]] QString supportPath(const QString& relative) const
    {
        return QDir(supportFolder()).filePath(relative);
    }
    // Writes bytes as that file, creating the folders on the way (as a launch would find it).
    void putSupportFile(const QString& relative, const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(supportPath(relative)).absolutePath()));
        QFile file(supportPath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The file's bytes; empty when it cannot be read.
    [[nodiscard]] QByteArray supportFile(const QString& relative) const
    {
        QFile file(supportPath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    [[nodiscard]] ViewModelEnvironment environment()
    {
        KeychainBackend& backend = keychainInUse ? *keychainInUse : keychain;
        ViewModelEnvironment environment{clock, temp.defaults(), endpoints, processEnvironment, supportFolder(), backend, true};
        environment.voicePreviewQueue = previewQueue;
        environment.coachSpeechQueue = coachQueue;
        environment.calendarStore = calendarStore;
        environment.soundSettings = settingsProgram ? settingsProgram : soundSettings;
        environment.openAudioPlayer = audioPlayers.opener();
        environment.fileTranscriptionCap = fileTranscriptionCap;
        environment.lifecycle = lifecycle;
        return environment;
    }

    // The main instance (default support folder), or a revalidation worker in its own folder.
    [[nodiscard]] std::unique_ptr<TranslatorViewModel> makeViewModel()
    {
        return std::make_unique<TranslatorViewModel>(environment());
    }
    [[nodiscard]] std::unique_ptr<TranslatorViewModel> makeWorker(const TranslatorSettings& settings,
                                                                  const QString& folder)
    {
        return std::make_unique<TranslatorViewModel>(environment(), folder, settings);
    }

    ManualClock clock;
    TempSupport temp;
    ServiceEndpoints endpoints;
    // Empty unless a test puts "OPENAI_API_KEY" or "VLM_KEYCHAIN_TESTS" in it; without the latter
    // the view model never calls the key store.
    QProcessEnvironment processEnvironment;
    InMemoryKeychain keychain;
    // The key store view models use instead of keychain (a QtKeychainBackend on a private bus).
    KeychainBackend* keychainInUse = nullptr;
    // Voice previews are queued here, not played.
    std::shared_ptr<RecordingQueuePlayer> previewQueue = std::make_shared<RecordingQueuePlayer>();
    // The teacher's voice is queued here, not played; a test that plays it puts its own player
    // into the environment.
    std::shared_ptr<RecordingQueuePlayer> coachQueue = std::make_shared<RecordingQueuePlayer>();
    // The sound settings are written down, never opened.
    std::shared_ptr<RecordingSoundSettingsOpener> soundSettings = std::make_shared<RecordingSoundSettingsOpener>();
    // An opener that really starts programs, used instead of the one above when a test sets it.
    std::shared_ptr<SoundSettingsOpener> settingsProgram;
    // Recordings are played by fake players opened here.
    FakeAudioPlayers audioPlayers;
    // Below the services' own limits, so that a short recording is transcribed in pieces.
    AudioFileLimits fileTranscriptionCap;
    // The application's end as the view models hear of it: a test that quits as the application
    // does connects aboutToQuit to willTerminate.
    std::shared_ptr<AppLifecycle> lifecycle = std::make_shared<AppLifecycle>();
    // Calendars: "evolution/calendar" beside the support folder and "calendars" inside it.
    std::shared_ptr<CalendarStore> calendarStore = std::make_shared<CalendarStore>(
        CalendarStore::Sources{temp.path(QStringLiteral("evolution/calendar")), temp.path(QStringLiteral("Velmora/calendars"))},
        calendarReaderProgram());
};

// The view model's debug entries for which keep holds, newest first.
template <class Keep>
[[nodiscard]] std::vector<DebugEvent> debugEntriesWhere(const TranslatorViewModel& vm, Keep keep)
{
    std::vector<DebugEvent> found;
    for (const DebugEvent& event : vm.debugEvents()) {
        if (keep(event)) {
            found.push_back(event);
        }
    }
    return found;
}

// The view model's debug entries with this code, newest first.
[[nodiscard]] inline std::vector<DebugEvent> debugEntries(const TranslatorViewModel& vm, const QString& code)
{
    return debugEntriesWhere(vm, [&](const DebugEvent& event) { return event.code == code; });
}

// The view model's debug entries with this title, newest first.
[[nodiscard]] inline std::vector<DebugEvent> debugEntriesTitled(const TranslatorViewModel& vm, const QString& title)
{
    return debugEntriesWhere(vm, [&](const DebugEvent& event) { return event.title == title; });
}

// A finished interpretation whose audio is the support file at relativeAudioPath (the caller
// writes it), listed and selected as the user picks it to play it.
inline RecordingEntry selectSavedRecording(TranslatorViewModel& vm, const QString& relativeAudioPath, double duration)
{
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("回放");
    entry.mode = SessionLabel::interpret;
    entry.status = RecordingStatus::complete;
    entry.createdAt = vm.clock().now();
    entry.duration = duration;
    entry.relativeAudioPath = relativeAudioPath;
    vm.editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
    vm.selectRecording(entry);
    return entry;
}

// The first entry of the view model's recordings with this id; throws when there is none.
[[nodiscard]] inline const RecordingEntry& recordingWithID(const TranslatorViewModel& vm, const QUuid& id)
{
    for (const RecordingEntry& entry : vm.recordings()) {
        if (entry.id == id) {
            return entry;
        }
    }
    throw std::logic_error("no such recording");
}

} // namespace aurelin::testing
