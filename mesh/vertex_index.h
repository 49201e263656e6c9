#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

struct Vertex;

// The vertices of a mesh by id, walked in ascending id. A repeated id keeps the first vertex
// entered. Beside that entry every id heads the list of all live vertices that carry it,
// repeats included: the cost upkeep finds the edges at a set of ids through it. The links of
// those lists are kept here, for the few vertices that have a successor, rather than in every
// vertex. Files number their vertices densely from 0 or 1, so the entries of ids
// below the length of a plain array live in it, and a lookup is one load; ids beyond it,
// negative or far apart, are kept in an ordered map.
class VertexIndex
{
    struct Entry
    {
        Vertex* found = nullptr;  // the entry under the id, or none
        Vertex* live = nullptr;   // the first live vertex of the id, or none
    };
    using Sparse = std::map<int, Entry>;

public:
    // Walks the entries as (id, vertex) pairs: the negative ids of the map, the array, then the
    // rest of the map, which lies beyond the array.
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::pair<int, Vertex*>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::pair<int, Vertex*>;

        std::pair<int, Vertex*> operator*() const;
        const_iterator& operator++();
        bool operator==(const const_iterator& other) const
        {
            return phase_ == other.phase_ && slot_ == other.slot_ && sparse_ == other.sparse_;
        }

    private:
        friend class VertexIndex;
        const_iterator(const VertexIndex* index, int phase, Sparse::const_iterator sparse)
            : index_(index), phase_(phase), sparse_(sparse)
        {
        }
        // Moves on to the first entry at or after the position that holds a vertex.
        void settle();

        const VertexIndex* index_;
        int phase_;  // 0 negative ids in the map, 1 the array, 2 the rest of the map, 3 the end
        std::size_t slot_ = 0;
        Sparse::const_iterator sparse_;
    };

    const_iterator begin() const;
    const_iterator end() const { return const_iterator(this, 3, sparse_.end()); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The vertex under id, or none.
    Vertex* find(int id) const
    {
        const Entry* entry = lookup(id);
        return entry != nullptr ? entry->found : nullptr;
    }

    // Enters vertex under id unless the id is taken, in which case the existing entry stays.
    void emplace(int id, Vertex* vertex);
    void erase(int id);
    void clear();

    // The live vertices of an id: addLive links a vertex in under its id, removeLive takes it
    // out; firstLive and nextLive walk them.
    void addLive(Vertex* vertex);
    void removeLive(Vertex* vertex);
    Vertex* firstLive(int id) const
    {
        const Entry* entry = lookup(id);
        return entry != nullptr ? entry->live : nullptr;
    }
    // Asks for the memory that firstLive(id) reads, without waiting for it; changes nothing.
    void prefetch(int id) const
    {
        if (id >= 0 && static_cast<std::size_t>(id) < dense_.size())
            __builtin_prefetch(&dense_[static_cast<std::size_t>(id)]);
    }

    // The live vertex after the given one among those of its id, or none.
    Vertex* nextLive(const Vertex* vertex) const
    {
        if (nextLive_.empty())
            return nullptr;
        const auto next = nextLive_.find(vertex);
        return next != nextLive_.end() ? next->second : nullptr;
    }

private:
    const Entry* lookup(int id) const
    {
        if (id >= 0 && static_cast<std::size_t>(id) < dense_.size())
            return &dense_[static_cast<std::size_t>(id)];
        const auto found = sparse_.find(id);
        return found != sparse_.end() ? &found->second : nullptr;
    }
    // The entry of id, made empty when there is none.
    Entry& entryFor(int id);
    // Drops the map's entry of id once it holds nothing.
    void forgetIfEmpty(int id);
    // Lengthens the array to cover id when that keeps it within a small multiple of the ids.
    void cover(int id);

    std::vector<Entry> dense_;
    Sparse sparse_;  // entries of ids outside the array only
    // The successor of each live vertex that has one.
    std::unordered_map<const Vertex*, Vertex*> nextLive_;
    std::size_t size_ = 0;
    std::size_t liveCount_ = 0;
};
