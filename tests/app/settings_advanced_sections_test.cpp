/*
 * Drives the advanced part of the settings sheet through its widgets: the model table per scope,
 * the read-out of what runs, the price rows and the local console rows. Each test builds an
 * AdvancedScene, which puts the sheet over a view model and a fake console, then types, clicks or
 * edits settings and compares texts, colours and stored values. Settings edits reach the view
 * model at once but the user defaults only through done(). Console replies have to be queued
 * before the sheet opens, because open() normally waits for the first answer. The last test saves
 * pictures of the sections instead of comparing texts.
 */
#include "views/settings/settings_form.h"

#include "../views/recording_url_opener.h"
#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "base/user_defaults.h"
#include "clients/wiring/model_wiring.h"
#include "session/core/settings_persistence.h"
#include "session/view_model_fixture.h"
#include "settings_sheet_scene.h"
#include "support/closed_port.h"
#include "support/fake_corvane_hub.h"
#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "views/design/disclosure_group.h"
#include "views/design/link_button.h"
#include "views/design/segmented_picker.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"
#include "views/settings/form_label.h"
#include "views/settings/local_model_section.h"
#include "views/settings/model_readout.h"
#include "views/settings/model_sections.h"
#include "views/settings/outside_pages.h"
#include "views/settings/price_sections.h"
#include "views/settings/settings_view.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
namespace support = aurelin::testing;
using Group = SettingsForm::Group;
using Section = SettingsForm::Section;
using SettingsAdvancedSectionsResponse = support::FakeHttpServer::Response;
using HubEndpoint = support::FakeCorvaneHub::Endpoint;
using DisplayStatus = SettingsView::CorvaneHubDisplayStatus;
using ModelScope = SettingsView::ModelScope;
using Rate = PriceRows::Rate;

namespace {

// Builds the body of the console's state answer. Without an ASR name the "asr" key is left out
// rather than sent empty: consoleState(true, std::nullopt) gives
// {"services":{"audio":true},"profiles":{"active":{"llm":"qwen"}}}. The name goes in unescaped, so
// it must not contain quotes or backslashes.
QByteArray consoleState(bool audio, const std::optional<QString>& asr)
{
    const QString active = asr ? uR"({"asr":"%1","llm":"qwen"})"_s.arg(*asr) : u"{\"llm\":\"qwen\"}"_s;
    // Both values go in through one arg() call, so a percent sign followed by a digit inside the
    // ASR name is not taken for a placeholder.
    return uR"({"services":{"audio":%1},"profiles":{"active":%2}})"_s.arg(audio ? u"true"_s : u"false"_s, active).toUtf8();
}

// The sheet over a view model of the fixture whose local console is a fake on 127.0.0.1 (or a
// closed port).
struct AdvancedScene : support::SettingsSheetRig {
    // The endpoint is written into the fixture before build(), so the view model is built with the
    // right port. The fake starts even when consoleListens is false; only the endpoint then points
    // elsewhere, so replies can still be queued but no request arrives. EXPECT is used because
    // gtest's ASSERT macros contain a return that a constructor cannot have.
    explicit AdvancedScene(const std::function<void(support::ViewModelFixture&)>& prepare = {}, bool consoleListens = true)
    {
        EXPECT_TRUE(hub.listen());
        const quint16 port = consoleListens ? hub.http().port() : support::closedPort();
        fixture.endpoints.corvaneHub = ServiceEndpoint{u"http"_s, u"127.0.0.1"_s, int(port), {}};
        build(prepare, false);
    }
    // Called here and not left to the base class: this body runs before the hub member is
    // destroyed, so whatever tearDown() takes down can still reach the console.
    ~AdvancedScene() override { tearDown(); }

    // Opens the sheet with the advanced group expanded; waits for the console's first answer
    // unless told otherwise.
    void open(bool waitForConsole = true)
    {
        openSheet();
        view->state().setShowingAdvanced(true);
        if (waitForConsole) {
            // ASSERT only leaves open(), not the calling test, so a test goes on after a failed
            // wait and reports its own failures as well.
            ASSERT_TRUE(settled());
        }
    }

    // Serves for the first answer and again after a refresh or after a held reply is released.
    [[nodiscard]] bool settled() const { return consoleSettled(); }

    void done() { sheetDone(); }

    // Goes past the widgets straight to the view model. Tests use it before open() to arrange
    // settings, and afterwards to imitate a change that comes from outside the table or field
    // under test.
    void edit(const std::function<void(TranslatorSettings&)>& change) const { vm->editSettings(change); }

    [[nodiscard]] ModelTableRows& table() const { return form->modelTable(); }
    [[nodiscard]] ModelReadoutRows& readout() const { return form->modelReadout(); }
    [[nodiscard]] PriceRows& prices() const { return form->prices(); }
    [[nodiscard]] LocalModelRows& local() const { return form->localModels(); }
    // A reference into the live settings, so it shows later edits. A test that needs the earlier
    // state has to copy it.
    [[nodiscard]] const ModelPreferences& models() const { return vm->settings().models; }

