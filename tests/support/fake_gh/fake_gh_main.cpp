// A stand-in for the GitHub command-line tool in the updater's tests. It sends its argument
// list and environment to the fake release server named by AURELIN_FAKE_GH_SERVER and acts
// out the answer: the assets to fetch into --dir, standard output, standard error and the exit
// status (or a signal).

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QUrl>

#include <csignal>
#include <cstdio>

namespace {

void writeAll(FILE* stream, const QByteArray& bytes)
{
    // The length is passed explicitly, so bytes after an embedded NUL go out too.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Without the flush, output still in stdio's buffer would be lost when main() ends the process
    // with a signal.
    std::fflush(stream);
}

void waitFor(QNetworkReply* reply)
{
    // A reply that has already finished does not emit finished() again, so entering the loop then
    // would hang.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Streams one asset into the file; a missing asset leaves no file, as gh downloads only what
// the release has.
void fetch(QNetworkAccessManager& network, const QUrl& url, const QString& path)
{
    QFile file(path);
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    // The lambda refers to locals of this function, which therefore has to block in waitFor()
    // until the transfer ends. Opening the file on the first data of a 200 keeps the body of a 404
    // off the disk.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            return;
        }
        if (!file.isOpen() && !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return;
        }
        file.write(reply->readAll());
    });
    waitFor(reply);
    // Takes what is left after the last readyRead. An asset of zero bytes brings no data to
    // trigger the lambda, so its file is created here.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        if (!file.isOpen()) {
            file.open(QIODevice::WriteOnly | QIODevice::Truncate); // an empty asset
        }
        file.write(reply->readAll());
    }
    reply->deleteLater();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Keeps a proxy configured on the machine from getting the requests meant for the server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QString server = qEnvironmentVariable("AURELIN_FAKE_GH_SERVER");
    if (server.isEmpty()) {
        writeAll(stderr, "fake gh: AURELIN_FAKE_GH_SERVER is not set\n");
        return 99;
    }
    const QStringList arguments = app.arguments().mid(1);

    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys()) {
        environment.insert(name, system.value(name));
    }
    const QJsonObject command{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                              {QStringLiteral("environment"), environment}};

    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server + QStringLiteral("/gh")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = network.post(request, QJsonDocument(command).toJson(QJsonDocument::Compact));
    waitFor(reply);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    // An HTTP error status such as 404 sets error() too. An answer of {} counts as none, so a
    // plain success needs at least one member, for example {"exitCode": 0}.
    if (reply->error() != QNetworkReply::NoError || answer.isEmpty()) {
        writeAll(stderr, "fake gh: no answer from the fake release server\n");
        return 98;
    }

    const QJsonArray downloads = answer.value(QStringLiteral("downloads")).toArray();
    if (!downloads.isEmpty()) {
        const qsizetype dirAt = arguments.indexOf(QStringLiteral("--dir"));
        // With the arguments "release", "download", "--dir", "/tmp/a", dirAt is 2 and the folder
        // is entry 3.
        const QString folder = dirAt >= 0 ? arguments.value(dirAt + 1) : QDir::currentPath();
        QDir().mkpath(folder);
        for (const QJsonValue& download : downloads) {
            const QJsonObject asset = download.toObject();
            fetch(network, QUrl(server + asset.value(QStringLiteral("path")).toString()),
                  QDir(folder).filePath(asset.value(QStringLiteral("name")).toString()));
        }
    }

    // Output follows the downloads, so a caller that sees it finds the files closed. Base64 lets
    // the JSON strings carry arbitrary bytes, and an absent member decodes to nothing.
    writeAll(stdout, QByteArray::fromBase64(answer.value(QStringLiteral("standardOutput")).toString().toLatin1()));
    writeAll(stderr, QByteArray::fromBase64(answer.value(QStringLiteral("standardError")).toString().toLatin1()));
    if (answer.value(QStringLiteral("crash")).toBool()) {
        // The default action of SIGTERM ends the process here, so the caller sees a death by
        // signal instead of an exit status.
        std::raise(SIGTERM);
    }
    return answer.value(QStringLiteral("exitCode")).toInt();
}
