#pragma once

#include <cstddef>
#include <map>
#include <vector>

struct Vertex;

// The vertices of a mesh by id, walked in ascending id. A repeated id keeps the first vertex
// entered. Files number their vertices densely from 0 or 1, so beside the ordered map a plain
// array mirrors every entry whose id is below its length: faces look their corners up there in
// one load instead of a tree descent. Ids beyond it, negative or far apart, are found in the map.
class VertexIndex
{
public:
    using const_iterator = std::map<int, Vertex*>::const_iterator;

    const_iterator begin() const { return ordered_.begin(); }
    const_iterator end() const { return ordered_.end(); }
    std::size_t size() const { return ordered_.size(); }
    bool empty() const { return ordered_.empty(); }

    // The vertex under id, or none.
    Vertex* find(int id) const
    {
        if (id >= 0 && static_cast<std::size_t>(id) < dense_.size())
            return dense_[static_cast<std::size_t>(id)];
        const auto found = ordered_.find(id);
        return found != ordered_.end() ? found->second : nullptr;
    }

    // Enters vertex under id unless the id is taken, in which case the existing entry stays.
    void emplace(int id, Vertex* vertex);
    void erase(int id);
    void clear();

private:
    // Lengthens the array to cover id when that keeps it within a small multiple of the entries.
    void cover(int id);

    std::map<int, Vertex*> ordered_;
    std::vector<Vertex*> dense_;  // dense_[id] mirrors ordered_ for every id below its length
};
