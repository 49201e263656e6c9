#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct Vertex;
struct Edge;

// A candidate collapse: the edge's cost and its two ends. The entry names the edge by its ends
// only; the step finds the edge again through the mesh's edge lookup.
struct CostEntry
{
    float cost;
    Vertex* v0;
    Vertex* v1;
};

// The ids of the vertices around a changed edge, collected by invalidateEdgeCosts and read by
// recomputeEdgeCosts. Owned by the caller of that pair. An ordered set of ids, held as one
// sorted array: it holds the dozen ids around an edge, and a tree would allocate each.
class AffectedIds
{
public:
    using const_iterator = std::vector<int>::const_iterator;

    AffectedIds() = default;
    AffectedIds(std::initializer_list<int> ids)
    {
        for (const int id : ids) insert(id);
    }

    void insert(int id)
    {
        const auto position = std::lower_bound(ids_.begin(), ids_.end(), id);
        if (position == ids_.end() || *position != id)
            ids_.insert(position, id);
    }
    // The number of ids erased, 0 or 1.
    std::size_t erase(int id)
    {
        const auto position = std::lower_bound(ids_.begin(), ids_.end(), id);
        if (position == ids_.end() || *position != id)
            return 0;
        ids_.erase(position);
        return 1;
    }
    std::size_t count(int id) const
    {
        return std::binary_search(ids_.begin(), ids_.end(), id) ? 1 : 0;
    }

    // Empties the set and keeps its room, for a caller that reuses it step after step.
    void clear() { ids_.clear(); }

    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    const_iterator begin() const { return ids_.begin(); }
    const_iterator end() const { return ids_.end(); }

    bool operator==(const AffectedIds& other) const = default;

private:
    std::vector<int> ids_;
};

// The candidate collapses of a mesh, cheapest first; among equal costs the entry inserted first
// comes first. Costs of TopologyPenalty or more, and NaN costs, are never inserted by the
// upkeep. Entries are matched to vertices by id, which a vertex keeps for its whole life.
//
// An indexed 4-ary heap ordered by (cost, insertion number) gives the order of an ordered
// multiset that places equal costs last, and every entry is also linked into a list per vertex
// id, so that the entries naming a set of ids are found without walking the queue.
class CostQueue
{
public:
    std::size_t size() const { return heap_.size() - setAside_.size(); }
    bool empty() const { return size() == 0; }

    // Queues an entry after every entry of equal cost. The entry of an owner edge can be
    // requeued in place later.
    void insert(const CostEntry& entry, Edge* owner = nullptr);
    // Queues (costs[i], v0, v1 of the i-th edge from first along its mesh's edges list) for
    // every such edge whose cost is below TopologyPenalty (a NaN is not), each owned by its
    // edge, in list order: the same queue as one insert after the other, built in time linear
    // in the entries.
    void insertAll(Edge* first, const std::vector<float>& costs);

    // The cheapest entry; the queue must not be empty, nor hold entries set aside.
    CostEntry front() const
    {
        assert(setAside_.empty());
        const Slot& first = heap_.front();
        const Node& n = nodeAt(first.node);
        return {first.cost, n.v0, n.v1};
    }
    void popFront();

    // The upkeep around a change of the mesh, which erases the entries naming a set of ids and
    // then queues the edges around them again: most of those are the same edges. The entries
    // naming the ids leave the queue, as far as size() and ordered() tell, but keep their heap
    // slots; requeue gives such an entry its edge's new cost where it stands, which saves an
    // erasure and an insertion, and dropSetAside erases the entries that were not requeued.
    // Between the first and the last, nothing but size() and ordered() may read the queue.
    void setAsideEntriesNaming(const AffectedIds& ids);
    // Queues the edge's entry (cost, edge's v0, edge's v1) after every entry of equal cost: in
    // place of its entry set aside if it has one, else as a new entry.
    void requeue(Edge* edge, float cost);
    void dropSetAside();

    // Hints for a caller about to change the neighbourhood of an edge: they ask for the memory
    // that the upkeep will read for the edge's entry, or for the entries naming an id, without
    // waiting for it. They change nothing.
    void prefetchEntryOf(const Edge& edge) const;
    void prefetchIdList(int id) const;

