#pragma once

// Header-only: only the test programs that link the platform's audio player include it.

#include "platform/qt_audio_player.h"
#include "support/await_task.h"
#include "support/slow_files.h"
#include "support/wait.h"

#include <QDir>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace aurelin::testing {

// The media backend loads its plug-ins, those that decode MP3 among them, and reaches the sound
// server with the first player a process makes and plays, once, whatever the file's length. A
// test that times the opening of a long MP3 has that done first: a second of MP3 written into
// folder is played for a moment. Needs the test sound server.
inline void loadMediaBackend(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("media-backend.mp3"));
    if (!writeHeaderlessMp3(path, 1.0)) {
        throw std::runtime_error("media backend sample not written");
    }
    const std::unique_ptr<AudioPlayer> player = awaitTask(QtAudioPlayer::open(path));
    // Only playing makes the backend pick its decoder; a tenth of a second heard is enough.
    if (!player->play() && !waitUntil([&] { return player->isPlaying(); })) {
        throw std::runtime_error("media backend sample did not play");
    }
    if (!waitUntil([&] { return player->currentTime() > 0.1 || !player->isPlaying(); })) {
        throw std::runtime_error("media backend sample did not advance");
    }
    player->stop();
}

// The application's opener, which calls measured() on the window's thread once the file's length
// is known, before the caller makes the media backend's player: there a test reads what the
// opening cost that thread. The player is made after it, on that thread as the backend requires,
// and brings its sink up with the sound server there, for as long as a loaded server takes.
inline QCoro::Task<std::unique_ptr<AudioPlayer>> openNotingTheLength(QString path, CancelToken token,
                                                                     std::function<void()> measured)
{
    QCoro::Task<std::unique_ptr<AudioPlayer>> opening = QtAudioPlayer::open(std::move(path), std::move(token));
    std::unique_ptr<AudioPlayer> player = co_await std::move(opening);
    measured();
    co_return player;
}

} // namespace aurelin::testing
