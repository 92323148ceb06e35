/*
 * Checks how an audio file is transcribed: which cloud service the model name leads to, when a
 * local server steps in after a failure, and which error the caller sees. Replies are queued on
 * the fake servers before the call that uses them; the call then takes its model, key and fallback
 * policy from the view model's settings. The outcome is read from the returned text or thrown
 * error, the requests the fakes received and the debug records gathered by a callback. Requests
 * and records add up over the calls of one test, so later counts and indexes include earlier
 * calls.
 */
#include "session/library/audio_processing_fixture.h"

#include "clients/transport_error.h"
#include "records/translator_error.h"
#include "support/await_task.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

constexpr double localTimeout = 90;

class FileTranscriptionTest : public support::AudioProcessingTest {
protected:
    FileTranscriptionTest() { audio = writeWav(QStringLiteral("clip.wav")); }

    void useModel(const QString& model)
    {
        // The model is stored for the file job under the mode active at this moment. transcribe()
        // reads the settings when it is called, so an edit has to come before the call it is meant
        // for.
        vm->editSettings([&](TranslatorSettings& s) { s.models.set(model, ModelJob::fileTranscribe, s.activeMode); });
    }
    void setPolicy(LocalASRPolicy policy)
    {
        vm->editSettings([&](TranslatorSettings& s) { s.localASRPolicy = policy; });
    }
    DebugCallback collect()
    {
        // The callback holds a pointer to the fixture, so a job given it has to end before the
        // test does.
        return [this](const OpenAIDebugLog& record) { records.push_back(record); };
    }
    QString transcribe(RecognitionLanguage language = RecognitionLanguage::japanese)
    {
        return support::awaitTask(library().transcribeFile(audio, vm->settings(), language, collect(), localTimeout));
    }
    // What transcribe() threw: its description, or "" when it did not throw.
    template <class Error>
    QString failure(RecognitionLanguage language = RecognitionLanguage::japanese)
    {
        // An exception of another type passes through and fails the test, so the template argument
        // also checks the type of the error.
        try {
            transcribe(language);
        } catch (const Error& error) {
            return error.errorDescription();
        }
        return {};
    }
    [[nodiscard]] std::vector<OpenAIDebugLog> recordsCoded(const QString& code) const
    {
        std::vector<OpenAIDebugLog> found;
        for (const OpenAIDebugLog& record : records) {
            if (record.code == code) {
                found.push_back(record);
            }
        }
        return found;
    }
    // The records of the local fallback, whatever their outcome.
    [[nodiscard]] std::vector<OpenAIDebugLog> fallbackRecords() const
    {
        std::vector<OpenAIDebugLog> found;
        for (const OpenAIDebugLog& record : records) {
            // The code is optional, so it is tested before it is read. The retry notice is named
            // on its own because its code lacks the prefix that the two outcomes, used and failed,
            // share.
            if (record.code && (*record.code == u"cloud_asr_local_retry" || record.code->startsWith(u"local_asr_"))) {
                found.push_back(record);
            }
        }
        return found;
    }
    [[nodiscard]] QJsonObject transcriptionConfig(std::size_t index) const
    {
        // The index counts the interaction requests since the start of the test; at() throws when
        // there was no such request.
        return gemini.requests(support::FakeGeminiService::Endpoint::interactions)
            .at(index)
            .json()
            .value(u"generation_config")
            .toObject()
            .value(u"transcription_config")
            .toObject();
    }

    QString audio;
    std::vector<OpenAIDebugLog> records;
};

