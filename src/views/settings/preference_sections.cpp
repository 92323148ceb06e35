/*
 * Builds the appearance, caption, teacher voice and naming rows of the settings form and keeps
 * them in step with the stored settings. A change made in a picker, skin card or furigana switch
 * goes through the view model's editSettings; the settings observer then runs refresh, which
 * copies the stored values back into the controls. Those handlers compare with the stored value
 * first, so signals caused by refresh end there instead of starting another edit. The calendar
 * switch goes through the settings view instead, because its request can be refused. The
 * constructor must create the controls before its closing refresh, which dereferences them without
 * null checks.
 */
#include "views/settings/preference_sections.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/segmented_picker.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/design/toggle_switch.h"
#include "views/settings/form_label.h"
#include "views/settings/settings_form.h"
#include "views/settings/settings_view.h"
#include "views/settings/skin_card.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace aurelin {

namespace {

using Section = SettingsForm::Section;

// The ** marks must stay in pairs: targetLanguageHelp splits at them and sets every second piece
// in bold.
const QString helpText = QStringLiteral("你读的语言——字幕译文、总结、标题和助答要点都用它。助答的回答只有在**不是**"
                                        "这个语言时才配译文：日语答案下面给中文，中文答案不再重复一遍。");

QFont captionFont()
{
    return fonts::style(fonts::TextStyle::caption);
}

FormLabel::Colour negative()
{
    // Picks from the palette passed in at call time, so no fixed colour is stored with the label.
    return [](const Palette& palette, const LabelColors&) { return palette.negative; };
}

// The label is made without a parent; callers here pass it straight to the form as section
// content. The default font and colour are evaluated anew at each call.
FormLabel* note(const QString& text, const QFont& font = captionFont(), FormLabel::Colour colour = FormLabel::secondary())
{
    auto* label = new FormLabel(text, font, std::move(colour));
    label->setWordWrap(true);
    return label;
}

// A row with its label at the leading edge and a picker at the trailing edge.
QWidget* pickerRow(const QString& label, SegmentedPicker* picker)
{
    // The row starts without a parent. Its layout reparents the picker when it is added, so the
    // row then owns the picker and deletes it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FormLabel(label, fonts::style(fonts::TextStyle::body), FormLabel::primary(), row));
    layout->addStretch(1);
    picker->setFont(fonts::style(fonts::TextStyle::callout));
    // The visible label is a separate widget, so the picker needs the name itself for screen
    // readers.
    picker->setAccessibleName(label);
    layout->addWidget(picker);
    return row;
}

// A push button whose symbol follows the skin.
class SymbolButton : public QPushButton {
public:
    SymbolButton(const QString& text, QString symbol)
        : QPushButton(text)
        , symbol_(std::move(symbol))
    {
        // Gives the button its first icon; later ones come from changeEvent.
        paintSymbol();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QPushButton::changeEvent(event);
        // Other change events keep the present icon. The flag drops a palette change that arrives
        // while the icon is being set, which would otherwise call paintSymbol again from within
        // itself.
        if (event->type() == QEvent::PaletteChange && !painting_) {
            paintSymbol();
        }
    }

private:
    void paintSymbol()
    {
        painting_ = true;
        // The accent colour is baked into the pixmap, so a new palette needs a new pixmap.
        setIcon(QIcon(Symbols::pixmap(symbol_, designPalette(this).accent, 13, devicePixelRatioF())));
        painting_ = false;
    }

    QString symbol_;
    bool painting_ = false;
};

// Ties a picker to one enum field of the settings. The index is cast straight to the enum, so
// segments must stand in the order of the enum's values: choosing the third segment stores
// Enum(2). The connection ends with the context object, and the view is held by reference, so it
// must outlive that object.
template <class Enum, class Field>
void bindPicker(SegmentedPicker* picker, SettingsView& view, Field TranslatorSettings::*field, QObject* context)
{
    QObject::connect(picker, &SegmentedPicker::currentIndexChanged, context, [&view, field](int index) {
        const auto value = Enum(index);
        // refresh also moves the picker, and the index then equals the stored value; without this
        // test that echo would write the settings again.
        if (view.viewModel().settings().*field != value) {
            view.viewModel().editSettings([field, value](TranslatorSettings& settings) { settings.*field = value; });
        }
    });
}

} // namespace

