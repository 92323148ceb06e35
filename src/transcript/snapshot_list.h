#pragma once

#include "transcript/chunked_list.h"
#include "transcript/index_iterator.h"

#include <QList>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace aurelin {

// A list inside a transcript snapshot: a shared run of values (the fold's closed sentences or
// utterances) with a few values of its own inserted into it (each channel's open one). Copies
// share both parts, and inserting never copies the shared run, so a snapshot costs the same
// however long the session has grown. Reading never copies; only mutableAt() gives the list a
// flat copy of its own first (so there is no non-const operator[] to copy by accident).
template <class T>
class SnapshotList {
public:
    using const_iterator = IndexIterator<SnapshotList, T>;
    using iterator = const_iterator;
    using value_type = T;

    SnapshotList() = default;
    SnapshotList(std::initializer_list<T> values) : base_(QList<T>(values)) {}
    explicit SnapshotList(const QList<T>& values) : base_(values) {}
    explicit SnapshotList(ChunkedList<T> shared) : base_(std::move(shared)) {}

    [[nodiscard]] qsizetype size() const { return base_.size() + extras_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] bool isEmpty() const { return empty(); }

    [[nodiscard]] const T& operator[](qsizetype i) const
    {
        // Extra j stands at position basePosition + j; a position before it is base element i - j.
        for (qsizetype j = 0; j < extras_.size(); ++j) {
            const qsizetype position = extras_[j].basePosition + j;
            if (i == position) {
                return extras_[j].value;
            }
            if (i < position) {
                return base_[i - j];
            }
        }
        return base_[i - extras_.size()];
    }
    [[nodiscard]] const T& at(qsizetype i) const { return (*this)[i]; }
    [[nodiscard]] const T& front() const { return (*this)[0]; }
    [[nodiscard]] const T& back() const { return (*this)[size() - 1]; }

    T& mutableAt(qsizetype i)
    {
        flatten();
        return base_.mutableAt(i);
    }

    // Inserts value so that it stands at `position` (0 ... size()).
    void insert(qsizetype position, T value)
    {
        if (extras_.size() >= maxExtras) {
            flatten();
        }
        qsizetype before = 0;
        while (before < extras_.size() && extras_[before].basePosition + before < position) {
            ++before;
        }
        extras_.insert(before, Extra{position - before, std::move(value)});
    }
    void push_back(T value) { insert(size(), std::move(value)); }
    void clear()
    {
        base_ = {};
        extras_.clear();
    }

    // Where the values inserted on top of the shared run stand, in list order (none once a
    // mutableAt() or many inserts folded the list flat).
    [[nodiscard]] std::vector<qsizetype> insertedPositions() const
    {
        std::vector<qsizetype> positions;
        positions.reserve(size_t(extras_.size()));
        for (qsizetype j = 0; j < extras_.size(); ++j) {
            positions.push_back(extras_[j].basePosition + j);
        }
        return positions;
    }

    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size()}; }

    [[nodiscard]] QList<T> toList() const { return QList<T>(begin(), end()); }

    // How many leading values this list and other share without a look at them: the values of
    // the shared run that both hold in the same chunks, before either list's first inserted value.
    [[nodiscard]] qsizetype sharedPrefix(const SnapshotList& other) const
    {
        qsizetype shared = base_.sharedPrefix(other.base_);
        if (!extras_.isEmpty()) {
            shared = std::min(shared, extras_.front().basePosition);
        }
        if (!other.extras_.isEmpty()) {
            shared = std::min(shared, other.extras_.front().basePosition);
        }
        return shared;
    }

    // The shared run's values held in the same chunks by both lists are equal without a look;
    // the rest is compared by value.
    friend bool operator==(const SnapshotList& a, const SnapshotList& b)
    {
        if (a.size() != b.size()) {
            return false;
        }
        const qsizetype sharedBase = a.base_.sharedPrefix(b.base_);
        if (a.base_.size() == b.base_.size() && a.insertedPositions() == b.insertedPositions()) {
            // Every position maps to the same place in both lists.
            for (qsizetype j = 0; j < a.extras_.size(); ++j) {
                if (!(a.extras_[j].value == b.extras_[j].value)) {
                    return false;
                }
            }
            return std::equal(a.base_.begin() + sharedBase, a.base_.end(), b.base_.begin() + sharedBase);
        }
        const qsizetype skip = a.sharedPrefix(b);
        return std::equal(a.begin() + skip, a.end(), b.begin() + skip, b.end());
    }

private:
    struct Extra {
        qsizetype basePosition; // the extra stands before base_[basePosition]
        T value;
    };

    // Lookups walk the extras, so a list that keeps growing by inserts is folded flat now and then.
    static constexpr qsizetype maxExtras = 8;

    void flatten()
    {
        if (extras_.isEmpty()) {
            return;
        }
        base_ = ChunkedList<T>(toList());
        extras_.clear();
    }

    ChunkedList<T> base_;
    QList<Extra> extras_; // by basePosition, in list order
};

} // namespace aurelin
