/*
 * Lists what the models in use cost and lets the user enter three rates of their own. The rules
 * turn the settings into pairs of title and model id, then into price text from the Pricing table;
 * a fixed set of row widgets shows them. Typed rates pass through readRate and writeRate into the
 * settings, whose observer runs refresh. That refresh calls showRate unforced, so it does not
 * rewrite a number being typed, while leaving a field forces the stored rate back in. The rate
 * table, the fields and the Rate enum share one index order.
 */
#include "views/settings/price_sections.h"

#include "base/text.h"
#include "clients/wiring/model_wiring.h"
#include "records/model_preferences.h"
#include "records/pricing.h"
#include "session/core/translator_view_model.h"
#include "views/design/disclosure_group.h"
#include "views/design/fonts.h"
#include "views/design/link_button.h"
#include "views/settings/form_label.h"
#include "views/settings/outside_pages.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"
#include "views/url_opener.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

namespace {

using Rate = PriceRows::Rate;

// The order here is the order of the rows in the price table.
constexpr std::array allJobs{ModelJob::realtimeTranslate, ModelJob::realtimeTranscribe, ModelJob::fileTranscribe,
                             ModelJob::fastText,          ModelJob::strongText,         ModelJob::coachAnswer,
                             ModelJob::speech};

// A custom rate: its label and its field of the settings' rates.
struct RateInfo {
    // A plain UTF-16 literal, turned into a QString when the row is built.
    const char16_t* label;
    // A pointer to member, so one pair of functions can read and write all three rates.
    double UsageRates::*field;
};

// Entries must stand in the order of Rate: writeRate and showRate index this table with the enum
// value, so a swapped pair would store one rate under another's label.
const std::array<RateInfo, 3> rateTable{{
    {u"实时同传（美元 / 分钟）", &UsageRates::realtimePerMinuteUSD},
    {u"文本输入（美元 / 百万 token）", &UsageRates::inputPerMillionUSD},
    {u"文本输出（美元 / 百万 token）", &UsageRates::outputPerMillionUSD},
}};

constexpr double titleSize = 11;
constexpr double modelSize = 9;
constexpr double priceSize = 10;

FormLabel::Colour tertiary()
{
    // Reads the label colours at call time, so the result follows whatever set is passed in.
    return [](const Palette&, const LabelColors& labels) { return labels.tertiary; };
}

FormLabel* captionNote(const QString& text)
{
    auto* label = new FormLabel(text, fonts::style(fonts::TextStyle::caption), FormLabel::secondary());
    label->setWordWrap(true);
    return label;
}

} // namespace

std::vector<PriceRules::TableRow> PriceRules::tableRows(const TranslatorSettings& settings)
{
    std::vector<TableRow> rows;
    for (const ModelJob job : allJobs) {
        // Models are resolved for the active mode, so a change of mode can change the rows. Two
        // jobs that resolve to the same model still get a row each.
        rows.push_back({ModelWiring::label(job), settings.models.resolved(job, settings.activeMode)});
    }
    // Adds an eighth row after the seven jobs, only while Google is the effective vendor. The
    // speech job's own row stays.
    if (settings.effectiveSpeechVendor() == SpeechVendor::google) {
        // The prefix and lower case form the id used for the price lookup: a voice named
        // ja-JP-Test becomes google:ja-jp-test.
        rows.push_back({QStringLiteral("语音（Google）"), QStringLiteral("google:") + settings.googleJapaneseVoice.toLower()});
    }
    return rows;
}

QString PriceRules::shownModel(const QString& model)
{
    // For display only. The price lookup needs the id with its prefix, so pass the original there.
    return QString(model).remove(QStringLiteral("google:"));
}

bool PriceRules::isPriced(const QString& model)
{
    return Pricing::rate(model).has_value();
}

QString PriceRules::priceText(const QString& model)
{
    const std::optional<Pricing::Rate> rate = Pricing::rate(model);
    // A model without an entry is said to be left out of the total, which differs from a price of
    // zero.
    if (!rate) {
        return QStringLiteral("表里没有，不计入金额");
    }
    QStringList parts;
    // A kind of charge that is zero is left out. A per-minute rate of 0.006 gives "$0.006 / 分钟".
    if (rate->perMinute > 0) {
        parts << QStringLiteral("$") + text::formatFixed(rate->perMinute, 3) + QStringLiteral(" / 分钟");
    }
    if (rate->perMillionCharacters > 0) {
        parts << QStringLiteral("$") + text::formatFixed(rate->perMillionCharacters, 0) + QStringLiteral(" / 百万字符");
    }
    // One positive side is enough to print both: input 2.5 and output 10 give "入 $2.50 / 出
    // $10.00", and a free side appears as $0.00.
    if (rate->inputPerMillion > 0 || rate->outputPerMillion > 0) {
        parts << QStringLiteral("入 $") + text::formatFixed(rate->inputPerMillion, 2) + QStringLiteral(" / 出 $")
                + text::formatFixed(rate->outputPerMillion, 2) + QStringLiteral("（每百万 token）");
    }
    QString joined = parts.join(QStringLiteral("  "));
    // Added once after joining, since the mark covers the whole entry and not a single part.
    if (rate->unverified) {
        joined += QStringLiteral("（未核实）");
    }
    return joined;
}