QString PreferenceRules::targetLanguageHelp()
{
    // One marked word gives three parts, and the one at index 1 is the bold word. Text before the
    // first mark is at index 0, so odd indexes are the emphasised ones.
    const QStringList parts = helpText.split(QStringLiteral("**"));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Escaping comes before the bold tags are added; done afterwards it would turn the tags
        // into visible text.
        const QString escaped = parts[i].toHtmlEscaped();
        html += i % 2 == 1 ? QStringLiteral("<b>") + escaped + QStringLiteral("</b>") : escaped;
    }
    // The outer tag lets Qt recognise the tooltip as rich text.
    return QStringLiteral("<html>") + html + QStringLiteral("</html>");
}

QString PreferenceRules::vendorAndRate(const TranslatorSettings& settings)
{
    // Uses the effective vendor, which need not be the one chosen in the settings. Any value other
    // than openAI is shown as Google.
    const QString vendor = settings.effectiveSpeechVendor() == SpeechVendor::openAI ? QStringLiteral("OpenAI")
                                                                                     : QStringLiteral("Google");
    return vendor + QStringLiteral(" · 语速 ") + text::formatFixed(settings.speechRate, 2);
}

std::optional<QString> PreferenceRules::fallbackWarning(const std::optional<QString>& reason)
{
    // No reason means no warning, and refresh then hides the label. A reason that is present but
    // empty still gives the warning sentence.
    if (!reason) {
        return std::nullopt;
    }
    return QStringLiteral("Google 在失败，现在念出来的其实是 OpenAI 的嗓子：") + *reason;
}

QString PreferenceRules::calendarRefusal(const CalendarStore::Sources& sources)
{
    return QStringLiteral("没有找到可读的日历。Aurelin 读取桌面日历（") + sources.desktopCalendars +
           QStringLiteral("）和「") + sources.droppedCalendars +
           QStringLiteral("」里的 .ics 文件：放一份日历进去，再打开这个开关。");
}

