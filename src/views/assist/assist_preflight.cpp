/*
 * Builds the sheet that settles the choices for a session before it starts. The constructor copies
 * the current settings into members, the option cards edit only those copies, and start() writes
 * them back in one go. Observers on the view model refresh the checks, notices and the start
 * button while the sheet is open, without touching the copies. Both ways onward, start() and
 * addMaterial(), dismiss the sheet first and then call the owner's callback, so neither may use a
 * member after the dismissal.
 */
#include "views/assist/assist_preflight.h"

#include "clients/wiring/model_wiring.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "views/assist/assist_preflight_checks.h"
#include "views/assist/option_cards.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/sheet_chrome.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace aurelin {

namespace {

QColor negativeText(const QWidget* widget)
{
    return designPalette(widget).negative;
}

// A section: its title over its explanation, then its content.
QWidget* choice(const QString& title, const QString& explanation, QWidget* content, QLabel** explanationOut = nullptr)
{
    // Created without a parent. The layout adopts the title, explanation and content into section,
    // and the caller must place section in turn to give it an owner.
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    auto* header = new QVBoxLayout;
    header->setSpacing(1);
    header->addWidget(new PaletteLabel(title, fonts::sized(12.5, QFont::DemiBold), primaryText, false));
    auto* explanationLabel = new PaletteLabel(explanation, fonts::sized(11), tertiaryText, true);
    header->addWidget(explanationLabel);
    column->addLayout(header);
    column->addWidget(content);
    // Lets the caller keep the label when its text has to change later, as the language section
    // does.
    if (explanationOut) {
        *explanationOut = explanationLabel;
    }
    return section;
}

// The card callbacks cast an index straight back, as in Venue(index), so an enumerator's value
// must be the same number its card uses.
template <RawEnum E>
int indexOf(E value)
{
    return int(value);
}

} // namespace

QString title(AssistPreflight::Venue venue)
{
    switch (venue) {
    case AssistPreflight::Venue::online: return QStringLiteral("线上会议");
    case AssistPreflight::Venue::inPerson: return QStringLiteral("面对面");
    }
    return {};
}

QString detail(AssistPreflight::Venue venue)
{
    switch (venue) {
    case AssistPreflight::Venue::online: return QStringLiteral("Zoom / Teams / 腾讯会议。对方走电脑声音，我走麦克风");
    case AssistPreflight::Venue::inPerson: return QStringLiteral("同一个房间，一支麦克风收两个人");
    }
    return {};
}

// Every mode but microphone opens as online. The way back is narrower: captureModeFor() yields
// only microphone or mixed, so another mode would be stored as mixed once the user starts.
AssistPreflight::Venue AssistPreflight::venueFor(AudioCaptureMode mode)
{
    return mode == AudioCaptureMode::microphone ? Venue::inPerson : Venue::online;
}

AudioCaptureMode AssistPreflight::captureModeFor(Venue venue)
{
    return venue == Venue::inPerson ? AudioCaptureMode::microphone : AudioCaptureMode::mixed;
}

bool AssistPreflight::separatesChannels(Venue venue)
{
    return venue == Venue::online;
}

QString AssistPreflight::languageExplanation(TargetLanguage target)
{
    // Any target other than Japanese is named as Simplified Chinese here, so a further target
    // language needs its own case.
    const QString reading = target == TargetLanguage::japanese ? QStringLiteral("日本語") : QStringLiteral("简体中文");
    return QStringLiteral("和你读的「") + reading + QStringLiteral("」一致时，这场就不翻译——直接出原文，直接助答");
}

QString AssistPreflight::inPersonNotice(bool hasZorKey)
{
    if (hasZorKey) {
        return QStringLiteral("一支麦克风无法靠声道认人。Zor 会先按字幕判断是否为对方、是否在等你回答；不确定或不可用时，"
                              "你可在字幕上手动标记并助答。");
    }
    return QStringLiteral("还没有配置 Zor：面对面的自动助答会暂停。你仍可在字幕上手动指定一句助答，或先到设置里填入 Zor Key。");
}

