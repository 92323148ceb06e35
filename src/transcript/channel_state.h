#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "transcript/sentence.h"
#include "transcript/transcript_ids.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// The text one channel is still speaking, as the read model's fold keeps it: the open utterance
// and the open sentence, each built from the source transcription and from the streamed
// translation. While the source stream is lost, the translation runs stand in for the source.
struct ChannelState {
    // Deltas of one stream joined since the run opened; empty exactly when it has no anchor.
    struct Run {
        std::optional<QUuid> anchor;     // id of the event that opened the run
        std::optional<Date> startedAt;   // that event's at
        std::optional<Date> lastAt;      // at of the latest event appended
        QString text;

        [[nodiscard]] bool isEmpty() const { return !anchor; }
        // Trimmed, and folded to Simplified when it looks Chinese; nothing when the trimmed
        // text is empty.
        [[nodiscard]] std::optional<QString> cleanText() const;
    };

    Run utterance;
    Run sentence;
    Run translationUtterance;
    Run translationSentence;
    // The utterances the open source sentence has touched, in order, without immediate repeats.
    std::vector<UtteranceID> spannedUtteranceIDs;
    std::vector<UtteranceID> translationSpannedUtteranceIDs;
    bool buildsFromTranslation = false; // the source stream is lost

    void appendSource(const QString& text, const QUuid& eventID, Date at);
    void appendStreamed(const QString& text, const QUuid& eventID, Date at);
    // Always empties both sentence runs and both spanned lists; the sentence it yields ends at `at`.
    std::optional<Sentence> closeSentence(SentenceID id, CaptureChannel channel, Date at);
    // Always empties both utterance runs; the spanned lists stay for a sentence that goes on.
    std::optional<Utterance> closeUtterance(CaptureChannel channel, Date at);
    [[nodiscard]] std::optional<Sentence> openSentence(CaptureChannel channel) const;
    [[nodiscard]] std::optional<Utterance> openUtterance(CaptureChannel channel) const;
    // The character count of the open sentence's clean text, when `id` is that sentence.
    [[nodiscard]] std::optional<qint64> sourceCharacterCount(SentenceID id) const;
};

} // namespace aurelin
