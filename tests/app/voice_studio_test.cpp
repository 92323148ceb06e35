/*
 * Drives the voice studio, the dialog where speech service, voice and rate are chosen, through
 * real widgets backed by fake OpenAI and Google servers. The first two tests check pure rules and
 * texts without a window; the others build a scene, open the settings sheet and the studio in it,
 * press buttons, and then read the widgets, the view model's settings, the recorded requests and
 * the files on disk. A test that needs to see a fetch in progress holds the server's reply and
 * releases it later. Closing the studio ends its widgets' use, so a test that opens it again must
 * point the scene at the new one.
 */
#include "views/settings/voice_studio.h"

#include "base/user_defaults.h"
#include "clients/wiring/openai_voice.h"
#include "session/core/voice_catalogue.h"
#include "settings_sheet_scene.h"
#include "support/mp3_tone.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
#include "support/test_paths.h"
#include "views/design/link_button.h"
#include "views/design/segmented_picker.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"
#include "views/settings/form_label.h"
#include "views/settings/google_voice_list.h"
#include "views/settings/key_sections.h"
#include "views/settings/voice_row.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
namespace support = aurelin::testing;
using Language = SpeechSegment::Language;
using GoogleEndpoint = support::FakeGoogleSpeechService::Endpoint;
using OpenAIEndpoint = support::FakeOpenAIService::Endpoint;
using Response = support::FakeHttpServer::Response;

namespace {

using support::near;
using support::over;

// The third member of the result stays empty, so the language of such a voice can be read from its
// name alone. Most cases need a female voice, hence the default.
GoogleVoice voice(const QString& name, const QString& gender = u"FEMALE"_s)
{
    return GoogleVoice{name, gender, {}};
}

// Builds the voice array in the shape of the service's JSON. The language code is the first two
// dash-separated parts of the name: "ja-JP-Neural2-B" gives "ja-JP" and "cmn-CN-Wavenet-A" gives
// "cmn-CN". A name without that prefix would give a code that matches neither language of the
// studio.
QJsonArray serviceList(const std::vector<GoogleVoice>& voices)
{
    QJsonArray list;
    for (const GoogleVoice& v : voices) {
        list.append(QJsonObject{{u"name"_s, v.name}, {u"ssmlGender"_s, v.gender},
                                {u"languageCodes"_s, QJsonArray{v.name.section(u'-', 0, 1)}},
                                {u"naturalSampleRateHertz"_s, 24000}});
    }
    return list;
}

// Marks a reply to be kept back until the test calls release() on the server. This keeps a fetch
// open for as long as the test looks at the loading state, without any timing.
Response held(Response response)
{
    response.hold = true;
    return response;
}

// A raw audio body, as the OpenAI speech endpoint is faked here. Google's audio travels as base64
// inside JSON instead, see the synthesize reply further down.
Response speech(const QByteArray& audio)
{
    return Response{200, {{"Content-Type", "audio/mpeg"}}, audio};
}

// The sheet open and its studio shown, with a private folder for scratch copies.
struct StudioScene : support::SettingsSheetScene {
    using SettingsSheetScene::SettingsSheetScene;

    // Must run before the other helpers that use the studio pointer. A test that has to change
    // settings or script the list reply for the first loading does so before this call.
    VoiceStudio& show()
    {
        open();
        studio = openStudio();
        EXPECT_NE(studio, nullptr);
        return *studio;
    }

    // Looks the row up by voice name in the current studio. An unknown name throws, which ends the
    // test as a failure instead of handing back a null row. The reference is valid only as long as
    // that studio lives, so fetch it again after reopening.
    [[nodiscard]] VoiceRow& openAIRow(const QString& name) const
    {
        for (VoiceRow* row : studio->openAIRows()) {
            if (row->name() == name) {
                return *row;
            }
        }
        throw std::runtime_error("no such row");
    }

    // Returns copies of the requests to the speech path, in the order the server lists them.
    // Filtering by path keeps calls to other endpoints out of the counts that tests compare.
    [[nodiscard]] std::vector<support::FakeHttpServer::Request> speechRequests() const
    {
        std::vector<support::FakeHttpServer::Request> found;
        for (const auto& request : openAI.requests()) {
            if (request.path() == "/v1/audio/speech") {
                found.push_back(request);
            }
        }
        return found;
    }

