#pragma once

#include "records/answer_kind.h"
#include "records/recording_entry.h"
#include "records/suggestion_expansion.h"
#include "records/transcript_segment.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace aurelin {

class ViewModelHelpers {
public:
    ViewModelHelpers() = delete;

    // Launch repair: entries left in the recording state by a session that never finished are
    // settled by what they kept (audio, rows). Every entry is kept, in order.
    [[nodiscard]] static std::vector<RecordingEntry> settleInterruptedRecordings(std::vector<RecordingEntry> entries);
    // Launch repair: automatic titles are recomposed from their mode and topic (or creation
    // clock), so a bare placeholder gains its time and a title of another mode its own word.
    // Titles the user typed never change.
    [[nodiscard]] static std::vector<RecordingEntry> relabelPlaceholderTitles(std::vector<RecordingEntry> entries);

    // The recording laid out as Markdown for export and copying: title, a header line (mode,
    // creation time in the user's locale, duration), summary, coach cards and the captions.
    [[nodiscard]] static QString transcriptText(const RecordingEntry& recording);

    // "对方", "我" or "发言" (a same-language room where speakers are not told apart).
    [[nodiscard]] static QString speaker(const TranscriptSegment& of, bool remoteConversation, bool sameLanguageRoom);
    // The last line of the counterpart, else the last line; nothing for no lines.
    [[nodiscard]] static std::optional<qsizetype> lineToAnswer(const QStringList& speakers);
    // A follow-up carries its button's label, else a non-empty given label; otherwise the
    // considered answer.
    [[nodiscard]] static AnswerKind answerKind(std::optional<SuggestionExpansion> expanding,
                                               const std::optional<QString>& labelled);
    // Hiragana or katakana (U+3040–U+30FF); the phonetic extensions do not count here.
    [[nodiscard]] static bool containsKana(QStringView text);

    static QString formattedDuration(double seconds);
};

} // namespace aurelin
