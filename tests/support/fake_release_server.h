#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace aurelin::testing {

// The maker's GitHub releases as the fake `gh` (aurelin_fake_gh) sees them, on a FakeHttpServer
// on 127.0.0.1. The fake tool posts each command line and environment here and acts out the
// answer, fetching downloaded assets over HTTP; large assets stream through the socket.
class FakeReleaseServer {
public:
    struct Asset {
        QString name;
        QByteArray bytes;
    };

    struct Release {
        QString tag;
        // The name; without one the key is left out, or written as null with nullName.
        std::optional<QString> name;
        bool nullName = false;
        bool draft = false;
        std::optional<QString> body;
        std::vector<Asset> assets;
    };

    // What the tool prints and how it ends.
    struct Answer {
        QByteArray standardOutput;
        QByteArray standardError;
        int exitCode = 0;
        bool crash = false; // ended by a signal after printing
        bool hold = false;  // never answered: the tool waits until it is killed

        // gh's own words for its failures.
        [[nodiscard]] static Answer failure(const QByteArray& standardError, int exitCode = 1);
        [[nodiscard]] static Answer httpNotFound();     // "HTTP 404: Not Found (…)"
        [[nodiscard]] static Answer releaseNotFound();  // "release not found"
        [[nodiscard]] static Answer notLoggedIn();      // "… please run:  gh auth login …"
    };

    // The three commands the updater runs.
    enum class Command { list, view, download };

    // One command line the tool received.
    struct Received {
        QStringList arguments;
        QMap<QString, QString> environment;
    };

    // Releases of repository; every other repository is "HTTP 404: Not Found".
    explicit FakeReleaseServer(QString repository);

    bool listen();
    // The value of AURELIN_FAKE_GH_SERVER for the tool.
    [[nodiscard]] QByteArray address() const;

    // Releases in the order gh lists them (newest first on GitHub).
    void addRelease(Release release);
    // Every later run of that command gets this answer instead of the releases' rendering.
    void script(Command command, Answer answer);

    [[nodiscard]] const std::vector<Received>& received() const { return received_; }
    // Requests for assets, by asset name.
    [[nodiscard]] QStringList fetchedAssets() const;

    // The built fake tool.
    [[nodiscard]] static QString fakeGhProgram();
    // Links the fake tool as folder/gh and returns that path.
    [[nodiscard]] static QString installFakeGh(const QString& folder);

private:
    FakeHttpServer::Response handle(const FakeHttpServer::Request& request);
    Answer answer(const QStringList& arguments, QJsonArray& downloads) const;
    [[nodiscard]] const Release* release(const QString& tag) const;

    QString repository_;
    FakeHttpServer http_;
    std::vector<Release> releases_;
    QMap<Command, Answer> scripted_;
    std::vector<Received> received_;
    QStringList fetched_;
};

} // namespace aurelin::testing
