#include "transcript/transcript_read_model.h"

#include "base/text.h"
#include "transcript/caption_grouping.h"

#include <QSet>
#include <QtGlobal>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace aurelin {
namespace {

using Payload = TranscriptEvent::Payload;

// Inserts before the first value that started later, so that the list stays ordered by start
// with ties in the order of insertion. The lists are ordered already, so a binary search finds
// the place without walking a long session.
template <class List, class Value>
void insertOrderedByStart(List& list, Value value)
{
    const auto& view = std::as_const(list);
    const auto later = std::upper_bound(view.begin(), view.end(), value.startedAt,
                                        [](Date start, const Value& other) { return start < other.startedAt; });
    list.insert(later - view.begin(), std::move(value));
}

QString simplifiedWhenChinese(const QString& text)
{
    return CaptionGrouping::looksChinese(text) ? text::toSimplified(text) : text;
}

const std::vector<Translation> noTranslations;

} // namespace

void TranscriptReadModel::Fold::advance(const TranscriptEventLog& over)
{
    const QList<TranscriptEvent>& events = over.events;
    const qsizetype count = events.size();
    // Folding a log that does not continue the one consumed gives a wrong transcript without
    // any other sign; owners that replace their log must start a new fold.
    Q_ASSERT_X(consumedEventCount_ == 0
                   || (count >= consumedEventCount_ && events.constFirst().id == firstConsumedID_
                       && events.at(consumedEventCount_ - 1).id == lastConsumedID_),
               "TranscriptReadModel::Fold::advance", "the log does not start with the events already consumed");
    if (consumedEventCount_ >= count) {
        return;
    }
    bool closedPartChanged = false;
    for (qsizetype i = consumedEventCount_; i < count; ++i) {
        closedPartChanged = fold(events.at(i)) || closedPartChanged;
    }
    consumedEventCount_ = count;
    firstConsumedID_ = events.constFirst().id;
    lastConsumedID_ = events.constLast().id;
    if (closedPartChanged) {
        closedCacheIsStale_ = true;
    }
}

bool TranscriptReadModel::Fold::fold(const TranscriptEvent& event)
{
    ChannelState& state = channels_[event.channel];
    return std::visit(
        [&](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, Payload::SourceDelta>) {
                state.appendSource(payload.text, event.id, event.at);
                return false;
            } else if constexpr (std::is_same_v<Case, Payload::StreamedTranslationDelta>) {
                streams_[event.channel] += payload.text;
                state.appendStreamed(payload.text, event.id, event.at);
                return false;
            } else if constexpr (std::is_same_v<Case, Payload::SentenceClosed>) {
                auto closed = state.closeSentence(payload.sentenceID, event.channel, event.at);
                if (!closed) {
                    return false;
                }
                sourceCharacterCounts_.insert(payload.sentenceID, text::length(closed->text));
                insertOrderedByStart(closedSentences_, std::move(*closed));
                return true;
            } else if constexpr (std::is_same_v<Case, Payload::UtteranceClosed>) {
                auto closed = state.closeUtterance(event.channel, event.at);
                if (!closed) {
                    return false;
                }
                insertOrderedByStart(closedUtterances_, std::move(*closed));
                return true;
            } else if constexpr (std::is_same_v<Case, Payload::SentenceTranslated>) {
                translations_[payload.sentenceID].push_back(Translation{payload.text, payload.origin, event.at});
                return true;
            } else if constexpr (std::is_same_v<Case, Payload::GlossaryLearned>) {
                for (const GlossaryTerm& term : payload.terms) {
                    if (term.written.isEmpty()) {
                        continue;
                    }
                    const QString key = text::nfc(term.written);
                    if (!glossary_.contains(key)) {
                        glossaryOrder_.append(key);
                    }
                    glossary_.insert(key, term);
                }
                return true;
            } else if constexpr (std::is_same_v<Case, Payload::SourceRevised>) {
                std::optional<qint64> count = state.sourceCharacterCount(payload.sentenceID);
                if (!count) {
                    const auto recorded = sourceCharacterCounts_.constFind(payload.sentenceID);
                    if (recorded != sourceCharacterCounts_.constEnd()) {
                        count = *recorded;
                    }
                }
                revisions_[payload.sentenceID].push_back(
                    SourceRevision{simplifiedWhenChinese(payload.text), payload.origin, event.at, count});
                return true;
            } else if constexpr (std::is_same_v<Case, Payload::SentenceFurigana>) {
                readings_.insert(payload.sentenceID, payload.ruby);
                return true;
            } else if constexpr (std::is_same_v<Case, Payload::SentenceTranslationFailed>) {
                failures_.insert(payload.sentenceID, payload.reason);
                return true;
            } else if constexpr (std::is_same_v<Case, Payload::SourceStreamLost>) {
                state.buildsFromTranslation = true;
                return false;
            } else {
                static_assert(std::is_same_v<Case, Payload::SourceStreamRestored>);
                state.buildsFromTranslation = false;
                return false;
            }
        },
        event.payload.value);
}

