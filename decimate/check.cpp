#include "decimate/check.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace decimate
{
namespace
{

std::uint64_t EdgeKey(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint64_t>(a) << 32 | b;
}

struct Topology
{
    bool manifold = true;
    long long euler = 0;
};

// Every directed edge of the faces at most once, every undirected one on one or two faces, and
// around every vertex one fan of faces; V - E + F of the faces' vertices.
template <class Faces>
Topology TopologyOf(const Faces& faces, std::size_t vertexCount)
{
    Topology topology;
    std::unordered_set<std::uint64_t> directed;
    std::unordered_map<std::uint64_t, int> undirected;
    std::vector<std::uint32_t> facesAt(vertexCount, 0);
    std::vector<std::uint32_t> borderEdgesAt(vertexCount, 0);
    std::size_t faceCount = 0;
    for (const Triangle& t : faces)
    {
        ++faceCount;
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t a = t[k];
            const std::uint32_t b = t[(k + 1) % 3];
            ++facesAt[a];
            if (!directed.insert(EdgeKey(a, b)).second)
                topology.manifold = false;
            ++undirected[EdgeKey(std::min(a, b), std::max(a, b))];
        }
    }
    std::size_t vertices = 0;
    for (const std::uint32_t count : facesAt) vertices += count > 0;
    std::vector<std::uint32_t> neighboursAt(vertexCount, 0);
    for (const auto& [key, count] : undirected)
    {
        if (count > 2)
            topology.manifold = false;
        const auto a = static_cast<std::uint32_t>(key >> 32);
        const auto b = static_cast<std::uint32_t>(key);
        ++neighboursAt[a];
        ++neighboursAt[b];
        if (count == 1)
        {
            ++borderEdgesAt[a];
            ++borderEdgesAt[b];
        }
    }
    // One fan: a closed one has as many neighbours as faces, an open one one more and two
    // border edges. Two fans sharing a vertex have more border edges or too few neighbours.
    for (std::size_t v = 0; v < vertexCount; ++v)
    {
        if (facesAt[v] == 0)
            continue;
        const bool closed = borderEdgesAt[v] == 0 && neighboursAt[v] == facesAt[v];
        const bool open = borderEdgesAt[v] == 2 && neighboursAt[v] == facesAt[v] + 1;
        if (!closed && !open)
            topology.manifold = false;
    }
    topology.euler = static_cast<long long>(vertices) - static_cast<long long>(undirected.size()) +
                     static_cast<long long>(faceCount);
    return topology;
}

// The live faces of a result, as a range.
struct LiveFaces
{
    const Result& result;

    struct Iterator
    {
        const Result* result;
        std::size_t at;
        void skip()
        {
            while (at < result->triangles.size() && !result->faceAlive[at]) ++at;
        }
        const Triangle& operator*() const { return result->triangles[at]; }
        Iterator& operator++()
        {
            ++at;
            skip();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    Iterator begin() const
    {
        Iterator it{&result, 0};
        it.skip();
        return it;
    }
    Iterator end() const { return {&result, result.triangles.size()}; }
};

// The key of a face's vertex set; three 21-bit fields tell the faces of a mesh of up to two
// million vertices apart, and a larger one is not checked for repeats.
bool FaceKey(const Triangle& t, std::size_t vertices, std::uint64_t& key)
{
    if (vertices >= (1u << 21))
        return false;
    Triangle sorted = t;
    std::sort(sorted.begin(), sorted.end());
    key = static_cast<std::uint64_t>(sorted[0]) << 42 ^
          static_cast<std::uint64_t>(sorted[1]) << 21 ^ sorted[2];
    return true;
}

}  // namespace

InputShape ShapeOf(const IndexedMesh& mesh)
{
    const Topology topology = TopologyOf(mesh.triangles, mesh.positions.size());
    InputShape shape{topology.manifold, topology.euler, true};
    std::unordered_set<std::uint64_t> seen;
    for (const Triangle& t : mesh.triangles)
    {
        std::uint64_t key = 0;
        if (FaceKey(t, mesh.positions.size(), key) && !seen.insert(key).second)
            shape.distinctFaces = false;
    }
    return shape;
}

std::string CheckResult(const Result& result, const InputShape& input)
{
    const std::size_t vertices = result.positions.size();
    if (result.vertexAlive.size() != vertices || result.faceAlive.size() != result.triangles.size())
        return "the flags do not match the arrays";
    const auto liveFaces =
        static_cast<std::size_t>(std::count(result.faceAlive.begin(), result.faceAlive.end(), 1));
    const auto liveVertices = static_cast<std::size_t>(
        std::count(result.vertexAlive.begin(), result.vertexAlive.end(), 1));
    if (liveFaces != result.liveFaces || liveVertices != result.liveVertices)
        return "the live counts do not match the flags";
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t f = 0; f < result.triangles.size(); ++f)
    {
        if (!result.faceAlive[f])
            continue;
        const Triangle& t = result.triangles[f];
        for (const std::uint32_t v : t)
        {
            if (v >= vertices || !result.vertexAlive[v])
                return "live face " + std::to_string(f) + " names a removed vertex";
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            return "live face " + std::to_string(f) + " names a vertex twice";
        std::uint64_t key = 0;
        if (input.distinctFaces && FaceKey(t, vertices, key) && !seen.insert(key).second)
            return "live face " + std::to_string(f) + " repeats another's corners";
    }
    for (std::size_t v = 0; v < vertices; ++v)
    {
        const Vec3& p = result.positions[v];
        if (result.vertexAlive[v] &&
            (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)))
            return "vertex " + std::to_string(v) + " is not at a finite position";
    }
    for (std::size_t index = 0; index < result.collapses.size(); ++index)
    {
        const Collapse& record = result.collapses[index];
        if (record.removed >= vertices || result.vertexAlive[record.removed])
            return "record " + std::to_string(index) + " names a live removed vertex";
        if (record.kept >= vertices || record.kept == record.removed)
            return "record " + std::to_string(index) + " names no kept vertex";
        if (record.leftFace == None && record.rightFace == None)
            return "record " + std::to_string(index) + " removes no face";
        for (const std::uint32_t f : {record.leftFace, record.rightFace})
        {
            if (f != None && (f >= result.triangles.size() || result.faceAlive[f]))
                return "record " + std::to_string(index) + " names a live face on its edge";
        }
        if (result.movedEnd(index) < record.movedBegin ||
            result.movedEnd(index) > result.moved.size())
            return "record " + std::to_string(index) + " names moved faces out of range";
    }
    if (input.manifold)
    {
        const Topology now = TopologyOf(LiveFaces{result}, vertices);
        if (!now.manifold)
            return "the surface is no longer manifold and oriented";
        if (now.euler != input.euler)
            return "the Euler characteristic went from " + std::to_string(input.euler) + " to " +
                   std::to_string(now.euler);
    }
    return "";
}

}  // namespace decimate
