#include "simplify/cost_queue.h"

#include <algorithm>
#include <bit>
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

std::size_t CostQueue::homeOf(int id) const
{
    // Runs of 64 consecutive ids land in one block of neighbouring slots, so that the dense ids
    // of a file keep their locality; the blocks are spread by Fibonacci hashing of the rest of
    // the id, which scatters any spacing of ids.
    const auto bits = static_cast<std::uint32_t>(id);
    const auto block = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(bits >> 6) * 0x9E3779B97F4A7C15ull) >> headShift_);
    return block ^ (bits & 63u);
}

std::uint32_t CostQueue::firstOf(int id) const
{
    if (heads_.empty())
        return None;
    const std::size_t mask = heads_.size() - 1;
    for (std::size_t i = homeOf(id);; i = (i + 1) & mask)
    {
        const Head& head = heads_[i];
        if (head.first == FreeHead)
            return None;
        if (head.id == id)
            return head.first;
    }
}

std::uint32_t& CostQueue::firstSlot(int id)
{
    // At most half full, so that probe runs stay short.
    if (2 * (usedHeads_ + 1) > heads_.size())
        growHeads(2 * (usedHeads_ + 1));
    const std::size_t mask = heads_.size() - 1;
    for (std::size_t i = homeOf(id);; i = (i + 1) & mask)
    {
        Head& head = heads_[i];
        if (head.first == FreeHead)
        {
            head = {id, None};
            ++usedHeads_;
            return head.first;
        }
        if (head.id == id)
            return head.first;
    }
}

void CostQueue::reserveIds(std::size_t count)
{
    if (2 * count > heads_.size())
        growHeads(2 * count);
}

void CostQueue::growHeads(std::size_t atLeast)
{
    constexpr std::size_t MinHeads = 64;
    std::vector<Head> old(std::bit_ceil(std::max({MinHeads, 2 * heads_.size(), atLeast})),
                          Head{0, FreeHead});
    old.swap(heads_);
    headShift_ = 64 - std::countr_zero(heads_.size());
    const std::size_t mask = heads_.size() - 1;
    for (const Head& head : old)
    {
        if (head.first == FreeHead)
            continue;
        std::size_t i = homeOf(head.id);
        while (heads_[i].first != FreeHead) i = (i + 1) & mask;
        heads_[i] = head;
    }
}

void CostQueue::link(std::uint32_t node, int side)
{
    Node& n = nodeAt(node);
    const int id = n.ids[side];
    std::uint32_t& first = firstSlot(id);
    const std::uint32_t head = first;
    first = node;
    n.previous[side] = None;
    n.next[side] = head;
    if (head != None)
    {
        Node& h = nodeAt(head);
        h.previous[h.ids[0] == id ? 0 : 1] = node;
    }
}

void CostQueue::unlink(std::uint32_t node, int side)
{
    const Node& n = nodeAt(node);
    const int id = n.ids[side];
    const std::uint32_t previous = n.previous[side];
    const std::uint32_t next = n.next[side];
    if (previous != None)
    {
        Node& p = nodeAt(previous);
        p.next[p.ids[0] == id ? 0 : 1] = next;
    }
    else
    {
        firstSlot(id) = next;
    }
    if (next != None)
    {
        Node& x = nodeAt(next);
        x.previous[x.ids[0] == id ? 0 : 1] = previous;
    }
}

void CostQueue::erase(std::uint32_t node)
{
    Node& n = nodeAt(node);
    if (!n.setAside)
    {
        for (int side = 0; side < sides(n); ++side) unlink(node, side);
    }
    n.setAside = false;
    const std::size_t slot = n.heapSlot;
    const Slot last = heap_.back();
    heap_.pop_back();
    if (slot < heap_.size())
    {
        placeAt(slot, last);
        siftUp(slot);
        siftDown(nodeAt(last.node).heapSlot);
    }
    n.heapSlot = None;
    // The free nodes are linked through their first next link, so that a queue that empties
    // in a shrink needs no array of them beside the nodes.
    n.next[0] = firstFree_;
    firstFree_ = node;
}

