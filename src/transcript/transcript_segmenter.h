#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "transcript/transcript_enums.h"
#include "transcript/transcript_event_log.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <map>
#include <optional>

namespace aurelin {

// Cuts each capture channel's source and translation deltas into sentences and utterances,
// appending delta and close events to the session's log. It only appends, and the work per
// delta depends on the delta and the channel's pending sentence, never on the length of the
// session. (The log's events are implicitly shared: a copy of the log held elsewhere makes the
// next append copy them all, so owners hand out copies only between deltas.)
class TranscriptSegmenter {
public:
    struct Config {
        double punctuationDelay = 0.6;       // wait after text that ends with a sentence ender
        double idleDelay = 2.6;              // wait after any other text
        qint64 maxUnpunctuatedCharacters = 48; // a sentence without an ender closes at this length

        friend bool operator==(const Config&, const Config&) = default;
    };

    enum class DeltaKind { source, streamedTranslation };

    // When and why the caller closes the channel's utterance if no further text arrives.
    struct Directive {
        double delay = 0;
        BoundaryReason reason = BoundaryReason::idle; // punctuation or idle

        friend bool operator==(const Directive&, const Directive&) = default;
    };

    TranscriptSegmenter(); // the defaults of Config
    explicit TranscriptSegmenter(Config config) : config_(config) {}

    [[nodiscard]] const Config& config() const { return config_; }

    // Appends the delta's events; nothing (and no change) only for an empty delta. `at` is the
    // arrival; `speechAnchor` the start of the current speech, which dates the first delta of
    // an utterance.
    std::optional<Directive> ingest(const QString& delta, DeltaKind kind, CaptureChannel channel, Date at,
                                    std::optional<Date> speechAnchor, TranscriptEventLog& into);
    // Closes the channel's open utterance; its sentence closes too unless it is a short text
    // without an ender, which the next utterance continues.
    void closeUtterance(CaptureChannel channel, BoundaryReason reason, Date at, TranscriptEventLog& into);
    // Switches the channel to building its sentences from the translation stream (true) or
    // back to the source stream (false).
    void buildFromTranslation(bool fromTranslation, CaptureChannel channel, Date at, TranscriptEventLog& into);
    // Whether the channel's sentences come from its translations; false for a channel not seen yet.
    [[nodiscard]] bool buildsFromTranslation(CaptureChannel channel) const;
    // Closes every channel (system first) and forgets its state.
    void finish(BoundaryReason reason, Date at, TranscriptEventLog& into);

private:
    struct Pending {
        QString source;   // text of the open sentence
        QString streamed; // translation text not yet cleared
        bool buildsFromTranslation = false;
        std::optional<Date> lastClosedAt;
        std::optional<QUuid> identity; // id of the open sentence's first delta event
        bool hasOpenUtterance = false;

        [[nodiscard]] QString& building() { return buildsFromTranslation ? streamed : source; }
    };

    struct Pieces {
        bool closeFirst = false;
        QString leading;
        QStringList pieces;
    };

    static constexpr QStringView sentenceEnders = u"。！？!?";
    [[nodiscard]] static bool endsWithEnder(QStringView text);
    [[nodiscard]] static bool carriesSentence(QStringView text);
    [[nodiscard]] static bool isKana(QStringView character);
    [[nodiscard]] static Pieces sentencePieces(QStringView of, QStringView continuing);
    [[nodiscard]] std::optional<BoundaryReason> closingReason(QStringView text) const;
    [[nodiscard]] static Directive boundaryDirective(const Pending& state, const Config& config);

    // Closes the open sentence under its identity (a new one when no delta was appended for it).
    static void closeSentence(Pending& state, CaptureChannel channel, BoundaryReason reason, Date at,
                              std::optional<Date> receivedAt, TranscriptEventLog& into);

    // Closes the open utterance, if any, and remembers when; true when there was one.
    static bool endUtterance(Pending& state, CaptureChannel channel, BoundaryReason reason, Date at,
                             TranscriptEventLog& into);

    Config config_;
    std::map<CaptureChannel, Pending> channels_;
};

} // namespace aurelin
