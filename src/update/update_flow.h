#pragma once

#include "base/cancel_token.h"
#include "update/app_installer.h"
#include "update/available_build.h"
#include "update/update_banner_step.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

class Clock;
class FileRevealer;

// The release lookup and download the flow awaits. Each throws an AppError on failure.
class UpdateFlowService {
public:
    virtual ~UpdateFlowService() = default;
    [[nodiscard]] virtual QCoro::Task<QList<AvailableBuild>> published(int limit) = 0;
    [[nodiscard]] virtual QCoro::Task<AvailableBuild> detail(AvailableBuild of) = 0;
    // The downloaded package's path.
    [[nodiscard]] virtual QCoro::Task<QString> download(AvailableBuild build, QString into) = 0;
};

// The installer the flow hands a download to. Each throws an AppError on failure.
class UpdateFlowInstaller {
public:
    virtual ~UpdateFlowInstaller() = default;
    // Whether a package can be verified at all (a public key is built in).
    [[nodiscard]] virtual bool canVerify() const = 0;
    // The running installation, read off the main thread; throws unless it may be replaced.
    [[nodiscard]] virtual QCoro::Task<AppInstaller::Installed> installed() = 0;
    [[nodiscard]] virtual QCoro::Task<AppInstaller::Staged> stage(QString package, AppInstaller::Installed over) = 0;
    // Checks what the swap replaces off the main thread, then hands over; the failure marker's
    // path.
    [[nodiscard]] virtual QCoro::Task<QString> swapAndRelaunch(AppInstaller::Staged staged) = 0;
};

// Files one debug entry: its title, details and code.
using UpdateDebugLog = std::function<void(const QString& title, const QString& details, const QString& code)>;

// What an update flow works with. The clock must outlive every flow made with it.
struct UpdateFlowServices {
    std::shared_ptr<UpdateFlowService> service;
    std::shared_ptr<UpdateFlowInstaller> installer;
    std::shared_ptr<FileRevealer> revealer;
    // The folder a download goes into.
    std::function<QString()> downloadsFolder;
    Clock* clock = nullptr;
    // Where every failure goes with the tools' words and the paths behind it; none: nowhere.
    UpdateDebugLog debug;
};

// The update banner's steps without the widget: it asks for newer builds, downloads and stages
// one and hands over to the swap script. Owned through a shared pointer, so that a task started
// by a button outlives the banner that started it (its steps are then shown nowhere). Main
// thread only.
class UpdateFlow : public QObject, public std::enable_shared_from_this<UpdateFlow> {
    Q_OBJECT

public:
    using Step = UpdateBannerStep;

    // How many published builds a lookup reads.
    static constexpr int lookupLimit = 20;
    // How long after the swap started the failure marker is looked at.
    static constexpr double restartWatchdogSeconds = 16.0;

    // Why a newer build is not offered to a build without a public key.
    [[nodiscard]] static QString noKeyText(const AvailableBuild& newest);

    // runningBuild: nothing, or below 1, for a build that never checks.
    UpdateFlow(UpdateFlowServices services, std::optional<qint64> runningBuild);

    // The user's Downloads folder; the private temporary folder when the desktop names none.
    [[nodiscard]] static QString defaultDownloadsFolder();

    [[nodiscard]] const Step& step() const { return step_; }
    [[nodiscard]] std::optional<qint64> runningBuild() const { return runningBuild_; }
    // A running build of at least 1: the banner shows and checks.
    [[nodiscard]] bool canCheck() const { return runningBuild_ && *runningBuild_ >= 1; }

    // Looks for a newer build; unless forced only from idle. A cancelled token leaves the step
    // as it stands after the lookup's await. A newer build that this one cannot verify is not
    // offered: the step fails with noKeyText.
    [[nodiscard]] QCoro::Task<> ask(bool force, CancelToken token = {});
    // Describes the running installation, then downloads and stages offer; an installation
    // that may not be replaced fails before anything is downloaded. The step is downloading
    // when it starts.
    [[nodiscard]] QCoro::Task<> download(AvailableBuild offer);
    // Hands over to the swap script and watches for its failure marker.
    [[nodiscard]] QCoro::Task<> relaunch(AppInstaller::Staged staged, CancelToken token);

    // The buttons. Each starts its work as a task of its own that outlives the banner.
    void checkAgain();            // "再查一次": asking at once
    void downloadOffer();         // "下载并更新": downloading at once; only in available
    void restart(bool sessionBusy); // "重启并更新": nothing while a session runs; only in installable
    void revealAgain();           // "再打开一次": only in ready

signals:
    void stepChanged();

private:
    void setStep(Step step);
    // The step fails with what the user reads of error; the debug log gets the rest.
    void fail(const std::exception& error);
    // Files error in the debug log, with the tools' words and paths.
    void logFailure(const std::exception& error);
    // Installing a download failed: show the package and how to install it by hand.
    void offerManualInstall(const AvailableBuild& offer, const QString& package, const QString& message);
    QCoro::Task<> watchRestart(QString marker, CancelToken token);

    UpdateFlowServices services_;
    std::optional<qint64> runningBuild_;
    Step step_;
};

} // namespace aurelin
