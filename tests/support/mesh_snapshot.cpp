/*
 * Compares meshes and replays their split records for tests. A snapshot reduces a mesh to sorted
 * containers keyed by vertex id, so two meshes compare equal whatever order their lists are in.
 * The comparison goes through the topology first and looks at positions only when that agrees,
 * because the position pass relies on both sides having the same ids. The text descriptions do the
 * opposite of a snapshot and keep list order, edge direction and exact float bits.
 */
#include "support/mesh_snapshot.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "mesh/check_mesh.h"
#include "refine/vertex_split.h"

namespace
{

// The counts come first because the later walks depend on them: equal sizes are what lets the
// faces be stepped through in pairs.
std::string TopologyDifference(const MeshSnapshot& expected, const MeshSnapshot& actual)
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

    // With equally many ids on both sides, finding each expected id in the other map proves the
    // sets equal, so no search the other way is needed.
    for (const auto& [id, position] : expected.positions)
    {
        if (!actual.positions.contains(id))
            return "vertex " + std::to_string(id) + " missing";
    }
    // Both multisets are sorted and of equal size, so one end test serves both iterators. A turned
    // face shows up here: (1, 3, 4) against (1, 4, 3) differs, as rotation to the smallest id does
    // not hide a reversed order.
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

bool Close(float want, float got, const PositionTolerance& tolerance)
{
    // Worked out in double so that the tolerance itself is not rounded to float. With absolute
    // 0.01 and relative 0.001, a wanted -2 may be off by 0.012.
    const double allowed =
        tolerance.absolute + tolerance.relative * std::fabs(static_cast<double>(want));
    // Comparing bits is stricter than ==: 0.0 and -0.0 differ, while a NaN matches the same NaN. A
    // purely relative tolerance also ends up here when the wanted coordinate is 0.
    if (allowed == 0.0)
        return std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want);
    return std::fabs(static_cast<double>(got) - static_cast<double>(want)) <= allowed;
}

std::string PositionDifference(const MeshSnapshot& expected, const MeshSnapshot& actual,
                               const PositionTolerance& tolerance)
{
    for (const auto& [id, original] : expected.positions)
    {
        const Vec3 want = tolerance.map(original);
        // at() throws for an id that is absent, so this pass may run only after TopologyDifference
        // has found nothing.
        const Vec3& got = actual.positions.at(id);
        if (!Close(want.x, got.x, tolerance) || !Close(want.y, got.y, tolerance) ||
            !Close(want.z, got.z, tolerance))
        {
            std::ostringstream out;
            // Nine significant digits tell any two different floats apart, so a difference in the
            // last bit still shows in the message.
            out.precision(9);
            out << "vertex " << id << " at (" << got.x << ", " << got.y << ", " << got.z
                << "), expected (" << want.x << ", " << want.y << ", " << want.z << ")";
            return out.str();
        }
    }
    return {};
}

// Writes each coordinate's bit pattern as a decimal number, so 1.0f reads 1065353216. Equal text
// then means equal bits, with no rounding in between.
std::string Bits(const Vec3& p)
{
    return std::to_string(std::bit_cast<std::uint32_t>(p.x)) + "," +
           std::to_string(std::bit_cast<std::uint32_t>(p.y)) + "," +
           std::to_string(std::bit_cast<std::uint32_t>(p.z));
}

}  // namespace

MeshSnapshot TakeSnapshot(const Mesh& mesh)
{
    MeshSnapshot snapshot;
    for (const auto& [id, vertex] : mesh.vertexIndex)
        snapshot.positions.emplace(id, vertex->position);
    for (const Face* face : mesh.faces)
    {
        // Rotates until no corner is smaller than the first: (3, 1, 2) becomes (1, 2, 3). The
        // strict comparisons let the loop end for a face that repeats its smallest id.
        std::array<int, 3> ids{face->vertices[0]->id, face->vertices[1]->id, face->vertices[2]->id};
        while (ids[0] > ids[1] || ids[0] > ids[2]) ids = {ids[1], ids[2], ids[0]};
        snapshot.faces.insert(ids);
    }
    // The smaller id goes first, so an edge stored as 3 to 1 and one stored as 1 to 3 both count
    // as (1, 3).
    for (const Edge* edge : mesh.edges)
        snapshot.edges.insert(std::minmax(edge->v0->id, edge->v1->id));
    snapshot.vertexCount = mesh.vertices.size();
    return snapshot;
}

std::string MeshDifference(const MeshSnapshot& expected, const MeshSnapshot& actual,
                           const PositionTolerance& tolerance)
{
    const std::string topology = TopologyDifference(expected, actual);
    return topology.empty() ? PositionDifference(expected, actual, tolerance) : topology;
}

std::vector<std::array<int, 3>> FaceCorners(const Mesh& mesh)
{
    std::vector<std::array<int, 3>> faces;
    for (const Face* face : mesh.faces)
        faces.push_back({face->vertices[0]->id, face->vertices[1]->id, face->vertices[2]->id});
    return faces;
}

std::string DescribeRecords(const Mesh& mesh)
{
    std::ostringstream text;
    text << mesh.vertexCount << " vertices;";
    for (const Vertex* v : mesh.vertices)
    {
        text << " v" << v->id << '@' << Bits(v->position) << '(' << v->edges.size() << "e "
             << v->faces.size() << "f)";
    }
    // Direction is kept here: an edge from 3 to 1 with two faces reads e3-1x2, one from 1 to 3
    // reads e1-3x2.
    for (const Edge* e : mesh.edges)
        text << " e" << e->v0->id << '-' << e->v1->id << 'x' << e->faceCount;
    for (const Face* f : mesh.faces)
    {
        text << " f" << f->vertices[0]->id << ',' << f->vertices[1]->id << ',' << f->vertices[2]->id
             << 'x' << f->linkCount;
    }
    // The index sizes reveal entries that were left behind or lost in an index while the lists
    // themselves agree.
    text << " index " << mesh.vertexIndex.size() << ' ' << mesh.edgeIndex.size();
    return text.str();
}

std::string DescribeSplit(const VSplit& split)
{
    std::string text = std::to_string(split.removedId) + "->" + std::to_string(split.keptId) +
                       " left " + std::to_string(split.leftId) + " right " +
                       std::to_string(split.rightId) + " from " + Bits(split.removedPosition) +
                       " and " + Bits(split.keptPosition) + " ring";
    // Each id is followed by a comma, the last one too, so an element holding 4 and 7 reads
    // {4,7,}.
    for (const RingElement& element : split.ring)
    {
        text += " {";
        for (int id : element) text += std::to_string(id) + ",";
        text += "}";
    }
    return text;
}

std::string SplitAll(Mesh& mesh, std::size_t checkEvery,
                     const std::function<std::string(const Mesh&)>& check)
{
    // Only an empty record list ends the loop when nothing is checked, so SplitVertex has to use
    // up a record even when it reports failure.
    for (std::size_t split = 1; !mesh.splits.empty(); ++split)
    {
        const bool done = SplitVertex(mesh);
        if (checkEvery == 0)
            continue;
        if (!done)
            return "split " + std::to_string(split) + " failed";
        // With checkEvery 3 and 7 records, check runs after splits 3 and 6 and once more at the
        // end, where its message is returned without a split number.
        if (split % checkEvery == 0)
        {
            const std::string problem = check(mesh);
            if (!problem.empty())
                return "after split " + std::to_string(split) + ": " + problem;
        }
    }
    return checkEvery == 0 ? "" : check(mesh);
}
