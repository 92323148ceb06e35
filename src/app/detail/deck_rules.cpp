/*
 * Decides what the control deck shows, from plain values to texts, colours and enabled flags,
 * without touching a widget or the view model. An empty result from the notice, hint or quality
 * functions tells the deck to hide that row. The functions share no state, so they can be called
 * in any order. shownFields() stands apart: it makes the reduced entry that the deck keeps between
 * refreshes.
 */
#include "app/detail/deck_rules.h"

#include "base/text.h"

#include <cmath>

namespace aurelin {

// Fields are taken one by one, so a field added to RecordingEntry keeps its default value here
// until it is listed too. A reader of the result cannot tell a field left out from one that was
// empty.
RecordingEntry DeckRules::shownFields(const RecordingEntry& entry)
{
    RecordingEntry shown;
    shown.id = entry.id;
    shown.schemaVersion = entry.schemaVersion;
    shown.title = entry.title;
    shown.createdAt = entry.createdAt;
    shown.updatedAt = entry.updatedAt;
    shown.kind = entry.kind;
    shown.mode = entry.mode;
    shown.captureMode = entry.captureMode;
    shown.language = entry.language;
    shown.duration = entry.duration;
    shown.byteSize = entry.byteSize;
    shown.relativeAudioPath = entry.relativeAudioPath;
    shown.sourceText = entry.sourceText; // shared, not copied
    shown.translatedText = entry.translatedText;
    shown.status = entry.status;
    shown.isLikelySilent = entry.isLikelySilent;
    shown.peakLevel = entry.peakLevel;
    shown.averageLevel = entry.averageLevel;
    shown.levelSampleCount = entry.levelSampleCount;
    shown.segmentCount = entry.segmentCount;
    shown.errorMessage = entry.errorMessage;
    shown.feedback = entry.feedback;
    shown.usage = entry.usage;
    shown.titleIsAuto = entry.titleIsAuto;
    shown.replayStartupDuration = entry.replayStartupDuration;
    shown.replayStopRequestedAt = entry.replayStopRequestedAt;
    shown.importedAudioFilename = entry.importedAudioFilename;
    return shown;
}

namespace {

// Seconds fit for an integer conversion: anything not finite or outside 0…10^7 counts as 0.
double saneSeconds(double seconds)
{
    // Converting NaN or a double too large for the integer type is undefined in C++, so such
    // values are replaced first: -4 and NaN become 0, while 95.7 passes through.
    return std::isfinite(seconds) && seconds >= 0 && seconds <= 1e7 ? seconds : 0;
}

} // namespace

// Only the beginning of the note is compared, so details may follow it. The prefixes must match
// the wording of the stored notes character for character; a note with another beginning gives no
// notice.
std::optional<DeckRules::GapNotice> DeckRules::transcriptGapNotice(const std::optional<QString>& errorNote)
{
    if (!errorNote) {
        return std::nullopt;
    }
    if (errorNote->startsWith(QStringLiteral("同传中途断过连接"))) {
        return GapNotice{QStringLiteral("部分字幕未记录"), QStringLiteral("录音已保存，可尝试重新转写补齐。")};
    }
    if (errorNote->startsWith(QStringLiteral("原文识别中途停了"))) {
        return GapNotice{QStringLiteral("部分原文未记录"), QStringLiteral("译文和录音已保存，可尝试重新转写补齐。")};
    }
    return std::nullopt;
}

std::optional<DeckRules::Hint> DeckRules::hint(const std::optional<QString>& lastError,
                                               const std::optional<QString>& selectedErrorMessage,
                                               const std::optional<QString>& liveNotice, bool hasAPIKey,
                                               bool isLoadingStoredKey)
{
    // An error equal to the selected recording's own message is passed over, not treated as the
    // answer, so a live notice or the missing key can still take the line. With no message on the
    // recording the two differ and the error is shown.
    if (lastError && lastError != selectedErrorMessage) {
        return Hint{*lastError, HintColor::red};
    }
    if (liveNotice) {
        return Hint{*liveNotice, HintColor::orange};
    }
    if (!hasAPIKey && !isLoadingStoredKey) {
        return Hint{QStringLiteral("填写 OpenAI API Key 后即可开始。"), HintColor::warning};
    }
    return std::nullopt;
}

std::optional<DeckRules::QualityLines> DeckRules::qualityLines(const std::optional<SessionQuality>& quality)
{
    // Written as a negated comparison so that NaN is turned away too: NaN >= 3.0 is false, whereas
    // a plain < 3.0 test would let it through.
    if (!quality || !(quality->spokenSeconds >= 3.0)) {
        return std::nullopt;
    }
    QualityLines lines;
    lines.headline = quality->headline();
    // With 12 seconds spoken, 3 unanswered give exactly 0.25 and turn the line orange; 2 give
    // about 0.17 and do not.
    lines.orange = quality->spokenSeconds > 0 && quality->unansweredSeconds / quality->spokenSeconds >= 0.25;
    if (!quality->gaps.empty()) {
        // The text calls this stretch the longest, which holds only if the gaps arrive with the
        // longest one first; nothing is sorted here.
        const SessionQuality::Gap& first = quality->gaps.front();
        // Whole seconds, cut and not rounded: 125.9 becomes 125 and is shown as 2:05. Minutes are
        // not folded into hours, so 3725 reads 62:05.
        const auto start = qint64(std::trunc(saneSeconds(first.startOffset)));
        lines.detail = QStringLiteral("最长一段在 %1:%2，%3 秒里有 %4 秒在说话")
                           .arg(start / 60)
                           .arg(start % 60, 2, 10, QLatin1Char('0'))
                           .arg(text::formatFixed(saneSeconds(first.seconds), 0),
                                text::formatFixed(saneSeconds(first.spokenSeconds), 0));
    }
    return lines;
}

// Title and state are decided separately: when something else keeps the passes busy, the button is
// disabled but still shows idleTitle.
DeckRules::TranscribeAction DeckRules::transcribeAction(const QString& idleTitle, bool hasAudio, bool hasAPIKey,
                                                       bool isBusy, bool isTranscribing)
{
    return {isTranscribing ? QStringLiteral("转写中…") : idleTitle, hasAudio && hasAPIKey && !isBusy};
}

} // namespace aurelin
