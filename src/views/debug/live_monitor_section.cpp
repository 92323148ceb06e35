/*
 * Shows a LiveMonitor snapshot as a headline, then one row for each input and each stream.
 * refresh() takes a new snapshot from the view model, matches it with the existing rows, lets each
 * row present its part and finally restyles everything. Showing the section refreshes it and
 * starts a timer loop that does so every second; hiding it cancels the loop. The snapshot stays in
 * monitor_ and in the rows, so a palette change can recolour them without asking the view model
 * again. The static rules map a snapshot's values to tones and texts; toneColor() turns a tone
 * into a colour only when it is applied.
 */
#include "views/debug/live_monitor_section.h"

#include "audio/meters/throughput_meter.h"
#include "base/clock.h"
#include "base/text.h"
#include "session/core/translator_view_model.h"
#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace aurelin {

namespace {

using Tone = LiveMonitorSection::Tone;

// Looks the colours up for the given widget at each call. Callers therefore store a Tone, not a
// QColor, and call again after a palette change.
QColor toneColor(Tone tone, const QWidget* widget)
{
    const LabelColors labels = labelColors(widget);
    switch (tone) {
    case Tone::primary:
        return labels.primary;
    case Tone::secondary:
        return labels.secondary;
    case Tone::accent:
        return designPalette(widget).accent;
    case Tone::orange:
        return labels.orange;
    case Tone::red:
        return labels.red;
    }
    return labels.primary;
}

// A width of 0 leaves the label at its natural size; a fixed width lines the column up from row to
// row whatever the text. The object name makes the label findable among the row's children.
QLabel* rowLabel(const QString& name, const QFont& font, QWidget* parent, int width = 0,
                 Qt::Alignment alignment = Qt::AlignLeading)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    if (width > 0) {
        label->setFixedWidth(width);
    }
    return label;
}

// Called for each text at every refresh; an unchanged text leaves the label alone.
void setText(QLabel& label, const QString& text)
{
    if (label.text() != text) {
        label.setText(text);
    }
}

QFont numbers()
{
    return fonts::monospaced(10);
}

// A connected stream that has had no event yet does not count as silent, as it has no age to
// compare. An age of exactly silentStreamSeconds already does.
bool connectedAndSilent(const LiveMonitor::Stream& stream)
{
    return stream.isConnected && stream.secondsSinceEvent
        && *stream.secondsSinceEvent >= LiveMonitor::silentStreamSeconds;
}

} // namespace

// --- the pure rules ------------------------------------------------------------------------------

Tone LiveMonitorSection::headlineTone(const LiveMonitor& monitor)
{
    return monitor.isHealthy() ? Tone::primary : Tone::orange;
}

Tone LiveMonitorSection::streamDotTone(const LiveMonitor::Stream& stream)
{
    // Tested first, so a lost connection is red however old its last event is.
    if (!stream.isConnected) {
        return Tone::red;
    }
    return connectedAndSilent(stream) ? Tone::orange : Tone::accent;
}

Tone LiveMonitorSection::streamAgeTone(const LiveMonitor::Stream& stream)
{
    // A disconnected stream keeps the quiet tone here even with an old last event; its red dot
    // already reports the state.
    return connectedAndSilent(stream) ? Tone::orange : Tone::secondary;
}

QString LiveMonitorSection::streamAgeText(const LiveMonitor::Stream& stream)
{
    // No event so far gives a dash, so that it can't be mistaken for an age of 0 seconds.
    if (!stream.secondsSinceEvent) {
        return QStringLiteral("—");
    }
    return text::formatFixed(*stream.secondsSinceEvent, 0) + QStringLiteral("s 前");
}

Tone LiveMonitorSection::inputRateTone(const LiveMonitor::Input& input)
{
    // Unlike a stream without events, an input without any frame yet is flagged orange. So is one
    // whose last frame is exactly silentInputSeconds old, since the comparison is strict.
    const bool flowing = input.secondsSinceFrame && *input.secondsSinceFrame < LiveMonitor::silentInputSeconds;
    return flowing ? Tone::secondary : Tone::orange;
}

