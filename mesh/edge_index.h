#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

struct Vertex;
struct Edge;

// A directed pair of edge ends (v0, v1).
using EdgeKey = std::pair<const Vertex*, const Vertex*>;

// The edges of a mesh under their directed end pairs. It is only ever searched, never walked in
// key order, so an open-addressing table with linear probing serves: a lookup among the millions
// of edges of a large scan touches one or two cache lines instead of a node per entry. Both
// directions of a pair hash alike, so that looking an edge up either way round finds the second
// probe already in cache.
//
// A slot holds the edge and 32 bits of the hash of its key, not the key: the key is always the
// edge's own (v0, v1), which a lookup reads from the edge once the hash bits match, and the home
// slot of an entry follows from its hash bits alone, so that moving entries never reads an edge.
// An edge is therefore entered only under its ends, and must be erased before its ends change or
// it is freed.
class EdgeIndex
{
public:
    // The edge under key, or none.
    Edge* find(const EdgeKey& key) const;

    // Asks for the slot where a lookup of key (either way round) starts, without waiting for
    // it. Changes nothing.
    void prefetch(const EdgeKey& key) const
    {
        if (!slots_.empty())
            __builtin_prefetch(&slots_[home(HashOf(key))]);
    }
    // Enters edge, whose (v0, v1) is key, unless the key is taken, in which case the existing
    // entry stays. True when entered.
    bool tryInsert(const EdgeKey& key, Edge* edge);
    // Removes the entry under key; true when there was one.
    bool erase(const EdgeKey& key);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    // Makes room for count entries in all, so that they go in without regrowing the table.
    void reserve(std::size_t count);

    // Calls visit(edge) for each entry, in no particular order, until visit returns false.
    template <class Visit>
    void forEach(Visit visit) const
    {
        for (const Slot& slot : slots_)
        {
            if (Edge* edge = slot.edge(); edge != nullptr && !visit(edge))
                return;
        }
    }

private:
    // 12 bytes: the edge's address is held as bytes, so that it takes no 8-byte alignment.
    struct alignas(std::uint32_t) Slot
    {
        Slot() = default;
        Slot(Edge* e, std::uint32_t h) : hash(h) { std::memcpy(edgeBytes, &e, sizeof e); }
        Edge* edge() const
        {
            Edge* e;
            std::memcpy(&e, edgeBytes, sizeof e);
            return e;
        }

        unsigned char edgeBytes[sizeof(Edge*)] = {};  // all zero (none) marks a free slot
        std::uint32_t hash = 0;
    };

    static std::uint32_t HashOf(const EdgeKey& key)
    {
        auto a = reinterpret_cast<std::uintptr_t>(key.first);
        auto b = reinterpret_cast<std::uintptr_t>(key.second);
        const bool backwards = a > b;
        if (backwards)
            std::swap(a, b);
        // The 64-bit finaliser of MurmurHash3 over an asymmetric combination of the ordered
        // ends: allocator addresses differ mostly in a few middle bits, which it spreads over
        // every bit of the hash.
        std::uint64_t h = a * 0x9E3779B97F4A7C15ull + b;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        // The lowest bit tells the directions apart, so that looking an edge up the other way
        // round skips its entry without reading the edge; it moves the home by a slot at most.
        return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(backwards);
    }
    // The high half of the hash scaled to the table: any table size works, so that a reserve
    // sizes the table to the entries instead of to the next power of two.
    std::size_t home(std::uint32_t hash) const
    {
        return static_cast<std::size_t>((std::uint64_t{hash} * slots_.size()) >> 32);
    }
    std::size_t after(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    // How far slot i lies past slot from along the probe order.
    std::size_t distance(std::size_t from, std::size_t i) const
    {
        return i >= from ? i - from : i + slots_.size() - from;
    }
    // The slot of the entry under key, or of the free slot that ends its probe run.
    std::size_t slotOf(const EdgeKey& key, std::uint32_t hash) const;

    void rehash(std::size_t capacity);
    // Makes room for a further entry.
    void grow();

    std::vector<Slot> slots_;  // fewer than 2^32, or empty
    std::size_t size_ = 0;
};
