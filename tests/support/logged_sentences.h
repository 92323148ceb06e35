#pragma once

#include "transcript/transcript_event_log.h"

namespace aurelin::testing {

// Two sentences of the computer's sound as a live session logged them, with arrival times, from
// `start` on: "今日は" closed and translated "今天", then "晴れです" closed.
[[nodiscard]] inline TranscriptEventLog twoLoggedSentences(Date start)
{
    using Payload = TranscriptEvent::Payload;
    TranscriptEventLog log;
    const auto event = [&](double offset, Payload payload) {
        TranscriptEvent made = TranscriptEvent::make(start + offset, CaptureChannel::system, std::move(payload));
        made.receivedAt = start + offset;
        return made;
    };
    const SentenceID first = SentenceID::make();
    log.events.append(event(0.1, Payload::sourceDelta(QStringLiteral("今日は"))));
    log.events.append(event(0.2, Payload::sentenceClosed(first, BoundaryReason::punctuation)));
    log.events.append(event(0.3, Payload::sentenceTranslated(first, QStringLiteral("今天"), TranslationOrigin::refined)));
    const SentenceID second = SentenceID::make();
    log.events.append(event(0.5, Payload::sourceDelta(QStringLiteral("晴れです"))));
    log.events.append(event(0.6, Payload::sentenceClosed(second, BoundaryReason::punctuation)));
    return log;
}

} // namespace aurelin::testing
