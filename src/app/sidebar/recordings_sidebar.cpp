#include "app/sidebar/recordings_sidebar.h"

#include "app/sidebar/recordings_list_model.h"
#include "app/window_state.h"
#include "records/enumerations.h"
#include "session/core/translator_view_model.h"
#include "views/controls/recording_row_view.h"
#include "views/design/empty_state.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"
#include "views/design/symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace aurelin {

namespace {

constexpr int searchFieldThreshold = 8; // recordings of all modes
constexpr double listSidePadding = 9;
constexpr double symbolSize = 13;

// A 1-pixel line in the skin's hairline colour.
class Divider : public SkinnedWidget {
public:
    explicit Divider(QWidget* parent)
        : SkinnedWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), designPalette(this).hairline); }
};

// A symbol in the secondary label colour.
class SecondarySymbol : public SkinnedWidget {
public:
    SecondarySymbol(QString name, QWidget* parent)
        : SkinnedWidget(parent)
        , name_(std::move(name))
    {
        setFixedSize(int(symbolSize), int(symbolSize));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, Symbols::pixmap(name_, labelColors(this).secondary, symbolSize, devicePixelRatioF()));
    }

private:
    QString name_;
};

// The search row's rounded fill.
class SearchBox : public SkinnedWidget {
public:
    explicit SearchBox(QWidget* parent)
        : SkinnedWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, designPalette(this).fill);
    }
};

// The list, with 10 pixels of space below its last row.
class PaddedListView : public QListView {
public:
    explicit PaddedListView(QWidget* parent)
        : QListView(parent)
    {
        setViewportMargins(0, 0, 0, 10);
    }
};

QFont sectionTitleFont()
{
    return fonts::withLetterSpacing(fonts::monospaced(9), 1.2);
}

} // namespace

// Draws the list's section titles and recording rows; no widget per row.
class RecordingsSidebar::RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(RecordingsListModel& model, QListView& view)
        : QStyledItemDelegate(&view)
        , model_(model)
        , view_(view)
    {
        const QFontMetricsF metrics(sectionTitleFont());
        sectionTextHeight_ = std::ceil(metrics.height());
        static const RecordingEntry sample;
        rowHeight_ = RecordingRowView{std::nullopt, false, sample, true, QStringLiteral("0:00"), std::nullopt}
                         .sizeHint()
                         .height();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRectF rect = QRectF(option.rect).adjusted(listSidePadding, 0, -listSidePadding, 0);
        const Palette palette = designPalette(&view_);
        const LabelColors labels = labelColors(&view_);
        if (model_.kindAt(index.row()) == RecordingsListModel::Kind::section) {
            const double top = index.data(RecordingsListModel::FirstSectionRole).toBool() ? 4 : 14;
            const QRectF text = rect.adjusted(7, top, -7, -4);
            painter->save();
            painter->setFont(sectionTitleFont());
            painter->setPen(labels.tertiary);
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              model_.sectionTitleAt(index.row()));
            painter->restore();
            return;
        }
        if (const auto row = model_.rowViewAt(index.row())) {
            row->paint(*painter, rect, palette, labels, view_.devicePixelRatioF());
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        if (model_.kindAt(index.row()) == RecordingsListModel::Kind::section) {
            const double top = index.data(RecordingsListModel::FirstSectionRole).toBool() ? 4 : 14;
            return QSize(1, int(top + sectionTextHeight_ + 4));
        }
        return QSize(1, int(rowHeight_));
    }

private:
    RecordingsListModel& model_;
    QListView& view_;
    double sectionTextHeight_ = 0;
    double rowHeight_ = 0;
};

