#pragma once

#include "base/cancel_token.h"
#include "records/enumerations.h"
#include "revalidation/input/revalidation_input_inspection.h"
#include "session/revalidation/revalidation_pcm_frame.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace aurelin {

class RevalidationInputReader;
class SerialWorker;

// One input reader kept on a thread of its own for the source's life, so that opening,
// inspecting and reading the input never block the main thread. Each call posts its work to
// that thread; the calls run one at a time in the order they were made, and each resumes its
// awaiting coroutine on the main thread with the reader's result or its very exception.
//
// Call and await on the main thread. Destroying the source stops an inspection between two
// frames and closes the reader on its thread, which then ends without the caller waiting.
class RevalidationAudioSource {
public:
    RevalidationAudioSource();
    ~RevalidationAudioSource();
    RevalidationAudioSource(const RevalidationAudioSource&) = delete;
    RevalidationAudioSource& operator=(const RevalidationAudioSource&) = delete;

    // Creates the reader (RevalidationInputReader's constructor) on the source's thread; throws
    // what that throws. A reader opened before is replaced.
    QCoro::Task<> open(QString audioPath, QString archiveDirectory, AudioCaptureMode originalCaptureMode);
    // The reader's inspection with its metadata and kind; the reader is at its first frame again.
    QCoro::Task<RevalidationInputInspection> inspection();
    // The reader's next frame; nothing at the end.
    QCoro::Task<std::optional<RevalidationPCMFrame>> nextFrame();

private:
    struct State;
    // Runs work(state) on the source's thread and resumes with its result or exception.
    template <class T, class Work>
    QCoro::Task<T> run(Work work);

    std::shared_ptr<State> state_;
    std::unique_ptr<SerialWorker> worker_;
};

} // namespace aurelin
