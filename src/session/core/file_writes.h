#pragma once

#include "base/settled_within.h"
#include "platform/serial_worker.h"
#include "platform/worker_thread_task.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace aurelin {

// The writes of a view model's own small files (the materials library, the voice list and
// samples, the coach's replay records, exports), one at a time on a thread of their own and in
// the order they were handed over, so that the window's thread never waits for a flush and a
// later save of a file never lands before an earlier one. What is written is taken on the main
// thread; a write tells of its outcome through report(), on the main thread.
//
// Threads: post(), run() and whenSettled() on the main thread; report() from a write. The
// destructor runs every write still waiting, then joins the thread.
class FileWrites {
public:
    // receiver: the object on the main thread whose event loop runs the reports; it outlives this.
    explicit FileWrites(QObject& receiver);
    ~FileWrites();
    FileWrites(const FileWrites&) = delete;
    FileWrites& operator=(const FileWrites&) = delete;

    // Runs write after every write handed over before it. A write of a file (key, its path)
    // still waiting when a later write of the same file is handed over is skipped: the later one
    // holds a newer state of the whole file.
    void post(std::function<void()> write, const QString& key = {});
    // The same, awaited: resumes on the main thread with what work gave, or with what it threw.
    template <class T, class Work>
    QCoro::Task<T> run(Work work)
    {
        return runOnSerialWorker<T>(worker_, std::move(work));
    }
    // From a write: runs what on the main thread, after what was reported before it; nothing
    // when the receiver is gone by then.
    void report(std::function<void()> what) const;
    // Settles with true once every write handed over so far has run, the reports they made
    // queued before it.
    void whenSettled(Settle settle);

private:
    struct Latest {
        std::mutex lock;
        std::map<QString, quint64> turn; // the newest write handed over, by file
        quint64 next = 0;
    };

    QObject& receiver_;
    std::shared_ptr<Latest> latest_ = std::make_shared<Latest>();
    // Last: joined first, while the rest is still there.
    SerialWorker worker_{QStringLiteral("Velmora.Writes")};
};

} // namespace aurelin
