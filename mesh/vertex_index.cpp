/*
 * Stores entries by id in an array for low ids and an ordered map for the rest, and walks both as
 * one ascending sequence. Insertions go through entryFor, which first lets cover lengthen the
 * array and pull in the map entries that now fit, so no id stands in both. That growth moves
 * entries, so an Entry reference or iterator must not be kept across emplace or addLive.
 */
#include "mesh/vertex_index.h"

#include <algorithm>

#include "mesh/mesh.h"

namespace
{

// The array may run this far ahead of the ids, so that a sparse numbering costs little.
constexpr std::size_t SlackEntries = 64;

}  // namespace

std::pair<int, Vertex*> VertexIndex::const_iterator::operator*() const
{
    if (phase_ == 1)
        return {static_cast<int>(slot_), index_->dense_[slot_].found};
    return {sparse_->first, sparse_->second.found};
}

VertexIndex::const_iterator& VertexIndex::const_iterator::operator++()
{
    if (phase_ == 1)
        ++slot_;
    else
        ++sparse_;
    settle();
    return *this;
}

void VertexIndex::const_iterator::settle()
{
    const Sparse& sparse = index_->sparse_;
    const std::vector<Entry>& dense = index_->dense_;
    for (;;)
    {
        if (phase_ == 0)
        {
            if (sparse_ != sparse.end() && sparse_->first < 0)
            {
                if (sparse_->second.found != nullptr)
                    return;
                ++sparse_;
                continue;
            }
            // sparse_ now stands at the map's first non-negative id and waits there until phase 2
            // resumes from it.
            phase_ = 1;
            slot_ = 0;
        }
        if (phase_ == 1)
        {
            while (slot_ < dense.size() && dense[slot_].found == nullptr) ++slot_;
            if (slot_ < dense.size())
                return;
            phase_ = 2;
            // Equality compares the slot too and end() has slot 0, so keeping the array's length
            // here would make the walk miss end().
            slot_ = 0;
        }
        if (phase_ == 2)
        {
            while (sparse_ != sparse.end() && sparse_->second.found == nullptr) ++sparse_;
            if (sparse_ != sparse.end())
                return;
            phase_ = 3;
        }
        return;
    }
}

VertexIndex::const_iterator VertexIndex::begin() const
{
    const_iterator first(this, 0, sparse_.begin());
    first.settle();
    return first;
}

VertexIndex::Entry& VertexIndex::entryFor(int id)
{
    cover(id);
    if (id >= 0 && static_cast<std::size_t>(id) < dense_.size())
        return dense_[static_cast<std::size_t>(id)];
    // Ascending ids beyond the array, the order of a sparse file, go in at the end of the map
    // without a search.
    return sparse_.emplace_hint(sparse_.end(), id, Entry{})->second;
}

void VertexIndex::forgetIfEmpty(int id)
{
    if (id >= 0 && static_cast<std::size_t>(id) < dense_.size())
        return;
    const auto entry = sparse_.find(id);
    if (entry != sparse_.end() && entry->second.found == nullptr && entry->second.live == nullptr)
        sparse_.erase(entry);
}

void VertexIndex::emplace(int id, Vertex* vertex)
{
    Entry& entry = entryFor(id);
    if (entry.found != nullptr)
        return;
    entry.found = vertex;
    ++size_;
}

void VertexIndex::erase(int id)
{
    Entry* entry = const_cast<Entry*>(lookup(id));
    if (entry == nullptr || entry->found == nullptr)
        return;
    // Live vertices may still be listed under the id, so the map entry goes only if that list is
    // empty too.
    entry->found = nullptr;
    --size_;
    forgetIfEmpty(id);
}

// The new vertex becomes the head: adding A, B, C under one id leaves live at C, with links C to B
// and B to A. Adding a listed vertex again would close the list into a loop.
void VertexIndex::addLive(Vertex* vertex)
{
    Entry& entry = entryFor(vertex->id);
    if (entry.live != nullptr)
        nextLive_.insert_or_assign(vertex, entry.live);
    entry.live = vertex;
    ++liveCount_;
}

void VertexIndex::removeLive(Vertex* vertex)
{
    Entry* entry = const_cast<Entry*>(lookup(vertex->id));
    if (entry == nullptr)
        return;
    Vertex* before = nullptr;
    for (Vertex* v = entry->live; v != nullptr; before = v, v = nextLive(v))
    {
        if (v != vertex)
            continue;
        // The successor is read before its link is erased. In the list C, B, A, removing B links C
        // to A, while removing A erases B's link.
        Vertex* after = nextLive(vertex);
        nextLive_.erase(vertex);
        if (before == nullptr)
            entry->live = after;
        else if (after != nullptr)
            nextLive_[before] = after;
        else
            nextLive_.erase(before);
        --liveCount_;
        forgetIfEmpty(vertex->id);
        return;
    }
}

void VertexIndex::clear()
{
    dense_.clear();
    sparse_.clear();
    nextLive_.clear();
    size_ = 0;
    liveCount_ = 0;
}

void VertexIndex::cover(int id)
{
    if (id < 0 || static_cast<std::size_t>(id) < dense_.size())
        return;
    const std::size_t needed = static_cast<std::size_t>(id) + 1;
    // The counts are those before the insertion under way: an empty index has limit 64, so id 63
    // extends the array and id 64 goes to the map.
    const std::size_t limit = 2 * std::max(size_, liveCount_) + SlackEntries;
    if (needed > limit)
        return;
    // The limit is at least needed, which exceeds the present length, so this never shrinks the
    // array.
    const std::size_t length = std::min(std::max(needed, 2 * dense_.size()), limit);
    const std::size_t start = dense_.size();
    dense_.resize(length);
    // Entries made while the array was shorter move into it.
    for (auto it = sparse_.lower_bound(static_cast<int>(start));
         it != sparse_.end() && static_cast<std::size_t>(it->first) < length;)
    {
        dense_[static_cast<std::size_t>(it->first)] = it->second;
        it = sparse_.erase(it);
    }
}
