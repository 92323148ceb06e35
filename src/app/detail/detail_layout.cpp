/*
 * Turns pane sizes, settings and selections into panel widths, a text scale, a window title and an
 * animation key, without needing a widget.
 */
#include "app/detail/detail_layout.h"

#include "records/recording_replay_source.h"

#include <algorithm>

namespace aurelin {

// A pane of 800 has room for 368, so a wanted 400 becomes 368; a pane of 690 has room for 258,
// below 260, and gets no panel.
std::optional<double> DetailLayout::shownPanelWidth(double paneWidth, double wanted)
{
    const double room = panelRoom(paneWidth);
    if (room < narrowestPanel) {
        return std::nullopt;
    }
    return std::min(room, std::clamp(wanted, narrowestPanel, widestPanel));
}

// From 300, a move of -50 asks for 350; with room for 320 it yields 320.
double DetailLayout::draggedWidth(double base, double translation, double room)
{
    const double clamped = std::clamp(base - translation, narrowestPanel, widestPanel);
    return room < clamped ? room : clamped;
}

double DetailLayout::captionTextScale(CaptionTextSize size)
{
    // The replay draws captions at the same scale as the window.
    return RecordingReplaySource::captionTextScaleFor(size);
}

QString DetailLayout::windowTitle(const RecordingEntry* selected, AppMode mode)
{
    return selected ? selected->title : label(mode);
}

std::optional<QUuid> DetailLayout::answerBandKey(const std::optional<QUuid>& latestSuggestionID,
                                                 const std::optional<QUuid>& focusedRound)
{
    return focusedRound ? std::nullopt : latestSuggestionID;
}

} // namespace aurelin