// The form is the QObject parent, so it deletes this object; the connections and lambdas below
// that use this as context end with it.
PreferenceRows::PreferenceRows(SettingsForm& form)
    : QObject(&form)
    , view_(form.view())
{
    TranslatorViewModel& viewModel = view_.viewModel();
    const QFont body = fonts::style(fonts::TextStyle::body);

    // "外观": the picker and, 2 below it, the cards.
    auto* appearance = new QWidget;
    auto* appearanceLayout = new QVBoxLayout(appearance);
    appearanceLayout->setContentsMargins(0, 0, 0, 0);
    appearanceLayout->setSpacing(2);
    // The names follow the values of Skin, since both bindPicker and refresh use the index as the
    // enum value. A new skin needs a name here and a larger cards_ array.
    skinPicker_ = new SegmentedPicker(
        {QStringLiteral("藍染"), QStringLiteral("朱墨"), QStringLiteral("松葉"), QStringLiteral("夜霧")});
    appearanceLayout->addWidget(pickerRow(QStringLiteral("配色"), skinPicker_));
    auto* cardRow = new QHBoxLayout;
    cardRow->setSpacing(8);
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        // Card i shows Skin(i), the same numbering that skinCard uses to look a card up.
        auto* card = new SkinCard(Skin(i), appearance);
        cards_[i] = card;
        cardRow->addWidget(card, 1);
        // A card writes the same field as the picker. The click marks nothing as selected here;
        // the refresh that follows the edit updates the picker and the cards together.
        connect(card, &QAbstractButton::clicked, this, [this, skin = Skin(i)] {
            if (view_.viewModel().settings().skin != skin) {
                view_.viewModel().editSettings([skin](TranslatorSettings& settings) { settings.skin = skin; });
            }
        });
    }
    appearanceLayout->addLayout(cardRow);
    form.addSectionContent(Section::appearance, appearance);
    bindPicker<Skin>(skinPicker_, view_, &TranslatorSettings::skin, this);

    // "字幕".
    targetLanguage_ = new SegmentedPicker({QStringLiteral("简体中文"), QStringLiteral("日本語")});
    QWidget* targetRow = pickerRow(QStringLiteral("我要读到的语言"), targetLanguage_);
    targetLanguage_->setToolTip(PreferenceRules::targetLanguageHelp());
    form.addSectionContent(Section::captions, targetRow);
    bindPicker<TargetLanguage>(targetLanguage_, view_, &TranslatorSettings::targetLanguage, this);
    // Created once and kept; refresh shows it while the conversation is not being translated.
    sameLanguageNote_ = note(QStringLiteral("对方说的正是你要读的语言，所以这场不出译文——字幕是这场会的实时记录，"
                                            "助答直接用这个语言给你回话。"),
                             fonts::sized(11));
    form.addSectionContent(Section::captions, sameLanguageNote_);
    textSize_ = new SegmentedPicker({QStringLiteral("小"), QStringLiteral("中"), QStringLiteral("大")});
    form.addSectionContent(Section::captions, pickerRow(QStringLiteral("字号"), textSize_));
    bindPicker<CaptionTextSize>(textSize_, view_, &TranslatorSettings::captionTextSize, this);
    furigana_ = new ToggleSwitch(QStringLiteral("日语汉字标注假名（振り仮名）"));
    furigana_->setFont(body);
    form.addSectionContent(Section::captions, furigana_);
    // toggled also fires when refresh calls setChecked, so the comparison keeps that from becoming
    // a second edit.
    connect(furigana_, &QAbstractButton::toggled, this, [this](bool on) {
        if (view_.viewModel().settings().showFurigana != on) {
            view_.viewModel().editSettings([on](TranslatorSettings& settings) { settings.showFurigana = on; });
        }
    });
    form.addSectionContent(Section::captions,
                           note(QStringLiteral("要做多少由左上角的模式决定：录音当场什么都不做、事后一键转写；"
                                               "同传当场出字幕并订正听错的词；助答在此之上还替你想好怎么回答。")));

    // "老师的声音".
    auto* currentRow = new QWidget;
    auto* currentLayout = new QHBoxLayout(currentRow);
    currentLayout->setContentsMargins(0, 0, 0, 0);
    currentLayout->addWidget(new FormLabel(QStringLiteral("在用"), body, FormLabel::primary(), currentRow), 0,
                             Qt::AlignVCenter);
    currentLayout->addStretch(1);
    auto* values = new QVBoxLayout;
    values->setSpacing(1);
    // Both lines start empty and get their text from refresh.
    vendorLine_ = new FormLabel(QString(), fonts::sized(12), FormLabel::primary(), currentRow);
    vendorLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    voiceSummary_ = new FormLabel(QString(), fonts::monospaced(10), FormLabel::secondary(), currentRow);
    voiceSummary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    values->addWidget(vendorLine_, 0, Qt::AlignRight);
    values->addWidget(voiceSummary_, 0, Qt::AlignRight);
    currentLayout->addLayout(values);
    form.addSectionContent(Section::teacherVoice, currentRow);
    auto* studioRow = new QWidget;
    auto* studioLayout = new QHBoxLayout(studioRow);
    studioLayout->setContentsMargins(0, 0, 0, 0);
    studioButton_ = new SymbolButton(QStringLiteral("挑音色、试听、调语速…"), QStringLiteral("waveform"));
    studioLayout->addWidget(studioButton_);
    studioLayout->addStretch(1);
    form.addSectionContent(Section::teacherVoice, studioRow);
    // The click only sets a flag in the sheet's state; no studio window is created here.
    connect(studioButton_, &QPushButton::clicked, this, [this] { view_.state().setShowingVoiceStudio(true); });
    fallback_ = note(QString(), captionFont(), negative());
    // Lets the user select and copy the failure reason.
    fallback_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form.addSectionContent(Section::teacherVoice, fallback_);
    form.addSectionContent(Section::teacherVoice,
                           note(QStringLiteral("日语的音高重音（アクセント）读错了，一句话念得再流利也是在教你错的东西"
                                               "——所以值得挑，也值得先听一遍。")));

    // "记录命名".
    form.addSectionContent(Section::naming,
                           note(QStringLiteral("每条记录先按开始时间命名，结束后再按内容重新命名一次。日历只影响前半段："
                                               "开始时如果你的日历上正有一场会，就先用它的标题。")));
    calendar_ = new ToggleSwitch(QStringLiteral("开始时用日历上正在进行的日程命名"));
    calendar_->setFont(body);
    form.addSectionContent(Section::naming, calendar_);
    connect(calendar_, &QAbstractButton::toggled, this, [this](bool on) {
        // Unlike the other switches, this one may not get what it asks for, so the handler does
        // not assume that the setting now equals on.
        view_.setCalendarNaming(on);
        // A refusal leaves the setting off: the switch goes back, once the calendars were looked for.
        refresh();
    });
    // Without a calendar store the default locations are used, so the refusal text can still name
    // two folders: the desktop calendars and a calendars folder inside the support folder.
    const CalendarStore::Sources sources =
        viewModel.calendarStore()
            ? viewModel.calendarStore()->sources()
            : CalendarStore::Sources{CalendarStore::defaultDesktopCalendars(),
                                     QDir(viewModel.environment().defaultSupportFolder).filePath(QStringLiteral("calendars"))};
    // The text is put together once, from the folders known at construction; refresh only shows or
    // hides it.
    refusal_ = note(PreferenceRules::calendarRefusal(sources), captionFont(), negative());
    form.addSectionContent(Section::naming, refusal_);

    viewModel.observe(TranslatorViewModel::Field::settings, this, [this] { refresh(); });
    // The fallback reason is a view model field of its own, so the settings observer alone would
    // not bring the warning up to date.
    viewModel.observe(TranslatorViewModel::Field::googleSpeechFallback, this, [this] { refresh(); });
    connect(&view_.state(), &SettingsSheetState::changed, this, [this](SettingsSheetState::Field field) {
        // The sheet state reports its other fields through the same signal; only the refusal
        // affects these rows.
        if (field == SettingsSheetState::Field::calendarPermissionRefused) {
            refresh();
        }
    });
    refresh();
}