// The peak is tripled so that quiet input can be seen, and the bar is full from a third of full
// scale. On a track 200 wide, a peak of 0.1 fills 60, 0.5 is capped from 1.5 to 1 and fills 200,
// and 0 still leaves a stub of 2.
double LiveMonitorSection::levelFillWidth(double trackWidth, double peak)
{
    return std::max(2.0, trackWidth * std::min(peak * 3, 1.0));
}

// The tone changes at a peak of 0.01, where a track 200 wide is filled to 6; anything below keeps
// the quiet tone.
Tone LiveMonitorSection::levelFillTone(double peak)
{
    return peak >= 0.01 ? Tone::accent : Tone::secondary;
}

// --- the rows ------------------------------------------------------------------------------------

// A capsule track with the level's fill from the leading edge.
class LiveMonitorSection::LevelBar : public SkinnedWidget {
public:
    explicit LevelBar(QWidget* parent) : SkinnedWidget(parent)
    {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Repaints only when the peak differs, so an idle input costs no painting at each tick.
    void setPeak(double peak)
    {
        if (peak != peak_) {
            peak_ = peak;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Half the height makes the ends full half circles: 3 at the fixed height of 6.
        const double radius = height() / 2.0;
        painter.setBrush(designPalette(this).hairline);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        QRectF fill(0, 0, levelFillWidth(width(), peak_), height());
        // Painter coordinates are not mirrored for right-to-left layouts, so the fill is moved to
        // the right edge by hand.
        if (layoutDirection() == Qt::RightToLeft) {
            fill.moveRight(width());
        }
        painter.setBrush(toneColor(levelFillTone(peak_), this));
        painter.drawRoundedRect(fill, radius, radius);
    }

private:
    double peak_ = 0;
};

// Holds a tone and looks up its colour at each paint. setTone() repaints only for a different
// tone, so a palette change needs an explicit update() as well.
class LiveMonitorSection::Dot : public SkinnedWidget {
public:
    explicit Dot(QWidget* parent) : SkinnedWidget(parent) { setFixedSize(6, 6); }

    void setTone(Tone tone)
    {
        if (tone != tone_) {
            tone_ = tone;
            update();
        }
    }
    [[nodiscard]] Tone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(toneColor(tone_, this));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    Tone tone_ = Tone::accent;
};

// The name is the row's identity and is set once; everything else comes in through present(),
// which may be called any number of times.
class LiveMonitorSection::InputRow : public QWidget {
public:
    InputRow(const QString& name, QWidget* parent) : QWidget(parent), name_(name)
    {
        setObjectName(QStringLiteral("input:") + name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        nameLabel_ = rowLabel(QStringLiteral("name"), fonts::style(fonts::TextStyle::caption), this, 64);
        nameLabel_->setText(name);
        bar_ = new LevelBar(this);
        rate_ = rowLabel(QStringLiteral("rate"), numbers(), this, 64, Qt::AlignTrailing);
        size_ = rowLabel(QStringLiteral("size"), numbers(), this, 60, Qt::AlignTrailing);
        row->addWidget(nameLabel_);
        row->addWidget(bar_, 1);
        row->addWidget(rate_);
        row->addWidget(size_);
    }

    [[nodiscard]] const QString& name() const { return name_; }

    void present(const LiveMonitor::Input& input)
    {
        // Kept because restyle() also runs on a palette change, when no new input is at hand, and
        // needs it to choose the rate's tone.
        input_ = input;
        bar_->setPeak(input.peak);
        setText(*rate_, ThroughputMeter::rateText(input.bytesPerSecond));
        setText(*size_, ThroughputMeter::sizeText(input.totalBytes));
        restyle();
    }

    void restyle()
    {
        setRoleColor(*nameLabel_, QPalette::WindowText, toneColor(Tone::primary, this));
        setRoleColor(*rate_, QPalette::WindowText, toneColor(inputRateTone(input_), this));
        setRoleColor(*size_, QPalette::WindowText, toneColor(Tone::secondary, this));
        // setPeak() repaints only for a new peak, so the bar is told here to repaint in colours
        // that may have changed.
        bar_->update();
    }

private:
    QString name_;
    LiveMonitor::Input input_;
    QLabel* nameLabel_ = nullptr;
    LevelBar* bar_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* size_ = nullptr;
};

// Job and vendor together identify the row and stay fixed, so two vendors working on the same job
// get a row each.
class LiveMonitorSection::StreamRow : public QWidget {
public:
    StreamRow(const QString& job, const QString& vendor, QWidget* parent) : QWidget(parent), job_(job), vendor_(vendor)
    {
        setObjectName(QStringLiteral("stream:") + job + QLatin1Char('/') + vendor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        dot_ = new Dot(this);
        dot_->setObjectName(QStringLiteral("dot"));
        jobLabel_ = rowLabel(QStringLiteral("job"), fonts::style(fonts::TextStyle::caption), this, 82);
        jobLabel_->setText(job);
        vendorLabel_ = rowLabel(QStringLiteral("vendor"), fonts::style(fonts::TextStyle::caption2), this);
        vendorLabel_->setText(vendor);
        note_ = rowLabel(QStringLiteral("note"), fonts::style(fonts::TextStyle::caption2), this);
        count_ = rowLabel(QStringLiteral("count"), numbers(), this);
        age_ = rowLabel(QStringLiteral("age"), numbers(), this, 52, Qt::AlignTrailing);
        row->addWidget(dot_);
        row->addWidget(jobLabel_);
        row->addWidget(vendorLabel_);
        row->addStretch(1);
        row->addWidget(note_);
        row->addWidget(count_);
        row->addWidget(age_);
    }

    [[nodiscard]] bool is(const LiveMonitor::Stream& stream) const
    {
        return stream.job == job_ && stream.vendor == vendor_;
    }

    void present(const LiveMonitor::Stream& stream)
    {
        stream_ = stream;
        setText(*note_, stream.note.value_or(QString()));
        // Hiding the empty note also takes it, and the spacing next to it, out of the row's
        // layout.
        note_->setVisible(stream.note.has_value());
        setText(*count_, QString::number(stream.events) + QStringLiteral(" 条"));
        setText(*age_, streamAgeText(stream));
        restyle();
    }

    void restyle()
    {
        dot_->setTone(streamDotTone(stream_));
        // Needed even if the tone is the same, since its colour may have changed with the palette.
        dot_->update();
        setRoleColor(*jobLabel_, QPalette::WindowText, toneColor(Tone::primary, this));
        setRoleColor(*vendorLabel_, QPalette::WindowText, toneColor(Tone::secondary, this));
        setRoleColor(*note_, QPalette::WindowText, toneColor(Tone::orange, this));
        setRoleColor(*count_, QPalette::WindowText, toneColor(Tone::secondary, this));
        setRoleColor(*age_, QPalette::WindowText, toneColor(streamAgeTone(stream_), this));
    }

private:
    QString job_;
    QString vendor_;
    LiveMonitor::Stream stream_;
    Dot* dot_ = nullptr;
    QLabel* jobLabel_ = nullptr;
    QLabel* vendorLabel_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* age_ = nullptr;
};

// --- the section ---------------------------------------------------------------------------------

LiveMonitorSection::LiveMonitorSection(TranslatorViewModel& viewModel, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , viewModel_(viewModel)
    , clock_(clock)
{
    // Its rows' height, whatever space the event list below would like.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Only the headline is made here; the rows come with the first refresh(), which the show event
    // triggers.
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(22, 10, 22, 10);
    layout_->setSpacing(8);
    headline_ = rowLabel(QStringLiteral("headline"), fonts::sized(12, QFont::Medium), this);
    layout_->addWidget(headline_);
}

LiveMonitorSection::~LiveMonitorSection() = default;

// Inputs come before streams. refresh() takes this order for the layout, so the two have to stay
// in step.
std::vector<QWidget*> LiveMonitorSection::rows() const
{
    std::vector<QWidget*> rows(inputRows_.begin(), inputRows_.end());
    rows.insert(rows.end(), streamRows_.begin(), streamRows_.end());
    return rows;
}

// Reuses each row whose identity is still listed, creates rows for new identities and deletes the
// rest. With rows A and B and a monitor listing B and C, B is taken over and leaves a null in its
// place, C is created, and A, still in the old vector, is deleted.
void LiveMonitorSection::refresh()
{
    monitor_ = viewModel_.liveMonitor();
    setText(*headline_, monitor_.headline());

    // Rows are kept by identity: an input by its name, a stream by its job and vendor.
    std::vector<InputRow*> inputs;
    for (const LiveMonitor::Input& input : monitor_.inputs) {
        // Slots already taken are null, so the test has to come before the name is read. It also
        // means that a second input with the same name gets a row of its own.
        auto found = std::find_if(inputRows_.begin(), inputRows_.end(),
                                  [&](const InputRow* row) { return row && row->name() == input.name; });
        InputRow* row = found != inputRows_.end() ? std::exchange(*found, nullptr) : new InputRow(input.name, this);
        row->present(input);
        inputs.push_back(row);
    }
    std::vector<StreamRow*> streams;
    for (const LiveMonitor::Stream& stream : monitor_.streams) {
        auto found = std::find_if(streamRows_.begin(), streamRows_.end(),
                                  [&](const StreamRow* row) { return row && row->is(stream); });
        StreamRow* row =
            found != streamRows_.end() ? std::exchange(*found, nullptr) : new StreamRow(stream.job, stream.vendor, this);
        row->present(stream);
        streams.push_back(row);
    }
    // What is left are rows without a match and nulls, on which delete does nothing. Deleting a
    // widget also takes it out of the layout.
    for (InputRow* gone : inputRows_) {
        delete gone;
    }
    for (StreamRow* gone : streamRows_) {
        delete gone;
    }
    inputRows_ = std::move(inputs);
    streamRows_ = std::move(streams);

    // The layout follows the monitor's order.
    const std::vector<QWidget*> ordered = rows();
    bool reordered = false;
    for (int i = 0; i < int(ordered.size()); ++i) {
        // The headline has index 0, so row i belongs at i + 1. A new row is not in the layout yet
        // and gives -1, which counts as out of order too.
        reordered = reordered || layout_->indexOf(ordered[std::size_t(i)]) != i + 1; // after the headline
    }
    if (reordered) {
        // All rows are taken out before any goes back in: addWidget() appends at the end, so
        // adding them one after another gives exactly the wanted order.
        for (QWidget* row : ordered) {
            layout_->removeWidget(row);
        }
        for (QWidget* row : ordered) {
            layout_->addWidget(row);
            // A child created while its parent is already visible stays hidden until it is shown
            // explicitly.
            row->setVisible(true);
        }
        // The section's height follows its rows at once, not only at the next layout pass.
        layout_->activate();
        // The vertical size policy is Fixed, so the parent layout uses the size hint as the height
        // and has to be told that it changed.
        updateGeometry();
    }
    restyle();
}

// Uses the last snapshot only, so it may run before the first refresh(), when there is just the
// headline to colour.
void LiveMonitorSection::restyle()
{
    setRoleColor(*headline_, QPalette::WindowText, toneColor(headlineTone(monitor_), this));
    for (InputRow* row : inputRows_) {
        row->restyle();
    }
    for (StreamRow* row : streamRows_) {
        row->restyle();
    }
}

// Refreshes at once, so that the section does not appear with old values for the first second,
// then repeats after each sleep of 1.0 on the injected clock.
void LiveMonitorSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    timeline_.start([this, clock = &clock_](CancelToken token) -> QCoro::Task<> {
        while (!token.isCancelled()) {
            const bool elapsed = co_await clock->sleep(1.0, token);
            // The token is tested again after the wait, since the section may have been hidden
            // meanwhile; a sleep that did not run its full time ends the loop as well.
            if (!elapsed || token.isCancelled()) {
                co_return;
            }
            refresh();
        }
    });
}

// Stops the loop, so a hidden section does not poll the view model; the next show event starts a
// new one.
void LiveMonitorSection::hideEvent(QHideEvent* event)
{
    timeline_.cancel();
    QWidget::hideEvent(event);
}

// Tones stay as they are on a palette change; only their colours are looked up again, for the
// headline and every row.
void LiveMonitorSection::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace aurelin
