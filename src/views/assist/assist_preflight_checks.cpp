/*
 * Turns the state of the models, the reference material, the glossary and the input check into
 * rows and notes, and draws them. The functions in `preflight` are plain rules: they take data and
 * return a CheckRow, a caption or a yes/no, and touch no widget. CheckRowView and OnlineNotes then
 * show such results through setRow and setReport. Labels look up their own colour, while symbols
 * and link buttons have theirs baked into pixmaps or style sheets, so each view rebuilds those in
 * restyle() whenever the palette changes.
 */
#include "views/assist/assist_preflight_checks.h"

#include "base/text.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/settings/input_diagnostics_badge.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace aurelin {

using Status = InputDiagnosticsReport::Status;

// The colour is a function, not a value, so it can be asked again after a palette change. It must
// not be empty, because applyColour calls it before the constructor returns.
PaletteLabel::PaletteLabel(const QString& text, const QFont& font, Colour colour, bool wraps, QWidget* parent)
    : QLabel(text, parent)
    , colour_(std::move(colour))
{
    // Note titles and report details reach these labels, so plain text keeps characters such as <
    // or * literal. A caller that wants markup has to switch the format after construction, as
    // OnlineNotes does.
    setTextFormat(Qt::PlainText);
    setFont(font);
    setWordWrap(wraps);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    applyColour();
}

void PaletteLabel::setColour(Colour colour)
{
    colour_ = std::move(colour);
    applyColour();
}

// Setting this label's own palette raises PaletteChange too. The applying_ flag tells that echo
// apart from a real change of skin or appearance; without it applyColour could call itself again
// through this handler.
void PaletteLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !applying_) {
        applyColour();
    }
}

void PaletteLabel::applyColour()
{
    applying_ = true;
    setRoleColor(*this, QPalette::WindowText, colour_(this));
    applying_ = false;
}

namespace preflight {

bool materialReady(const PrompterLibrary& library)
{
    return !text::trimmed(library.background()).isEmpty();
}

// Collects one line per wiring row that has a problem, in the order given. Rows without one add
// nothing, and when no line results there is no check row at all.
std::optional<CheckRow> modelCheck(const std::vector<ModelWiring::Row>& rows)
{
    QStringList lines;
    for (const ModelWiring::Row& row : rows) {
        if (row.problem) {
            lines << ModelWiring::label(row.job) + QStringLiteral("：") + *row.problem;
        }
    }
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    // The count is taken before the advice line is appended, so it covers the problems alone: with
    // two broken models the headline says 2 while the row carries three lines.
    const QString headline = QStringLiteral("有 ") + QString::number(lines.size()) + QStringLiteral(" 项模型配置用不了");
    lines << QStringLiteral("这样开场会在第一个问题上失败。去设置页「模型」改掉。");
    return CheckRow{QStringLiteral("exclamationmark.triangle.fill"), CheckRow::Tone::warning, CheckRow::Fill::warning,
                    headline, lines, CheckRow::Action::none};
}

// Gives a row in both cases, unlike the model and glossary checks. With material in use, the
// titles of the enabled notes become one body line, so "A" and "B" read "A、B", and the button
// manages them; otherwise the row warns and its button adds material.
CheckRow materialCheck(const PrompterLibrary& library)
{
    if (materialReady(library)) {
        QStringList titles;
        for (const MaterialNote& note : library.enabledNotes()) {
            titles << note.title;
        }
        return {QStringLiteral("checkmark.circle.fill"), CheckRow::Tone::positive, CheckRow::Fill::neutral,
                QStringLiteral("资料就绪"), {titles.join(QStringLiteral("、"))}, CheckRow::Action::manage};
    }
    return {QStringLiteral("exclamationmark.triangle.fill"),
            CheckRow::Tone::warning,
            CheckRow::Fill::warning,
            QStringLiteral("还没有资料"),
            {QStringLiteral("助答是照着你的资料回答的。没有资料，它只能说些放之四海皆准的话——那还不如用同传。")},
            CheckRow::Action::addMaterial};
}

// An empty glossary is a hint, not a warning: the row uses the secondary tone and the neutral
// fill, and it offers no button.
std::optional<CheckRow> glossaryCheck(const QString& glossary)
{
    if (!text::isBlank(glossary)) {
        return std::nullopt;
    }
    return CheckRow{QStringLiteral("character.book.closed"),
                    CheckRow::Tone::secondary,
                    CheckRow::Fill::neutral,
                    QStringLiteral("术语表是空的"),
                    {QStringLiteral("公司名、人名、你简历上的技术词——识别没有理由自己猜对这些，而它们恰好是最要紧的。"
                                    "填几个能明显提高准确率。")},
                    CheckRow::Action::none};
}

// Every status but `checking` gets the same caption, so a finished check can be run again from the
// same button.
QString inputCheckTitle(Status status)
{
    return status == Status::checking ? QStringLiteral("检查中") : QStringLiteral("检查输入");
}

// Keeps the button from starting a second check while one is running.
bool inputCheckEnabled(Status status)
{
    return status != Status::checking;
}

bool showsBadge(const InputDiagnosticsReport& report)
{
    return report.status != Status::unchecked;
}

bool showsDetails(const InputDiagnosticsReport& report)
{
    return showsBadge(report) && !report.details.isEmpty();
}

} // namespace preflight

