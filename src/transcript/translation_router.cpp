/*
 * Turns a snapshot into lists of work: translations and repairs for closed sentences, provisional
 * translations for open ones. Each list comes from one pass over the sentences, which also gathers
 * the texts sent along as context. The rule in origin picks the kind of translation, while
 * needsTranslation and hasRepair read what a sentence already has. The holding rule in
 * waitsForRepair serves both isHeldBack and nextDeadline, so the moment announced is the moment
 * the hold ends.
 */
#include "transcript/translation_router.h"

#include "base/text.h"
#include "transcript/caption_grouping.h"
#include "transcript/transcript_snapshot.h"

#include <algorithm>

namespace aurelin {
namespace {

bool isInTarget(const QString& text, TargetLanguage target)
{
    return target == TargetLanguage::japanese ? CaptionGrouping::looksJapanese(text)
                                              : CaptionGrouping::looksChinese(text);
}

// A closed sentence whose translation waits for its repair: it would be refined, and no repair
// of it has come yet.
bool waitsForRepair(const Sentence& sentence, std::optional<TranslationOrigin> origin, const TranslationRouter::Config& config)
{
    // A reverse translation does not wait, and without an origin there is no translation to hold.
    return config.repairsSource && origin && *origin != TranslationOrigin::reverseToJapanese
        && !TranslationRouter::hasRepair(sentence);
}

} // namespace

bool operator==(const TranslationRouter::Request& a, const TranslationRouter::Request& b)
{
    return a.sentenceID == b.sentenceID && a.origin == b.origin && a.channel == b.channel
        && text::canonicallyEqual(a.text, b.text) && text::canonicallyEqualLists(a.context, b.context);
}

QStringList TranslationRouter::lastContext(const QStringList& context, qint64 count)
{
    // A negative count gives no context, and a count beyond the list gives all of it: 5 asked of 3
    // texts keeps 3, starting at 0.
    const qsizetype kept = qsizetype(std::clamp<qint64>(count, 0, context.size()));
    return context.mid(context.size() - kept);
}

std::optional<TranslationOrigin> TranslationRouter::pendingOrigin(const Sentence& sentence, const QString& best,
                                                                  const Config& config)
{
    // The length is taken from the text handed in, while origin reads the sentence itself, so
    // callers must pass this sentence's bestText().
    if (!needsTranslation(sentence) || text::length(best) < config.minimumCharacters) {
        return std::nullopt;
    }
    return origin(sentence, config);
}

bool TranslationRouter::isHeldBack(const Sentence& sentence, TranslationOrigin origin, const Config& config, Date now)
{
    // The hold ends exactly at the limit: with a grace of 2.0 s, a sentence that ended at 10 s is
    // held at 11.9 s and free at 12 s.
    return waitsForRepair(sentence, origin, config) && now.secondsSince(sentence.endedAt) < config.repairGraceSeconds;
}

bool TranslationRouter::wantsProvisional(const Sentence& sentence, const Config& config)
{
    // A standing provisional translation does not prevent another request; one of any other origin
    // does.
    const auto standing = Sentence::standing(sentence.translations);
    if (standing && standing->origin != TranslationOrigin::provisional) {
        return false;
    }
    Config refining = config;
    // Without this switch origin answers nothing for text that would be refined. Setting it in a
    // copy asks only whether the text is one to translate, even when finished sentences are not
    // refined.
    refining.refineFinishedSentences = true;
    return text::length(sentence.text) >= config.minimumProvisionalCharacters && origin(sentence, refining);
}

bool TranslationRouter::wantsRepair(const Sentence& sentence, const Config& config)
{
    return !hasRepair(sentence) && text::length(sentence.text) >= config.minimumCharacters;
}

std::optional<TranslationOrigin> TranslationRouter::origin(const Sentence& for_, const Config& config)
{
    // The answer for the user's own speech. It is used before config.translates is looked at, so
    // reverse translations are given even with that switched off.
    const auto ownVoice = [&]() -> std::optional<TranslationOrigin> {
        if (config.perspective == Perspective::shared) {
            return TranslationOrigin::reverseToJapanese;
        }
        return std::nullopt;
    };
    // Without separate channels the language has to tell whose speech it is, and only Chinese text
    // under a Chinese target counts as the user's own. With separate channels the microphone
    // decides, whatever the language.
    if (!config.separatedChannels) {
        if (config.target == TargetLanguage::simplifiedChinese && CaptionGrouping::looksChinese(for_.text)) {
            return ownVoice();
        }
    } else if (for_.channel == CaptureChannel::microphone) {
        return ownVoice();
    }
    // This tests the best text, so a revision that brings a sentence into the target language also
    // ends its need for translation.
    if (!config.translates || isInTarget(for_.bestText(), config.target)) {
        return std::nullopt;
    }
    if (config.refineFinishedSentences) {
        return TranslationOrigin::refined;
    }
    return std::nullopt;
}

bool TranslationRouter::needsTranslation(const Sentence& sentence)
{
    const auto standing = Sentence::standing(sentence.translations);
    if (!standing || standing->origin == TranslationOrigin::provisional) {
        return true;
    }
    // Only the last revision is looked at, so it has to be the newest. One made at the same moment
    // as the translation does not make it outdated.
    return !sentence.revisions.empty() && sentence.revisions.back().at > standing->at;
}

bool TranslationRouter::hasRepair(const Sentence& sentence)
{
    return std::ranges::any_of(sentence.revisions, [](const SourceRevision& revision) {
        return revision.origin == SourceRevisionOrigin::repaired;
    });
}

std::vector<TranslationRouter::Request> TranslationRouter::pendingRequests(const TranscriptSnapshot& for_,
                                                                           const Config& config, Date now)
{
    std::vector<Request> result;
    QStringList context;
    for (const Sentence& sentence : for_.sentences) {
        if (!sentence.isClosed) {
            continue;
        }
        const QString best = sentence.bestText();
        const auto found = pendingOrigin(sentence, best, config);
        if (found && !isHeldBack(sentence, *found, config, now)) {
            result.push_back({sentence.id, best, lastContext(context, config.contextSentences), *found,
                              sentence.channel});
        }
        // Added after the request is built, so a sentence is not its own context. Sentences that
        // are held back or need nothing still serve as context for later ones.
        context.append(best);
    }
    return result;
}

std::optional<Date> TranslationRouter::nextDeadline(const TranscriptSnapshot& for_, const Config& config, Date now)
{
    if (!config.repairsSource) {
        return std::nullopt;
    }
    std::optional<Date> earliest;
    for (const Sentence& sentence : for_.sentences) {
        // These conditions have to stay in step with pendingOrigin and isHeldBack, or the deadline
        // would name a sentence that pendingRequests does not give at that time.
        if (!sentence.isClosed || !needsTranslation(sentence)
            || text::length(sentence.bestText()) < config.minimumCharacters
            || !waitsForRepair(sentence, origin(sentence, config), config)) {
            continue;
        }
        const Date due = sentence.endedAt + config.repairGraceSeconds;
        // A sentence due exactly now is left out, as it is no longer held back. At time 10, due
        // times 9, 12 and 11 give 11.
        if (due > now && (!earliest || due < *earliest)) {
            earliest = due;
        }
    }
    return earliest;
}

std::vector<TranslationRouter::Request> TranslationRouter::provisionalRequests(const TranscriptSnapshot& for_,
                                                                               const Config& config)
{
    std::vector<Request> result;
    if (!config.translates) {
        return result;
    }
    QStringList context;
    for (const Sentence& sentence : for_.sentences) {
        if (sentence.isClosed) {
            context.append(sentence.text);
            continue;
        }
        // Open sentences are not added to the context, so a second open one gets only the closed
        // texts before it.
        if (wantsProvisional(sentence, config)) {
            result.push_back({sentence.id, sentence.text, lastContext(context, config.contextSentences),
                              TranslationOrigin::provisional, sentence.channel});
        }
    }
    return result;
}

std::vector<TranslationRouter::Request> TranslationRouter::repairRequests(const TranscriptSnapshot& for_,
                                                                          const Config& config)
{
    std::vector<Request> result;
    if (!config.repairsSource) {
        return result;
    }
    QStringList context;
    for (const Sentence& sentence : for_.sentences) {
        if (!sentence.isClosed) {
            continue;
        }
        if (wantsRepair(sentence, config)) {
            // Nothing in the request marks it as a repair: its origin is refined, as for a
            // translation. Callers must keep the two lists apart.
            result.push_back({sentence.id, sentence.text, lastContext(context, config.contextSentences),
                              TranslationOrigin::refined, sentence.channel});
        }
        context.append(sentence.bestText());
    }
    return result;
}

} // namespace aurelin
