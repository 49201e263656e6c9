/*
 * Turns meshes into plain arrays and back, and refines or writes them in that form. Faces hold
 * indices from 0 while meshes and files use ids, so MeshOf and WriteSoup pass every index through
 * Id. SoupOf and Subdivide leave ids empty, which numbers their results from 1 by position,
 * whatever ids the source had.
 */
#include "generators/triangle_soup.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <unordered_map>

#include "io/mesh_reader.h"

TriangleSoup SoupOf(const Mesh& mesh)
{
    TriangleSoup soup;
    // Faces point at their vertices, so this map gives the list position of each one. Every corner
    // must be in mesh.vertices: the lookup below would give an unlisted one index 0.
    std::unordered_map<const Vertex*, int> index;
    for (const Vertex* v : mesh.vertices)
    {
        index.emplace(v, static_cast<int>(soup.positions.size()));
        soup.positions.push_back(v->position);
    }
    for (const Face* f : mesh.faces)
        soup.faces.push_back({index[f->vertices[0]], index[f->vertices[1]], index[f->vertices[2]]});
    return soup;
}

TriangleSoup ReadSoup(const std::filesystem::path& path)
{
    Mesh mesh;
    std::ifstream input(path);
    ReadMeshText(input, mesh);
    return SoupOf(mesh);
}

std::unique_ptr<Mesh> MeshOf(const TriangleSoup& soup)
{
    auto mesh = std::make_unique<Mesh>();
    for (std::size_t k = 0; k < soup.positions.size(); ++k)
    {
        const Vec3& p = soup.positions[k];
        mesh->AddVertex(p.x, p.y, p.z, soup.Id(k));
    }
    for (const auto& [a, b, c] : soup.faces) mesh->AddFace(soup.Id(a), soup.Id(b), soup.Id(c));
    return mesh;
}

// The midpoint of an edge is made once and shared by the faces on both sides.
//        c
//       / \     (a, ab, ca), (ab, b, bc),
//     ca---bc   (ca, bc, c), (ab, bc, ca)
//     / \ / \   in this order
//    a---ab--b
TriangleSoup Subdivide(const TriangleSoup& coarse, float offset)
{
    TriangleSoup fine;
    // The coarse vertices keep their indices and midpoints are appended after them, so coarse
    // corners can be used unchanged in the fine faces.
    fine.positions = coarse.positions;
    fine.faces.reserve(coarse.faces.size() * 4);
    std::unordered_map<std::uint64_t, int> midpoints;
    midpoints.reserve(coarse.faces.size() * 2);
    const auto midpoint = [&](int a, int b)
    {
        const auto low = static_cast<std::uint64_t>(std::min(a, b));
        const auto high = static_cast<std::uint64_t>(std::max(a, b));
        // The smaller index goes in the upper half of the key, so edges 7-3 and 3-7 share one
        // entry. The value offered is the index the new vertex will get; if the edge is already
        // known, emplace keeps the earlier index.
        const auto [found, added] =
            midpoints.emplace(low << 32 | high, static_cast<int>(fine.positions.size()));
        if (added)
        {
            const Vec3 p = fine.positions[a];
            const Vec3 q = fine.positions[b];
            Vec3 m{(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f};
            if (offset != 0.0f)
            {
                // The index of the new vertex seeds three different jitter inputs, one per axis,
                // so the same soup and offset give the same result on every run.
                const auto n = static_cast<std::uint32_t>(fine.positions.size());
                m = {m.x + offset * Jitter(3 * n), m.y + offset * Jitter(3 * n + 1),
                     m.z + offset * Jitter(3 * n + 2)};
            }
            fine.positions.push_back(m);
        }
        return found->second;
    };
    for (const auto& [a, b, c] : coarse.faces)
    {
        // The order of these calls fixes the numbering: a lone face (0, 1, 2) gets midpoints 3, 4
        // and 5 and becomes (0, 3, 5), (3, 1, 4), (5, 4, 2) and (3, 4, 5).
        const int ab = midpoint(a, b);
        const int bc = midpoint(b, c);
        const int ca = midpoint(c, a);
        fine.faces.push_back({a, ab, ca});
        fine.faces.push_back({ab, b, bc});
        fine.faces.push_back({ca, bc, c});
        fine.faces.push_back({ab, bc, ca});
    }
    return fine;
}

float Jitter(std::uint32_t n)
{
    n ^= n >> 16;
    n *= 0x7feb352dU;
    n ^= n >> 15;
    n *= 0x846ca68bU;
    n ^= n >> 16;
    // The low 16 bits are scaled to the range: 0 gives -1 and 65535 gives 65535 / 32767.5 - 1 = 1.
    return static_cast<float>(n & 0xffffU) / 32767.5f - 1.0f;
}

bool WriteSoup(const TriangleSoup& soup, const std::filesystem::path& path,
               const std::string& comment, SoupLines lines)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool written = std::fprintf(file, "# %s\n", comment.c_str()) > 0;
    if (lines != SoupLines::FacesOnly)
    {
        for (std::size_t k = 0; k < soup.positions.size() && written; ++k)
        {
            const Vec3& p = soup.positions[k];
            written = std::fprintf(file, "Vertex %d %f %f %f\n", soup.Id(k), p.x, p.y, p.z) > 0;
        }
    }
    if (lines != SoupLines::VerticesOnly)
    {
        for (std::size_t k = 0; k < soup.faces.size() && written; ++k)
        {
            const auto& [a, b, c] = soup.faces[k];
            // Face numbers count from 1 and corners are written as ids, so a file of faces only
            // still refers to the vertices of the whole soup.
            written = std::fprintf(file, "Face %zu %d %d %d\n", k + 1, soup.Id(a), soup.Id(b),
                                   soup.Id(c)) > 0;
        }
    }
    // fclose comes first so that the file is closed even after a failed line; it also reports
    // buffered data that could not be written.
    return std::fclose(file) == 0 && written;
}