    // Chooses a scope through its segment.
    void pick(const ModelScope& scope) const
    {
        // The click goes to the segment at the scope's position in ModelRules::scopes(), so the
        // picker must list its segments in that same order. A scope missing from the list would
        // give an index one past the last segment. The closing check proves that the click reached
        // the sheet's state.
        const std::vector<ModelScope> scopes = ModelRules::scopes();
        const auto at = std::find(scopes.begin(), scopes.end(), scope) - scopes.begin();
        table().scopePicker().segment(int(at)).click();
        EXPECT_EQ(view->state().editingModelScope(), scope);
    }

    // Adding one skips the segment that stands before the modes, so the mode with value 0 is read
    // from segment 1. This holds as long as the modes' values follow the order of the picker.
    [[nodiscard]] QString segment(AppMode mode) const { return table().scopePicker().segment(int(mode) + 1).text(); }

    support::FakeCorvaneHub hub;
};

// Replaces a field's text the way typing does: everything selected, then the keys.
void settingsAdvancedSectionsType(QLineEdit& field, const QString& text)
{
    field.selectAll();
    if (text.isEmpty()) {
        // keyClicks() with an empty string sends no key and would leave the selected text in
        // place; Backspace deletes the selection.
        QTest::keyClick(&field, Qt::Key_Backspace);
    } else {
        // Sends one key event for each character, so the settings may pass through partial values
        // such as "o" on the way to "o3". The checks look only at the final text.
        QTest::keyClicks(&field, text);
    }
}

// Flattens the read-out into 29 strings, the summary and then four for each of the seven jobs, so
// that comparing two lists finds a change in any line. The casts need ModelJob's values to run
// from 0 to 6. isHidden() asks for the mark's own flag and so does not depend on whether its
// parents are shown.
QStringList readoutTexts(const ModelReadoutRows& readout)
{
    QStringList texts{readout.summary().text()};
    for (int i = 0; i < 7; ++i) {
        const ReadoutLine& line = readout.line(ModelJob(i));
        texts << line.model().text() << line.vendor().text() << line.status().text()
              << (line.overrideMark().isHidden() ? u"-"_s : u"mark"_s);
    }
    return texts;
}

const LabelColors& lightLabels()
{
    // Built on first use and shared afterwards. The scenes are expected to show the light
    // appearance, so label colours are compared with this set.
    static const LabelColors labels = LabelColors::of(Appearance::light);
    return labels;
}

// An empty field shows in its placeholder what applies instead: the built-in id in the base scope,
// and in a mode the base entry or, without one, the built-in id. The same field widgets serve
// every scope, which is why one reference to the strong text field lasts through the picks.
TEST(SettingsAdvancedSectionsTest, PlaceholdersNameWhatEachScopeFallsBackTo)
{
    AdvancedScene scene;
    scene.open();
    ModelTableRows& table = scene.table();
    EXPECT_EQ(scene.form->shownSectionTitles().mid(2, 3), (QStringList{u"模型"_s, u"本地模型"_s, u"现在谁在干什么"_s}));
    EXPECT_EQ(table.shownJobs(), ModelRules::jobs(ModelScope::base()));
    EXPECT_EQ(table.field(ModelJob::fastText).field().placeholderText(), u"内置：gpt-4.1-mini"_s);
    EXPECT_EQ(table.field(ModelJob::coachAnswer).title().text(), u"陪练回答"_s);
    EXPECT_EQ(table.field(ModelJob::coachAnswer).explanation().text(), ModelRules::explanation(ModelJob::coachAnswer));
    EXPECT_EQ(table.hint().text(), ModelScope::base().hint());
    // The base scope has no default to go back to, so the reset button stays out of sight.
    EXPECT_TRUE(table.resetButton().isHidden() || !table.resetButton().isVisibleTo(scene.view));

    scene.pick(ModelScope::mode(AppMode::interpret));
    EXPECT_EQ(table.shownJobs(), ModelRules::jobs(ModelScope::mode(AppMode::interpret)));
    EXPECT_EQ(table.field(ModelJob::strongText).field().placeholderText(), u"跟着默认：gpt-5"_s);
    EXPECT_EQ(table.hint().text(), ModelScope::mode(AppMode::interpret).hint());
    scene.pick(ModelScope::mode(AppMode::record));
    // Compared as an ordered list: the record scope offers two jobs, with file transcription
    // first.
    EXPECT_EQ(table.shownJobs(), (std::vector<ModelJob>{ModelJob::fileTranscribe, ModelJob::strongText}));

    // A base entry typed with blanks: stored trimmed, shown as typed, followed by the modes.
    scene.pick(ModelScope::base());
    QLineEdit& strong = table.field(ModelJob::strongText).field();
    settingsAdvancedSectionsType(strong, u" o3-x "_s);
    EXPECT_EQ(scene.models().stored(ModelJob::strongText), u"o3-x"_s);
    EXPECT_EQ(strong.text(), u" o3-x "_s);
    scene.pick(ModelScope::mode(AppMode::interpret));
    EXPECT_EQ(strong.text(), QString());
    EXPECT_EQ(strong.placeholderText(), u"跟着默认：o3-x"_s);

    // Blanks remove the entry like an empty field; the modes fall back to the built-in id.
    scene.pick(ModelScope::base());
    // Choosing the scope again fills the field from the settings, so the trimmed id replaces the
    // text typed with blanks.
    EXPECT_EQ(strong.text(), u"o3-x"_s);
    settingsAdvancedSectionsType(strong, u"   "_s);
    // The entry has to be gone, not stored as an empty string, or the modes would have an empty id
    // to follow instead of the built-in one.
    EXPECT_EQ(scene.models().stored(ModelJob::strongText), std::nullopt);
    EXPECT_TRUE(scene.models().base.isEmpty());
    scene.pick(ModelScope::mode(AppMode::assist));
    EXPECT_EQ(strong.placeholderText(), u"跟着默认：gpt-5"_s);

    // A change from elsewhere shows in the field of the scope.
    scene.edit([](TranslatorSettings& settings) { settings.models.set(u"gpt-4.1"_s, ModelJob::strongText, AppMode::assist); });
    // The assist scope is still chosen, so the field has to pick up the new value without another
    // pick.
    EXPECT_EQ(strong.text(), u"gpt-4.1"_s);
}

// The bullet on a segment and the reset button both depend on whether the mode has entries of its
// own in overrides, which is keyed by the mode's name, such as "assist".
TEST(SettingsAdvancedSectionsTest, ExceptionsMarkTheirModeAndGoBackPerMode)
{
    AdvancedScene scene;
    scene.open();
    ModelTableRows& table = scene.table();
    EXPECT_EQ(scene.segment(AppMode::assist), u"助答"_s);

    // The last exception of a mode cleared: the mode leaves the table at once.
    scene.pick(ModelScope::mode(AppMode::assist));
    QLineEdit& fast = table.field(ModelJob::fastText).field();
    settingsAdvancedSectionsType(fast, u"gpt-4.1"_s);
    EXPECT_EQ(scene.segment(AppMode::assist), u"助答 \u2022"_s);
    EXPECT_TRUE(table.resetButton().isVisibleTo(scene.view));
    EXPECT_EQ(table.resetButton().text(), u"把助答交回默认配置"_s);
    settingsAdvancedSectionsType(fast, QString());
    // Clearing the last entry must remove the mode's key as well. An empty table left under
    // "assist" would make these settings differ from ones that never had an exception.
    EXPECT_FALSE(scene.models().overrides.contains(u"assist"_s));
    EXPECT_EQ(scene.segment(AppMode::assist), u"助答"_s);
    EXPECT_FALSE(table.resetButton().isVisibleTo(scene.view));

    // The id the default already gives is still an exception.
    scene.edit([](TranslatorSettings& settings) { settings.activeMode = AppMode::coach; });
    scene.pick(ModelScope::mode(AppMode::coach));
    EXPECT_FALSE(scene.readout().line(ModelJob::coachAnswer).overrideMark().isVisibleTo(scene.view));
    // An exception is the presence of an entry, not a difference in value. Typing the built-in id
    // therefore sets the bullet and the mark, although the model that runs stays the same. The
    // coach mode was made active first because the read-out describes the active mode.
    settingsAdvancedSectionsType(table.field(ModelJob::coachAnswer).field(), ModelPreferences::builtInDefault(ModelJob::coachAnswer));
    EXPECT_EQ(scene.segment(AppMode::coach), u"陪练 \u2022"_s);
    EXPECT_TRUE(scene.readout().line(ModelJob::coachAnswer).overrideMark().isVisibleTo(scene.view));
    EXPECT_EQ(scene.readout().line(ModelJob::coachAnswer).overrideMark().text(), u"本模式单独设了"_s);
    EXPECT_FALSE(scene.readout().line(ModelJob::fastText).overrideMark().isVisibleTo(scene.view));

    // Resetting one mode leaves the others and the base.
    scene.pick(ModelScope::mode(AppMode::assist));
    // The reference was taken earlier in the assist scope. What it writes to depends on the scope
    // chosen now, so the pick just before this line is needed.
    settingsAdvancedSectionsType(fast, u"gpt-4.1"_s);
    scene.pick(ModelScope::base());
    settingsAdvancedSectionsType(table.field(ModelJob::speech).field(), u"tts-1"_s);
    scene.pick(ModelScope::mode(AppMode::record));
    settingsAdvancedSectionsType(table.field(ModelJob::fileTranscribe).field(), u"whisper-1"_s);
    settingsAdvancedSectionsType(table.field(ModelJob::strongText).field(), u"o3"_s);
    // A copy, because the click changes the live settings. Only "record" is then removed from the
    // expected value, so comparing the whole structure shows any loss in assist, coach or the
    // base, and also that one click drops both record entries.
    const ModelPreferences before = scene.models();
    table.resetButton().click();
    ModelPreferences expected = before;
    expected.overrides.remove(u"record"_s);
    EXPECT_EQ(scene.models(), expected);
    EXPECT_TRUE(scene.models().overrides.contains(u"assist"_s));
    EXPECT_TRUE(scene.models().overrides.contains(u"coach"_s));
    EXPECT_EQ(scene.models().stored(ModelJob::speech), u"tts-1"_s);
    EXPECT_EQ(table.field(ModelJob::strongText).field().text(), QString());
    EXPECT_FALSE(table.resetButton().isVisibleTo(scene.view));
}

TEST(SettingsAdvancedSectionsTest, EditingAnotherModeThanTheActiveOneLeavesTheReadout)
{
    AdvancedScene scene;
    // With a key in place the status lines show prices. Without one they would say that the key is
    // missing, and the price comparison further down would fail.
    scene.edit([](TranslatorSettings& settings) { settings.apiKey = u"sk-test"_s; });
    scene.open();
    // The test rests on interpret being the active mode of a fresh fixture; with another one, the
    // two halves below would prove nothing.
    ASSERT_EQ(scene.vm->settings().activeMode, AppMode::interpret);
    const QStringList readout = readoutTexts(scene.readout());
    scene.pick(ModelScope::mode(AppMode::record));
    settingsAdvancedSectionsType(scene.table().field(ModelJob::strongText).field(), u"o3"_s);
    EXPECT_EQ(scene.segment(AppMode::record), u"录音 \u2022"_s);
    EXPECT_EQ(readoutTexts(scene.readout()), readout);

    // The active mode's edit reaches the read-out and the price table at once.
    scene.pick(ModelScope::mode(AppMode::interpret));
    settingsAdvancedSectionsType(scene.table().field(ModelJob::strongText).field(), u"gpt-4.1"_s);
    const ReadoutLine& line = scene.readout().line(ModelJob::strongText);
    EXPECT_EQ(line.model().text(), u"gpt-4.1"_s);
    EXPECT_TRUE(line.overrideMark().isVisibleTo(scene.view));
    // priceText() gives an optional, so the check also fails if no price is known for this id.
    EXPECT_EQ(line.status().text(), ModelWiring::priceText(Pricing::rate(u"gpt-4.1"))) ;
    // Strong text is expected in the fifth row. The title is checked first, so a changed row order
    // shows up as that and not as a wrong model or price.
    PriceRow& priceRow = *scene.prices().shownRows().at(4);
    EXPECT_EQ(priceRow.title().text(), u"精档文本"_s);
    EXPECT_EQ(priceRow.model().text(), u"gpt-4.1"_s);
    EXPECT_EQ(priceRow.price().text(), PriceRules::priceText(u"gpt-4.1"_s));
}

TEST(SettingsAdvancedSectionsTest, TheReadoutSaysWhatRunsAndWhatCannot)
{
    // The warns flag decides two colours, that of the summary and that of the first line: orange
    // when something cannot run, secondary otherwise. firstStatus holds either a price or the
    // reason why the job cannot run.
    struct Case {
        const char* name;
        QString openAIKey;
        QString geminiKey;
        std::optional<QString> realtimeModel;
        QString summary;
        bool warns;
        QString firstStatus;
    };
    // One failing job is named in the summary with its reason; when all seven fail, the summary
    // gives the count and the first job. An id without a known price is no failure: the summary
    // still counts seven usable jobs and the colour stays secondary.
    const Case cases[] = {
        {"all built in", u"sk-test"_s, {}, std::nullopt, u"OpenAI，7 项都能用"_s, false,
         ModelWiring::priceText(Pricing::rate(u"gpt-realtime-translate")).value_or(QString())},
        {"gemini for realtime", u"sk-test"_s, u"gm-key"_s, u"gemini-3.5-live-translate"_s,
         u"实时同传：实时同传只有 OpenAI 有边听边译的端点"_s, true, u"实时同传只有 OpenAI 有边听边译的端点"_s},
        {"no keys", {}, {}, std::nullopt, u"7 项用不了，第一项是「实时同传」"_s, true, u"没填 OpenAI Key"_s},
        {"unknown id", u"sk-test"_s, {}, u"my-own-model"_s, u"OpenAI，7 项都能用"_s, false, u"价格未知"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdvancedScene scene;
        scene.edit([&](TranslatorSettings& settings) {
            settings.apiKey = c.openAIKey;
            settings.geminiAPIKey = c.geminiKey;
            // set() without a mode writes the base entry. Where the case names no model nothing is
            // written, and the first line has to show the built-in id.
            if (c.realtimeModel) {
                settings.models.set(*c.realtimeModel, ModelJob::realtimeTranslate);
            }
        });
        scene.open();
        ModelReadoutRows& readout = scene.readout();
        EXPECT_EQ(readout.summary().text(), c.summary);
        EXPECT_EQ(readout.summary().currentColour(), c.warns ? lightLabels().orange : lightLabels().secondary);
        const ReadoutLine& first = readout.line(ModelJob::realtimeTranslate);
        EXPECT_EQ(first.title().text(), u"实时同传"_s);
        EXPECT_EQ(first.status().text(), c.firstStatus);
        EXPECT_EQ(first.status().currentColour(), c.warns ? lightLabels().orange : lightLabels().secondary);
        EXPECT_EQ(first.model().text(), c.realtimeModel.value_or(u"gpt-realtime-translate"_s));
        EXPECT_TRUE(first.model().textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_EQ(readout.priceNote().text(), ReadoutRules::priceNote());
    }
}

TEST(SettingsAdvancedSectionsTest, ThePriceTableFollowsTheModelsInUseAndGooglesVoice)
{
    AdvancedScene scene;
    // Google's key and voice are there from the start but the speech vendor is left alone, so the
    // table begins with seven rows. The extra voice row needs both the vendor and the key, and the
    // steps below take these one at a time.
    scene.edit([](TranslatorSettings& settings) {
        settings.googleAPIKey = u"AIza-key"_s;
        settings.googleJapaneseVoice = u"ja-JP-Neural2-B"_s;
    });
    scene.open();
    PriceRows& prices = scene.prices();
    // Folded whenever the sheet is built.
    EXPECT_FALSE(prices.tableGroup().isExpanded());
    EXPECT_FALSE(prices.ratesGroup().isExpanded());
    EXPECT_FALSE(prices.tableGroup().content().isVisibleTo(scene.view));
    EXPECT_EQ(prices.note().text(), PriceRules::tableNote());
    prices.tableGroup().titleRow().click();
    EXPECT_TRUE(prices.tableGroup().content().isVisibleTo(scene.view));

    // Reads the rows afresh at each call, since the edits below change their number and content.
    const auto rows = [&] {
        std::vector<std::pair<QString, QString>> shown;
        for (const PriceRow* row : prices.shownRows()) {
            shown.emplace_back(row->title().text(), row->model().text());
        }
        return shown;
    };
    // ASSERT, because the indexing that follows would run past the end of a shorter list.
    ASSERT_EQ(rows().size(), 7u);
    EXPECT_EQ(prices.shownRows()[0]->price().text(), u"$0.034 / 分钟"_s);
    EXPECT_EQ(prices.shownRows()[2]->price().text(), u"$0.003 / 分钟  入 $1.25 / 出 $5.00（每百万 token）"_s);

    scene.edit([](TranslatorSettings& settings) { settings.speechVendor = SpeechVendor::google; });
    ASSERT_EQ(rows().size(), 8u);
    EXPECT_EQ(rows()[6], std::make_pair(u"语音"_s, u"gpt-4o-mini-tts"_s));
    // The voice was set as "ja-JP-Neural2-B"; the row shows it in lower case.
    EXPECT_EQ(rows()[7], std::make_pair(u"语音（Google）"_s, u"ja-jp-neural2-b"_s));
    EXPECT_EQ(prices.shownRows()[7]->price().text(), u"$16 / 百万字符（未核实）"_s);
    scene.edit([](TranslatorSettings& settings) { settings.googleAPIKey.clear(); });
    // The vendor is still Google here, so the missing key alone takes the row away.
    EXPECT_EQ(rows().size(), 7u);

    // An unknown id is orange; the active mode decides which ids are priced.
    scene.edit([](TranslatorSettings& settings) {
        settings.models.set(u"nonsense"_s, ModelJob::strongText, AppMode::record);
    });
    // The new entry belongs to record while interpret is active, so the row keeps the built-in id
    // until the active mode changes below.
    EXPECT_EQ(rows()[4].second, u"gpt-5"_s);
    EXPECT_EQ(prices.shownRows()[4]->price().currentColour(), lightLabels().secondary);
    scene.edit([](TranslatorSettings& settings) { settings.activeMode = AppMode::record; });
    EXPECT_EQ(rows()[4].second, u"nonsense"_s);
    EXPECT_EQ(prices.shownRows()[4]->price().text(), u"表里没有，不计入金额"_s);
    EXPECT_EQ(prices.shownRows()[4]->price().currentColour(), lightLabels().orange);

    prices.openAIPricingLink().click();
    prices.googlePricingLink().click();
    EXPECT_EQ(scene.urls.opened, (QList<QUrl>{OutsidePages::openAIPricing, OutsidePages::googleSpeechPricing}));
}

TEST(SettingsAdvancedSectionsTest, CustomRatesReadTheUsersNumbersAndAreSavedByDone)
{
    // A default-constructed QLocale copies the current default, which belongs to the whole process
    // and would carry over into later tests. Between the first setDefault() and the restoring one
    // only EXPECT is used; a failing ASSERT there would return early and leave the locale changed.
    const QLocale saved;
    AdvancedScene scene;
    scene.open();
    PriceRows& prices = scene.prices();
    prices.ratesGroup().titleRow().click();
    QLineEdit& minute = prices.rateField(Rate::realtimeMinute);
    QLineEdit& input = prices.rateField(Rate::inputMillion);
    QLineEdit& output = prices.rateField(Rate::outputMillion);
    EXPECT_EQ(minute.placeholderText(), u"0"_s);
    EXPECT_TRUE(minute.alignment().testFlag(Qt::AlignRight));
    EXPECT_EQ(minute.accessibleName(), u"实时同传（美元 / 分钟）"_s);
    // A reference to the live rates, so each check below sees the value as it is after the latest
    // typing.
    const UsageRates& rates = scene.vm->settings().usageRates;

    QLocale::setDefault(QLocale(u"de_DE"_s));
    // The locale is switched after the fields were built, so the number has to be read by the
    // locale in force while typing: "0,5" is one half in German, and "0.5" is one half in US
    // English further down.
    settingsAdvancedSectionsType(minute, u"0,5"_s);
    EXPECT_DOUBLE_EQ(rates.realtimePerMinuteUSD, 0.5);
    QLocale::setDefault(QLocale(u"en_US"_s));
    settingsAdvancedSectionsType(input, u"0.5"_s);
    EXPECT_DOUBLE_EQ(rates.inputPerMillionUSD, 0.5);

    // Text that is no number leaves the rate; leaving the field shows the rate again.
    input.setFocus();
    settingsAdvancedSectionsType(input, u"abc"_s);
    EXPECT_DOUBLE_EQ(rates.inputPerMillionUSD, 0.5);
    EXPECT_EQ(input.text(), u"abc"_s);
    // Emitted by hand, so that the check does not depend on the test window really gaining and
    // losing the focus.
    emit input.editingFinished();
    EXPECT_EQ(input.text(), u"0.5"_s);

    settingsAdvancedSectionsType(output, u"-2"_s);
    // A negative number is stored as typed. The lone minus sign after the first key is not yet a
    // number and leaves the rate as it was.
    EXPECT_DOUBLE_EQ(rates.outputPerMillionUSD, -2);
    settingsAdvancedSectionsType(output, u"12"_s);
    settingsAdvancedSectionsType(minute, QString());
    // An emptied field is not treated like "abc": it sets the rate to 0, which is also what the
    // placeholder shows.
    EXPECT_DOUBLE_EQ(rates.realtimePerMinuteUSD, 0);
    // A rate set elsewhere shows in the user's format.
    scene.edit([](TranslatorSettings& settings) { settings.usageRates.realtimePerMinuteUSD = 0.25; });
    EXPECT_EQ(minute.text(), u"0.25"_s);
    // Restored only after the check above, whose "0.25" with a point needs the US locale.
    QLocale::setDefault(saved);

    scene.done();
    // Reopening reads what was saved, not what the view model holds. The values show the whole
    // path: 0.25 came from the outside edit, 0.5 outlived the text "abc", and 12 replaced -2.
    const UserDefaults stored = scene.fixture.temp.reopenDefaults();
    EXPECT_EQ(stored.doubleValue(u"rate_realtime_minute"_s), 0.25);
    EXPECT_EQ(stored.doubleValue(u"rate_input_million"_s), 0.5);
    EXPECT_EQ(stored.doubleValue(u"rate_output_million"_s), 12.0);
}

TEST(SettingsAdvancedSectionsTest, TheConsoleRowShowsEachAnswerOfTheConsole)
{
    struct Case {
        const char* name;
        std::optional<SettingsAdvancedSectionsResponse> reply; // none: nothing listens
        QString first;
        QColor colour;
        std::optional<QString> modelLine;
        QString tooltip;
    };
    // modelLine is set exactly where the console gave a usable state, and it also predicts whether
    // the open button is enabled. A missing ASR name still counts as usable, while an answer
    // without profiles is treated like a server error or a closed port.
    const Case cases[] = {
        {"audio on", SettingsAdvancedSectionsResponse::json(200, consoleState(true, u"sensevoice-small"_s)), u"本地音频服务已启动"_s,
         lightLabels().secondary, u"当前 ASR：sensevoice-small"_s, u"sensevoice-small"_s},
        {"audio off", SettingsAdvancedSectionsResponse::json(200, consoleState(false, u"sensevoice-small"_s)), u"管理台已启动，音频服务未启动"_s,
         lightLabels().orange, u"当前 ASR：sensevoice-small"_s, u"sensevoice-small"_s},
        {"no model", SettingsAdvancedSectionsResponse::json(200, consoleState(true, std::nullopt)), u"本地音频服务已启动"_s,
         lightLabels().secondary, u"当前 ASR：未选择"_s, u"尚未选择本地 ASR 模型"_s},
        {"no profiles", SettingsAdvancedSectionsResponse::json(200, R"({"services":{"audio":true}})"), u"Corvane Hub 管理台暂不可连接"_s,
         lightLabels().orange, std::nullopt, {}},
        {"server error", SettingsAdvancedSectionsResponse::json(500, R"({"error":"busy"})"), u"Corvane Hub 管理台暂不可连接"_s,
         lightLabels().orange, std::nullopt, {}},
        {"closed port", std::nullopt, u"Corvane Hub 管理台暂不可连接"_s, lightLabels().orange, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdvancedScene scene({}, c.reply.has_value());
        if (c.reply) {
            // Queued before open(), which sends the first request and waits for its answer.
            scene.hub.enqueue(HubEndpoint::state, *c.reply);
        }
        scene.open();
        LocalModelRows& local = scene.local();
        EXPECT_EQ(local.statusLine().text(), c.first);
        EXPECT_EQ(local.statusLine().currentColour(), c.colour);
        EXPECT_EQ(local.modelLine().isVisibleTo(scene.view), c.modelLine.has_value());
        if (c.modelLine) {
            EXPECT_EQ(local.modelLineText(), *c.modelLine);
            // modelLineText() is the full text and text() what the label shows. They are equal
            // here because the names are short enough to need no shortening.
            EXPECT_EQ(local.modelLine().text(), *c.modelLine);
            EXPECT_EQ(local.modelLine().toolTip(), c.tooltip);
        }
        EXPECT_TRUE(local.refreshButton().isEnabled());
        EXPECT_EQ(local.openButton().isEnabled(), c.modelLine.has_value());

        // "刷新" asks once more; a console that is there now answers.
        const std::size_t asked = scene.hub.requests().size();
        // In the closed port case this reply is never fetched: the fake listens, but the view
        // model asks another port, so the row stays offline after the refresh.
        scene.hub.replyState(consoleState(true, u"whisper"_s));
        local.refreshButton().click();
        // Checked before events are processed, so the button has to be disabled within the click
        // itself. A second press then cannot start another request.
        EXPECT_FALSE(local.refreshButton().isEnabled());
        ASSERT_TRUE(scene.settled());
        if (c.reply) {
            EXPECT_EQ(scene.hub.requests().size(), asked + 1);
            EXPECT_EQ(local.modelLineText(), u"当前 ASR：whisper"_s);
        } else {
            EXPECT_EQ(local.statusLine().text(), u"Corvane Hub 管理台暂不可连接"_s);
        }
    }
}

TEST(SettingsAdvancedSectionsTest, WhileTheConsoleIsSilentNothingCanBePressed)
{
    AdvancedScene scene;
    SettingsAdvancedSectionsResponse held = SettingsAdvancedSectionsResponse::json(200, consoleState(true, u"sensevoice"_s));
    // The fake takes the request but keeps the reply back until release(), which leaves the row in
    // its checking state for as long as the test needs.
    held.hold = true;
    scene.hub.enqueue(HubEndpoint::state, held);
    // Waiting here would fail, since the held answer cannot arrive before the release below.
    scene.open(false);
    // Makes sure the request has reached the fake, so that there is a reply to release and the row
    // is truly waiting for one.
    ASSERT_TRUE(support::waitUntil([&] { return !scene.hub.requests().empty(); }));
    LocalModelRows& local = scene.local();
    EXPECT_EQ(local.statusLine().text(), u"正在检查 Corvane Hub…"_s);
    EXPECT_EQ(local.statusLine().currentColour(), lightLabels().primary);
    EXPECT_FALSE(local.modelLine().isVisibleTo(scene.view));
    EXPECT_FALSE(local.refreshButton().isEnabled());
    EXPECT_FALSE(local.openButton().isEnabled());
    scene.hub.http().release();
    ASSERT_TRUE(scene.settled());
    EXPECT_TRUE(local.openButton().isEnabled());

    // The open button hands the console's address to the browser; the address line shows it.
    local.openButton().click();
    const QUrl console = scene.hub.consoleUrl();
    // ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(scene.urls.opened.size(), 1);
    EXPECT_EQ(scene.urls.opened.front().port(), console.port());
    EXPECT_EQ(scene.urls.opened.front().host(), u"127.0.0.1"_s);
    EXPECT_EQ(local.addressLine().text(), u"本机地址："_s + scene.urls.opened.front().toString());
    EXPECT_TRUE(local.addressLine().textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

TEST(SettingsAdvancedSectionsTest, ALongModelNameIsShortenedInItsMiddle)
{
    // 11 + 180 + 11 characters make 202, enough to pass the check for 200. The distinct beginning
    // and end show that the cut falls in the middle.
    const QString name = u"sensevoice-"_s + QString(180, u'x') + u"-int8-final"_s;
    ASSERT_GE(name.size(), 200);
    AdvancedScene scene;
    scene.hub.replyState(consoleState(true, name));
    scene.open();
    LocalModelRows& local = scene.local();
    // How much of the name fits depends on the label's width, so the text is read only once the
    // label is visible and has a width.
    ASSERT_TRUE(support::waitUntil([&] { return local.modelLine().width() > 0 && local.modelLine().isVisible(); }));
    const QString shown = local.modelLine().text();
    EXPECT_LT(shown.size(), local.modelLineText().size());
    EXPECT_TRUE(shown.startsWith(u"当前 ASR：sensevoice-"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u"-int8-final"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u'\u2026'));
    // The tooltip keeps the whole name, without the prefix of the label, so shortening loses
    // nothing for the user.
    EXPECT_EQ(local.modelLine().toolTip(), name);
    EXPECT_LE(local.modelLine().sizeHint().height(), 2 * local.modelLine().fontMetrics().height());
}

TEST(SettingsAdvancedSectionsTest, ThePolicyCanBeChosenWhileTheConsoleIsOffline)
{
    // The policy goes into the stored defaults and not through edit(), so that there is a saved
    // value which must stay unchanged until done().
    AdvancedScene scene([](support::ViewModelFixture& fixture) {
        fixture.temp.defaults().setString(u"local_asr_policy"_s, u"disabled"_s);
    }, false);
    scene.open();
    // The premise of the test: with a console that answered, the choice below would say nothing
    // about the offline case.
    ASSERT_EQ(scene.view->state().corvaneHubStatus(), DisplayStatus::offline());
    SegmentedPicker& policy = scene.local().policyPicker();
    EXPECT_EQ(policy.segment(0).text(), u"关闭"_s);
    EXPECT_EQ(policy.segment(1).text(), u"云端失败时尝试"_s);
    EXPECT_EQ(policy.currentIndex(), 0);
    policy.segment(1).click();
    EXPECT_EQ(scene.vm->settings().localASRPolicy, LocalASRPolicy::onCloudFailure);
    // Nothing is saved before the done action.
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().string(u"local_asr_policy"_s), u"disabled"_s);
    scene.done();
    EXPECT_EQ(scene.fixture.temp.reopenDefaults().string(u"local_asr_policy"_s), u"onCloudFailure"_s);
}

// The four sections, every group of theirs open, in a light and a dark skin.
TEST(SettingsAdvancedSectionsPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Skin skin : {Skin::indigo, Skin::night}) {
        AdvancedScene scene;
        scene.hub.replyState(consoleState(false, u"sensevoice-small"_s));
        scene.edit([](TranslatorSettings& settings) {
            settings.apiKey = u"sk-test"_s;
            settings.models.set(u"gemini-3.5-live-translate"_s, ModelJob::realtimeTranslate, AppMode::interpret);
            settings.models.set(u"o3"_s, ModelJob::strongText);
        });
        // Declared after the scene and therefore destroyed first, together with the view it owns.
        // The view and its form refer to the scene's view model and URL opener, which have to
        // outlive them. The test builds its own view because the skin is applied to this host.
        QWidget host;
        WindowPainter::apply(&host, skin, Appearance::light);
        auto* view = new SettingsView(*scene.vm, [&](SettingsView& frame) { return new SettingsForm(frame, scene.urls); },
                                      {}, &host);
        host.resize(view->sizeHint());
        host.show();
        // Without this wait a picture could catch the row while it is still checking the console.
        ASSERT_TRUE(support::waitUntil([&] { return view->state().corvaneHubStatus().kind() != DisplayStatus::Kind::checking; }));
        view->state().setShowingAdvanced(true);
        view->state().setEditingModelScope(ModelScope::mode(AppMode::interpret));
        auto& form = *qobject_cast<SettingsForm*>(view->form());
        form.prices().tableGroup().setExpanded(true);
        form.prices().ratesGroup().setExpanded(true);
        // Sized after both price groups are expanded, since the size hint grows with them. At its
        // full height the form lays out each section whole, not just what would fit into the
        // sheet.
        form.resize(SettingsView::sheetWidth, form.sizeHint().height());
        // Delivers the pending layout requests now; otherwise the sections could be drawn with the
        // geometry they had before the groups opened.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        for (const auto& [section, name] : {std::pair{Section::models, "models"}, std::pair{Section::localModels, "local-models"},
                                            std::pair{Section::jobs, "readout"}, std::pair{Section::prices, "prices"}}) {
            FormSection& shown = form.section(section);
            ASSERT_TRUE(shown.isVisibleTo(&form)) << name;
            const QImage image = support::renderOnGround(shown, form);
            // Two skins with four sections give eight files, told apart by section and skin. The
            // test fails if a picture cannot be saved, but it does not judge what the picture
            // shows.
            EXPECT_TRUE(image.save(QDir(folder).filePath(u"settings-%1-%2.png"_s.arg(QLatin1String(name), toRaw(skin)))));
        }
    }
}

} // namespace
