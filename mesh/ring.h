#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <set>

// One element of a split record's ring: the ids of a face's corners other than the removed
// vertex, ascending and each once; one id when both are the same. Held in place: a record
// holds one per face of the removed vertex, and millions of records are made in a shrink.
class RingElement
{
public:
    RingElement() = default;
    RingElement(std::initializer_list<int> ids)
    {
        for (const int id : ids) insert(id);
    }

    // Adds the id unless it is there; an element holds at most the three ids of a face.
    void insert(int id);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t count(int id) const { return std::find(begin(), end(), id) != end() ? 1 : 0; }
    const int* begin() const { return ids_; }
    const int* end() const { return ids_ + count_; }
    std::reverse_iterator<const int*> rbegin() const
    {
        return std::reverse_iterator<const int*>(end());
    }
    std::reverse_iterator<const int*> rend() const
    {
        return std::reverse_iterator<const int*>(begin());
    }

    // Lexicographic, as ordered sets of ints compare: a prefix comes first.
    std::strong_ordering operator<=>(const RingElement& other) const
    {
        return std::lexicographical_compare_three_way(begin(), end(), other.begin(), other.end());
    }
    bool operator==(const RingElement& other) const
    {
        return std::equal(begin(), end(), other.begin(), other.end());
    }

private:
    int ids_[3] = {0, 0, 0};
    std::uint8_t count_ = 0;
};

// A split record's ring: its elements ascending and each once. A shrink keeps a ring for every
// collapse, so the elements are packed: each as a row of `width` ints (two, or three once an
// element of three ids is held), an element of fewer ids padded by repeating its last id.
// Padding that way keeps the rows in the order of the elements and each row telling its
// element. The empty element, which can only come first, is a flag. The rows live in one
// record cell (record_pool.h) the size of a face's, so that the faces a collapse destroys make
// room for the rings of later records.
class Ring
{
public:
    // Walks the elements in order, each made from its row.
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RingElement;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RingElement;

        const_iterator() = default;
        RingElement operator*() const { return ring_->element(position_); }
        const_iterator& operator++()
        {
            ++position_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++position_;
            return before;
        }
        bool operator==(const const_iterator& other) const = default;

    private:
        friend class Ring;
        const_iterator(const Ring* ring, std::size_t position) : ring_(ring), position_(position) {}

        const Ring* ring_ = nullptr;
        std::size_t position_ = 0;  // among the elements, the empty one included
    };
    using iterator = const_iterator;

    Ring() = default;
    Ring(std::initializer_list<RingElement> elements);
    Ring(const std::set<RingElement>& elements);
    Ring(const Ring& other);
    Ring(Ring&& other) noexcept;
    Ring& operator=(const Ring& other);
    Ring& operator=(Ring&& other) noexcept;
    ~Ring() { release(); }

    // Adds the element unless it is there.
    void insert(const RingElement& element);
    void erase(const_iterator position);
    void reserve(std::size_t count);
    bool contains(const RingElement& element) const;

    std::size_t size() const { return rows_ + (hasEmpty_ ? 1 : 0); }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    bool operator==(const Ring& other) const;

private:
    // The element at a position among all elements.
    RingElement element(std::size_t position) const;
    // The row of the element, padded to the width; the element must not be empty.
    void toRow(const RingElement& element, int* row) const;
    // The first row not below the padded row, as an index.
    std::uint32_t lowerBound(const int* row) const;
    // Moves the rows into room for at least count rows of the width.
    void regrow(std::size_t count, std::uint8_t width);
    void release();

    int* ids_ = nullptr;          // rows_ rows of width_ ints, in room for capacity_ rows
    std::uint32_t rows_ = 0;      // the non-empty elements
    std::uint32_t capacity_ = 0;  // rows that fit
    std::uint8_t width_ = 2;
    bool hasEmpty_ = false;
};
