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

}  // namespace decimate