RecordingsSidebar::RecordingsSidebar(TranslatorViewModel& viewModel, WindowState& windowState, CalendarRules calendar,
                                     QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , windowState_(windowState)
    , model_(new RecordingsListModel(viewModel, windowState, std::move(calendar), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Divider(this));
    column->addSpacing(9);

    // Section header "记录".
    header_ = new QLabel(QStringLiteral("记录"), this);
    auto* headerLabel = static_cast<QLabel*>(header_);
    headerLabel->setTextFormat(Qt::PlainText);
    headerLabel->setFont(fonts::withLetterSpacing(fonts::monospaced(9), 1.6));
    headerLabel->setContentsMargins(16, 0, 16, 4);
    column->addWidget(header_);

    // Search row: padded 9 at the sides and 8 below; inside, 10 and 7 around icon, field, clear.
    searchRow_ = new QWidget(this);
    auto* searchOuter = new QVBoxLayout(searchRow_);
    searchOuter->setContentsMargins(9, 0, 9, 8);
    auto* box = new SearchBox(searchRow_);
    auto* searchLayout = new QHBoxLayout(box);
    searchLayout->setContentsMargins(10, 7, 10, 7);
    searchLayout->setSpacing(8);
    searchIcon_ = new SecondarySymbol(QStringLiteral("magnifyingglass"), box);
    searchLayout->addWidget(searchIcon_);
    searchField_ = new QLineEdit(box);
    searchField_->setFrame(false);
    searchField_->setPlaceholderText(QStringLiteral("搜索标题或内容"));
    searchField_->setFont(fonts::style(fonts::TextStyle::body));
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    searchLayout->addWidget(searchField_, 1);
    clearButton_ = new QToolButton(box);
    clearButton_->setAutoRaise(true);
    clearButton_->setCursor(Qt::ArrowCursor);
    clearButton_->setFocusPolicy(Qt::NoFocus);
    clearButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    searchLayout->addWidget(clearButton_);
    searchOuter->addWidget(box);
    column->addWidget(searchRow_);

    auto* insetDivider = new QWidget(this);
    auto* insetLayout = new QHBoxLayout(insetDivider);
    insetLayout->setContentsMargins(16, 0, 16, 0);
    insetLayout->addWidget(new Divider(insetDivider));
    column->addWidget(insetDivider);

    content_ = new QStackedWidget(this);
    list_ = new PaddedListView(content_);
    list_->setModel(model_);
    list_->setItemDelegate(new RowDelegate(*model_, *list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    content_->addWidget(list_);
    emptyState_ = new EmptyState(EmptyState::Content{}, nullptr, content_);
    content_->addWidget(emptyState_);
    column->addWidget(content_, 1);

    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        windowState_.setSearchText(text);
    });
    connect(clearButton_, &QToolButton::clicked, this, [this] { windowState_.setSearchText(QString()); });
    connect(&windowState_, &WindowState::changed, this, [this](WindowState::Property property) {
        if (property == WindowState::Property::searchText) {
            if (searchField_->text() != windowState_.searchText()) {
                searchField_->setText(windowState_.searchText());
            }
            refresh();
        }
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { refresh(); });
    viewModel_.observe(TranslatorViewModel::Field::recordings, this, [this] { refresh(); });
    restyle();
    refresh();
}

RecordingsSidebar::~RecordingsSidebar() = default;

bool RecordingsSidebar::showsEmptyState() const
{
    return content_->currentWidget() == emptyState_;
}

void RecordingsSidebar::refresh()
{
    searchRow_->setVisible(viewModel_.recordings().size() >= std::size_t(searchFieldThreshold));
    clearButton_->setVisible(!windowState_.searchText().isEmpty());

    if (viewModel_.recordings().empty()) {
        emptyState_->setContent({QStringLiteral("waveform"), QStringLiteral("还没有录音"),
                                 QStringLiteral("同传、录音、助答，每开始一场，这里就多一条。"),
                                 EmptyState::secondaryTint});
        content_->setCurrentWidget(emptyState_);
        return;
    }
    if (model_->rowCount() == 0) {
        // The untrimmed text decides: a search of spaces reads as a search.
        if (!windowState_.searchText().isEmpty()) {
            emptyState_->setContent({QStringLiteral("magnifyingglass"), QStringLiteral("没有匹配记录"),
                                     QStringLiteral("换一个关键词试试。"), EmptyState::secondaryTint});
        } else {
            const QString mode = label(viewModel_.mode());
            emptyState_->setContent({QStringLiteral("magnifyingglass"), QStringLiteral("还没有%1记录").arg(mode),
                                     QStringLiteral("这里只放%1的记录，开始一场就会出现。").arg(mode),
                                     EmptyState::secondaryTint});
        }
        content_->setCurrentWidget(emptyState_);
        return;
    }
    content_->setCurrentWidget(list_);
}

void RecordingsSidebar::restyle()
{
    const LabelColors labels = labelColors(this);
    setRoleColor(*header_, QPalette::WindowText, labels.tertiary);
    setRoleColor(*searchField_, QPalette::Text, labels.primary);
    setRoleColor(*searchField_, QPalette::PlaceholderText, labels.tertiary);
    const double ratio = devicePixelRatioF();
    clearButton_->setIcon(
        QIcon(Symbols::pixmap(QStringLiteral("xmark.circle.fill"), labels.secondary, symbolSize, ratio)));
    clearButton_->setIconSize(QSize(int(symbolSize), int(symbolSize)));
}

void RecordingsSidebar::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), designPalette(this).surface);
}

void RecordingsSidebar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
        update();
        list_->viewport()->update();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