QString AssistPreflight::footerNote(bool materialReady)
{
    return materialReady ? QStringLiteral("设置会记住，下次开场沿用。") : QStringLiteral("先加一份资料才能开始。");
}

AssistPreflight::AssistPreflight(TranslatorViewModel& viewModel, std::function<void()> onAddMaterial,
                                 std::function<void()> onStart, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , onAddMaterial_(std::move(onAddMaterial))
    , onStart_(std::move(onStart))
    , dismiss_(std::move(dismiss))
{
    const TranslatorSettings& settings = viewModel_.settings();
    // These are working copies: cancelling drops them and leaves the view model's settings as they
    // were.
    setup_ = settings.assist;
    counterpartLanguage_ = settings.recognitionLanguage;
    perspective_ = settings.perspective;
    venue_ = venueFor(settings.captureMode);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Both parts are built before the chrome that takes them, and before the refresh calls below,
    // which write into their labels and rows.
    QWidget* column = buildColumn();
    QWidget* footer = buildFooter();
    chrome_ = new SheetChrome(QStringLiteral("开始助答"), QStringLiteral("这几项一旦开始就改不了了，先定下来。"),
                              QStringLiteral("完成"), true, [this] { dismiss_(); }, column, footer, this);
    // Return belongs to "开始助答" alone.
    chrome_->setDoneIsDefault(false);
    stack->addWidget(chrome_);
    setFixedSize(sheetWidth, sheetHeight);

    using Field = TranslatorViewModel::Field;
    viewModel_.observe(Field::settings, this, [this] { refreshSettings(); });
    viewModel_.observe(Field::library, this, [this] { refreshLibrary(); });
    viewModel_.observe(Field::inputDiagnostics, this, [this] { refreshInput(); });
    viewModel_.observe(Field::soundSettingsNotice, this, [this] { refreshInput(); });
    // Fills the labels that were built empty and sets the start button's state. showVenue() then
    // hides the notes of the venue not chosen.
    refreshSettings();
    refreshLibrary();
    refreshInput();
    showVenue();
}

QWidget* AssistPreflight::buildColumn()
{
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so the column only has to scroll vertically and long
    // texts wrap.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(22, 16, 22, 16);
    column->setSpacing(16);

    modelRow_ = new CheckRowView({});
    // The only check row with an action: it leaves the sheet to add material.
    materialRow_ = new CheckRowView([this] { addMaterial(); });
    glossaryRow_ = new CheckRowView({});
    column->addWidget(modelRow_);
    column->addWidget(materialRow_);
    column->addWidget(glossaryRow_);

    // Venue: the options, then the notes of the chosen venue.
    auto* venue = new QWidget;
    auto* venueColumn = new QVBoxLayout(venue);
    venueColumn->setContentsMargins(0, 0, 0, 0);
    venueColumn->setSpacing(7);
    // Unlike the other cards, a venue choice also changes what the sheet displays, so it calls
    // showVenue() after storing the value.
    venueCards_ = new OptionCards(optionCardsOf<Venue>(), indexOf(venue_), [this](int index) {
        venue_ = Venue(index);
        showVenue();
    });
    venueColumn->addWidget(venueCards_);
    onlineNotes_ = new OnlineNotes([this] { viewModel_.runInputDiagnostics(); },
                                   [this] { viewModel_.openInputPrivacySettings(); });
    venueColumn->addWidget(onlineNotes_);
    inPersonNotice_ = new PaletteLabel({}, fonts::sized(11), negativeText, true);
    venueColumn->addWidget(inPersonNotice_);
    column->addWidget(choice(QStringLiteral("这场在哪进行"),
                             QStringLiteral("它决定这个模式能不能分清谁在说话——只有这一项错了会整场失效"), venue));

    languageCards_ = new OptionCards(optionCardsOf<RecognitionLanguage>(), indexOf(counterpartLanguage_),
                                     [this](int index) { counterpartLanguage_ = RecognitionLanguage(index); });
    // The explanation names the language the user reads, so it starts empty and refreshSettings()
    // sets it through languageExplanation_.
    column->addWidget(choice(QStringLiteral("对方说的语言"), {}, languageCards_, &languageExplanation_));

    perspectiveCards_ = new OptionCards(optionCardsOf<Perspective>(), indexOf(perspective_),
                                        [this](int index) { perspective_ = Perspective(index); });
    column->addWidget(choice(QStringLiteral("视角"), QStringLiteral("对方的话永远翻给你；这里决定的是我说的话要不要也翻过去"),
                             perspectiveCards_));

    stanceCards_ = new OptionCards(optionCardsOf<AssistSetup::Stance>(), indexOf(setup_.stance),
                                   [this](int index) { setup_.stance = AssistSetup::Stance(index); });
    column->addWidget(
        choice(QStringLiteral("场合与角色"), QStringLiteral("决定你多半在答还是在问，以及敬语的分寸"), stanceCards_));

    lengthCards_ = new OptionCards(optionCardsOf<AssistSetup::Length>(), indexOf(setup_.length),
                                   [this](int index) { setup_.length = AssistSetup::Length(index); });
    column->addWidget(choice(QStringLiteral("回答长度"), QStringLiteral("面试压力下，一句念得完的话胜过三句要扫读的"),
                             lengthCards_));

    paceCards_ = new OptionCards(optionCardsOf<AssistSetup::Pace>(), indexOf(setup_.pace),
                                 [this](int index) { setup_.pace = AssistSetup::Pace(index); });
    column->addWidget(choice(QStringLiteral("出答方式"), QStringLiteral("两种都会先在一秒内给你一句草稿，区别是谁来定稿"),
                             paceCards_));
    // Takes up spare height below the sections, so they keep their own heights at the top.
    column->addStretch(1);

    scroll_->setWidget(body);
    return scroll_;
}

QWidget* AssistPreflight::buildFooter()
{
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    footerNote_ = new PaletteLabel({}, fonts::style(fonts::TextStyle::caption2), tertiaryText, false);
    row->addWidget(footerNote_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("取消"));
    cancel_->setFlat(true);
    // In a dialog a focused auto-default button takes over as the default. Switching that off
    // keeps Return from triggering the cancel button.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { dismiss_(); });
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    start_ = new QPushButton(QStringLiteral("开始助答"));
    start_->setDefault(true);
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    row->addWidget(start_, 0, Qt::AlignVCenter);
    return footer;
}

// Writes the current colours into the style sheet as fixed values, so it has to run again when the
// palette changes.
void AssistPreflight::styleStart()
{
    // While this is set, changeEvent() ignores palette changes, so one that arrives during
    // setStyleSheet() cannot start the styling again.
    styling_ = true;
    const Palette palette = designPalette(this);
    const LabelColors labels = labelColors(this);
    // HexArgb keeps the alpha channel, which the plain name would drop; the disabled background at
    // 0.25 opacity depends on it.
    start_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px;"
                                         " padding: 4px 14px; }"
                                         " QPushButton:disabled { background: %3; color: %4; }")
                              .arg(palette.accent.name(QColor::HexArgb), palette.onAccent.name(QColor::HexArgb),
                                   withOpacity(labels.secondary, 0.25).name(QColor::HexArgb),
                                   labels.tertiary.name(QColor::HexArgb)));
    styling_ = false;
}

