#pragma once

#include "base/date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// What the coach column showed during a coach practice, timed on the wall clock: the learner's
// pending turn (states) and the teacher-voice clips that played (speech). The replay stages the
// practice from it.
struct RecordingReplayPerformance {
    struct State {
        Date at;                      // when this state began
        std::optional<QString> heard; // the turn text shown, trimmed; absent when none is shown
        bool thinking = false;        // the turn was sent and the teacher's answer is awaited

        friend bool operator==(const State&, const State&) = default;
    };

    struct Speech {
        QUuid id;     // also the clip file's name
        QUuid cardID; // the card whose answer the clip speaks
        Date startedAt;
        std::optional<Date> endedAt;          // absent while playing or when the end never came
        std::optional<double> playedDuration; // seconds actually played; absent like endedAt

        friend bool operator==(const Speech&, const Speech&) = default;
    };

    std::vector<State> states;
    std::vector<Speech> speech;

    friend bool operator==(const RecordingReplayPerformance&, const RecordingReplayPerformance&) = default;

    // Where the recorded performance ends, in seconds after `since`: the latest state or clip
    // end (a clip still playing adds nothing); 0 when there is none or all lie before `since`.
    [[nodiscard]] double endOffset(Date since) const;

    // "states" and "speech" always; optional values only when present.
    [[nodiscard]] QJsonObject toJson() const;
    // Strict: a missing required key or a value of the wrong type throws JsonError, so a damaged
    // file gives no record rather than part of one. A null optional value reads as absent.
    [[nodiscard]] static RecordingReplayPerformance fromJson(const QJsonObject& object);
    // The bytes of "performance.json"; fromJson's rules, and JsonError for bytes that are no object.
    [[nodiscard]] static RecordingReplayPerformance decode(const QByteArray& bytes);
};

// A complete played clip and the file that holds its sound.
struct RecordingReplaySpeechAudio {
    RecordingReplayPerformance::Speech speech;
    QString path; // absolute

    [[nodiscard]] const QUuid& id() const { return speech.id; }
    friend bool operator==(const RecordingReplaySpeechAudio&, const RecordingReplaySpeechAudio&) = default;
};

} // namespace aurelin
