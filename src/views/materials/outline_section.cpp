/*
 * Shows the latest session summary as a card of topics and marks the points that were not there
 * before. A summary goes through outline::cardOf() into card_, and rebuildCard() turns that into
 * widgets only when it differs from the card shown or the colours change. Separately, a task
 * started for each summary waits and then makes its leaves the known ones; a row whose text is not
 * among them counts as new and is highlighted. Clearing the summary empties the known leaves and
 * raises clearings_, which voids the waits still running. The header follows the summary and the
 * busy state on its own.
 */
#include "views/materials/outline_section.h"

#include "base/clock.h"
#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/panel_band.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"
#include "views/materials/material_widgets.h"
#include "views/onboarding/onboarding_pages.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace aurelin {

namespace outline {

// Reduces a summary to what is drawn, so that two summaries can be compared by their look. A
// missing or empty one gives the untouched default card.
Card cardOf(const std::optional<SessionSummary>& summary)
{
    Card card;
    if (!summary || summary->isEmpty()) {
        return card;
    }
    card.placeholder = false;
    // An empty overview stays unset, so rebuildCard() makes no widget and no gap for it.
    if (!summary->overview.isEmpty()) {
        card.overview = summary->overview;
    }
    for (const SessionSummary::Topic& topic : summary->topics) {
        card.trees.push_back({topic.title, topic.points, false});
    }
    // The actions become one more tree, last and in the warning tint: two topics and some actions
    // give three trees.
    if (!summary->actions.isEmpty()) {
        card.trees.push_back({QStringLiteral("待办"), summary->actions, true});
    }
    return card;
}

// No value means that there is nothing to count or copy, and refreshHeader() hides both the label
// and the button. A count of 12 gives "已听 12 句".
std::optional<QString> countLine(const std::optional<SessionSummary>& summary)
{
    if (!summary || summary->isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("已听 ") + QString::number(summary->basedOnSentenceCount) + QStringLiteral(" 句");
}

// The texts that can be highlighted: points and actions alike, as both are drawn as point rows.
// Being a set, it holds a repeated text once, and a point that moves to another topic stays known.
QSet<QString> leavesOf(const SessionSummary& summary)
{
    QSet<QString> leaves;
    for (const QString& point : summary.points()) {
        leaves.insert(point);
    }
    for (const QString& action : summary.actions) {
        leaves.insert(action);
    }
    return leaves;
}

// An empty set means that nothing is known yet, and then nothing is new, so a first summary is not
// lit up as a whole. With {A, B} known, C is new and A is not. The match is by exact text, so a
// reworded point counts as new.
bool isNew(const QSet<QString>& knownLeaves, const QString& text)
{
    return !knownLeaves.isEmpty() && !knownLeaves.contains(text);
}

} // namespace outline

namespace {

// How long the leaves of a summary wait before they count as known, and so how long its new points
// stay lit before they fade.
constexpr double highlightWait = 2.6;
constexpr int fadeMilliseconds = 800;


} // namespace

// The card under a section header: `surface`, rounded 10, a 1-pixel `hairline` inside the edge.
class OutlineSection::Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Palette palette = designPalette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A 1-pixel pen is centred on its path. Moved in by 0.5, it covers 0 to 1 at the edge, one
        // whole pixel inside the widget, where an unmoved path would lose half of it.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, palette.surface);
        painter.setPen(QPen(palette.hairline, 1));
        painter.drawPath(shape);
    }
};

// One point: its text on a rounded ground that is `accentSoft` while the point is new and
// fades to clear over 0.8 s when it stops being new.
class OutlineSection::PointRow : public QWidget {
public:
    // The ground starts at its end state, full or clear; only a later setNew() animates.
    PointRow(const QString& text, const QColor& textColour, bool isNew, QWidget* parent)
        : QWidget(parent), text_(text), isNew_(isNew), shown_(isNew ? 1 : 0)
    {
        setObjectName(QStringLiteral("point"));
        setProperty("text", text);
        setProperty("isNew", isNew);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(5, 1, 5, 1);
        layout->addWidget(new SpacedText(text, fonts::sized(11.5), textColour, 2, Qt::AlignLeft, this));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        fade_.setEasingCurve(QEasingCurve::OutCubic);
        fade_.setDuration(fadeMilliseconds);
        QObject::connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            shown_ = value.toDouble();
            update();
        });
    }

    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] bool isNew() const { return isNew_; }
    void setNew(bool isNew)
    {
        // An unchanged state must not restart a fade that is under way.
        if (isNew == isNew_) {
            return;
        }
        isNew_ = isNew;
        setProperty("isNew", isNew);
        fade_.stop();
        // Starts from the strength now shown, so that a turn in mid-fade does not jump: a row at
        // 0.4 that becomes new again runs from 0.4 to 1.
        fade_.setStartValue(shown_);
        fade_.setEndValue(isNew ? 1.0 : 0.0);
        fade_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (shown_ <= 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, withOpacity(designPalette(this).accentSoft, shown_));
    }

