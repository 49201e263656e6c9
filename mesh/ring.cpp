/*
 * Stores sorted sets of ids, and sorted sets of those, the latter as fixed-width integer rows in
 * one record cell. Insertion and lookup pad an element into a row of the current width and
 * binary-search for it; reading turns a row back into an element. Growth in width or capacity goes
 * through regrow, which replaces the cell, so pointers to rows do not survive it.
 */
#include "mesh/ring.h"

#include <cassert>
#include <cstring>

#include "mesh/record_pool.h"

namespace
{

// The least room a ring takes: a face's cell, which a ring of up to ten pairs fits.
constexpr std::size_t SmallestRoom = SmallRecordBytes;

constexpr std::uint8_t PairWidth = 2;
constexpr std::uint8_t TripleWidth = 3;

std::size_t RoomBytes(std::size_t rows, std::uint8_t width)
{
    // Ten pairs take exactly the 80-byte minimum; three triples need 36 bytes but get 80 as well.
    return std::max(SmallestRoom, rows * width * sizeof(int));
}

}  // namespace

void RingElement::insert(int id)
{
    int* position = std::lower_bound(ids_, ids_ + count_, id);
    if (position != ids_ + count_ && *position == id)
        return;
    assert(count_ < 3);
    if (count_ == 3)
        return;
    std::copy_backward(position, ids_ + count_, ids_ + count_ + 1);
    *position = id;
    ++count_;
}

Ring::Ring(std::initializer_list<RingElement> elements)
{
    for (const RingElement& element : elements) insert(element);
}

Ring::Ring(const std::set<RingElement>& elements)
{
    reserve(elements.size());
    for (const RingElement& element : elements) insert(element);
}

Ring::Ring(const Ring& other) : width_(other.width_), hasEmpty_(other.hasEmpty_)
{
    if (other.rows_ == 0)
        return;
    // rows_ is still zero here, so regrow allocates without moving anything; the count is set once
    // the rows are in place.
    regrow(other.rows_, other.width_);
    std::memcpy(ids_, other.ids_, other.rows_ * width_ * sizeof(int));
    rows_ = other.rows_;
}

Ring::Ring(Ring&& other) noexcept
    : ids_(other.ids_),
      rows_(other.rows_),
      capacity_(other.capacity_),
      width_(other.width_),
      hasEmpty_(other.hasEmpty_)
{
    other.ids_ = nullptr;
    other.rows_ = other.capacity_ = 0;
    other.width_ = PairWidth;
    other.hasEmpty_ = false;
}

Ring& Ring::operator=(const Ring& other)
{
    if (this != &other)
    {
        // The copy is made first, so a failed allocation leaves this ring as it was.
        Ring copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Ring& Ring::operator=(Ring&& other) noexcept
{
    if (this != &other)
    {
        release();
        ids_ = other.ids_;
        rows_ = other.rows_;
        capacity_ = other.capacity_;
        width_ = other.width_;
        hasEmpty_ = other.hasEmpty_;
        other.ids_ = nullptr;
        other.rows_ = other.capacity_ = 0;
        other.width_ = PairWidth;
        other.hasEmpty_ = false;
    }
    return *this;
}

void Ring::release()
{
    // The size is worked out again from capacity_ and width_, so both must still describe the cell
    // being freed. A request for three triples gives capacity 6, whose 72 bytes are again raised
    // to 80.
    if (ids_ != nullptr)
        FreeRecord(ids_, RoomBytes(capacity_, width_));
    ids_ = nullptr;
    capacity_ = 0;
}

void Ring::regrow(std::size_t count, std::uint8_t width)
{
    const std::size_t bytes = RoomBytes(count, width);
    int* room = static_cast<int*>(AllocateRecord(bytes));
    // Each row is widened by repeating its last id, which keeps it telling the same element.
    for (std::uint32_t row = 0; row < rows_; ++row)
    {
        // Going from pairs to triples, (4, 9) becomes (4, 9, 9) and (5, 5) becomes (5, 5, 5).
        for (std::uint8_t k = 0; k < width; ++k)
            room[row * width + k] = ids_[row * width_ + std::min<std::uint8_t>(k, width_ - 1)];
    }
    release();
    ids_ = room;
    capacity_ = static_cast<std::uint32_t>(bytes / (width * sizeof(int)));
    width_ = width;
}

void Ring::reserve(std::size_t count)
{
    if (count > capacity_)
        regrow(count, width_);
}

RingElement Ring::element(std::size_t position) const
{
    RingElement element;
    if (hasEmpty_)
    {
        if (position == 0)
            return element;
        --position;
    }
    const int* row = ids_ + position * width_;
    // insert drops the padding: the row (5, 5) gives the element {5}.
    for (std::uint8_t k = 0; k < width_; ++k) element.insert(row[k]);
    return element;
}

void Ring::toRow(const RingElement& element, int* row) const
{
    assert(!element.empty() && element.size() <= width_);
    const int* ids = element.begin();
    for (std::uint8_t k = 0; k < width_; ++k)
        row[k] = ids[std::min<std::size_t>(k, element.size() - 1)];
}

std::uint32_t Ring::lowerBound(const int* row) const
{
    std::uint32_t low = 0;
    std::uint32_t high = rows_;
    while (low < high)
    {
        const std::uint32_t middle = low + (high - low) / 2;
        const int* other = ids_ + middle * width_;
        if (std::lexicographical_compare(other, other + width_, row, row + width_))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void Ring::insert(const RingElement& element)
{
    if (element.empty())
    {
        hasEmpty_ = true;
        return;
    }
    // Widening comes before toRow, which pads to the current width. A ring of pairs cannot already
    // hold an element of three ids, so no duplicate check is needed first.
    if (element.size() > width_)
        regrow(std::max<std::size_t>(capacity_, rows_ + 1), TripleWidth);
    int row[TripleWidth];
    toRow(element, row);
    const std::uint32_t at = lowerBound(row);
    if (at < rows_ && std::equal(row, row + width_, ids_ + at * width_))
        return;
    // A full cell of ten pairs grows to room for fifteen. The position found is an index, so it
    // stays valid when the rows move.
    if (rows_ == capacity_)
        regrow(std::max<std::size_t>(rows_ + 1, rows_ + rows_ / 2), width_);
    int* place = ids_ + at * width_;
    std::memmove(place + width_, place, (rows_ - at) * width_ * sizeof(int));
    std::memcpy(place, row, width_ * sizeof(int));
    ++rows_;
}

void Ring::erase(const_iterator position)
{
    assert(position.ring_ == this && position.position_ < size());
    std::size_t at = position.position_;
    if (hasEmpty_)
    {
        if (at == 0)
        {
            hasEmpty_ = false;
            return;
        }
        --at;
    }
    int* place = ids_ + at * width_;
    // The cell is kept, and the width stays at three even when the last triple goes.
    std::memmove(place, place + width_, (rows_ - at - 1) * width_ * sizeof(int));
    --rows_;
}

bool Ring::contains(const RingElement& element) const
{
    if (element.empty())
        return hasEmpty_;
    // The width becomes three before a triple is stored, so a narrower ring cannot hold one.
    if (element.size() > width_)
        return false;
    int row[TripleWidth];
    toRow(element, row);
    const std::uint32_t at = lowerBound(row);
    return at < rows_ && std::equal(row, row + width_, ids_ + at * width_);
}

bool Ring::operator==(const Ring& other) const
{
    // Elements are compared rather than raw rows, since equal rings may differ in width: one that
    // lost its last triple still has rows of three.
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}
