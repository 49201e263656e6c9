#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct Vertex;

// A candidate collapse: the edge's cost and its two ends. The entry names the edge by its ends
// only; the step finds the edge again through the mesh's edge lookup.
struct CostEntry
{
    float cost;
    Vertex* v0;
    Vertex* v1;
};

// The ids of the vertices around a changed edge, collected by invalidateEdgeCosts and read by
// recomputeEdgeCosts. Owned by the caller of that pair.
using AffectedIds = std::set<int>;

// The candidate collapses of a mesh, cheapest first; among equal costs the entry inserted first
// comes first. Costs of TopologyPenalty or more, and NaN costs, are never inserted by the
// upkeep. Entries are matched to vertices by id, which a vertex keeps for its whole life.
//
// An indexed binary heap ordered by (cost, insertion number) gives the order of an ordered
// multiset that places equal costs last, and every entry is also linked into a list per vertex
// id, so that the entries naming a set of ids are found without walking the queue.
class CostQueue
{
public:
    std::size_t size() const { return heap_.size(); }
    bool empty() const { return heap_.empty(); }

    // Queues an entry after every entry of equal cost.
    void insert(const CostEntry& entry);

    // The cheapest entry; the queue must not be empty.
    const CostEntry& front() const { return nodes_[heap_.front().node].entry; }
    void popFront();

    // Erases every entry whose v0 or v1 carries one of the ids; the others keep their order.
    void eraseEntriesNaming(const AffectedIds& ids);

    // All entries in queue order.
    std::vector<CostEntry> ordered() const;

    // The first inconsistency of the heap order or of the per-id lists, or "" when there is none.
    std::string checkStructure() const;

private:
    static constexpr std::uint32_t None = UINT32_MAX;

    struct Node
    {
        CostEntry entry;
        int ids[2];  // the ids of v0 and v1 when queued
        // Links of the lists of ids[0] and ids[1]; the second is unused when both ids are equal.
        std::uint32_t previous[2];
        std::uint32_t next[2];
        std::uint32_t heapSlot;  // None while the node is free
    };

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
    void link(std::uint32_t node, int side);
    void unlink(std::uint32_t node, int side);
    int sides(const Node& node) const { return node.ids[0] == node.ids[1] ? 1 : 2; }
    // The head of the list of id, or None.
    std::uint32_t firstOf(int id) const;
    // Makes node the head of the list of id; None empties the list.
    void setFirst(int id, std::uint32_t node);
    bool isDense(int id) const
    {
        return id >= 0 && static_cast<std::size_t>(id) < firstDense_.size();
    }
    // Lengthens the dense heads to cover id when that keeps them within a small multiple of the
    // entries.
    void cover(int id);

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> freeNodes_;
    std::vector<Slot> heap_;
    // List heads by id. Mesh ids are dense from 0 or 1: those below the array's length have their
    // head there (None for no list), the rest in the map, so that keeping the lists allocates
    // nothing per entry.
    std::vector<std::uint32_t> firstDense_;
    std::unordered_map<int, std::uint32_t> firstSparse_;
    std::uint64_t nextNumber_ = 0;
};
