#pragma once

#include "platform/planar_audio_buffer.h"
#include "platform/wav_file_writer.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/view_model_fixture.h"
#include "support/fake_corvane_hub.h"
#include "support/fake_gemini_service.h"
#include "support/fake_openai_service.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace aurelin::testing {

// A view model whose OpenAI, Gemini and local transcription requests go to fakes on 127.0.0.1,
// with the fakes' keys, and small WAV files to feed it.
class AudioProcessingTest : public ::testing::Test {
protected:
    // cap: what one transcription request may carry, below the services' own limits.
    explicit AudioProcessingTest(AudioFileLimits cap = {})
    {
        EXPECT_TRUE(openAI.listen());
        EXPECT_TRUE(gemini.listen());
        EXPECT_TRUE(hub.listen());
        fixture.fileTranscriptionCap = cap;
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        fixture.endpoints.gemini = ServiceEndpoint::fromUrl(gemini.restUrl());
        fixture.endpoints.localTranscription = ServiceEndpoint::fromUrl(hub.transcriptionBase());
        vm = fixture.makeViewModel();
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.apiKey = openAI.apiKey();
            settings.geminiAPIKey = gemini.apiKey();
        });
        EXPECT_TRUE(QDir().mkpath(fixture.temp.path(QStringLiteral("chunks"))));
    }

    [[nodiscard]] RecordingsLibrary& library() const { return vm->recordingsLibrary(); }

    // A tenth of a second (or seconds) of a tone as 16-bit mono WAV, named name in a folder of the
    // test's own. Tones differ by frequency, so a request names its file by its bytes.
    QString writeWav(const QString& name, double frequency = 440, double seconds = 0.1)
    {
        const QString path = fixture.temp.path(QStringLiteral("chunks/") + name);
        constexpr int rate = 16000;
        PlanarAudioBuffer buffer(1, rate, std::size_t(std::lround(seconds * rate)));
        for (std::size_t i = 0; i < buffer.channel(0).size(); ++i) {
            buffer.channel(0)[i] = float(0.2 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        }
        auto writer = WavFileWriter::create(path, PcmBufferView::SampleFormat::int16, 1, rate);
        EXPECT_TRUE(writer->writeFloat(buffer.view()));
        EXPECT_TRUE(writer->finish());
        return path;
    }
    [[nodiscard]] static QByteArray bytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Adds a recording to the list and gives its id.
    QUuid addRecording(RecordingEntry entry)
    {
        if (entry.id.isNull()) {
            entry.id = QUuid::createUuid();
        }
        entry.createdAt = fixture.clock.now();
        entry.updatedAt = entry.createdAt;
        const QUuid id = entry.id;
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(std::move(entry)); });
        return id;
    }
    [[nodiscard]] const RecordingEntry& recording(const QUuid& id) const { return recordingWithID(*vm, id); }
    [[nodiscard]] std::vector<DebugEvent> debugTitled(const QString& title) const
    {
        return debugEntriesTitled(*vm, title);
    }

    // Transcription requests the OpenAI fake received.
    [[nodiscard]] int transcriptionRequests() const { return requestsTo("/v1/audio/transcriptions"); }
    [[nodiscard]] int responsesRequests() const { return requestsTo("/v1/responses"); }

    FakeOpenAIService openAI;
    FakeGeminiService gemini;
    FakeCorvaneHub hub;
    ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;

private:
    [[nodiscard]] int requestsTo(const QByteArray& path) const
    {
        int count = 0;
        for (const FakeHttpServer::Request& request : openAI.requests()) {
            count += request.path() == path ? 1 : 0;
        }
        return count;
    }
};

} // namespace aurelin::testing
