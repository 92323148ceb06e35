/*
 * Turns the newest rows of a recording into labelled text lines for the answer prompt and the
 * judge. Rows are picked backwards from a cut, put in spoken order, given the channel they were
 * heard on and then a speaker label. Stored rows may lack a channel, so the live transcript fills
 * it in where it can. One line can be marked as the one to answer, continue or judge. Nothing is
 * written back to the recording.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "transcript/live_transcript_session.h"

#include <QHash>

#include <algorithm>

namespace aurelin {

namespace {

// A prompt carries this many rows of the conversation at most.
constexpr qsizetype conversationRowLimit = 12;

// Both labels are also compared against: myLabel is searched for when the line to continue is
// marked, so the written and the searched text must stay identical.
const QString counterpartLabel = QStringLiteral("对方");
const QString myLabel = QStringLiteral("我");

// The channel each row was heard on. The live recording labels its rows only while it captures
// two channels, as it stores them; its transcript knows the channel of every sentence. One mixed
// stream is left alone: its single channel carries both people.
std::vector<std::optional<CaptureChannel>> heardOn(TranslatorViewModel& vm, const RecordingEntry& recording,
                                                   const std::vector<const TranscriptSegment*>& rows)
{
    std::vector<std::optional<CaptureChannel>> channels;
    channels.reserve(rows.size());
    QHash<QUuid, std::size_t> unlabelled;
    for (const TranscriptSegment* row : rows) {
        if (!row->channel) {
            // Stored before the push below, so the current size is the index this row's channel is
            // about to take.
            unlabelled.insert(row->id, channels.size());
        }
        channels.push_back(row->channel);
    }
    // Sentences are consulted only for the recording being captured now, because the live
    // transcript knows no other. In the remaining cases the channels stay as stored, some possibly
    // empty.
    if (unlabelled.isEmpty() || vm.activeRecordingID() != recording.id
        || recording.captureMode == AudioCaptureMode::mixed) {
        return channels;
    }
    // The rows are the newest ones, so the walk from the end is short.
    const SnapshotList<Sentence>& sentences = vm.liveTranscript()->snapshot().sentences;
    // Stops as soon as every unlabelled row has been found. A row without a matching sentence
    // keeps its empty channel and makes the walk run to the start.
    for (qsizetype i = sentences.size() - 1; i >= 0 && !unlabelled.isEmpty(); --i) {
        const auto found = unlabelled.constFind(sentences[i].id.raw);
        if (found != unlabelled.constEnd()) {
            channels[found.value()] = sentences[i].channel;
            unlabelled.erase(found);
        }
    }
    return channels;
}

} // namespace

// With answering set, the rows end at that sentence; otherwise they end at the newest row.
// Excluding leaves out one row, such as an open utterance that the caller appends itself.
QStringList AnswerAssistant::recentConversationLines(const RecordingEntry& recording,
                                                     const std::optional<SentenceID>& answering,
                                                     bool continuingMyThought, bool judgingSharedMicrophone,
                                                     const std::optional<SentenceID>& excluding, bool markLine) const
{
    const std::vector<TranscriptSegment>& segments = recording.segments;
    qsizetype end = qsizetype(segments.size());
    if (answering) {
        const auto found = std::find_if(segments.begin(), segments.end(),
                                        [&](const TranscriptSegment& row) { return row.id == answering->raw; });
        // An unknown sentence gives an empty list and not the newest rows, which would present
        // another line as the one to answer.
        if (found == segments.end()) {
            return {};
        }
        // One past the row found: for index 20 the end is 21, and the walk below takes rows 20
        // down to 9.
        end = qsizetype(found - segments.begin()) + 1;
    }
    // Walked back from the cut: a long recording is never copied whole (this runs on the main
    // thread for every answer).
    std::vector<const TranscriptSegment*> rows;
    for (qsizetype i = end - 1; i >= 0 && qsizetype(rows.size()) < conversationRowLimit; --i) {
        // Skipped before it is counted, so an excluded row does not use up one of the twelve
        // places. Rows with blank text do, as they are dropped only later.
        if (excluding && segments[size_t(i)].id == excluding->raw) {
            continue;
        }
        // Points into the recording's own segments, so the recording must not change until the
        // lines are built.
        rows.push_back(&segments[size_t(i)]);
    }
    std::reverse(rows.begin(), rows.end());

    const TranslatorSettings& settings = vm_.settings();
    const bool remote = vm_.isRemoteConversation();
    // True when both languages are Japanese or neither is. Automatic recognition gives false,
    // since the spoken language is then not known from the settings.
    const bool sameLanguageRoom = settings.recognitionLanguage != RecognitionLanguage::auto_
        && (settings.recognitionLanguage == RecognitionLanguage::japanese)
            == (settings.targetLanguage == TargetLanguage::japanese);

    const std::vector<std::optional<CaptureChannel>> channels = heardOn(vm_, recording, rows);
    QStringList lines;
    QStringList labels;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TranscriptSegment* row = rows[i];
        const std::optional<CaptureChannel> channel = channels[i];
        const QString source = text::trimmed(row->sourceText);
        const QString translation = text::trimmed(row->translatedText);
        QString label;
        const auto marked = recording.assistCaptionDispositions.find(row->id);
        const std::optional<AssistCaptionDisposition> mark = marked == recording.assistCaptionDispositions.end()
            ? std::nullopt
            : std::optional(marked->second);
        // The order of these cases matters. When answering, the caller's purpose names the speaker
        // even against a mark. When judging, the user's marks come first, and an unmarked
        // microphone row gets a neutral label, so that the judge is not told the very thing it is
        // asked.
        if (answering && row->id == answering->raw && !judgingSharedMicrophone) {
            label = continuingMyThought ? myLabel : counterpartLabel;
        } else if (mark == AssistCaptionDisposition::theirs) {
            label = counterpartLabel;
        } else if (mark == AssistCaptionDisposition::mine) {
            label = myLabel;
        } else if (judgingSharedMicrophone && !remote && channel == CaptureChannel::microphone) {
            label = QStringLiteral("现场发言");
        } else {
            // A copy, so that the channel found for the row can be used for its label without
            // altering the stored segment.
            TranscriptSegment heard = *row;
            heard.channel = channel;
            label = ViewModelHelpers::speaker(heard, remote, sameLanguageRoom);
        }
        QString line;
        // Original and translation are both shown only when they differ; identical texts would
        // merely repeat the row.
        if (!source.isEmpty() && !translation.isEmpty() && source != translation) {
            line = label + QStringLiteral("｜原文：") + source + u'\n' + label + QStringLiteral("｜译文：") + translation;
        } else if (!translation.isEmpty()) {
            line = label + QStringLiteral("：") + translation;
        } else if (!source.isEmpty()) {
            line = label + QStringLiteral("：") + source;
        } else {
            // A row without text adds neither a line nor a label, which keeps the two lists
            // parallel for the index lookup below.
            continue;
        }
        lines << line;
        labels << label;
    }
    if (!markLine || lines.isEmpty()) {
        return lines;
    }

    // The last line is the default, and it stands whenever answering is set, because the rows were
    // cut at that sentence.
    qsizetype markedLine = lines.size() - 1;
    if (!answering) {
        if (continuingMyThought) {
            // Finds the user's newest line; if there is none, lastIndexOf returns -1 and the last
            // line is marked instead.
            const qsizetype mine = labels.lastIndexOf(myLabel);
            markedLine = mine >= 0 ? mine : markedLine;
        } else {
            markedLine = ViewModelHelpers::lineToAnswer(labels).value_or(markedLine);
        }
    }
    const QString marker = judgingSharedMicrophone ? QStringLiteral("要判断的就是这一句")
        : continuingMyThought                     ? QStringLiteral("我要接着说的就是这一句")
                                                  : QStringLiteral("需要回应的就是这一句");
    // Added within the same list entry, so the marker stays attached to its line when the caller
    // joins the entries with blank lines.
    lines[markedLine] += u'\n' + QStringLiteral("\u3000← ") + marker;
    return lines;
}

// Gives the newest rows of the selected recording as one text. No sentence is named, so the labels
// decide which line is marked as needing a reply.
QString AnswerAssistant::recentConversationContext() const
{
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected) {
        return {};
    }
    return recentConversationLines(*selected, std::nullopt, false, false, std::nullopt, true)
        .join(QStringLiteral("\n\n"));
}

} // namespace aurelin
