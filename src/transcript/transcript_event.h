#pragma once

#include "base/date.h"
#include "base/enum_raw.h"
#include "base/json.h"
#include "records/enumerations.h"
#include "transcript/glossary_term.h"
#include "transcript/transcript_enums.h"
#include "transcript/transcript_ids.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>
#include <vector>

namespace aurelin {

// One logged change of a transcript. Events are never edited; the log of them is the only
// source of truth, and this JSON object (one per line in the journal and transcript files) is
// the only event format there is.
struct TranscriptEvent {
    // What happened: exactly one case, stored as {"caseName": {values}} with an unlabelled
    // value under "_0".
    struct Payload {
        enum class Kind {
            sourceDelta,
            streamedTranslationDelta,
            sentenceClosed,
            utteranceClosed,
            sentenceTranslated,
            glossaryLearned,
            sourceRevised,
            sentenceFurigana,
            sentenceTranslationFailed,
            sourceStreamLost,
            sourceStreamRestored,
        };

        struct SourceDelta {
            QString text;
        };
        struct StreamedTranslationDelta {
            QString text;
        };
        struct SentenceClosed {
            SentenceID sentenceID;
            BoundaryReason reason = BoundaryReason::punctuation;
        };
        struct UtteranceClosed {
            BoundaryReason reason = BoundaryReason::punctuation;
        };
        struct SentenceTranslated {
            SentenceID sentenceID;
            QString text;
            TranslationOrigin origin = TranslationOrigin::streamed;
        };
        struct GlossaryLearned {
            std::vector<GlossaryTerm> terms;
        };
        struct SourceRevised {
            SentenceID sentenceID;
            QString text;
            SourceRevisionOrigin origin = SourceRevisionOrigin::repaired;
        };
        struct SentenceFurigana {
            SentenceID sentenceID;
            QString ruby;
        };
        struct SentenceTranslationFailed {
            SentenceID sentenceID;
            QString reason;
        };
        struct SourceStreamLost {};
        struct SourceStreamRestored {};

        // Alternatives in the order of Kind, so that index() is the kind.
        using Value = std::variant<SourceDelta, StreamedTranslationDelta, SentenceClosed, UtteranceClosed,
                                   SentenceTranslated, GlossaryLearned, SourceRevised, SentenceFurigana,
                                   SentenceTranslationFailed, SourceStreamLost, SourceStreamRestored>;

        Value value;

        [[nodiscard]] static Payload sourceDelta(QString text) { return {SourceDelta{std::move(text)}}; }
        [[nodiscard]] static Payload streamedTranslationDelta(QString text)
        {
            return {StreamedTranslationDelta{std::move(text)}};
        }
        [[nodiscard]] static Payload sentenceClosed(SentenceID id, BoundaryReason reason)
        {
            return {SentenceClosed{id, reason}};
        }
        [[nodiscard]] static Payload utteranceClosed(BoundaryReason reason) { return {UtteranceClosed{reason}}; }
        [[nodiscard]] static Payload sentenceTranslated(SentenceID id, QString text, TranslationOrigin origin)
        {
            return {SentenceTranslated{id, std::move(text), origin}};
        }
        [[nodiscard]] static Payload glossaryLearned(std::vector<GlossaryTerm> terms)
        {
            return {GlossaryLearned{std::move(terms)}};
        }
        [[nodiscard]] static Payload sourceRevised(SentenceID id, QString text, SourceRevisionOrigin origin)
        {
            return {SourceRevised{id, std::move(text), origin}};
        }
        [[nodiscard]] static Payload sentenceFurigana(SentenceID id, QString ruby)
        {
            return {SentenceFurigana{id, std::move(ruby)}};
        }
        [[nodiscard]] static Payload sentenceTranslationFailed(SentenceID id, QString reason)
        {
            return {SentenceTranslationFailed{id, std::move(reason)}};
        }
        [[nodiscard]] static Payload sourceStreamLost() { return {SourceStreamLost{}}; }
        [[nodiscard]] static Payload sourceStreamRestored() { return {SourceStreamRestored{}}; }

        [[nodiscard]] Kind kind() const { return static_cast<Kind>(value.index()); }
        template <class Case>
        [[nodiscard]] const Case* as() const
        {
            return std::get_if<Case>(&value);
        }

        [[nodiscard]] QJsonObject toJson() const;
        // Strict: exactly one key naming a case ("Invalid number of keys found, expected one."),
        // and every value of that case present and well typed. Throws JsonError.
        [[nodiscard]] static Payload fromJson(const QJsonValue& value);

        friend bool operator==(const Payload& a, const Payload& b);
    };

    QUuid id;
    Date at;                         // the event's place on the session's time line
    std::optional<Date> receivedAt;  // when its text actually arrived, where the writer knows it
    CaptureChannel channel = CaptureChannel::system;
    Payload payload;

    // A new event with a fresh random id.
    [[nodiscard]] static TranscriptEvent make(Date at, CaptureChannel channel, Payload payload,
                                              std::optional<Date> receivedAt = std::nullopt);

    // Dates in the file's coding: seconds since 2001 everywhere but inside revalidation files.
    [[nodiscard]] QJsonObject toJson(json::DateCoding dates = json::DateCoding::secondsSince2001) const;
    // Strict: "id", "at", "channel" and "payload" are required; there is no partial event.
    // Throws JsonError.
    [[nodiscard]] static TranscriptEvent fromJson(const QJsonValue& value,
                                                  json::DateCoding dates = json::DateCoding::secondsSince2001);

    // False when a date is not finite: such an event could not be read back, so writers
    // leave it out.
    [[nodiscard]] bool isEncodable() const;
    // The event as one JSON line with its line feed; nothing when it is not encodable.
    [[nodiscard]] std::optional<QByteArray> jsonLine() const;

    friend bool operator==(const TranscriptEvent& a, const TranscriptEvent& b);
};

template <> struct EnumRaw<TranscriptEvent::Payload::Kind> {
    static constexpr std::array raw{
        "sourceDelta",
        "streamedTranslationDelta",
        "sentenceClosed",
        "utteranceClosed",
        "sentenceTranslated",
        "glossaryLearned",
        "sourceRevised",
        "sentenceFurigana",
        "sentenceTranslationFailed",
        "sourceStreamLost",
        "sourceStreamRestored",
    };
};

} // namespace aurelin