    // Reads the raw bytes of the settings file, so two snapshots differ if anything at all was
    // written differently. A file that cannot be opened, for instance because nothing was saved
    // yet, counts as empty.
    [[nodiscard]] QByteArray defaultsFile()
    {
        QFile file(fixture.temp.defaultsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Asks whether the widget would be visible if the studio were, so the answer depends on the
    // hidden state of the widget and its parents below the studio, not on the window being on
    // screen.
    [[nodiscard]] bool shows(const QWidget& widget) const { return widget.isVisibleTo(studio); }

    // Must be declared before the environment member, whose initialiser takes this folder's path.
    // Members are destroyed in reverse order, so the folder outlives the environment setting. The
    // base class is constructed before both and so runs without this setting.
    QTemporaryDir runtime;
    support::ScopedEnvironment runtimeFolder{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    // Turns null by itself when the studio is deleted. The helpers dereference it, so a test that
    // closes and reopens the studio assigns the new one before using them again.
    QPointer<VoiceStudio> studio;
};

TEST(VoiceStudioTest, RulesOfFieldsNotesAndRates)
{
    const struct {
        SpeechVendor vendor;
        Language language;
        QString TranslatorSettings::*field;
    } fields[] = {
        {SpeechVendor::openAI, Language::japanese, &TranslatorSettings::japaneseVoice},
        {SpeechVendor::openAI, Language::chinese, &TranslatorSettings::chineseVoice},
        {SpeechVendor::google, Language::japanese, &TranslatorSettings::googleJapaneseVoice},
        {SpeechVendor::google, Language::chinese, &TranslatorSettings::googleChineseVoice},
    };
    // Each pair of service and language has its own settings field, so a voice picked for one pair
    // leaves the other three alone. Comparing member pointers proves which field is meant, even
    // where two fields hold equal values.
    for (const auto& c : fields) {
        EXPECT_EQ(VoiceStudio::voiceField(c.vendor, c.language), c.field);
    }

    const QString noKey = u"没有 Google Key，所以只有 OpenAI 这一家。想要专门训练日语的嗓子，去「设置 → 可选服务」填一个。"_s;
    const struct {
        bool hasKey;
        SpeechVendor vendor;
        QString note;
    } notes[] = {
        {false, SpeechVendor::openAI, noKey},
        {false, SpeechVendor::google, noKey},
        {true, SpeechVendor::openAI, u"英语底子的多语言通用嗓，中文自然，日语的音高重音读不准。"_s},
        {true, SpeechVendor::google, u"ja-JP 的嗓子只训练日语，音高重音（アクセント）准。日语建议用这家。"_s},
    };
    // Without a key the note is the same for both services; the service matters only once a key
    // exists.
    for (const auto& c : notes) {
        EXPECT_EQ(VoiceStudio::serviceNote(c.hasKey, c.vendor), c.note);
    }

    // Rates become whole hundredths, rounded and limited to 60 to 140. 1.234 gives 123 and 1.006
    // gives 101, which cutting off the decimals would turn into 100; 0.2 is raised to 60 and 3.0
    // lowered to 140.
    const struct {
        double rate;
        int steps;
    } rates[] = {{1.0, 100}, {0.9, 90}, {0.6, 60}, {1.4, 140}, {0.2, 60}, {3.0, 140}, {1.234, 123}, {1.006, 101}};
    for (const auto& c : rates) {
        EXPECT_EQ(VoiceStudio::rateSteps(c.rate), c.steps) << c.rate;
    }
    // NaN compares false with both limits, so limiting the range does not catch it, and turning it
    // into an integer is undefined. It has to be handled on its own and gives the normal rate,
    // 100.
    EXPECT_EQ(VoiceStudio::rateSteps(std::nan("")), 100);
    EXPECT_DOUBLE_EQ(VoiceStudio::rateOfSteps(87), 0.87);

    EXPECT_EQ(VoiceStudio::sampleLine(Language::japanese), u"「今日はいい天気ですね。明日の予定はもう決めましたか。」"_s);
    EXPECT_EQ(VoiceStudio::sampleLine(Language::chinese), u"「这句的意思是\"明天几点见面\"，对朋友这样说就可以。」"_s);
    EXPECT_EQ(VoiceStudio::fallbackNotice(std::nullopt), std::nullopt);
    EXPECT_EQ(VoiceStudio::fallbackNotice(u"HTTP 500"_s), u"上课时 Google 也在失败，正由 OpenAI 顶替：HTTP 500"_s);

    EXPECT_EQ(VoiceRow::previewSymbol(true), u"waveform"_s);
    EXPECT_EQ(VoiceRow::previewSymbol(false), u"play.circle.fill"_s);
    // The row under test is nova. With no preview running it is enabled; while nova itself is
    // fetched it stays enabled and shows as fetching; while alloy is fetched it is locked.
    const struct {
        std::optional<QString> previewing;
        bool enabled;
        bool fetching;
    } locks[] = {{std::nullopt, true, false}, {u"nova"_s, true, true}, {u"alloy"_s, false, false}};
    for (const auto& c : locks) {
        EXPECT_EQ(VoiceRow::previewEnabled(c.previewing, u"nova"_s), c.enabled);
        EXPECT_EQ(VoiceRow::isFetching(c.previewing, u"nova"_s), c.fetching);
    }
}

TEST(VoiceStudioTest, GoogleCaptionsTiersAndLanguageKeys)
{
    // The caption is the part after the last dash plus the gender, where that is known in either
    // letter case; neutral, empty and unspecified genders are left out. The tier comes from the
    // name, also regardless of case. "x-neural2-studio" counts as Neural2 although it ends in
    // "studio", so the order of the checks matters. "Kore" has no dash: the whole name is the
    // caption and the tier falls back to Standard.
    const struct {
        GoogleVoice voice;
        QString caption;
        QString tier;
    } cases[] = {
        {voice(u"cmn-CN-Wavenet-A"_s), u"A · 女"_s, u"WaveNet · 上一代"_s},
        {voice(u"ja-JP-Neural2-B"_s, u"male"_s), u"B · 男"_s, u"Neural2 · 够好，便宜"_s},
        {voice(u"ja-JP-Standard-C"_s, u"female"_s), u"C · 女"_s, u"Standard · 最便宜，机器味明显"_s},
        {voice(u"ja-JP-Chirp3-HD-Aoede"_s, u"NEUTRAL"_s), u"Aoede"_s, u"Chirp3-HD · 最自然，最贵"_s},
        {voice(u"ja-JP-Chirp-HD-F"_s, QString()), u"F"_s, u"Chirp3-HD · 最自然，最贵"_s},
        {voice(u"ja-JP-Studio-B"_s, u"SSML_VOICE_GENDER_UNSPECIFIED"_s), u"B"_s, u"Studio · 播音腔"_s},
        {voice(u"x-neural2-studio"_s), u"studio · 女"_s, u"Neural2 · 够好，便宜"_s},
        {voice(u"Kore"_s, u"MALE"_s), u"Kore · 男"_s, u"Standard · 最便宜，机器味明显"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GoogleVoiceList::googleCaption(c.voice), c.caption) << c.voice.name.toStdString();
        EXPECT_EQ(GoogleVoiceList::tierText(c.voice.tier()), c.tier) << c.voice.name.toStdString();
    }
    EXPECT_EQ(GoogleVoiceList::languageKey(Language::japanese), u"ja-JP"_s);
    EXPECT_EQ(GoogleVoiceList::languageKey(Language::chinese), u"cmn-CN"_s);

    // The guidance: five lines, only "API 密钥" in bold.
    const std::unique_ptr<QTextDocument> guidance = GoogleVoiceList::guidance();
    EXPECT_EQ(guidance->toPlainText().split(u'\n'),
              (QStringList{
                  u"对着上面那句话看："_s,
                  u"· 「API key not valid」：这串不是 API Key。在 Cloud Console 的「凭据」里，要的是 API 密钥那一类，不是服务账号 JSON，也不是 OAuth 客户端 ID。"_s,
                  u"· 「has not been used in project \u2026 or it is disabled」：这个项目没启用 Cloud Text-to-Speech API，按那句话里的链接开一下。"_s,
                  u"· 「API keys are not supported by this API」/ 403：这把 Key 被限制在别的 API 或别的项目上。"_s,
                  u"· 「billing」：项目没绑结算账号。"_s,
              }));
    // A fragment is a run of text with one format, so walking the fragments of each block collects
    // every bold run separately. Exactly one entry means that no other words are bold and that the
    // term is not split.
    QStringList bold;
    for (QTextBlock block = guidance->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold) {
                bold << it.fragment().text();
            }
        }
    }
    EXPECT_EQ(bold, QStringList{u"API 密钥"_s});
}

TEST(VoiceStudioTest, ChoosingAVoiceWritesOnlyItsField)
{
    StudioScene scene;
    VoiceStudio& studio = scene.show();
    EXPECT_EQ(studio.chrome().titleLabel().text(), u"挑音色"_s);
    ASSERT_NE(studio.chrome().subtitleLabel(), nullptr);
    EXPECT_EQ(studio.chrome().subtitleLabel()->text(),
              u"按 \u25B6\uFE0E 听一句真的示范——用的就是上课时那条调用，语速也是现在这个。"_s);
    EXPECT_EQ(studio.chrome().size(), QSize(640, 620));
    EXPECT_EQ(studio.language(), Language::japanese);
    EXPECT_EQ(studio.languagePicker().currentIndex(), 0);
    // The size is asserted, not just expected, because the loop below indexes the rows by the
    // catalogue's positions. Rows follow the catalogue's order and carry no tier label, which is
    // for Google voices.
    ASSERT_EQ(studio.openAIRows().size(), OpenAIVoice::all().size());
    for (std::size_t i = 0; i < OpenAIVoice::all().size(); ++i) {
        EXPECT_EQ(studio.openAIRows()[i]->name(), OpenAIVoice::all()[i].name);
        EXPECT_EQ(studio.openAIRows()[i]->captionLabel().text(), OpenAIVoice::all()[i].note);
        EXPECT_EQ(studio.openAIRows()[i]->tierLabel(), nullptr);
    }
    EXPECT_TRUE(scene.openAIRow(u"shimmer"_s).current()) << "the Japanese voice";

    support::press(studio.languagePicker().segment(1));
    EXPECT_EQ(studio.language(), Language::chinese);
    EXPECT_EQ(studio.sampleLabel().text(), VoiceStudio::sampleLine(Language::chinese));
    VoiceRow& nova = scene.openAIRow(u"nova"_s);
    VoiceRow& coral = scene.openAIRow(u"coral"_s);
    EXPECT_TRUE(nova.current()) << "the Chinese voice";
    // Nova is already the Chinese voice, and a current row hides its choose button. Moving the
    // setting to coral first makes the later press on nova a real change, and also shows that rows
    // follow a change made outside the studio.
    scene.vm->editSettings([](TranslatorSettings& settings) { settings.chineseVoice = u"coral"_s; });
    ASSERT_TRUE(coral.current());
    EXPECT_TRUE(scene.shows(coral.inUseMark()));

    // The expected value is a full copy of the settings with one field replaced. Comparing the
    // whole then proves that the press wrote nothing else, such as the Japanese voice or the
    // service.
    TranslatorSettings expected = scene.vm->settings();
    expected.chineseVoice = u"nova"_s;
    support::press(nova.chooseButton());
    EXPECT_EQ(scene.vm->settings(), expected);
    EXPECT_TRUE(nova.current());
    EXPECT_TRUE(scene.shows(nova.inUseMark()));
    EXPECT_FALSE(scene.shows(nova.chooseButton()));
    EXPECT_EQ(nova.captionLabel().font().weight(), QFont::DemiBold);
    EXPECT_FALSE(coral.current());
    EXPECT_TRUE(scene.shows(coral.chooseButton()));
    EXPECT_FALSE(scene.shows(coral.inUseMark()));
    // The current row's background is the fill at half strength; the others are clear.
    const Palette palette = designPalette(&nova);
    for (VoiceRow* row : {&nova, &coral}) {
        QImage image(row->size(), QImage::Format_ARGB32);
        image.fill(palette.ground);
        QPainter painter(&image);
        // Rendering with only the child flag leaves out the window background, so what lies under
        // the row is the ground colour filled in above. The current row should then give
        // half-strength fill blended over ground, and the other row plain ground.
        row->render(&painter, {}, {}, QWidget::DrawChildren);
        painter.end();
        const QColor expected = row->current() ? over(withOpacity(palette.fill, 0.5), palette.ground) : palette.ground;
        // The pixel is taken in the second line from the top, half way across, to read the
        // background and not the row's contents.
        EXPECT_TRUE(near(image.pixelColor(row->width() / 2, 1), expected)) << row->name().toStdString();
    }

    // Back to Japanese: shimmer again.
    support::press(studio.languagePicker().segment(0));
    EXPECT_EQ(studio.sampleLabel().text(), VoiceStudio::sampleLine(Language::japanese));
    EXPECT_TRUE(scene.openAIRow(u"shimmer"_s).current());
    EXPECT_FALSE(nova.current());

    // Every opening starts on Japanese.
    support::press(studio.languagePicker().segment(1));
    scene.view->voiceStudioDialog()->reject();
    scene.settle();
    VoiceStudio* again = scene.openStudio();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->language(), Language::japanese);
    EXPECT_EQ(again->languagePicker().currentIndex(), 0);
}

TEST(VoiceStudioTest, TheRateSliderGivesHundredthsAndTheLabelTwoDecimals)
{
    StudioScene scene;
    VoiceStudio& studio = scene.show();
    QSlider& slider = studio.rateSlider();
    EXPECT_EQ(slider.minimum(), 60);
    EXPECT_EQ(slider.maximum(), 140);
    EXPECT_EQ(studio.rateValue().text(), u"1.00"_s);
    const struct {
        int position;
        double rate;
        QString shown;
    } cases[] = {{60, 0.6, u"0.60"_s}, {90, 0.9, u"0.90"_s}, {123, 1.23, u"1.23"_s}, {140, 1.4, u"1.40"_s}, {100, 1.0, u"1.00"_s}};
    for (const auto& c : cases) {
        // Setting the value goes the same way as dragging: the position is divided by 100 and
        // stored at once, so 123 becomes 1.23. The label keeps two decimals, hence "0.60" and not
        // "0.6".
        slider.setValue(c.position);
        EXPECT_DOUBLE_EQ(scene.vm->settings().speechRate, c.rate);
        EXPECT_EQ(studio.rateValue().text(), c.shown);
    }
    // The keyboard steps by one hundredth and stops at the ends.
    slider.setValue(139);
    slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_DOUBLE_EQ(scene.vm->settings().speechRate, 1.4);
    // A stored rate off the grid shows on it, and is not rewritten by being shown.
    scene.vm->editSettings([](TranslatorSettings& settings) { settings.speechRate = 0.873; });
    EXPECT_EQ(slider.value(), 87);
    EXPECT_EQ(studio.rateValue().text(), u"0.87"_s);
    EXPECT_DOUBLE_EQ(scene.vm->settings().speechRate, 0.873);
}

TEST(VoiceStudioTest, PreviewsLockOtherVoicesSpeakTheLanguageAndUseTheCache)
{
    StudioScene scene;
    VoiceStudio& studio = scene.show();
    support::press(studio.languagePicker().segment(1));
    VoiceRow& nova = scene.openAIRow(u"nova"_s);
    VoiceRow& alloy = scene.openAIRow(u"alloy"_s);
    const QByteArray tone = support::mp3Tone(0.3, 440);

    // While nova's sample is held every other button is locked; pressing nova again asks again.
    scene.openAI.enqueue(OpenAIEndpoint::speech, held(speech(tone)));
    scene.openAI.enqueue(OpenAIEndpoint::speech, held(speech(tone)));
    support::press(nova.previewButton());
    ASSERT_TRUE(scene.openAI.http().waitForRequests(1));
    EXPECT_TRUE(nova.fetching());
    EXPECT_TRUE(nova.previewButton().isEnabled());
    for (VoiceRow* row : studio.openAIRows()) {
        if (row != &nova) {
            EXPECT_FALSE(row->previewButton().isEnabled()) << row->name().toStdString();
        }
    }
    support::press(nova.previewButton());
    ASSERT_TRUE(support::waitUntil([&] { return scene.speechRequests().size() == 2; }));
    // Having received both requests is not enough: both replies must be in the held state before
    // the single release below, which has to let both go.
    ASSERT_TRUE(support::waitUntil([&] { return scene.openAI.http().heldCount() == 2; }));
    for (const auto& request : scene.speechRequests()) {
        EXPECT_EQ(request.json().value(u"input"_s).toString(), VoiceCatalogue::sampleSentence(Language::chinese));
        EXPECT_EQ(request.json().value(u"voice"_s).toString(), u"nova"_s);
    }
    scene.openAI.http().release();
    // Waits for both signs of the end: the previewing name is cleared and a player exists. Either
    // one alone would not show that the sample was fetched and then played.
    ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->previewingVoiceName() && scene.vm->voicePreviewPlayer(); }));
    EXPECT_FALSE(nova.fetching());
    EXPECT_TRUE(alloy.previewButton().isEnabled());
    // The cache file name is made of service, language, voice and rate with two decimals. A change
    // in any of the four therefore leads to another file and a new fetch.
    const QString cached = scene.fixture.supportPath(u"voice-samples/openAI-chinese-nova-1.00.mp3"_s);
    EXPECT_TRUE(QFileInfo::exists(cached));

    // Cached: plays at once, no request, never fetching; the sample that played is stopped first.
    const auto requestsBefore = scene.speechRequests().size();
    const auto playedBefore = scene.fixture.previewQueue->inserted.size();
    support::press(nova.previewButton());
    EXPECT_FALSE(nova.fetching());
    EXPECT_EQ(scene.vm->previewingVoiceName(), std::nullopt);
    EXPECT_EQ(scene.speechRequests().size(), requestsBefore);
    EXPECT_EQ(scene.fixture.previewQueue->inserted.size(), playedBefore + 1);
    EXPECT_EQ(scene.fixture.previewQueue->queue.size(), 1u) << "the earlier sample stopped";

    // A sample that does not decode says so; the error goes with the next preview.
    scene.openAI.replySpeech(QByteArray("not audio at all"));
    support::press(alloy.previewButton());
    ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->previewingVoiceName(); }));
    EXPECT_TRUE(scene.shows(studio.previewErrorNotice()));
    EXPECT_EQ(studio.previewErrorNotice().text(), u"这段音频解不开——换个音色再试。"_s);
    EXPECT_EQ(studio.previewErrorNotice().textFormat(), Qt::PlainText);
    EXPECT_TRUE(studio.previewErrorNotice().textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(studio.previewErrorNotice().currentColour(), designPalette(&studio.previewErrorNotice()).negative);
    // Nova is cached, so the notice must be gone as soon as the press returns, before any reply
    // could arrive.
    support::press(nova.previewButton());
    EXPECT_FALSE(scene.shows(studio.previewErrorNotice()));

    // Back in Japanese the sample speaks Japanese.
    support::press(studio.languagePicker().segment(0));
    scene.openAI.replySpeech(tone);
    // The earlier attempt with alloy was in Chinese. The language is part of the cache name, so
    // this one sends a new request, the last in the list.
    support::press(alloy.previewButton());
    ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->previewingVoiceName(); }));
    EXPECT_EQ(scene.speechRequests().back().json().value(u"input"_s).toString(),
              VoiceCatalogue::sampleSentence(Language::japanese));
}

