/*
 * Lets the user pick a voice, service and speaking rate and hear samples, showing what the view
 * model's settings hold. Controls write a setting when it differs, and observers registered in the
 * constructor call refresh, which puts the settings back into the controls; those comparisons keep
 * the two directions from chasing each other. The language belongs to the dialog alone and, with
 * the service, decides which settings field a row reads through selected and writes through
 * choose. Edits reach the settings at once, but the save callback runs from the done button alone;
 * closing stops the sample.
 */
#include "views/settings/voice_studio.h"

#include "base/text.h"
#include "clients/wiring/openai_voice.h"
#include "session/core/translator_view_model.h"
#include "session/core/voice_catalogue.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/segmented_picker.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"
#include "views/settings/form_label.h"
#include "views/settings/google_voice_list.h"
#include "views/settings/key_check.h"
#include "views/settings/voice_row.h"

#include <QDialog>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

// A hairline across the sheet.
class Divider : public SkinnedWidget {
public:
    explicit Divider(double opacity)
        : opacity_(opacity)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(designPalette(this).hairline, opacity_));
    }

private:
    double opacity_;
};

QScrollArea* listArea(QWidget* content)
{
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // Kept visible so the rows have the same width whether or not the list needs scrolling.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

} // namespace

// Gives a pointer to a member, so selected and choose share one mapping and cannot read one field
// and write another: Google with Chinese gives googleChineseVoice, OpenAI with Chinese gives
// chineseVoice.
QString TranslatorSettings::*VoiceStudio::voiceField(SpeechVendor vendor, Language language)
{
    const bool japanese = language == Language::japanese;
    if (vendor == SpeechVendor::google) {
        return japanese ? &TranslatorSettings::googleJapaneseVoice : &TranslatorSettings::googleChineseVoice;
    }
    return japanese ? &TranslatorSettings::japaneseVoice : &TranslatorSettings::chineseVoice;
}

QString VoiceStudio::serviceNote(bool hasGoogleKey, SpeechVendor vendor)
{
    if (!hasGoogleKey) {
        return QStringLiteral("没有 Google Key，所以只有 OpenAI 这一家。想要专门训练日语的嗓子，去「设置 → 可选服务」填一个。");
    }
    if (vendor == SpeechVendor::openAI) {
        return QStringLiteral("英语底子的多语言通用嗓，中文自然，日语的音高重音读不准。");
    }
    return QStringLiteral("ja-JP 的嗓子只训练日语，音高重音（アクセント）准。日语建议用这家。");
}

int VoiceStudio::rateSteps(double rate)
{
    // Rounding NaN or infinity has no defined result, so these become 100, a rate of 1.00.
    if (!std::isfinite(rate)) {
        return 100;
    }
    // Rounds rather than truncates: 1.15 * 100 comes out just under 115 as a double, and
    // truncating would give 114. The limits are widened to long because std::clamp needs one type
    // and lround returns long.
    return int(std::clamp(std::lround(rate * 100), long(minimumRateSteps), long(maximumRateSteps)));
}

double VoiceStudio::rateOfSteps(int steps)
{
    return std::clamp(steps, minimumRateSteps, maximumRateSteps) / 100.0;
}

QString VoiceStudio::sampleLine(Language language)
{
    return QStringLiteral("「") + VoiceCatalogue::sampleSentence(language) + QStringLiteral("」");
}

std::optional<QString> VoiceStudio::fallbackNotice(const std::optional<QString>& reason)
{
    if (!reason) {
        return std::nullopt;
    }
    return QStringLiteral("上课时 Google 也在失败，正由 OpenAI 顶替：") + *reason;
}

