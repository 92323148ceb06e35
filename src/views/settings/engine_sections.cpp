/*
 * Builds the rows for the background passes, the live engine and the debug switch, and keeps them
 * in step with the view model. A user's change goes from the control into the model, and a change
 * of the observed fields calls refresh(), which copies the model's values back to the controls.
 * Because setting a control can emit its signal again, the handlers for the settings first compare
 * with the stored value and write only a real difference. EngineRules holds the conversions for
 * both directions, above all between seconds and whole slider steps.
 */
#include "views/settings/engine_sections.h"

#include "base/text.h"
#include "records/translator_settings.h"
#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/segmented_picker.h"
#include "views/design/toggle_switch.h"
#include "views/settings/form_label.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"

#include <QHBoxLayout>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

constexpr int valueBoxWidth = 52;

QFont captionFont()
{
    return fonts::style(fonts::TextStyle::caption);
}

// Returned without a parent; each caller passes it on to addSectionContent().
FormLabel* note(const QString& text)
{
    auto* label = new FormLabel(text, captionFont(), FormLabel::secondary());
    label->setWordWrap(true);
    return label;
}

// One background pass: its switch's label and its field.
struct PassSwitch {
    // A plain UTF-16 pointer lets the whole table be constexpr; the QString is made only when the
    // switch is built.
    const char16_t* label;
    // A pointer to member, so that one loop and one handler serve all the passes.
    bool TranslatorSettings::*field;
};

// The order here is the order on screen, and the index is shared with passes_. A further pass
// needs the size raised here, in passes_ and in passSwitches().
const std::array<PassSwitch, 5> passTable{{
    {u"订正听错的词（每句一次调用）", &TranslatorSettings::repairSource},
    {u"记住这场的人名与专有名词", &TranslatorSettings::learnGlossary},
    {u"隔几句回头统一人名写法", &TranslatorSettings::contextRepair},
    {u"后台维护一份本场总结", &TranslatorSettings::runningSummary},
    {u"电脑声音与麦克风分开识别（实时用量翻倍）", &TranslatorSettings::separateChannels},
}};

} // namespace

// Rounds to the nearest tenth, then clamps: 0.84 gives 8.4 and so step 8, 0.2 gives 2 and is
// raised to 5, 12.0 gives 120 and is cut to 80.
int EngineRules::chunkSteps(double seconds)
{
    // std::lround has no defined result for NaN or infinity, so these become the shortest chunk
    // before it is called.
    if (!std::isfinite(seconds)) {
        return minimumSteps;
    }
    // std::lround returns long and std::clamp wants one type, hence the casts of the bounds; after
    // clamping the value fits an int.
    return int(std::clamp(std::lround(seconds * 10), long(minimumSteps), long(maximumSteps)));
}

// The inverse of chunkSteps() inside the range: step 8 gives 0.8, which gives step 8 again.
// Dividing by 10.0 rather than 10 keeps the fraction, and steps outside the range are clamped
// first.
double EngineRules::chunkSeconds(int steps)
{
    return std::clamp(steps, minimumSteps, maximumSteps) / 10.0;
}

QString EngineRules::chunkText(double seconds)
{
    return text::formatFixed(seconds, 1) + QStringLiteral(" 秒");
}

// Without a default label a compiler can warn when an engine is added and not handled; a value
// outside the two cases gives an empty explanation.
QString EngineRules::explanation(LiveInterpretationEngine engine)
{
    switch (engine) {
    case LiveInterpretationEngine::realtimeTranslation:
        return QStringLiteral("通过 OpenAI Realtime 持续接收增量字幕，优先降低首个译文延迟。");
    case LiveInterpretationEngine::chunkedFallback:
        return QStringLiteral("使用短音频切片转写/翻译，适合 Realtime 不可用时排查。");
    }
    return {};
}

bool EngineRules::showsFallbackNote(LiveInterpretationEngine engine)
{
    return engine == LiveInterpretationEngine::realtimeTranslation;
}

