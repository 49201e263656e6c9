#pragma once

// Large meshes made at run time from a sample: positions and faces as plain arrays, so that
// they can be refined and written without building the mesh's topology.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mesh/mesh.h"

struct TriangleSoup
{
    std::vector<Vec3> positions;
    std::vector<std::array<int, 3>> faces;  // indices into positions
    std::vector<int> ids;                   // file id of each position; empty: 1, 2, 3, ...

    int Id(std::size_t position) const
    {
        return ids.empty() ? static_cast<int>(position) + 1 : ids[position];
    }
};

enum class SoupLines
{
    All,
    VerticesOnly,
    FacesOnly,
};

// The vertices and faces of the mesh, in the order of its lists; the ids are not kept.
TriangleSoup SoupOf(const Mesh& mesh);

// The vertices and faces of a mesh file, in the order the reader keeps them.
TriangleSoup ReadSoup(const std::filesystem::path& path);

// A mesh built from the soup, vertex by vertex and then face by face in its order, not
// normalised.
std::unique_ptr<Mesh> MeshOf(const TriangleSoup& soup);

// One 1-to-4 subdivision at the edge midpoints; every face becomes four with its orientation.
// With an offset, each new vertex is moved by up to that much along each axis (deterministic
// jitter), so that the fine mesh has no flat patches, as a scan has none.
TriangleSoup Subdivide(const TriangleSoup& coarse, float offset = 0.0f);

// A small deterministic offset in [-1, 1] from an integer.
float Jitter(std::uint32_t n);

// Writes the soup as a comment line, then "Vertex" lines in position order, then "Face" lines
// (or only one kind of them). False when the file cannot be written completely.
bool WriteSoup(const TriangleSoup& soup, const std::filesystem::path& path,
               const std::string& comment, SoupLines lines = SoupLines::All);
