/*
 * Checks how saved settings turn into TranslatorSettings and back, one rule per test: defaults for
 * absent keys, fallback to older keys, clamping, the environment's key and a full round trip. Most
 * tests put JSON values into a temporary defaults file, call SettingsPersistence::read on a
 * freshly reopened copy and compare single fields. Two call static functions of
 * SettingsPersistence directly instead. Tests that loop over rows share one file, so each row has
 * to call clear() before it stores anything, or the previous row's keys would still count.
 */
#include "session/core/settings_persistence.h"

#include "base/user_defaults.h"
#include "support/temp_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// A temporary defaults file.
class SettingsPersistenceTest : public ::testing::Test {
protected:
    // With no argument the environment is empty, so an OPENAI_API_KEY set on the machine running
    // the tests cannot leak into the result. The defaults are reopened on each call so that the
    // settings come from the file and not from an object still in memory.
    [[nodiscard]] SettingsPersistence::Stored read(const QProcessEnvironment& environment = {})
    {
        return SettingsPersistence::read(environment, temp.reopenDefaults());
    }
    void put(const QString& key, const QJsonValue& value)
    {
        // Through the file, as another build would have left it.
        UserDefaults defaults = temp.reopenDefaults();
        // The JSON type picks the setter, so the number 0 is stored as a number and not as false;
        // the show_furigana row with 0 depends on that. Anything else, null included, ends up as
        // text, and a null would become an empty string instead of an absent key.
        if (value.isBool()) {
            defaults.setBool(key, value.toBool());
        } else if (value.isDouble()) {
            defaults.setDouble(key, value.toDouble());
        } else {
            defaults.setString(key, value.toString());
        }
    }
    void clear()
    {
        UserDefaults defaults = temp.reopenDefaults();
        // The names come from the file itself, so keys that a test did not list are removed too.
        // keys() returns a list of its own, which the removals do not disturb.
        for (const QString& key : QJsonObject(readAll()).keys()) {
            defaults.remove(key);
        }
    }
    // A missing file or one that is not valid JSON gives an empty object, so clear() has nothing
    // to remove before the first write.
    [[nodiscard]] QJsonObject readAll() const
    {
        QFile file(temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    support::TempSupport temp;
};

// One row: store a value under key, then expect readsStored from field; with the key absent,
// expect readsAbsent.
struct KeyCase {
    const char* key;
    QJsonValue stored;
    QJsonValue readsStored;
    QJsonValue readsAbsent;
    // Returns a QJsonValue so that enums (by their raw name), numbers, Booleans and texts share
    // one comparison. The type counts as well: false does not equal 0.
    std::function<QJsonValue(const TranslatorSettings&)> field;
};

// Every key the settings read: what a stored value gives, and what its absence gives.
TEST_F(SettingsPersistenceTest, EveryKeyReadsItsValueOrItsDefault)
{
    using S = const TranslatorSettings&;
    // A key may appear in more than one row, because the file is emptied before each.
    const std::vector<KeyCase> cases{
        {"capture_mode", "microphone", "microphone", "mixed", [](S s) { return toRaw(s.captureMode); }},
        {"recognition_language", "japanese", "japanese", "auto", [](S s) { return toRaw(s.recognitionLanguage); }},
        {"target_language", "japanese", "japanese", "simplifiedChinese", [](S s) { return toRaw(s.targetLanguage); }},
        {"live_engine", "chunkedFallback", "chunkedFallback", "realtimeTranslation", [](S s) { return toRaw(s.liveEngine); }},
        {"caption_text_size", "large", "large", "medium", [](S s) { return toRaw(s.captionTextSize); }},
        {"chunk_seconds", 2.5, 2.5, 0.8, [](S s) { return s.chunkSeconds; }},
        {"skin", "night", "night", "indigo", [](S s) { return toRaw(s.skin); }},
        {"google_ja_voice", "ja-JP-Wavenet-C", "ja-JP-Wavenet-C", "ja-JP-Neural2-B", [](S s) { return s.googleJapaneseVoice; }},
        {"google_zh_voice", "cmn-CN-Wavenet-B", "cmn-CN-Wavenet-B", "cmn-CN-Wavenet-A", [](S s) { return s.googleChineseVoice; }},
        {"speech_vendor", "google", "google", "openAI", [](S s) { return toRaw(s.speechVendor); }},
        {"openai_ja_voice", "alloy", "alloy", "shimmer", [](S s) { return s.japaneseVoice; }},
        {"openai_zh_voice", "echo", "echo", "nova", [](S s) { return s.chineseVoice; }},
        {"speech_rate", 1.25, 1.25, 1.0, [](S s) { return s.speechRate; }},
        {"perspective", "solo", "solo", "shared", [](S s) { return toRaw(s.perspective); }},
        {"refine_sentences", false, false, true, [](S s) { return s.refineFinishedSentences; }},
        {"separate_channels", false, false, true, [](S s) { return s.separateChannels; }},
        {"show_furigana", false, false, true, [](S s) { return s.showFurigana; }},
        {"repair_source", false, false, true, [](S s) { return s.repairSource; }},
        {"learn_glossary", false, false, true, [](S s) { return s.learnGlossary; }},
        {"running_summary", false, false, true, [](S s) { return s.runningSummary; }},
        {"name_from_calendar", true, true, false, [](S s) { return s.nameFromCalendar; }},
        {"context_repair", false, false, true, [](S s) { return s.contextRepair; }},
        {"rate_realtime_minute", 0.06, 0.06, 0.0, [](S s) { return s.usageRates.realtimePerMinuteUSD; }},
        {"rate_input_million", 2.5, 2.5, 0.0, [](S s) { return s.usageRates.inputPerMillionUSD; }},
        {"rate_output_million", 10.0, 10.0, 0.0, [](S s) { return s.usageRates.outputPerMillionUSD; }},
        {"glossary", "东京=東京", "东京=東京", "", [](S s) { return s.glossary; }},
        {"local_asr_policy", "disabled", "disabled", "onCloudFailure", [](S s) { return toRaw(s.localASRPolicy); }},
        // A number read as a Boolean, and texts that are no case name, count as what they read as.
        {"show_furigana", 0, false, true, [](S s) { return s.showFurigana; }},
        {"skin", "Night", "indigo", "indigo", [](S s) { return toRaw(s.skin); }},
        {"capture_mode", 1, "mixed", "mixed", [](S s) { return toRaw(s.captureMode); }},
    };
    for (const KeyCase& row : cases) {
        SCOPED_TRACE(row.key);
        clear();
        // Absence has to be checked before the put; afterwards the key is there and the default no
        // longer shows.
        EXPECT_EQ(row.field(read().settings), row.readsAbsent);
        put(QString::fromLatin1(row.key), row.stored);
        EXPECT_EQ(row.field(read().settings), row.readsStored);
    }
    // The last row leaves its capture_mode behind, so the file is emptied once more before the
    // settings as a whole are compared with a default-constructed TranslatorSettings.
    clear();
    EXPECT_EQ(read().settings, TranslatorSettings());
}

TEST_F(SettingsPersistenceTest, OlderSpeechRateAndPerspectiveKeysAreStillRead)
{
    // An empty optional means the key is not stored at all, which is a different case from a
    // stored 0.
    struct Case {
        std::optional<double> speechRate;
        std::optional<double> olderRate;
        double reads;
    };
    // A positive speech_rate wins: 1.1 beats the older 1.2. With 0 or no value the older key is
    // used, so 0 and 1.2 give 1.2. An older 0.92 still reads as 1.0, as do -1 with 0 and two
    // absent keys.
    for (const Case& row : {Case{0, 0.92, 1.0}, Case{0, 1.2, 1.2}, Case{std::nullopt, 1.2, 1.2}, Case{1.1, 1.2, 1.1},
                            Case{-1, 0, 1.0}, Case{std::nullopt, std::nullopt, 1.0}}) {
        clear();
        if (row.speechRate) {
            put(QStringLiteral("speech_rate"), *row.speechRate);
        }
        if (row.olderRate) {
            put(QStringLiteral("google_speaking_rate"), *row.olderRate);
        }
        // In the failure message -99 stands for a key that was not stored.
        EXPECT_EQ(read().settings.speechRate, row.reads) << row.speechRate.value_or(-99) << " " << row.olderRate.value_or(-99);
    }

    clear();
    // No clear() between these steps, on purpose: at the end the older key still says true, which
    // alone gives shared, so reading solo proves that the perspective key takes precedence.
    put(QStringLiteral("bidirectional_translation"), false);
    EXPECT_EQ(read().settings.perspective, Perspective::solo);
    put(QStringLiteral("bidirectional_translation"), true);
    EXPECT_EQ(read().settings.perspective, Perspective::shared);
    put(QStringLiteral("perspective"), QStringLiteral("solo"));
    EXPECT_EQ(read().settings.perspective, Perspective::solo);
    // Only read: neither older key is written or removed.
    EXPECT_TRUE(readAll().contains(QStringLiteral("bidirectional_translation")));
}

TEST_F(SettingsPersistenceTest, ChunkLengthsAreKeptWithinTheirRange)
{
    // Values that are not finite count as no value and give the default 0.8. Infinity is therefore
    // not clamped to the upper limit of 8.
    EXPECT_EQ(SettingsPersistence::normalizedChunkSeconds(std::nullopt), 0.8);
    EXPECT_EQ(SettingsPersistence::normalizedChunkSeconds(std::numeric_limits<double>::quiet_NaN()), 0.8);
    EXPECT_EQ(SettingsPersistence::normalizedChunkSeconds(std::numeric_limits<double>::infinity()), 0.8);
    EXPECT_EQ(SettingsPersistence::normalizedChunkSeconds(-std::numeric_limits<double>::infinity()), 0.8);

    struct Case {
        QJsonValue stored;
        double reads;
    };
    // Finite numbers are clamped to 0.5 through 8: 0.3 becomes 0.5 and 12 becomes 8. The text "2"
    // is not converted to a number and gives 0.8, the same as an absent key.
    for (const Case& row : {Case{0.3, 0.5}, Case{0.5, 0.5}, Case{12, 8.0}, Case{20, 8.0}, Case{8.0, 8.0},
                            Case{QStringLiteral("2"), 0.8}, Case{QJsonValue(), 0.8}}) {
        clear();
        // A null row means no key; put() would store it as an empty text.
        if (!row.stored.isNull()) {
            put(QStringLiteral("chunk_seconds"), row.stored);
        }
        EXPECT_EQ(read().settings.chunkSeconds, row.reads) << row.stored.toVariant().toString().toStdString();
    }
}

// The environment's key as it is; the stored keys come later, off the main thread, so until then
// an unchosen speech vendor is OpenAI.
TEST_F(SettingsPersistenceTest, TheEnvironmentsKeyIsTakenAsItIs)
{
    QProcessEnvironment environment;
    // The space and the line break are there to show that nothing is trimmed.
    environment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral(" sk-env\n"));
    const SettingsPersistence::Stored stored = read(environment);
    EXPECT_EQ(stored.settings.apiKey, QStringLiteral(" sk-env\n"));
    EXPECT_EQ(stored.settings.googleAPIKey, QString());
    EXPECT_EQ(stored.settings.speechVendor, SpeechVendor::openAI);

    put(QStringLiteral("speech_vendor"), QStringLiteral("google"));
    EXPECT_EQ(read().settings.speechVendor, SpeechVendor::google);
}

// What writeKeys writes reads back as the same settings.
TEST_F(SettingsPersistenceTest, WrittenKeysReadBackAsTheSameSettings)
{
    // Each value set below differs from its default. A key that was not written would read back as
    // the default and fail the final comparison.
    TranslatorSettings settings;
    settings.captureMode = AudioCaptureMode::systemAudio;
    settings.recognitionLanguage = RecognitionLanguage::chinese;
    settings.targetLanguage = TargetLanguage::japanese;
    settings.perspective = Perspective::solo;
    settings.liveEngine = LiveInterpretationEngine::chunkedFallback;
    settings.captionTextSize = CaptionTextSize::small;
    settings.skin = Skin::pine;
    settings.refineFinishedSentences = false;
    settings.separateChannels = false;
    settings.showFurigana = false;
    // Three different numbers, so that two rates swapped between writing and reading would be
    // noticed.
    settings.usageRates = {0.1, 2.0, 8.0};
    settings.repairSource = false;
    settings.learnGlossary = false;
    settings.runningSummary = false;
    settings.contextRepair = false;
    settings.nameFromCalendar = true;
    settings.googleJapaneseVoice = QStringLiteral("ja-JP-Standard-A");
    settings.googleChineseVoice = QStringLiteral("cmn-CN-Standard-B");
    settings.japaneseVoice = QStringLiteral("alloy");
    settings.chineseVoice = QStringLiteral("echo");
    settings.speechRate = 0.85;
    settings.speechVendor = SpeechVendor::google;
    UserDefaults defaults = temp.reopenDefaults();
    SettingsPersistence::writeKeys(settings, defaults);
    // readAll() opens the file directly, so the writes must have reached it first.
    defaults.waitForPendingWrites();
    // One key for each value set above, with usageRates taking three. The chunk length, the
    // glossary and the local ASR policy are not among them, which is why they keep their defaults
    // here. A key added to writeKeys changes this count.
    EXPECT_EQ(readAll().size(), 24);
    EXPECT_EQ(read().settings, settings);
}

TEST_F(SettingsPersistenceTest, AConversationIsTranslatedUnlessItIsAlreadyInTheTarget)
{
    struct Case {
        RecognitionLanguage language;
        TargetLanguage target;
        bool translates;
    };
    // Only a recognition language equal to the target turns translation off. With auto_ the spoken
    // language is not fixed, so both targets translate.
    for (const Case& row : {Case{RecognitionLanguage::auto_, TargetLanguage::simplifiedChinese, true},
                            Case{RecognitionLanguage::auto_, TargetLanguage::japanese, true},
                            Case{RecognitionLanguage::chinese, TargetLanguage::japanese, true},
                            Case{RecognitionLanguage::chinese, TargetLanguage::simplifiedChinese, false},
                            Case{RecognitionLanguage::japanese, TargetLanguage::simplifiedChinese, true},
                            Case{RecognitionLanguage::japanese, TargetLanguage::japanese, false}}) {
        EXPECT_EQ(SettingsPersistence::translatesThisConversation(row.language, row.target), row.translates)
            << toRaw(row.language).toStdString() << " → " << toRaw(row.target).toStdString();
    }
}

} // namespace