// Brings the checks and explanations up to date but leaves the user's choices alone, so a settings
// change during editing does not undo a card already picked.
void AssistPreflight::refreshSettings()
{
    const TranslatorSettings& settings = viewModel_.settings();
    const auto model = preflight::modelCheck(ModelWiring::rows(
        settings, {viewModel_.passes().hasAPIKey(), viewModel_.hasGeminiKey(), viewModel_.hasGoogleKey()}));
    // No value means there is nothing to report: the row is hidden and keeps its previous content,
    // which stays out of sight.
    if (model) {
        modelRow_->setRow(*model);
    }
    modelRow_->setVisible(bool(model));
    const auto glossary = preflight::glossaryCheck(settings.glossary);
    if (glossary) {
        glossaryRow_->setRow(*glossary);
    }
    glossaryRow_->setVisible(bool(glossary));
    languageExplanation_->setText(languageExplanation(settings.targetLanguage));
    inPersonNotice_->setText(inPersonNotice(viewModel_.hasZorKey()));
}

void AssistPreflight::refreshLibrary()
{
    // One answer drives both the footer note and the button, so the note asking for material
    // appears exactly when starting is blocked.
    const bool ready = preflight::materialReady(viewModel_.library());
    materialRow_->setRow(preflight::materialCheck(viewModel_.library()));
    footerNote_->setText(footerNote(ready));
    // This enabled state is the single gate for starting: start() and keyPressEvent() read it
    // instead of checking the library again.
    start_->setEnabled(ready);
    styleStart();
}

