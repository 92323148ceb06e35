/*
 * Pins the strings and small value types that the record code shares: raw values of the
 * enumerations and their order, conversion from text and JSON, the Chinese titles, error messages,
 * and equality of two record structs. The two helpers turn an enumeration and a list of literals
 * into QString vectors, so that a renamed, added or reordered case shows up as one failed
 * comparison. The remaining tests go through tables or single values and share no state.
 */
#include "base/json.h"
#include "records/enumerations.h"
#include "records/input_diagnostics_report.h"
#include "records/model_choice.h"
#include "records/model_preferences.h"
#include "records/skin.h"
#include "records/translator_error.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Walks allCases() and collects toRaw() of each value, so the result carries the declaration order
// as well as the names. Comparing whole vectors also catches a case that was added without its raw
// value being listed in the test.
template <RawEnum E>
std::vector<QString> rawValues()
{
    std::vector<QString> result;
    for (E value : allCases<E>()) {
        result.push_back(toRaw(value));
    }
    return result;
}

// Builds the expected side for rawValues(). fromLatin1() is enough because the raw values passed
// in are plain ASCII; a Chinese word given here would come out garbled.
std::vector<QString> words(std::initializer_list<const char*> list)
{
    std::vector<QString> result;
    for (const char* word : list) {
        result.push_back(QString::fromLatin1(word));
    }
    return result;
}

TEST(EnumerationsTest, RawValuesInDeclarationOrder)
{
    // Order is part of each comparison: swapping "system" and "microphone" fails even though both
    // names still exist.
    EXPECT_EQ(rawValues<CaptureChannel>(), words({"system", "microphone"}));
    EXPECT_EQ(rawValues<AudioCaptureMode>(), words({"mixed", "systemAudio", "microphone"}));
    EXPECT_EQ(rawValues<RecognitionLanguage>(), words({"auto", "chinese", "japanese"}));
    EXPECT_EQ(rawValues<TargetLanguage>(), words({"simplifiedChinese", "japanese"}));
    EXPECT_EQ(rawValues<Perspective>(), words({"solo", "shared"}));
    EXPECT_EQ(rawValues<CaptionTextSize>(), words({"small", "medium", "large"}));
    EXPECT_EQ(rawValues<LiveInterpretationEngine>(), words({"realtimeTranslation", "chunkedFallback"}));
    // The modes and the session labels below share the same four words, yet they are separate
    // enumerations and have to be kept in step by hand.
    EXPECT_EQ(rawValues<AppMode>(), words({"interpret", "record", "assist", "coach"}));
    EXPECT_EQ(rawValues<ConversationScene>(), words({"general", "assist", "coach"}));
    EXPECT_EQ(rawValues<SessionLabel>(), words({"interpret", "record", "assist", "coach"}));
    EXPECT_EQ(rawValues<RecordingKind>(), words({"manual", "live"}));
    EXPECT_EQ(rawValues<RecordingStatus>(),
              words({"ready", "recording", "transcribing", "translating", "complete", "failed"}));
    EXPECT_EQ(rawValues<RecordingFeedback>(), words({"none", "good", "bad"}));
    EXPECT_EQ(rawValues<AssistCaptionDisposition>(), words({"automatic", "mine", "theirs", "blocked"}));
    EXPECT_EQ(rawValues<ModelJob>(), words({"realtimeTranslate", "realtimeTranscribe", "fileTranscribe", "fastText",
                                             "strongText", "coachAnswer", "speech"}));
    EXPECT_EQ(rawValues<LocalASRPolicy>(), words({"disabled", "onCloudFailure"}));
    EXPECT_EQ(rawValues<SpeechVendor>(), words({"google", "openAI"}));
    EXPECT_EQ(rawValues<Skin>(), words({"indigo", "vermilion", "pine", "night"}));
}

