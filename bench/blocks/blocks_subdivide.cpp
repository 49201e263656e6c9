// Subdivides a mesh 1-to-4 at its edge midpoints LEVELS times and writes it as binary PLY, for
// the large cases of bench/blocks.sh (53 M faces from the 3.3 M-face case, made at run time,
// never kept). Reads the file piece by piece; holds the subdivided mesh once.
//
//   blocks_subdivide IN LEVELS OUT.ply

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/stream_mesh.h"

namespace
{

using Triangle = MeshStream::Triangle;

void Subdivide(std::vector<Vec3>& positions, std::vector<Triangle>& triangles)
{
    // Every edge of every face, sorted by its ends: equal ends are one edge, one midpoint.
    struct Side
    {
        std::uint64_t key;
        std::uint32_t slot;  // 3 * face + corner
    };
    std::vector<Side> sides(triangles.size() * 3);
    for (std::uint32_t f = 0; f < triangles.size(); ++f)
    {
        for (std::uint32_t k = 0; k < 3; ++k)
        {
            const std::uint64_t a = triangles[f][k];
            const std::uint64_t b = triangles[f][(k + 1) % 3];
            sides[3 * f + k] = {std::min(a, b) << 32 | std::max(a, b), 3 * f + k};
        }
    }
    std::sort(sides.begin(), sides.end(),
              [](const Side& x, const Side& y)
              { return x.key != y.key ? x.key < y.key : x.slot < y.slot; });
    std::vector<std::uint32_t> midpoint(sides.size());
    for (std::size_t i = 0; i < sides.size(); ++i)
    {
        if (i == 0 || sides[i].key != sides[i - 1].key)
        {
            const Vec3& a = positions[sides[i].key >> 32];
            const Vec3& b = positions[sides[i].key & 0xFFFFFFFFu];
            positions.push_back({(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f});
        }
        midpoint[sides[i].slot] = static_cast<std::uint32_t>(positions.size() - 1);
    }
    sides = {};
    std::vector<Triangle> finer;
    finer.reserve(triangles.size() * 4);
    for (std::uint32_t f = 0; f < triangles.size(); ++f)
    {
        const Triangle& t = triangles[f];
        const std::uint32_t m0 = midpoint[3 * f], m1 = midpoint[3 * f + 1],
                            m2 = midpoint[3 * f + 2];
        finer.push_back({t[0], m0, m2});
        finer.push_back({m0, t[1], m1});
        finer.push_back({m2, m1, t[2]});
        finer.push_back({m0, m1, m2});
    }
    triangles = std::move(finer);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: blocks_subdivide IN LEVELS OUT.ply\n");
        return 2;
    }
    MeshStream stream;
    if (!stream.open(argv[1]))
        return 1;
    std::vector<Vec3> positions = stream.positions();
    std::vector<Triangle> triangles;
    if (!stream.forEachTriangle([&](const Triangle& t) { triangles.push_back(t); }))
        return 1;
    for (int level = std::atoi(argv[2]); level > 0; --level) Subdivide(positions, triangles);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out)
        return 1;
    std::fprintf(out,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\n"
                 "property float y\nproperty float z\nelement face %zu\n"
                 "property list uchar uint vertex_indices\nend_header\n",
                 positions.size(), triangles.size());
    std::fwrite(positions.data(), sizeof(Vec3), positions.size(), out);
    for (const Triangle& t : triangles)
    {
        const unsigned char three = 3;
        std::fwrite(&three, 1, 1, out);
        std::fwrite(t.data(), 4, 3, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
