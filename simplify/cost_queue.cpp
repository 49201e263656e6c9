#include "simplify/cost_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mesh/mesh.h"
#include "simplify/quadric.h"

namespace
{

void QueueIfCheap(CostQueue& queue, Edge* edge)
{
    const float cost = edge->computeEdgeCost();
    // A NaN cost fails the comparison and stays out too.
    if (cost < TopologyPenalty)
        queue.insert({cost, edge->v0, edge->v1});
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
    nodes_[item.node].heapSlot = static_cast<std::uint32_t>(slot);
}

void CostQueue::siftUp(std::size_t slot)
{
    const Slot item = heap_[slot];
    while (slot > 0)
    {
        const std::size_t parent = (slot - 1) / 2;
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
        std::size_t child = 2 * slot + 1;
        if (child >= heap_.size())
            break;
        if (child + 1 < heap_.size() && before(heap_[child + 1], heap_[child]))
            ++child;
        if (!before(heap_[child], item))
            break;
        placeAt(slot, heap_[child]);
        slot = child;
    }
    placeAt(slot, item);
}

std::uint32_t CostQueue::firstOf(int id) const
{
    if (isDense(id))
        return firstDense_[static_cast<std::size_t>(id)];
    const auto first = firstSparse_.find(id);
    return first != firstSparse_.end() ? first->second : None;
}

void CostQueue::setFirst(int id, std::uint32_t node)
{
    if (isDense(id))
        firstDense_[static_cast<std::size_t>(id)] = node;
    else if (node == None)
        firstSparse_.erase(id);
    else
        firstSparse_[id] = node;
}

void CostQueue::cover(int id)
{
    constexpr std::size_t SlackIds = 64;
    if (id < 0 || isDense(id))
        return;
    const std::size_t needed = static_cast<std::size_t>(id) + 1;
    const std::size_t limit = 2 * nodes_.size() + SlackIds;
    if (needed > limit)
        return;
    firstDense_.resize(std::min(std::max(needed, 2 * firstDense_.size()), limit), None);
    // Heads kept in the map while the array was shorter move over.
    for (auto it = firstSparse_.begin(); it != firstSparse_.end();)
    {
        if (isDense(it->first))
        {
            firstDense_[static_cast<std::size_t>(it->first)] = it->second;
            it = firstSparse_.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void CostQueue::link(std::uint32_t node, int side)
{
    Node& n = nodes_[node];
    const int id = n.ids[side];
    cover(id);
    const std::uint32_t head = firstOf(id);
    n.previous[side] = None;
    n.next[side] = head;
    if (head != None)
    {
        Node& h = nodes_[head];
        h.previous[h.ids[0] == id ? 0 : 1] = node;
    }
    setFirst(id, node);
}

void CostQueue::unlink(std::uint32_t node, int side)
{
    const Node& n = nodes_[node];
    const int id = n.ids[side];
    const std::uint32_t previous = n.previous[side];
    const std::uint32_t next = n.next[side];
    if (previous != None)
    {
        Node& p = nodes_[previous];
        p.next[p.ids[0] == id ? 0 : 1] = next;
    }
    else
    {
        setFirst(id, next);
    }
    if (next != None)
    {
        Node& x = nodes_[next];
        x.previous[x.ids[0] == id ? 0 : 1] = previous;
    }
}

void CostQueue::erase(std::uint32_t node)
{
    Node& n = nodes_[node];
    for (int side = 0; side < sides(n); ++side) unlink(node, side);
    const std::size_t slot = n.heapSlot;
    const Slot last = heap_.back();
    heap_.pop_back();
    if (slot < heap_.size())
    {
        placeAt(slot, last);
        siftUp(slot);
        siftDown(nodes_[last.node].heapSlot);
    }
    n.heapSlot = None;
    freeNodes_.push_back(node);
}

void CostQueue::insert(const CostEntry& entry)
{
    std::uint32_t node;
    if (!freeNodes_.empty())
    {
        node = freeNodes_.back();
        freeNodes_.pop_back();
    }
    else
    {
        node = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
    }
    Node& n = nodes_[node];
    n.entry = entry;
    n.ids[0] = entry.v0->id;
    n.ids[1] = entry.v1->id;
    for (int side = 0; side < sides(n); ++side) link(node, side);
    heap_.push_back({entry.cost, node, nextNumber_++});
    siftUp(heap_.size() - 1);
}

void CostQueue::popFront()
{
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
    std::vector<Slot> order = heap_;
    std::sort(order.begin(), order.end(), before);
    std::vector<CostEntry> entries;
    entries.reserve(order.size());
    for (const Slot& item : order) entries.push_back(nodes_[item.node].entry);
    return entries;
}

std::string CostQueue::checkStructure() const
{
    for (std::size_t slot = 0; slot < heap_.size(); ++slot)
    {
        const Slot& item = heap_[slot];
        if (item.node >= nodes_.size() || nodes_[item.node].heapSlot != slot ||
            std::memcmp(&nodes_[item.node].entry.cost, &item.cost, sizeof item.cost) != 0)
            return "heap slot " + std::to_string(slot) + " and its node disagree";
        if (slot > 0 && before(item, heap_[(slot - 1) / 2]))
            return "heap slot " + std::to_string(slot) + " comes before its parent";
    }
    std::size_t links = 0;
    for (const Slot& item : heap_) links += sides(nodes_[item.node]);
    const auto walk = [&](int id, std::uint32_t first) -> std::string
    {
        std::uint32_t previous = None;
        for (std::uint32_t node = first; node != None;)
        {
            const Node& n = nodes_[node];
            if (n.heapSlot == None || (n.ids[0] != id && n.ids[1] != id))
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
    for (std::size_t id = 0; id < firstDense_.size(); ++id)
    {
        const std::string broken = walk(static_cast<int>(id), firstDense_[id]);
        if (!broken.empty())
            return broken;
    }
    for (const auto& [id, first] : firstSparse_)
    {
        if (isDense(id))
            return "the list of id " + std::to_string(id) + " has its head in the map";
        const std::string broken = walk(id, first);
        if (!broken.empty())
            return broken;
    }
    if (links != 0)
        return std::to_string(links) + " entries are missing from the lists of their ids";
    return {};
}

void Mesh::initializeEdgeCosts()
{
    if (!costQueue.empty())
    {
        std::printf("ERROR: calling initializeEdgeCosts twice\n");
        std::fflush(stdout);
        return;
    }
    for (Edge* edge : edges) QueueIfCheap(costQueue, edge);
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
    costQueue.eraseEntriesNaming(affectedIds);
}

void Mesh::recomputeEdgeCosts(const AffectedIds& affectedIds)
{
    // The edges with an end among the ids, costed in the order of the edges list (creation
    // order, so ascending serial), which decides the queue order among equal costs.
    std::vector<Edge*> touched;
    for (const int id : affectedIds)
    {
        const auto [first, last] = verticesById.equal_range(id);
        for (auto it = first; it != last; ++it)
            touched.insert(touched.end(), it->second->edges.begin(), it->second->edges.end());
    }
    std::sort(touched.begin(), touched.end(),
              [](const Edge* a, const Edge* b) { return a->serial < b->serial; });
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (Edge* edge : touched) QueueIfCheap(costQueue, edge);
}
