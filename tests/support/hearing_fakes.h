#pragma once

// Fakes of the transcription services that answer what they hear: each audio file sent to them is
// decoded and judged by its energy, and a file holding speech gets the next scripted text.

#include "support/fake_http_server.h"
#include "support/fake_websocket_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <span>
#include <vector>

namespace aurelin::testing {

// Whether mono or interleaved samples hold speech: some 20 ms window (at sampleRate) whose RMS
// reaches 0.02 of full scale. The test sound server's silence and its keep-alive streams stay far
// below.
[[nodiscard]] bool holdsSpeech(std::span<const float> samples, int sampleRate);

// Answers "/v1/audio/transcriptions" (or a Gemini interaction) as the service would for this conversation: the file of
// each request is decoded; one holding speech gets the next text of the script (a blank one once
// the script is used up), a silent one a blank text. Keeps every answer in the order given.
//
// Requests for several files may be in flight at once and reach the fake in any order. Given
// numberOf, which tells the place of a file's bytes among the files spoken (from 1), a file
// holding speech gets the script's text at its own place instead, and heard() lists the texts
// in the order spoken, whatever order the requests came in.
class ChunkTranscriber {
public:
    using NumberOf = std::function<std::optional<int>(const QByteArray& audio)>;

    explicit ChunkTranscriber(QStringList script, NumberOf numberOf = {})
        : script_(std::move(script)), numberOf_(std::move(numberOf))
    {
    }

    [[nodiscard]] FakeHttpServer::Response answer(const FakeHttpServer::Request& request);
    // The same for a Gemini interaction on an uploaded file (FakeGeminiService's responder):
    // speech gets the next text, silence a completed interaction without any.
    [[nodiscard]] FakeHttpServer::Response answerInteraction(const QByteArray& audio, const QString& mimeType);

    // The texts handed out for files holding speech, in order.
    [[nodiscard]] const QStringList& heard() const { return heard_; }
    [[nodiscard]] int silentFiles() const { return silent_; }
    [[nodiscard]] int unreadableFiles() const { return unreadable_; }

private:
    // The text for a file's bytes: the next of the script for speech, a blank for silence,
    // nothing when it cannot be decoded.
    std::optional<QString> transcribe(const QByteArray& audio, const QString& name);

    QTemporaryDir scratch_;
    QStringList script_;
    NumberOf numberOf_;
    QStringList heard_;
    std::vector<int> heardPlaces_; // with numberOf_: the place of each text of heard_, ascending
    int silent_ = 0;
    int unreadable_ = 0;
    int files_ = 0;
};

// Follows one connection's stream of mono 16-bit PCM and tells when a spoken turn has ended, as
// the services hear it: some speech (a 20 ms window whose RMS reaches 0.02 of full scale), then
// quietSeconds of quiet audio, counted in the audio's own samples, or the end of the audio
// (end()). How late the audio arrives never ends a turn: a sound server or a capture held up on a
// loaded machine delivers what it captured meanwhile at once, and the turn goes on in it.
class TurnEar {
public:
    // onTurnEnded learns whether the turn ended because the audio stopped (rather than on quiet).
    TurnEar(int sampleRate, double quietSeconds, std::function<void(bool stopped)> onTurnEnded);

    // Takes the next audio of the stream; ends the turn at once when it falls quiet long enough.
    void hear(QByteArrayView pcm);
    // The audio has ended for good (the client said so, its connection closed, or the test says
    // it stopped sending): a turn in progress ends now.
    void end();
    [[nodiscard]] bool inTurn() const { return speaking_; }
    // Loud windows heard so far.
    [[nodiscard]] qint64 loudWindows() const { return loud_; }
    // Turns begun so far.
    [[nodiscard]] qint64 turnsStarted() const { return turns_; }

private:
    void endTurn(bool stopped);

    int sampleRate_;
    qsizetype quietLimit_; // samples
    qsizetype windowSamples_;
    std::vector<float> window_;
    bool speaking_ = false;
    qsizetype quiet_ = 0;
    qint64 loud_ = 0;
    qint64 turns_ = 0;
    std::function<void(bool stopped)> onTurnEnded_;
};

// The OpenAI realtime services on one FakeWebSocketServer, answering what they hear.
//
// Translation sockets ("/v1/realtime/translations"): the audio appended is judged by a TurnEar;
// each spoken turn, once its audio falls quiet, is answered with the next entry of the
// translation script as output transcript deltas, sent one after another
// deltaSpacingMs apart (a service streams its translation). "session.close" translates the turn
// still in progress and sends every delta still due before "session.closed" and the end of the
// connection; told to stay silent, the service answers the close with nothing.
//
// Transcription sockets ("/v1/realtime?intent=transcription", confirmed by the harness's
// script): a commit of less than 100 ms of audio is refused with an "error" naming its event;
// every other "input_audio_buffer.commit" gets "input_audio_buffer.committed" and, when the
// audio appended since the previous commit holds speech of a turn not yet transcribed, the next
// transcript of the script as one delta and its completion (an empty completion for a silent
// commit, for the rest of a turn the client cut in two, or once the script is used up).
//
// The scripts are shared by all connections of their kind, in the order turns are heard: the
// conversation's turns follow one another, whichever channel they are spoken on.
class HearingRealtimeService {
public:
    explicit HearingRealtimeService(FakeWebSocketServer& server);
    HearingRealtimeService(const HearingRealtimeService&) = delete;
    HearingRealtimeService& operator=(const HearingRealtimeService&) = delete;