TEST_F(FileTranscriptionTest, AGeminiModelInCapitalsTakesTheGeminiRoadWithLanguageAndGlossary)
{
    useModel(QStringLiteral("Gemini-3.5-Transcribe"));
    // Before any glossary: automatic language and no terms send neither list.
    gemini.replyInteraction({QStringLiteral(" 最初の文 ")});
    EXPECT_EQ(transcribe(RecognitionLanguage::auto_), QStringLiteral(" 最初の文 ")) << "returned as the service wrote it";
    const QJsonObject plain = transcriptionConfig(0);
    EXPECT_FALSE(plain.contains(u"language_codes"));
    EXPECT_FALSE(plain.contains(u"custom_vocabulary"));
    EXPECT_EQ(gemini.requests(support::FakeGeminiService::Endpoint::interactions).at(0).json().value(u"model").toString(),
              QStringLiteral("Gemini-3.5-Transcribe"));

    vm->liveTranscript()->attachGlossary({GlossaryTerm{QStringLiteral("佐藤"), QStringLiteral("砂糖"), QStringLiteral("佐藤")},
                                          GlossaryTerm{QStringLiteral("東京"), QStringLiteral("東京"), std::nullopt},
                                          GlossaryTerm{QStringLiteral("ABC"), QString(), QString()}},
                                         fixture.clock.now());
    // The first term's entry carries its misheard form in brackets and its target after the arrow.
    // The second term has two equal strings and no third, so it shrinks to the bare word.
    const QJsonArray vocabulary{QStringLiteral("佐藤（识别常写成：砂糖） → 佐藤"), QStringLiteral("東京"), QStringLiteral("ABC")};
    const std::vector<std::pair<RecognitionLanguage, QJsonArray>> languages{
        {RecognitionLanguage::chinese, QJsonArray{QStringLiteral("cmn-Hans-CN")}},
        {RecognitionLanguage::japanese, QJsonArray{QStringLiteral("ja-JP")}},
    };
    for (std::size_t i = 0; i < languages.size(); ++i) {
        gemini.replyInteraction({QStringLiteral("文")});
        EXPECT_EQ(transcribe(languages[i].first), QStringLiteral("文"));
        // Request 0 was the one sent before the glossary, so the Chinese run (i = 0) is request 1
        // and the Japanese run is request 2.
        const QJsonObject config = transcriptionConfig(i + 1);
        EXPECT_EQ(config.value(u"language_codes").toArray(), languages[i].second);
        EXPECT_EQ(config.value(u"custom_vocabulary").toArray(), vocabulary);
    }
    EXPECT_EQ(transcriptionRequests(), 0);
    EXPECT_EQ(records.back().title, QStringLiteral("Gemini 转写完成"));
}

// A blank key fails with its own text before anything is uploaded; the local server may step in.
TEST_F(FileTranscriptionTest, ABlankGeminiKeyFailsBeforeTheUploadAndTheLocalServerIsTriedNext)
{
    useModel(QStringLiteral("Gemini-3.5-Transcribe"));
    // U+3000 is the ideographic space, so the key counts as blank only if Unicode white space is
    // recognised, not just ASCII.
    vm->editSettings([](TranslatorSettings& s) { s.geminiAPIKey = QStringLiteral(" \u3000\n "); });
    const TranslatorError missing = TranslatorError::apiError(
        QStringLiteral("选了 Gemini-3.5-Transcribe，但没有填 Gemini Key。在设置页「可选服务」里填。"));

    setPolicy(LocalASRPolicy::disabled);
    EXPECT_EQ(failure<TranslatorError>(), missing.errorDescription());

    setPolicy(LocalASRPolicy::onCloudFailure);
    hub.replyTranscription(QStringLiteral("本地听写"), "sensevoice-small", "0123456789abcdef");
    EXPECT_EQ(transcribe(), QStringLiteral("本地听写"));
    // Covers both calls above: neither the refused one nor the one rescued locally reached Gemini.
    EXPECT_TRUE(gemini.requests().empty());

    const auto retry = recordsCoded(QStringLiteral("cloud_asr_local_retry"));
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(retry[0].category, DebugEvent::Category::transcription);
    EXPECT_EQ(retry[0].title, QStringLiteral("云端转写失败，尝试本地模型"));
    EXPECT_EQ(retry[0].details, missing.errorDescription());
    const auto used = recordsCoded(QStringLiteral("local_asr_fallback_used"));
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].level, DebugEvent::Level::success);
    EXPECT_EQ(used[0].title, QStringLiteral("已使用本地模型完成转写"));
    // The sixteen digits of the hub's reply are cut to the first twelve, the language is the
    // default of transcribe(), and 本地听写 has four characters.
    EXPECT_EQ(used[0].details, QStringLiteral("Corvane Hub · sensevoice-small @ 0123456789ab · 日文 · 4 字"));
}