TEST(VoiceStudioTest, ClosingWhileFetchingKeepsTheSampleForNextTime)
{
    StudioScene scene;
    VoiceStudio& studio = scene.show();
    VoiceRow& ash = scene.openAIRow(u"ash"_s);
    // The reply is held so that the fetch is surely still running when the studio closes.
    scene.openAI.enqueue(OpenAIEndpoint::speech, held(speech(support::mp3Tone(0.3, 440))));
    support::press(ash.previewButton());
    ASSERT_TRUE(scene.openAI.http().waitForRequests(1));
    ASSERT_TRUE(ash.fetching());
    (void)studio;

    QTest::keyClick(scene.view->voiceStudioDialog(), Qt::Key_Escape);
    scene.settle();
    EXPECT_EQ(scene.view->voiceStudioDialog(), nullptr);
    EXPECT_FALSE(scene.view->state().showingVoiceStudio());
    // Closing ends the preview as far as the view model shows it, but the request itself goes on,
    // as the steps below prove.
    EXPECT_EQ(scene.vm->previewingVoiceName(), std::nullopt);

    const QString cached = scene.fixture.supportPath(u"voice-samples/openAI-japanese-ash-1.00.mp3"_s);
    ASSERT_TRUE(support::waitUntil([&] { return scene.openAI.http().heldCount() == 1; }));
    scene.openAI.http().release();
    ASSERT_TRUE(support::waitUntil([&] { return QFileInfo::exists(cached); }));
    // The file appears before any playback that might follow from it. Handling the pending events
    // gives a wrongly started player the chance to show up before the checks that there is none.
    QCoreApplication::processEvents();
    EXPECT_TRUE(scene.fixture.previewQueue->inserted.empty()) << "stored, not played";
    EXPECT_EQ(scene.vm->voicePreviewPlayer(), nullptr);

    VoiceStudio* again = scene.openStudio();
    ASSERT_NE(again, nullptr);
    // The lookup helper reads this pointer, and the first studio is closed, so the new one is set
    // before the row is fetched.
    scene.studio = again;
    const auto requests = scene.speechRequests().size();
    support::press(scene.openAIRow(u"ash"_s).previewButton());
    // Checked straight after the press: the sample kept from the closed studio is used, and the
    // player is given exactly that cache file.
    EXPECT_EQ(scene.speechRequests().size(), requests);
    ASSERT_EQ(scene.fixture.previewQueue->inserted.size(), 1u);
    EXPECT_EQ(scene.fixture.previewQueue->inserted.front()->fileUrl.toLocalFile(), cached);

    // Closing stops what plays, by any way.
    ASSERT_NE(scene.vm->voicePreviewPlayer(), nullptr);
    scene.view->voiceStudioDialog()->reject();
    scene.settle();
    EXPECT_EQ(scene.vm->voicePreviewPlayer(), nullptr);
    EXPECT_TRUE(scene.fixture.previewQueue->queue.empty());
}