private:
    QString text_;
    bool isNew_;
    double shown_;
    QVariantAnimation fade_;
};

// A topic: its line (dot and title) over its points, with the guide line down their leading side.
class OutlineSection::TopicTree : public QWidget {
public:
    // Colours are read from the parent and fixed while building, so a palette change needs a new
    // tree, which restyle() brings about through rebuildCard().
    TopicTree(const outline::Tree& tree, const QSet<QString>& knownLeaves, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("topic"));
        setProperty("title", tree.title);
        const Palette palette = designPalette(parent);
        const LabelColors labels = labelColors(parent);
        tint_ = tree.warningTint ? palette.warning : palette.accent;
        setProperty("tint", tint_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        auto* line = new QHBoxLayout;
        line->setSpacing(7);
        line->addWidget(new ColourDot(tint_, this), 0, Qt::AlignVCenter);
        auto* title = new QLabel(tree.title, this);
        title->setObjectName(QStringLiteral("topicTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setFont(fonts::sized(12.5, QFont::DemiBold));
        setRoleColor(*title, QPalette::WindowText, labels.primary);
        line->addWidget(title, 1, Qt::AlignVCenter);
        layout->addLayout(line);
        points_ = new QWidget(this);
        auto* column = new QVBoxLayout(points_);
        // 2 to the guide line, which is 1.5 wide, then 2 to the rows... as the rows start 2 to its right.
        column->setContentsMargins(4, 0, 0, 0);
        column->setSpacing(4);
        for (const QString& point : tree.points) {
            // Rows are judged against the leaves known now, so a new point is lit from its first
            // paint.
            auto* row = new PointRow(point, labels.secondary, outline::isNew(knownLeaves, point), points_);
            row->setProperty("isNew", row->isNew());
            column->addWidget(row);
            rows_.push_back(row);
        }
        layout->addWidget(points_);
    }

    // Changes the rows in place, which is what lets them fade; a rebuild would show the end state
    // at once.
    void setKnownLeaves(const QSet<QString>& knownLeaves)
    {
        for (PointRow* row : rows_) {
            row->setNew(outline::isNew(knownLeaves, row->text()));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QRect column = points_->geometry();
        // The line stops 2 short of the rows at both ends, so a column of 4 or less, such as that
        // of a topic without points, has none. A column 60 high at y = 20 gets a line from 22 to
        // 78.
        if (column.height() <= 4) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(QRectF(2, column.top() + 2, 1.5, column.height() - 4), withOpacity(tint_, 0.25));
    }

private:
    QColor tint_;
    QWidget* points_ = nullptr;
    std::vector<PointRow*> rows_;
};

// The colour is taken from the parent once, here. Whoever keeps the label must set it again on a
// palette change, as restyle() does for title_.
QLabel* OutlineSection::sectionTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("sectionTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(fonts::withLetterSpacing(fonts::sized(11, QFont::DemiBold), 0.6));
    setRoleColor(*label, QPalette::WindowText, labelColors(parent).secondary);
    return label;
}

OutlineSection::OutlineSection(TranslatorViewModel& viewModel, std::function<void()> copySummary, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), copySummary_(std::move(copySummary))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 2, 8, 0);
    header->setSpacing(6);
    title_ = sectionTitle(QStringLiteral("对话要点"), this);
    header->addWidget(title_, 0, Qt::AlignVCenter);
    busy_ = new QProgressBar(this);
    busy_->setObjectName(QStringLiteral("summarizing"));
    busy_->setRange(0, 0); // runs without an end
    busy_->setTextVisible(false);
    busy_->setFixedSize(10, 4); // the small size at 0.6
    header->addWidget(busy_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    count_->setTextFormat(Qt::PlainText);
    count_->setFont(fonts::monospaced(9));
    header->addWidget(count_, 0, Qt::AlignVCenter);
    copy_ = new QToolButton(this);
    copy_->setObjectName(QStringLiteral("copySummary"));
    copy_->setAutoRaise(true);
    copy_->setToolTip(QStringLiteral("复制整份要点"));
    copy_->setIconSize(QSize(10, 10));
    copy_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 1px; }"));
    connect(copy_, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a section made without a copy action ignores
        // the click.
        if (copySummary_) {
            copySummary_();
        }
    });
    header->addWidget(copy_, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    cardWidget_ = new Card(this);
    cardWidget_->setObjectName(QStringLiteral("outlineCard"));
    cardLayout_ = new QVBoxLayout(cardWidget_);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(0);
    layout->addWidget(cardWidget_);

    viewModel_.observe(TranslatorViewModel::Field::latestSummary, this, [this] { summaryChanged(); });
    viewModel_.observe(TranslatorViewModel::Field::isSummarizing, this, [this] { refreshHeader(); });
    // Set before the first build, so that summaryChanged() later compares against what is really
    // shown. knownLeaves_ is still empty, so no row starts as new.
    card_ = outline::cardOf(viewModel_.latestSummary());
    refreshHeader();
    rebuildCard();
    restyle();
}

OutlineSection::~OutlineSection()
{
    // Cancels the token given to the pending waits, so they need not run their full time for a
    // section that is gone.
    lifetime_.cancel();
}

// Say {A, B} has become known and {A, B, C} arrives: C is built lit, and fades when the wait of
// the second summary ends. If the second comes before the first wait ends, C is built unlit and
// lights up once {A, B} becomes known.
void OutlineSection::summaryChanged()
{
    const std::optional<SessionSummary>& summary = viewModel_.latestSummary();
    if (!summary) {
        // A clearing also voids the waits started before it: a wait of the old session's
        // summary must not mark the new session's first summary as all new.
        ++clearings_;
        setKnownLeaves({});
    } else {
        // The leaves are copied, since the view model's summary may be another one when the wait
        // ends. A later summary does not cancel this wait; each sets its own leaves in turn.
        startTask([section = QPointer<OutlineSection>(this), clock = &viewModel_.clock(),
                   leaves = outline::leavesOf(*summary), generation = clearings_,
                   token = lifetime_](CancelToken) -> QCoro::Task<> {
            QCoro::Task<bool> waiting = clock->sleep(highlightWait, token);
            const bool elapsed = co_await std::move(waiting);
            // The section must be tested before clearings_ is read through it. A wait started at
            // clearings_ = 0 finds 1 after a clearing and gives up.
            if (!elapsed || !section || section->clearings_ != generation) {
                co_return;
            }
            section->setKnownLeaves(leaves);
        });
    }
    const outline::Card card = outline::cardOf(summary);
    refreshHeader();
    // The header is refreshed in any case, as the sentence count can grow while the card stays the
    // same. An equal card keeps its widgets and with them any fade under way.
    if (card != card_) {
        card_ = card;
        rebuildCard();
    }
}

// The busy bar depends on isSummarizing alone, so it can show beside the count of the previous
// summary.
void OutlineSection::refreshHeader()
{
    busy_->setVisible(viewModel_.isSummarizing());
    const std::optional<QString> count = outline::countLine(viewModel_.latestSummary());
    count_->setText(count.value_or(QString()));
    count_->setVisible(count.has_value());
    copy_->setVisible(count.has_value());
}

// Replaces the card's whole content from card_ and knownLeaves_. It may run at any time after the
// constructor has made cardLayout_.
void OutlineSection::rebuildCard()
{
    // These point into the old content, so they are dropped before it goes.
    trees_.clear();
    if (band_) {
        delete band_;
        band_ = nullptr;
    }
    const LabelColors labels = labelColors(this);
    QWidget* content = nullptr;
    if (card_.placeholder) {
        auto* text = new SpacedText(outline::placeholder, fonts::sized(11.5), labels.tertiary, 3);
        text->setObjectName(QStringLiteral("placeholder"));
        content = text;
    } else {
        content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        if (card_.overview) {
            auto* overview = new SpacedText(*card_.overview, fonts::sized(12), labels.secondary, 3, Qt::AlignLeft, content);
            overview->setObjectName(QStringLiteral("overview"));
            column->addWidget(overview);
        }
        for (const outline::Tree& tree : card_.trees) {
            // Made under the section, which is already in place to give the colours; addWidget()
            // then moves it under `content`.
            auto* topic = new TopicTree(tree, knownLeaves_, this);
            column->addWidget(topic);
            trees_.push_back(topic);
        }
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        content->setSizePolicy(policy);
    }
    band_ = panelBand(content, cardWidget_);
    cardLayout_->addWidget(band_);
    // A child added to a parent already on screen starts hidden, so the new band is shown by hand.
    band_->show();
}

// Takes a new set of known leaves and passes it to the rows in place. An equal set, as after a
// repeated summary, changes nothing.
void OutlineSection::setKnownLeaves(QSet<QString> leaves)
{
    if (leaves == knownLeaves_) {
        return;
    }
    knownLeaves_ = std::move(leaves);
    if (band_) {
        for (TopicTree* tree : trees_) {
            tree->setKnownLeaves(knownLeaves_);
        }
    }
}

void OutlineSection::changeEvent(QEvent* event)
{
    // cardWidget_ is made after the title, the count and the copy button, so once it is set,
    // everything restyle() touches exists.
    if (event->type() == QEvent::PaletteChange && cardWidget_) {
        restyle();
    }
    QWidget::changeEvent(event);
}

void OutlineSection::restyle()
{
    const LabelColors labels = labelColors(this);
    setRoleColor(*title_, QPalette::WindowText, labels.secondary);
    setRoleColor(*count_, QPalette::WindowText, labels.tertiary);
    copy_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("doc.on.doc"), labels.secondary, 10, devicePixelRatioF())));
    // Rows made anew start lit or clear, so a fade under way ends here at once.
    if (band_) {
        rebuildCard(); // the texts take their colours when built
    }
}

} // namespace aurelin
