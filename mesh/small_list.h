#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>

#include "mesh/record_pool.h"

// A list of pointers that keeps up to Inline of them in place and only a longer one in a record
// cell (record_pool.h).
// A vertex holds two of these, its edges and its faces: an ordinary vertex has six of each, and
// a heap array apiece would cost two allocations with their headers for every vertex of a mesh
// of millions. The elements keep the order they were added in. A list is in place exactly while
// it has at most Inline elements; a longer one's record cell holds its capacity ahead of the
// elements, so that the list itself is the place and a 32-bit size, and the owner may fill the
// rest of its last 8 bytes (declare it [[no_unique_address]]).
template <class T, std::uint32_t Inline>
class SmallList
{
    static_assert(std::is_pointer_v<T>, "the list copies its elements as raw bytes");
    static_assert(sizeof(T) == sizeof(std::size_t), "the capacity takes an element's room");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    SmallList() = default;
    SmallList(const SmallList&) = delete;
    SmallList& operator=(const SmallList&) = delete;
    ~SmallList() { release(); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    std::reverse_iterator<const T*> rbegin() const
    {
        return std::reverse_iterator<const T*>(end());
    }
    std::reverse_iterator<const T*> rend() const
    {
        return std::reverse_iterator<const T*>(begin());
    }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

    void push_back(T item)
    {
        T* elements = size_ == capacity() ? grow(size_ + 1) : data();
        elements[size_++] = item;
    }

    // Adds the elements of [first, last), which must not lie in this list, at the end.
    void append(const T* first, const T* last)
    {
        const auto count = static_cast<std::uint32_t>(last - first);
        T* elements = size_ + count > capacity() ? grow(size_ + count) : data();
        if (count > 0)
            std::memcpy(elements + size_, first, count * sizeof(T));
        size_ += count;
    }

    // Removes every element equal to item; the others keep their order. A list that fits in
    // place again moves back there: the vertices that a split re-creates go back to their old
    // valence but had more neighbours while they were collapsed.
    void eraseAll(T item)
    {
        const bool wasSpilled = spilled();
        T* elements = data();
        const std::size_t capacity = this->capacity();
        size_ =
            static_cast<std::uint32_t>(std::remove(elements, elements + size_, item) - elements);
        if (wasSpilled && size_ <= Inline)
        {
            std::memcpy(inline_, elements, size_ * sizeof(T));
            FreeRecord(Cell(elements), CellBytes(capacity));
        }
    }

    // Empties the list and gives back its cell, if any.
    void clear()
    {
        release();
        size_ = 0;
    }

private:
    bool spilled() const { return size_ > Inline; }
    T* data() { return spilled() ? heap_ : inline_; }
    const T* data() const { return spilled() ? heap_ : inline_; }
    std::size_t capacity() const
    {
        if (!spilled())
            return Inline;
        std::size_t capacity;
        std::memcpy(&capacity, Cell(heap_), sizeof capacity);
        return capacity;
    }
    // The record cell whose elements start at elements, and its size for a capacity.
    static void* Cell(const T* elements) { return const_cast<T*>(elements) - 1; }
    static std::size_t CellBytes(std::size_t capacity) { return (capacity + 1) * sizeof(T); }

    // Moves the elements to a cell for at least atLeast of them and returns where they are now;
    // the caller then makes the size exceed Inline.
    T* grow(std::size_t atLeast)
    {
        // Half as much again, since a kept vertex gains its removed neighbour's few elements at a
        // time, and all of a record cell.
        const std::size_t bytes = RecordCellBytes(std::max(
            {SmallRecordBytes, CellBytes(atLeast), CellBytes(capacity() + capacity() / 2)}));
        const std::size_t capacity = bytes / sizeof(T) - 1;
        assert(capacity <= UINT32_MAX);
        auto* cell = static_cast<T*>(AllocateRecord(bytes));
        std::memcpy(cell, &capacity, sizeof capacity);
        T* bigger = cell + 1;
        if (size_ > 0)
            std::memcpy(bigger, data(), size_ * sizeof(T));
        release();
        heap_ = bigger;
        return bigger;
    }

    void release()
    {
        if (spilled())
            FreeRecord(Cell(heap_), CellBytes(capacity()));
    }

    union
    {
        T inline_[Inline];
        T* heap_;  // the elements of a cell, which holds the capacity ahead of them
    };
    std::uint32_t size_ = 0;
};

// A list of ids that keeps up to Inline of them in place and a longer one in a record cell, for
// caches that a vertex refills over and over: an ordinary vertex has six neighbours, and a
// std::vector would cost a heap block with its header for each of millions of vertices, and an
// allocator call for many refills. The cell of a long list holds its capacity ahead of the ids
// and is kept through refills that fit it. A list is in place exactly while it has at most Inline
// ids.
template <std::uint32_t Inline>
class SmallIdList
{
public:
    SmallIdList() = default;
    SmallIdList(const SmallIdList&) = delete;
    SmallIdList& operator=(const SmallIdList&) = delete;
    ~SmallIdList() { release(); }

    std::size_t size() const { return size_; }
    const int* data() const { return spilled() ? heap_ + 1 : inline_; }
    const int* begin() const { return data(); }
    const int* end() const { return data() + size_; }
    std::span<const int> ids() const { return {data(), size_}; }

    // Makes the list count ids long and returns them to be written: their values are left
    // unspecified.
    int* overwrite(std::size_t count)
    {
        assert(count <= INT32_MAX);
        if (count <= Inline)
        {
            release();
        }
        else if (!spilled() || static_cast<std::size_t>(heap_[0]) < count)
        {
            const std::size_t bytes =
                RecordCellBytes(std::max(SmallRecordBytes, (count + 1) * sizeof(int)));
            int* cell = static_cast<int*>(AllocateRecord(bytes));
            cell[0] = static_cast<int>(bytes / sizeof(int) - 1);
            release();
            heap_ = cell;
        }
        size_ = static_cast<std::uint32_t>(count);
        return spilled() ? heap_ + 1 : inline_;
    }

    // Drops the ids from count on; a list that fits in place again moves back there.
    void truncate(std::size_t count)
    {
        assert(count <= size_);
        if (spilled() && count <= Inline)
        {
            int* cell = heap_;
            std::memcpy(inline_, cell + 1, count * sizeof(int));
            size_ = static_cast<std::uint32_t>(count);
            FreeRecord(cell, CellBytes(cell));
            return;
        }
        size_ = static_cast<std::uint32_t>(count);
    }

private:
    bool spilled() const { return size_ > Inline; }
    static std::size_t CellBytes(const int* cell)
    {
        return (static_cast<std::size_t>(cell[0]) + 1) * sizeof(int);
    }

    void release()
    {
        if (spilled())
        {
            FreeRecord(heap_, CellBytes(heap_));
            size_ = 0;
        }
    }

    union
    {
        int inline_[Inline];
        int* heap_;  // the capacity, then the ids
    };
    std::uint32_t size_ = 0;
};
