#pragma once

// A live interpretation whose transcript already holds a given number of closed sentences, for
// the per-delta benchmarks: a realtime delta goes in through the same road a socket frame takes
// (decoded and read as the translation client's receive loop does, handed to the live engine's
// event callback, the queued call run). Every few deltas the open sentence closes, untimed,
// with its results filed. Claimed jobs go to the local OpenAI fake only.

#include "clients/realtime/realtime_event_route.h"
#include "clients/realtime/realtime_server_event.h"
#include "clients/realtime/realtime_stream_reader.h"
#include "clients/realtime/realtime_translation_event.h"
#include "session/coach/coach_mode.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "session/live_session_harness.h"
#include "session/passes/transcript_passes.h"
#include "transcript/transcript_journal.h"

#include "conversation_script.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace aurelin::benchmarks {

using Kind = TranscriptSegmenter::DeltaKind;
namespace support = aurelin::testing;

// What the computer's sound says while it builds its sentences from its translations.
inline const QStringList translationDeltas{QStringLiteral("然后"), QStringLiteral("我们"), QStringLiteral("稍微"),
                                           QStringLiteral("谈谈"), QStringLiteral("下一个"), QStringLiteral("议题"),
                                           QStringLiteral("吧")};

// The processor time of this thread, in seconds: other work on a busy machine does not count.
inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class LiveDelta {
public:
    // fromTranslation: the computer's sound builds its sentences from its translations, as after
    // its source stream was lost, so that a translation delta extends the open sentence.
    // coaching: an automatic coach practice whose closed sentences were all looked at.
    // assisting: assist mode with both keys, so that deltas arm the early drafting.
    LiveDelta(int closed, bool fromTranslation, bool coaching = false, bool assisting = false)
        : kind_(fromTranslation ? Kind::streamedTranslation : Kind::source), coaching_(coaching), vm_(harness_.vm.get())
    {
        if (assisting) {
            vm().setMode(AppMode::assist);
            vm().editSettings([&](TranslatorSettings& settings) { settings.zorAPIKey = harness_.zor.apiKey(); });
        }
        if (coaching) {
            vm().setMode(AppMode::coach);
            vm().editSettings([](TranslatorSettings& settings) { settings.coach.mode = CoachSetup::Mode::automatic; });
        }
        harness_.beginLiveSession();
        if (coaching) {
            vm().recordingsLibrary().updateRecording(harness_.recordingID, false,
                                                     [](RecordingEntry& entry) { entry.mode = SessionLabel::coach; });
        }
        vm().setJournal(std::shared_ptr<TranscriptJournal>(
            TranscriptJournal::make(harness_.recordingID, harness_.fixture.temp.path(QStringLiteral("journals")))));
        callback_ = vm().live().translationEventCallback(CaptureChannel::system, harness_.recordingID);
        LiveTranscriptSession& session = *vm().liveTranscript();
        TranslationRouter::Config routing;
        routing.separatedChannels = true;
        session.setRouting(routing);
        session.setLabelsChannels(true);
        for (int i = 0; i < closed; ++i) {
            say(i);
        }
        lookAtClosedSentences();
        if (fromTranslation) {
            vm().live().degradeToTranslationOnly(CaptureChannel::system);
        }
        settle();
        // One sentence through the engine first: its routing replaces the one above, which
        // makes every closed sentence a translation candidate once, a cost of the session's
        // start and not of a delta.
        advance();
        vm().live().ingestRealtimeDelta(QStringLiteral("では"), kind_, CaptureChannel::system, harness_.recordingID);
        closeOpenSentence();
    }

    TranslatorViewModel& vm() { return *vm_; }

    // Hands the session's view model to a window; vm() stays valid for as long as that owner
    // lives, which must be shorter than this session's (the fakes and the clock are here).
    std::unique_ptr<TranslatorViewModel> takeViewModel() { return std::move(harness_.vm); }

    // The session's fakes, folders and clock.
    [[nodiscard]] aurelin::testing::LiveSessionHarness& harness() { return harness_; }

    // The frame's road from its text to the engine, and the queued call run.
    void deliver(const QString& frame)
    {
        const auto event = RealtimeServerEvent::decode(frame);
        const RealtimeEventRoute route = RealtimeEventRoute::route(event->type);
        if (const auto text = reader_.read(event->type, event->delta, event->wholeText(), route)) {
            callback_(text->stream == RealtimeEventRoute::Stream::translation
                          ? RealtimeTranslationEvent::outputTranscriptDelta(text->text)
                          : RealtimeTranslationEvent::inputTranscriptDelta(text->text));
        }
        QCoreApplication::sendPostedEvents();
    }

    // Whether the newest caption shows text.
    [[nodiscard]] bool shows(const QString& text)
    {
        const auto& blocks = vm().captionBlocks();
        if (blocks.empty()) {
            return false;
        }
        const auto& last = blocks[blocks.size() - 1];
        return last.source.value_or(QString()).contains(text) || last.translation.value_or(QString()).contains(text)
            || last.pendingSource.value_or(QString()).contains(text);
    }

    // Time moves on between deltas without running out any timer of the open sentence.
    void advance(double seconds = 0.4) { harness_.fixture.clock.advance(seconds); }

    // Closes the system channel's open sentence with its results filed, projected as the passes do.
    void closeOpenSentence()
    {
        LiveTranscriptSession& session = *vm().liveTranscript();
        session.ingest(QStringLiteral("。"), kind_, CaptureChannel::system, now(), std::nullopt);
        finishSentence(CaptureChannel::system, false);
        lookAtClosedSentences();
        settle();
    }

private:
    [[nodiscard]] Date now() const { return harness_.fixture.clock.now(); }

    // The coach has looked at every closed sentence, as its collection does when they close.
    void lookAtClosedSentences()
    {
        if (!coaching_) {
            return;
        }
        const SnapshotList<Sentence>& sentences = vm().liveTranscript()->snapshot().sentences;
        QSet<SentenceID> looked = vm().coachedSentences();
        for (qsizetype i = sentences.size() - 1; i >= 0 && !looked.contains(sentences[i].id); --i) {
            if (sentences[i].isClosed) {
                looked.insert(sentences[i].id);
            }
        }
        vm().setCoachedSentences(std::move(looked));
    }

    void say(int i)
    {
        const bool user = isUserSentence(i);
        const CaptureChannel channel = user ? CaptureChannel::microphone : CaptureChannel::system;
        for (const QString& piece : user ? chinesePieces : japanesePieces) {
            advance();
            vm().liveTranscript()->ingest(piece, Kind::source, channel, now(), std::nullopt);
        }
        finishSentence(channel, user);
    }

    void finishSentence(CaptureChannel channel, bool user)
    {
        LiveTranscriptSession& session = *vm().liveTranscript();
        advance(0.6);
        session.closeUtterance(channel, BoundaryReason::idle, now());
        const auto* close = session.log().events.constLast().payload.as<TranscriptEvent::Payload::SentenceClosed>();
        if (close == nullptr) {
            return;
        }
        const SentenceID id = close->sentenceID;
        advance(0.3);
        session.recordTranslation(user ? japaneseTranslation : chineseTranslation, id,
                                  user ? TranslationOrigin::reverseToJapanese : TranslationOrigin::refined, channel, now());
        if (!user) {
            session.recordFurigana(readings, id, channel, now());
        }
        // The work a session hands out as its sentences close, so that the session's queues of
        // candidates hold what a running session's would.
        benchmark::DoNotOptimize(session.claimPendingRequests(now()));
        benchmark::DoNotOptimize(session.claimProvisionalRequests());
        benchmark::DoNotOptimize(session.claimPendingRepairs());
        benchmark::DoNotOptimize(session.claimPendingFurigana(now()));
    }

    // The projection and the columns catch up, and the captions' settled prefix is frozen.
    void settle()
    {
        advance(20);
        vm().passes().projectTranscript(harness_.recordingID, RecordingStatus::recording);
        QCoreApplication::sendPostedEvents();
    }

    support::LiveSessionHarness harness_;
    Kind kind_;
    bool coaching_;
    TranslatorViewModel* vm_;
    LiveEngine::TranslationEventCallback callback_;
    RealtimeStreamReader reader_;
};

} // namespace aurelin::benchmarks
