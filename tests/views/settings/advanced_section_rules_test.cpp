/*
 * Checks the rules that pick texts, colours, enabled states and table rows for the advanced
 * settings sections, by calling them directly without building a widget. Most tests walk a table
 * of inputs next to the expected answers, while the rest change one setting at a time and ask
 * again. The rules get preferences, settings, a status or a locale as arguments, so a test builds
 * its own state. The one shared state touched is Qt's default locale, which a guard puts back.
 * Expected strings are mostly compared in full, so new wording, another built-in model id or a
 * changed price has to be entered here as well.
 */
#include "clients/local/corvane_hub_status.h"
#include "views/settings/local_model_section.h"
#include "views/settings/model_readout.h"
#include "views/settings/model_sections.h"
#include "views/settings/price_sections.h"

#include "support/qstring_printer.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using ModelScope = SettingsSheetState::ModelScope;
using DisplayStatus = SettingsSheetState::CorvaneHubDisplayStatus;
using AdvancedSectionRulesTone = ConsoleRules::Tone;

namespace {

// The order counts, since vectors compare element by element. The explanation test also loops over
// this list, so a job added to the enum is covered there only once it is added here.
const std::vector<ModelJob> allJobs{ModelJob::realtimeTranslate, ModelJob::realtimeTranscribe,
                                    ModelJob::fileTranscribe,    ModelJob::fastText,
                                    ModelJob::strongText,        ModelJob::coachAnswer,
                                    ModelJob::speech};
// The list above without coachAnswer and speech, in the same order.
const std::vector<ModelJob> liveJobs{ModelJob::realtimeTranslate, ModelJob::realtimeTranscribe,
                                     ModelJob::fileTranscribe, ModelJob::fastText, ModelJob::strongText};

// Restores the default locale a test changed.
struct LocaleGuard {
    // A default-constructed QLocale is a copy of the current default, so the guard has to be
    // created before the test calls setDefault.
    LocaleGuard() : saved(QLocale()) {}
    // The destructor also runs when a test returns early, so later tests don't inherit a foreign
    // locale.
    ~LocaleGuard() { QLocale::setDefault(saved); }
    QLocale saved;
};

TEST(AdvancedSectionRulesTest, EachScopeListsTheJobsItRuns)
{
    // The base scope and coach run the full list, interpret and assist share the live one, and
    // record needs just file transcription and strong text.
    const std::pair<ModelScope, std::vector<ModelJob>> cases[] = {
        {ModelScope::base(), allJobs},
        {ModelScope::mode(AppMode::interpret), liveJobs},
        {ModelScope::mode(AppMode::record), {ModelJob::fileTranscribe, ModelJob::strongText}},
        {ModelScope::mode(AppMode::assist), liveJobs},
        {ModelScope::mode(AppMode::coach), allJobs},
    };
    for (const auto& [scope, jobs] : cases) {
        // The scope's hint names the failing row, which the two printed job lists would not.
        EXPECT_EQ(ModelRules::jobs(scope), jobs) << scope.hint().toStdString();
    }
}

TEST(AdvancedSectionRulesTest, EveryJobHasItsOwnExplanation)
{
    // Two texts are pinned word for word; for the others it is enough that they are filled and
    // differ from one another.
    EXPECT_EQ(ModelRules::explanation(ModelJob::coachAnswer),
              u"老师那一句。它在对话的关键路径上——你说完到它开口，等的主要就是它"_s);
    EXPECT_EQ(ModelRules::explanation(ModelJob::speech), u"把陪练老师的回答念出来"_s);
    QStringList seen;
    for (const ModelJob job : allJobs) {
        const QString text = ModelRules::explanation(job);
        EXPECT_FALSE(text.isEmpty());
        // Compares with the texts collected so far, so a copied explanation fails at the second
        // job that uses it.
        EXPECT_FALSE(seen.contains(text)) << text.toStdString();
        seen << text;
    }
}

TEST(AdvancedSectionRulesTest, SegmentsPlaceholdersAndTheResetFollowTheTable)
{
    ModelPreferences models;
    // Without a mode argument the id goes into the base scope. The spaces are deliberate: the
    // placeholders below expect a plain o3-x.
    models.set(u" o3-x "_s, ModelJob::strongText);
    // This makes assist the one mode with an entry of its own, which is what earns it the bullet
    // in its title and the reset.
    models.set(u"gpt-4.1"_s, ModelJob::fastText, AppMode::assist);
    struct Case {
        ModelScope scope;
        QString segment;
        bool reset;
        QString strongPlaceholder;
    };
    // A placeholder names the model that applies when the scope's own field is empty. The base
    // therefore shows the built-in gpt-5 although o3-x is entered there, and the modes show o3-x.
    // Assist overrides only fastText, so its strongText placeholder still points to the base.
    const Case cases[] = {
        {ModelScope::base(), u"默认"_s, false, u"内置：gpt-5"_s},
        {ModelScope::mode(AppMode::interpret), u"同传"_s, false, u"跟着默认：o3-x"_s},
        {ModelScope::mode(AppMode::record), u"录音"_s, false, u"跟着默认：o3-x"_s},
        {ModelScope::mode(AppMode::assist), u"助答 \u2022"_s, true, u"跟着默认：o3-x"_s},
        {ModelScope::mode(AppMode::coach), u"陪练"_s, false, u"跟着默认：o3-x"_s},
    };
    // Fatal because the loop indexes scopes() by position, and a shorter list would be read past
    // its end.
    ASSERT_EQ(ModelRules::scopes().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(ModelRules::scopes()[i], c.scope);
        EXPECT_EQ(ModelRules::segmentTitle(c.scope, models), c.segment);
        EXPECT_EQ(ModelRules::showsReset(c.scope, models), c.reset) << c.segment.toStdString();
        EXPECT_EQ(ModelRules::placeholder(ModelJob::strongText, c.scope, models), c.strongPlaceholder);
    }
    // Without a base entry a mode falls back to the built-in id, which the base shows too.
    EXPECT_EQ(ModelRules::placeholder(ModelJob::fastText, ModelScope::base(), models), u"内置：gpt-4.1-mini"_s);
    // Assist has gpt-4.1 entered for this job, yet the placeholder shows what would take over
    // without it.
    EXPECT_EQ(ModelRules::placeholder(ModelJob::fastText, ModelScope::mode(AppMode::assist), models),
              u"跟着默认：gpt-4.1-mini"_s);
    EXPECT_EQ(ModelRules::resetTitle(AppMode::interpret), u"把同传交回默认配置"_s);
}

TEST(AdvancedSectionRulesTest, PriceTextsListEveryPriceWithAFullStopInAnyLocale)
{
    // The rows cover a price per minute, per token, both together, per character and none at all.
    // Where a model has both, the parts are joined by two spaces in one line.
    const std::pair<QString, QString> cases[] = {
        {u"gpt-realtime-translate"_s, u"$0.034 / 分钟"_s},
        {u"gpt-5"_s, u"入 $1.25 / 出 $10.00（每百万 token）"_s},
        {u"gpt-4o-mini-transcribe"_s, u"$0.003 / 分钟  入 $1.25 / 出 $5.00（每百万 token）"_s},
        // 0.0045 is stored just below the tie.
        {u"gpt-transcribe"_s, u"$0.004 / 分钟"_s},
        {u"google:ja-jp-neural2-b"_s, u"$16 / 百万字符（未核实）"_s},
        {u"nonsense"_s, u"表里没有，不计入金额"_s},
        {QString(), u"表里没有，不计入金额"_s},
    };
    LocaleGuard guard;
    // German writes a decimal comma, so a formatter that followed the default locale would give
    // $0,034 in the second pass and fail.
    for (const char* locale : {"en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const auto& [model, text] : cases) {
            EXPECT_EQ(PriceRules::priceText(model), text) << locale << " " << model.toStdString();
            // The expected flag is derived from the expected text: only the unknown and the empty
            // id count as unpriced, while the price marked as unverified still counts as a price.
            EXPECT_EQ(PriceRules::isPriced(model), !text.startsWith(u"表里没有"_s)) << model.toStdString();
        }
    }
}

TEST(AdvancedSectionRulesTest, ThePriceTableAddsGooglesVoiceOnlyWhileGoogleSpeaks)
{
    TranslatorSettings settings;
    // Entered in mixed case on purpose; the table's id for it below is in lower case.
    settings.googleJapaneseVoice = u"ja-JP-Neural2-B"_s;
    settings.speechVendor = SpeechVendor::google;
    // Reduces the rows to their titles, so that one comparison checks both which rows exist and
    // their order.
    const auto titles = [](const std::vector<PriceRules::TableRow>& rows) {
        QStringList list;
        for (const auto& row : rows) {
            list << row.title;
        }
        return list;
    };
    // Google is chosen but no key: the vendor is OpenAI's.
    std::vector<PriceRules::TableRow> rows = PriceRules::tableRows(settings);
    EXPECT_EQ(titles(rows), (QStringList{u"实时同传"_s, u"实时原文"_s, u"文件转写"_s, u"快档文本"_s, u"精档文本"_s,
                                         u"陪练回答"_s, u"语音"_s}));
    settings.googleAPIKey = u"AIza-key"_s;
    rows = PriceRules::tableRows(settings);
    // Fatal because the next lines read rows 6 and 7.
    ASSERT_EQ(rows.size(), 8u);
    // Google's voice is added after the ordinary speech row and doesn't replace it.
    EXPECT_EQ(rows[6], (PriceRules::TableRow{u"语音"_s, u"gpt-4o-mini-tts"_s}));
    EXPECT_EQ(rows[7], (PriceRules::TableRow{u"语音（Google）"_s, u"google:ja-jp-neural2-b"_s}));
    // The google: prefix belongs to the id used for the price lookup and is dropped for display.
    EXPECT_EQ(PriceRules::shownModel(rows[7].model), u"ja-jp-neural2-b"_s);
    // Key and voice stay filled in, so the vendor choice alone takes the eighth row away again.
    settings.speechVendor = SpeechVendor::openAI;
    EXPECT_EQ(PriceRules::tableRows(settings).size(), 7u);

    // The table prices the active mode's ids.
    settings.models.set(u"gpt-4.1"_s, ModelJob::strongText, AppMode::record);
    // Row 4 is the strong text row, as in the title list above. The override belongs to record, so
    // interpret still gets the built-in gpt-5, and switching the active mode is enough to bring in
    // gpt-4.1.
    settings.activeMode = AppMode::interpret;
    EXPECT_EQ(PriceRules::tableRows(settings)[4].model, u"gpt-5"_s);
    settings.activeMode = AppMode::record;
    EXPECT_EQ(PriceRules::tableRows(settings)[4].model, u"gpt-4.1"_s);
}

TEST(AdvancedSectionRulesTest, RatesReadAndShowInTheUsersLocale)
{
    // Both locales are passed as arguments here, so this test leaves the default locale alone and
    // needs no guard.
    const QLocale german(u"de_DE"_s);
    const QLocale american(u"en_US"_s);
    struct Case {
        QString text;
        QLocale locale;
        std::optional<double> stored;
    };
    // Blank text is a valid rate of 0, whereas text that isn't a number gives nullopt, so a caller
    // can tell an emptied field from a typing error. Surrounding spaces are ignored and a negative
    // number is read as it stands.
    const Case cases[] = {
        {u"0,5"_s, german, 0.5},
        {u"0.5"_s, american, 0.5},
        {u" 12 "_s, german, 12.0},
        {QString(), german, 0.0},
        {u"  "_s, american, 0.0},
        {u"-1.5"_s, american, -1.5},
        {u"abc"_s, american, std::nullopt},
        {u"0,5x"_s, german, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PriceRules::readRate(c.text, c.locale), c.stored) << c.text.toStdString() << " " << c.locale.name().toStdString();
    }
    EXPECT_EQ(PriceRules::rateText(0.5, german), u"0,5"_s);
    // No group separator is written: 1234.25 and not 1,234.25.
    EXPECT_EQ(PriceRules::rateText(1234.25, american), u"1234.25"_s);
    // Zero is shown as an empty field, which matches readRate turning empty text into 0.
    EXPECT_EQ(PriceRules::rateText(0, american), QString());
    // What a field shows reads back as the same rate.
    for (const double rate : {0.034, 1234.25, -2.0, 1e-7}) {
        // The comparison is exact, so rateText must write enough digits to restore the same
        // double. With a fixed two decimals 0.034 would come back as 0.03 and 1e-7 as 0.
        for (const QLocale& locale : {german, american}) {
            EXPECT_EQ(PriceRules::readRate(PriceRules::rateText(rate, locale), locale), rate) << rate;
        }
    }
}

TEST(AdvancedSectionRulesTest, TheConsoleLinesFollowItsStatus)
{
    // Builds a connected status. Without an asr argument the active profiles are left untouched;
    // with one, an llm entry is added too, which must not turn up in the lines.
    const auto connected = [](bool audio, std::optional<QString> asr) {
        CorvaneHubStatus status;
        status.services.audio = audio;
        if (asr) {
            status.profiles.active = QHash<QString, QString>{{u"asr"_s, *asr}, {u"llm"_s, u"qwen"_s}};
        }
        return DisplayStatus::connected(status);
    };
    struct Case {
        const char* name;
        DisplayStatus status;
        ConsoleRules::StatusLines lines;
        bool refresh;
        bool open;
    };
    // Refresh is blocked only during a check, so an offline console can be tried again. Opening
    // needs a connection but not the audio service. With a model chosen the tooltip is its bare
    // id, otherwise a sentence saying that none is chosen.
    const Case cases[] = {
        {"checking", DisplayStatus::checking(), {u"正在检查 Corvane Hub…"_s, AdvancedSectionRulesTone::primary, std::nullopt, {}}, false, false},
        {"offline", DisplayStatus::offline(), {u"Corvane Hub 管理台暂不可连接"_s, AdvancedSectionRulesTone::orange, std::nullopt, {}}, true, false},
        {"audio on",
         connected(true, u"sensevoice"_s),
         {u"本地音频服务已启动"_s, AdvancedSectionRulesTone::secondary, u"当前 ASR：sensevoice"_s, u"sensevoice"_s},
         true,
         true},
        {"audio off",
         connected(false, u"sensevoice"_s),
         {u"管理台已启动，音频服务未启动"_s, AdvancedSectionRulesTone::orange, u"当前 ASR：sensevoice"_s, u"sensevoice"_s},
         true,
         true},
        {"no model",
         connected(true, std::nullopt),
         {u"本地音频服务已启动"_s, AdvancedSectionRulesTone::secondary, u"当前 ASR：未选择"_s, u"尚未选择本地 ASR 模型"_s},
         true,
         true},
    };
    for (const Case& c : cases) {
        // Adds the row's name to each failure below, as the expectations themselves don't say
        // which status they checked.
        SCOPED_TRACE(c.name);
        const ConsoleRules::StatusLines lines = ConsoleRules::statusLines(c.status);
        EXPECT_EQ(lines.first, c.lines.first);
        EXPECT_EQ(lines.tone, c.lines.tone);
        EXPECT_EQ(lines.modelLine, c.lines.modelLine);
        EXPECT_EQ(lines.modelTooltip, c.lines.modelTooltip);
        EXPECT_EQ(ConsoleRules::refreshEnabled(c.status), c.refresh);
        EXPECT_EQ(ConsoleRules::openEnabled(c.status), c.open);
    }
    // The lines carry only a tone; the colour is looked up afterwards in the labels of the given
    // appearance.
    const LabelColors labels = LabelColors::of(Appearance::light);
    EXPECT_EQ(ConsoleRules::colour(AdvancedSectionRulesTone::orange, labels), labels.orange);
    EXPECT_EQ(ConsoleRules::colour(AdvancedSectionRulesTone::primary, labels), labels.primary);
}

TEST(AdvancedSectionRulesTest, TheReadoutShowsTheProblemBeforeThePrice)
{
    ModelWiring::Row row;
    row.price = u"$0.034/分钟"_s;
    EXPECT_EQ(ReadoutRules::statusText(row), u"$0.034/分钟"_s);
    const LabelColors labels = LabelColors::of(Appearance::light);
    EXPECT_EQ(ReadoutRules::statusColour(row, labels), labels.secondary);
    EXPECT_FALSE(ReadoutRules::summaryWarns({row}));
    // The price stays set, which shows that the problem takes precedence and not merely fills a
    // gap.
    row.problem = u"没填 OpenAI Key"_s;
    EXPECT_EQ(ReadoutRules::statusText(row), u"没填 OpenAI Key"_s);
    EXPECT_EQ(ReadoutRules::statusColour(row, labels), labels.orange);
    // One row with a problem is enough, even behind a row without one.
    EXPECT_TRUE(ReadoutRules::summaryWarns({ModelWiring::Row{}, row}));
    // With both fields cleared, the text falls back to saying that the price is unknown.
    row.problem.reset();
    row.price.reset();
    EXPECT_EQ(ReadoutRules::statusText(row), u"价格未知"_s);
    EXPECT_EQ(ReadoutRules::priceNote(), u"价格按各家计费口径，核对于 2026-09-16。一场同传按分钟计费的是实时那两项。"_s);
    EXPECT_TRUE(PriceRules::tableNote().startsWith(u"内置价格表 · 核对于 2026-09-16。按每个模型自己的单价算"_s));
}

} // namespace
