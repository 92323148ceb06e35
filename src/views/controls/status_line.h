#pragma once

#include "records/enumerations.h"
#include "views/design/label_colors.h"
#include "views/design/palette.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace aurelin {

class InputLevelMeter;
class PulsingDot;

// One line of session status: an indicator (a level meter or a still dot) and a text such as
// "同传中（实时） · 1:23" or "处理中". Draws what it is given; reads no view model.
class StatusLine : public QWidget {
    Q_OBJECT

public:
    struct State {
        RecordingStatus recordingStatus = RecordingStatus::ready; // of the recording shown
        QString durationText;                                    // already formatted by the caller
        bool isLive = false;                                     // a live session runs
        bool isPaused = false;                                   // that live session is paused
        bool isRecording = false;                                // a manual recording runs
        double level = 0;                                        // the input level, 0 to 1
        std::optional<QString> engineBadge;                      // the live engine's short label

        friend bool operator==(const State&, const State&) = default;
    };

    enum class Indicator { pausedDot, meter, statusDot };

    explicit StatusLine(const State& state, QWidget* parent = nullptr);

    void setState(const State& state);
    [[nodiscard]] const State& state() const { return state_; }

    [[nodiscard]] static QString text(const State& state);
    [[nodiscard]] static Indicator indicator(const State& state);
    // The still dot's colour by the recording's status.
    [[nodiscard]] static QColor statusColor(RecordingStatus status, const Palette& palette, const LabelColors& labels);

    [[nodiscard]] QLabel& label() const { return *label_; }
    [[nodiscard]] InputLevelMeter& meter() const { return *meter_; }
    [[nodiscard]] PulsingDot& dot() const { return *dot_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void refresh();

    State state_;
    InputLevelMeter* meter_ = nullptr;
    PulsingDot* dot_ = nullptr;
    QLabel* label_ = nullptr;
};

} // namespace aurelin
