/*
 * Lets a list that offers lookup by position be used with range-for and standard algorithms. An
 * iterator is a list pointer and an index: moving changes the index, and the list is touched only
 * on a read. It does not own the list, which has to outlive it.
 */
#pragma once

#include <QtGlobal>

#include <compare>
#include <cstddef>
#include <iterator>

namespace aurelin {

// A random-access iterator over a read-only list reached by position (list[i]), for the lists
// whose values do not lie in one array: each step is an index, each read a lookup.
template <class List, class T>
class IndexIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    IndexIterator() = default;
    IndexIterator(const List* list, qsizetype index) : list_(list), index_(index) {}

    // list[i] has to return a reference into the list; a temporary would be gone once this
    // function returns.
    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    reference operator[](difference_type n) const { return (*list_)[index_ + n]; }
    IndexIterator& operator++() { return *this += 1; }
    IndexIterator operator++(int)
    {
        const IndexIterator before = *this;
        ++*this;
        return before;
    }
    IndexIterator& operator--() { return *this -= 1; }
    IndexIterator operator--(int)
    {
        const IndexIterator before = *this;
        --*this;
        return before;
    }
    IndexIterator& operator+=(difference_type n)
    {
        // No bounds check: an index equal to the list's size is the usual end position and must
        // not be read.
        index_ += n;
        return *this;
    }
    IndexIterator& operator-=(difference_type n)
    {
        index_ -= n;
        return *this;
    }
    friend IndexIterator operator+(IndexIterator it, difference_type n) { return it += n; }
    friend IndexIterator operator+(difference_type n, IndexIterator it) { return it += n; }
    friend IndexIterator operator-(IndexIterator it, difference_type n) { return it -= n; }
    // Only the indexes count here and in the comparisons below, so both iterators must come from
    // the same list.
    friend difference_type operator-(const IndexIterator& a, const IndexIterator& b) { return a.index_ - b.index_; }
    friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const IndexIterator& a, const IndexIterator& b) { return a.index_ <=> b.index_; }

private:
    const List* list_ = nullptr;
    qsizetype index_ = 0;
};

} // namespace aurelin