// These three have the signature of PaletteLabel::Colour, so they can be passed by name. They read
// the widget's colours at each call and keep nothing.
QColor primaryText(const QWidget* widget)
{
    return labelColors(widget).primary;
}

QColor secondaryText(const QWidget* widget)
{
    return labelColors(widget).secondary;
}

QColor tertiaryText(const QWidget* widget)
{
    return labelColors(widget).tertiary;
}

namespace {

// Lists each tone without a default label, which lets the compiler warn when a new one is added.
// The return after the switch covers a value outside the enumerators.
QColor toneColour(CheckRow::Tone tone, const QWidget* widget)
{
    switch (tone) {
    case CheckRow::Tone::warning: return designPalette(widget).warning;
    case CheckRow::Tone::positive: return designPalette(widget).positive;
    case CheckRow::Tone::secondary: return labelColors(widget).secondary;
    }
    return labelColors(widget).secondary;
}

// A borderless button drawn as a link in the accent colour, muted while disabled. Return never
// reaches it: the sheet's start takes Return.
QPushButton* linkButton(const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(fonts::sized(11));
    return button;
}

// Writes the current colours into the style sheet as fixed values, so it has to run again after
// every palette change. HexArgb keeps the alpha, which a plain #RRGGBB name would drop.
void styleLink(QPushButton& button, const QString& symbol, const QWidget* scope)
{
    const QColor accent = designPalette(scope).accent;
    const QColor muted = labelColors(scope).tertiary;
    button.setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0;"
                                        " text-align: left; color: %1; }"
                                        " QPushButton:disabled { color: %2; }")
                             .arg(accent.name(QColor::HexArgb), muted.name(QColor::HexArgb)));
    // The style sheet colours only the text, so the icon needs its own accent and muted pixmaps.
    // They are drawn at the widget's pixel ratio to stay sharp on scaled screens.
    QIcon icon;
    const double ratio = scope->devicePixelRatioF();
    icon.addPixmap(Symbols::pixmap(symbol, accent, 12, ratio), QIcon::Normal);
    icon.addPixmap(Symbols::pixmap(symbol, muted, 12, ratio), QIcon::Disabled);
    button.setIcon(icon);
    button.setIconSize(QSize(12, 12));
}

} // namespace

// Builds the frame of the row only: the headline is empty and the button hidden until setRow fills
// them. The callback may be empty, in which case a click does nothing.
CheckRowView::CheckRowView(std::function<void()> onAction, QWidget* parent)
    : QWidget(parent)
    , onAction_(std::move(onAction))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(10);
    symbol_ = new QLabel(this);
    symbol_->setFixedSize(14, 18);
    symbol_->setAlignment(Qt::AlignCenter);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    column_ = new QVBoxLayout;
    column_->setSpacing(3);
    headline_ = new PaletteLabel({}, fonts::sized(13, QFont::DemiBold), primaryText, true, this);
    column_->addWidget(headline_);
    row->addLayout(column_, 1);
    button_ = new QPushButton(this);
    // In a dialog a push button is auto-default, so with focus it would take Return for itself.
    button_->setAutoDefault(false);
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        if (onAction_) {
            onAction_();
        }
    });
    row->addWidget(button_, 0, Qt::AlignTop);
}

void CheckRowView::setRow(const CheckRow& row)
{
    // An equal row is skipped to avoid rebuilding its labels. The test on body_ lets the first
    // call through even when the new row equals the default one; a row without lines is therefore
    // rebuilt each time.
    if (row == row_ && !body_.empty()) {
        return;
    }
    row_ = row;
    headline_->setText(row_.headline);
    // Deleting a label also takes it out of the layout and from its parent. Pointers obtained
    // earlier from bodyLabels() are dangling from here on.
    for (QLabel* label : body_) {
        delete label;
    }
    body_.clear();
    for (const QString& line : row_.lines) {
        auto* label = new PaletteLabel(line, fonts::sized(11.5), secondaryText, true, this);
        column_->addWidget(label);
        body_.push_back(label);
    }
    // Both actions run the same onAction_; only the caption and the flat look differ, so the
    // receiver has to know by itself which one is meant.
    switch (row_.action) {
    case CheckRow::Action::none: button_->hide(); break;
    case CheckRow::Action::manage:
        button_->setText(QStringLiteral("管理"));
        button_->setFlat(true);
        button_->show();
        break;
    case CheckRow::Action::addMaterial:
        button_->setText(QStringLiteral("添加资料"));
        button_->setFlat(false);
        button_->show();
        break;
    }
    // The symbol's pixmap and the painted background both depend on row_, so they are renewed
    // after it has changed.
    restyle();
    update();
}

