#include "mesh/edge_index.h"

#include <algorithm>

namespace
{

constexpr std::size_t MinCapacity = 16;

// Linear probing slows down sharply beyond three quarters full.
bool Fits(std::size_t count, std::size_t capacity)
{
    return count <= capacity / 4 * 3;
}

}  // namespace

bool EdgeIndex::tryInsert(const EdgeKey& key, Edge* edge)
{
    assert(edge != nullptr);
    if (!Fits(size_ + 1, slots_.size()))
        grow();
    for (std::size_t i = home(key);; i = after(i))
    {
        Slot& slot = slots_[i];
        if (slot.edge == nullptr)
        {
            slot.key = key;
            slot.edge = edge;
            ++size_;
            return true;
        }
        if (slot.key == key)
            return false;
    }
}

bool EdgeIndex::erase(const EdgeKey& key)
{
    if (size_ == 0)
        return false;
    std::size_t hole = home(key);
    for (;; hole = after(hole))
    {
        if (slots_[hole].edge == nullptr)
            return false;
        if (slots_[hole].key == key)
            break;
    }
    // Backward shift: every later entry of the probe run whose home lies at or before the hole
    // moves into it, so that no lookup ever meets a free slot before its key.
    for (std::size_t next = after(hole); slots_[next].edge != nullptr; next = after(next))
    {
        if (distance(home(slots_[next].key), next) >= distance(hole, next))
        {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    --size_;
    return true;
}

void EdgeIndex::clear()
{
    slots_.clear();
    size_ = 0;
}

void EdgeIndex::reserve(std::size_t count)
{
    if (!Fits(count, slots_.size()))
        rehash(std::max(MinCapacity, (count + 2) / 3 * 4));
}

void EdgeIndex::grow()
{
    // By a quarter: a reader reserves for each batch of faces from an estimate that the
    // frontier of a partly read mesh exceeds, and a doubling there would leave the table
    // nearly twice the size the whole mesh needs.
    rehash(std::max(MinCapacity, slots_.size() + slots_.size() / 4));
}

void EdgeIndex::rehash(std::size_t capacity)
{
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    size_ = 0;
    for (const Slot& slot : old)
    {
        if (slot.edge != nullptr)
            tryInsert(slot.key, slot.edge);
    }
}
