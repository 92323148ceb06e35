// Recordings as text and their launch repair, speaker labels, answer labels and the kana test.
#include "session/core/view_model_helpers.h"

#include "base/text.h"
#include "records/date_formatter.h"
#include "records/enumerations.h"
#include "transcript/caption_grouping.h"
#include "transcript/furigana_markup.h"
#include "transcript/sentence_text.h"

#include <QLocale>

namespace aurelin {
namespace {

const QString separator = QStringLiteral(" · ");
// Also the value lineToAnswer searches for, so labels given by speaker must stay identical to this
// one.
const QString counterpart = QStringLiteral("对方");
const QString me = QStringLiteral("我");

// A caption's source is cut this many characters in, at the latest twice as far.
constexpr int softBreakAfter = 28;

// Long date and short time of the user's own locale; nothing reads it back.
QString localCreationTime(Date createdAt)
{
    const QLocale locale = QLocale::system();
    const QDateTime at = DateFormatter::localDateTime(createdAt);
    return locale.toString(at.date(), QLocale::LongFormat) + u' ' + locale.toString(at.time(), QLocale::ShortFormat);
}

// Writes up to two lines for each caption block: "[m:ss] who：source", then the translation
// indented by two full-width spaces. An empty list still yields one line saying there are no
// captions, so the heading above is never left bare.
void appendCaptions(QStringList& lines, const std::vector<TranscriptSegment>& segments)
{
    const std::vector<CaptionGrouping::CaptionBlock> blocks = CaptionGrouping::blocks(segments, softBreakAfter);
    if (blocks.empty()) {
        lines.append(QStringLiteral("（这条记录还没有字幕。）"));
        return;
    }
    for (const CaptionGrouping::CaptionBlock& block : blocks) {
        const QString& who = block.channel == CaptureChannel::microphone ? me : counterpart;
        const QString time = block.startOffset ? ViewModelHelpers::formattedDuration(*block.startOffset)
                                               : QStringLiteral("--:--");
        if (block.source && !block.source->isEmpty()) {
            lines.append(u'[' + time + QStringLiteral("] ") + who + u'：' + *block.source);
        }
        // A translation that merely repeats the source is printed once. The comparison is
        // canonical, so two Unicode spellings of the same text count as equal. A block without a
        // source shows its translation alone, with no time or speaker.
        if (block.translation && !block.translation->isEmpty() && !text::canonicallyEqualOptional(block.translation, block.source)) {
            lines.append(QStringLiteral("\u3000\u3000") + *block.translation);
        }
    }
}

} // namespace

// Walks the entries once, changing status and message in place, so order and count stay as they
// were. Interrupted processing of stored audio is handled first and leaves the loop early; what
// remains is treated as a recording cut off. For example, a translating entry with no audio path
// and 3 rows ends complete, with a note that its audio is lost.
std::vector<RecordingEntry> ViewModelHelpers::settleInterruptedRecordings(std::vector<RecordingEntry> entries)
{
    for (RecordingEntry& entry : entries) {
        const bool processing =
            entry.status == RecordingStatus::transcribing || entry.status == RecordingStatus::translating;
        // Only stored audio is processed. A live session shows these states too (a chunk on its
        // way, the last translations after a stop) while its audio is still chunks: cut off
        // there, it is a session left recording.
        if (processing && entry.relativeAudioPath) {
            // The job ended with the application: the recording is as it was before it, and can
            // be processed again.
            entry.status = settledStatus(entry);
            // A message already there is kept, since it may tell more than this general note.
            if (!entry.errorMessage || entry.errorMessage->isEmpty()) {
                entry.errorMessage = QStringLiteral("转写转译在应用退出时被中断，可用「转写转译」重新开始。");
            }
            continue;
        }
        // Statuses other than the three interrupted ones pass through untouched.
        if (entry.status != RecordingStatus::recording && !processing) {
            continue;
        }
        const bool hasAudio = entry.relativeAudioPath.has_value();
        // No rows, no audio and no cards: nothing is left to process or show, so the entry fails,
        // and here any earlier message is replaced.
        if (entry.segmentCount < 1 && !hasAudio && entry.coachCards.empty()) {
            entry.status = RecordingStatus::failed;
            entry.errorMessage = QStringLiteral("上次会话没有正常结束，既没有留下音频，也没有留下字幕。");
        } else if (entry.segmentCount < 1) {
            // A practice's cards are what it made, with or without its audio.
            entry.status = settledStatus(entry);
        } else {
            // Rows exist, so the entry is complete with or without audio. Only missing audio earns
            // a note, and only where no message stands yet.
            entry.status = RecordingStatus::complete;
            if (!hasAudio && (!entry.errorMessage || entry.errorMessage->isEmpty())) {
                entry.errorMessage = QStringLiteral("上次会话没有正常结束，音频没有留下；字幕是从日志里补回来的。");
            }
        }
    }
    return entries;
}

// Reads the stored segmentCount, not the segments themselves. Audio is not checked here: an entry
// with no rows and no cards becomes ready, so callers must settle the case of nothing kept
// beforehand, as settleInterruptedRecordings does.
RecordingStatus ViewModelHelpers::settledStatus(const RecordingEntry& entry)
{
    return entry.segmentCount >= 1 || !entry.coachCards.empty() ? RecordingStatus::complete : RecordingStatus::ready;
}

std::vector<RecordingEntry> ViewModelHelpers::relabelPlaceholderTitles(std::vector<RecordingEntry> entries)
{
    for (RecordingEntry& entry : entries) {
        if (!entry.titleIsAuto) {
            continue;
        }
        // The topic is taken out of the present title; a title without one falls back to the clock
        // time of its creation, so the recomposed title has a second part either way.
        const QString topic = RecordingEntry::topic(entry.title).value_or(RecordingEntry::clockFormatter().string(entry.createdAt));
        const QString candidate = RecordingEntry::composedTitle(entry.mode, topic);
        // Titles that differ only in their Unicode form are left as they are.
        if (!text::canonicallyEqual(candidate, entry.title)) {
            entry.title = candidate;
        }
    }
    return entries;
}

// Builds a list of lines and joins them at the end; each empty string is the blank line before a
// heading or card. Summary and cards are left out when empty, while the captions heading is always
// written because appendCaptions adds at least one line.
QString ViewModelHelpers::transcriptText(const RecordingEntry& recording)
{
    QStringList lines{QStringLiteral("# ") + recording.title,
                      modeWord(recording.mode) + separator + localCreationTime(recording.createdAt) + separator
                          + formattedDuration(recording.duration)};
    if (recording.summary && !recording.summary->isEmpty()) {
        lines << QString() << QStringLiteral("## 对话要点") << recording.summary->copyText();
    }
    if (!recording.coachCards.empty()) {
        lines << QString() << QStringLiteral("## 说不出来的句子");
        for (const CoachReview& card : recording.coachCards) {
            lines << QString() << QStringLiteral("- 听到的：") + card.heard
                  << QStringLiteral("  老师：") + FuriganaMarkup::plain(card.answer);
        }
    }
    lines << QString() << QStringLiteral("## 记录");
    appendCaptions(lines, recording.segments);
    return lines.join(u'\n');
}

// The order of the tests matters. System audio is the counterpart in any room, and a microphone in
// a remote conversation is the user. Only then does the room count: with one shared language
// nobody can be told apart, otherwise Chinese text is taken as the user's and anything else as the
// counterpart's.
QString ViewModelHelpers::speaker(const TranscriptSegment& of, bool remoteConversation, bool sameLanguageRoom)
{
    if (of.channel == CaptureChannel::system) {
        return counterpart;
    }
    if (of.channel == CaptureChannel::microphone && remoteConversation) {
        return me;
    }
    if (sameLanguageRoom) {
        return QStringLiteral("发言");
    }
    return CaptionGrouping::looksChinese(of.sourceText) ? me : counterpart;
}

std::optional<qsizetype> ViewModelHelpers::lineToAnswer(const QStringList& speakers)
{
    if (speakers.isEmpty()) {
        return std::nullopt;
    }
    const qsizetype theirs = speakers.lastIndexOf(counterpart);
    // Labels "对方", "我" give index 0; "我", "我" hold no counterpart and give the last index, 1.
    return theirs >= 0 ? theirs : speakers.size() - 1;
}

AnswerKind ViewModelHelpers::answerKind(std::optional<SuggestionExpansion> expanding,
                                        const std::optional<QString>& labelled)
{
    // The button wins over a given label when both are present; an empty label counts as none.
    if (expanding) {
        return AnswerKind::expansion(title(*expanding));
    }
    if (labelled && !labelled->isEmpty()) {
        return AnswerKind::expansion(*labelled);
    }
    return AnswerKind::considered();
}

bool ViewModelHelpers::containsKana(QStringView text)
{
    // "カ" (U+30AB) lies inside the range; half-width "ｶ" (U+FF76) does not.
    return sentence_text::hasScalarIn(text, 0x3040, 0x30FF);
}

} // namespace aurelin
