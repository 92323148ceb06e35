#pragma once

#include "base/app_error.h"
#include "platform/outside_tool_runner.h"
#include "update/release_manifest.h"
#include "update/update_exit.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace aurelin {

class AppLifecycle;

// Puts a downloaded build beside the running one and hands over to the swap script.
//
// A package is proven to come from the maker before anything of it is unpacked: its release
// manifest must carry a valid Ed25519 signature by the key built into the program, and name
// the package and its exact SHA-256. The unpacked copy must then agree with the manifest.
//
// Only the application's own folder (app_folder.h) is ever replaced: a running program whose
// folder holds anything its file list does not name is not an installation the updater may
// touch, and an unpacked package must hold exactly one such folder and nothing else.
class AppInstaller {
public:
    // Why an update cannot be installed; the description is what the user sees.
    class Failure : public AppError {
    public:
        enum class Case : std::uint8_t {
            notWritable,
            copy,
            notThisApp,
            notNewer,
            signature,
            launch,
            notInstalledAsBundle,
            noAppInImage,
            strayContent,
        };

        // The folder that holds the install folder.
        [[nodiscard]] static Failure notWritable(QString path) { return {Case::notWritable, std::move(path)}; }
        [[nodiscard]] static Failure copy(QString message) { return {Case::copy, std::move(message)}; }
        [[nodiscard]] static Failure notThisApp(QString expected, QString got)
        {
            return {Case::notThisApp, std::move(expected), std::move(got)};
        }
        [[nodiscard]] static Failure notNewer(qint64 running, qint64 offered)
        {
            return {Case::notNewer, QString::number(running), QString::number(offered)};
        }
        [[nodiscard]] static Failure signature(QString message) { return {Case::signature, std::move(message)}; }
        [[nodiscard]] static Failure launch(QString message) { return {Case::launch, std::move(message)}; }
        [[nodiscard]] static Failure notInstalledAsBundle() { return {Case::notInstalledAsBundle}; }
        [[nodiscard]] static Failure noAppInImage() { return {Case::noAppInImage}; }
        // path: the first entry of the unpacked package, relative to it, that is a link, a
        // device or anything else its file list does not name.
        [[nodiscard]] static Failure strayContent(QString path) { return {Case::strayContent, std::move(path)}; }

        [[nodiscard]] Case failureCase() const { return case_; }
        [[nodiscard]] QString errorDescription() const override;

        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.case_ == b.case_ && a.first_ == b.first_ && a.second_ == b.second_;
        }

    private:
        Failure(Case failureCase, QString first = {}, QString second = {})
            : case_(failureCase), first_(std::move(first)), second_(std::move(second))
        {
        }

        Case case_;
        QString first_;
        QString second_;
    };

    // The running installation.
    struct Installed {
        QString installFolder; // canonical; the application's own folder, exactly its file list
        QString appID;
        qint64 build = 0; // always above 0

        friend bool operator==(const Installed&, const Installed&) = default;
    };

    // A verified build waiting to be swapped in.
    struct Staged {
        QString app;      // the staging folder
        QString replaces; // the install folder
        qint64 build = 0;

        friend bool operator==(const Staged&, const Staged&) = default;
    };

    // The signatures' texts.
    static const QString noPublicKeyText;
    static const QString badSignatureText;
    static const QString unreadableManifestText;
    static const QString manifestMismatchText;
    static const QString contentMismatchText;

    // Why the staging place is refused.
    static const QString stagingIsLinkText;

    // The raw public key this build was made with; empty when it has none or it is not a
    // 32-byte key in Base64.
    [[nodiscard]] static QByteArray builtInPublicKey();

    // publicKey: the raw 32-byte Ed25519 key whose signatures are trusted (empty: none is).
    // tools runs tar, each run with only the locale of the program's environment.
    AppInstaller(QByteArray publicKey, std::shared_ptr<OutsideToolRunner> tools);

    // Whether a public key is built in: without one no package can be verified, so none is
    // worth downloading.
    [[nodiscard]] bool canVerify() const { return !publicKey_.isEmpty(); }

    // The installation holding applicationDir (the executable's folder, links resolved) as its
    // bin folder. Throws Failure::notInstalledAsBundle unless that installation is the
    // application's own folder holding exactly its file list, with an id and a build above 0.
    // Reads the disk: not on the main thread.
    [[nodiscard]] static Installed installed(const QString& applicationDir, const QString& buildText);
    // The same for the running program.
    [[nodiscard]] static Installed installed();

    // Verifies the package against its signed manifest beside it, unpacks it into a scratch
    // folder beside the install folder and puts the application folder it holds into the
    // staging folder. Throws Failure (strayContent when the unpacked package holds anything but
    // one application folder that is exactly its file list; copy when the staging place is a
    // link), UpdateService::Failure when the package cannot be read, FileError when the scratch
    // folder cannot be made.
    [[nodiscard]] QCoro::Task<Staged> stage(QString package, Installed over) const;

    // Checks the staged copy against the running installation and the manifest; its build.
    // Throws Failure (notThisApp, notNewer, signature).
    [[nodiscard]] static qint64 vouch(const QString& staged, const Installed& against, const ReleaseManifest& manifest);

    // Throws notThisApp unless appID is the running one, notNewer unless build is above it.
    static void judgeIdentity(const QString& appID, qint64 build, const Installed& against);

    // The application folder of an unpacked package: the one entry of in, a folder (no link)
    // holding bin/aurelin and app.json. Throws noAppInImage when in holds no such folder,
    // strayContent when it holds anything else too.
    [[nodiscard]] static QString app(const QString& in);

    // Hands over to the swap script: writes it into the private temporary folder, starts it,
    // announces willExitForUpdate (whose handlers save what must survive), arms the backstop
    // and asks the application to quit. The script's failure marker, for a later look should
    // the program still be running. Throws Failure::launch, with nothing changed, when the
    // script cannot be written or started, and notInstalledAsBundle when the install folder no
    // longer holds exactly its file list.
    [[nodiscard]] QString swapAndRelaunch(const Staged& staged, AppLifecycle& lifecycle, UpdateExit& exit) const;

    // The staging folder for an install folder: "." + its name + ".update" beside it.
    [[nodiscard]] static QString stagingFolder(const QString& installFolder);

private:
    // The verified manifest of package. Throws Failure::signature.
    [[nodiscard]] QCoro::Task<ReleaseManifest> verified(QString package) const;

    QByteArray publicKey_;
    std::shared_ptr<OutsideToolRunner> tools_;
};

} // namespace aurelin
