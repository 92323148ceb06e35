#include "views/settings/voice_studio.h"

#include "base/user_defaults.h"
#include "clients/wiring/openai_voice.h"
#include "session/core/voice_catalogue.h"
#include "settings_sheet_scene.h"
#include "support/mp3_tone.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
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

GoogleVoice voice(const QString& name, const QString& gender = u"FEMALE"_s)
{
    return GoogleVoice{name, gender, {}};
}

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

// The colour a pixel shows where colour is drawn over an opaque base.
QColor over(const QColor& colour, const QColor& base)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + base.redF() * (1 - a)),
                            float(colour.greenF() * a + base.greenF() * (1 - a)),
                            float(colour.blueF() * a + base.blueF() * (1 - a)));
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected)
{
    const int worst = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                                std::abs(actual.blue() - expected.blue())});
    if (worst <= 2) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

Response held(Response response)
{
    response.hold = true;
    return response;
}

Response speech(const QByteArray& audio)
{
    return Response{200, {{"Content-Type", "audio/mpeg"}}, audio};
}

// The sheet open and its studio shown, with a private folder for scratch copies.
struct StudioScene : support::SettingsSheetScene {
    using SettingsSheetScene::SettingsSheetScene;

    VoiceStudio& show()
    {
        open();
        studio = openStudio();
        EXPECT_NE(studio, nullptr);
        return *studio;
    }

    [[nodiscard]] VoiceRow& openAIRow(const QString& name) const
    {
        for (VoiceRow* row : studio->openAIRows()) {
            if (row->name() == name) {
                return *row;
            }
        }
        throw std::runtime_error("no such row");
    }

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

    [[nodiscard]] QByteArray defaultsFile()
    {
        QFile file(fixture.temp.defaults().path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    [[nodiscard]] bool shows(const QWidget& widget) const { return widget.isVisibleTo(studio); }

    QTemporaryDir runtime;
    support::ScopedEnvironment runtimeFolder{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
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
    for (const auto& c : notes) {
        EXPECT_EQ(VoiceStudio::serviceNote(c.hasKey, c.vendor), c.note);
    }

    const struct {
        double rate;
        int steps;
    } rates[] = {{1.0, 100}, {0.9, 90}, {0.6, 60}, {1.4, 140}, {0.2, 60}, {3.0, 140}, {1.234, 123}, {1.006, 101}};
    for (const auto& c : rates) {
        EXPECT_EQ(VoiceStudio::rateSteps(c.rate), c.steps) << c.rate;
    }
    EXPECT_EQ(VoiceStudio::rateSteps(std::nan("")), 100);
    EXPECT_DOUBLE_EQ(VoiceStudio::rateOfSteps(87), 0.87);

    EXPECT_EQ(VoiceStudio::sampleLine(Language::japanese), u"「今日はいい天気ですね。明日の予定はもう決めましたか。」"_s);
    EXPECT_EQ(VoiceStudio::sampleLine(Language::chinese), u"「这句的意思是\"明天几点见面\"，对朋友这样说就可以。」"_s);
    EXPECT_EQ(VoiceStudio::fallbackNotice(std::nullopt), std::nullopt);
    EXPECT_EQ(VoiceStudio::fallbackNotice(u"HTTP 500"_s), u"上课时 Google 也在失败，正由 OpenAI 顶替：HTTP 500"_s);

    EXPECT_EQ(VoiceRow::previewSymbol(true), u"waveform"_s);
    EXPECT_EQ(VoiceRow::previewSymbol(false), u"play.circle.fill"_s);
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
    scene.vm->editSettings([](TranslatorSettings& settings) { settings.chineseVoice = u"coral"_s; });
    ASSERT_TRUE(coral.current());
    EXPECT_TRUE(scene.shows(coral.inUseMark()));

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
        row->render(&painter, {}, {}, QWidget::DrawChildren);
        painter.end();
        const QColor expected = row->current() ? over(withOpacity(palette.fill, 0.5), palette.ground) : palette.ground;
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

} // namespace