std::uint32_t CostQueue::allocateNode()
{
    if (firstFree_ != None)
    {
        const std::uint32_t index = firstFree_;
        firstFree_ = nodeAt(index).next[0];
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
    n.v0 = entry.v0;
    n.v1 = entry.v1;
    n.owner = owner;
    n.setAside = false;
    n.ids[0] = entry.v0->id;
    n.ids[1] = entry.v1->id;
    for (int side = 0; side < sides(n); ++side) link(index, side);
    if (owner != nullptr)
        owner->queueNode = index;
    n.heapSlot = static_cast<std::uint32_t>(heap_.size());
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

void CostQueue::setAsideEntriesNaming(const AffectedIds& ids)
{
    for (const int id : ids)
    {
        for (std::uint32_t node = firstOf(id); node != None; node = firstOf(id))
        {
            Node& n = nodeAt(node);
            for (int side = 0; side < sides(n); ++side) unlink(node, side);
            n.setAside = true;
            setAside_.push_back(node);
        }
    }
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

void CostQueue::prefetchIdList(int id) const
{
    if (!heads_.empty())
        __builtin_prefetch(&heads_[homeOf(id)]);
}

void CostQueue::requeue(Edge* edge, float cost)
{
    const std::uint32_t node = edge->queueNode;
    if (node >= nodeCount_ || !nodeAt(node).setAside || nodeAt(node).owner != edge)
    {
        insert({cost, edge->v0, edge->v1}, edge);
        return;
    }
    Node& n = nodeAt(node);
    n.v0 = edge->v0;
    n.v1 = edge->v1;
    n.setAside = false;
    n.ids[0] = edge->v0->id;
    n.ids[1] = edge->v1->id;
    for (int side = 0; side < sides(n); ++side) link(node, side);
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

void CostQueue::eraseEntriesNaming(const AffectedIds& ids)
{
    for (const int id : ids)
    {
        for (std::uint32_t first = firstOf(id); first != None; first = firstOf(id)) erase(first);
    }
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
    for (const Slot& item : order)
        entries.push_back({item.cost, nodeAt(item.node).v0, nodeAt(item.node).v1});
    return entries;
}

std::string CostQueue::checkStructure() const
{
    for (std::size_t slot = 0; slot < heap_.size(); ++slot)
    {
        const Slot& item = heap_[slot];
        if (item.node >= nodeCount_ || nodeAt(item.node).heapSlot != slot)
            return "heap slot " + std::to_string(slot) + " and its node disagree";
        if (slot > 0 && before(item, heap_[(slot - 1) / Arity]))
            return "heap slot " + std::to_string(slot) + " comes before its parent";
    }
    std::size_t links = 0;
    std::size_t setAside = 0;
    for (const Slot& item : heap_)
    {
        if (nodeAt(item.node).setAside)
            ++setAside;
        else
            links += sides(nodeAt(item.node));
    }
    if (setAside != setAside_.size())
        return std::to_string(setAside) + " entries are set aside, " +
               std::to_string(setAside_.size()) + " recorded";
    const auto walk = [&](int id, std::uint32_t first) -> std::string
    {
        std::uint32_t previous = None;
        for (std::uint32_t node = first; node != None;)
        {
            const Node& n = nodeAt(node);
            if (n.heapSlot == None || n.setAside || (n.ids[0] != id && n.ids[1] != id))
                return "the list of id " + std::to_string(id) + " holds a foreign entry";
            const int side = n.ids[0] == id ? 0 : 1;
            if (n.previous[side] != previous)
                return "the list of id " + std::to_string(id) + " is broken";
            if (links-- == 0)
                return "the list of id " + std::to_string(id) + " does not end";
            previous = node;
            node = n.next[side];
        }
        return {};
    };
    std::size_t used = 0;
    for (const Head& head : heads_)
    {
        if (head.first == FreeHead)
            continue;
        ++used;
        if (firstOf(head.id) != head.first)
            return "the head of id " + std::to_string(head.id) + " is not where a lookup goes";
        const std::string broken = walk(head.id, head.first);
        if (!broken.empty())
            return broken;
    }
    if (used != usedHeads_)
        return "the heads table counts " + std::to_string(usedHeads_) + " ids but holds " +
               std::to_string(used);
    if (links != 0)
        return std::to_string(links) + " entries are missing from the lists of their ids";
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
    costQueue.reserveIds(vertices.size());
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
    costQueue.setAsideEntriesNaming(affectedIds);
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
