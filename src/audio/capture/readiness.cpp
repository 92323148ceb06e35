/*
 * Tells which inputs a capture mode needs, tries each against the sound server, and folds the
 * outcomes into one report with a title, details and a code. A caller takes the list from steps,
 * awaits probe for each entry, and passes the results with the same mode to report. Inside probe
 * an exception from a recorder's check becomes failure text, and whether that text is set is what
 * report sorts by. request runs the same checks but keeps just a yes or no.
 */
#include "audio/capture/readiness.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "base/app_error.h"

#include <QStringList>

#include <cmath>
#include <exception>

namespace aurelin {
namespace {

QString labels(const std::vector<Readiness::Probe>& probes)
{
    QStringList names;
    for (const Readiness::Probe& probe : probes) {
        names << Readiness::label(probe.step);
    }
    return names.join(QStringLiteral(" + "));
}

// The failure of a probe whose check threw: a refused permission in the step's own words (the
// service's words count too), anything else as the error describes itself.
QString failureText(const QString& description, const QString& systemDetail, const QString& permissionText)
{
    // Either text is enough: a general description may hide a refusal that only the service's
    // words reveal. The words themselves stay in the probe's systemDetail.
    const bool denied = Readiness::isPermissionDenial(description) || Readiness::isPermissionDenial(systemDetail);
    return denied ? permissionText : description;
}

} // namespace

QString Readiness::id(Step step)
{
    return toRaw(step);
}

QString Readiness::label(Step step)
{
    switch (step) {
    case Step::apiKey:
        return QStringLiteral("API Key");
    case Step::microphone:
        return QStringLiteral("麦克风");
    case Step::systemAudio:
        return QStringLiteral("系统声音");
    }
    return {};
}

QString Readiness::codeName(Step step)
{
    switch (step) {
    case Step::apiKey:
        return QStringLiteral("api_key");
    case Step::microphone:
        return QStringLiteral("microphone");
    case Step::systemAudio:
        return QStringLiteral("system");
    }
    return {};
}

// The order here carries through when probes are made in it: report joins labels in probe order
// and takes its code from the first failure.
std::vector<Readiness::Step> Readiness::steps(AudioCaptureMode for_)
{
    switch (for_) {
    case AudioCaptureMode::mixed:
        return {Step::systemAudio, Step::microphone};
    case AudioCaptureMode::systemAudio:
        return {Step::systemAudio};
    case AudioCaptureMode::microphone:
        return {Step::microphone};
    }
    return {};
}

QCoro::Task<bool> Readiness::request(Step step)
{
    try {
        switch (step) {
        case Step::apiKey:
            co_return false;
        case Step::microphone:
            // The result is dropped, since only whether the check throws matters here.
            co_await AudioChunkRecorder::preflight();
            co_return true;
        case Step::systemAudio:
            co_await SystemAudioChunkRecorder::shareableContent();
            co_return true;
        }
    } catch (const std::exception&) {
    }
    // Reached after an exception, so a refusal and any other failure both read as false; probe is
    // the one that tells them apart.
    co_return false;
}

QCoro::Task<Readiness::Probe> Readiness::probe(Step step)
{
    Probe result;
    result.step = step;
    QString description;
    try {
        switch (step) {
        case Step::apiKey:
            // The key is not seen here; its callers judge it themselves.
            result.failure = QStringLiteral("未填写");
            co_return result;
        case Step::microphone: {
            const MicrophonePreflightResult input = co_await AudioChunkRecorder::preflight();
            // The rate is cut to a whole number for display, so 44100.7 would read as 44100 Hz.
            result.detail = QStringLiteral("声道：%1，采样率：%2 Hz")
                                .arg(input.channelCount)
                                .arg(static_cast<qint64>(std::trunc(input.sampleRate)));
            co_return result;
        }
        case Step::systemAudio: {
            const SystemAudioShareableContent content = co_await SystemAudioChunkRecorder::shareableContent();
            result.detail = QStringLiteral("可捕获音频输出：%1").arg(content.sinks.size());
            co_return result;
        }
        }
    } catch (const AppError& error) {
        // An AppError keeps its user text apart from the service's words, so each goes to its own
        // place; other exceptions get their user text from userText and their detail from what().
        description = error.errorDescription();
        result.systemDetail = error.systemDetail();
    } catch (const std::exception& error) {
        description = userText(error);
        result.systemDetail = QString::fromUtf8(error.what());
    }
    // Only the failing paths come here, as each successful case has already returned with failure
    // unset.
    result.failure = failureText(description, result.systemDetail, permissionText(step));
    co_return result;
}

InputDiagnosticsReport Readiness::report(AudioCaptureMode for_, const std::vector<Probe>& probes)
{
    std::vector<Probe> working;
    std::vector<Probe> failing;
    QStringList failures;
    for (const Probe& probe : probes) {
        // Presence decides, not content: a failure holding an empty text would still count as
        // failing. Both failure lists grow together, so their first entries belong to the same
        // probe.
        if (probe.failure) {
            failing.push_back(probe);
            failures << *probe.failure;
        } else {
            working.push_back(probe);
        }
    }

    InputDiagnosticsReport report;
    if (failing.empty()) {
        QStringList details;
        for (const Probe& probe : working) {
            if (!probe.detail.isEmpty()) {
                details << probe.detail;
            }
        }
        report.status = InputDiagnosticsReport::Status::available;
        report.title = labels(working) + QStringLiteral(" 可用");
        report.details = details.join(QStringLiteral("；"));
        return report;
    }
    report.status = InputDiagnosticsReport::Status::unavailable;
    if (working.empty()) {
        report.title = labels(probes) + (probes.size() == 1 ? QStringLiteral(" 不可用") : QStringLiteral(" 都不可用"));
        report.details = failures.join(QStringLiteral("；"));
        // Two failed probes give "mixed_unavailable"; a single failed microphone probe gives
        // "microphone_preflight_failed".
        report.code = probes.size() >= 2 ? QStringLiteral("mixed_unavailable")
                                         : codeName(failing.front().step) + QStringLiteral("_preflight_failed");
        return report;
    }
    // Some work and some fail, so capture can go on with less. With systemAudio failed and
    // microphone working, the title is "仅麦克风可用" and the code "mixed_system_unavailable".
    report.title = QStringLiteral("仅") + labels(working) + QStringLiteral("可用");
    report.details = labels(failing) + QStringLiteral("不可用，") + title(for_) + QStringLiteral("会降级为仅") + labels(working)
                     + QStringLiteral("。") + QStringLiteral("（") + failures.front() + QStringLiteral("）");
    report.code = QStringLiteral("mixed_") + codeName(failing.front().step) + QStringLiteral("_unavailable");
    return report;
}

QString Readiness::permissionText(Step step)
{
    return step == Step::microphone ? QStringLiteral("没有「麦克风」权限，这个房间里的声音进不来。")
                                    : QStringLiteral("没有「声音服务器」权限，电脑里的声音进不来。");
}

bool Readiness::isPermissionDenial(const QString& text)
{
    // Matched on the original text, because "TCC" could not be found once the text is lowered.
    if (text.contains(QStringLiteral("TCC")) || text.contains(QStringLiteral("拒绝")) || text.contains(QStringLiteral("权限"))) {
        return true;
    }
    // The English words are compared in lower case, so "Permission denied" matches too.
    const QString lower = text.toLower();
    for (const char* word : {"declined", "denied", "not permitted", "permission"}) {
        if (lower.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

} // namespace aurelin
