#include "audio/capture/capture_contract.h"

#include "platform/main_thread_callback.h"
#include "platform/main_thread_result.h"

#include "support/await_task.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

struct Capture {};

// A capture queue (or the mixed recorder's worker) hands its last buffer's realtime PCM to the
// main thread and then settles the finish, which may happen before the stop awaits it (a loaded
// machine holds the main thread up right after it posted the finish). The stop returns only once
// that PCM has been received, whichever comes first; the live session takes its connections away
// right after the stop. The microphone's and the computer's-sound recorders finish through
// finishStop, the mixed recorder through awaitQueueFinish.
TEST(CaptureContractTest, AStopReturnsAfterThePCMTheQueueSentBeforeItsFinish)
{
    using Finish = std::function<QCoro::Task<std::optional<QString>>(MainThreadResult<std::optional<QString>>)>;
    const Finish recorderStop = [](MainThreadResult<std::optional<QString>> finishing) {
        return CaptureContract<Capture>::finishStop(std::make_unique<Capture>(), std::move(finishing));
    };
    const Finish mixedStop = [](MainThreadResult<std::optional<QString>> finishing) {
        return awaitQueueFinish(std::move(finishing));
    };
    struct Case {
        const char* name;
        const Finish& finish;
        bool settledFirst;
    };
    const Case cases[] = {
        {"a recorder's stop, finish settled before the stop awaits it", recorderStop, true},
        {"a recorder's stop waiting for the finish", recorderStop, false},
        {"the mixed recorder's stop, finish settled before the stop awaits it", mixedStop, true},
        {"the mixed recorder's stop waiting for the finish", mixedStop, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool settledFirst = c.settledFirst;
        std::vector<QByteArray> received;
        MainThreadCallback<QByteArray> onPCM([&](const QByteArray& pcm) { received.push_back(pcm); });
        const MainThreadCallback<QByteArray>::Sender sender = onPCM.sender();
        MainThreadPromise<std::optional<QString>> promise;
        const auto queueFinishes = [sender, promise] {
            sender(QByteArray("last buffer"));
            promise.resolve(QStringLiteral("last.wav"));
        };
        std::optional<std::size_t> receivedAtReturn;
        const auto stop = [&](MainThreadResult<std::optional<QString>> finishing) -> QCoro::Task<std::optional<QString>> {
            auto stopping = c.finish(std::move(finishing));
            std::optional<QString> last = co_await std::move(stopping);
            receivedAtReturn = received.size();
            co_return last;
        };

        std::thread queue;
        if (settledFirst) {
            std::thread(queueFinishes).join();
        } else {
            queue = std::thread(queueFinishes);
        }
        const std::optional<QString> last = support::awaitTask(stop(promise.result()));
        if (queue.joinable()) {
            queue.join();
        }
        EXPECT_EQ(last, QStringLiteral("last.wav"));
        ASSERT_TRUE(receivedAtReturn);
        EXPECT_EQ(*receivedAtReturn, 1u) << "the stop returned before the last buffer reached the main thread";
    }
}

} // namespace