void CheckRowView::restyle()
{
    restyling_ = true;
    symbol_->setPixmap(Symbols::pixmap(row_.symbol, toneColour(row_.tone, this), 14, devicePixelRatioF()));
    restyling_ = false;
}

void CheckRowView::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    const QColor fill =
        row_.fill == CheckRow::Fill::warning ? withOpacity(palette.warning, 0.12) : withOpacity(palette.fill, 0.5);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, fill);
}

// The text labels recolour themselves; only the symbol and the background are left to this view.
void CheckRowView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !restyling_) {
        restyle();
        update();
    }
}

OnlineNotes::OnlineNotes(std::function<void()> runCheck, std::function<void()> openSoundSettings, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    setFont(fonts::sized(11));

    // The two notes are the sheet's only texts read as Markdown: their lead phrases are bold.
    const std::pair<const char*, QString> notes[] = {
        {"headphones", QStringLiteral("**戴耳机。** 外放的话麦克风也会收到对方，每个问题都会被当成你自己说了一遍，"
                                      "而且两路都在上传——实时这段的花费大约翻倍。")},
        {"checkmark.shield", QStringLiteral("电脑声音取自声音服务器上其他程序的播放。**今晚就试一次**：开一个会议或播"
                                            "一段日语视频，看字幕出不出来。")},
    };
    for (const auto& [symbol, text] : notes) {
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        auto* icon = new QLabel(this);
        icon->setFixedSize(12, 16);
        icon->setAlignment(Qt::AlignCenter);
        auto* label = new PaletteLabel(text, fonts::sized(11), secondaryText, true, this);
        // Has to follow the construction, since PaletteLabel sets plain text and the asterisks
        // would otherwise be shown.
        label->setTextFormat(Qt::MarkdownText);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        column->addLayout(row);
        notes_.push_back(label);
        // The symbol name is kept beside its label so that restyle can draw the pixmap again in
        // new colours.
        noteSymbols_.emplace_back(icon, QString::fromLatin1(symbol));
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    check_ = linkButton(preflight::inputCheckTitle(Status::unchecked), this);
    connect(check_, &QPushButton::clicked, this, [runCheck = std::move(runCheck)] {
        if (runCheck) {
            runCheck();
        }
    });
    settings_ = linkButton(QStringLiteral("声音设置"), this);
    connect(settings_, &QPushButton::clicked, this, [openSoundSettings = std::move(openSoundSettings)] {
        if (openSoundSettings) {
            openSoundSettings();
        }
    });
    buttons->addWidget(check_);
    buttons->addWidget(settings_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    badge_ = new InputDiagnosticsBadge({}, this);
    badge_->setFont(fonts::sized(11));
    column->addWidget(badge_);
    details_ = new PaletteLabel({}, fonts::sized(10), secondaryText, true, this);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(details_);
    soundSettingsNotice_ = new PaletteLabel(
        {}, fonts::sized(10), [](const QWidget* widget) { return designPalette(widget).negative; }, true, this);
    soundSettingsNotice_->hide();
    column->addWidget(soundSettingsNotice_);

    // An empty report goes through the same path as later ones, so the caption, badge and details
    // agree from the start. restyle comes last because it dereferences both link buttons.
    setReport({});
    restyle();
}

// Updates the button, badge and details together from one report. The details text is set even
// when it stays hidden; showsDetails alone decides whether it appears.
void OnlineNotes::setReport(const InputDiagnosticsReport& report)
{
    check_->setText(preflight::inputCheckTitle(report.status));
    check_->setEnabled(preflight::inputCheckEnabled(report.status));
    badge_->setReport(report);
    badge_->setVisible(preflight::showsBadge(report));
    details_->setText(report.details);
    details_->setVisible(preflight::showsDetails(report));
}

// Visibility follows the presence of the notice, not its text: nullopt clears and hides the line,
// while a present but empty string would still show it.
void OnlineNotes::setSoundSettingsNotice(const std::optional<QString>& notice)
{
    soundSettingsNotice_->setText(notice.value_or(QString()));
    soundSettingsNotice_->setVisible(notice.has_value());
}

void OnlineNotes::restyle()
{
    restyling_ = true;
    for (const auto& [icon, symbol] : noteSymbols_) {
        icon->setPixmap(Symbols::pixmap(symbol, labelColors(this).secondary, 11, devicePixelRatioF()));
    }
    styleLink(*check_, QStringLiteral("stethoscope"), this);
    styleLink(*settings_, QStringLiteral("lock.shield"), this);
    restyling_ = false;
}

void OnlineNotes::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !restyling_) {
        restyle();
    }
}

} // namespace aurelin