// The object is a child of the form and is deleted with it. All the controls must exist before the
// observers and the closing refresh() are reached, because refresh() uses them without null
// checks.
EngineRows::EngineRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    using Section = SettingsForm::Section;
    TranslatorViewModel& viewModel = view_.viewModel();
    const QFont body = fonts::style(fonts::TextStyle::body);

    form.addSectionContent(Section::backgroundPasses,
                           note(QStringLiteral("平常不用动。关掉其中任何一条都会让字幕更便宜、也更不准。")));
    for (std::size_t i = 0; i < passTable.size(); ++i) {
        auto* toggle = new ToggleSwitch(QString::fromUtf16(passTable[i].label));
        toggle->setFont(body);
        passes_[i] = toggle;
        form.addSectionContent(Section::backgroundPasses, toggle);
        // refresh() calls setChecked(), which emits toggled too. By then the setting already has
        // that value, so the comparison stops it from being written a second time.
        connect(toggle, &QAbstractButton::toggled, this, [this, field = passTable[i].field](bool on) {
            if (view_.viewModel().settings().*field != on) {
                view_.viewModel().editSettings([field, on](TranslatorSettings& settings) { settings.*field = on; });
            }
        });
    }

    auto* engineRow = new QWidget;
    auto* engineLayout = new QHBoxLayout(engineRow);
    engineLayout->setContentsMargins(0, 0, 0, 0);
    engineLayout->addWidget(new FormLabel(QStringLiteral("引擎"), body, FormLabel::primary(), engineRow));
    engineLayout->addStretch(1);
    // In the order the engines are declared.
    engine_ = new SegmentedPicker({QStringLiteral("实时同传"), QStringLiteral("兼容切片")}, engineRow);
    engine_->setFont(fonts::style(fonts::TextStyle::callout));
    engine_->setAccessibleName(QStringLiteral("引擎"));
    engineLayout->addWidget(engine_);
    form.addSectionContent(Section::liveEngine, engineRow);
    connect(engine_, &SegmentedPicker::currentIndexChanged, this, [this](int index) {
        // The segment index is cast straight to the enumeration and refresh() casts it back, so
        // the segments must follow the enumerators' values, counted from 0.
        const auto engine = LiveInterpretationEngine(index);
        if (view_.viewModel().settings().liveEngine != engine) {
            view_.viewModel().editSettings([engine](TranslatorSettings& settings) { settings.liveEngine = engine; });
        }
    });
    explanation_ = note(QString());
    form.addSectionContent(Section::liveEngine, explanation_);

    auto* chunkRow = new QWidget;
    auto* chunkLayout = new QHBoxLayout(chunkRow);
    chunkLayout->setContentsMargins(0, 0, 0, 0);
    chunkLayout->addWidget(new FormLabel(QStringLiteral("切片长度"), body, FormLabel::primary(), chunkRow));
    chunkLayout->addSpacing(16);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(8);
    slider_ = new QSlider(Qt::Horizontal, chunkRow);
    slider_->setRange(EngineRules::minimumSteps, EngineRules::maximumSteps);
    slider_->setSingleStep(1);
    // Five steps are half a second.
    slider_->setPageStep(5);
    slider_->setAccessibleName(QStringLiteral("切片长度"));
    QFont tabular = fonts::monospaced(12);
    chunkValue_ = new FormLabel(QString(), tabular, FormLabel::secondary(), chunkRow);
    // A fixed width keeps the slider from changing its length when the value's text does.
    chunkValue_->setFixedWidth(valueBoxWidth);
    chunkValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sliderRow->addWidget(slider_, 1, Qt::AlignVCenter);
    sliderRow->addWidget(chunkValue_, 0, Qt::AlignVCenter);
    chunkLayout->addLayout(sliderRow, 1);
    form.addSectionContent(Section::liveEngine, chunkRow);
    // The comparison is made in steps, not seconds. A stored 0.84 is shown at step 8, and since
    // its own step is 8 as well, merely showing it does not round the stored value to 0.8.
    connect(slider_, &QSlider::valueChanged, this, [this](int steps) {
        const double seconds = EngineRules::chunkSeconds(steps);
        // The slider also moves when a stored value is shown: it writes only a new step.
        if (EngineRules::chunkSteps(view_.viewModel().settings().chunkSeconds) != steps) {
            view_.viewModel().editSettings([seconds](TranslatorSettings& settings) { settings.chunkSeconds = seconds; });
        }
    });
    fallbackNote_ = note(QStringLiteral("实时同传本身不切片；这个长度只在 Realtime 连不上、自动退回切片时生效。"));
    form.addSectionContent(Section::liveEngine, fallbackNote_);

    debug_ = new ToggleSwitch(QStringLiteral("显示「分道」视图"));
    debug_->setFont(body);
    form.addSectionContent(Section::debug, debug_);
    form.addSectionContent(Section::debug,
                           note(QStringLiteral("打开后字幕上方多一个切换：按句列出每条管线的产出、耗时和花费。"
                                               "用来判断某条管线值不值，平常不需要。后台事件一直都在记录，与这个开关无关。")));
    connect(debug_, &QAbstractButton::toggled, this, [this](bool on) { view_.viewModel().setIsDebugModeEnabled(on); });

    viewModel.observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    // The debug switch reads a field of its own on the view model, not the settings, so it needs a
    // second observer.
    viewModel.observe(TranslatorViewModel::Field::isDebugModeEnabled, this, [this] { refresh(); });
    refresh();
}

// Switches and slider are touched only when they differ from the model, so a refresh caused by one
// control leaves the others alone.
void EngineRows::refresh()
{
    const TranslatorViewModel& viewModel = view_.viewModel();
    const TranslatorSettings& settings = viewModel.settings();
    for (std::size_t i = 0; i < passTable.size(); ++i) {
        if (passes_[i]->isChecked() != settings.*passTable[i].field) {
            passes_[i]->setChecked(settings.*passTable[i].field);
        }
    }
    // Set without a comparison here; the picker's handler makes it before writing.
    engine_->setCurrentIndex(int(settings.liveEngine));
    explanation_->setTextIfChanged(EngineRules::explanation(settings.liveEngine));
    fallbackNote_->setVisible(EngineRules::showsFallbackNote(settings.liveEngine));
    const int steps = EngineRules::chunkSteps(settings.chunkSeconds);
    if (slider_->value() != steps) {
        slider_->setValue(steps);
    }
    // The text is made from the clamped step and so agrees with the slider: a stored 12.0 puts the
    // slider at 80 and reads "8.0 秒".
    chunkValue_->setTextIfChanged(EngineRules::chunkText(EngineRules::chunkSeconds(steps)));
    if (debug_->isChecked() != viewModel.isDebugModeEnabled()) {
        debug_->setChecked(viewModel.isDebugModeEnabled());
    }
}

} // namespace aurelin
