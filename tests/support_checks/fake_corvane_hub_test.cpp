#include "support/fake_corvane_hub.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

using namespace aurelin::testing;

namespace {

// The console's server takes at most 20 MiB of audio in one upload.
TEST(FakeCorvaneHubTest, RefusesAudioPastTwentyMebibytes)
{
    FakeCorvaneHub hub;
    ASSERT_TRUE(hub.listen());
    QNetworkAccessManager manager;
    const auto upload = [&](qsizetype bytes) {
        QByteArray body;
        for (const auto& [name, value] : {std::pair<QByteArray, QByteArray>{"model", "active"},
                                          {"language", "auto"},
                                          {"response_format", "json"}}) {
            body += "--b\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        }
        body += "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
                "Content-Type: audio/mp4\r\n\r\n";
        body += QByteArray(bytes, 'a') + "\r\n--b--\r\n";
        QNetworkRequest request(QUrl(hub.transcriptionBase().toString() + QStringLiteral("/audio/transcriptions")));
        request.setRawHeader("X-Corvane-Hub", "1");
        request.setRawHeader("Content-Type", "multipart/form-data; boundary=b");
        QNetworkReply* reply = manager.post(request, body);
        // The event loop runs without pause: twenty megabytes move at its pace.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(reply->isFinished());
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    hub.replyTranscription(QStringLiteral("好"));
    EXPECT_EQ(upload(FakeCorvaneHub::maxAudioBytes), 200);
    EXPECT_EQ(upload(FakeCorvaneHub::maxAudioBytes + 1), 413);
}

} // namespace
