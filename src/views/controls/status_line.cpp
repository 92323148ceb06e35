#include "views/controls/status_line.h"

#include "views/controls/input_level.h"
#include "views/controls/input_level_meter.h"
#include "views/controls/pulsing_dot.h"
#include "views/design/fonts.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace aurelin {

namespace {
const QString separator = QStringLiteral(" · ");
} // namespace

StatusLine::StatusLine(const State& state, QWidget* parent)
    : QWidget(parent)
    , state_(state)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    meter_ = new InputLevelMeter(state_.level, this);
    dot_ = new PulsingDot(QColor(), false, this);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(fonts::style(fonts::TextStyle::callout));
    row->addWidget(meter_, 0, Qt::AlignVCenter);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    restyle();
    refresh();
}

void StatusLine::setState(const State& state)
{
    if (state == state_) {
        return;
    }
    // A new level alone, as for every captured buffer, moves the meter and leaves the rest.
    State levelOnly = state_;
    levelOnly.level = state.level;
    const bool sameText = InputLevel::isSound(state.level) == InputLevel::isSound(state_.level);
    state_ = state;
    if (levelOnly == state && sameText) {
        meter_->setLevel(state_.level);
        return;
    }
    refresh();
}

QString StatusLine::text(const State& state)
{
    const bool sound = InputLevel::isSound(state.level);
    if (state.isLive && !state.isPaused) {
        const QString prefix = state.engineBadge ? QStringLiteral("同传中（") + *state.engineBadge + QStringLiteral("）")
                                                 : QStringLiteral("同传中");
        return prefix + separator + (sound ? state.durationText : QStringLiteral("等待声音"));
    }
    if (state.isLive) {
        return QStringLiteral("已暂停") + separator + state.durationText;
    }
    if (state.isRecording) {
        return QStringLiteral("录音中") + separator + (sound ? state.durationText : QStringLiteral("等待声音"));
    }
    switch (state.recordingStatus) {
    case RecordingStatus::ready:
    case RecordingStatus::recording:
    case RecordingStatus::complete:
        return state.durationText;
    case RecordingStatus::transcribing:
        return QStringLiteral("处理中");
    case RecordingStatus::translating:
        return QStringLiteral("翻译最后一句") + separator + state.durationText;
    case RecordingStatus::failed:
        return QStringLiteral("失败");
    }
    return state.durationText;
}

StatusLine::Indicator StatusLine::indicator(const State& state)
{
    if (state.isLive && state.isPaused && !state.isRecording) {
        return Indicator::pausedDot;
    }
    if (state.isLive || state.isRecording) {
        return Indicator::meter;
    }
    return Indicator::statusDot;
}

QColor StatusLine::statusColor(RecordingStatus status, const Palette& palette, const LabelColors& labels)
{
    switch (status) {
    case RecordingStatus::ready:
        return labels.secondary;
    case RecordingStatus::recording:
    case RecordingStatus::transcribing:
    case RecordingStatus::translating:
        return palette.accent;
    case RecordingStatus::complete:
        return palette.positive;
    case RecordingStatus::failed:
        return palette.negative;
    }
    return labels.secondary;
}

void StatusLine::refresh()
{
    label_->setText(text(state_));
    const LabelColors labels = labelColors(this);
    const Indicator shown = indicator(state_);
    meter_->setVisible(shown == Indicator::meter);
    meter_->setLevel(state_.level);
    dot_->setVisible(shown != Indicator::meter);
    dot_->setColor(shown == Indicator::pausedDot ? labels.orange
                                                 : statusColor(state_.recordingStatus, designPalette(this), labels));
}

void StatusLine::restyle()
{
    setRoleColor(*label_, QPalette::WindowText, labelColors(this).secondary);
}

void StatusLine::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
        refresh();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