std::optional<QString> TranscriptReadModel::Fold::failureStanding(const std::vector<Translation>& after,
                                                                  const std::optional<QString>& failure)
{
    const bool allProvisional = std::ranges::all_of(
        after, [](const Translation& translation) { return translation.origin == TranslationOrigin::provisional; });
    return allProvisional ? failure : std::nullopt;
}

void TranscriptReadModel::Fold::attachFilings(Sentence& sentence, const std::vector<Translation>& translations) const
{
    const auto failure = failures_.constFind(sentence.id);
    const std::optional<QString> filedFailure =
        failure == failures_.constEnd() ? std::nullopt : std::optional<QString>(*failure);
    if (!translations.empty()) {
        // Replaces the streamed translation of a sentence built from the translation stream.
        sentence.translations = translations;
        sentence.translationFailure = failureStanding(translations, filedFailure);
    } else if (filedFailure) {
        sentence.translations.clear();
        sentence.translationFailure = filedFailure;
    }
    const auto revisions = revisions_.constFind(sentence.id);
    if (revisions != revisions_.constEnd() && !revisions->empty()) {
        sentence.revisions = *revisions;
    }
    const auto readings = readings_.constFind(sentence.id);
    if (readings != readings_.constEnd()) {
        sentence.furigana = *readings;
    }
}

void TranscriptReadModel::Fold::rebuildClosedCache()
{
    ClosedCache cache;
    cache.utterances = closedUtterances_;

    // A sentence id closed twice takes its translations only the first time.
    QSet<SentenceID> taken;
    cache.sentences.reserve(closedSentences_.size());
    for (Sentence sentence : std::as_const(closedSentences_)) {
        const std::vector<Translation>* filed = &noTranslations;
        if (!taken.contains(sentence.id)) {
            taken.insert(sentence.id);
            const auto found = translations_.constFind(sentence.id);
            if (found != translations_.constEnd()) {
                filed = &*found;
            }
        }
        attachFilings(sentence, *filed);
        cache.sentences.append(std::move(sentence));
    }

    for (auto it = translations_.constBegin(); it != translations_.constEnd(); ++it) {
        if (!it->empty() && !taken.contains(it.key())) {
            cache.unboundTranslations.insert(it.key(), it->back());
        }
    }

    cache.glossary.reserve(glossaryOrder_.size());
    for (const QString& key : std::as_const(glossaryOrder_)) {
        cache.glossary.append(glossary_.value(key));
    }
    closedCache_ = std::move(cache);
}

TranscriptSnapshot TranscriptReadModel::Fold::snapshot()
{
    if (closedCacheIsStale_) {
        rebuildClosedCache();
        closedCacheIsStale_ = false;
    }
    TranscriptSnapshot result;
    result.utterances = SnapshotList<Utterance>(closedCache_.utterances);
    result.sentences = SnapshotList<Sentence>(closedCache_.sentences);
    // std::map keeps the channels in declaration order: system, then microphone.
    for (const auto& [channel, state] : channels_) {
        if (auto utterance = state.openUtterance(channel)) {
            insertOrderedByStart(result.utterances, std::move(*utterance));
        }
        if (auto sentence = state.openSentence(channel)) {
            const auto filed = translations_.constFind(sentence->id);
            attachFilings(*sentence, filed == translations_.constEnd() ? noTranslations : *filed);
            insertOrderedByStart(result.sentences, std::move(*sentence));
        }
    }
    result.unattributedTranslationStream = streams_;
    result.unboundTranslations = closedCache_.unboundTranslations;
    result.glossary = closedCache_.glossary;
    return result;
}

} // namespace aurelin
