#include "update/update_flow.h"

#include "base/app_error.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/support_paths.h"
#include "base/text.h"
#include "update/release_layout.h"
#include "update/update_check.h"
#include "views/file_revealer.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace aurelin {

namespace {

// What the user reads for an error: an AppError's description; anything else is a fault of
// ours, with a plain Chinese note (its own words go to the debug log).
QString messageOf(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        return appError->errorDescription();
    }
    return QStringLiteral("更新时出了意外的错误。");
}

// A package that failed to prove where it comes from, or holds what no installation may, is not
// left lying around for a manual install: its download folder goes, but only a folder the
// updater made.
bool refusesOrigin(const std::exception& error)
{
    const auto* failure = dynamic_cast<const AppInstaller::Failure*>(&error);
    return failure
           && (failure->failureCase() == AppInstaller::Failure::Case::signature
               || failure->failureCase() == AppInstaller::Failure::Case::notThisApp
               || failure->failureCase() == AppInstaller::Failure::Case::strayContent);
}

void removeDownloadFolderOf(const QString& package)
{
    const QString folder = QFileInfo(package).absolutePath();
    const QFileInfo folderInfo(folder);
    if (folderInfo.isSymLink() || !folderInfo.isDir()
        || !QFileInfo(QDir(folder).filePath(ReleaseLayout::downloadMarker)).isFile()) {
        qDebug() << "update: leaving a download folder without its marker:" << folder;
        return;
    }
    if (!QDir(folder).removeRecursively()) {
        qWarning() << "update: could not remove" << folder;
    }
}

} // namespace

UpdateFlow::UpdateFlow(UpdateFlowServices services, std::optional<qint64> runningBuild)
    : services_(std::move(services))
    , runningBuild_(runningBuild)
{
}

QString UpdateFlow::noKeyText(const AvailableBuild& newest)
{
    return QStringLiteral("有新版（") + newest.title + QStringLiteral("），但") + AppInstaller::noPublicKeyText
           + QStringLiteral("，没法确认下载下来的是不是原件，所以不下载也不装。");
}

QString UpdateFlow::defaultDownloadsFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? privateTempFolder() : downloads;
}

void UpdateFlow::setStep(Step step)
{
    if (step == step_) {
        return;
    }
    step_ = std::move(step);
    emit stepChanged();
}

void UpdateFlow::logFailure(const std::exception& error)
{
    if (services_.debug) {
        services_.debug(QStringLiteral("更新未完成"), debugText(error), QStringLiteral("update_failed"));
    }
}

void UpdateFlow::fail(const std::exception& error)
{
    logFailure(error);
    setStep(Step::failed(messageOf(error)));
}

QCoro::Task<> UpdateFlow::ask(bool force, CancelToken token)
{
    if (!canCheck()) {
        co_return;
    }
    const qint64 running = *runningBuild_;
    if (!force && step_.stepCase() != Step::Case::idle) {
        co_return;
    }
    if (step_.stepCase() != Step::Case::asking) {
        setStep(Step::asking());
    }
    // Keeps the flow while the lookup runs, whoever else lets go of it.
    const std::shared_ptr<UpdateFlow> self = shared_from_this();
    QList<AvailableBuild> rows;
    AvailableBuild offer;
    try {
        QCoro::Task<QList<AvailableBuild>> listing = services_.service->published(lookupLimit);
        QList<AvailableBuild> listed = co_await std::move(listing);
        rows = std::move(listed);
        if (token.isCancelled()) {
            co_return;
        }
        const std::optional<AvailableBuild> newest = UpdateCheck::newest(rows, running);
        if (!newest) {
            setStep(Step::upToDate());
            co_return;
        }
        // Offering a download that can only end in a signature refusal helps no one.
        if (!services_.installer->canVerify()) {
            setStep(Step::failed(noKeyText(*newest)));
            co_return;
        }
        QCoro::Task<AvailableBuild> describing = services_.service->detail(*newest);
        AvailableBuild described = co_await std::move(describing);
        offer = std::move(described);
    } catch (const std::exception& error) {
        if (!token.isCancelled()) {
            fail(error);
        }
        co_return;
    }
    if (token.isCancelled()) {
        co_return;
    }
    setStep(Step::available(std::move(offer), UpdateCheck::changesSince(running, rows)));
}