    void setTranslations(std::vector<QStringList> deltasPerTurn) { translations_ = std::move(deltasPerTurn); }
    void setTranscripts(QStringList transcripts) { transcripts_ = std::move(transcripts); }
    void setAnswersClose(bool answers) { answersClose_ = answers; }
    void setDeltaSpacingMs(int ms) { deltaSpacingMs_ = ms; }
    void setQuietSeconds(double seconds) { quietSeconds_ = seconds; }
    // The client sends no more audio and has not said so (a revalidation whose input ended): the
    // service answers every turn in progress, and any audio still on its way, as it does once it
    // hears nothing more. Told by the test, which knows, rather than guessed from a wait.
    void audioStopped();

    // Turns heard on translation sockets and answered so far, with the connection each came from.
    [[nodiscard]] int translatedTurns() const { return int(translatedOn_.size()); }
    [[nodiscard]] const std::vector<int>& translatedOn() const { return translatedOn_; }
    // Deltas sent so far on translation sockets, all turns together.
    [[nodiscard]] int deltasSent() const { return deltasSent_; }
    // Transcripts handed out for commits holding speech, in order, and the commits answered.
    [[nodiscard]] const QStringList& transcribed() const { return transcribed_; }
    [[nodiscard]] int commitsAnswered() const { return commits_; }
    // The PCM appended on one connection, all messages joined.
    [[nodiscard]] QByteArray audioOf(int index) const;

private:
    struct Listener {
        std::unique_ptr<TurnEar> ear;
        qint64 loudAtCommit = 0;
        qint64 transcribedTurn = 0;
        int items = 0;
        qsizetype uncommittedBytes = 0; // appended since the last commit or clear
    };
    void onText(int index, const QString& message);
    void answerTurn(int index);
    [[nodiscard]] bool isTranslation(int index);
    // Sends the connection's next due delta and schedules the one after it.
    void sendNext(int index);
    void sendDelta(int index, const QString& delta);

    FakeWebSocketServer& server_;
    std::vector<QStringList> translations_;
    QStringList transcripts_;
    bool answersClose_ = true;
    int deltaSpacingMs_ = 150;
    double quietSeconds_ = 0.7;
    bool stopped_ = false;
    std::map<int, Listener> listeners_;
    std::map<int, QByteArray> audio_;
    std::map<int, QStringList> outbox_; // deltas due per connection, in order
    std::vector<int> translatedOn_;
    int deltasSent_ = 0;
    QStringList transcribed_;
    int commits_ = 0;
    QObject context_; // owns the timers of deltas on their way
};

// The Gemini Live service on FakeGeminiService::live(), answering what it hears: the 16 kHz
// audio of each connection is judged by a TurnEar; each spoken turn, once its audio falls quiet
// for quietSeconds, is ended by "audioStreamEnd", or has stopped arriving (audioStopped()), gets
// the next transcript of the script as one FakeGeminiService::transcriptionFrame.
class HearingGeminiLive {
public:
    HearingGeminiLive(FakeWebSocketServer& live, QStringList transcripts, double quietSeconds = 0.7);
    HearingGeminiLive(const HearingGeminiLive&) = delete;
    HearingGeminiLive& operator=(const HearingGeminiLive&) = delete;

    // The client sends no more audio and has not said so (a live session's stop keeps its stream
    // open through the drain): the service answers every turn in progress, and any audio still on
    // its way, as it does once it hears nothing more. Told by the test, which knows, rather than
    // guessed from a wait.
    void audioStopped();

    // Transcripts sent so far, in order, and whether each went out once its audio had stopped
    // (rather than on quiet within the audio).
    [[nodiscard]] const QStringList& answered() const { return answered_; }
    [[nodiscard]] const std::vector<bool>& answeredAtEnd() const { return atEnd_; }

private:
    void onText(int index, const QString& message);

    FakeWebSocketServer& live_;
    QStringList transcripts_;
    double quietSeconds_;
    bool stopped_ = false;
    std::map<int, std::unique_ptr<TurnEar>> ears_;
    QStringList answered_;
    std::vector<bool> atEnd_;
};

} // namespace aurelin::testing