QString PriceRules::tableNote()
{
    return QStringLiteral("内置价格表 · 核对于 ") + checkedOn
        + QStringLiteral("。按每个模型自己的单价算——陪练的回答、整句精修、切片兜底本来就跑在不同模型上，"
                         "用一个平均价去乘总 token 不是近似，是错。");
}

QString PriceRules::rateText(double rate, const QLocale& locale)
{
    // Zero means not filled in, so the field is left empty and its placeholder 0 shows.
    if (rate == 0) {
        return {};
    }
    QLocale plain = locale;
    // Without group separators 1234.5 reads 1234.5, or 1234,5 where the locale uses a decimal
    // comma.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // The shortest form that still reads back as the same double; showRate compares the two
    // exactly, so rounding here would make them differ.
    return plain.toString(rate, 'g', QLocale::FloatingPointShortest);
}

// Keeps two cases apart: blank text is a valid 0, which clears the rate, while text that is not a
// number gives nullopt and leaves the stored rate alone.
std::optional<double> PriceRules::readRate(const QString& text, const QLocale& locale)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty()) {
        return 0.0;
    }
    bool ok = false;
    const double value = locale.toDouble(trimmed, &ok);
    // A successful conversion alone does not rule out infinity or NaN, which must not reach the
    // settings.
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Builds the labels empty; showRow fills them and can be called again for another model.
PriceRow::PriceRow(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* left = new QVBoxLayout;
    left->setSpacing(1);
    title_ = new FormLabel(QString(), fonts::sized(titleSize), FormLabel::primary(), this);
    model_ = new FormLabel(QString(), fonts::monospaced(modelSize), tertiary(), this);
    left->addWidget(title_);
    left->addWidget(model_);
    row->addLayout(left);
    price_ = new FormLabel(QString(), fonts::monospaced(priceSize), FormLabel::secondary(), this);
    price_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    price_->setWordWrap(true);
    // Both columns' first lines share a baseline.
    const int lift = QFontMetrics(title_->font()).ascent() - QFontMetrics(price_->font()).ascent();
    // With ascents of 11 for the title and 9 for the price, the price moves down by 2. A negative
    // difference becomes 0, as a margin cannot pull the text upwards.
    price_->setContentsMargins(0, std::max(0, lift), 0, 0);
    // The prices take the room the title leaves, their lines flush with the trailing edge.
    row->addWidget(price_, 1, Qt::AlignTop);
}

void PriceRow::showRow(const PriceRules::TableRow& row)
{
    title_->setTextIfChanged(row.title);
    model_->setTextIfChanged(PriceRules::shownModel(row.model));
    price_->setTextIfChanged(PriceRules::priceText(row.model));
    // Computed now and captured by value, because the label keeps the colour function beyond this
    // call. Orange marks a model that has no price.
    const bool priced = PriceRules::isPriced(row.model);
    price_->setColour([priced](const Palette&, const LabelColors& labels) { return priced ? labels.secondary : labels.orange; });
}

