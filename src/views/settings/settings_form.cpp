/*
 * Lays out the settings sheet as titled cards and decides which of them show. The constructor
 * makes one FormSection per Section value, puts the three CategoryButtons into the second, then
 * hands the form to the row builders. A click writes only a flag in SettingsSheetState; the
 * changed signal then makes the button refresh itself and the form recompute visibility. What
 * shows follows from the group flags and the row counts, both applied in updateSections.
 */
#include "views/settings/settings_form.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/symbols.h"
#include "views/settings/engine_sections.h"
#include "views/settings/form_label.h"
#include "views/settings/key_sections.h"
#include "views/settings/preference_sections.h"
#include "views/settings/local_model_section.h"
#include "views/settings/model_readout.h"
#include "views/settings/model_sections.h"
#include "views/settings/price_sections.h"
#include "views/settings/settings_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

namespace {

using Field = SettingsSheetState::Field;

constexpr int rowPadding = 9;   // above and below a row, to the hairline
constexpr int cardPadding = 14; // beside the rows
constexpr int chevronSize = 10;

QFont titleFont()
{
    QFont font = fonts::style(fonts::TextStyle::callout);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

// The rounded card: `surface`, a hairline centred in the gap between two shown rows.
class FormSection::Card : public SkinnedWidget {
public:
    explicit Card(QWidget* parent)
        : SkinnedWidget(parent)
        , layout_(new QVBoxLayout(this))
    {
        layout_->setContentsMargins(cardPadding, rowPadding, cardPadding, rowPadding);
        // The gap is 9 + 1 + 9 = 19 pixels: one for the hairline and rowPadding on each side of
        // it.
        layout_->setSpacing(2 * rowPadding + 1);
    }

    QVBoxLayout& rows() const { return *layout_; }

protected:
    bool event(QEvent* event) override
    {
        // A row that appears or goes moves the hairlines.
        if (event->type() == QEvent::LayoutRequest) {
            // Rows can move without the whole card being repainted, which would leave old
            // hairlines behind. update() only schedules the paint, so paintEvent reads the row
            // positions after the layout has run.
            update();
        }
        return SkinnedWidget::event(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        const Palette palette = designPalette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cardRadius, cardRadius);
        painter.fillPath(shape, palette.surface);
        // Smoothing serves the rounded corners only; with it a one-pixel line on whole coordinates
        // would blur across two pixel rows.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(palette.hairline, 1));
        const QWidget* previous = nullptr;
        for (int i = 0; i < layout_->count(); ++i) {
            const QWidget* row = layout_->itemAt(i)->widget();
            // Skipping hidden rows without touching previous gives the shown rows on either side a
            // single hairline; the first shown row gets none above it.
            if (!row || row->isHidden()) {
                continue;
            }
            if (previous) {
                // QRect::bottom() is the last pixel inside the row. With bottom 40 and the next
                // top 60, y is 101 / 2 = 50, which leaves pixels 41 to 49 and 51 to 59 clear.
                const int y = (previous->geometry().bottom() + row->geometry().top() + 1) / 2;
                painter.drawLine(cardPadding, y, width() - 1, y);
            }
            previous = row;
        }
    }

private:
    QVBoxLayout* layout_;
};

FormSection::FormSection(const QString& title, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    header_ = new FormLabel(title, fonts::style(fonts::TextStyle::footnote), FormLabel::secondary(), this);
    header_->setContentsMargins(cardPadding, 0, cardPadding, 0);
    column->addWidget(header_);
    card_ = new Card(this);
    column->addWidget(card_);
}

// The layout reparents the row to the card, which then owns it, so callers may pass a row without
// a parent.
void FormSection::addRow(QWidget* row)
{
    card_->rows().addWidget(row);
}

// Hidden rows count too, so a section counts as filled from its first added row on.
int FormSection::rowCount() const
{
    return card_->rows().count();
}

QWidget& FormSection::card() const
{
    return *card_;
}

QString FormSection::title() const
{
    return header_->text();
}

CategoryButton::CategoryButton(const QString& title, const QString& detail, SettingsSheetState& state, Field flag,
                               QWidget* parent)
    : QAbstractButton(parent)
    , detail_(detail)
    , state_(state)
    , flag_(flag)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The click changes the state and nothing else; follow() runs from the changed signal below,
    // so a flag set by other code refreshes the button in the same way.
    connect(this, &QAbstractButton::clicked, this, [this] {
        switch (flag_) {
        case Field::showingOptionalServices:
            state_.setShowingOptionalServices(!state_.showingOptionalServices());
            break;
        case Field::showingPreferences:
            state_.setShowingPreferences(!state_.showingPreferences());
            break;
        case Field::showingAdvanced:
            state_.setShowingAdvanced(!state_.showingAdvanced());
            break;
        default:
            break;
        }
    });
    connect(&state_, &SettingsSheetState::changed, this, [this](Field field) {
        if (field == flag_) {
            follow();
        }
    });
    follow();
}

bool CategoryButton::isOpen() const
{
    switch (flag_) {
    case Field::showingOptionalServices: return state_.showingOptionalServices();
    case Field::showingPreferences: return state_.showingPreferences();
    case Field::showingAdvanced: return state_.showingAdvanced();
    default: return false;
    }
}

QString CategoryButton::chevronSymbol(bool open)
{
    return open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
}

QString CategoryButton::expansionHint(bool open)
{
    return open ? QStringLiteral("收起") : QStringLiteral("展开");
}

// The chevron needs no field of its own: paintEvent asks isOpen() for it, so a repaint is enough.
// Screen readers get the new hint from the description.
void CategoryButton::follow()
{
    setAccessibleDescription(expansionHint(isOpen()));
    update();
}

QSize CategoryButton::sizeHint() const
{
    const QFontMetrics title(titleFont());
    const QFontMetrics detail(fonts::style(fonts::TextStyle::caption));
    const int width = std::max(title.horizontalAdvance(text()), detail.horizontalAdvance(detail_)) + 8 + 8 + chevronSize;
    // The last 4 pixels become 2 above and 2 below, as paintEvent centres the text. With line
    // heights of 16 and 13 the button is 35 tall, the text block 31 and top 2.
    return {width, title.height() + 2 + detail.height() + 4};
}

QSize CategoryButton::minimumSizeHint() const
{
    return {8 + 8 + chevronSize, sizeHint().height()};
}

void CategoryButton::paintEvent(QPaintEvent*)
{
    const LabelColors labels = labelColors(this);
    QPainter painter(this);
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics detailMetrics(fonts::style(fonts::TextStyle::caption));
    const int textHeight = titleMetrics.height() + 2 + detailMetrics.height();
    const int top = (height() - textHeight) / 2;
    // Leaves 16 pixels between text and chevron: at width 300 the text ends at 274 and the chevron
    // starts at 290.
    const int textWidth = width() - 8 - 8 - chevronSize;
    painter.setFont(titleFont());
    painter.setPen(labels.primary);
    painter.drawText(QRect(0, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(text(), Qt::ElideRight, textWidth));
    painter.setFont(fonts::style(fonts::TextStyle::caption));
    painter.setPen(labels.secondary);
    painter.drawText(QRect(0, top + titleMetrics.height() + 2, textWidth, detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(detail_, Qt::ElideRight, textWidth));
    const QPixmap chevron = Symbols::pixmap(chevronSymbol(isOpen()), labels.secondary, chevronSize, devicePixelRatioF());
    painter.drawPixmap(QPointF(width() - chevronSize, (height() - chevronSize) / 2.0), chevron);
}

void CategoryButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

const SettingsForm::SectionInfo& SettingsForm::info(Section section)
{
    // Indexed by Section, so the entries must keep the enum's order: prices is 12 and finds the
    // thirteenth entry. An extra entry fails to compile, but a missing one leaves the last section
    // with an empty title and Group::always.
    static const std::array<SectionInfo, sectionCount> table{{
        {QStringLiteral("开始使用"), Group::always},
        {QStringLiteral("更多设置"), Group::always},
        {QStringLiteral("可选服务 · 不填也能开始"), Group::optionalServices},
        {QStringLiteral("模型"), Group::advanced},
        {QStringLiteral("本地模型"), Group::advanced},
        {QStringLiteral("现在谁在干什么"), Group::advanced},
        {QStringLiteral("外观"), Group::preferences},
        {QStringLiteral("字幕"), Group::preferences},
        {QStringLiteral("后台管线"), Group::advanced},
        {QStringLiteral("老师的声音"), Group::preferences},
        {QStringLiteral("记录命名"), Group::preferences},
        {QStringLiteral("同传引擎"), Group::advanced},
        {QStringLiteral("费用估算"), Group::advanced},
        {QStringLiteral("调试"), Group::advanced},
    }};
    return table[std::size_t(section)];
}

bool SettingsForm::isExpanded(Group group, const SettingsSheetState& state)
{
    switch (group) {
    case Group::always: return true;
    case Group::optionalServices: return state.showingOptionalServices();
    case Group::preferences: return state.showingPreferences();
    case Group::advanced: return state.showingAdvanced();
    }
    return false;
}

bool SettingsForm::isShown(Section section, bool hasContent, const SettingsSheetState& state)
{
    return hasContent && isExpanded(info(section).group, state);
}

SettingsForm::SettingsForm(SettingsView& view, UrlOpener& urlOpener, QWidget* parent)
    : QWidget(parent)
    , view_(view)
    , urlOpener_(urlOpener)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(18);
    // All sections must exist before the first addSectionContent call, because that runs
    // updateSections, which dereferences every entry of sections_.
    for (std::size_t i = 0; i < sectionCount; ++i) {
        sections_[i] = new FormSection(info(Section(i)).title, this);
        column->addWidget(sections_[i]);
    }
    column->addStretch(1);

    SettingsSheetState& state = view_.state();
    // Each flag must be the one isExpanded reads for the same group; otherwise a click would open
    // another group.
    const struct {
        Group group;
        QString title;
        QString detail;
        Field flag;
    } groups[] = {
        {Group::optionalServices, QStringLiteral("可选服务"), QStringLiteral("Google 语音、Gemini 模型、Zor 助答判断"),
         Field::showingOptionalServices},
        {Group::preferences, QStringLiteral("使用偏好"), QStringLiteral("字幕、外观、老师声音与记录命名"),
         Field::showingPreferences},
        {Group::advanced, QStringLiteral("高级设置"), QStringLiteral("模型、同传引擎、费用与调试"), Field::showingAdvanced},
    };
    for (const auto& group : groups) {
        auto* button = new CategoryButton(group.title, group.detail, state, group.flag);
        // Group::always has no button, so the index is one less than the group: optionalServices
        // 0, preferences 1, advanced 2.
        categories_[std::size_t(group.group) - 1] = button;
        addSectionContent(Section::moreSettings, button);
    }

    // The builders receive a form that has its sections and category buttons but not yet its later
    // row members: a builder must not call an accessor such as prices(), whose pointer is set
    // last.
    gettingStarted_ = new GettingStartedRows(*this);
    optionalServices_ = new OptionalServiceRows(*this);
    engineRows_ = new EngineRows(*this);
    preferenceRows_ = new PreferenceRows(*this);
    modelTable_ = new ModelTableRows(*this);
    localModels_ = new LocalModelRows(*this);
    modelReadout_ = new ModelReadoutRows(*this);
    prices_ = new PriceRows(*this);

    connect(&state, &SettingsSheetState::changed, this, [this](Field field) {
        if (field == Field::showingOptionalServices || field == Field::showingPreferences || field == Field::showingAdvanced) {
            updateSections();
        }
    });
    updateSections();
}

void SettingsForm::addSectionContent(Section section, QWidget* row)
{
    sections_[std::size_t(section)]->addRow(row);
    updateSections();
}

QStringList SettingsForm::shownSectionTitles() const
{
    QStringList titles;
    for (const FormSection* section : sections_) {
        // isHidden() tells what updateSections chose even while the sheet itself is not on screen,
        // where isVisible() would be false for every section.
        if (!section->isHidden()) {
            titles.append(section->title());
        }
    }
    return titles;
}

// Throws std::out_of_range for Group::always: 0 - 1 wraps to the largest std::size_t, which at()
// rejects.
CategoryButton& SettingsForm::categoryButton(Group group) const
{
    return *categories_.at(std::size_t(group) - 1);
}

void SettingsForm::updateSections()
{
    for (std::size_t i = 0; i < sectionCount; ++i) {
        sections_[i]->setVisible(isShown(Section(i), sections_[i]->rowCount() > 0, view_.state()));
    }
}

} // namespace aurelin
