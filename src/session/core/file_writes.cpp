#include "session/core/file_writes.h"

#include <QMetaObject>

namespace aurelin {

FileWrites::FileWrites(QObject& receiver) : receiver_(receiver) {}

FileWrites::~FileWrites() = default;

void FileWrites::post(std::function<void()> write, const QString& key)
{
    if (key.isEmpty()) {
        worker_.post(std::move(write));
        return;
    }
    quint64 turn = 0;
    {
        const std::lock_guard held(latest_->lock);
        turn = ++latest_->next;
        latest_->turn[key] = turn;
    }
    worker_.post([latest = latest_, key, turn, write = std::move(write)] {
        {
            const std::lock_guard held(latest->lock);
            const auto newest = latest->turn.find(key);
            if (newest == latest->turn.end() || newest->second != turn) {
                return; // a newer state of the file waits behind this one
            }
            latest->turn.erase(newest);
        }
        write();
    });
}

void FileWrites::report(std::function<void()> what) const
{
    QMetaObject::invokeMethod(&receiver_, std::move(what), Qt::QueuedConnection);
}

void FileWrites::whenSettled(Settle settle)
{
    worker_.post([settle = std::move(settle)] { settle(true); });
}

} // namespace aurelin
