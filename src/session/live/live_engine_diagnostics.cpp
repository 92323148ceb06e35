#include "session/live/live_engine.h"

#include "platform/sound_settings_opener.h"
#include "session/core/translator_view_model.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {
namespace {

const auto audioCategory = DebugEvent::Category::audio;

} // namespace

void LiveEngine::runInputDiagnostics()
{
    vm_.saveSettings();
    // The setting itself: the check answers for the inputs the user chose.
    const AudioCaptureMode mode = vm_.settings().captureMode;
    const QString label = title(mode);
    vm_.setInputDiagnostics(InputDiagnosticsReport{InputDiagnosticsReport::Status::checking,
                                                   QStringLiteral("正在检查") + label, QString(), std::nullopt});
    vm_.addDebug(DebugEvent::Level::info, audioCategory, QStringLiteral("开始输入诊断"), QStringLiteral("input: ") + label);

    startTask([viewModel = QPointer(&vm_), mode, label](CancelToken) -> QCoro::Task<> {
        const std::vector<Readiness::Step> steps = Readiness::steps(mode);
        std::vector<Readiness::Probe> probes;
        for (const Readiness::Step step : steps) {
            auto probing = Readiness::probe(step);
            Readiness::Probe probe = co_await std::move(probing);
            probes.push_back(std::move(probe));
        }
        if (!viewModel) {
            co_return;
        }
        const InputDiagnosticsReport report = Readiness::report(mode, probes);
        viewModel->setInputDiagnostics(report);
        switch (report.status) {
        case InputDiagnosticsReport::Status::available:
            viewModel->addDebug(DebugEvent::Level::success, audioCategory, label + QStringLiteral("诊断通过"),
                                report.details);
            break;
        case InputDiagnosticsReport::Status::unavailable: {
            const bool somePassed = std::any_of(probes.begin(), probes.end(),
                                                [](const Readiness::Probe& probe) { return !probe.failure; });
            if (!somePassed) {
                viewModel->setLastError(report.details);
            }
            // The services' own words stay in the debug entry.
            QStringList details{report.details};
            for (const Readiness::Probe& probe : probes) {
                if (!probe.systemDetail.isEmpty()) {
                    details << probe.systemDetail;
                }
            }
            viewModel->addDebug(somePassed ? DebugEvent::Level::warning : DebugEvent::Level::error, audioCategory,
                                label + QStringLiteral("诊断：") + report.title, details.join(u'\n'), report.code);
            break;
        }
        case InputDiagnosticsReport::Status::unchecked:
        case InputDiagnosticsReport::Status::checking:
            break;
        }
    });
}

QCoro::Task<Readiness::Step> LiveEngine::stepNeedingAttention(std::vector<Readiness::Step> steps, StepCheck isSatisfied)
{
    for (const Readiness::Step step : steps) {
        auto checking = isSatisfied(step);
        const bool satisfied = co_await std::move(checking);
        if (!satisfied) {
            co_return step;
        }
    }
    co_return steps.front();
}

QCoro::Task<> LiveEngine::openInputPrivacySettings()
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    std::vector<Readiness::Step> steps = Readiness::steps(effectiveCaptureMode());
    if (steps.empty()) {
        co_return;
    }
    // The sound server answers each check without a prompt to the user.
    auto choosing = stepNeedingAttention(std::move(steps), &Readiness::request);
    const Readiness::Step step = co_await std::move(choosing);
    if (!alive) {
        co_return;
    }
    const std::shared_ptr<SoundSettingsOpener> opener = vm_.environment().soundSettings;
    const SoundSettingsOpener::Pane pane = step == Readiness::Step::microphone ? SoundSettingsOpener::Pane::inputDevices
                                                                                : SoundSettingsOpener::Pane::outputDevices;
    // Without a settings program the button would do nothing: the user reads which to install.
    const bool opened = opener && opener->open(pane);
    vm_.setSoundSettingsNotice(opened ? std::nullopt : std::optional(SoundSettingsOpener::missingProgramText()));
    if (!opened) {
        vm_.addDebug(DebugEvent::Level::warning, audioCategory, QStringLiteral("没有可用的声音设置程序"),
                     QStringLiteral("PATH: ") + qEnvironmentVariable("PATH"), QStringLiteral("sound_settings_missing"));
    }
}

} // namespace aurelin