TEST(VoiceStudioTest, WithoutAGoogleKeyOnlyOpenAIIsOffered)
{
    StudioScene scene;
    // Google is stored as the service although there is no key, a state that remains possible when
    // a key is removed after the choice was made.
    scene.vm->editSettings([](TranslatorSettings& settings) { settings.speechVendor = SpeechVendor::google; });
    VoiceStudio& studio = scene.show();
    EXPECT_FALSE(studio.servicePicker().isEnabled());
    EXPECT_EQ(studio.servicePicker().currentIndex(), int(SpeechVendor::google));
    // Segment 1 is OpenAI, as the press with a key further down shows. Here the picker is
    // disabled, so the press must leave the stored service alone.
    support::press(studio.servicePicker().segment(1));
    EXPECT_EQ(scene.vm->settings().speechVendor, SpeechVendor::google) << "the switch cannot be moved";
    EXPECT_EQ(studio.serviceNoteLabel().text(), VoiceStudio::serviceNote(false, SpeechVendor::google));
    // The stored service still picks the Google fields and list, which stays without voices.
    EXPECT_EQ(studio.selected(), scene.vm->settings().googleJapaneseVoice);
    EXPECT_TRUE(scene.shows(studio.googleList()));
    EXPECT_FALSE(scene.shows(studio.openAIList()));
    EXPECT_FALSE(studio.googleList().showsVoices());
    EXPECT_TRUE(scene.google.requests().empty()) << "nothing asked without a key";

    // With a key the switch moves and swaps the list.
    scene.vm->editSettings([&](TranslatorSettings& settings) { settings.googleAPIKey = scene.google.apiKey(); });
    EXPECT_TRUE(studio.servicePicker().isEnabled());
    EXPECT_EQ(studio.serviceNoteLabel().text(), VoiceStudio::serviceNote(true, SpeechVendor::google));
    support::press(studio.servicePicker().segment(1));
    EXPECT_EQ(scene.vm->settings().speechVendor, SpeechVendor::openAI);
    EXPECT_TRUE(scene.shows(studio.openAIList()));
    EXPECT_FALSE(scene.shows(studio.googleList()));
    EXPECT_EQ(studio.serviceNoteLabel().text(), VoiceStudio::serviceNote(true, SpeechVendor::openAI));

    // The lessons' fallback shows its reason.
    EXPECT_FALSE(scene.shows(studio.fallbackNoticeLabel()));
    // The fallback reason comes from the view model, not from the settings, and the notice appears
    // as soon as it is set.
    scene.vm->setGoogleSpeechFallback(u"HTTP 403"_s);
    EXPECT_TRUE(scene.shows(studio.fallbackNoticeLabel()));
    EXPECT_EQ(studio.fallbackNoticeLabel().text(), u"上课时 Google 也在失败，正由 OpenAI 顶替：HTTP 403"_s);
}