TEST(EnumerationsTest, ConversionFromTextIsExact)
{
    EXPECT_EQ(fromRaw<AudioCaptureMode>(u"systemAudio"), AudioCaptureMode::systemAudio);
    // The enumerator carries an underscore because auto is a C++ keyword; the raw value has none,
    // and it is the raw value that counts in text and JSON.
    EXPECT_EQ(fromRaw<RecognitionLanguage>(u"auto"), RecognitionLanguage::auto_);
    EXPECT_EQ(fromRaw<RecordingKind>(u"live"), RecordingKind::live);
    // Neither case, nor word separator, nor surrounding blanks are forgiven. Code that takes text
    // from elsewhere has to trim it before calling fromRaw().
    for (QStringView bad : {u"SystemAudio", u"system_audio", u" systemAudio", u"systemAudio "}) {
        EXPECT_EQ(fromRaw<AudioCaptureMode>(bad), std::nullopt) << bad.toString().toStdString();
    }
    EXPECT_EQ(fromRaw<RecordingKind>(u"Live"), std::nullopt);
}

TEST(EnumerationsTest, JsonIsTheBareRawString)
{
    // Each value becomes a bare string, without an object around it, so medium and auto_ together
    // give ["medium","auto"].
    const QJsonArray array{json::toJson(CaptionTextSize::medium), json::toJson(RecognitionLanguage::auto_)};
    EXPECT_EQ(json::write(array), QByteArray(R"(["medium","auto"])"));
    EXPECT_EQ(json::decodeEnum<CaptionTextSize>(array.at(0)), CaptionTextSize::medium);
    // Unlike fromRaw(), which answers nullopt, decodeEnum() throws on an unknown string. The cast
    // to void marks the result as unused on purpose.
    EXPECT_THROW((void)json::decodeEnum<CaptionTextSize>(QJsonValue(QStringLiteral("huge"))), JsonError);
    // An object whose key happens to be a valid raw value is still refused: the value itself must
    // be a string.
    EXPECT_THROW((void)json::decodeEnum<CaptionTextSize>(QJsonValue(QJsonObject{{QStringLiteral("medium"), QJsonObject()}})),
                 JsonError);
}

TEST(EnumerationsTest, TitlesDetailsAndModeWords)
{
    EXPECT_EQ(title(RecognitionLanguage::auto_), QStringLiteral("自动"));
    EXPECT_EQ(detail(RecognitionLanguage::auto_), QStringLiteral("按假名逐句判断，中日混说也分得开"));
    EXPECT_EQ(title(RecognitionLanguage::chinese), QStringLiteral("中文"));
    EXPECT_EQ(detail(RecognitionLanguage::chinese), QStringLiteral("对方整场说中文"));
    EXPECT_EQ(title(RecognitionLanguage::japanese), QStringLiteral("日文"));
    EXPECT_EQ(detail(RecognitionLanguage::japanese), QStringLiteral("对方整场说日语"));
    EXPECT_EQ(title(Perspective::solo), QStringLiteral("单人视角"));
    EXPECT_EQ(detail(Perspective::solo), QStringLiteral("只翻对方的话。我说了什么我自己知道"));
    EXPECT_EQ(title(Perspective::shared), QStringLiteral("双人视角"));
    EXPECT_EQ(detail(Perspective::shared), QStringLiteral("两边都翻。给对方看，或核对自己说的对不对"));
    EXPECT_EQ(modeWord(SessionLabel::interpret), QStringLiteral("同传"));
    EXPECT_EQ(modeWord(SessionLabel::record), QStringLiteral("录音"));
    EXPECT_EQ(modeWord(SessionLabel::assist), QStringLiteral("助答"));
    EXPECT_EQ(modeWord(SessionLabel::coach), QStringLiteral("陪练"));
    EXPECT_EQ(thisSessionWord(SessionLabel::interpret), QStringLiteral("这场同传"));
    // The phrase is not modeWord() behind a fixed prefix. A recording takes 这段 where the other two
    // labels checked here take 这场.
    EXPECT_EQ(thisSessionWord(SessionLabel::record), QStringLiteral("这段录音"));
    EXPECT_EQ(thisSessionWord(SessionLabel::coach), QStringLiteral("这场陪练"));
}