// Copies the stored state into the controls and may run repeatedly, also from inside a control's
// own handler. Setting a picker or the furigana switch can emit its change signal, but the stored
// value already matches, so no edit follows.
void PreferenceRows::refresh()
{
    const TranslatorViewModel& viewModel = view_.viewModel();
    const TranslatorSettings& settings = viewModel.settings();
    skinPicker_->setCurrentIndex(int(settings.skin));
    for (SkinCard* card : cards_) {
        // Every card gets the current skin, so the formerly selected one is told of the change
        // too.
        card->setSelectedSkin(settings.skin);
    }
    targetLanguage_->setCurrentIndex(int(settings.targetLanguage));
    sameLanguageNote_->setVisible(!viewModel.translatesThisConversation());
    textSize_->setCurrentIndex(int(settings.captionTextSize));
    if (furigana_->isChecked() != settings.showFurigana) {
        furigana_->setChecked(settings.showFurigana);
    }
    vendorLine_->setTextIfChanged(PreferenceRules::vendorAndRate(settings));
    voiceSummary_->setTextIfChanged(view_.currentVoiceSummary());
    // The label is hidden and emptied together when there is no reason, so no old reason stays in
    // it.
    const std::optional<QString> warning = PreferenceRules::fallbackWarning(viewModel.googleSpeechFallback());
    fallback_->setVisible(warning.has_value());
    fallback_->setTextIfChanged(warning.value_or(QString()));
    // While calendars are being looked for, the switch keeps the position the user gave it,
    // because the stored answer may not be settled yet.
    if (!view_.checkingCalendars() && calendar_->isChecked() != view_.calendarNaming()) {
        // Setting the switch back must be silent. After a refusal it is on while the setting is
        // off; an unblocked setChecked(false) would emit toggled, and its handler would call
        // setCalendarNaming and refresh again.
        const QSignalBlocker quiet(calendar_);
        calendar_->setChecked(view_.calendarNaming());
    }
    refusal_->setVisible(view_.state().calendarPermissionRefused());
}

} // namespace aurelin
