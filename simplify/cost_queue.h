#pragma once

#include <cstddef>
#include <set>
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
// comes first. Costs of TopologyPenalty or more, and NaN costs, are never inserted. Entries are
// matched to vertices by id.
class CostQueue
{
public:
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Queues an entry after every entry of equal cost.
    void insert(const CostEntry& entry) { entries_.insert(entry); }

    // The cheapest entry; the queue must not be empty.
    const CostEntry& front() const { return *entries_.begin(); }
    void popFront() { entries_.erase(entries_.begin()); }

    // Erases every entry whose v0 or v1 carries one of the ids; the others keep their order.
    void eraseEntriesNaming(const AffectedIds& ids);

    // All entries in queue order.
    std::vector<CostEntry> ordered() const;

private:
    struct ByCost
    {
        bool operator()(const CostEntry& a, const CostEntry& b) const { return a.cost < b.cost; }
    };

    // std::multiset inserts an equal key at the upper end of its equal range, which gives the
    // first-queued-first order among equal costs.
    std::multiset<CostEntry, ByCost> entries_;
};
