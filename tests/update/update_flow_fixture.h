/*
 * Lets a test steer an UpdateFlow to a chosen outcome with no network and no installation to
 * replace. UpdateFlowScene owns the scripted parts and passes them on through services(), so a
 * test sets rows or failures, calls the flow, then reads what was recorded. Calls that are
 * recorded are noted before a scripted failure is thrown, which makes attempts countable as well
 * as successes. Names of builds are derived from the build number alone, so a test can rebuild the
 * value it expects.
 */
#pragma once

// Scripted release service, installer and file revealer behind the update flow's interfaces,
// over a temporary Downloads folder and a ManualClock.

#include "base/clock.h"
#include "update/release_layout.h"
#include "update/update_flow.h"
#include "update/update_service.h"
#include "views/file_revealer.h"

#include "support/trigger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace aurelin::testing {

// Both markers take the build number: 41 gives the tag v1.41.0-41 and the name "Aurelin 1.41.0".
// Notes and asset names stay empty here, as describedBuild fills them.
inline AvailableBuild publishedBuild(qint64 build)
{
    const QString tag = QStringLiteral("v1.%1.0-%1").arg(build);
    return {tag, QStringLiteral("Aurelin 1.%1.0").arg(build), build, {}, {}, {}, {}, {}};
}

// The build as the detail call completes it.
inline AvailableBuild describedBuild(qint64 build)
{
    AvailableBuild detailed = publishedBuild(build);
    detailed.notes = QStringLiteral("修好了字幕跳动。");
    detailed.dmgAsset = QStringLiteral("Aurelin-1.%1.0-%1.tar.gz").arg(build);
    // The partner names come from ReleaseLayout, so a change of naming there reaches these
    // expectations too.
    const ReleaseLayout::Assets assets = ReleaseLayout::assetsOf(detailed.dmgAsset);
    detailed.checksumAsset = assets.checksum;
    detailed.manifestAsset = assets.manifest;
    detailed.signatureAsset = assets.signature;
    return detailed;
}

class ScriptedUpdateService final : public UpdateFlowService {
public:
    QList<AvailableBuild> rows;
    // Throwing copies the failure out of its optional, so a failure stays in force for later calls
    // until the test resets it.
    std::optional<UpdateService::Failure> listingFailure;
    std::optional<UpdateService::Failure> detailFailure;
    std::optional<UpdateService::Failure> downloadFailure;
    // Unless it has been fired, every lookup waits for it.
    Trigger listingGate;
    bool gated = false;
    // Downloads make the updater's folder with its marker and the package, like the real one.
    bool markDownloadFolder = true;

    QList<int> limits;
    QStringList describedTags;
    QStringList downloadedInto;

    QCoro::Task<QList<AvailableBuild>> published(int limit) override
    {
        // Recorded ahead of the gate, so a lookup that still waits or is bound to fail already
        // counts.
        limits.append(limit);
        if (gated) {
            co_await listingGate;
        }
        // Read after the gate, so a test can still change the outcome while a lookup waits.
        if (listingFailure) {
            throw *listingFailure;
        }
        co_return rows;
    }

    QCoro::Task<AvailableBuild> detail(AvailableBuild of) override
    {
        describedTags.append(of.tag);
        if (detailFailure) {
            throw *detailFailure;
        }
        // Only the build number of the argument shapes the answer.
        co_return describedBuild(of.build);
    }

    QCoro::Task<QString> download(AvailableBuild build, QString into) override
    {
        downloadedInto.append(into);
        // Thrown before the folder is made, so a failed download leaves nothing on disk.
        if (downloadFailure) {
            throw *downloadFailure;
        }
        const QString folder = QDir(into).filePath(ReleaseLayout::downloadFolderPrefix + build.tag);
        QDir().mkpath(folder);
        if (markDownloadFolder) {
            QFile marker(QDir(folder).filePath(ReleaseLayout::downloadMarker));
            marker.open(QIODevice::WriteOnly);
        }
        const QString package = QDir(folder).filePath(build.dmgAsset);
        QFile file(package);
        file.open(QIODevice::WriteOnly);
        file.write("package");
        co_return package;
    }
};

class ScriptedInstaller final : public UpdateFlowInstaller {
public:
    bool hasKey = true;
    std::optional<AppInstaller::Failure> installedFailure;
    std::optional<AppInstaller::Failure> stageFailure;
    std::optional<AppInstaller::Failure> swapFailure;
    QString marker; // what swapAndRelaunch gives

    QStringList stagedPackages;
    QList<AppInstaller::Staged> swapped;

    static AppInstaller::Installed running() { return {QStringLiteral("/opt/aurelin"), ReleaseLayout::appID, 40}; }
    static AppInstaller::Staged stagedBuild(qint64 build)
    {
        return {QStringLiteral("/opt/.aurelin.update"), QStringLiteral("/opt/aurelin"), build};
    }

    bool canVerify() const override { return hasKey; }

    QCoro::Task<AppInstaller::Installed> installed() override
    {
        if (installedFailure) {
            throw *installedFailure;
        }
        co_return running();
    }

    QCoro::Task<AppInstaller::Staged> stage(QString package, AppInstaller::Installed over) override
    {
        stagedPackages.append(package);
        if (stageFailure) {
            throw *stageFailure;
        }
        // Two above the running build: 40 gives 42, while the tests offer 41. A step that shows 42
        // must have taken it from the installer's answer.
        co_return stagedBuild(over.build + 2);
    }

    QCoro::Task<QString> swapAndRelaunch(AppInstaller::Staged staged) override
    {
        swapped.append(staged);
        if (swapFailure) {
            throw *swapFailure;
        }
        // A copy: QCoro moves from what co_return names.
        co_return QString(marker);
    }
};

class RecordingRevealer final : public FileRevealer {
public:
    // Repeats are kept, so revealing one file twice shows as two entries.
    void revealFile(const QString& path) override { revealed.append(path); }
    QStringList revealed;
};

// The scripted parts of one flow; downloads go into a temporary folder.
struct UpdateFlowScene {
    UpdateFlowScene()
        : service(std::make_shared<ScriptedUpdateService>())
        , installer(std::make_shared<ScriptedInstaller>())
        , revealer(std::make_shared<RecordingRevealer>())
    {
    }

    [[nodiscard]] UpdateFlowServices services()
    {
        // The folder's path is captured by value, but the flow also gets the address of clock and
        // a callback that holds this. The scene must therefore outlive the flow and stay where it
        // is.
        return {service, installer, revealer, [folder = downloads.path()] { return folder; }, &clock,
                [this](const QString& title, const QString& details, const QString& code) {
                    logged.append(title + u'|' + code + u'|' + details);
                }};
    }
    // The default of 40 matches ScriptedInstaller::running(); nullopt gives a flow whose running
    // build has no number.
    [[nodiscard]] std::shared_ptr<UpdateFlow> makeFlow(std::optional<qint64> runningBuild = 40)
    {
        return std::make_shared<UpdateFlow>(services(), runningBuild);
    }

    ManualClock clock;
    QTemporaryDir downloads;
    std::shared_ptr<ScriptedUpdateService> service;
    std::shared_ptr<ScriptedInstaller> installer;
    std::shared_ptr<RecordingRevealer> revealer;
    // The flow's debug entries: title, code and details, joined by "|".
    QStringList logged;
};

} // namespace aurelin::testing