QCoro::Task<> UpdateFlow::download(AvailableBuild offer)
{
    const std::shared_ptr<UpdateFlow> self = shared_from_this();
    // Decided before the download: an installation that may not be replaced (a shared prefix,
    // a folder holding anything but the application's own files) gets nothing downloaded.
    AppInstaller::Installed installed;
    try {
        QCoro::Task<AppInstaller::Installed> describing = services_.installer->installed();
        AppInstaller::Installed described = co_await std::move(describing);
        installed = std::move(described);
    } catch (const std::exception& error) {
        fail(error);
        co_return;
    }

    QString package;
    try {
        QCoro::Task<QString> downloading = services_.service->download(offer, services_.downloadsFolder());
        QString downloaded = co_await std::move(downloading);
        package = std::move(downloaded);
    } catch (const std::exception& error) {
        fail(error);
        co_return;
    }

    AppInstaller::Staged staged;
    std::optional<QString> failure;
    bool refused = false;
    try {
        QCoro::Task<AppInstaller::Staged> staging = services_.installer->stage(package, installed);
        AppInstaller::Staged verified = co_await std::move(staging);
        staged = std::move(verified);
    } catch (const std::exception& error) {
        logFailure(error);
        failure = messageOf(error);
        refused = refusesOrigin(error);
    }
    if (refused) {
        removeDownloadFolderOf(package);
        setStep(Step::failed(*failure));
        co_return;
    }
    if (failure) {
        offerManualInstall(offer, package, *failure);
        co_return;
    }
    setStep(Step::installable(std::move(offer), std::move(staged)));
}

void UpdateFlow::offerManualInstall(const AvailableBuild& offer, const QString& package, const QString& message)
{
    services_.revealer->revealFile(package);
    setStep(Step::ready(offer, package, message));
}

QCoro::Task<> UpdateFlow::relaunch(AppInstaller::Staged staged, CancelToken token)
{
    QString marker;
    try {
        QCoro::Task<QString> handing = services_.installer->swapAndRelaunch(std::move(staged));
        QString written = co_await std::move(handing);
        marker = std::move(written);
    } catch (const std::exception& error) {
        fail(error);
        co_return;
    }
    QCoro::Task<> watching = watchRestart(marker, token);
    co_await std::move(watching);
}

QCoro::Task<> UpdateFlow::watchRestart(QString marker, CancelToken token)
{
    // A sleep cut short goes on to the look at once.
    QCoro::Task<bool> sleeping = services_.clock->sleep(restartWatchdogSeconds, token);
    const bool elapsed = co_await std::move(sleeping);
    Q_UNUSED(elapsed);
    if (step_.stepCase() != Step::Case::restarting) {
        co_return;
    }
    const std::optional<QByteArray> bytes = readWholeFile(marker);
    const std::optional<QString> text = bytes ? text::decodeUtf8(*bytes) : std::nullopt;
    if (!text) {
        co_return;
    }
    setStep(Step::failed(text::trimmed(*text)));
    if (!QFile::remove(marker)) {
        qDebug() << "update: could not remove the failure marker" << marker;
    }
}

void UpdateFlow::checkAgain()
{
    setStep(Step::asking());
    startTask([self = shared_from_this()](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<> asking = self->ask(true, token);
        co_await std::move(asking);
    });
}

void UpdateFlow::downloadOffer()
{
    if (step_.stepCase() != Step::Case::available) {
        return;
    }
    AvailableBuild offer = step_.build();
    setStep(Step::downloading(offer));
    startTask([self = shared_from_this(), offer = std::move(offer)](CancelToken) -> QCoro::Task<> {
        QCoro::Task<> downloading = self->download(offer);
        co_await std::move(downloading);
    });
}

void UpdateFlow::restart(bool sessionBusy)
{
    if (sessionBusy || step_.stepCase() != Step::Case::installable) {
        return;
    }
    const AppInstaller::Staged staged = step_.staged();
    setStep(Step::restarting());
    startTask([self = shared_from_this(), staged](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<> relaunching = self->relaunch(staged, token);
        co_await std::move(relaunching);
    });
}

void UpdateFlow::revealAgain()
{
    if (step_.stepCase() == Step::Case::ready) {
        services_.revealer->revealFile(step_.package());
    }
}

} // namespace aurelin
