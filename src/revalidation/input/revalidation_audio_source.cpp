/*
 * Runs a recording's input reader on one serial thread and brings its results back to awaiting
 * coroutines. Each call wraps its work in a lambda that `run` posts together with a shared hold on
 * the state, so queued work stays valid after the source is destroyed. `open` must succeed first:
 * the other calls throw when there is no reader.
 */
#include "revalidation/input/revalidation_audio_source.h"

#include "platform/serial_worker.h"
#include "platform/worker_thread_task.h"
#include "revalidation/input/revalidation_input_reader.h"

#include <stdexcept>
#include <utility>

namespace aurelin {

// Touched only on the source's thread, apart from the token.
struct RevalidationAudioSource::State {
    std::unique_ptr<RevalidationInputReader> reader;
    CancelToken stop; // cancelled when the source goes

    RevalidationInputReader& openReader()
    {
        if (!reader) {
            throw std::logic_error("the revalidation input was not opened");
        }
        return *reader;
    }
};

RevalidationAudioSource::RevalidationAudioSource()
    : state_(std::make_shared<State>()),
      worker_(std::make_unique<SerialWorker>(QStringLiteral("revalidation-input")))
{
}

RevalidationAudioSource::~RevalidationAudioSource()
{
    // The token comes first: the reset below waits in the same queue, and a long inspection ahead
    // of it would otherwise be read to its end.
    state_->stop.cancel();
    worker_->post([state = state_] { state->reader.reset(); });
    // Runs what is still posted and ends there: a read the disk holds up never holds up the
    // window's thread.
    SerialWorker::retire(std::move(worker_));
}

template <class T, class Work>
QCoro::Task<T> RevalidationAudioSource::run(Work work)
{
    return runOnSerialWorker<T>(*worker_, [state = state_, work = std::move(work)]() mutable { return work(*state); });
}

QCoro::Task<> RevalidationAudioSource::open(QString audioPath, QString archiveDirectory,
                                            AudioCaptureMode originalCaptureMode)
{
    auto opened = run<void>([audioPath, archiveDirectory, originalCaptureMode](State& state) {
        // Dropping the old reader first means that a failed open leaves none, so later calls throw
        // instead of reading the earlier input.
        state.reader.reset();
        state.reader = std::make_unique<RevalidationInputReader>(audioPath, archiveDirectory, originalCaptureMode);
    });
    co_await std::move(opened);
}

QCoro::Task<RevalidationInputInspection> RevalidationAudioSource::inspection()
{
    auto inspected = run<RevalidationInputInspection>([](State& state) {
        RevalidationInputReader& reader = state.openReader();
        // Watches the source's own token, not the run's: only destroying the source stops it.
        RevalidationInputReader::Inspection found = reader.inspect(state.stop);
        return RevalidationInputInspection{found.duration, std::move(found.speech), std::move(found.sha256),
                                           reader.metadata(), reader.inputKind()};
    });
    RevalidationInputInspection inspection = co_await std::move(inspected);
    co_return inspection;
}

QCoro::Task<std::optional<RevalidationPCMFrame>> RevalidationAudioSource::nextFrame()
{
    auto read = run<std::optional<RevalidationPCMFrame>>([](State& state) { return state.openReader().next(); });
    std::optional<RevalidationPCMFrame> frame = co_await std::move(read);
    co_return frame;
}

} // namespace aurelin
