#include "clients/wiring/model_wiring.h"

#include "clients/wiring/openai_voice.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace aurelin;

namespace {

using Row = ModelWiring::Row;
using Rate = Pricing::Rate;

const ModelWiring::Keys openAIOnly{true, false, false};
const ModelWiring::Keys allKeys{true, true, true};

TEST(ModelWiringTest, PriceLabelsPreferMinutesThenCharactersThenTokens)
{
    const std::pair<std::optional<Rate>, std::optional<QString>> cases[] = {
        {Pricing::rate(u"gpt-4o-mini-transcribe"), QStringLiteral("$0.003/分钟")},
        {Pricing::rate(u"gemini-3.5-live-translate"), QStringLiteral("$0.037/分钟")},
        {Pricing::rate(u"gpt-transcribe"), QStringLiteral("$0.004/分钟")},
        {Pricing::rate(u"google:ja-JP-Chirp3-HD-Aoede"), QStringLiteral("$30/百万字符（未核实）")},
        {Pricing::rate(u"google:cmn-CN-Standard-A"), QStringLiteral("$4/百万字符（未核实）")},
        {Pricing::rate(u"gpt-4.1-mini"), QStringLiteral("$0.40 / $1.60 每百万 token")},
        {Pricing::rate(u"gpt-5"), QStringLiteral("$1.25 / $10.00 每百万 token")},
        {Rate{0, 0.6, 0, 0, true}, QStringLiteral("$0.00 / $0.60 每百万 token（未核实）")},
        {Rate{}, std::nullopt},
        {Rate{0, 0, 0, 0, true}, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [rate, label] : cases) {
        EXPECT_EQ(ModelWiring::priceText(rate), label) << qPrintable(label.value_or(QStringLiteral("<none>")));
    }
}

TEST(ModelWiringTest, DefaultsWithAnOpenAIKeyAllWork)
{
    const TranslatorSettings settings;
    const std::vector<Row> rows = ModelWiring::rows(settings, openAIOnly);
    ASSERT_EQ(rows.size(), 7u);
    const auto cases = allCases<ModelJob>();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].job, cases[i]);
        EXPECT_EQ(rows[i].id(), toRaw(cases[i]));
        EXPECT_EQ(rows[i].model, ModelPreferences::builtInDefault(cases[i]));
        EXPECT_EQ(rows[i].vendorName, QStringLiteral("OpenAI"));
        EXPECT_EQ(rows[i].price, ModelWiring::priceText(Pricing::rate(rows[i].model)));
        EXPECT_FALSE(rows[i].problem);
        EXPECT_FALSE(rows[i].isOverridden);
    }
    EXPECT_EQ(rows[0].price, QStringLiteral("$0.034/分钟"));
    EXPECT_EQ(ModelWiring::summary(rows), QStringLiteral("OpenAI，7 项都能用"));

    const std::vector<Row> keyless = ModelWiring::rows(settings, ModelWiring::Keys{false, true, true});
    for (const Row& row : keyless) {
        EXPECT_EQ(row.problem, QStringLiteral("没填 OpenAI Key"));
    }
    EXPECT_EQ(ModelWiring::summary(keyless), QStringLiteral("7 项用不了，第一项是「实时同传」"));
}

TEST(ModelWiringTest, GeminiModelsNeedTheirKeyAndTheRightStreamingKind)
{
    struct Case {
        const char* name;
        ModelJob job;
        const char* model;
        ModelWiring::Keys keys;
        std::optional<QString> problem;
        QString summary;
    };
    const Case cases[] = {
        {"realtime source without -live", ModelJob::realtimeTranscribe, "gemini-3.5-transcribe", allKeys,
         QStringLiteral("实时原文要用带 -live 的流式模型"), QStringLiteral("实时原文：实时原文要用带 -live 的流式模型")},
        {"realtime source with -live", ModelJob::realtimeTranscribe, "gemini-3.5-transcribe-live", allKeys, std::nullopt,
         QStringLiteral("Gemini + OpenAI，7 项都能用")},
        {"-LIVE is not -live", ModelJob::realtimeTranscribe, "Gemini-3.5-Transcribe-LIVE", allKeys,
         QStringLiteral("实时原文要用带 -live 的流式模型"), QStringLiteral("实时原文：实时原文要用带 -live 的流式模型")},
        {"file job on a live model", ModelJob::fileTranscribe, "gemini-3.5-transcribe-live", allKeys,
         QStringLiteral("文件转写要用不带 -live 的模型"), QStringLiteral("文件转写：文件转写要用不带 -live 的模型")},
        {"file job on a file model", ModelJob::fileTranscribe, "gemini-3.5-transcribe", allKeys, std::nullopt,
         QStringLiteral("Gemini + OpenAI，7 项都能用")},
        {"realtime translation", ModelJob::realtimeTranslate, "gemini-3.5-live-translate", allKeys,
         QStringLiteral("实时同传只有 OpenAI 有边听边译的端点"), QStringLiteral("实时同传：实时同传只有 OpenAI 有边听边译的端点")},
        {"no Gemini key", ModelJob::fastText, "gemini-3.5-flash", openAIOnly, QStringLiteral("没填 Gemini Key"),
         QStringLiteral("快档文本：没填 Gemini Key")},
        {"a text job with the key", ModelJob::fastText, "gemini-3.5-flash", allKeys, std::nullopt,
         QStringLiteral("Gemini + OpenAI，7 项都能用")},
    };
    for (const Case& c : cases) {
        TranslatorSettings settings;
        settings.models.set(QString::fromUtf8(c.model), c.job);
        const std::vector<Row> rows = ModelWiring::rows(settings, c.keys);
        const Row& row = rows[std::size_t(c.job)];
        EXPECT_EQ(row.vendorName, QStringLiteral("Gemini")) << c.name;
        EXPECT_EQ(row.problem, c.problem) << c.name;
        EXPECT_EQ(ModelWiring::summary(rows), c.summary) << c.name;
    }
}

