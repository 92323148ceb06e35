/*
 * Replays transcript events into per-channel open text and two closed lists, one of utterances and
 * one of sentences, both ordered by start. Unconsumed events go one by one from advance to fold,
 * which branches on the payload type. A finished sentence passes through close, which keeps its
 * state at closing as an origin. Translations, failures, revisions and readings are filed by
 * sentence id, and refreshClosed rebuilds the closed sentences of that id from their origins plus
 * the filings. A snapshot takes the closed lists and adds each channel's open text to its own
 * lists only.
 */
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
    // With starts 1, 2, 2, 5 and a new value at 2, the search ends at index 3, behind the existing
    // ties. closedCopies relies on this rule to pair list entries with their origins.
    const auto later = std::upper_bound(view.begin(), view.end(), value.startedAt,
                                        [](Date start, const Value& other) { return start < other.startedAt; });
    list.insert(later - view.begin(), std::move(value));
}

QString simplifiedWhenChinese(const QString& text)
{
    return CaptionGrouping::looksChinese(text) ? text::toSimplified(text) : text;
}

// Stands for "nothing filed". It lives at namespace scope because refreshClosed keeps a pointer to
// it, and because choosing between it and a filed list by reference copies no vector.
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
    // This also covers an empty log, so the reads of the first and last event below always have
    // one to read. After 3 consumed events, a log of 5 folds indexes 3 and 4 only.
    if (consumedEventCount_ >= count) {
        return;
    }
    for (qsizetype i = consumedEventCount_; i < count; ++i) {
        fold(events.at(i));
    }
    consumedEventCount_ = count;
    firstConsumedID_ = events.constFirst().id;
    lastConsumedID_ = events.constLast().id;
}

void TranscriptReadModel::Fold::fold(const TranscriptEvent& event)
{
    // The first event of any kind on a channel creates its state here, so snapshot visits that
    // channel from then on.
    ChannelState& state = channels_[event.channel];
    std::visit(
        [&](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, Payload::SourceDelta>) {
                state.appendSource(payload.text, event.id, event.at);
            } else if constexpr (std::is_same_v<Case, Payload::StreamedTranslationDelta>) {
                // The text is kept twice: this copy runs on for the whole session, while the
                // channel state gets the part that belongs to its open text.
                streams_[event.channel] += payload.text;
                state.appendStreamed(payload.text, event.id, event.at);
            } else if constexpr (std::is_same_v<Case, Payload::SentenceClosed>) {
                if (auto closed = state.closeSentence(payload.sentenceID, event.channel, event.at)) {
                    // The length is taken before the sentence is moved away on the next line. A
                    // revision that arrives after the close reads it from here.
                    sourceCharacterCounts_.insert(payload.sentenceID, text::length(closed->text));
                    close(std::move(*closed));
                }
            } else if constexpr (std::is_same_v<Case, Payload::UtteranceClosed>) {
                if (auto closed = state.closeUtterance(event.channel, event.at)) {
                    insertOrderedByStart(closedUtterances_, std::move(*closed));
                }
            } else if constexpr (std::is_same_v<Case, Payload::SentenceTranslated>) {
                auto& filed = translations_[payload.sentenceID];
                filed.push_back(Translation{payload.text, payload.origin, event.at});
                // For a closed sentence the translation shows at once. Otherwise the newest one
                // replaces any earlier entry in unboundTranslations_ and waits there until close
                // removes it; the full list stays in translations_ either way.
                if (closedOrigins_.contains(payload.sentenceID)) {
                    refreshClosed(payload.sentenceID);
                } else {
                    unboundTranslations_.insert(payload.sentenceID, filed.back());
                }
            } else if constexpr (std::is_same_v<Case, Payload::GlossaryLearned>) {
                for (const GlossaryTerm& term : payload.terms) {
                    if (term.written.isEmpty()) {
                        continue;
                    }
                    // Normalizing the key makes two Unicode spellings of the same term meet in one
                    // entry, while the term itself is stored as it was written.
                    const QString key = text::nfc(term.written);
                    const auto known = glossaryIndex_.constFind(key);
                    if (known == glossaryIndex_.constEnd()) {
                        // The size before the append is the index the new term gets. Indexes stay
                        // valid because terms are replaced in place and not removed: learning A, B
                        // and then A again leaves the new A at 0 and B at 1.
                        glossaryIndex_.insert(key, glossary_.size());
                        glossary_.append(term);
                    } else {
                        glossary_[*known] = term;
                    }
                }
            } else if constexpr (std::is_same_v<Case, Payload::SourceRevised>) {
                // The channel state is asked first; if it has no count for the sentence, the
                // length recorded at closing is used. The count stays empty when neither knows the
                // id.
                std::optional<qint64> count = state.sourceCharacterCount(payload.sentenceID);
                if (!count) {
                    const auto recorded = sourceCharacterCounts_.constFind(payload.sentenceID);
                    if (recorded != sourceCharacterCounts_.constEnd()) {
                        count = *recorded;
                    }
                }
                revisions_[payload.sentenceID].push_back(
                    SourceRevision{simplifiedWhenChinese(payload.text), payload.origin, event.at, count});
                // Does nothing while the sentence is not closed; the revision then waits in
                // revisions_ until close calls refreshClosed itself. Readings and failures below
                // work the same way, except that a later one replaces the earlier.
                refreshClosed(payload.sentenceID);
            } else if constexpr (std::is_same_v<Case, Payload::SentenceFurigana>) {
                readings_.insert(payload.sentenceID, payload.ruby);
                refreshClosed(payload.sentenceID);
            } else if constexpr (std::is_same_v<Case, Payload::SentenceTranslationFailed>) {
                failures_.insert(payload.sentenceID, payload.reason);
                refreshClosed(payload.sentenceID);
            } else if constexpr (std::is_same_v<Case, Payload::SourceStreamLost>) {
                state.buildsFromTranslation = true;
            } else {
                // Makes a payload type without a branch of its own a compile error instead of
                // letting it pass as a restored stream.
                static_assert(std::is_same_v<Case, Payload::SourceStreamRestored>);
                state.buildsFromTranslation = false;
            }
        },
        event.payload.value);
}

