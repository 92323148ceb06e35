/*
 * Gathers the text deltas of one channel and turns them into utterances and sentences. Every delta
 * goes into two runs of its stream, one for the utterance and one for the sentence, because the
 * two are closed independently. The open functions give a view of the unfinished text and change
 * nothing; the close functions yield the final record and empty the runs of both streams. Source
 * text comes first, and the streamed translation is used only while buildsFromTranslation is set.
 */
#include "transcript/channel_state.h"

#include "base/text.h"
#include "transcript/caption_grouping.h"

namespace aurelin {
namespace {

// The first delta fixes anchor and start; later ones only add text and move lastAt. An empty delta
// opens a run too, since the anchor, not the text, tells whether it is open.
void append(ChannelState::Run& run, const QString& text, const QUuid& eventID, Date at)
{
    if (run.isEmpty()) {
        run.anchor = eventID;
        run.startedAt = at;
    }
    run.text += text;
    run.lastAt = at;
}

// The utterance must have its anchor, so this runs after append(). Comparing with the last entry
// is enough to keep the deltas of one utterance from repeating it.
void appendSpanned(std::vector<UtteranceID>& spanned, const ChannelState::Run& utterance)
{
    const UtteranceID id{*utterance.anchor};
    if (spanned.empty() || spanned.back() != id) {
        spanned.push_back(id);
    }
}

// A closed or open utterance of one run; the caller checks anchor and start first.
Utterance utteranceOf(const ChannelState::Run& run, CaptureChannel channel, Date endedAt, QString text, bool closed)
{
    return Utterance{UtteranceID{*run.anchor}, channel, *run.startedAt, endedAt, std::move(text), closed};
}

// An open run ends, for now, at its latest delta. The caller has checked startedAt.
Date openEnd(const ChannelState::Run& run)
{
    return run.lastAt.value_or(*run.startedAt);
}

} // namespace

std::optional<QString> ChannelState::Run::cleanText() const
{
    QString clean = text::trimmed(text);
    if (clean.isEmpty()) {
        return std::nullopt;
    }
    // Text with kana does not look Chinese, so the kanji of such a Japanese line are left as they
    // are.
    if (CaptionGrouping::looksChinese(clean)) {
        return text::toSimplified(clean);
    }
    return clean;
}

void ChannelState::appendSource(const QString& text, const QUuid& eventID, Date at)
{
    // If events e1 and e2 arrive, the utterance closes and e3 follows, the sentence keeps anchor
    // e1 while a new utterance opens at e3, and the spanned list is e1, e3.
    append(utterance, text, eventID, at);
    append(sentence, text, eventID, at);
    appendSpanned(spannedUtteranceIDs, utterance);
}

void ChannelState::appendStreamed(const QString& text, const QUuid& eventID, Date at)
{
    append(translationUtterance, text, eventID, at);
    append(translationSentence, text, eventID, at);
    appendSpanned(translationSpannedUtteranceIDs, translationUtterance);
}

// The id comes from the caller and is not compared with the run's anchor.
std::optional<Sentence> ChannelState::closeSentence(SentenceID id, CaptureChannel channel, Date at)
{
    std::optional<Sentence> result;
    const auto source = sentence.startedAt ? sentence.cleanText() : std::nullopt;
    if (source) {
        result = Sentence{.id = id,
                          .channel = channel,
                          .startedAt = *sentence.startedAt,
                          .endedAt = at,
                          .text = *source,
                          .utteranceIDs = spannedUtteranceIDs,
                          .isClosed = true};
    } else if (buildsFromTranslation && translationSentence.startedAt) {
        // Also reached when the source sentence is open but blank, a case openSentence() turns
        // away. The result has no source text, only the streamed translation, dated to the close.
        if (const auto streamed = translationSentence.cleanText()) {
            result = Sentence{.id = id,
                              .channel = channel,
                              .startedAt = *translationSentence.startedAt,
                              .endedAt = at,
                              .utteranceIDs = translationSpannedUtteranceIDs,
                              .isClosed = true,
                              .translations = {Translation{*streamed, TranslationOrigin::streamed, at}}};
        }
    }
    // Both streams are emptied whichever one was used, or the unused text would run on into the
    // next sentence.
    sentence = {};
    translationSentence = {};
    spannedUtteranceIDs.clear();
    translationSpannedUtteranceIDs.clear();
    return result;
}

std::optional<Utterance> ChannelState::closeUtterance(CaptureChannel channel, Date at)
{
    std::optional<Utterance> result;
    const Run* run = nullptr;
    std::optional<QString> clean;
    // The assignment inside the condition keeps clean and run in step: blank source text leaves
    // clean empty and lets the translation run try.
    if (utterance.anchor && utterance.startedAt && (clean = utterance.cleanText())) {
        run = &utterance;
    } else if (buildsFromTranslation && translationUtterance.anchor && translationUtterance.startedAt
               && (clean = translationUtterance.cleanText())) {
        run = &translationUtterance;
    }
    // Built before the resets below, because run points at a member that they empty.
    if (run) {
        result = utteranceOf(*run, channel, at, *clean, true);
    }
    utterance = {};
    translationUtterance = {};
    return result;
}

// Makes the same choice as closeUtterance(), but the utterance is marked open and ends at its
// latest delta.
std::optional<Utterance> ChannelState::openUtterance(CaptureChannel channel) const
{
    if (utterance.anchor && utterance.startedAt) {
        if (auto clean = utterance.cleanText()) {
            return utteranceOf(utterance, channel, openEnd(utterance), std::move(*clean), false);
        }
    }
    if (buildsFromTranslation && translationUtterance.anchor && translationUtterance.startedAt) {
        if (auto clean = translationUtterance.cleanText()) {
            return utteranceOf(translationUtterance, channel, openEnd(translationUtterance), std::move(*clean), false);
        }
    }
    return std::nullopt;
}

std::optional<Sentence> ChannelState::openSentence(CaptureChannel channel) const
{
    if (sentence.anchor && sentence.startedAt) {
        if (auto clean = sentence.cleanText()) {
            // The id is the anchor, so it stays the same while further deltas lengthen the
            // sentence.
            return Sentence{.id = SentenceID{*sentence.anchor},
                            .channel = channel,
                            .startedAt = *sentence.startedAt,
                            .endedAt = openEnd(sentence),
                            .text = std::move(*clean),
                            .utteranceIDs = spannedUtteranceIDs};
        }
    }
    // A source sentence that is open but blank still blocks the fallback.
    if (buildsFromTranslation && sentence.isEmpty() && translationSentence.startedAt) {
        if (auto streamed = translationSentence.cleanText()) {
            // The latest delta dates both the end of the sentence and its translation.
            const Date end = openEnd(translationSentence);
            return Sentence{.id = SentenceID{*translationSentence.anchor},
                            .channel = channel,
                            .startedAt = *translationSentence.startedAt,
                            .endedAt = end,
                            .utteranceIDs = translationSpannedUtteranceIDs,
                            .translations = {Translation{std::move(*streamed), TranslationOrigin::streamed, end}}};
        }
    }
    return std::nullopt;
}

// Nothing means that the id is not the open source sentence; 0 means that it is, but its text is
// blank so far. A sentence built from the translation gets nothing while no source run is open.
std::optional<qint64> ChannelState::sourceCharacterCount(SentenceID id) const
{
    if (!sentence.anchor || SentenceID{*sentence.anchor} != id) {
        return std::nullopt;
    }
    return text::length(sentence.cleanText().value_or(QString()));
}

} // namespace aurelin
