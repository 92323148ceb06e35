#pragma once

#include "base/app_error.h"
#include "platform/outside_tool_runner.h"
#include "update/available_build.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace aurelin {

// A run of gh that takes longer is killed and fails.
struct GitHubCLITimeLimits {
    std::chrono::milliseconds query{60'000};        // listing and viewing
    std::chrono::milliseconds download{30 * 60'000}; // downloading
};

// Finds, reads and downloads the maker's published builds through the user's own `gh`, run as
// an outside tool under the user's signed-in account; the program holds no GitHub credentials
// and opens no connection of its own. Keeps no state between calls; the release repository,
// the tool runner, where `gh` may live and the time limits are handed in. gh runs with only
// the variables it needs of the program's environment (gitHubCLIVariables()).
class UpdateService {
public:
    // Why a lookup or download failed; the description is what the user sees.
    class Failure : public AppError {
    public:
        enum class Case : std::uint8_t {
            notSignedIn,
            query,
            download,
            checksumMismatch,
            checksumUnreadable,
            gone,
            noGitHubCLI,
            checksumMissing,
        };

        // gh's trimmed error output.
        [[nodiscard]] static Failure notSignedIn(QString output) { return {Case::notSignedIn, std::move(output)}; }
        [[nodiscard]] static Failure query(QString what) { return {Case::query, std::move(what)}; }
        // A query that gh refused for another reason than those above; output: its trimmed
        // error output, shown after what to do.
        [[nodiscard]] static Failure queryRefused(QString output)
        {
            Failure failure(Case::query, std::move(output));
            failure.ghSaid_ = true;
            return failure;
        }
        [[nodiscard]] static Failure download(QString what) { return {Case::download, std::move(what)}; }
        [[nodiscard]] static Failure checksumMismatch(QString expected, QString got)
        {
            return {Case::checksumMismatch, std::move(expected), std::move(got)};
        }
        [[nodiscard]] static Failure checksumUnreadable(QString why) { return {Case::checksumUnreadable, std::move(why)}; }
        // gh's trimmed error output.
        [[nodiscard]] static Failure gone(QString output) { return {Case::gone, std::move(output)}; }
        [[nodiscard]] static Failure noGitHubCLI() { return {Case::noGitHubCLI}; }
        [[nodiscard]] static Failure checksumMissing() { return {Case::checksumMissing}; }

        // The same failure with the system's words and the paths behind it, for the debug log.
        [[nodiscard]] Failure withDetail(QString detail) const
        {
            Failure copy = *this;
            copy.detail_ = std::move(detail);
            return copy;
        }

        [[nodiscard]] Case failureCase() const { return case_; }
        // The payload; for checksumMismatch the expected digest.
        [[nodiscard]] const QString& value() const { return value_; }
        // The computed digest of checksumMismatch; empty for every other case.
        [[nodiscard]] const QString& got() const { return got_; }
        // gh's own words, when there are any, come after a sentence on what to do.
        [[nodiscard]] QString errorDescription() const override;
        [[nodiscard]] QString systemDetail() const override { return detail_; }

        // The detail is not compared: it is the log's, not what the user is told.
        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.case_ == b.case_ && a.value_ == b.value_ && a.got_ == b.got_ && a.ghSaid_ == b.ghSaid_;
        }

    private:
        Failure(Case failureCase, QString value = {}, QString got = {})
            : case_(failureCase), value_(std::move(value)), got_(std::move(got))
        {
        }

        Case case_;
        QString value_;
        QString got_;
        bool ghSaid_ = false;
        QString detail_;
    };

    using TimeLimits = GitHubCLITimeLimits;

    // The maker's release repository in owner/name form, fixed when the program is built.
    [[nodiscard]] static QString releaseRepository();
    // Where `gh` may be, in the order looked at: Homebrew on Linux, /usr/local/bin, /usr/bin
    // and ~/.local/bin. The search path is not consulted.
    [[nodiscard]] static QStringList gitHubCLICandidates();
    // The first candidate that is an executable regular file.
    [[nodiscard]] static std::optional<QString> locateGitHubCLI(const QStringList& candidates = gitHubCLICandidates());

    explicit UpdateService(QString repository, std::shared_ptr<OutsideToolRunner> tools,
                           QStringList ghCandidates = gitHubCLICandidates(), TimeLimits limits = {});

    // Up to limit published builds, drafts and tags without a build number left out, larger
    // build numbers first (equal ones in gh's order); notes and assets empty.
    // Throws Failure (noGitHubCLI, notSignedIn, gone, query).
    [[nodiscard]] QCoro::Task<QList<AvailableBuild>> published(int limit) const;

    // The build with its notes and its four asset names. Throws Failure as published, and
    // checksumMissing; query when the tag or an asset name is not safe as a file name.
    [[nodiscard]] QCoro::Task<AvailableBuild> detail(AvailableBuild of) const;

    // Downloads the detailed build's assets into the folder "Aurelin-" + tag inside `into` and
    // checks the package against its published digest. Returns the package's path; the folder
    // keeps every file. Throws Failure as published, and download, checksumMismatch,
    // checksumUnreadable; FileError when the folder cannot be made.
    [[nodiscard]] QCoro::Task<QString> download(AvailableBuild build, QString into) const;

    // The file's SHA-256 in lower-case hex, read on a worker thread. Throws Failure
    // (checksumUnreadable with the file error's description).
    [[nodiscard]] static QCoro::Task<QString> sha256(QString of);

private:
    // gh's standard output when it exits with 0; otherwise a Failure by its error output.
    [[nodiscard]] QCoro::Task<QByteArray> run(QStringList arguments, std::chrono::milliseconds timeLimit) const;

    QString repository_;
    std::shared_ptr<OutsideToolRunner> tools_;
    QStringList ghCandidates_;
    TimeLimits limits_;
};

} // namespace aurelin
