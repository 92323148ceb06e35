#pragma once

// Header-only: only the test programs that link the platform's audio player include it.

#include "platform/qt_audio_player.h"
#include "support/await_task.h"
#include "support/slow_files.h"
#include "support/wait.h"

#include <QDir>
#include <QString>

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

} // namespace aurelin::testing