// In recording mode the scene has no say: recording with coach still gives record. Only a
// conversation looks at it, so conversation with coach gives coach, and general stands for
// interpret.
TEST(EnumerationsTest, AppModeFromSessionModeAndScene)
{
    struct Case {
        SessionMode sessionMode;
        ConversationScene scene;
        AppMode expected;
    };
    const Case cases[] = {
        {SessionMode::recording, ConversationScene::general, AppMode::record},
        {SessionMode::recording, ConversationScene::assist, AppMode::record},
        {SessionMode::recording, ConversationScene::coach, AppMode::record},
        {SessionMode::conversation, ConversationScene::general, AppMode::interpret},
        {SessionMode::conversation, ConversationScene::assist, AppMode::assist},
        {SessionMode::conversation, ConversationScene::coach, AppMode::coach},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appMode(c.sessionMode, c.scene), c.expected);
    }
}

TEST(TranslatorErrorTest, MessagesByteForByte)
{
    struct Case {
        TranslatorError error;
        QString message;
    };
    // Some kinds put a fixed prefix before the detail, as in "429" becoming "OpenAI API 错误：429".
    // invalidResponse passes its text through unchanged, so a null detail leaves an empty message.
    // The last three take no detail and carry a fixed sentence.
    const Case cases[] = {
        {TranslatorError::recordingFailed(QStringLiteral("设备忙")), QStringLiteral("录音失败：设备忙")},
        {TranslatorError::apiError(QStringLiteral("429")), QStringLiteral("OpenAI API 错误：429")},
        {TranslatorError::invalidResponse(QStringLiteral("回复不是 JSON")), QStringLiteral("回复不是 JSON")},
        {TranslatorError::invalidResponse(QString()), QString()},
        {TranslatorError::missingAPIKey(),
         QStringLiteral("缺少 OpenAI API Key。请在设置里粘贴，或用 OPENAI_API_KEY 启动应用。")},
        {TranslatorError::microphoneUnavailable(), QStringLiteral("没有可用的麦克风输入设备。")},
        {TranslatorError::emptyTranscript(), QStringLiteral("这段音频没有检测到可识别的日语。")},
    };
    for (const auto& c : cases) {
        // Comparing UTF-8 bytes makes a null and an empty QString equal and treats differently
        // composed characters as different.
        EXPECT_EQ(c.error.errorDescription().toUtf8(), c.message.toUtf8());
        // what() must give the same message as errorDescription(), encoded in UTF-8, so handlers
        // that know only std::exception show the same text.
        EXPECT_STREQ(c.error.what(), c.message.toUtf8().constData());
    }
    // Thrown as the concrete type and caught as a reference to the base, which shows that AppError
    // handlers receive it with its message intact.
    try {
        throw TranslatorError::recordingFailed(QStringLiteral("x"));
    } catch (const AppError& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("录音失败：x"));
    }
}

TEST(RecordValuesTest, EqualityIsFieldByField)
{
    InputDiagnosticsReport a{InputDiagnosticsReport::Status::unavailable, QStringLiteral("t"), QStringLiteral("d"), std::nullopt};
    InputDiagnosticsReport b = a;
    EXPECT_EQ(a, b);
    // One optional field going from absent to set is enough to make two otherwise equal reports
    // differ.
    b.code = QStringLiteral("mixed_unavailable");
    EXPECT_NE(a, b);

    ModelPreferences p;
    p.base.insert(QStringLiteral("fastText"), QStringLiteral("gpt-4.1-mini"));
    p.base.insert(QStringLiteral("speech"), QStringLiteral("tts-1"));
    p.overrides[QStringLiteral("coach")].insert(QStringLiteral("coachAnswer"), QStringLiteral("gpt-5"));
    // Holds the same entries as p but fills them in another order, since the order of insertion
    // must not matter.
    ModelPreferences q;
    q.overrides[QStringLiteral("coach")].insert(QStringLiteral("coachAnswer"), QStringLiteral("gpt-5"));
    q.base.insert(QStringLiteral("speech"), QStringLiteral("tts-1"));
    q.base.insert(QStringLiteral("fastText"), QStringLiteral("gpt-4.1-mini"));
    EXPECT_EQ(p, q);
    // Looks like a statement without effect, but operator[] on a non-const Qt container inserts an
    // empty table for a missing key. An empty "assist" table therefore counts as a difference,
    // which is why set() must not leave one behind.
    q.overrides[QStringLiteral("assist")];
    EXPECT_NE(p, q);
}

} // namespace
