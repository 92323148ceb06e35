#include "session/revalidation/revalidation_configuration.h"

#include "base/clock.h"
#include "clients/client_outcome.h"
#include "clients/openai_client.h"
#include "records/translator_settings.h"
#include "support/fake_openai_service.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

using namespace aurelin;

namespace {

TranslatorSettings withSourceModel(const QString& model)
{
    TranslatorSettings settings;
    settings.models.set(model, ModelJob::realtimeTranscribe);
    return settings;
}

// Context repair on or off with a strong text model, and the reasoning effort expected.
struct EffortCase {
    bool contextRepair;
    QString strongModel;
    std::optional<QString> effort;

    [[nodiscard]] TranslatorSettings settings() const
    {
        TranslatorSettings settings;
        settings.contextRepair = contextRepair;
        settings.models.set(strongModel, ModelJob::strongText);
        return settings;
    }
};

TEST(RevalidationConfigurationTest, SourceTuningFollowsTheSourceModel)
{
    struct Case {
        QString resolvedModel;
        QString sourceModel;
        std::optional<qint64> turnLimit;
        std::optional<qint64> initialTurnLimit;
        bool tuned;
        bool reviewed; // with repairSource on
    };
    const Case cases[] = {
        {"gpt-realtime-whisper", "gpt-transcribe", 8, 3, true, true},
        {"gpt-transcribe-2", "gpt-transcribe-2", 8, 3, true, true},
        {"gpt-live-transcribe-mini", "gpt-live-transcribe-mini", 4, 4, true, false},
        {"gemini-live-2.5-flash", "gemini-live-2.5-flash", std::nullopt, std::nullopt, false, false},
        {"Gemini-live", "Gemini-live", 8, 8, true, false}, // prefixes are case-sensitive
        {"gpt-4o-transcribe", "gpt-4o-transcribe", 8, 8, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolvedModel.toStdString());
        TranslatorSettings settings = withSourceModel(c.resolvedModel);
        settings.repairSource = true;
        const RevalidationConfiguration configuration(settings);
        EXPECT_EQ(configuration.sourceModel, c.sourceModel);
        EXPECT_EQ(configuration.sourceTurnLimitSeconds, c.turnLimit);
        EXPECT_EQ(configuration.sourceInitialTurnLimitSeconds, c.initialTurnLimit);
        EXPECT_EQ(configuration.sourceContinuationPeak, c.tuned ? std::optional(0.003f) : std::nullopt);
        EXPECT_EQ(configuration.sourceContinuationRMS, c.tuned ? std::optional(0.0008) : std::nullopt);
        EXPECT_EQ(configuration.finalSourceAudioReviewModel, c.reviewed ? std::optional(c.sourceModel) : std::nullopt);
        EXPECT_EQ(configuration.finalSourceAudioReviewLimitSeconds, c.reviewed ? std::optional<qint64>(120) : std::nullopt);

        settings.repairSource = false;
        const RevalidationConfiguration withoutRepair(settings);
        EXPECT_EQ(withoutRepair.finalSourceAudioReviewModel, std::nullopt);
        EXPECT_EQ(withoutRepair.finalSourceAudioReviewLimitSeconds, std::nullopt);
    }
}

TEST(RevalidationConfigurationTest, ReasoningEffortOnlyWithContextRepairAndAReasoningModel)
{
    const EffortCase cases[] = {
        {false, "gpt-5", std::nullopt},
        {true, "gpt-5", QStringLiteral("minimal")},
        {true, "gpt-5.1-mini", QStringLiteral("minimal")},
        {true, "o3", QStringLiteral("minimal")},
        {true, "gpt-4.1", std::nullopt},
    };
    for (const EffortCase& c : cases) {
        SCOPED_TRACE(c.strongModel.toStdString());
        const TranslatorSettings settings = c.settings();
        const RevalidationConfiguration configuration(settings);
        EXPECT_EQ(configuration.strongTextModel, c.strongModel);
        EXPECT_EQ(configuration.contextRepairReasoningEffort, c.effort);
    }
}

// What the record keeps is the effort context repair's requests carried: the one a model took
// after refusing the profile's, or none for a model that takes none at all.
TEST(RevalidationConfigurationTest, ReasoningEffortIsTheOneTheClientSends)
{
    aurelin::testing::FakeOpenAIService service;
    ASSERT_TRUE(service.listen());
    QNetworkAccessManager session;
    ManualClock clock;
    const OpenAIClient client(session, ServiceEndpoint::fromUrl(service.baseUrl()), clock);
    const EffortCase cases[] = {
        {true, "gpt-5-chat-latest", std::nullopt},
        {true, "gpt-5-pro", QStringLiteral("high")},
        {true, "gpt-5", QStringLiteral("minimal")},
        {true, "gpt-4.1", std::nullopt},
        {false, "gpt-5.1", std::nullopt},
    };
    for (const EffortCase& c : cases) {
        SCOPED_TRACE(c.strongModel.toStdString());
        TranslatorSettings settings = c.settings();
        settings.apiKey = service.apiKey();
        service.replyText({QStringLiteral("摘要")});
        const auto summary =
            QCoro::waitFor(aurelin::testing::attempt(client.summarize(std::nullopt, {QStringLiteral("对方：开始吧。")}, settings)));
        EXPECT_EQ(summary.value, QStringLiteral("摘要"));

        RevalidationConfiguration configuration(settings);
        configuration.noteReasoningEffortOf(client);
        EXPECT_EQ(configuration.contextRepairReasoningEffort, c.effort);
        EXPECT_EQ(configuration.toJson().contains(QStringLiteral("contextRepairReasoningEffort")), c.effort.has_value());
    }
}

TEST(RevalidationConfigurationTest, CopiesSettingsAndHonoursTheActiveModesOverrides)
{
    TranslatorSettings settings;
    settings.models.set(QStringLiteral("gpt-realtime-translate"), ModelJob::realtimeTranslate);
    settings.models.set(QStringLiteral("assist-translate"), ModelJob::realtimeTranslate, AppMode::assist);
    settings.models.set(QStringLiteral("gemini-live"), ModelJob::realtimeTranscribe, AppMode::assist);
    settings.models.set(QStringLiteral("fast-one"), ModelJob::fastText);
    settings.activeMode = AppMode::assist;
    settings.recognitionLanguage = RecognitionLanguage::auto_;
    settings.targetLanguage = TargetLanguage::japanese;
    settings.perspective = Perspective::solo;
    settings.captureMode = AudioCaptureMode::systemAudio;
    settings.separateChannels = false;
    settings.refineFinishedSentences = false;
    settings.learnGlossary = false;
    settings.showFurigana = true;
    settings.glossary = QStringLiteral("  甲=乙\n");

    const RevalidationConfiguration configuration(settings);
    EXPECT_EQ(configuration.realtimeTranslationModel, QStringLiteral("assist-translate"));
    EXPECT_EQ(configuration.sourceModel, QStringLiteral("gemini-live"));
    EXPECT_EQ(configuration.sourceTurnLimitSeconds, std::nullopt);
    EXPECT_EQ(configuration.fastTextModel, QStringLiteral("fast-one"));
    EXPECT_EQ(configuration.language, QStringLiteral("auto"));
    EXPECT_EQ(configuration.targetLanguage, QStringLiteral("japanese"));
    EXPECT_EQ(configuration.perspective, QStringLiteral("solo"));
    EXPECT_EQ(configuration.captureMode, QStringLiteral("systemAudio"));
    EXPECT_FALSE(configuration.separateChannels);
    EXPECT_FALSE(configuration.refineSentences);
    EXPECT_FALSE(configuration.learnGlossary);
    EXPECT_TRUE(configuration.showFurigana);
    EXPECT_EQ(configuration.glossary, QStringLiteral("  甲=乙\n"));

    settings.activeMode = AppMode::interpret;
    EXPECT_EQ(RevalidationConfiguration(settings).realtimeTranslationModel, QStringLiteral("gpt-realtime-translate"));
}

} // namespace
