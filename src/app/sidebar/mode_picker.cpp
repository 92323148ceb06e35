#include "app/sidebar/mode_picker.h"

#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace aurelin {

namespace {

constexpr int outsidePadding = 7; // beside the well
constexpr int wellPadding = 2;    // between the well and the segments
constexpr int labelPadding = 5;   // above and below a segment's label

// The label's font: semibold when selected.
QFont segmentFont(bool selected)
{
    return fonts::sized(12.5, selected ? QFont::DemiBold : QFont::Normal);
}

// A small filled circle.
class Dot : public SkinnedWidget {
public:
    explicit Dot(QWidget* parent)
        : SkinnedWidget(parent)
    {
        setFixedSize(6, 6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(designPalette(this).negative);
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

ModeSegment::ModeSegment(const QString& title, const QString& detail, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setToolTip(detail);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ModeSegment::setSelected(bool selected)
{
    if (selected_ != selected) {
        selected_ = selected;
        updateGeometry();
        update();
    }
}

QSize ModeSegment::sizeHint() const
{
    const QFontMetricsF metrics(segmentFont(true));
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 8, int(std::ceil(metrics.height())) + 2 * labelPadding};
}

QSize ModeSegment::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void ModeSegment::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!selected_ && hovering_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        painter.fillPath(shape, withOpacity(designPalette(this).raised, hoverOpacity));
    }
    const LabelColors labels = labelColors(this);
    painter.setFont(segmentFont(selected_));
    painter.setPen(selected_ ? labels.primary : labels.secondary);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void ModeSegment::enterEvent(QEnterEvent* event)
{
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ModeSegment::leaveEvent(QEvent* event)
{
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ModeSegment::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

ModePicker::ModePicker(TranslatorViewModel& viewModel, QWidget* parent)
    : SkinnedWidget(parent)
    , viewModel_(viewModel)
    , slide_(new QVariantAnimation(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(outsidePadding + wellPadding, wellPadding, outsidePadding + wellPadding, wellPadding);
    row->setSpacing(0);
    for (const AppMode mode : allCases<AppMode>()) {
        auto* segment = new ModeSegment(label(mode), detail(mode), this);
        segments_[std::size_t(mode)] = segment;
        row->addWidget(segment, 1);
        connect(segment, &QAbstractButton::clicked, this, [this, mode] {
            viewModel_.setMode(mode); // the setter does the rest
            viewModel_.deselectRecording();
        });
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    slide_->setDuration(slideMilliseconds);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        highlight_ = value.toRectF();
        update();
    });
    viewModel_.observe(TranslatorViewModel::Field::mode, this, [this] { follow(isVisible()); });
    follow(false);
}

QString ModePicker::detail(AppMode mode)
{
    switch (mode) {
    case AppMode::interpret:
        return QStringLiteral("当场出双语字幕，并订正听错的词");
    case AppMode::record:
        return QStringLiteral("只录音，当场不花钱，事后一键转写且更准");
    case AppMode::assist:
        return QStringLiteral("同传之上，还替你想好怎么回答");
    case AppMode::coach:
        return QStringLiteral("我说，它补全并接话，陪我把这段练下去");
    }
    return {};
}

bool ModePicker::isSliding() const
{
    return slide_->state() == QAbstractAnimation::Running;
}

QRectF ModePicker::segmentRect(AppMode mode) const
{
    return QRectF(segments_[std::size_t(mode)]->geometry());
}

void ModePicker::follow(bool animated)
{
    const AppMode mode = viewModel_.mode();
    for (const AppMode each : allCases<AppMode>()) {
        segments_[std::size_t(each)]->setSelected(each == mode);
    }
    const QRectF target = segmentRect(mode);
    slide_->stop();
    if (animated && !highlight_.isEmpty() && highlight_ != target) {
        slide_->setStartValue(highlight_);
        slide_->setEndValue(target);
        slide_->start();
    } else {
        highlight_ = target;
        update();
    }
}

void ModePicker::resizeEvent(QResizeEvent* event)
{
    SkinnedWidget::resizeEvent(event);
    layout()->activate(); // the segments' new places, before the highlight follows them
    slide_->stop();
    highlight_ = segmentRect(viewModel_.mode());
}

void ModePicker::paintEvent(QPaintEvent*)
{
    const Palette palette = designPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF well = QRectF(rect()).adjusted(outsidePadding, 0, -outsidePadding, 0);
    QPainterPath wellShape;
    wellShape.addRoundedRect(well, wellRadius, wellRadius);
    painter.fillPath(wellShape, palette.fill);
    // The 1-pixel border lies inside the well.
    painter.setPen(QPen(withOpacity(palette.hairline, 0.7), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(well.adjusted(0.5, 0.5, -0.5, -0.5), wellRadius - 0.5, wellRadius - 0.5);

    if (highlight_.isEmpty()) {
        return;
    }
    // A soft shadow a pixel below the highlight, then the highlight.
    painter.setPen(Qt::NoPen);
    for (const auto& [grow, alpha] : {std::pair{2.0, 0.03}, std::pair{1.0, 0.04}, std::pair{0.0, 0.05}}) {
        painter.setBrush(QColor(0, 0, 0, int(std::lround(alpha * 255))));
        painter.drawRoundedRect(highlight_.translated(0, 1).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                ModeSegment::cornerRadius + grow / 2, ModeSegment::cornerRadius + grow / 2);
    }
    QPainterPath highlight;
    highlight.addRoundedRect(highlight_, ModeSegment::cornerRadius, ModeSegment::cornerRadius);
    painter.fillPath(highlight, palette.raised);
}

ActiveModeRow::ActiveModeRow(TranslatorViewModel& viewModel, QWidget* parent)
    : SkinnedWidget(parent)
    , viewModel_(viewModel)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 5, 7, 5);
    row->setSpacing(7);
    row->addWidget(new Dot(this), 0, Qt::AlignVCenter);
    mode_ = new QLabel(this);
    mode_->setTextFormat(Qt::PlainText);
    mode_->setFont(fonts::sized(11.5, QFont::DemiBold));
    row->addWidget(mode_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    time_ = new QLabel(this);
    time_->setTextFormat(Qt::PlainText);
    time_->setFont(fonts::monospaced(11, QFont::DemiBold));
    row->addWidget(time_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    viewModel_.observe(TranslatorViewModel::Field::mode, this, [this] { refresh(); });
    viewModel_.observe(TranslatorViewModel::Field::activeSessionDuration, this, [this] { refresh(); });
    restyle();
    refresh();
}

void ActiveModeRow::refresh()
{
    mode_->setText(label(viewModel_.mode()));
    time_->setText(ViewModelHelpers::formattedDuration(viewModel_.activeSessionDuration()));
}

void ActiveModeRow::restyle()
{
    setRoleColor(*mode_, QPalette::WindowText, labelColors(this).primary);
    setRoleColor(*time_, QPalette::WindowText, designPalette(this).negative);
}

void ActiveModeRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(designPalette(this).hairline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
}

void ActiveModeRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    SkinnedWidget::changeEvent(event);
}

} // namespace aurelin
