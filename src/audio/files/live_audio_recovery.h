#pragma once

#include "audio/files/audio_file_merger.h"
#include "base/date.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// Finds the chunk copies a live session left behind in a folder (a crash or a forced quit
// before they were merged): files named "<recording UUID>-chunk-<chunk UUID>" with the
// extension "wav" or "m4a" in any letter case, a practice's clip with "-at-<milliseconds>"
// after its chunk UUID (where it was spoken); chunks() only looks. Before it, a launch gives
// the chunks a recorder was still writing when the application ended their place beside them
// (adoptCaptureFolder()). Stateless; safe from any thread.
class LiveAudioRecovery {
public:
    LiveAudioRecovery() = delete;

    // Each recording's chunk files, oldest modification first (files of the same moment in the
    // listing's order; one whose date cannot be read first of all). Only regular files that
    // are not symbolic links count; a recording without any has no key. A folder that is
    // missing or cannot be read gives nothing; nothing is ever reported.
    [[nodiscard]] static QHash<QUuid, QStringList> chunks(const QString& folder);

    // Moves the chunk files of one recording's capture folder (".wav" and ".m4a", as the
    // recorders write them) into recordingsFolder as chunk copies of recordingID, the way a
    // running session stores them: a file cut off mid-write first ends after its last whole
    // frame or fragment, and keeps its modification time, so that chunks() puts it in its
    // place; one that never took any sound is removed. A file whose name ends in spokenAtTail()
    // (a practice's clip, named so when it began) keeps where it was spoken in its copy's name.
    // A move is a rename only; a file that cannot be moved stays where it is. Gives how many
    // files were moved.
    static int adoptCaptureFolder(const QString& captureFolder, const QUuid& recordingID, const QString& recordingsFolder);

    // The name of a chunk copy of recordingID with the extension; a practice's clip carries
    // where it was spoken (seconds after the practice began, on its own steady clock).
    [[nodiscard]] static QString chunkName(const QUuid& recordingID, const QString& extension,
                                           std::optional<double> spokenAt = std::nullopt);
    // What a clip's file name carries after its own name: where it was spoken, as chunkName()
    // writes it.
    [[nodiscard]] static QString spokenAtTail(double spokenAt);
    // Where a clip was spoken, when its name says so.
    [[nodiscard]] static std::optional<double> spokenAt(const QString& path);

    // Where each take of a recording made of separate takes (a push-to-talk practice's) begins,
    // in seconds after start, in the order they were spoken. A take whose name says where it was
    // spoken begins there. An older take without it: the moment its file was last written, which
    // is when its sound ended (a move into the library and an adoption keep that time), less its
    // length; one whose length cannot be read begins at its end; one without a date, or dated
    // after now (a clock that was off), at start. The takes are then fitted into the recording's
    // length in that order, none over another: into length when it is known (above 0), else up
    // to the end of the last take whose name placed it, else only from start on. A take is never
    // cut, so takes longer than the recording together still run past it. Reads the files: not
    // on the main thread.
    [[nodiscard]] static std::vector<AudioFileMerger::PlacedChunk> placedTakes(const QStringList& takes, Date start,
                                                                               double length, Date now);
};

} // namespace aurelin
