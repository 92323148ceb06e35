#include "update/update_flow_backends.h"

#include "platform/process_tool_runner.h"
#include "session/core/app_lifecycle.h"
#include "update/update_exit.h"
#include "update/update_service.h"

namespace aurelin {

namespace {

class ReleaseService final : public UpdateFlowService {
public:
    explicit ReleaseService(std::shared_ptr<OutsideToolRunner> tools)
        : service_(UpdateService::releaseRepository(), std::move(tools))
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
    RunningInstaller(std::shared_ptr<OutsideToolRunner> tools, std::shared_ptr<AppLifecycle> lifecycle)
        : installer_(AppInstaller::builtInPublicKey(), std::move(tools))
        , lifecycle_(lifecycle ? std::move(lifecycle) : std::make_shared<AppLifecycle>())
    {
    }

    AppInstaller::Installed installed() override { return AppInstaller::installed(); }
    QCoro::Task<AppInstaller::Staged> stage(QString package, AppInstaller::Installed over) override
    {
        return installer_.stage(std::move(package), std::move(over));
    }
    QString swapAndRelaunch(const AppInstaller::Staged& staged) override
    {
        return installer_.swapAndRelaunch(staged, *lifecycle_, exit_);
    }

private:
    AppInstaller installer_;
    std::shared_ptr<AppLifecycle> lifecycle_;
    ProcessUpdateExit exit_;
};

} // namespace

UpdateFlowServices productionUpdateServices(Clock& clock, std::shared_ptr<AppLifecycle> lifecycle,
                                            std::shared_ptr<FileRevealer> revealer)
{
    auto tools = std::make_shared<ProcessToolRunner>();
    return {std::make_shared<ReleaseService>(tools), std::make_shared<RunningInstaller>(tools, std::move(lifecycle)),
            std::move(revealer), &UpdateFlow::defaultDownloadsFolder, &clock};
}

} // namespace aurelin
