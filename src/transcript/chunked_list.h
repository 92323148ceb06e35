#pragma once

#include "transcript/index_iterator.h"

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace aurelin {

// A list of values in chunks of a fixed size that copies share: a copy costs one pointer, and a
// change made while a copy is held copies the list of chunks and the one chunk it touches, not
// the values of the whole list. The fold keeps its closed sentences in one, so a snapshot held
// across events (by a view, say) never makes the next close copy the whole session.
// Inserting moves the values after the place, so it is cheap near the end.
template <class T>
class ChunkedList {
public:
    using const_iterator = IndexIterator<ChunkedList, T>;
    using iterator = const_iterator;
    using value_type = T;

    ChunkedList() = default;
    explicit ChunkedList(const QList<T>& values)
    {
        for (const T& value : values) {
            push_back(value);
        }
    }

    [[nodiscard]] qsizetype size() const { return size_; }
    [[nodiscard]] bool isEmpty() const { return size_ == 0; }
    [[nodiscard]] const T& operator[](qsizetype i) const
    {
        return (*spine_->chunks[size_t(i / chunkSize)])[size_t(i % chunkSize)];
    }

    // The value at `i`, for changing it; copies what a copy of the list still shares first.
    T& mutableAt(qsizetype i)
    {
        ownSpine();
        return ownChunk(size_t(i / chunkSize))[size_t(i % chunkSize)];
    }

    // Inserts value so that it stands at `position` (0 ... size()).
    void insert(qsizetype position, T value)
    {
        ownSpine();
        auto& chunks = spine_->chunks;
        if (size_ % chunkSize == 0) {
            chunks.push_back(newChunk());
        }
        // Every chunk but the last is full: the value pushes the last one of each chunk on.
        T carried = std::move(value);
        auto offset = size_t(position % chunkSize);
        for (auto k = size_t(position / chunkSize); k < chunks.size(); ++k) {
            std::vector<T>& chunk = ownChunk(k);
            if (qsizetype(chunk.size()) < chunkSize) {
                chunk.insert(chunk.begin() + std::ptrdiff_t(offset), std::move(carried));
                break;
            }
            T pushedOn = std::move(chunk.back());
            chunk.pop_back();
            chunk.insert(chunk.begin() + std::ptrdiff_t(offset), std::move(carried));
            carried = std::move(pushedOn);
            offset = 0;
        }
        ++size_;
    }
    void push_back(T value) { insert(size_, std::move(value)); }

    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size_}; }

    // How many leading values this list and other hold in the very same chunks. A chunk is
    // copied before any change while another list shares it, so those values are equal
    // without looking at them.
    [[nodiscard]] qsizetype sharedPrefix(const ChunkedList& other) const
    {
        if (!spine_ || !other.spine_) {
            return 0;
        }
        qsizetype shared = 0;
        const auto& mine = spine_->chunks;
        const auto& theirs = other.spine_->chunks;
        for (size_t k = 0; k < mine.size() && k < theirs.size() && mine[k] == theirs[k]; ++k) {
            shared += qsizetype(mine[k]->size());
        }
        return std::min({shared, size_, other.size_});
    }

private:
    static constexpr qsizetype chunkSize = 64;
    using Chunk = std::vector<T>;
    struct Spine {
        std::vector<std::shared_ptr<Chunk>> chunks;
    };

    [[nodiscard]] static std::shared_ptr<Chunk> newChunk()
    {
        auto chunk = std::make_shared<Chunk>();
        chunk->reserve(size_t(chunkSize));
        return chunk;
    }

    void ownSpine()
    {
        if (!spine_) {
            spine_ = std::make_shared<Spine>();
        } else if (spine_.use_count() > 1) {
            spine_ = std::make_shared<Spine>(*spine_);
        }
    }

    // Called with a spine of this list's own.
    Chunk& ownChunk(size_t k)
    {
        std::shared_ptr<Chunk>& chunk = spine_->chunks[k];
        if (chunk.use_count() > 1) {
            auto copy = newChunk();
            copy->assign(chunk->begin(), chunk->end());
            chunk = std::move(copy);
        }
        return *chunk;
    }

    std::shared_ptr<Spine> spine_;
    qsizetype size_ = 0;
};

} // namespace aurelin
