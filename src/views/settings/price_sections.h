#pragma once

#include "records/translator_settings.h"
#include "views/design/label_colors.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QLineEdit;

namespace aurelin {

class DisclosureGroup;
class FormLabel;
class LinkButton;
class SettingsForm;
class SettingsView;

// What the price sections show.
namespace PriceRules {
// The day the built-in prices were last checked.
inline const QString checkedOn = QStringLiteral("2026-09-16");

// A row of the price table: a title and the model id it prices.
struct TableRow {
    QString title;
    QString model;
    friend bool operator==(const TableRow&, const TableRow&) = default;
};
// Every job's model in the active mode, then Google's voice while Google speaks the teacher.
[[nodiscard]] std::vector<TableRow> tableRows(const TranslatorSettings& settings);
// The id as the table shows it, without "google:".
[[nodiscard]] QString shownModel(const QString& model);
// Every price the table has for the model, with a full stop whatever the locale;
// "表里没有，不计入金额" without one.
[[nodiscard]] QString priceText(const QString& model);
[[nodiscard]] bool isPriced(const QString& model);
// The note above the table.
[[nodiscard]] QString tableNote();

// A custom rate as its field shows it in locale; a rate of 0 leaves the field to its placeholder.
[[nodiscard]] QString rateText(double rate, const QLocale& locale);
// What a field's text stores: its number in locale, 0 for empty text, nothing for text that is
// not a number (the stored rate stays).
[[nodiscard]] std::optional<double> readRate(const QString& text, const QLocale& locale);
} // namespace PriceRules

// One row of the price table: the title over the id on the left, the prices on the right.
class PriceRow : public QWidget {
    Q_OBJECT

public:
    explicit PriceRow(QWidget* parent = nullptr);

    void showRow(const PriceRules::TableRow& row);

    [[nodiscard]] FormLabel& title() const { return *title_; }
    [[nodiscard]] FormLabel& model() const { return *model_; }
    [[nodiscard]] FormLabel& price() const { return *price_; }

private:
    FormLabel* title_ = nullptr;
    FormLabel* model_ = nullptr;
    FormLabel* price_ = nullptr;
};

// Section "费用估算": the note on the built-in prices, the price table of the models in use,
// the custom rates and the links to the pricing pages. Rates write the settings at once.
class PriceRows : public QObject {
    Q_OBJECT

public:
    // The custom rates in the order shown.
    enum class Rate { realtimeMinute, inputMillion, outputMillion };

    explicit PriceRows(SettingsForm& form);

    [[nodiscard]] FormLabel& note() const { return *note_; }
    [[nodiscard]] DisclosureGroup& tableGroup() const { return *tableGroup_; }
    [[nodiscard]] DisclosureGroup& ratesGroup() const { return *ratesGroup_; }
    // The table's rows shown now, in order.
    [[nodiscard]] std::vector<PriceRow*> shownRows() const;
    [[nodiscard]] QLineEdit& rateField(Rate rate) const { return *rates_[std::size_t(rate)]; }
    [[nodiscard]] LinkButton& openAIPricingLink() const { return *openAILink_; }
    [[nodiscard]] LinkButton& googlePricingLink() const { return *googleLink_; }

    void refresh();

private:
    void writeRate(Rate rate, const QString& text);
    void showRate(Rate rate, bool forced);

    SettingsView& view_;
    FormLabel* note_ = nullptr;
    DisclosureGroup* tableGroup_ = nullptr;
    DisclosureGroup* ratesGroup_ = nullptr;
    std::array<PriceRow*, 8> rows_{};
    std::array<QLineEdit*, 3> rates_{};
    LinkButton* openAILink_ = nullptr;
    LinkButton* googleLink_ = nullptr;
};

} // namespace aurelin