// The OpenAI road fails (500); what the caller gets and what the local server sees.
TEST_F(FileTranscriptionTest, ACloudFailureIsRetriedLocallyOnlyWhenAllowedAndSurfacesWhenBothFail)
{
    // Queues a single failure, so it is called again before each transcription.
    const auto cloudFails = [&] {
        openAI.replyError(support::FakeOpenAIService::Endpoint::transcriptions, 500, QStringLiteral("upstream down"));
    };
    cloudFails();
    setPolicy(LocalASRPolicy::disabled);
    const QString cloudError = failure<AppError>();
    // failure() returns an empty string when nothing was thrown, so this proves the cloud call
    // failed before its text serves as the reference for the checks below.
    ASSERT_FALSE(cloudError.isEmpty());
    EXPECT_TRUE(fallbackRecords().empty());
    EXPECT_TRUE(hub.requests().empty());

    setPolicy(LocalASRPolicy::onCloudFailure);
    cloudFails();
    hub.replyTranscription(QStringLiteral("ローカル"), "whisper-large");
    EXPECT_EQ(transcribe(RecognitionLanguage::auto_), QStringLiteral("ローカル"));
    ASSERT_EQ(recordsCoded(QStringLiteral("local_asr_fallback_used")).size(), 1u);
    // This reply was queued without the digits, so the part after the @ is left out.
    EXPECT_EQ(recordsCoded(QStringLiteral("local_asr_fallback_used"))[0].details,
              QStringLiteral("Corvane Hub · whisper-large · 自动 · 4 字"));
    EXPECT_EQ(recordsCoded(QStringLiteral("cloud_asr_local_retry"))[0].details, cloudError);

    // Both fail: the cloud's error reaches the caller, the local one only the record.
    records.clear();
    cloudFails();
    hub.enqueue(support::FakeCorvaneHub::Endpoint::transcriptions,
                support::FakeHttpServer::Response::json(503, R"({"error":"model loading"})"));
    EXPECT_EQ(failure<AppError>(), cloudError);
    const auto unavailable = recordsCoded(QStringLiteral("local_asr_fallback_failed"));
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0].title, QStringLiteral("本地转写兜底不可用"));
    // The record must give the local server's own reason, not repeat the cloud's.
    EXPECT_NE(unavailable[0].details, cloudError);
    EXPECT_FALSE(unavailable[0].details.isEmpty());
    // One request from the successful fallback and one from the failed one: the run with the
    // policy disabled sent none, and the 503 was not tried again.
    EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(FileTranscriptionTest, ABlankOpenAITranscriptIsNotRetriedLocally)
{
    // The request itself succeeds here; only the text is blank, which is reported as an empty
    // transcript and not handed to the local server.
    openAI.replyTranscription(QStringLiteral(" \n "));
    try {
        transcribe();
        ADD_FAILURE() << "a blank transcript must fail";
    } catch (const TranslatorError& error) {
        // failure() yields only the description, so the error is caught here to check its case.
        EXPECT_EQ(error.errorCase(), TranslatorError::Case::emptyTranscript);
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(fallbackRecords().empty());
}

TEST_F(FileTranscriptionTest, ACancelledJobEndsCancelledWithoutALocalRetry)
{
    auto held = support::FakeHttpServer::Response::json(200, R"({"text":"太晚了"})");
    // The server keeps this answer back and the test does not release it, so the job cannot finish
    // by receiving the text.
    held.hold = true;
    openAI.http().enqueue(held);
    const CancelToken token;
    // Called directly because transcribe() passes no token and waits for the end. A QCoro task
    // starts running at once, so the job is under way before it is awaited.
    QCoro::Task<QString> running =
        library().transcribeFile(audio, vm->settings(), RecognitionLanguage::japanese, collect(), localTimeout, token);
    // Cancelling only once the server holds the request makes sure a request in flight is
    // interrupted, not a job that has yet to send one.
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }));
    token.cancel();
    try {
        support::awaitTask(std::move(running));
        ADD_FAILURE() << "a cancelled job must fail";
    } catch (const TransportError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    // A cancellation arrives as a transport error too, yet it must not count as a cloud failure
    // that calls for the local server.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(fallbackRecords().empty());
}

} // namespace
