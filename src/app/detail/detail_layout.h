#pragma once

#include "records/enumerations.h"
#include "records/recording_entry.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// The geometry of the detail pane: how much room the side panel has beside the main column,
// and how wide it is shown. Pure; sizes in logical pixels.
struct DetailLayout {
    static constexpr double reservedMainWidth = 420; // then the gap below
    static constexpr double reservedGap = 12;
    static constexpr double coachReserved = 432;
    static constexpr double narrowestPanel = 260;
    static constexpr double widestPanel = 520;

    // Pane width less what the main column keeps.
    [[nodiscard]] static double panelRoom(double paneWidth) { return paneWidth - reservedMainWidth - reservedGap; }
    [[nodiscard]] static bool panelFits(double paneWidth) { return panelRoom(paneWidth) >= narrowestPanel; }
    // The panel's shown width: the wanted one clamped to 260…520, then lowered to the room;
    // nothing when the panel does not fit.
    [[nodiscard]] static std::optional<double> shownPanelWidth(double paneWidth, double wanted);
    // The width a drag step asks for: base less the horizontal move (left widens), clamped to
    // 260…520, then lowered to the room when that is smaller.
    [[nodiscard]] static double draggedWidth(double base, double translation, double room);

    // The caption text scale of a caption size: 0.85, 1.0, 1.25.
    [[nodiscard]] static double captionTextScale(CaptionTextSize size);

    // The window title of the work layout: the selected recording's title, else the mode's name.
    [[nodiscard]] static QString windowTitle(const RecordingEntry* selected, AppMode mode);

    // The answer band animates when this changes: the newest answer's id while no round is
    // focused; nothing while one is.
    [[nodiscard]] static std::optional<QUuid> answerBandKey(const std::optional<QUuid>& latestSuggestionID,
                                                            const std::optional<QUuid>& focusedRound);

    // The reference panel stands beside the work column: wanted, not in record mode, and fits.
    [[nodiscard]] static bool showsReferencePanel(bool showAssistant, AppMode mode, double paneWidth)
    {
        return showAssistant && mode != AppMode::record && panelFits(paneWidth);
    }
    // The coach panel: wanted and fits beside the card stream (the mode is not consulted).
    [[nodiscard]] static bool showsCoachPanel(bool showAssistant, double paneWidth)
    {
        return showAssistant && paneWidth - coachReserved >= narrowestPanel;
    }
};

} // namespace aurelin
