/*
 * Connects the update flow's two interfaces to the code that does the work: release queries and
 * downloads are passed to an UpdateService, while staging, swapping and relaunching are passed to
 * an AppInstaller. One UpdateBackendSettings value feeds both adapters, and updateServices
 * completes it before either is built. productionUpdateServices is the same assembly over the
 * running program's own settings.
 */
#include "update/update_flow_backends.h"

#include "platform/process_tool_runner.h"
#include "platform/worker_thread_task.h"
#include "records/app_build_metadata.h"
#include "session/core/app_lifecycle.h"
#include "update/app_installer.h"
#include "update/update_exit.h"
#include "update/update_service.h"

#include <QCoreApplication>

namespace aurelin {

namespace {

class ReleaseService final : public UpdateFlowService {
public:
    ReleaseService(const UpdateBackendSettings& settings)
        : service_(settings.repository, settings.tools, settings.ghCandidates)
    {
    }

    QCoro::Task<QList<AvailableBuild>> published(int limit) override { return service_.published(limit); }
    QCoro::Task<AvailableBuild> detail(AvailableBuild of) override { return service_.detail(std::move(of)); }
    QCoro::Task<QString> download(AvailableBuild build, QString into) override
    {
        return service_.download(std::move(build), std::move(into));
    }

private:
    UpdateService service_;
};

class RunningInstaller final : public UpdateFlowInstaller {
public:
    // A null lifecycle is replaced by a fresh AppLifecycle that nobody else holds, and a null exit
    // by ProcessUpdateExit, so swapAndRelaunch can dereference both without a check.
    RunningInstaller(const UpdateBackendSettings& settings, std::shared_ptr<AppLifecycle> lifecycle)
        : installer_(settings.publicKey, settings.tools)
        , applicationDir_(settings.applicationDir)
        , buildText_(settings.buildText)
        , lifecycle_(lifecycle ? std::move(lifecycle) : std::make_shared<AppLifecycle>())
        , exit_(settings.exit ? settings.exit : std::make_shared<ProcessUpdateExit>())
    {
    }

    bool canVerify() const override { return installer_.canVerify(); }
    // Folder and build text are copied into the job, so the worker thread reads its own strings
    // and not this object's members.
    QCoro::Task<AppInstaller::Installed> installed() override
    {
        // It walks the install folder: off the main thread.
        return runOnWorkerThread<AppInstaller::Installed>(
            QStringLiteral("update install folder"),
            [dir = applicationDir_, build = buildText_](const CancelToken&) { return AppInstaller::installed(dir, build); });
    }
    QCoro::Task<AppInstaller::Staged> stage(QString package, AppInstaller::Installed over) override
    {
        return installer_.stage(std::move(package), std::move(over));
    }
    QCoro::Task<QString> swapAndRelaunch(AppInstaller::Staged staged) override
    {
        return installer_.swapAndRelaunch(std::move(staged), *lifecycle_, *exit_);
    }

private:
    AppInstaller installer_;
    QString applicationDir_;
    QString buildText_;
    std::shared_ptr<AppLifecycle> lifecycle_;
    std::shared_ptr<UpdateExit> exit_;
};

} // namespace

UpdateBackendSettings UpdateBackendSettings::running()
{
    // The values go to the fields by position, so they must stay in the order of declaration;
    // several are strings, and swapping two of those would still compile.
    return {UpdateService::releaseRepository(),
            UpdateService::gitHubCLICandidates(),
            QCoreApplication::applicationDirPath(),
            AppBuildMetadata::build(),
            AppInstaller::builtInPublicKey(),
            std::make_shared<ProcessToolRunner>(),
            std::make_shared<ProcessUpdateExit>()};
}

UpdateFlowServices updateServices(Clock& clock, std::shared_ptr<AppLifecycle> lifecycle,
                                  std::shared_ptr<FileRevealer> revealer, UpdateBackendSettings settings)
{
    // Filled in before the adapters are made, so both share one runner. A missing exit is left to
    // RunningInstaller, which is the adapter that uses it.
    if (!settings.tools) {
        settings.tools = std::make_shared<ProcessToolRunner>();
    }
    // The clock is kept as a bare address, so it must outlive the returned services.
    return {std::make_shared<ReleaseService>(settings), std::make_shared<RunningInstaller>(settings, std::move(lifecycle)),
            std::move(revealer), &UpdateFlow::defaultDownloadsFolder, &clock};
}

UpdateFlowServices productionUpdateServices(Clock& clock, std::shared_ptr<AppLifecycle> lifecycle,
                                            std::shared_ptr<FileRevealer> revealer)
{
    return updateServices(clock, std::move(lifecycle), std::move(revealer), UpdateBackendSettings::running());
}

} // namespace aurelin
