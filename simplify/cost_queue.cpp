#include "simplify/cost_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "mesh/mesh.h"
#include "mesh/messages.h"
#include "simplify/collapse_rules.h"
#include "simplify/quadric.h"

namespace
{

// Runs work(begin, end) over consecutive ranges that split [0, count) among the threads; 0
// threads means one per core. Small counts run on the calling thread alone.
template <class Work>
void ParallelFor(std::size_t count, unsigned threads, const Work& work)
{
    constexpr std::size_t MinPerThread = 4096;
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t useful = std::max<std::size_t>(1, count / MinPerThread);
    const std::size_t parts = std::min<std::size_t>(threads, useful);
    if (parts <= 1)
    {
        work(std::size_t{0}, count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(parts - 1);
    const auto bound = [count, parts](std::size_t part) { return count * part / parts; };
    for (std::size_t part = 1; part < parts; ++part)
        pool.emplace_back([&work, &bound, part] { work(bound(part), bound(part + 1)); });
    work(std::size_t{0}, bound(1));
    for (std::thread& thread : pool) thread.join();
}

// Room the heap grows by at least, and keeps beyond a ranking's entries for the upkeep's new
// entries that come in before the entries set aside go.
constexpr std::size_t HeapGrowth = 1024;

constexpr std::size_t StrideEdges = 256;

void RequeueIfCheap(CostQueue& queue, Edge* edge, const CollapseRules* rules)
{
    const float cost = rules != nullptr ? rules->edgeCost(*edge) : edge->computeEdgeCost();
    // A NaN cost fails the comparison and stays out too.
    if (cost < TopologyPenalty)
        queue.requeue(edge, cost);
}

}  // namespace

bool CostQueue::before(const Slot& a, const Slot& b)
{
    // The upkeep never queues a NaN; ranking one last keeps the order total all the same.
    const bool nanA = std::isnan(a.cost);
    const bool nanB = std::isnan(b.cost);
    if (nanA != nanB)
        return nanB;
    if (a.cost < b.cost)
        return true;
    if (b.cost < a.cost)
        return false;
    return a.number < b.number;
}

void CostQueue::placeAt(std::size_t slot, const Slot& item)
{
    heap_[slot] = item;
    nodeAt(item.node).heapSlot = static_cast<std::uint32_t>(slot);
}

void CostQueue::siftUp(std::size_t slot)
{
    const Slot item = heap_[slot];
    while (slot > 0)
    {
        const std::size_t parent = (slot - 1) / Arity;
        if (!before(item, heap_[parent]))
            break;
        placeAt(slot, heap_[parent]);
        slot = parent;
    }
    placeAt(slot, item);
}

void CostQueue::siftDown(std::size_t slot)
{
    const Slot item = heap_[slot];
    for (;;)
    {
        const std::size_t first = Arity * slot + 1;
        if (first >= heap_.size())
            break;
        const std::size_t last = std::min(first + Arity, heap_.size());
        std::size_t child = first;
        for (std::size_t other = first + 1; other < last; ++other)
        {
            if (before(heap_[other], heap_[child]))
                child = other;
        }
        if (!before(heap_[child], item))
            break;
        placeAt(slot, heap_[child]);
        slot = child;
    }
    placeAt(slot, item);
}

CostEntry CostQueue::entryOf(std::uint32_t node, float cost) const
{
    const Node& n = nodeAt(node);
    if (!n.orphan)
        return {cost, n.owner->v0, n.owner->v1};
    const Orphan& orphan = orphans_[n.record];
    return {cost, orphan.v0, orphan.v1};
}

std::uint32_t CostQueue::liveEntryOf(const Edge& edge) const
{
    const std::uint32_t node = edge.queueNode;
    if (node >= nodeCount_)
        return None;
    const Node& n = nodeAt(node);
    return !n.orphan && n.owner == &edge && !n.setAside ? node : None;
}

std::pair<CostQueue::OrphanIds::const_iterator, CostQueue::OrphanIds::const_iterator>
CostQueue::orphansNaming(int id) const
{
    const auto first = std::lower_bound(orphanIds_.begin(), orphanIds_.end(), OrphanId{id, 0});
    auto last = first;
    while (last != orphanIds_.end() && last->first == id) ++last;
    return {first, last};
}

void CostQueue::makeOrphan(std::uint32_t node, Vertex* v0, Vertex* v1)
{
    std::uint32_t record = 0;
    if (!freeOrphans_.empty())
    {
        record = freeOrphans_.back();
        freeOrphans_.pop_back();
    }
    else
    {
        record = static_cast<std::uint32_t>(orphans_.size());
        orphans_.emplace_back();
    }
    Orphan& orphan = orphans_[record];
    orphan = {v0, v1, {v0->id, v1->id}, node};
    ++orphanCount_;
    Node& n = nodeAt(node);
    n.record = record;
    n.orphan = true;
    for (int side = 0; side < orphan.sides(); ++side)
    {
        const OrphanId key{orphan.ids[side], node};
        orphanIds_.insert(std::lower_bound(orphanIds_.begin(), orphanIds_.end(), key), key);
    }
}

void CostQueue::unindexOrphan(std::uint32_t node)
{
    const Orphan& orphan = orphans_[nodeAt(node).record];
    for (int side = 0; side < orphan.sides(); ++side)
    {
        const auto found = std::lower_bound(orphanIds_.begin(), orphanIds_.end(),
                                            OrphanId{orphan.ids[side], node});
        assert(found != orphanIds_.end() && found->second == node);
        orphanIds_.erase(found);
    }
}

void CostQueue::releaseEntryOf(Edge& edge)
{
    const std::uint32_t node = liveEntryOf(edge);
    if (node != None)
        makeOrphan(node, edge.v0, edge.v1);
}

void CostQueue::erase(std::uint32_t node)
{
    Node& n = nodeAt(node);
    if (n.orphan)
    {
        if (!n.setAside)
            unindexOrphan(node);
        orphans_[n.record].node = None;
        freeOrphans_.push_back(n.record);
        --orphanCount_;
    }
    const std::size_t slot = n.heapSlot;
    const Slot last = heap_.back();
    heap_.pop_back();
    if (slot < heap_.size())
    {
        placeAt(slot, last);
        siftUp(slot);
        siftDown(nodeAt(last.node).heapSlot);
    }
    // The free nodes are linked through their heap slots, so that a queue that empties in a
    // shrink needs no array of them beside the nodes.
    n = {{nullptr}, firstFree_, false, false};
    firstFree_ = node;
}

std::uint32_t CostQueue::allocateNode()
{
    if (firstFree_ != None)
    {
        const std::uint32_t index = firstFree_;
        firstFree_ = nodeAt(index).heapSlot;
        return index;
    }
    if ((nodeCount_ & ChunkMask) == 0)
        chunks_.push_back(std::make_unique<Node[]>(std::size_t{1} << ChunkBits));
    return nodeCount_++;
}

std::uint32_t CostQueue::newNode(const CostEntry& entry, Edge* owner)
{
    const std::uint32_t index = allocateNode();
    Node& n = nodeAt(index);
    n = {{nullptr}, static_cast<std::uint32_t>(heap_.size()), false, false};
    if (owner != nullptr && entry.v0 == owner->v0 && entry.v1 == owner->v1)
    {
        // The edge's earlier entry, if still queued, can no longer be found through the edge.
        releaseEntryOf(*owner);
        n.owner = owner;
        owner->queueNode = index;
    }
    else
    {
        makeOrphan(index, entry.v0, entry.v1);
    }
    // An eighth more at a time: the heap of a large mesh is hundreds of megabytes, and a
    // doubling would hold the old array, and a new one twice its size, when the queue has
    // only just outgrown it (as it does for a moment in the upkeep, when new entries come in
    // before the entries set aside are dropped).
    if (heap_.size() == heap_.capacity())
        heap_.reserve(heap_.capacity() + heap_.capacity() / 8 + HeapGrowth);
    heap_.push_back({entry.cost, index, nextNumber_++});
    return index;
}

void CostQueue::insert(const CostEntry& entry, Edge* owner)
{
    newNode(entry, owner);
    siftUp(heap_.size() - 1);
}

void CostQueue::insertAll(Edge* first, const std::vector<float>& costs)
{
    std::size_t cheap = 0;
    for (const float cost : costs) cheap += cost < TopologyPenalty;
    heap_.reserve(heap_.size() + cheap + HeapGrowth);
    Edge* edge = first;
    for (std::size_t i = 0; i < costs.size(); ++i, edge = edge->listNext)
    {
        // A NaN cost fails the comparison and stays out too.
        if (costs[i] < TopologyPenalty)
            newNode({costs[i], edge->v0, edge->v1}, edge);
    }
    // Floyd's construction: the order is total (cost, then insertion number), so any heap of the
    // same entries pops them in the same order.
    for (std::size_t slot = heap_.size() / Arity + 1; slot-- > 0;)
    {
        if (slot < heap_.size())
            siftDown(slot);
    }
}

template <class Visit>
void CostQueue::forEachEntryNaming(const AffectedIds& ids, const VertexIndex& live,
                                   const Visit& visit)
{
    for (const int id : ids)
    {
        for (const Vertex* v = live.firstLive(id); v != nullptr; v = live.nextLive(v))
        {
            for (const Edge* edge : v->edges)
            {
                const std::uint32_t node = liveEntryOf(*edge);
                if (node != None)
                    visit(node);
            }
        }
    }
    if (orphanIds_.empty())
        return;
    // Collected first: visiting an orphan takes it out of the index.
    thread_local std::vector<std::uint32_t> found;
    found.clear();
    for (const int id : ids)
    {
        const auto [first, last] = orphansNaming(id);
        for (auto it = first; it != last; ++it) found.push_back(it->second);
    }
    for (const std::uint32_t node : found)
    {
        if (!nodeAt(node).setAside && nodeAt(node).orphan)
            visit(node);
    }
}

void CostQueue::setAsideEntriesNaming(const AffectedIds& ids, const VertexIndex& live)
{
    forEachEntryNaming(ids, live,
                       [this](std::uint32_t node)
                       {
                           Node& n = nodeAt(node);
                           if (n.orphan)
                               unindexOrphan(node);
                           n.setAside = true;
                           setAside_.push_back(node);
                       });
}

void CostQueue::prefetchEntryOf(const Edge& edge) const
{
    if (edge.queueNode >= nodeCount_)
        return;
    const Node& node = nodeAt(edge.queueNode);
    __builtin_prefetch(&node);
    if (node.heapSlot < heap_.size())
        __builtin_prefetch(&heap_[node.heapSlot]);
}

void CostQueue::requeue(Edge* edge, float cost)
{
    const std::uint32_t node = edge->queueNode;
    if (node >= nodeCount_ || !nodeAt(node).setAside || nodeAt(node).orphan ||
        nodeAt(node).owner != edge)
    {
        insert({cost, edge->v0, edge->v1}, edge);
        return;
    }
    Node& n = nodeAt(node);
    n.setAside = false;
    // Re-keyed as a fresh insertion would be keyed: after every entry of equal cost.
    const std::size_t slot = n.heapSlot;
    heap_[slot].cost = cost;
    heap_[slot].number = nextNumber_++;
    siftUp(slot);
    siftDown(n.heapSlot);
}

void CostQueue::dropSetAside()
{
    for (const std::uint32_t node : setAside_)
    {
        if (nodeAt(node).setAside)
            erase(node);
    }
    setAside_.clear();
}

void CostQueue::popFront()
{
    assert(setAside_.empty());
    erase(heap_.front().node);
}

void CostQueue::eraseEntriesNaming(const AffectedIds& ids, const VertexIndex& live)
{
    forEachEntryNaming(ids, live, [this](std::uint32_t node) { erase(node); });
}

std::vector<CostEntry> CostQueue::ordered() const
{
    std::vector<Slot> order;
    order.reserve(size());
    for (const Slot& item : heap_)
    {
        if (!nodeAt(item.node).setAside)
            order.push_back(item);
    }
    std::sort(order.begin(), order.end(), before);
    std::vector<CostEntry> entries;
    entries.reserve(order.size());
    for (const Slot& item : order) entries.push_back(entryOf(item.node, item.cost));
    return entries;
}

std::string CostQueue::checkStructure() const
{
    std::size_t setAside = 0;
    std::size_t indexed = 0;
    std::size_t orphans = 0;
    for (std::size_t slot = 0; slot < heap_.size(); ++slot)
    {
        const Slot& item = heap_[slot];
        const std::string at = "heap slot " + std::to_string(slot);
        if (item.node >= nodeCount_ || nodeAt(item.node).heapSlot != slot)
            return at + " and its node disagree";
        if (slot > 0 && before(item, heap_[(slot - 1) / Arity]))
            return at + " comes before its parent";
        const Node& n = nodeAt(item.node);
        if (n.orphan && (n.record >= orphans_.size() || orphans_[n.record].node != item.node))
            return at + " holds an orphan whose record is another's";
        orphans += n.orphan;
        if (n.setAside)
        {
            ++setAside;
            continue;
        }
        if (!n.orphan)
        {
            if (n.owner == nullptr || n.owner->queueNode != item.node)
                return at + " holds an entry that its owner edge does not lead to";
            continue;
        }
        const Orphan& orphan = orphans_[n.record];
        for (const int id : orphan.ids)
        {
            const auto [first, last] = orphansNaming(id);
            if (std::count_if(first, last,
                              [&item](const OrphanId& e) { return e.second == item.node; }) != 1)
                return at + " holds an orphan not indexed once under id " + std::to_string(id);
        }
        indexed += static_cast<std::size_t>(orphan.sides());
    }
    if (setAside != setAside_.size())
        return std::to_string(setAside) + " entries are set aside, " +
               std::to_string(setAside_.size()) + " recorded";
    const auto usedRecords = static_cast<std::size_t>(std::count_if(
        orphans_.begin(), orphans_.end(), [](const Orphan& o) { return o.node != None; }));
    if (orphans != orphanCount_ || usedRecords != orphanCount_ ||
        orphanCount_ + freeOrphans_.size() != orphans_.size())
        return std::to_string(orphanCount_) + " orphans are counted, " +
               std::to_string(usedRecords) + " recorded and " + std::to_string(orphans) + " queued";
    if (indexed != orphanIds_.size() || !std::is_sorted(orphanIds_.begin(), orphanIds_.end()))
        return "the orphans' index holds " + std::to_string(orphanIds_.size()) + " entries for " +
               std::to_string(indexed) + " ids of orphans, or is out of order";
    return {};
}

std::string CostQueue::checkReachable(const VertexIndex& live) const
{
    for (const Slot& item : heap_)
    {
        const Node& n = nodeAt(item.node);
        if (n.setAside || n.orphan)
            continue;
        const Edge* owner = n.owner;
        for (const Vertex* end : {owner->v0, owner->v1})
        {
            bool found = false;
            for (const Vertex* v = live.firstLive(end->id); v != nullptr && !found;
                 v = live.nextLive(v))
                found = v == end &&
                        std::find(v->edges.begin(), v->edges.end(), owner) != v->edges.end();
            if (!found)
                return "the entry (" + std::to_string(owner->v0->id) + ", " +
                       std::to_string(owner->v1->id) +
                       ") is not found from the live vertices of id " + std::to_string(end->id);
        }
    }
    return {};
}

void Mesh::initializeEdgeCosts(unsigned threads)
{
    if (!costQueue.empty())
    {
        Say("ERROR: calling initializeEdgeCosts twice\n");
        return;
    }
    // The costs are computed on all cores and queued in list order, so that the queue is the
    // one a single thread makes. First every end's quadric and neighbour ids are cached, each
    // vertex by one thread; after that costing an edge writes nothing but its own
    // optimalPosition.
    {
        std::vector<Vertex*> ends;
        ends.reserve(vertices.size());
        for (Vertex* vertex : vertices)
        {
            if (!vertex->edges.empty())
                ends.push_back(vertex);
        }
        ParallelFor(ends.size(), threads,
                    [&ends](std::size_t begin, std::size_t end)
                    {
                        for (std::size_t i = begin; i < end; ++i)
                        {
                            ends[i]->getQuadric();
                            ends[i]->sortedNeighbourIds();
                        }
                    });
    }
    // Every StrideEdges-th edge of the list marks where a thread may start walking its part,
    // which spares an array of every edge at the moment the queue is built beside the mesh.
    std::vector<Edge*> marks;
    marks.reserve(edges.size() / StrideEdges + 1);
    std::size_t count = 0;
    for (Edge* edge : edges)
    {
        if (count++ % StrideEdges == 0)
            marks.push_back(edge);
    }
    std::vector<float> costs(count);
    // Collapse rules only read the mesh, besides the edge's own optimalPosition.
    const CollapseRules* rules = collapseRules;
    ParallelFor(count, threads,
                [&marks, &costs, rules](std::size_t begin, std::size_t end)
                {
                    if (begin == end)
                        return;
                    Edge* edge = marks[begin / StrideEdges];
                    for (std::size_t skip = begin % StrideEdges; skip > 0; --skip)
                        edge = edge->listNext;
                    for (std::size_t i = begin; i < end; ++i, edge = edge->listNext)
                        costs[i] =
                            rules != nullptr ? rules->edgeCost(*edge) : edge->computeEdgeCost();
                });
    costQueue.insertAll(edges.front(), costs);
}

void Mesh::invalidateEdgeCosts(Edge* edge, AffectedIds& affectedIds)
{
    for (const Vertex* end : {edge->v0, edge->v1})
    {
        for (Edge* e : end->edges)
        {
            e->v0->quadricValid = false;
            e->v1->quadricValid = false;
            affectedIds.insert(e->v0->id);
            affectedIds.insert(e->v1->id);
        }
    }
    costQueue.setAsideEntriesNaming(affectedIds, vertexIndex);
}

void Mesh::recomputeEdgeCosts(const AffectedIds& affectedIds)
{
    // The edges with an end among the ids, costed in the order of the edges list (creation
    // order, so ascending serial), which decides the queue order among equal costs.
    // Reused from call to call: a shrink makes one per step, and growing it afresh each time
    // costs more than the costing of a small change.
    thread_local std::vector<Edge*> touched;
    touched.clear();
    for (const int id : affectedIds)
    {
        for (const Vertex* v = vertexIndex.firstLive(id); v != nullptr; v = vertexIndex.nextLive(v))
            touched.insert(touched.end(), v->edges.begin(), v->edges.end());
    }
    std::sort(touched.begin(), touched.end(),
              [](const Edge* a, const Edge* b) { return a->serial < b->serial; });
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    PrepareEdgeCosts(touched);
    for (Edge* edge : touched) RequeueIfCheap(costQueue, edge, collapseRules);
    costQueue.dropSetAside();
}