// The order matters. The origin must be stored while the sentence still holds its streamed
// translations and before it is moved into the list, and refreshClosed returns early for an id
// without an origin, so it comes last.
void TranscriptReadModel::Fold::close(Sentence sentence)
{
    const SentenceID id = sentence.id;
    closedOrigins_.insert(id, ClosedOrigin{sentence.startedAt, closings_++, sentence.translations});
    ++closedCountByChannel_[sentence.channel];
    insertOrderedByStart(closedSentences_, std::move(sentence));
    unboundTranslations_.remove(id);
    refreshClosed(id);
}

std::vector<std::pair<qsizetype, const TranscriptReadModel::Fold::ClosedOrigin*>>
TranscriptReadModel::Fold::closedCopies(SentenceID id) const
{
    // These point into closedOrigins_ and hold only until that hash changes.
    std::vector<const ClosedOrigin*> origins;
    const auto [first, last] = closedOrigins_.equal_range(id);
    for (auto it = first; it != last; ++it) {
        origins.push_back(&*it);
    }
    // The hash gives its values in no useful order. Sorting by start, then by closing number,
    // repeats the order in which insertOrderedByStart placed the sentences.
    std::ranges::sort(origins, [](const ClosedOrigin* a, const ClosedOrigin* b) {
        return a->startedAt < b->startedAt || (a->startedAt == b->startedAt && a->closing < b->closing);
    });
    std::vector<std::pair<qsizetype, const ClosedOrigin*>> copies;
    const auto& list = closedSentences_;
    // The copies that share a start stand among its ties in closing order.
    for (size_t i = 0; i < origins.size();) {
        const Date start = origins[i]->startedAt;
        size_t end = i;
        // Groups origins of equal start so that one search serves them all: starts 4, 4, 9 give
        // the groups [0, 2) and [2, 3).
        while (end < origins.size() && origins[end]->startedAt == start) {
            ++end;
        }
        // Such a start is unequal even to itself, so the group stays empty and i would never
        // advance.
        if (end == i) {
            break; // a start that orders nothing (not a number)
        }
        auto it = std::lower_bound(list.begin(), list.end(), start,
                                   [](const Sentence& s, Date at) { return s.startedAt < at; });
        // Ties may belong to other sentences, which are passed over. The walk ends once the whole
        // group is paired.
        for (; it != list.end() && it->startedAt == start && i < end; ++it) {
            if (it->id == id) {
                copies.emplace_back(it - list.begin(), origins[i++]);
            }
        }
        if (i < end) {
            break;
        }
    }
    if (copies.size() != origins.size()) {
        // Not where the order says: walk the whole list.
        copies.clear();
        // Pairs the copies in list order with the sorted origins, first with first, second with
        // second.
        size_t next = 0;
        for (qsizetype p = 0; p < list.size() && next < origins.size(); ++p) {
            if (list[p].id == id) {
                copies.emplace_back(p, origins[next++]);
            }
        }
    }
    return copies;
}

