#include "support/hearing_fakes.h"

#include "support/test_sound.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace aurelin::testing {

bool holdsSpeech(std::span<const float> samples, int sampleRate)
{
    const std::size_t window = std::max<std::size_t>(1, std::size_t(sampleRate / 50));
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            sum += double(samples[i]) * double(samples[i]);
        }
        if (std::sqrt(sum / double(window)) >= 0.02) {
            return true;
        }
    }
    return false;
}

FakeHttpServer::Response ChunkTranscriber::answer(const FakeHttpServer::Request& request)
{
    const auto text = [](const QString& value) {
        return FakeHttpServer::Response::json(
            200, QJsonDocument(QJsonObject{{QStringLiteral("text"), value}}).toJson(QJsonDocument::Compact));
    };
    const std::optional<FakeHttpServer::Part> file = request.part("file");
    if (!file) {
        ++unreadable_;
        return text(QString());
    }
    const QString name = QString::fromUtf8(file->fileName.value_or("audio.wav"));
    const QString path = scratch_.filePath(QString::number(files_++) + QStringLiteral("-") + name.section('/', -1));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file->body) != file->body.size()) {
        ++unreadable_;
        return text(QString());
    }
    out.close();
    const std::optional<DecodedAudio> decoded = decodeAudioFile(path);
    QFile::remove(path);
    if (!decoded) {
        ++unreadable_;
        return text(QString());
    }
    if (!holdsSpeech(decoded->samples, decoded->sampleRate * std::max(decoded->channels, 1))) {
        ++silent_;
        return text(QString());
    }
    const QString next = heard_.size() < script_.size() ? script_[heard_.size()] : QString();
    heard_ << next;
    return text(next);
}

} // namespace aurelin::testing
