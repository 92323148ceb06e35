#pragma once

// Header-only: only the test programs that link the platform's audio player include it.

#include "platform/media_backend.h"
#include "platform/qt_audio_player.h"
#include "support/await_task.h"
#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"
#include "support/slow_files.h"
#include "support/wait.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace aurelin::testing {

// The media backend starts (with the scan of the process's registry of its own), loads its
// plug-ins, those that decode MP3 among them, and reaches the sound server with the first player
// a process makes and plays, once, whatever the file's length. A test that times the opening of
// a long MP3 has that done first: a second of MP3 written into folder is played for a moment.
// Needs the test sound server.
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

// The media backend's first start in this process, begun as the application begins it, on the
// process's registry of its own that does not exist yet (support/own_media_registry.h): it scans
// the plug-ins and writes the registry, whose flush the preload aurelin_flush_faults holds up for
// a time of real time.
class HeldMediaBackendStart {
public:
    // Begins the start and waits until its write is under way (the registry's temporary file is
    // there), its flush held for `seconds` from then.
    [[nodiscard]] ::testing::AssertionResult begin(double seconds)
    {
        if (!flushTripwireLoaded()) {
            return ::testing::AssertionFailure() << "needs the flush faults preloaded (tests/CMakeLists.txt)";
        }
        if (registry_.isEmpty()) {
            return ::testing::AssertionFailure() << "no registry of the process's own (GST_REGISTRY)";
        }
        if (QFileInfo::exists(registry_)) {
            return ::testing::AssertionFailure()
                   << "the media backend already started in this process (run the test alone, as ctest does)";
        }
        // The folder is made by the write; the flushes are known by the system's name of it.
        const QFileInfo folder(QFileInfo(registry_).absolutePath());
        prefix_.emplace("AURELIN_FLUSH_FAULT_PREFIX",
                        (QFileInfo(folder.absolutePath()).canonicalFilePath() + u'/' + folder.fileName() + u'/').toLocal8Bit());
        hold_.emplace("AURELIN_FLUSH_FAULT", "hold:" + QByteArray::number(seconds));
        mediaBackend::startAhead();
        const QString temporary = QFileInfo(registry_).fileName() + QStringLiteral(".tmp*");
        const bool writing = waitUntil(
            [&] {
                return QFileInfo::exists(registry_)
                       || !QDir(folder.absoluteFilePath()).entryList({temporary}, QDir::Files | QDir::Hidden).isEmpty();
            },
            120000);
        if (!writing || QFileInfo::exists(registry_)) {
            return ::testing::AssertionFailure() << "the registry's write was not held: " << registry_.toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    // Whether the registry has been written: the start has ended.
    [[nodiscard]] bool registryWritten() const { return QFileInfo::exists(registry_); }

private:
    QString registry_ = qEnvironmentVariable("GST_REGISTRY");
    std::optional<ScopedEnvironment> prefix_;
    std::optional<ScopedEnvironment> hold_;
};

} // namespace aurelin::testing
