#pragma once

#include "base/atomic_file.h"
#include "platform/queue_player.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <memory>
#include <vector>

namespace aurelin::testing {

// A queue player that plays nothing and writes down what it was asked: the calls in order and
// each queued file with its bytes as they were when queued (the file may be gone later). The
// front item counts as playing while the rate is not 0; the test moves its time on and ends it.
class RecordingQueuePlayer final : public QueuePlayer {
public:
    struct QueuedItem final : Item {
        QUrl fileUrl;
        QByteArray content;
        mutable double time = 0; // seconds played into the file; the test moves it on
        [[nodiscard]] QUrl url() const override { return fileUrl; }
        [[nodiscard]] double currentTime() const override { return time; }
    };

    // The playing item has played seconds into its file.
    void playCurrentTo(double seconds)
    {
        if (!queue.empty()) {
            queue.front()->time = seconds;
        }
    }
    // The playing item reaches its end: the next one plays, or the queue has run dry.
    void finishCurrent()
    {
        if (queue.empty()) {
            return;
        }
        queue.pop_front();
        if (queue.empty()) {
            rate_ = 0;
        }
    }

    ItemPointer insertAtEnd(const QUrl& fileUrl) override
    {
        auto item = std::make_shared<QueuedItem>();
        item->fileUrl = fileUrl;
        item->content = readWholeFile(fileUrl.toLocalFile()).value_or(QByteArray());
        queue.push_back(item);
        inserted.push_back(item);
        calls << QStringLiteral("insertAtEnd");
        return item;
    }
    void play() override
    {
        rate_ = 1;
        calls << QStringLiteral("play");
    }
    void pause() override
    {
        rate_ = 0;
        calls << QStringLiteral("pause");
    }
    void removeAllItems() override
    {
        queue.clear();
        calls << QStringLiteral("removeAllItems");
    }
    [[nodiscard]] ItemPointer currentItem() const override { return queue.empty() ? nullptr : queue.front(); }
    [[nodiscard]] TimeControlStatus timeControlStatus() const override
    {
        return rate_ != 0 && !queue.empty() ? TimeControlStatus::playing : TimeControlStatus::paused;
    }
    [[nodiscard]] double rate() const override { return rate_; }

    QStringList calls; // "insertAtEnd", "play", "pause", "removeAllItems"
    std::deque<std::shared_ptr<const QueuedItem>> queue;
    std::vector<std::shared_ptr<const QueuedItem>> inserted; // every item ever queued
    double rate_ = 0;
};

} // namespace aurelin::testing