TEST(VoiceStudioTest, DoneSavesTheRateAndVoiceAndEscapeSavesNothing)
{
    StudioScene scene;
    VoiceStudio& studio = scene.show();
    support::press(studio.languagePicker().segment(1));
    support::press(scene.openAIRow(u"echo"_s).chooseButton());
    studio.rateSlider().setValue(85);
    // The snapshot is taken after the edits and just before Escape, so the comparison is about
    // what closing writes. The edits themselves stay in the view model's settings.
    const QByteArray before = scene.defaultsFile();
    QTest::keyClick(scene.view->voiceStudioDialog(), Qt::Key_Escape);
    scene.settle();
    EXPECT_EQ(scene.defaultsFile(), before);
    EXPECT_EQ(scene.vm->settings().chineseVoice, u"echo"_s) << "kept in the settings for the sheet's own save";

    VoiceStudio* again = scene.openStudio();
    ASSERT_NE(again, nullptr);
    scene.studio = again;
    support::press(again->languagePicker().segment(1));
    // The rate is not touched in this second studio. The 85 set before Escape is still in the
    // settings, so Done must store 0.85 together with the new voice.
    support::press(scene.openAIRow(u"ballad"_s).chooseButton());
    support::press(again->chrome().doneButton());
    scene.settle();
    EXPECT_EQ(scene.view->voiceStudioDialog(), nullptr);
    EXPECT_FALSE(scene.view->state().showingVoiceStudio());
    // A fresh reader on the same path sees what reached the file, not values kept in memory by the
    // view model.
    const UserDefaults stored(scene.fixture.temp.defaultsPath());
    EXPECT_EQ(stored.string(u"openai_zh_voice"_s), u"ballad"_s);
    EXPECT_EQ(stored.doubleValue(u"speech_rate"_s), 0.85);
}

