#include "mesh/vertex_index.h"

#include <algorithm>

namespace
{

// The array may run this far ahead of the entries, so that a sparse numbering costs little.
constexpr std::size_t SlackEntries = 64;

}  // namespace

void VertexIndex::emplace(int id, Vertex* vertex)
{
    // Ascending ids, the order of every file, go in at the end of the map without a search.
    const std::size_t before = ordered_.size();
    const auto entry = ordered_.emplace_hint(ordered_.end(), id, vertex);
    if (ordered_.size() == before)
        return;
    cover(id);
    if (id >= 0 && static_cast<std::size_t>(id) < dense_.size())
        dense_[static_cast<std::size_t>(id)] = entry->second;
}

void VertexIndex::erase(int id)
{
    ordered_.erase(id);
    if (id >= 0 && static_cast<std::size_t>(id) < dense_.size())
        dense_[static_cast<std::size_t>(id)] = nullptr;
}

void VertexIndex::clear()
{
    ordered_.clear();
    dense_.clear();
}

void VertexIndex::cover(int id)
{
    if (id < 0 || static_cast<std::size_t>(id) < dense_.size())
        return;
    const std::size_t needed = static_cast<std::size_t>(id) + 1;
    const std::size_t limit = 2 * ordered_.size() + SlackEntries;
    if (needed > limit)
        return;
    const std::size_t length = std::min(std::max(needed, 2 * dense_.size()), limit);
    const std::size_t start = dense_.size();
    dense_.resize(length, nullptr);
    // Entries made while the array was shorter are mirrored now.
    for (auto it = ordered_.lower_bound(static_cast<int>(start));
         it != ordered_.end() && static_cast<std::size_t>(it->first) < length; ++it)
        dense_[static_cast<std::size_t>(it->first)] = it->second;
}