FormLabel* VoiceStudio::notice(const QString& text)
{
    auto* label = new FormLabel(text, fonts::sized(11),
                                [](const Palette& palette, const LabelColors&) { return palette.negative; });
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

VoiceStudio::VoiceStudio(TranslatorViewModel& viewModel, std::function<void()> save, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , alive_(&viewModel)
    , save_(std::move(save))
{
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* controls = new QWidget(content);
    auto* rows = new QVBoxLayout(controls);
    rows->setContentsMargins(16, 14, 16, 14);
    rows->setSpacing(8);
    rows->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QFont pickerFont = fonts::style(fonts::TextStyle::callout);

    languagePicker_ = new SegmentedPicker({QStringLiteral("日语"), QStringLiteral("中文")}, controls);
    languagePicker_->setFont(pickerFont);
    languagePicker_->setAccessibleName(QStringLiteral("语言"));
    rows->addWidget(languagePicker_, 0, Qt::AlignLeft);
    connect(languagePicker_, &SegmentedPicker::currentIndexChanged, this, [this](int index) {
        // In the picker's order: Japanese, then Chinese.
        setLanguage(index == 0 ? Language::japanese : Language::chinese);
    });

    // One segment per service, in the order they are declared.
    servicePicker_ = new SegmentedPicker({QStringLiteral("Google"), QStringLiteral("OpenAI")}, controls);
    servicePicker_->setFont(pickerFont);
    servicePicker_->setAccessibleName(QStringLiteral("服务"));
    rows->addWidget(servicePicker_, 0, Qt::AlignLeft);
    connect(servicePicker_, &SegmentedPicker::currentIndexChanged, this, [this](int index) {
        // Segment numbers double as enum values, here and in refresh: 0 must be Google and 1
        // OpenAI. Moving a segment without the enum would store the wrong service.
        const auto vendor = SpeechVendor(index);
        if (viewModel_.settings().speechVendor != vendor) {
            viewModel_.editSettings([vendor](TranslatorSettings& settings) { settings.speechVendor = vendor; });
        }
    });

    serviceNote_ = new FormLabel(QString(), fonts::sized(11), FormLabel::secondary(), controls);
    serviceNote_->setWordWrap(true);
    rows->addWidget(serviceNote_);

    auto* rateRow = new QWidget(controls);
    auto* rateLayout = new QHBoxLayout(rateRow);
    rateLayout->setContentsMargins(0, 0, 0, 0);
    rateLayout->setSpacing(8);
    rateLayout->addWidget(new FormLabel(QStringLiteral("语速"), fonts::sized(12), FormLabel::primary(), rateRow));
    rateSlider_ = new QSlider(Qt::Horizontal, rateRow);
    rateSlider_->setRange(minimumRateSteps, maximumRateSteps);
    rateSlider_->setSingleStep(1);
    rateSlider_->setPageStep(10);
    rateSlider_->setAccessibleName(QStringLiteral("语速"));
    rateLayout->addWidget(rateSlider_, 1, Qt::AlignVCenter);
    // Callout size in the monospaced family: the digits keep their places as the rate moves.
    const QFont tabular = fonts::monospaced(12);
    rateValue_ = new FormLabel(QString(), tabular, FormLabel::secondary(), rateRow);
    rateValue_->setFixedWidth(40);
    rateValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rateLayout->addWidget(rateValue_, 0, Qt::AlignVCenter);
    rows->addWidget(rateRow);
    // Connected after setRange, which may move the slider from its initial 0 into the range:
    // connected earlier, that move would be written as a rate.
    connect(rateSlider_, &QSlider::valueChanged, this, [this](int steps) {
        const double rate = rateOfSteps(steps);
        // The slider also moves when the stored rate is shown: only a new step is written.
        if (rateSteps(viewModel_.settings().speechRate) != steps) {
            viewModel_.editSettings([rate](TranslatorSettings& settings) { settings.speechRate = rate; });
        }
    });

    sample_ = new FormLabel(QString(), fonts::sized(11),
                            [](const Palette&, const LabelColors& labels) { return labels.tertiary; }, controls);
    sample_->setWordWrap(true);
    rows->addWidget(sample_);
    previewError_ = notice(QString());
    rows->addWidget(previewError_);
    fallback_ = notice(QString());
    rows->addWidget(fallback_);
    controls->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    stack->addWidget(controls);
    stack->addWidget(new Divider(0.4));

    auto* openAIColumn = new QWidget;
    auto* openAILayout = new QVBoxLayout(openAIColumn);
    openAILayout->setContentsMargins(0, 4, 0, 4);
    openAILayout->setSpacing(0);
    for (const OpenAIVoice& voice : OpenAIVoice::all()) {
        // A row's constructor already calls selected() and viewModel() on this unfinished studio;
        // they use no widget, so rows can be made before the remaining controls exist.
        auto* row = new VoiceRow(*this, voice.name, voice.note, std::nullopt, openAIColumn);
        openAIRows_.push_back(row);
        openAILayout->addWidget(row);
    }
    openAILayout->addStretch(1);
    openAIList_ = listArea(openAIColumn);
    stack->addWidget(openAIList_, 1);
    googleList_ = new GoogleVoiceList(*this, content);
    // Both lists share the place below the divider; refresh shows one and hides the other.
    stack->addWidget(googleList_, 1);

    chrome_ = new SheetChrome(QStringLiteral("挑音色"),
                              QStringLiteral("按 \u25B6\uFE0E 听一句真的示范——用的就是上课时那条调用，语速也是现在这个。"),
                              QStringLiteral("完成"), true, [this] { done(); }, content, nullptr, this);
    chrome_->setFixedSize(width, height);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome_);

    // Registered last, since refresh uses the controls and both lists without checking for null.
    // The voice being previewed is not among these fields: the rows follow it themselves.
    for (const auto field : {TranslatorViewModel::Field::settings, TranslatorViewModel::Field::voicePreviewError,
                             TranslatorViewModel::Field::googleSpeechFallback}) {
        viewModel_.observe(field, this, [this] { refresh(); });
    }
    refresh();
}

VoiceStudio::~VoiceStudio()
{
    // Gone with its dialog: a sample may still play or be fetched.
    if (alive_) {
        stopPreview();
    }
}

void VoiceStudio::setLanguage(Language language)
{
    if (language_ == language) {
        return;
    }
    // Set before the signal goes out: rows answer languageChanged by asking selected(), which must
    // already read the new language's field.
    language_ = language;
    refresh();
    emit languageChanged();
}

QString VoiceStudio::selected() const
{
    return viewModel_.settings().*voiceField(viewModel_.settings().speechVendor, language_);
}

void VoiceStudio::choose(const QString& name)
{
    const auto field = voiceField(viewModel_.settings().speechVendor, language_);
    if (viewModel_.settings().*field != name) {
        viewModel_.editSettings([field, &name](TranslatorSettings& settings) { settings.*field = name; });
    }
}

void VoiceStudio::preview(const QString& name)
{
    viewModel_.previewVoice(name, viewModel_.settings().speechVendor, language_);
}

void VoiceStudio::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown again after being hidden; a second pass would connect to the dialog
    // twice.
    if (shown_) {
        return;
    }
    shown_ = true;
    // Closed by any means, the sample stops and nothing is saved.
    if (auto* dialog = qobject_cast<QDialog*>(window())) {
        // Made at the first show because the constructor may have no dialog yet:
        // voiceStudioFactory creates the studio without a parent. The accept() in done() also ends
        // here, so stopPreview then runs a second time.
        connect(dialog, &QDialog::finished, this, [this] {
            if (alive_) {
                stopPreview();
            }
        });
    }
    viewModel_.loadGoogleVoices(false);
}