TEST(VoiceStudioTest, DoneDuringAKeyReplacementKeepsTheStoredKey)
{
    const QString storedKey = u"AIza-stored"_s;
    // The key goes into the fake keychain while the scene is being built, so that the view model
    // already holds it at the check below. Putting it in afterwards would test a key that was
    // never loaded.
    StudioScene scene([&](support::ViewModelFixture& fixture) {
        fixture.processEnvironment.insert(u"VLM_KEYCHAIN_TESTS"_s, u"1"_s);
        fixture.keychain.put(SecretStore::service(), SecretStore::Location::google().account, storedKey.toUtf8());
    });
    ASSERT_EQ(scene.vm->settings().googleAPIKey, storedKey);
    scene.open();
    support::press(scene.form->categoryButton(SettingsForm::Group::optionalServices));
    // Starting a replacement empties the key in the settings while the keychain still has the old
    // one. This is the state in which saving everything would wipe the stored key.
    scene.form->optionalServices().googleRow().replaceButton().click();
    ASSERT_EQ(scene.vm->settings().googleAPIKey, QString());

    scene.studio = scene.openStudio();
    ASSERT_TRUE(scene.studio);
    scene.studio->rateSlider().setValue(120);
    support::press(scene.studio->chrome().doneButton());
    scene.settle();
    // Done saves the rate, 120 as 1.2, but must not carry the empty key into the keychain. The key
    // in the settings stays empty, so the user can go on typing the new one.
    EXPECT_EQ(scene.storedGoogle(), storedKey.toUtf8());
    EXPECT_EQ(scene.vm->settings().googleAPIKey, QString()) << "the replacement goes on";
    EXPECT_EQ(UserDefaults(scene.fixture.temp.defaultsPath()).doubleValue(u"speech_rate"_s), 1.2);
}

