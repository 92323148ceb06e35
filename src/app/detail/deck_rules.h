#pragma once

#include "records/recording_entry.h"
#include "session/core/session_quality.h"

#include <QColor>
#include <QString>

#include <optional>

namespace aurelin {

// The rules of the control deck's notice rows. Pure.
struct DeckRules {
    // The entry without its rows, summary, answers, cards, readings, log and processing trace: what the
    // deck, its player and its menu read, copied in a time that does not grow with the session.
    [[nodiscard]] static RecordingEntry shownFields(const RecordingEntry& entry);

    // The advice for a live session that lost part of its text, by the note's exact prefix.
    struct GapNotice {
        QString title;
        QString detail;
        friend bool operator==(const GapNotice&, const GapNotice&) = default;
    };
    [[nodiscard]] static std::optional<GapNotice> transcriptGapNotice(const std::optional<QString>& errorNote);

    // The one hint line: the red error unless the transcript area already shows it, the
    // orange live notice, or the missing key once the stored one has loaded.
    enum class HintColor { red, orange, warning };
    struct Hint {
        QString text;
        HintColor color = HintColor::red;
        friend bool operator==(const Hint&, const Hint&) = default;
    };
    [[nodiscard]] static std::optional<Hint> hint(const std::optional<QString>& lastError,
                                                 const std::optional<QString>& selectedErrorMessage,
                                                 const std::optional<QString>& liveNotice, bool hasAPIKey,
                                                 bool isLoadingStoredKey);

    // The button (and menu item) that transcribes a saved recording again: "转写中…" while a
    // recording is processed, else idleTitle; it may be pressed only with audio, a key and
    // nothing running.
    struct TranscribeAction {
        QString title;
        bool enabled = false;
        friend bool operator==(const TranscribeAction&, const TranscribeAction&) = default;
    };
    [[nodiscard]] static TranscribeAction transcribeAction(const QString& idleTitle, bool hasAudio, bool hasAPIKey,
                                                           bool isBusy, bool isTranscribing);

    // The total time of the player bar: the loaded audio's length once there is one, else the
    // recording's stored duration.
    [[nodiscard]] static double barTotalTime(double playbackDuration, double recordingDuration)
    {
        return playbackDuration > 0 ? playbackDuration : recordingDuration;
    }

    // The quality line: the headline (orange when a quarter or more of the speech went
    // unanswered) and, with gaps, where the longest stretch lies. Nothing below 3 s of speech.
    struct QualityLines {
        QString headline;
        bool orange = false;
        std::optional<QString> detail;
    };
    [[nodiscard]] static std::optional<QualityLines> qualityLines(const std::optional<SessionQuality>& quality);
};

} // namespace aurelin
