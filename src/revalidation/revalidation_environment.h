#pragma once

#include "revalidation/scoring/revalidation_scoring_job.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace aurelin {

class AudioPlayer;
class Clock;
class FilePicker;

// What a revalidation sheet's controller takes from the window that opens it, handed in rather
// than reached globally so that a test gives it a manual clock, fake players, a scripted save
// panel and scoring jobs it releases itself. The clock and the picker must outlive the
// controller.
struct RevalidationEnvironment {
    Clock& clock;
    // Opens the recording's audio for the sheet's player; throws PlatformError when it cannot be
    // played.
    std::function<std::unique_ptr<AudioPlayer>(const QString& path)> openAudioPlayer;
    // The window's save panel.
    FilePicker& filePicker;
    // The window the save panel is modal over; none in tests.
    QWidget* window = nullptr;
    // Where the character error rates are computed.
    RevalidationScoringRunner scoring = &scoreOnWorkerThread;
};

} // namespace aurelin
