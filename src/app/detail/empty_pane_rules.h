#pragma once

#include "records/enumerations.h"
#include "views/design/palette.h"

#include <QString>

namespace aurelin {

// What the empty detail pane shows for the current mode: the face and the start button. Pure.
struct ModeFace {
    QString symbol;
    QString title;
    QString blurb;

    // The assist face while assisting, the record face in record mode, else the interpret face.
    [[nodiscard]] static ModeFace of(bool isAssisting, AppMode mode);
};

struct EmptyPaneFlags {
    AppMode mode = AppMode::interpret;
    bool isAssisting = false;
    bool isStartingSession = false;
    bool isFinishingLiveSession = false;
    bool isSessionActive = false;
    bool canStartSessionIgnoringMaterial = false;
    bool assistBlockedForMissingMaterial = false;
    bool hasAPIKey = false;
    bool isLoadingStoredKey = false;
};

struct EmptyPaneStart {
    QString title;
    QString icon;
    QColor Palette::*color = &Palette::accent;
    bool enabled = false;
    // "同传需要 OpenAI API Key。" with the settings button beneath it.
    bool showsKeyHint = false;

    [[nodiscard]] static EmptyPaneStart of(const EmptyPaneFlags& flags);
};

} // namespace aurelin