TEST(ModelWiringTest, GoogleSpeaksOnlyWithAGoogleKeyAndVendor)
{
    TranslatorSettings settings;
    settings.speechVendor = SpeechVendor::google;
    settings.googleJapaneseVoice = QStringLiteral("ja-JP-Chirp3-HD-Aoede");
    settings.googleAPIKey = QStringLiteral(" \n");
    EXPECT_EQ(ModelWiring::rows(settings, allKeys).back().vendorName, QStringLiteral("OpenAI"));

    settings.googleAPIKey = QStringLiteral("AIza-key");
    settings.models.set(QStringLiteral("gemini-3.5-transcribe-live"), ModelJob::realtimeTranscribe);
    std::vector<Row> rows = ModelWiring::rows(settings, ModelWiring::Keys{false, true, false});
    EXPECT_EQ(rows.back(), (Row{ModelJob::speech, QStringLiteral("ja-JP-Chirp3-HD-Aoede"), QStringLiteral("Google 语音"),
                                QStringLiteral("$30/百万字符（未核实）"), std::nullopt, false}));
    // Without an OpenAI key the OpenAI jobs fail, but not the Google voice nor the Gemini stream.
    EXPECT_EQ(ModelWiring::summary(rows), QStringLiteral("5 项用不了，第一项是「实时同传」"));

    for (Row& row : rows) {
        row.problem.reset();
    }
    EXPECT_EQ(ModelWiring::summary(rows), QStringLiteral("Gemini + Google 语音 + OpenAI，7 项都能用"));
}

TEST(ModelWiringTest, OnlyTheActiveModesOwnOverrideCounts)
{
    TranslatorSettings settings;
    settings.activeMode = AppMode::assist;
    settings.models.set(QStringLiteral("gpt-4.1"), ModelJob::fastText, AppMode::assist);
    settings.models.set(QStringLiteral("gpt-5-mini"), ModelJob::strongText, AppMode::coach);
    settings.models.set(QStringLiteral("gpt-4.1"), ModelJob::coachAnswer);
    const std::vector<Row> rows = ModelWiring::rows(settings, openAIOnly);
    EXPECT_TRUE(rows[std::size_t(ModelJob::fastText)].isOverridden);
    EXPECT_EQ(rows[std::size_t(ModelJob::fastText)].model, QStringLiteral("gpt-4.1"));
    EXPECT_EQ(rows[std::size_t(ModelJob::fastText)].price, QStringLiteral("$2.00 / $8.00 每百万 token"));
    EXPECT_FALSE(rows[std::size_t(ModelJob::strongText)].isOverridden);
    EXPECT_EQ(rows[std::size_t(ModelJob::strongText)].model, QStringLiteral("gpt-5"));
    EXPECT_FALSE(rows[std::size_t(ModelJob::coachAnswer)].isOverridden);

    settings.models.set(QStringLiteral("my-own-model"), ModelJob::fastText, AppMode::assist);
    EXPECT_FALSE(ModelWiring::rows(settings, openAIOnly)[std::size_t(ModelJob::fastText)].price);
}

TEST(OpenAIVoiceTest, TheStudioListsElevenVoicesInOrder)
{
    const std::vector<OpenAIVoice>& voices = OpenAIVoice::all();
    QStringList names;
    for (const OpenAIVoice& voice : voices) {
        names.append(voice.id());
    }
    EXPECT_EQ(names, (QStringList{"alloy", "ash", "ballad", "coral", "echo", "fable", "nova", "onyx", "sage", "shimmer", "verse"}));
    EXPECT_EQ(voices[9], (OpenAIVoice{QStringLiteral("shimmer"), QStringLiteral("女声，柔和，偏温")}));
    EXPECT_EQ(QSet<OpenAIVoice>(voices.begin(), voices.end()).size(), 11);
}

} // namespace
