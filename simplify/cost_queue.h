#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct Vertex;
struct Edge;
class VertexIndex;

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
// multiset that places equal costs last. Nearly every entry is queued for an owner edge and
// names that edge's ends; the upkeep sets such an entry aside before the edge changes, so while
// it is queued it names the edge's current ends, and the entries naming an id are found through
// the mesh: the live vertices of the id, their edges, each edge's queueNode. An entry without an
// owner, or one whose edge was destroyed or took new ends while it was queued, is an orphan: it
// keeps the ends it was queued with in a side table, indexed by their ids.
class CostQueue
{
public:
    std::size_t size() const { return heap_.size() - setAside_.size(); }
    bool empty() const { return size() == 0; }

    // Queues an entry after every entry of equal cost. The entry of an owner edge, naming the
    // edge's ends, can be requeued in place later; any other entry is an orphan.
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
        return entryOf(first.node, first.cost);
    }
    void popFront();

    // The upkeep around a change of the mesh, which erases the entries naming a set of ids and
    // then queues the edges around them again: most of those are the same edges. The entries
    // naming the ids leave the queue, as far as size() and ordered() tell, but keep their heap
    // slots; requeue gives such an entry its edge's new cost where it stands, which saves an
    // erasure and an insertion, and dropSetAside erases the entries that were not requeued.
    // Between the first and the last, nothing but size() and ordered() may read the queue.
    // The live vertices are those of the mesh whose edges own the entries.
    void setAsideEntriesNaming(const AffectedIds& ids, const VertexIndex& live);
    // Queues the edge's entry (cost, edge's v0, edge's v1) after every entry of equal cost: in
    // place of its entry set aside if it has one, else as a new entry.
    void requeue(Edge* edge, float cost);
    void dropSetAside();

    // To be called before the edge is destroyed or takes new ends: its queued entry, if it has
    // one that is not set aside, stays queued as an orphan naming the ends it names now.
    void releaseEntryOf(Edge& edge);

    // A hint for a caller about to change the neighbourhood of an edge: it asks for the memory
    // that the upkeep will read for the edge's entry, without waiting for it. It changes
    // nothing.
    void prefetchEntryOf(const Edge& edge) const;

    // Erases every entry whose v0 or v1 carries one of the ids; the others keep their order.
    void eraseEntriesNaming(const AffectedIds& ids, const VertexIndex& live);

    // All entries in queue order.
    std::vector<CostEntry> ordered() const;

    // The first inconsistency of the heap order, of the links between owner edges and their
    // entries or of the orphans' index, or "" when there is none. The owners must be live.
    std::string checkStructure() const;
    // The first owned entry that the walk from the ids of its ends would not find, or "".
    std::string checkReachable(const VertexIndex& live) const;

private:
    static constexpr std::uint32_t None = UINT32_MAX;
    // The children of a heap slot: four of the 16-byte slots fill one cache line, and the heap
    // is half as deep as a binary one.
    static constexpr std::size_t Arity = 4;

    // An entry's cost lives in its heap slot only, and its ends in its owner edge: a queue
    // holds an entry per edge of the mesh, so every byte of the node counts.
    struct Node
    {
        union
        {
            // The edge whose ends the entry names, or none for a free node; a node set aside
            // may outlive its owner, which is then never read again.
            Edge* owner;
            std::uint32_t record;  // an orphan's record in orphans_
        };
        std::uint32_t heapSlot;  // while the node is free, the next free node or None
        bool setAside;
        bool orphan;  // which of owner and record holds
    };
    static_assert(sizeof(void*) != 8 || sizeof(Node) == 16);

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
    CostEntry entryOf(std::uint32_t node, float cost) const;
    // The node queued for the edge if the edge still owns it and it is not set aside, else None.
    std::uint32_t liveEntryOf(const Edge& edge) const;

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
    // Makes the node of an entry and places it at the end of the heap.
    std::uint32_t newNode(const CostEntry& entry, Edge* owner);
    // Calls visit(node) for every entry naming one of the ids and not set aside, once each
    // (an owned entry whose ends both carry the ids is reached twice; visit must set it aside or
    // erase it, which the second reach sees).
    template <class Visit>
    void forEachEntryNaming(const AffectedIds& ids, const VertexIndex& live, const Visit& visit);

    // The ends an orphan names, and their ids when it was queued.
    struct Orphan
    {
        Vertex* v0;
        Vertex* v1;
        int ids[2];
        std::uint32_t node;  // None while the record is free

        // The ids it is indexed under: one when both ends carry the same id.
        int sides() const { return ids[0] == ids[1] ? 1 : 2; }
    };
    void makeOrphan(std::uint32_t node, Vertex* v0, Vertex* v1);
    // Takes the orphan out of the index by id, as setting it aside or erasing it does.
    void unindexOrphan(std::uint32_t node);
    using OrphanId = std::pair<int, std::uint32_t>;  // an id and an orphan's node
    using OrphanIds = std::vector<OrphanId>;
    // The orphans indexed under id.
    std::pair<OrphanIds::const_iterator, OrphanIds::const_iterator> orphansNaming(int id) const;

    std::vector<std::unique_ptr<Node[]>> chunks_;
    std::uint32_t nodeCount_ = 0;     // nodes ever made; each is in use or free
    std::uint32_t firstFree_ = None;  // the latest node freed, or None
    std::vector<Slot> heap_;
    std::vector<std::uint32_t> setAside_;
    std::uint64_t nextNumber_ = 0;
    // Orphans are few: a split makes some for the edges its face moves destroy, and its upkeep
    // takes them again. Their records and index are reused from split to split.
    std::vector<Orphan> orphans_;
    std::vector<std::uint32_t> freeOrphans_;
    std::size_t orphanCount_ = 0;
    // Each orphan not set aside under every distinct id of its ends, ascending.
    OrphanIds orphanIds_;
};
