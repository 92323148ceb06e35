/*
 * Answers whether a snapshot mixes channels, joins its glossary into prompt lines and compares two
 * snapshots by value, with streamed text held equal when it is canonically equivalent, even if its
 * code units differ.
 */
#include "transcript/transcript_snapshot.h"

#include "base/text.h"

namespace aurelin {

bool TranscriptSnapshot::usesMultipleChannels() const
{
    if (sentences.empty()) {
        return false;
    }
    const CaptureChannel first = sentences.front().channel;
    for (const Sentence& sentence : sentences) {
        if (sentence.channel != first) {
            return true;
        }
    }
    return false;
}

QString TranscriptSnapshot::glossaryLines() const
{
    QStringList lines;
    lines.reserve(qsizetype(glossary.size()));
    for (const GlossaryTerm& term : glossary) {
        lines.push_back(term.promptLine());
    }
    return lines.join(QLatin1Char('\n'));
}

bool operator==(const TranscriptSnapshot& a, const TranscriptSnapshot& b)
{
    // The loop below only looks up a's channels in b. Equal sizes are what rule out a channel that
    // b alone has, so this test has to stay in front of it.
    if (a.unattributedTranslationStream.size() != b.unattributedTranslationStream.size()) {
        return false;
    }
    for (const auto& [channel, stream] : a.unattributedTranslationStream.asKeyValueRange()) {
        const auto other = b.unattributedTranslationStream.constFind(channel);
        if (other == b.unattributedTranslationStream.constEnd() || !text::canonicallyEqual(stream, *other)) {
            return false;
        }
    }
    return a.utterances == b.utterances && a.sentences == b.sentences
        && a.unboundTranslations == b.unboundTranslations && a.glossary == b.glossary;
}

} // namespace aurelin
