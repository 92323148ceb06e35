#pragma once

#include "base/cancel_token.h"
#include "session/core/live_monitor.h"

#include <QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace aurelin {

class Clock;
class TranslatorViewModel;

// The debug panel's live view of the running session: a headline, one row per capture input
// (level, byte rate, total) and one per model stream (state dot, events, age of the last one).
// While shown it reads the view model's live monitor at once and then every second on the
// clock; hidden, nothing runs.
class LiveMonitorSection : public QWidget {
    Q_OBJECT

public:
    LiveMonitorSection(TranslatorViewModel& viewModel, Clock& clock, QWidget* parent = nullptr);
    ~LiveMonitorSection() override;

    // The colours the rules below pick; the section maps them onto the skin and label colours.
    enum class Tone { primary, secondary, accent, orange, red };

    [[nodiscard]] static Tone headlineTone(const LiveMonitor& monitor);
    // A stream that dropped is red; a connected one silent for 12 s or more orange.
    [[nodiscard]] static Tone streamDotTone(const LiveMonitor::Stream& stream);
    [[nodiscard]] static Tone streamAgeTone(const LiveMonitor::Stream& stream);
    // "—" before the first event, else whole seconds and "s 前".
    [[nodiscard]] static QString streamAgeText(const LiveMonitor::Stream& stream);
    // Orange unless a frame came less than 2 s ago.
    [[nodiscard]] static Tone inputRateTone(const LiveMonitor::Input& input);
    // peak × 3 of the track, capped at the track and at least 2.
    [[nodiscard]] static double levelFillWidth(double trackWidth, double peak);
    [[nodiscard]] static Tone levelFillTone(double peak);

    // The monitor as last drawn.
    [[nodiscard]] const LiveMonitor& shown() const { return monitor_; }
    [[nodiscard]] QLabel& headlineLabel() const { return *headline_; }
    // The rows in order, inputs first; each is named "input:<name>" or "stream:<job>/<vendor>"
    // and its labels "name", "rate", "size", "job", "vendor", "note", "count" and "age".
    [[nodiscard]] std::vector<QWidget*> rows() const;

    // Reads the live monitor and redraws.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class LevelBar;
    class Dot;
    class InputRow;
    class StreamRow;

    void restyle();

    TranslatorViewModel& viewModel_;
    Clock& clock_;
    LiveMonitor monitor_;
    QVBoxLayout* layout_ = nullptr;
    QLabel* headline_ = nullptr;
    std::vector<InputRow*> inputRows_;
    std::vector<StreamRow*> streamRows_;
    TaskHandle timeline_; // the once-a-second reading while shown
};

} // namespace aurelin
