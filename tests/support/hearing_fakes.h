#pragma once

// Fakes of the transcription services that answer what they hear: each audio file sent to them is
// decoded and judged by its energy, and a file holding speech gets the next scripted text.

#include "support/fake_http_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <span>
#include <vector>

namespace aurelin::testing {

// Whether mono or interleaved samples hold speech: some 20 ms window (at sampleRate) whose RMS
// reaches 0.02 of full scale. The test sound server's silence and its keep-alive streams stay far
// below.
[[nodiscard]] bool holdsSpeech(std::span<const float> samples, int sampleRate);

// Answers "/v1/audio/transcriptions" as the service would for this conversation: the file of
// each request is decoded; one holding speech gets the next text of the script (a blank one once
// the script is used up), a silent one a blank text. Keeps every answer in the order given.
class ChunkTranscriber {
public:
    explicit ChunkTranscriber(QStringList script) : script_(std::move(script)) {}

    [[nodiscard]] FakeHttpServer::Response answer(const FakeHttpServer::Request& request);

    // The texts handed out for files holding speech, in order.
    [[nodiscard]] const QStringList& heard() const { return heard_; }
    [[nodiscard]] int silentFiles() const { return silent_; }
    [[nodiscard]] int unreadableFiles() const { return unreadable_; }

private:
    QTemporaryDir scratch_;
    QStringList script_;
    QStringList heard_;
    int silent_ = 0;
    int unreadable_ = 0;
    int files_ = 0;
};

} // namespace aurelin::testing
