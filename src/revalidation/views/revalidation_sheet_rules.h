#pragma once

#include "records/translator_settings.h"
#include "session/revalidation/revalidation_line.h"
#include "session/revalidation/revalidation_run.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// What the revalidation sheet shows and allows, as functions of the controller's state. Pure.
struct RevalidationSheetRules {
    // Whole seconds rounded down as "m:ss"; 0 for a value that is not finite, negative or too
    // large for 64 bits.
    [[nodiscard]] static QString time(double seconds);

    // Appended to a run's label in the pickers.
    [[nodiscard]] static QString statusSuffix(const RevalidationRun& run, bool isRunning,
                                              const std::optional<RevalidationRun>& current);
    // A picker entry: the run's label and its suffix.
    [[nodiscard]] static QString pickerEntry(const RevalidationRun& run, bool isRunning,
                                             const std::optional<RevalidationRun>& current);

    // The line under the footer: which services a run will pay for.
    [[nodiscard]] static QString providerNotice(const TranslatorSettings& settings);

    // The first button of the playback bar: "取消复盘" during a run, else "复盘".
    struct RunButton {
        QString title;
        bool cancels = false;
        bool enabled = false;
        friend bool operator==(const RunButton&, const RunButton&) = default;
    };
    [[nodiscard]] static RunButton runButton(bool isRunning, bool isPreparing, bool hasBaseline);

    // The transport's first item: a plain symbol during a run or without stored runs, else the
    // play/pause button.
    struct Transport {
        bool rowEnabled = false;
        bool isButton = false;
        QString symbol;
        QString accessibleName; // the button's; empty for the symbol
        friend bool operator==(const Transport&, const Transport&) = default;
    };
    [[nodiscard]] static Transport transport(bool isRunning, bool isPreparing, bool hasStoredRuns,
                                             bool playOriginal, bool isPlaying, double duration);

    [[nodiscard]] static bool exportEnabled(bool isRunning, bool hasBaseline) { return !isRunning && hasBaseline; }
    [[nodiscard]] static bool playOriginalEnabled(bool isRunning, bool isPreparing)
    {
        return !isRunning && !isPreparing;
    }
    // The scrubber's upper end in seconds: never 0, so an empty file still gives a range.
    [[nodiscard]] static double scrubberMaximum(double duration);

    // The windows of both runs' lines: placed ones ascending, then -1 when a line has no place.
    [[nodiscard]] static std::vector<qint64> buckets(const std::vector<RevalidationLine>& before,
                                                     const std::vector<RevalidationLine>& after);
    // A window's header: "m:ss – m:ss · 回听", or the unplaced window's note for -1.
    [[nodiscard]] static QString windowTitle(qint64 bucket);
    // The line under the comparison's headline.
    [[nodiscard]] static QString comparisonSubtitle(bool isRunning);
    // What a column of a window without lines shows.
    [[nodiscard]] static QString emptyColumnText(bool hasRun);
    // The lines lit as current in one run: its active lines, once anything has played or moved.
    [[nodiscard]] static QSet<QUuid> highlightedLines(const std::vector<RevalidationLine>& lines, double position,
                                                      bool isPlaying);
    // "before-" or "after-" and the line's id: what following scrolls to.
    [[nodiscard]] static QString rowIdentity(bool before, const QUuid& lineID);
    // Whether following may scroll now.
    [[nodiscard]] static bool followScrolls(bool followPlayback, bool hasInteracted, bool isScrubbing,
                                            const std::optional<QString>& anchor)
    {
        return followPlayback && hasInteracted && !isScrubbing && anchor.has_value();
    }
};

} // namespace aurelin
