#include "mesh/edge_index.h"

#include <algorithm>

#include "mesh/mesh.h"

namespace
{

constexpr std::size_t MinCapacity = 16;

// Linear probing slows down sharply beyond three quarters full.
bool Fits(std::size_t count, std::size_t capacity)
{
    return count <= capacity / 4 * 3;
}

}  // namespace

std::size_t EdgeIndex::slotOf(const EdgeKey& key, std::uint32_t hash) const
{
    for (std::size_t i = home(hash);; i = after(i))
    {
        const Slot& slot = slots_[i];
        const Edge* edge = slot.edge();
        if (edge == nullptr ||
            (slot.hash == hash && edge->v0 == key.first && edge->v1 == key.second))
            return i;
    }
}

Edge* EdgeIndex::find(const EdgeKey& key) const
{
    if (size_ == 0)
        return nullptr;
    return slots_[slotOf(key, HashOf(key))].edge();
}

bool EdgeIndex::tryInsert(const EdgeKey& key, Edge* edge)
{
    assert(edge != nullptr && edge->v0 == key.first && edge->v1 == key.second);
    if (!Fits(size_ + 1, slots_.size()))
        grow();
    const std::uint32_t hash = HashOf(key);
    Slot& slot = slots_[slotOf(key, hash)];
    if (slot.edge() != nullptr)
        return false;
    slot = Slot(edge, hash);
    ++size_;
    return true;
}

bool EdgeIndex::erase(const EdgeKey& key)
{
    if (size_ == 0)
        return false;
    std::size_t hole = slotOf(key, HashOf(key));
    if (slots_[hole].edge() == nullptr)
        return false;
    // Backward shift: every later entry of the probe run whose home lies at or before the hole
    // moves into it, so that no lookup ever meets a free slot before its key.
    for (std::size_t next = after(hole); slots_[next].edge() != nullptr; next = after(next))
    {
        if (distance(home(slots_[next].hash), next) >= distance(hole, next))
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
    for (const Slot& slot : old)
    {
        if (slot.edge() == nullptr)
            continue;
        // The entries are distinct: each goes to the first free slot from its home.
        std::size_t i = home(slot.hash);
        while (slots_[i].edge() != nullptr) i = after(i);
        slots_[i] = slot;
    }
}
