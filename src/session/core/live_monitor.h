#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace aurelin {

// A snapshot of a running live session's health for the debug panel: one row per capture input
// and one per model stream, with a one-line headline and a health flag. Plain values; the view
// model builds a fresh one on every read.
struct LiveMonitor {
    struct Input {
        QString name;
        double peak = 0;
        qint64 bytesPerSecond = 0;
        qint64 totalBytes = 0;
        std::optional<double> secondsSinceFrame; // none before the first frame

        friend bool operator==(const Input&, const Input&) = default;
    };

    struct Stream {
        QString job;
        QString vendor; // "OpenAI" or "Gemini"
        bool isConnected = false;
        qint64 events = 0;
        std::optional<double> secondsSinceEvent; // none before the first event
        std::optional<QString> note;

        friend bool operator==(const Stream&, const Stream&) = default;
    };

    // A connected stream this long without an event is silent; an input this long without a
    // frame sends no audio.
    static constexpr double silentStreamSeconds = 12.0;
    static constexpr double silentInputSeconds = 2.0;

    std::vector<Input> inputs;
    std::vector<Stream> streams;

    // The first problem found (disconnected streams, then silent streams, then inputs without
    // audio), else the number of streams and the total upload rate.
    [[nodiscard]] QString headline() const;
    // A stream that has sent nothing yet counts as healthy; an input without a frame does not.
    [[nodiscard]] bool isHealthy() const;

    friend bool operator==(const LiveMonitor&, const LiveMonitor&) = default;
};

} // namespace aurelin
