#include "fake_release_server.h"

#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace aurelin::testing {
namespace {

// Large assets leave in pieces of this size, as a real download streams.
constexpr qint64 assetChunkBytes = 256 * 1024;

QString optionValue(const QStringList& arguments, const QString& option)
{
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 ? arguments.value(at + 1) : QString();
}

QStringList optionValues(const QStringList& arguments, const QString& option)
{
    QStringList values;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option) {
            values.append(arguments[i + 1]);
        }
    }
    return values;
}

} // namespace

FakeReleaseServer::Answer FakeReleaseServer::Answer::failure(const QByteArray& standardError, int exitCode)
{
    Answer answer;
    answer.standardError = standardError;
    answer.exitCode = exitCode;
    return answer;
}

FakeReleaseServer::Answer FakeReleaseServer::Answer::httpNotFound()
{
    return failure("HTTP 404: Not Found (https://api.github.com/repos/maker/private/releases?per_page=20)\n");
}

FakeReleaseServer::Answer FakeReleaseServer::Answer::releaseNotFound()
{
    return failure("release not found\n");
}

FakeReleaseServer::Answer FakeReleaseServer::Answer::notLoggedIn()
{
    return failure("To get started with GitHub CLI, please run:  gh auth login\n"
                   "Alternatively, populate the GH_TOKEN environment variable with a GitHub API authentication token.\n",
                   4);
}

FakeReleaseServer::FakeReleaseServer(QString repository) : repository_(std::move(repository))
{
    http_.setHandler([this](const FakeHttpServer::Request& request) { return handle(request); });
}

bool FakeReleaseServer::listen()
{
    return http_.listen();
}

QByteArray FakeReleaseServer::address() const
{
    return "http://127.0.0.1:" + QByteArray::number(http_.port());
}

void FakeReleaseServer::addRelease(Release release)
{
    releases_.push_back(std::move(release));
}

void FakeReleaseServer::script(Command command, Answer answer)
{
    scripted_.insert(command, std::move(answer));
}

QStringList FakeReleaseServer::fetchedAssets() const
{
    return fetched_;
}

QString FakeReleaseServer::fakeGhProgram()
{
    return aurelin::testing::fakeGhProgram();
}

QString FakeReleaseServer::installFakeGh(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("gh"));
    QFile::link(fakeGhProgram(), path);
    return path;
}

const FakeReleaseServer::Release* FakeReleaseServer::release(const QString& tag) const
{
    for (const Release& candidate : releases_) {
        if (candidate.tag == tag) {
            return &candidate;
        }
    }
    return nullptr;
}

FakeHttpServer::Response FakeReleaseServer::handle(const FakeHttpServer::Request& request)
{
    const QList<QByteArray> path = request.path().split('/');
    if (request.method == "GET" && path.size() == 4 && path[1] == "assets") {
        const std::size_t releaseIndex = path[2].toULong();
        const std::size_t assetIndex = path[3].toULong();
        if (releaseIndex >= releases_.size() || assetIndex >= releases_[releaseIndex].assets.size()) {
            return FakeHttpServer::Response::text(404, "no such asset");
        }
        const Asset& asset = releases_[releaseIndex].assets[assetIndex];
        fetched_.append(asset.name);
        FakeHttpServer::Response response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
        response.body = asset.bytes;
        response.chunkBytes = assetChunkBytes;
        return response;
    }

    const QJsonObject command = request.json();
    Received received;
    for (const QJsonValue& argument : command.value(QStringLiteral("arguments")).toArray()) {
        received.arguments.append(argument.toString());
    }
    const QJsonObject environment = command.value(QStringLiteral("environment")).toObject();
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        received.environment.insert(it.key(), it.value().toString());
    }
    received_.push_back(received);

    QJsonArray downloads;
    const Answer reply = answer(received.arguments, downloads);
    if (reply.hold) {
        FakeHttpServer::Response held;
        held.hold = true;
        return held;
    }
    const QJsonObject body{
        {QStringLiteral("standardOutput"), QString::fromLatin1(reply.standardOutput.toBase64())},
        {QStringLiteral("standardError"), QString::fromLatin1(reply.standardError.toBase64())},
        {QStringLiteral("exitCode"), reply.exitCode},
        {QStringLiteral("crash"), reply.crash},
        {QStringLiteral("downloads"), downloads},
    };
    return FakeHttpServer::Response::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeReleaseServer::Answer FakeReleaseServer::answer(const QStringList& arguments, QJsonArray& downloads) const
{
    std::optional<Command> command;
    if (arguments.value(0) == u"api") {
        command = Command::list;
    } else if (arguments.value(0) == u"release" && arguments.value(1) == u"view") {
        command = Command::view;
    } else if (arguments.value(0) == u"release" && arguments.value(1) == u"download") {
        command = Command::download;
    }
    if (!command) {
        return Answer::failure("unknown command \"" + arguments.join(u' ').toUtf8() + "\" for \"gh\"\n");
    }
    if (scripted_.contains(*command)) {
        return scripted_.value(*command);
    }

    Answer answer;
    if (*command == Command::list) {
        const QString expected = QStringLiteral("repos/") + repository_ + QStringLiteral("/releases?per_page=");
        const QString asked = arguments.value(1);
        bool numeric = false;
        const int limit = asked.mid(expected.size()).toInt(&numeric);
        if (!asked.startsWith(expected) || !numeric) {
            return Answer::httpNotFound();
        }
        QJsonArray rows;
        for (const Release& release : releases_) {
            if (rows.size() == limit) {
                break;
            }
            QJsonObject row{{QStringLiteral("tag_name"), release.tag}, {QStringLiteral("draft"), release.draft},
                            {QStringLiteral("prerelease"), false}};
            if (release.name) {
                row.insert(QStringLiteral("name"), *release.name);
            } else if (release.nullName) {
                row.insert(QStringLiteral("name"), QJsonValue::Null);
            }
            rows.append(row);
        }
        answer.standardOutput = QJsonDocument(rows).toJson(QJsonDocument::Compact) + "\n";
        return answer;
    }

    if (optionValue(arguments, QStringLiteral("--repo")) != repository_) {
        return Answer::httpNotFound();
    }
    const Release* found = release(arguments.value(2));
    if (!found) {
        return Answer::releaseNotFound();
    }
    if (*command == Command::view) {
        QJsonArray assets;
        for (const Asset& asset : found->assets) {
            assets.append(QJsonObject{{QStringLiteral("name"), asset.name}, {QStringLiteral("size"), asset.bytes.size()}});
        }
        QJsonObject view{{QStringLiteral("assets"), assets}};
        if (found->body) {
            view.insert(QStringLiteral("body"), *found->body);
        }
        answer.standardOutput = QJsonDocument(view).toJson(QJsonDocument::Indented);
        return answer;
    }

    const QStringList patterns = optionValues(arguments, QStringLiteral("--pattern"));
    const std::size_t releaseIndex = std::size_t(found - releases_.data());
    for (std::size_t i = 0; i < found->assets.size(); ++i) {
        if (patterns.contains(found->assets[i].name)) {
            downloads.append(QJsonObject{
                {QStringLiteral("name"), found->assets[i].name},
                {QStringLiteral("path"), QStringLiteral("/assets/%1/%2").arg(releaseIndex).arg(i)},
            });
        }
    }
    if (downloads.isEmpty()) {
        return Answer::failure("no assets match the file pattern\n");
    }
    return answer;
}

} // namespace aurelin::testing
