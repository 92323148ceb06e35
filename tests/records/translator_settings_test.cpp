/*
 * Checks three rules of the settings record: which speech vendor takes effect, what counts as
 * equal settings, and how strictly the usage rates are read. Equality has to notice a change in
 * any listed field, yet ignore differences that carry no meaning, such as Unicode composition or
 * the order in which model overrides were inserted.
 */
#include "records/translator_settings.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <functional>

using namespace aurelin;

namespace {

TEST(TranslatorSettingsTest, EffectiveSpeechVendorNeedsAGoogleKey)
{
    struct Case {
        SpeechVendor chosen;
        QString googleKey;
        SpeechVendor expected;
    };
    // Choosing Google takes effect only with a key that has something besides whitespace;
    // otherwise the result is OpenAI. The first key mixes ASCII blanks with the full-width space
    // U+3000, so trimming ASCII alone would wrongly keep Google. Choosing OpenAI stands whether or
    // not a Google key is present.
    const Case cases[] = {
        {SpeechVendor::google, QStringLiteral(" \n\t\u3000\r\n"), SpeechVendor::openAI},
        {SpeechVendor::google, QString(), SpeechVendor::openAI},
        {SpeechVendor::google, QStringLiteral(" AIza-key "), SpeechVendor::google},
        {SpeechVendor::openAI, QStringLiteral("AIza-key"), SpeechVendor::openAI},
        {SpeechVendor::openAI, QString(), SpeechVendor::openAI},
    };
    for (const auto& c : cases) {
        // The vendor is worked out from the two fields on request; the stored choice is not what
        // is compared here.
        TranslatorSettings settings;
        settings.speechVendor = c.chosen;
        settings.googleAPIKey = c.googleKey;
        EXPECT_EQ(settings.effectiveSpeechVendor(), c.expected) << qPrintable(c.googleKey);
    }
}

TEST(TranslatorSettingsTest, EveryFieldTakesPartInEquality)
{
    using S = TranslatorSettings;
    using Change = std::function<void(S&)>;
    // Each entry changes one field of a default record, so a failure names the field that the
    // comparison misses. A new field needs its own entry, since nothing here detects an omission.
    // The assigned value must differ from the default, or the entry fails although equality is
    // right; the flags are flipped instead, which works whatever their defaults are.
    const std::pair<const char*, Change> changes[] = {
        {"apiKey", [](S& s) { s.apiKey = QStringLiteral("sk-1"); }},
        {"models.base", [](S& s) { s.models.base.insert(QStringLiteral("fastText"), QStringLiteral("gpt-5-mini")); }},
        {"models.overrides",
         [](S& s) { s.models.overrides[QStringLiteral("coach")].insert(QStringLiteral("speech"), QStringLiteral("x")); }},
        {"activeMode", [](S& s) { s.activeMode = AppMode::coach; }},
        {"localASRPolicy", [](S& s) { s.localASRPolicy = LocalASRPolicy::disabled; }},
        {"assist", [](S& s) { s.assist.pace = AssistSetup::Pace::considered; }},
        {"coach", [](S& s) { s.coach.depth = CoachSetup::Depth::brief; }},
        {"coach.topic", [](S& s) { s.coach.topic = QStringLiteral("旅行问路"); }},
        {"speechVendor", [](S& s) { s.speechVendor = SpeechVendor::google; }},
        {"japaneseVoice", [](S& s) { s.japaneseVoice = QStringLiteral("alloy"); }},
        {"chineseVoice", [](S& s) { s.chineseVoice = QStringLiteral("alloy"); }},
        {"googleAPIKey", [](S& s) { s.googleAPIKey = QStringLiteral("g"); }},
        {"geminiAPIKey", [](S& s) { s.geminiAPIKey = QStringLiteral("g"); }},
        {"zorAPIKey", [](S& s) { s.zorAPIKey = QStringLiteral("z"); }},
        {"googleJapaneseVoice", [](S& s) { s.googleJapaneseVoice = QStringLiteral("ja-JP-Standard-A"); }},
        {"googleChineseVoice", [](S& s) { s.googleChineseVoice = QStringLiteral("cmn-CN-Standard-A"); }},
        {"speechRate", [](S& s) { s.speechRate = 1.1; }},
        {"usageRates.realtime", [](S& s) { s.usageRates.realtimePerMinuteUSD = 0.06; }},
        {"usageRates.input", [](S& s) { s.usageRates.inputPerMillionUSD = 2; }},
        {"usageRates.output", [](S& s) { s.usageRates.outputPerMillionUSD = 8; }},
        {"glossary", [](S& s) { s.glossary = QStringLiteral("見積もり"); }},
        {"sourceLanguage", [](S& s) { s.sourceLanguage = QStringLiteral("zh"); }},
        {"targetLanguage", [](S& s) { s.targetLanguage = TargetLanguage::japanese; }},
        {"chunkSeconds", [](S& s) { s.chunkSeconds = 0.9; }},
        {"captureMode", [](S& s) { s.captureMode = AudioCaptureMode::microphone; }},
        {"recognitionLanguage", [](S& s) { s.recognitionLanguage = RecognitionLanguage::japanese; }},
        {"replyLanguage", [](S& s) { s.replyLanguage = ReplyLanguage::chinese; }},
        {"liveEngine", [](S& s) { s.liveEngine = LiveInterpretationEngine::chunkedFallback; }},
        {"captionTextSize", [](S& s) { s.captionTextSize = CaptionTextSize::large; }},
        {"skin", [](S& s) { s.skin = Skin::night; }},
        {"perspective", [](S& s) { s.perspective = Perspective::solo; }},
        {"showFurigana", [](S& s) { s.showFurigana = !s.showFurigana; }},
        {"repairSource", [](S& s) { s.repairSource = !s.repairSource; }},
        {"learnGlossary", [](S& s) { s.learnGlossary = !s.learnGlossary; }},
        {"runningSummary", [](S& s) { s.runningSummary = !s.runningSummary; }},
        {"contextRepair", [](S& s) { s.contextRepair = !s.contextRepair; }},
        {"nameFromCalendar", [](S& s) { s.nameFromCalendar = !s.nameFromCalendar; }},
        {"separateChannels", [](S& s) { s.separateChannels = !s.separateChannels; }},
        {"refineFinishedSentences", [](S& s) { s.refineFinishedSentences = !s.refineFinishedSentences; }},
    };
    // The default record is compared with a second one first, because the inequalities below would
    // mean little if equal records already compared unequal.
    const TranslatorSettings original;
    EXPECT_EQ(original, TranslatorSettings{});
    for (const auto& [name, change] : changes) {
        // Starting from a fresh copy keeps earlier changes from piling up and hiding a field that
        // is not compared.
        TranslatorSettings changed = original;
        change(changed);
        EXPECT_NE(changed, original) << name;
        // Both operand orders are tried so that a one-sided comparison would show.
        EXPECT_NE(original, changed) << name;
    }
}

TEST(TranslatorSettingsTest, EqualityIgnoresCompositionAndOverrideOrder)
{
    // The strings of the two records differ in code units but are canonically equivalent. A plain
    // QString comparison would call them different, so equality must normalize both the glossary
    // and the nested coach material.
    TranslatorSettings a;
    TranslatorSettings b;
    // Precomposed against base letter plus combining mark.
    a.glossary = QStringLiteral("Café\nデータ");
    b.glossary = QStringLiteral("Cafe\u0301\nテ\u3099ータ");
    a.coach.material = QStringLiteral("ガ");
    b.coach.material = QStringLiteral("カ\u3099");

    const std::pair<QString, QString> jobs[] = {
        {QStringLiteral("fastText"), QStringLiteral("gpt-5-mini")},
        {QStringLiteral("strongText"), QStringLiteral("gpt-5")},
        {QStringLiteral("speech"), QStringLiteral("gpt-4o-mini-tts")},
    };
    for (const auto& [job, model] : jobs) {
        a.models.overrides[QStringLiteral("assist")].insert(job, model);
        a.models.overrides[QStringLiteral("coach")].insert(job, model);
    }
    // The second record gets the same pairs with both levels reversed: the jobs run backwards and
    // coach is filled before assist. Equality may therefore depend on which pairs exist, not on
    // the insertion sequence.
    for (auto it = std::rbegin(jobs); it != std::rend(jobs); ++it) {
        b.models.overrides[QStringLiteral("coach")].insert(it->first, it->second);
        b.models.overrides[QStringLiteral("assist")].insert(it->first, it->second);
    }
    EXPECT_EQ(a, b);

    // A trailing newline still counts as a difference: composition is ignored, whitespace is not.
    b.glossary += u'\n';
    EXPECT_NE(a, b);
}

TEST(UsageRatesTest, JsonRequiresAllThreeRates)
{
    // The aggregate order is realtime, input, output, whereas the written keys come out
    // alphabetically, as QJsonObject sorts them.
    const UsageRates rates{0.06, 2.5, 10};
    EXPECT_EQ(json::write(rates.toJson()),
              QByteArray(R"({"inputPerMillionUSD":2.5,"outputPerMillionUSD":10,"realtimePerMinuteUSD":0.06})"));
    EXPECT_EQ(UsageRates::fromJson(rates.toJson()), rates);

    // A missing, quoted or null rate each rejects the whole object, with no fallback to 0. A rate
    // of 0 has a meaning of its own in the estimates, so a silent default would change how usage
    // is priced.
    for (const char* text : {R"({"inputPerMillionUSD":1,"outputPerMillionUSD":2})",
                             R"({"realtimePerMinuteUSD":"0.06","inputPerMillionUSD":1,"outputPerMillionUSD":2})",
                             R"({"realtimePerMinuteUSD":null,"inputPerMillionUSD":1,"outputPerMillionUSD":2})"}) {
        EXPECT_THROW((void)UsageRates::fromJson(json::parseObject(text)), JsonError) << text;
    }
    EXPECT_THROW((void)UsageRates::fromJson(QJsonValue(3)), JsonError);
}

} // namespace
