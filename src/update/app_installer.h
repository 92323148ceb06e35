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
        QString installFolder; // canonical; holds bin/aurelin and share/aurelin/app.json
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

    // The raw public key this build was made with; empty when it has none or it is not a
    // 32-byte key in Base64.
    [[nodiscard]] static QByteArray builtInPublicKey();

    // publicKey: the raw 32-byte Ed25519 key whose signatures are trusted (empty: none is).
    AppInstaller(QByteArray publicKey, std::shared_ptr<OutsideToolRunner> tools);

    // The installation holding applicationDir (the executable's folder) as its bin folder.
    // Throws Failure::notInstalledAsBundle.
    [[nodiscard]] static Installed installed(const QString& applicationDir, const QString& buildText);
    // The same for the running program.
    [[nodiscard]] static Installed installed();

    // Verifies the package against its signed manifest beside it, unpacks it and puts the
    // application it holds into the staging folder beside the install folder. Throws Failure,
    // UpdateService::Failure when the package cannot be read, FileError when the scratch folder
    // cannot be made.
    [[nodiscard]] QCoro::Task<Staged> stage(QString package, Installed over) const;

    // Checks the staged copy against the running installation and the manifest; its build.
    // Throws Failure (notThisApp, notNewer, signature).
    [[nodiscard]] static qint64 vouch(const QString& staged, const Installed& against, const ReleaseManifest& manifest);

    // Throws notThisApp unless appID is the running one, notNewer unless build is above it.
    static void judgeIdentity(const QString& appID, qint64 build, const Installed& against);

    // The first top-level folder, by name, that holds an application; not a symbolic link.
    [[nodiscard]] static std::optional<QString> app(const QString& in);

    // Hands over to the swap script: writes it into the private temporary folder, starts it,
    // announces willExitForUpdate (whose handlers save what must survive), arms the backstop
    // and asks the application to quit. The script's failure marker, for a later look should
    // the program still be running. Throws Failure::launch, with nothing changed, when the
    // script cannot be written or started.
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
