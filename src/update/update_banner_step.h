#pragma once

#include "update/app_installer.h"
#include "update/available_build.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace aurelin {

// Where the update banner's flow stands: one of nine cases with the values of that case. Two
// steps are equal when they are the same case with equal values.
class UpdateBannerStep {
public:
    enum class Case : std::uint8_t {
        idle,        // nothing asked yet
        asking,      // a release lookup runs
        upToDate,    // nothing published is newer
        available,   // offer and skipped
        downloading, // build
        installable, // build and staged
        ready,       // build, package and note: downloaded, installing it failed
        restarting,  // the swap script runs
        failed,      // message
    };

    UpdateBannerStep() = default;

    [[nodiscard]] static UpdateBannerStep idle() { return UpdateBannerStep(Case::idle); }
    [[nodiscard]] static UpdateBannerStep asking() { return UpdateBannerStep(Case::asking); }
    [[nodiscard]] static UpdateBannerStep upToDate() { return UpdateBannerStep(Case::upToDate); }
    // skipped: every published build newer than the running one, the offer among them.
    [[nodiscard]] static UpdateBannerStep available(AvailableBuild offer, QList<AvailableBuild> skipped)
    {
        UpdateBannerStep step(Case::available);
        step.build_ = std::move(offer);
        step.skipped_ = std::move(skipped);
        return step;
    }
    [[nodiscard]] static UpdateBannerStep downloading(AvailableBuild build)
    {
        UpdateBannerStep step(Case::downloading);
        step.build_ = std::move(build);
        return step;
    }
    [[nodiscard]] static UpdateBannerStep installable(AvailableBuild build, AppInstaller::Staged staged)
    {
        UpdateBannerStep step(Case::installable);
        step.build_ = std::move(build);
        step.staged_ = std::move(staged);
        return step;
    }
    // package: the downloaded package's path; note: why installing it failed.
    [[nodiscard]] static UpdateBannerStep ready(AvailableBuild build, QString package, std::optional<QString> note)
    {
        UpdateBannerStep step(Case::ready);
        step.build_ = std::move(build);
        step.package_ = std::move(package);
        step.note_ = std::move(note);
        return step;
    }
    [[nodiscard]] static UpdateBannerStep restarting() { return UpdateBannerStep(Case::restarting); }
    [[nodiscard]] static UpdateBannerStep failed(QString message)
    {
        UpdateBannerStep step(Case::failed);
        step.message_ = std::move(message);
        return step;
    }

    [[nodiscard]] Case stepCase() const { return case_; }
    // The offer of available; the build of downloading, installable and ready; empty otherwise.
    [[nodiscard]] const AvailableBuild& build() const { return build_; }
    [[nodiscard]] const QList<AvailableBuild>& skipped() const { return skipped_; }
    [[nodiscard]] const AppInstaller::Staged& staged() const { return staged_; }
    [[nodiscard]] const QString& package() const { return package_; }
    [[nodiscard]] const std::optional<QString>& note() const { return note_; }
    [[nodiscard]] const QString& message() const { return message_; }

    // The values a case does not carry stay at their defaults, so comparing every field
    // compares the case and its own values.
    friend bool operator==(const UpdateBannerStep&, const UpdateBannerStep&) = default;

private:
    explicit UpdateBannerStep(Case stepCase) : case_(stepCase) {}

    Case case_ = Case::idle;
    AvailableBuild build_;
    QList<AvailableBuild> skipped_;
    AppInstaller::Staged staged_;
    QString package_;
    std::optional<QString> note_;
    QString message_;
};

} // namespace aurelin