    // Makes room for the list heads of count distinct ids.
    void reserveIds(std::size_t count);

    // Erases every entry whose v0 or v1 carries one of the ids; the others keep their order.
    void eraseEntriesNaming(const AffectedIds& ids);

    // All entries in queue order.
    std::vector<CostEntry> ordered() const;

    // The first inconsistency of the heap order or of the per-id lists, or "" when there is none.
    std::string checkStructure() const;

private:
    static constexpr std::uint32_t None = UINT32_MAX;
    // The children of a heap slot: four of the 16-byte slots fill one cache line, and the heap
    // is half as deep as a binary one.
    static constexpr std::size_t Arity = 4;

    // An entry's cost lives in its heap slot only: a queue holds an entry per edge of the mesh,
    // so every byte of the node counts.
    struct Node
    {
        Vertex* v0;
        Vertex* v1;
        Edge* owner;  // the edge the upkeep queued this for, or none
        int ids[2];   // the ids of v0 and v1 when queued
        // Links of the lists of ids[0] and ids[1]; the second is unused when both ids are equal.
        std::uint32_t previous[2];
        std::uint32_t next[2];
        std::uint32_t heapSlot;  // None while the node is free
        bool setAside;
    };

    // Nodes live in fixed chunks that never move: the store grows by a chunk at a time instead
    // of doubling one array, which at the size of a large mesh would hold both copies at once.
    static constexpr int ChunkBits = 12;
    static constexpr std::uint32_t ChunkMask = (1u << ChunkBits) - 1;
    Node& nodeAt(std::uint32_t index) { return chunks_[index >> ChunkBits][index & ChunkMask]; }
    const Node& nodeAt(std::uint32_t index) const
    {
        return chunks_[index >> ChunkBits][index & ChunkMask];
    }
    // A free node, taken from the free list or from fresh room.
    std::uint32_t allocateNode();

    // The heap holds the order key beside the node, so that sifting compares without visiting
    // the nodes.
    struct Slot
    {
        float cost;
        std::uint32_t node;
        std::uint64_t number;  // insertion order, to break ties of cost
    };

    static bool before(const Slot& a, const Slot& b);
    void placeAt(std::size_t slot, const Slot& item);
    void siftUp(std::size_t slot);
    void siftDown(std::size_t slot);
    void erase(std::uint32_t node);
    // Makes the node of an entry, linked into its id lists and placed at the end of the heap.
    std::uint32_t newNode(const CostEntry& entry, Edge* owner);
    void link(std::uint32_t node, int side);
    void unlink(std::uint32_t node, int side);
    int sides(const Node& node) const { return node.ids[0] == node.ids[1] ? 1 : 2; }
    // The head of the list of id, or None.
    std::uint32_t firstOf(int id) const;
    // The head of the list of id, entered as None when the id is new.
    std::uint32_t& firstSlot(int id);

    // The list heads by id, in an open-addressing table with linear probing, so that any ids
    // (dense, sparse, negative, at the ends of the int range) cost the same and nothing is
    // allocated per entry. An id keeps its slot once entered, with None while its list is
    // empty: a mesh has far fewer ids than the queue sees entries, and without erasure a probe
    // run never needs repair.
    struct Head
    {
        int id;
        std::uint32_t first;  // FreeHead marks a free slot
    };
    static constexpr std::uint32_t FreeHead = UINT32_MAX - 1;
    std::size_t homeOf(int id) const;
    // Doubles the heads table, or more to hold atLeast slots.
    void growHeads(std::size_t atLeast);

    std::vector<std::unique_ptr<Node[]>> chunks_;
    std::uint32_t nodeCount_ = 0;     // nodes ever made; each is in use or free
    std::uint32_t firstFree_ = None;  // the latest node freed, or None
    std::vector<Slot> heap_;
    std::vector<std::uint32_t> setAside_;
    std::vector<Head> heads_;  // a power of two in size, or empty
    std::size_t usedHeads_ = 0;
    int headShift_ = 64;
    std::uint64_t nextNumber_ = 0;
};
