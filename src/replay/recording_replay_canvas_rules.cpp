/*
 * Turns a recording and one replay frame into the words, tints and small measures of the picture.
 * No function keeps state, so calls may come in any order. Plain recordings part from the other
 * modes in nearly every label: statusLabel hands them to recordingPhaseTitle, while the rest build
 * their text around modeWord. The switches over the phase have no default, so a compiler that
 * checks enumerations can point out a newly added phase; the return after each one serves values
 * outside the enumeration.
 */
#include "replay/recording_replay_canvas_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace aurelin {

using Phase = RecordingReplayPhase;

namespace {

bool hasImportedAudio(const RecordingEntry& recording)
{
    return recording.importedAudioFilename.has_value();
}

} // namespace

QString RecordingReplayCanvasRules::statusLabel(const RecordingEntry& recording, const RecordingReplayFrame& frame)
{
    if (recording.mode == SessionLabel::record) {
        return recordingPhaseTitle(recording, frame);
    }
    // From here on the mode is not a plain recording. The active phase is the one that puts the
    // word first, without the separator.
    const QString word = modeWord(recording.mode);
    switch (frame.phase) {
    case Phase::idle:
        return QStringLiteral("准备开始 · ") + word;
    case Phase::startPressed:
        return QStringLiteral("正在开始 · ") + word;
    case Phase::starting:
        return QStringLiteral("正在连接 · ") + word;
    case Phase::active:
        return word + QStringLiteral("中");
    case Phase::stopPressed:
        return QStringLiteral("正在结束 · ") + word;
    case Phase::finishing:
        return QStringLiteral("正在收尾 · ") + word;
    case Phase::finished:
        return QStringLiteral("已结束 · ") + word;
    }
    return word;
}

QString RecordingReplayCanvasRules::recordingPhaseTitle(const RecordingEntry& recording,
                                                        const RecordingReplayFrame& frame)
{
    // A stage outranks the phase, so during finishing the title follows the processing step by
    // step.
    if (frame.recordingStage) {
        return title(*frame.recordingStage);
    }
    switch (frame.phase) {
    case Phase::idle:
    case Phase::startPressed:
        return QStringLiteral("准备开始 · 录音");
    case Phase::starting:
        return QStringLiteral("正在准备收音 · 录音");
    case Phase::active:
        return hasImportedAudio(recording) ? QStringLiteral("导入音频 · 声音示例") : QStringLiteral("录音中");
    case Phase::stopPressed:
        return QStringLiteral("正在结束录音");
    case Phase::finishing:
        // With no stage to name, the summary's presence tells whether the work is done.
        return frame.recordingSummary ? QStringLiteral("录音整理完成") : QStringLiteral("正在保存音频");
    case Phase::finished:
        return frame.recordingError ? QStringLiteral("整理未完成，请重试") : QStringLiteral("录音整理完成");
    }
    return {};
}

QString RecordingReplayCanvasRules::actionLabel(const RecordingEntry& recording, const RecordingReplayFrame& frame)
{
    const bool record = recording.mode == SessionLabel::record;
    switch (frame.phase) {
    case Phase::idle:
    case Phase::startPressed:
        if (record) {
            return hasImportedAudio(recording) ? QStringLiteral("播放导入音频") : QStringLiteral("开始录音");
        }
        return QStringLiteral("开始") + modeWord(recording.mode);
    case Phase::starting:
        return record ? QStringLiteral("正在准备…") : QStringLiteral("正在启动…");
    case Phase::active:
    case Phase::stopPressed:
        return record ? QStringLiteral("结束并整理") : QStringLiteral("停止");
    case Phase::finishing:
        if (!record) {
            return QStringLiteral("正在收尾…");
        }
        // Unlike the title, the button looks at the stage in this phase alone; in the others a
        // stage does not change its label.
        return frame.recordingStage ? title(*frame.recordingStage) : QStringLiteral("正在保存音频");
    case Phase::finished:
        if (!record) {
            return QStringLiteral("已结束");
        }
        return frame.recordingError ? QStringLiteral("整理未完成") : QStringLiteral("整理完成");
    }
    return {};
}