// The Google list of the scene's studio with the service's catalogue loaded.
struct GoogleScene : StudioScene {
    // Key and service are set before the studio exists, so it opens on the Google list and asks
    // for the voices right away. Tests therefore script the reply to that first request before
    // they call show().
    GoogleScene()
    {
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.googleAPIKey = google.apiKey();
            settings.speechVendor = SpeechVendor::google;
        });
    }

    // Names in the order of the rows on screen, so comparing the list checks sorting as well as
    // content.
    [[nodiscard]] QStringList rowNames() const
    {
        QStringList names;
        for (const VoiceRow* row : studio->googleList().rows()) {
            names << row->name();
        }
        return names;
    }
};

TEST(VoiceStudioTest, TheGoogleListShowsTheLanguagesVoicesTierByTier)
{
    GoogleScene scene;
    // The reply is mixed up on purpose. The rows must come by tier, from Chirp3-HD over Studio,
    // Neural2 and WaveNet to Standard, and by name within a tier: Neural2-B stands before
    // Neural2-C although the service sent C first.
    scene.google.replyVoices(serviceList({
        voice(u"ja-JP-Standard-A"_s), voice(u"ja-JP-Neural2-C"_s), voice(u"ja-JP-Wavenet-B"_s, u"MALE"_s),
        voice(u"ja-JP-Studio-B"_s), voice(u"ja-JP-Neural2-B"_s, u"MALE"_s), voice(u"ja-JP-Chirp3-HD-Aoede"_s),
    }));
    VoiceStudio& studio = scene.show();
    ASSERT_TRUE(support::waitUntil([&] { return studio.googleList().showsVoices(); }));
    EXPECT_EQ(scene.rowNames(), (QStringList{u"ja-JP-Chirp3-HD-Aoede"_s, u"ja-JP-Studio-B"_s, u"ja-JP-Neural2-B"_s,
                                             u"ja-JP-Neural2-C"_s, u"ja-JP-Wavenet-B"_s, u"ja-JP-Standard-A"_s}));
    const VoiceRow& wavenet = *studio.googleList().rows()[4];
    EXPECT_EQ(wavenet.captionLabel().text(), u"B · 男"_s);
    ASSERT_NE(wavenet.tierLabel(), nullptr);
    EXPECT_EQ(wavenet.tierLabel()->text(), u"WaveNet · 上一代"_s);
    EXPECT_EQ(wavenet.nameLabel().text(), u"ja-JP-Wavenet-B"_s);
    EXPECT_TRUE(studio.googleList().rows()[2]->current()) << "the stored Japanese Google voice";

    // Chinese has no voices here: the panel, without an error.
    support::press(studio.languagePicker().segment(1));
    EXPECT_FALSE(studio.googleList().showsVoices());
    ASSERT_NE(studio.googleList().statusText(), nullptr);
    EXPECT_EQ(studio.googleList().statusText()->text(), u"还没拿到音色列表。"_s);
    EXPECT_EQ(studio.googleList().errorNotice(), nullptr);
    EXPECT_NE(studio.googleList().retryButton(), nullptr);
    support::press(studio.languagePicker().segment(0));
    EXPECT_TRUE(studio.googleList().showsVoices());

    // A failed forced reload leaves the list and says nothing here.
    const VoiceRow* first = studio.googleList().rows().front();
    scene.google.replyError(GoogleEndpoint::voices, 500, u"backend down"_s, u"INTERNAL"_s);
    support::press(*studio.googleList().reloadButton());
    ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->isLoadingVoices(); }));
    // The failure is recorded in the view model, which proves that the reload did run and fail.
    // The list must nevertheless keep its voices and show no notice.
    ASSERT_TRUE(scene.vm->voiceListError().has_value());
    EXPECT_TRUE(studio.googleList().showsVoices());
    EXPECT_EQ(studio.googleList().rows().front(), first) << "the rows stay as they were";
    EXPECT_EQ(studio.googleList().errorNotice(), nullptr);

    // A Google preview goes to Google with the chosen voice.
    scene.google.replyAudio(support::mp3Tone(0.3, 440));
    // Row 1 is the Studio voice after sorting. Its full name goes into the cache file name, dashes
    // included.
    support::press(studio.googleList().rows()[1]->previewButton());
    ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->previewingVoiceName(); }));
    const QString sample = scene.fixture.supportPath(u"voice-samples/google-japanese-ja-JP-Studio-B-1.00.mp3"_s);
    EXPECT_TRUE(QFileInfo::exists(sample));

    // Clearing the cache while it plays: it plays on; the next preview fetches again.
    ASSERT_FALSE(scene.fixture.previewQueue->queue.empty());
    support::press(*studio.googleList().clearSamplesButton());
    // The whole sample folder is removed, while the player and its queue go on with the sample
    // already started.
    EXPECT_FALSE(QFileInfo::exists(scene.fixture.supportPath(u"voice-samples"_s)));
    EXPECT_FALSE(scene.fixture.previewQueue->queue.empty());
    EXPECT_NE(scene.vm->voicePreviewPlayer(), nullptr);
    // Google returns the audio as base64 in a JSON field. Holding this reply makes the fetching
    // state visible, which proves that the cleared sample is asked for again and not played from
    // the cache.
    scene.google.enqueue(GoogleEndpoint::synthesize, held(Response::json(
        200, QJsonDocument(QJsonObject{{u"audioContent"_s, QString::fromLatin1(support::mp3Tone(0.3, 440).toBase64())}}).toJson())));
    support::press(studio.googleList().rows()[1]->previewButton());
    EXPECT_TRUE(studio.googleList().rows()[1]->fetching());
    ASSERT_TRUE(support::waitUntil([&] { return scene.google.http().heldCount() == 1; }));
    scene.google.http().release();
    ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->previewingVoiceName(); }));
}