PriceRows::PriceRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    using Section = SettingsForm::Section;
    note_ = captionNote(PriceRules::tableNote());
    form.addSectionContent(Section::prices, note_);

    auto* table = new QWidget;
    auto* tableColumn = new QVBoxLayout(table);
    tableColumn->setContentsMargins(0, 6, 0, 0);
    tableColumn->setSpacing(5);
    // The loop variable is a reference to the array's pointer, so the new row is stored in rows_.
    // Rows are made once and reused by refresh.
    for (PriceRow*& row : rows_) {
        row = new PriceRow(table);
        tableColumn->addWidget(row);
    }
    tableGroup_ = new DisclosureGroup(QStringLiteral("看价格表"), table);
    tableGroup_->titleRow().setFont(fonts::style(fonts::TextStyle::body));
    form.addSectionContent(Section::prices, tableGroup_);

    auto* rates = new QWidget;
    auto* rateColumn = new QVBoxLayout(rates);
    rateColumn->setContentsMargins(0, 6, 0, 0);
    rateColumn->setSpacing(8);
    rateColumn->addWidget(captionNote(QStringLiteral("填了就盖过上面整张表，0 表示不填。")));
    for (std::size_t i = 0; i < rateTable.size(); ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        const QString label = QString::fromUtf16(rateTable[i].label);
        line->addWidget(new FormLabel(label, fonts::style(fonts::TextStyle::body), FormLabel::primary(), rates));
        line->addStretch(1);
        auto* field = new QLineEdit(rates);
        field->setPlaceholderText(QStringLiteral("0"));
        field->setAlignment(Qt::AlignRight);
        field->setFixedWidth(120);
        field->setAccessibleName(label);
        line->addWidget(field);
        rateColumn->addLayout(line);
        // The position in rateTable, the position in rates_ and the Rate value are the same
        // number, which lets the handlers below carry just the enum.
        rates_[i] = field;
        const auto rate = Rate(i);
        // textEdited fires for the user's typing but not for setText, so text written by showRate
        // does not come back as an edit.
        connect(field, &QLineEdit::textEdited, this, [this, rate](const QString& text) { writeRate(rate, text); });
        // Text that did not read as a number gives way to the stored rate once the field is left.
        connect(field, &QLineEdit::editingFinished, this, [this, rate] { showRate(rate, true); });
    }
    ratesGroup_ = new DisclosureGroup(QStringLiteral("我要自己填价格"), rates);
    ratesGroup_->titleRow().setFont(fonts::style(fonts::TextStyle::body));
    form.addSectionContent(Section::prices, ratesGroup_);

    auto* links = new QWidget;
    auto* linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(16);
    // The click handlers keep a reference to the opener, so it must outlive these rows.
    UrlOpener& opener = form.urlOpener();
    openAILink_ = new LinkButton(QStringLiteral("OpenAI 价格"), links);
    googleLink_ = new LinkButton(QStringLiteral("Google 语音价格"), links);
    for (LinkButton* link : {openAILink_, googleLink_}) {
        link->setFont(fonts::style(fonts::TextStyle::callout));
        linkRow->addWidget(link);
    }
    linkRow->addStretch(1);
    connect(openAILink_, &QAbstractButton::clicked, this, [&opener] { opener.open(OutsidePages::openAIPricing); });
    connect(googleLink_, &QAbstractButton::clicked, this, [&opener] { opener.open(OutsidePages::googleSpeechPricing); });
    form.addSectionContent(Section::prices, links);

    view_.viewModel().observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    refresh();
    for (std::size_t i = 0; i < rates_.size(); ++i) {
        // Forced, so the fields start with the stored rates whatever they read as.
        showRate(Rate(i), true);
    }
}

std::vector<PriceRow*> PriceRows::shownRows() const
{
    std::vector<PriceRow*> shown;
    for (PriceRow* row : rows_) {
        // isHidden reports the row's own flag. isVisible would be false for every row while the
        // group is closed or the sheet is not on screen.
        if (!row->isHidden()) {
            shown.push_back(row);
        }
    }
    return shown;
}

void PriceRows::refresh()
{
    const std::vector<PriceRules::TableRow> table = PriceRules::tableRows(view_.viewModel().settings());
    // Spare rows are hidden, not deleted. Table entries beyond the size of rows_ would not be
    // shown, so a new job also needs room there.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const bool shown = i < table.size();
        if (shown) {
            rows_[i]->showRow(table[i]);
        }
        rows_[i]->setVisible(shown);
    }
    for (std::size_t i = 0; i < rates_.size(); ++i) {
        showRate(Rate(i), false);
    }
}

// Runs at each edit of the text. Typing 0.06 into an empty field with a stored 0 writes nothing at
// 0 or 0.0, then stores 0.06 at the last digit.
void PriceRows::writeRate(Rate rate, const QString& text)
{
    const std::optional<double> value = PriceRules::readRate(text, QLocale());
    double UsageRates::*field = rateTable[std::size_t(rate)].field;
    // Unreadable text keeps the last stored rate, and an equal value is skipped so that the
    // observers are not run for nothing.
    if (!value || view_.viewModel().settings().usageRates.*field == *value) {
        return;
    }
    view_.viewModel().editSettings([field, value](TranslatorSettings& settings) { settings.usageRates.*field = *value; });
}

// Unforced, it replaces a number that differs from the stored rate. With 0.06 stored, a typed
// 0.060 stays as it is; once the field is left, the forced call turns it into 0.06.
void PriceRows::showRate(Rate rate, bool forced)
{
    QLineEdit& field = *rates_[std::size_t(rate)];
    const double stored = view_.viewModel().settings().usageRates.*rateTable[std::size_t(rate)].field;
    // Text being typed stays while it reads as the stored rate or does not read at all.
    if (!forced) {
        const std::optional<double> shown = PriceRules::readRate(field.text(), QLocale());
        if (!shown || *shown == stored) {
            return;
        }
    }
    const QString text = PriceRules::rateText(stored, QLocale());
    // setText moves the cursor to the end and clears the undo history, so it is skipped when the
    // text is already right.
    if (field.text() != text) {
        field.setText(text);
    }
}

} // namespace aurelin
