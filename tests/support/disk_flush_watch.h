#pragma once

#include "base/disk_flush.h"

#include <QDir>
#include <QString>

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace aurelin::testing {

// Notes every flush to the disk while it lives (on whichever thread makes it), each with what
// sourcesPresent() said at that moment: whether what the flushed file replaces was still there.
class DiskFlushWatch {
public:
    struct Flush {
        QString path;
        bool sourcesPresent = false;
    };

    explicit DiskFlushWatch(std::function<bool()> sourcesPresent)
    {
        watchDiskFlushes([this, present = std::move(sourcesPresent)](const QString& path) {
            const bool there = present();
            const std::lock_guard held(lock_);
            flushes_.push_back({QDir::cleanPath(path), there});
        });
    }
    ~DiskFlushWatch() { watchDiskFlushes({}); }
    DiskFlushWatch(const DiskFlushWatch&) = delete;
    DiskFlushWatch& operator=(const DiskFlushWatch&) = delete;

    [[nodiscard]] std::vector<Flush> flushes() const
    {
        const std::lock_guard held(lock_);
        return flushes_;
    }

    // The position of the first flush from position from on whose path matches, or -1.
    [[nodiscard]] int find(const std::function<bool(const QString&)>& matches, int from = 0) const
    {
        const std::vector<Flush> seen = flushes();
        for (int i = std::max(from, 0); i < int(seen.size()); ++i) {
            if (matches(seen[std::size_t(i)].path)) {
                return i;
            }
        }
        return -1;
    }

private:
    mutable std::mutex lock_;
    std::vector<Flush> flushes_;
};

} // namespace aurelin::testing
