#pragma once

#include <cstdint>
#include <vector>

#include "decimate/decimate.h"
#include "mesh/vec3.h"

namespace decimate
{

// Splits the listed faces into count spatially compact parts: the centroids are halved again
// and again at the median along the longest side of their box (a k-d split), a part of k
// blocks giving k/2 of them to the lower side and the rest to the upper. The list is in
// ascending face order and equal coordinates go by place in it, so the parts depend only on
// the faces, never on a thread count. Returns the part of each listed face, in the list's
// order; count >= 1.
std::vector<std::uint32_t> PartitionFaces(const std::vector<Vec3>& positions,
                                          const std::vector<Triangle>& triangles,
                                          const std::vector<std::uint32_t>& faces,
                                          std::uint32_t count);

// The vertices of a part's faces, ascending and each once: the numbering of the part's own
// mesh, in which a vertex stands at its place among them.
class PartVertices
{
public:
    // From the corners of the part's faces, in any order and repeated.
    explicit PartVertices(std::vector<std::uint32_t> corners);

    const std::vector<std::uint32_t>& vertices() const { return vertices_; }
    std::size_t size() const { return vertices_.size(); }
    // The place of a vertex of the part's faces.
    std::uint32_t local(std::uint32_t vertex) const;

private:
    std::vector<std::uint32_t> vertices_;
};

// The engine's options for a part of a run under the given ones: its limits and its border
// rule, none of its target, locks or callbacks.
Options PartOptions(const Options& whole, bool record);

}  // namespace decimate
