/*
 * Derives the sheet's texts, button states and time windows from the values passed in, keeping no
 * state between calls. For the comparison, buckets() gives the windows that hold lines,
 * windowTitle() words the header of one, and highlightedLines() and rowIdentity() mark and name
 * single lines. The playback bar's functions turn the running, preparing and stored-run flags into
 * what each control shows. Time texts all go through time(), so they round alike.
 */
#include "revalidation/views/revalidation_sheet_rules.h"

#include "base/uuid_text.h"
#include "revalidation/playback/revalidation_playback_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace aurelin {

// 125.9 is floored to 125 and gives "2:05". Minutes do not roll over into hours, so 3725 gives
// "62:05". The range is checked before the cast because converting a double that does not fit the
// integer is undefined.
QString RevalidationSheetRules::time(double seconds)
{
    qint64 whole = 0;
    // 2^63 itself does not fit; every double below it does.
    if (std::isfinite(seconds) && seconds >= 0 && seconds < 9223372036854775808.0) {
        whole = static_cast<qint64>(std::floor(seconds));
    }
    return QString::asprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

QString RevalidationSheetRules::statusSuffix(const RevalidationRun& run, bool isRunning,
                                             const std::optional<RevalidationRun>& current)
{
    switch (run.status) {
    case RevalidationRun::Status::original:
    case RevalidationRun::Status::complete:
        return {};
    case RevalidationRun::Status::running:
        // A stored status of running does not prove that the run is still going. Only the
        // controller's current run, matched by id while the controller is running, counts as in
        // progress; any other is shown as left unfinished.
        if (isRunning && current && current->id == run.id) {
            return QStringLiteral(" · 进行中");
        }
        return QStringLiteral(" · 上次未完成");
    case RevalidationRun::Status::cancelled:
        return QStringLiteral(" · 已取消");
    case RevalidationRun::Status::failed:
        return QStringLiteral(" · 失败");
    case RevalidationRun::Status::incomplete:
        return QStringLiteral(" · 部分结果");
    }
    return {};
}

QString RevalidationSheetRules::pickerEntry(const RevalidationRun& run, bool isRunning,
                                            const std::optional<RevalidationRun>& current)
{
    return run.label() + statusSuffix(run, isRunning, current);
}

QString RevalidationSheetRules::providerNotice(const TranslatorSettings& settings)
{
    const QString model = settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode);
    // The resolved model name decides the wording, and a name without this exact lowercase prefix
    // gives the OpenAI text.
    const QString services = model.startsWith(QLatin1String("gemini-"), Qt::CaseSensitive)
                                 ? QStringLiteral("Gemini 识别、OpenAI 翻译")
                                 : QStringLiteral("OpenAI 识别和翻译");
    return QStringLiteral("重新复盘会将这条录音按 1× 原速送入") + services
           + QStringLiteral("，产生接口费用；回听原声仅在本机进行。");
}

RevalidationSheetRules::RunButton RevalidationSheetRules::runButton(bool isRunning, bool isPreparing,
                                                                    bool hasBaseline)
{
    // Running is tested first, so the cancel button stays enabled whatever the preparing and
    // baseline flags say.
    if (isRunning) {
        return {QStringLiteral("取消复盘"), true, true};
    }
    return {QStringLiteral("复盘"), false, !isPreparing && hasBaseline};
}

RevalidationSheetRules::Transport RevalidationSheetRules::transport(bool isRunning, bool isPreparing,
                                                                    bool hasStoredRuns, bool playOriginal,
                                                                    bool isPlaying, double duration)
{
    Transport transport;
    // Set before the early return, so the plain symbol and the button both carry it. A duration
    // that is not a number fails the comparison and disables the row.
    transport.rowEnabled = !isPreparing && duration > 0;
    if (isRunning || !hasStoredRuns) {
        transport.symbol = playOriginal ? QStringLiteral("speaker.wave.2") : QStringLiteral("speaker.slash");
        return transport;
    }
    transport.isButton = true;
    transport.symbol = isPlaying ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
    transport.accessibleName = isPlaying ? QStringLiteral("暂停回听") : QStringLiteral("回听已有结果");
    return transport;
}

double RevalidationSheetRules::scrubberMaximum(double duration)
{
    // A duration that is not a number falls to the floor as well.
    return duration > 0.01 ? duration : 0.01;
}

// Both runs share one list, so a window with lines in either run appears once. Windows 2 and -1
// before and 0 and 2 after are collected as 2, -1, 0 and returned as 0, 2, -1.
std::vector<qint64> RevalidationSheetRules::buckets(const std::vector<RevalidationLine>& before,
                                                    const std::vector<RevalidationLine>& after)
{
    std::vector<qint64> windows;
    windows.reserve(64);
    QSet<qint64> seen;
    for (const std::vector<RevalidationLine>* lines : {&before, &after}) {
        for (const RevalidationLine& line : *lines) {
            const qint64 window = RevalidationPlaybackTimeline::window(line.offset);
            if (!seen.contains(window)) {
                seen.insert(window);
                windows.push_back(window);
            }
        }
    }
    // A negative window is never less than another, which puts it last and still gives std::sort
    // the strict ordering it requires. A plain comparison would put -1 first.
    std::sort(windows.begin(), windows.end(), [](qint64 a, qint64 b) { return a >= 0 && (b < 0 || a < b); });
    return windows;
}

QString RevalidationSheetRules::windowTitle(qint64 bucket)
{
    if (bucket < 0) {
        return QStringLiteral("原记录没有可用的音频定位时间");
    }
    // A window ends where the next one starts: bucket 3 spans three to four window lengths, so
    // neighbouring headers share a boundary.
    const double start = RevalidationPlaybackTimeline::windowSeconds * double(bucket);
    const double end = RevalidationPlaybackTimeline::windowSeconds * double(bucket + 1);
    return time(start) + QStringLiteral(" – ") + time(end) + QStringLiteral(" · 回听");
}

QString RevalidationSheetRules::comparisonSubtitle(bool isRunning)
{
    if (isRunning) {
        return QStringLiteral("原声与复盘共用时间轴，字幕随进度更新。复盘结束后可自由回听。");
    }
    return QStringLiteral("点击“复盘”同步开始。已有结果可点击字幕时间回听；新旧切句可能不同，旧字幕位置仅供参考。");
}

// Tells a run that has nothing in this window from a column that has no run yet.
QString RevalidationSheetRules::emptyColumnText(bool hasRun)
{
    return hasRun ? QStringLiteral("这一段没有字幕") : QStringLiteral("复盘后，新版本字幕会出现在这里");
}

QSet<QUuid> RevalidationSheetRules::highlightedLines(const std::vector<RevalidationLine>& lines, double position,
                                                     bool isPlaying)
{
    QSet<QUuid> ids;
    // At position 0 while paused nothing is lit, but the first lines can light up as soon as
    // playback starts there. The negated comparison treats a position that is not a number like 0.
    if (!(position > 0) && !isPlaying) {
        return ids;
    }
    for (const RevalidationLine& line : RevalidationPlaybackTimeline::activeLines(lines, position)) {
        ids.insert(line.id);
    }
    return ids;
}

QString RevalidationSheetRules::rowIdentity(bool before, const QUuid& lineID)
{
    // The prefix keeps the columns apart even if both contain a line with the same id.
    return (before ? QStringLiteral("before-") : QStringLiteral("after-")) + uuidText(lineID);
}

} // namespace aurelin