void VoiceStudio::refresh()
{
    const TranslatorSettings& settings = viewModel_.settings();
    languagePicker_->setCurrentIndex(language_ == Language::japanese ? 0 : 1);
    servicePicker_->setCurrentIndex(int(settings.speechVendor));
    servicePicker_->setEnabled(viewModel_.hasGoogleKey());
    serviceNote_->setTextIfChanged(serviceNote(viewModel_.hasGoogleKey(), settings.speechVendor));
    const int steps = rateSteps(settings.speechRate);
    if (rateSlider_->value() != steps) {
        rateSlider_->setValue(steps);
    }
    // Printed from the clamped steps, so the number agrees with the slider: a stored 1.234 reads
    // 1.23.
    rateValue_->setTextIfChanged(text::formatFixed(rateOfSteps(steps), 2));
    sample_->setTextIfChanged(sampleLine(language_));
    const std::optional<QString>& error = viewModel_.voicePreviewError();
    previewError_->setVisible(error.has_value());
    previewError_->setTextIfChanged(error.value_or(QString()));
    const std::optional<QString> fallback = fallbackNotice(viewModel_.googleSpeechFallback());
    fallback_->setVisible(fallback.has_value());
    fallback_->setTextIfChanged(fallback.value_or(QString()));
    const bool google = settings.speechVendor == SpeechVendor::google;
    googleList_->setVisible(google);
    openAIList_->setVisible(!google);
}

void VoiceStudio::stopPreview()
{
    viewModel_.voiceCatalogue().stopPreview();
    // Stopping the sound is not enough: a name left here would keep the other voices' preview
    // buttons disabled, as VoiceRow::previewEnabled allows just the named one.
    viewModel_.setPreviewingVoiceName(std::nullopt);
}

void VoiceStudio::done()
{
    stopPreview();
    // The save comes before the dialog closes; with an empty callback the dialog closes without
    // saving.
    if (save_) {
        save_();
    }
    if (auto* dialog = qobject_cast<QDialog*>(window())) {
        dialog->accept();
    } else {
        close();
    }
}

// The sheet's pointer sits in a shared box because SettingsView takes this factory in its
// constructor, before there is a finished sheet to point to; the box can be filled afterwards. The
// box itself must not be null, while the pointer in it may be.
VoiceStudioFactory voiceStudioFactory(std::shared_ptr<QPointer<SettingsView>> sheet)
{
    return [sheet = std::move(sheet)](TranslatorViewModel& viewModel) -> QWidget* {
        return new VoiceStudio(viewModel, [sheet, model = QPointer<TranslatorViewModel>(&viewModel)] {
            // The callback holds the view model weakly; once that is gone there is nothing to
            // save.
            if (!model) {
                return;
            }
            if (*sheet) {
                // An open sheet may hold a replacement key still left empty, and a plain save
                // would delete the stored key, so the sheet's state goes along with the save.
                withPendingReplacementsKept(*model, (*sheet)->state(), [&model] { model->saveSettings(); });
            } else {
                model->saveSettings();
            }
        });
    };
}

} // namespace aurelin
