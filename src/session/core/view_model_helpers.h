#pragma once

#include "base/date.h"
#include "records/answer_kind.h"
#include "records/enumerations.h"
#include "records/recording_entry.h"
#include "records/suggestion_expansion.h"
#include "records/transcript_segment.h"
#include "records/translator_settings.h"

#include <exception>

#include <QString>
#include <QStringList>
#include <QStringView>

#include <exception>
#include <optional>
#include <vector>

namespace aurelin {

// Small pure helpers that the view model's live engine, passes and library share.
class ViewModelHelpers {
public:
    ViewModelHelpers() = delete;

    // "m:ss" of the rounded seconds (halves away from zero), minutes never wrapped into
    // hours; "0:00" for anything not finite and above 0.
    [[nodiscard]] static QString formattedDuration(double seconds);

    // The Gemini model of the live source stream: the realtime transcription model of the
    // active mode, exactly as resolved, when it is a "gemini-" one; nothing selects the
    // OpenAI transcription stream.
    [[nodiscard]] static std::optional<QString> geminiSourceModel(const TranslatorSettings& settings);

    // The settings for one realtime connection whose source stream was degraded to model: a
    // copy that resolves model for realtime transcription in its active mode. Unchanged for
    // an absent or empty model.
    [[nodiscard]] static TranslatorSettings connectionSettings(const TranslatorSettings& settings,
                                                               const std::optional<QString>& degradedTo);

    // What the user reads of a failure: an application error's own text, else "出现了意外的错误。"
    // (userText). The system's words and paths are in debugText(error), for debug entries.
    [[nodiscard]] static QString describe(const std::exception& error);
    // The same for a caught failure; "未知错误" for one that is no exception at all.
    [[nodiscard]] static QString describe(const std::exception_ptr& error);
    // debugText of a caught failure, for a debug entry; "未知错误" for one that is no exception.
    [[nodiscard]] static QString debugDescription(const std::exception_ptr& error);

    // A translation failure as a short user text: fixed advice when the model refused a
    // parameter, else the trimmed message cut to 40 characters and "…".
    [[nodiscard]] static QString translationFailureSummary(const std::exception& error);

    // The latency from anchor to time as whole milliseconds ("842ms", never below 0), "—"
    // when there is no time.
    [[nodiscard]] static QString span(const std::optional<Date>& time, Date anchor);

    // The size in bytes of the file at path; 0 when it cannot be read.
    [[nodiscard]] static qint64 fileSize(const QString& path);

    // --- recordings, speakers and answers (view_model_recording_helpers.cpp) --------------------

    // Launch repair: entries left in the recording state by a session that never finished are
    // settled by what they kept (audio, rows, a practice's cards); entries with stored audio left
    // transcribing or translating by a job that never finished are settled the same way, with a
    // note that the job was cut off unless they carry one, and those without stored audio (a live
    // session cut off while a chunk or translation was on its way) as left recording. Every entry
    // is kept, in order.
    [[nodiscard]] static std::vector<RecordingEntry> settleInterruptedRecordings(std::vector<RecordingEntry> entries);
    // The status of a recording whose session is over: complete once it holds rows or a
    // practice's cards, else ready for its processing.
    [[nodiscard]] static RecordingStatus settledStatus(const RecordingEntry& entry);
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
    // Hiragana or katakana (U+3040–U+30FF); unlike hasKana, the phonetic extensions do not count.
    [[nodiscard]] static bool containsKana(QStringView text);
};

// Whether a transcript in this recognition language is translated from Japanese into Chinese:
// always for Japanese, never for Chinese, and for automatic recognition when it holds kana.
[[nodiscard]] bool shouldTranslateJapaneseToChinese(RecognitionLanguage language, QStringView transcript);

} // namespace aurelin
