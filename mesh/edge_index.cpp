#include "mesh/edge_index.h"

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
        rehash(slots_.empty() ? MinCapacity : slots_.size() * 2);
    for (std::size_t i = home(key);; i = (i + 1) & mask_)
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
    for (;; hole = (hole + 1) & mask_)
    {
        if (slots_[hole].edge == nullptr)
            return false;
        if (slots_[hole].key == key)
            break;
    }
    // Backward shift: every later entry of the probe run whose home lies at or before the hole
    // moves into it, so that no lookup ever meets a free slot before its key.
    for (std::size_t next = (hole + 1) & mask_; slots_[next].edge != nullptr;
         next = (next + 1) & mask_)
    {
        const std::size_t displacement = (next - home(slots_[next].key)) & mask_;
        if (displacement >= ((next - hole) & mask_))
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
    mask_ = 0;
    size_ = 0;
}

void EdgeIndex::reserve(std::size_t count)
{
    std::size_t capacity = MinCapacity;
    while (!Fits(count, capacity)) capacity *= 2;
    if (capacity > slots_.size())
        rehash(capacity);
}

void EdgeIndex::rehash(std::size_t capacity)
{
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    size_ = 0;
    for (const Slot& slot : old)
    {
        if (slot.edge != nullptr)
            tryInsert(slot.key, slot.edge);
    }
}
