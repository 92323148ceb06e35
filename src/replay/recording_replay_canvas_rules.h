#pragma once

#include "records/recording_entry.h"
#include "replay/recording_replay_frame.h"
#include "views/design/palette.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// What the replay canvas writes and how it tints, computed from its inputs alone.
struct RecordingReplayCanvasRules {
    RecordingReplayCanvasRules() = delete;

    // The status line under the player bar.
    [[nodiscard]] static QString statusLabel(const RecordingEntry& recording, const RecordingReplayFrame& frame);
    // The status and waiting title of a plain recording: a running stage first, else the phase.
    [[nodiscard]] static QString recordingPhaseTitle(const RecordingEntry& recording,
                                                     const RecordingReplayFrame& frame);
    // The session button's label.
    [[nodiscard]] static QString actionLabel(const RecordingEntry& recording, const RecordingReplayFrame& frame);

    struct ActionTint {
        QColor Palette::*fill = &Palette::accent;
        double opacity = 1;
        bool secondaryLabel = false; // the label in the secondary level instead of onAccent

        friend bool operator==(const ActionTint&, const ActionTint&) = default;
    };
    // The session button's background and label colour; the pressed phases dim it.
    [[nodiscard]] static ActionTint actionTint(RecordingReplayPhase phase);
    // The pointer is drawn over the button while it is being pressed.
    [[nodiscard]] static bool showsPointer(RecordingReplayPhase phase);
    [[nodiscard]] static bool showsPause(RecordingReplayPhase phase);

    struct FieldRow {
        QString label;
        QString value;

        friend bool operator==(const FieldRow&, const FieldRow&) = default;
    };
    // The sidebar's capture source and, except for coach sessions, the counterpart's language.
    [[nodiscard]] static std::vector<FieldRow> fieldRows(const RecordingEntry& recording);

    // The text under the spinner while a session starts.
    [[nodiscard]] static QString startingText(SessionLabel mode);

    struct AnswerCardLines {
        QString heading;
        std::optional<QString> question;
        QString reply;
        std::optional<QString> translation;

        friend bool operator==(const AnswerCardLines&, const AnswerCardLines&) = default;
    };
    // The answer card of an assist recording's frame; absent when there is none to show.
    [[nodiscard]] static std::optional<AnswerCardLines> answerCardLines(const RecordingEntry& recording,
                                                                        const RecordingReplayFrame& frame);

    // time over duration, clamped to 0…1; 0 without a positive duration.
    [[nodiscard]] static double progress(double time, double duration);
    // How far the knob sits from the track's start; never left of it.
    [[nodiscard]] static double knobShift(double progress);
    // "m:ss" of the whole seconds; "0:00" for a negative or non-finite value.
    [[nodiscard]] static QString timeLabel(double seconds);

    static constexpr double trackWidth = 230;
    static constexpr double knobSize = 12;
    static constexpr double pressedOpacity = 0.72;
    static constexpr int visibleBlocks = 24;
};

} // namespace aurelin