void AssistPreflight::refreshInput()
{
    onlineNotes_->setReport(viewModel_.inputDiagnostics());
    onlineNotes_->setSoundSettingsNotice(viewModel_.soundSettingsNotice());
}

// Both widgets stay in the layout and only their visibility changes, so the diagnostics and notice
// are kept up to date for a venue switched back to.
void AssistPreflight::showVenue()
{
    onlineNotes_->setVisible(venue_ == Venue::online);
    inPersonNotice_->setVisible(venue_ == Venue::inPerson);
}

void AssistPreflight::start()
{
    // Holds for direct calls too; a click cannot come from a disabled button.
    if (!start_->isEnabled()) {
        return;
    }
    // The sheet goes with its dialog: keep what runs after the dismissal.
    const std::function<void()> dismiss = dismiss_;
    const std::function<void()> onStart = onStart_;
    TranslatorViewModel& viewModel = viewModel_;
    const AssistSetup setup = setup_;
    const Venue venue = venue_;

    // All choices are stored before the callbacks run, so whatever onStart begins already sees
    // them.
    setup.saveToDefaults(viewModel.defaults());
    viewModel.editSettings([&](TranslatorSettings& settings) { settings.assist = setup; });
    viewModel.setCounterpartLanguage(counterpartLanguage_);
    viewModel.setPerspective(perspective_);
    // Capture mode and channel separation come from the same venue and must stay a pair: online
    // stores mixed with separate channels, in person stores microphone without them.
    viewModel.editSettings([&](TranslatorSettings& settings) { settings.captureMode = captureModeFor(venue); });
    viewModel.editSettings([&](TranslatorSettings& settings) { settings.separateChannels = separatesChannels(venue); });
    // Comes after the last edit, so the saved settings include every choice made above.
    viewModel.saveSettings();
    // From here on the sheet may be gone; only the local copies are used.
    if (dismiss) {
        dismiss();
    }
    if (onStart) {
        onStart();
    }
}

// Leaves without storing anything, so choices made on the cards so far are dropped. The callbacks
// are copied first because dismissing can destroy the sheet that holds them.
void AssistPreflight::addMaterial()
{
    const std::function<void()> dismiss = dismiss_;
    const std::function<void()> onAddMaterial = onAddMaterial_;
    if (dismiss) {
        dismiss();
    }
    if (onAddMaterial) {
        onAddMaterial();
    }
}

void AssistPreflight::keyPressEvent(QKeyEvent* event)
{
    // The keypad's Enter carries KeypadModifier, so that flag is masked out. With Shift or Control
    // held, Return is not plain and goes on to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Taken either way: a disabled start swallows Return, so nothing else acts on it.
        event->accept();
        if (start_->isEnabled()) {
            // Goes through the button, so the key and the mouse take the same path into start().
            start_->click();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void AssistPreflight::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change can arrive before buildFooter() has made the button, hence the test on
    // start_.
    if (event->type() == QEvent::PaletteChange && !styling_ && start_) {
        styleStart();
    }
}

} // namespace aurelin
