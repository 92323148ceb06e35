#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"

#include <QString>
#include <QUuid>

#include <exception>
#include <memory>
#include <vector>

namespace aurelin {

class GeminiTranscriptionClient;
class OpenAIRealtimeTranscriptionClient;
class OpenAIRealtimeTranslationClient;
class TranslatorViewModel;

// The live interpretation engine of a view model: new recordings and the session clock, the
// capture switches, the recorder seam, the audio intake, the realtime connections and their
// reset, and the failed session. Its state lives in the view model's fields.
//
// Main thread only. Members are defined by group: live_engine_control.cpp (new recordings,
// the session clock, the capture switches), _recorder.cpp (capture mode, capture failures,
// the failed session), _intake.cpp (the level meter), _startup.cpp (the realtime reset),
// _stop.cpp (taking and closing connections, the session's summary entries).
class LiveEngine {
public:
    using TranslationClients = std::vector<std::shared_ptr<OpenAIRealtimeTranslationClient>>;

    explicit LiveEngine(TranslatorViewModel& viewModel) : vm_(viewModel) {}
    LiveEngine(const LiveEngine&) = delete;
    LiveEngine& operator=(const LiveEngine&) = delete;

    // --- new recordings, the session clock, the capture switches ---------------------------

    // A new entry, not stored: one reading of the clock for its times and title, the session
    // label of the current mode (a manual recording is always record), the capture mode the
    // recorder will take and the recognition language.
    [[nodiscard]] RecordingEntry makeRecording(RecordingKind kind, RecordingStatus status) const;
    // (Re)starts the half-second session clock for the recording, counting from
    // activeRecordingStartedAt (now when absent); cancels a clock already running.
    void startDurationTimer(const QUuid& recordingID);
    // Stops the session clock; the active recording receives its duration and level
    // statistics (saved later).
    void stopDurationTimer();
    // The level meter and its statistics back to 0.
    void resetLevelStats();
    // The capture mode from the two switches; both off is ignored. A change resets the input
    // check and saves the settings.
    void setCaptureSources(bool system, bool microphone);

    // --- recorder seam ----------------------------------------------------------------------

    // The microphone in coach mode and in record mode returning to the coach scene, otherwise
    // the capture setting.
    [[nodiscard]] AudioCaptureMode effectiveCaptureMode() const;
    // The error's text, or the permission sentence of the effective input when it reads as a
    // refused permission.
    [[nodiscard]] QString explainCaptureFailure(const std::exception& error) const;
    // Ends a session that cannot go on: flags cleared, the clock stopped, the recording failed
    // with message, the realtime state reset and its connections dropped; lastError and the
    // status tell the user. The recorder is left to the caller.
    void finishActiveRecordingAsFailed(const QString& message);
    // Drops each connection in order with close code 1001 and no "session.close", in one
    // queued call on the main thread that holds them until then.
    static void closeWithoutGoodbye(TranslationClients clients);

    // --- audio intake -----------------------------------------------------------------------

    // The level meter (clamped to 0...1; moves on steps above 0.015 and on silence), the last
    // audible time of a realtime session, and with trackStats the statistics of a running
    // recording.
    void updateInputLevel(double level, bool trackStats);

    // --- realtime state ---------------------------------------------------------------------

    // Drops every piece of a realtime session's state: tasks cancelled, the session log filed,
    // the live transcript reset, connections let go (not closed), source streams closed. The
    // held handshake audio, the usage and the unbilled seconds stay.
    void resetRealtimeState();
    // Removes every translation connection from the view model and gives them, each once.
    [[nodiscard]] TranslationClients takeRealtimeClients();
    // Forgets every source stream (and the reconnecting channels and their held audio) at once,
    // then closes them in queued calls: OpenAI transcription with 1000, Gemini with 1001.
    void closeGeminiSources();
    // The debug entry on source text dropped for lack of speech, and the longest accepted gap;
    // nothing when neither happened. Resets nothing.
    void reportUnheardDeltas();

private:
    // One beat of the session clock: the shown duration, and the audio streamed since the last
    // beat billed to the session and its recording while live and not paused.
    void durationTick(const QUuid& recordingID, Date start);

    TranslatorViewModel& vm_;
};

} // namespace aurelin
