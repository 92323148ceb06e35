/*
 * Assembles the environment the running application hands to its view models, filling in the
 * platform's own services and leaving both voice queues null, so that the view model makes its
 * own.
 */
#include "session/core/view_model_environment.h"

#include "base/support_paths.h"
#include "platform/calendar_store.h"
#include "platform/desktop_sound_settings_opener.h"
#include "platform/qt_audio_player.h"
#include "platform/system_material_readers.h"
#include "session/core/app_lifecycle.h"

#include <QDir>

namespace aurelin {

ViewModelEnvironment ViewModelEnvironment::system(Clock& clock, UserDefaults& defaults, KeychainBackend& keychain)
{
    // The values follow the order of the struct's members, and the three references can be bound
    // only here. The folder must be set now because the calendar store below builds its path from
    // it.
    ViewModelEnvironment environment{clock, defaults, ServiceEndpoints{}, QProcessEnvironment::systemEnvironment(),
                                     aurelin::defaultSupportFolder(), keychain};
    environment.calendarStore = std::make_shared<CalendarStore>(
        CalendarStore::Sources{CalendarStore::defaultDesktopCalendars(),
                               QDir(environment.defaultSupportFolder).filePath(QStringLiteral("calendars"))},
        CalendarStore::defaultReaderProgram());
    environment.lifecycle = std::make_shared<AppLifecycle>();
    environment.openAudioPlayer = &QtAudioPlayer::open;
    environment.soundSettings = std::make_shared<DesktopSoundSettingsOpener>();
    environment.materialReaders = systemMaterialReaders();
    return environment;
}

} // namespace aurelin