std::optional<qsizetype> TranscriptReadModel::Fold::closedPosition(SentenceID id) const
{
    if (!closedOrigins_.contains(id)) {
        return std::nullopt;
    }
    const auto copies = closedCopies(id);
    if (copies.empty()) {
        return std::nullopt;
    }
    return copies.front().first;
}

// Each copy is reset to its origin and then filled again, rather than patched. Repeated calls
// therefore give the same result, and a failure that no longer stands disappears.
void TranscriptReadModel::Fold::refreshClosed(SentenceID id)
{
    if (!closedOrigins_.contains(id)) {
        return;
    }
    // A sentence id closed twice takes its translations only the first time.
    const auto filed = translations_.constFind(id);
    const std::vector<Translation>* translations = filed == translations_.constEnd() ? &noTranslations : &*filed;
    bool failing = false;
    for (const auto& [position, origin] : closedCopies(id)) {
        // Only filed fields change here, never the start or the length of the list, so the
        // positions found above stay right through the loop.
        Sentence& sentence = closedSentences_.mutableAt(position);
        sentence.translations = origin->translations;
        sentence.translationFailure.reset();
        sentence.revisions.clear();
        sentence.furigana.reset();
        attachFilings(sentence, *translations);
        // Further copies keep the translations they closed with, unless a failure is filed for the
        // id.
        translations = &noTranslations;
        failing = failing || sentence.translationFailure.has_value();
    }
    if (failing) {
        closedFailing_.insert(id);
    } else {
        closedFailing_.remove(id);
    }
}

// One translation of any other origin drops the failure, whichever of the two was filed first. An
// empty list counts as all provisional and keeps it.
std::optional<QString> TranscriptReadModel::Fold::failureStanding(const std::vector<Translation>& after,
                                                                  const std::optional<QString>& failure)
{
    const bool allProvisional = std::ranges::all_of(
        after, [](const Translation& translation) { return translation.origin == TranslationOrigin::provisional; });
    return allProvisional ? failure : std::nullopt;
}

// Filed translations replace the sentence's own; a failure alone clears them; with neither, they
// stay. The caller passes the translations in because refreshClosed gives them to one copy only.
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

TranscriptSnapshot TranscriptReadModel::Fold::snapshot() const
{
    TranscriptSnapshot result;
    result.utterances = SnapshotList<Utterance>(closedUtterances_);
    result.sentences = SnapshotList<Sentence>(closedSentences_);
    // std::map keeps the channels in declaration order: system, then microphone.
    for (const auto& [channel, state] : channels_) {
        if (auto utterance = state.openUtterance(channel)) {
            insertOrderedByStart(result.utterances, std::move(*utterance));
        }
        if (auto sentence = state.openSentence(channel)) {
            // Filings can arrive while the sentence is still open, and they show here already.
            // Such a translation also remains in unboundTranslations until the sentence closes.
            const auto filed = translations_.constFind(sentence->id);
            attachFilings(*sentence, filed == translations_.constEnd() ? noTranslations : *filed);
            insertOrderedByStart(result.sentences, std::move(*sentence));
        }
    }
    result.unattributedTranslationStream = streams_;
    result.unboundTranslations = unboundTranslations_;
    result.glossary = glossary_;
    return result;
}

} // namespace aurelin
