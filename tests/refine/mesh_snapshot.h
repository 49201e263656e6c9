#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "mesh/mesh.h"

// What a split must give back of a mesh, by vertex id: the positions, the faces as id triples
// turned to start at their smallest id (a rotation keeps the orientation), and the edges as id
// pairs. Memory order (list order, edge directions) is left out: a split re-creates faces at
// the end of the face list.
struct MeshSnapshot
{
    std::map<int, Vec3> positions;
    std::multiset<std::array<int, 3>> faces;
    std::multiset<std::pair<int, int>> edges;
    std::size_t vertexCount = 0;  // the vertices list, which may hold vertices no id reaches
};

inline MeshSnapshot TakeSnapshot(const Mesh& mesh)
{
    MeshSnapshot snapshot;
    for (const auto& [id, vertex] : mesh.vertexIndex)
        snapshot.positions.emplace(id, vertex->position);
    for (const Face* face : mesh.faces)
    {
        std::array<int, 3> ids{face->vertices[0]->id, face->vertices[1]->id, face->vertices[2]->id};
        while (ids[0] > ids[1] || ids[0] > ids[2]) ids = {ids[1], ids[2], ids[0]};
        snapshot.faces.insert(ids);
    }
    for (const Edge* edge : mesh.edges)
        snapshot.edges.insert(std::minmax(edge->v0->id, edge->v1->id));
    snapshot.vertexCount = mesh.vertices.size();
    return snapshot;
}

// The first difference in vertex ids, faces or edges, or "" when there is none.
inline std::string TopologyDifference(const MeshSnapshot& expected, const MeshSnapshot& actual)
{
    std::ostringstream out;
    if (expected.vertexCount != actual.vertexCount)
        out << "vertices: expected " << expected.vertexCount << ", got " << actual.vertexCount;
    else if (expected.positions.size() != actual.positions.size())
        out << "indexed ids: expected " << expected.positions.size() << ", got "
            << actual.positions.size();
    else if (expected.faces.size() != actual.faces.size())
        out << "faces: expected " << expected.faces.size() << ", got " << actual.faces.size();
    else if (expected.edges.size() != actual.edges.size())
        out << "edges: expected " << expected.edges.size() << ", got " << actual.edges.size();
    if (!out.str().empty())
        return out.str();

    for (const auto& [id, position] : expected.positions)
    {
        if (!actual.positions.contains(id))
            return "vertex " + std::to_string(id) + " missing";
    }
    for (auto e = expected.faces.begin(), a = actual.faces.begin(); e != expected.faces.end();
         ++e, ++a)
    {
        if (*e != *a)
        {
            out << "face (" << (*e)[0] << ", " << (*e)[1] << ", " << (*e)[2]
                << ") missing or turned, found (" << (*a)[0] << ", " << (*a)[1] << ", " << (*a)[2]
                << ") in its place";
            return out.str();
        }
    }
    if (expected.edges != actual.edges)
        return "edges differ";
    return {};
}

// The first vertex whose position is off, or "". Without tolerances the positions must be equal
// bit for bit; otherwise each coordinate of the expected position, passed through map, may
// differ by absolute + relative * |mapped coordinate|.
inline std::string PositionDifference(
    const MeshSnapshot& expected, const MeshSnapshot& actual, double absolute = 0.0,
    double relative = 0.0,
    const std::function<Vec3(const Vec3&)>& map = [](const Vec3& p) { return p; })
{
    for (const auto& [id, original] : expected.positions)
    {
        const auto found = actual.positions.find(id);
        if (found == actual.positions.end())
            return "vertex " + std::to_string(id) + " missing";
        const Vec3 want = map(original);
        const Vec3& got = found->second;
        const float pairs[3][2] = {{want.x, got.x}, {want.y, got.y}, {want.z, got.z}};
        for (const auto& [w, g] : pairs)
        {
            const double allowed = absolute + relative * std::fabs(static_cast<double>(w));
            const bool close =
                allowed == 0.0
                    ? std::bit_cast<std::uint32_t>(g) == std::bit_cast<std::uint32_t>(w)
                    : std::fabs(static_cast<double>(g) - static_cast<double>(w)) <= allowed;
            if (!close)
            {
                std::ostringstream out;
                out.precision(9);
                out << "vertex " << id << " at (" << got.x << ", " << got.y << ", " << got.z
                    << "), expected (" << want.x << ", " << want.y << ", " << want.z << ")";
                return out.str();
            }
        }
    }
    return {};
}