RecordingReplayCanvasRules::ActionTint RecordingReplayCanvasRules::actionTint(RecordingReplayPhase phase)
{
    // A pressed phase keeps the fill of the phase before it, accent after idle and negative after
    // active, and changes just the opacity to 0.72.
    switch (phase) {
    case Phase::idle:
    case Phase::starting:
    case Phase::finishing:
        return {&Palette::accent, 1, false};
    case Phase::startPressed:
        return {&Palette::accent, pressedOpacity, false};
    case Phase::active:
        return {&Palette::negative, 1, false};
    case Phase::stopPressed:
        return {&Palette::negative, pressedOpacity, false};
    case Phase::finished:
        return {&Palette::fill, 1, true};
    }
    return {};
}

bool RecordingReplayCanvasRules::showsPointer(RecordingReplayPhase phase)
{
    return phase == Phase::startPressed || phase == Phase::stopPressed;
}

bool RecordingReplayCanvasRules::showsPause(RecordingReplayPhase phase)
{
    return phase != Phase::idle && phase != Phase::finished;
}

std::vector<RecordingReplayCanvasRules::FieldRow> RecordingReplayCanvasRules::fieldRows(const RecordingEntry& recording)
{
    std::vector<FieldRow> rows;
    // One of the two rows is added either way, so a coach session gets one row and the other modes
    // get two.
    if (hasImportedAudio(recording)) {
        rows.push_back({QStringLiteral("来源"), QStringLiteral("本地音频")});
    } else {
        rows.push_back({QStringLiteral("收音"), title(recording.captureMode)});
    }
    if (recording.mode != SessionLabel::coach) {
        rows.push_back({QStringLiteral("对方说"), title(recording.language)});
    }
    return rows;
}

QString RecordingReplayCanvasRules::startingText(SessionLabel mode)
{
    if (mode == SessionLabel::record) {
        return QStringLiteral("正在准备录音…");
    }
    return QStringLiteral("正在启动") + modeWord(mode) + QStringLiteral("…");
}

std::optional<RecordingReplayCanvasRules::AnswerCardLines>
RecordingReplayCanvasRules::answerCardLines(const RecordingEntry& recording, const RecordingReplayFrame& frame)
{
    // The suggestion is tested before it is read, and the list must hold a reply because front()
    // is taken below.
    if (recording.mode != SessionLabel::assist || !frame.suggestion || frame.suggestion->replies.empty()) {
        return std::nullopt;
    }
    const ResponseSuggestion& suggestion = *frame.suggestion;
    AnswerCardLines lines;
    lines.heading = QStringLiteral("现在可以这么说 · ") + suggestion.kind.label();
    // An empty question counts as none: the optional stays unset instead of holding the asker's
    // prefix alone.
    if (suggestion.question && !suggestion.question->isEmpty()) {
        const QString asker = suggestion.questionIsMine ? QStringLiteral("我刚说的") : QStringLiteral("对方的问题");
        lines.question = asker + QStringLiteral("：") + *suggestion.question;
    }
    // The card has room for one reply, the first in the list; an empty translation leaves its line
    // unset.
    const SuggestedReply& reply = suggestion.replies.front();
    lines.reply = reply.text;
    if (!reply.translation.isEmpty()) {
        lines.translation = reply.translation;
    }
    return lines;
}

double RecordingReplayCanvasRules::progress(double time, double duration)
{
    // The negated comparison catches a NaN duration along with zero and negative ones. A NaN time
    // needs its own test, since clamp would pass it through.
    if (!(duration > 0) || std::isnan(time)) {
        return 0;
    }
    return std::clamp(time / duration, 0.0, 1.0);
}

double RecordingReplayCanvasRules::knobShift(double progress)
{
    // Subtracting half the knob centres it on the progress point: 0.5 gives 115 − 6 = 109. Near
    // the start, 0.02 gives 4.6 − 6, which is raised to 0.
    return std::max(0.0, trackWidth * progress - knobSize / 2);
}

QString RecordingReplayCanvasRules::timeLabel(double seconds)
{
    // Anything beyond the integer range is as meaningless to show as NaN.
    if (!std::isfinite(seconds) || seconds >= double(std::numeric_limits<qint64>::max())) {
        return QStringLiteral("0:00");
    }
    // The fraction is dropped, not rounded, so 59.9 still reads 0:59. Minutes are not split into
    // hours: 3725 seconds read 62:05.
    const qint64 whole = std::max<qint64>(0, qint64(std::trunc(seconds)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace aurelin
