#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/vec3.h"

// A triangle mesh as flat arrays: what the pipeline engine takes and gives, and what the
// exchange formats read into and write from. Triangles name vertices by their place in the
// arrays, counter-clockwise seen from the front.
struct IndexedMesh
{
    std::vector<Vec3> positions;
    // The id each vertex is known by in line files and split records; empty stands for 1..n.
    std::vector<int> ids;
    std::vector<std::array<std::uint32_t, 3>> triangles;

    int idOf(std::uint32_t vertex) const
    {
        return ids.empty() ? static_cast<int>(vertex) + 1 : ids[vertex];
    }
};
