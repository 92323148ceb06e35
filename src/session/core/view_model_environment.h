#pragma once

#include "clients/service_endpoints.h"
#include "platform/audio_player.h"
#include "platform/compact_audio_pieces.h"
#include "platform/material_readers.h"

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>

namespace aurelin {

class AppLifecycle;
class CalendarStore;
class Clock;
class KeychainBackend;
class QueuePlayer;
class SoundSettingsOpener;
class UserDefaults;

// What a view model takes from the world around it, handed in rather than reached globally so
// that a test gives it a manual clock, a defaults file and a support folder of its own, fake
// services on 127.0.0.1 and an empty process environment. The clock and the defaults must
// outlive every view model built from the environment.
struct ViewModelEnvironment {
    Clock& clock;
    UserDefaults& defaults;                 // the standard defaults: settings, practice history, scene
    ServiceEndpoints endpoints;             // where every client sends its requests
    QProcessEnvironment processEnvironment; // where "OPENAI_API_KEY" is read
    QString defaultSupportFolder;           // the support folder when the view model is given none;
                                            // the API key files live there too
    KeychainBackend& keychain;              // the user's keyring: the app's one QtKeychainBackend
    bool runsUnderTestRunner = false;       // keys then stay out of the keyring unless the process
                                            // environment has "VLM_KEYCHAIN_TESTS" = "1"
    // Plays voice previews; without one the view model plays them through a QtQueuePlayer of its own.
    std::shared_ptr<QueuePlayer> voicePreviewQueue = {};
    // Plays the teacher's voice in coach mode; without one the view model plays it through a
    // QtQueuePlayer of its own.
    std::shared_ptr<QueuePlayer> coachSpeechQueue = {};
    // Opens a recording's audio file for playback, throwing PlatformError when it cannot be
    // played; without one the view model opens a QtAudioPlayer.
    AudioPlayerOpener openAudioPlayer = {};
    // The user's calendars; without one there is no calendar to name recordings after.
    std::shared_ptr<CalendarStore> calendarStore = {};
    // Tells the main view model when the application ends, so that it saves first; without one
    // nothing is saved at quit.
    std::shared_ptr<AppLifecycle> lifecycle = {};
    // Opens the desktop's sound settings for the input check; without one nothing opens.
    std::shared_ptr<SoundSettingsOpener> soundSettings = {};
    // What reference material is read through: documents and the `lark-cli` runner; without
    // them the system's readers.
    MaterialReaders materialReaders = {};
    // What one file transcription request may carry at most, below the services' own limits
    // (a file past it goes in pieces); open unless a test lowers it to cut short recordings.
    AudioFileLimits fileTranscriptionCap = {};

    // The running application's: the system's process environment, $XDG_DATA_HOME/Velmora, the
    // calendars of the desktop ($XDG_DATA_HOME/evolution/calendar) and of "calendars" in the
    // support folder, a lifecycle whose signals the application's entry connects, the desktop's
    // sound settings (pavucontrol, else GNOME's or KDE's) and the system's material readers.
    [[nodiscard]] static ViewModelEnvironment system(Clock& clock, UserDefaults& defaults, KeychainBackend& keychain);
};

} // namespace aurelin