TEST(VoiceStudioTest, TheGooglePanelShowsLoadingAndThenWhyTheListIsMissing)
{
    GoogleScene scene;
    auto refusal = Response::json(400, QJsonDocument(QJsonObject{{u"error"_s, QJsonObject{
        {u"code"_s, 400}, {u"message"_s, u"API key not valid. Please pass a valid API key."_s}, {u"status"_s, u"INVALID_ARGUMENT"_s}}}}).toJson());
    // The refusal is held so that the panel can first be checked while loading, when it has a
    // status text but neither error nor retry button.
    scene.google.enqueue(GoogleEndpoint::voices, held(refusal));
    VoiceStudio& studio = scene.show();
    ASSERT_TRUE(scene.google.http().waitForRequests(1));
    GoogleVoiceList& list = studio.googleList();
    ASSERT_NE(list.statusText(), nullptr);
    EXPECT_EQ(list.statusText()->text(), u"正在问 Google 这个项目有哪些音色…"_s);
    EXPECT_EQ(list.retryButton(), nullptr);
    EXPECT_EQ(list.errorNotice(), nullptr);

    ASSERT_TRUE(support::waitUntil([&] { return scene.google.http().heldCount() == 1; }));
    scene.google.http().release();
    ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->isLoadingVoices(); }));
    // The parts are asked for again after loading instead of being kept from before, because they
    // come and go with the state: the retry button was null above and exists now.
    ASSERT_NE(list.statusText(), nullptr);
    EXPECT_EQ(list.statusText()->text(), u"还没拿到音色列表。"_s);
    ASSERT_NE(list.errorNotice(), nullptr);
    EXPECT_EQ(list.errorNotice()->text(), *scene.vm->voiceListError());
    ASSERT_NE(list.guidanceLabel(), nullptr);
    // The label holds HTML, so its text is read back through a document before it is compared with
    // the guidance. The check for asterisks further down makes sure that no raw bold marks reach
    // the screen.
    QTextDocument shown;
    shown.setHtml(list.guidanceLabel()->text());
    EXPECT_EQ(shown.toPlainText(), GoogleVoiceList::guidance()->toPlainText());
    EXPECT_TRUE(list.guidanceLabel()->text().contains(u"API 密钥"_s));
    EXPECT_FALSE(list.guidanceLabel()->text().contains(u"**"_s));
    ASSERT_NE(list.retryButton(), nullptr);
    EXPECT_EQ(list.retryButton()->text(), u"再取一次"_s);

    // "再取一次" fetches again and the voices replace the panel.
    scene.google.replyVoices(serviceList({voice(u"ja-JP-Neural2-B"_s, u"MALE"_s)}));
    // The same list object is used from here on: a successful retry swaps its panel for rows
    // without reopening the studio.
    support::press(*list.retryButton());
    ASSERT_TRUE(support::waitUntil([&] { return list.showsVoices(); }));
    EXPECT_EQ(scene.rowNames(), QStringList{u"ja-JP-Neural2-B"_s});
}

// The studio with the OpenAI list and with the Google list, in indigo light and in night.
TEST(VoiceStudioTest, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        for (const SpeechVendor vendor : {SpeechVendor::openAI, SpeechVendor::google}) {
            // A new scene for each picture keeps settings, windows and replies of one combination
            // out of the next. It starts on Google, which the following line overrides for the
            // OpenAI pictures.
            GoogleScene scene;
            scene.vm->editSettings([&](TranslatorSettings& settings) { settings.speechVendor = vendor; });
            scene.google.replyVoices(serviceList({voice(u"ja-JP-Chirp3-HD-Aoede"_s), voice(u"ja-JP-Neural2-B"_s, u"MALE"_s),
                                                  voice(u"ja-JP-Standard-A"_s)}));
            scene.open();
            // The skin is applied to the sheet before the studio opens, since the studio is a
            // window of its own and has to take over the skin of the sheet.
            WindowPainter::apply(scene.host->dialog(), skin, Appearance::light);
            VoiceStudio* studio = scene.openStudio();
            ASSERT_NE(studio, nullptr);
            scene.studio = studio;
            // Loading must be over and the fallback notice set before the grab, so that the
            // picture shows the finished list and the notice.
            ASSERT_TRUE(support::waitUntil([&] { return !scene.vm->isLoadingVoices(); }));
            scene.vm->setGoogleSpeechFallback(u"HTTP 429"_s);
            QCoreApplication::processEvents();
            // Its own window, drawn in the sheet's skin.
            EXPECT_EQ(studio->window()->palette().color(QPalette::Window),
                      WindowPainter::windowPalette(skin, effectiveAppearance(skin, Appearance::light)).color(QPalette::Window));
            EXPECT_EQ(skinOf(studio), skin);
            EXPECT_TRUE(studio->grab().save(
                QDir(folder).filePath(u"voice-studio-%1-%2.png"_s.arg(toRaw(vendor), toRaw(skin)))));
        }
    }
}

} // namespace
