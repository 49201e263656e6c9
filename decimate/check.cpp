/*
 * Verifies the state of a simplification against measurements of its input and returns the first
 * broken rule as text, or an empty string when it finds none. ShapeOf and ShapeOfWedges measure
 * the input; CheckResult and CheckWedges take those measurements beside the state. Input and state
 * go through the same helpers, TopologyOf for the surface and SeamEnds for the wedges, so their
 * numbers can be compared directly. Array sizes are tested first, then indices, then the surface
 * as a whole, because later steps index with values that earlier ones have bounded. CheckWedges
 * reads the face flags without testing their length, so a state has to pass CheckResult before it.
 */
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

// The first index fills the high 32 bits and the second the low 32, so (a, b) and (b, a) give
// different keys. Callers that want an undirected edge pass the smaller index first, and unpack it
// again with a shift and a truncation.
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
    // The per-vertex arrays are indexed straight from the faces, so every corner must be below
    // vertexCount. CheckResult makes sure of that for live faces before it comes here.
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
            // Each corner starts exactly one of its face's three edges, so this adds one per face
            // to each of its vertices.
            ++facesAt[a];
            // A failed insertion means that two faces run along the edge in the same direction, so
            // their windings disagree. Neighbours wound alike cross their common edge in opposite
            // directions and give two different keys.
            if (!directed.insert(EdgeKey(a, b)).second)
                topology.manifold = false;
            ++undirected[EdgeKey(std::min(a, b), std::max(a, b))];
        }
    }
    std::size_t vertices = 0;
    // Vertices on no face are left out of V. They stay alive in a result, and counting them would
    // shift the Euler characteristic without any change to the surface.
    for (const std::uint32_t count : facesAt) vertices += count > 0;
    std::vector<std::uint32_t> neighboursAt(vertexCount, 0);
    for (const auto& [key, count] : undirected)
    {
        if (count > 2)
            topology.manifold = false;
        const auto a = static_cast<std::uint32_t>(key >> 32);
        const auto b = static_cast<std::uint32_t>(key);
        // Each undirected edge appears once in the map, so this counts distinct neighbours however
        // many faces share the edge.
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
        // A corner of a tetrahedron has 3 faces, 3 neighbours and no border edge, which is the
        // closed case. The corner of a lone triangle has 1 face, 2 neighbours and 2 border edges,
        // which is the open one.
        const bool closed = borderEdgesAt[v] == 0 && neighboursAt[v] == facesAt[v];
        const bool open = borderEdgesAt[v] == 2 && neighboursAt[v] == facesAt[v] + 1;
        if (!closed && !open)
            topology.manifold = false;
    }
    // The counts become signed before the subtraction because V - E is usually negative. A
    // tetrahedron gives 4 - 6 + 4 = 2.
    topology.euler = static_cast<long long>(vertices) - static_cast<long long>(undirected.size()) +
                     static_cast<long long>(faceCount);
    return topology;
}

// The live faces of a result, as a range.
struct LiveFaces
{
    // Held by reference, so the result must outlive the range and its iterators, and its flags
    // must not change during a walk.
    const Result& result;

    struct Iterator
    {
        const Result* result;
        std::size_t at;
        // Stops on a live face or at the end of the array. begin() and ++ both call it, so an
        // iterator that has not reached the end can be dereferenced, and a result with no live
        // face has begin equal to end.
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
    // The caller must treat false as "no key": key is left as it was and must not be put in a set.
    if (vertices >= (1u << 21))
        return false;
    // Sorting a copy makes the key independent of winding and starting corner: (7, 2, 5) and (5,
    // 2, 7) both become (2, 5, 7). The fields do not overlap as long as every index is below the
    // vertex count.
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
    // distinctFaces starts true and falls at the first repeated key. It also stays true for a mesh
    // too large for FaceKey; CheckResult then gets no keys either, because a result keeps a
    // position for every input vertex.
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
    // Everything below indexes the flags by vertex or face number, so their lengths have to be
    // settled first.
    if (result.vertexAlive.size() != vertices || result.faceAlive.size() != result.triangles.size())
        return "the flags do not match the arrays";
    // Only flags equal to 1 are counted, while the tests further down take any nonzero flag as
    // live. The flags should therefore hold nothing but 0 and 1.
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
            // The range test has to come first, since it guards the lookup of the flag. After this
            // loop every corner of a live face is a valid index, which FaceKey and TopologyOf rely
            // on.
            if (v >= vertices || !result.vertexAlive[v])
                return "live face " + std::to_string(f) + " names a removed vertex";
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            return "live face " + std::to_string(f) + " names a vertex twice";
        std::uint64_t key = 0;
        // Skipped when the input already had repeated faces, because a repeat in the result would
        // then prove nothing about the collapses.
        if (input.distinctFaces && FaceKey(t, vertices, key) && !seen.insert(key).second)
            return "live face " + std::to_string(f) + " repeats another's corners";
    }
    for (std::size_t v = 0; v < vertices; ++v)
    {
        const Vec3& p = result.positions[v];
        // Removed vertices are exempt; their positions are not looked at.
        if (result.vertexAlive[v] &&
            (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)))
            return "vertex " + std::to_string(v) + " is not at a finite position";
    }
    for (std::size_t index = 0; index < result.collapses.size(); ++index)
    {
        const Collapse& record = result.collapses[index];
        if (record.removed >= vertices || result.vertexAlive[record.removed])
            return "record " + std::to_string(index) + " names a live removed vertex";
        // The kept vertex may be dead here, since a later collapse can have removed it. Only its
        // range and its difference from the removed vertex are tested.
        if (record.kept >= vertices || record.kept == record.removed)
            return "record " + std::to_string(index) + " names no kept vertex";
        // One of the two may be None, as for a collapse along a border edge, which has a face on
        // one side only.
        if (record.leftFace == None && record.rightFace == None)
            return "record " + std::to_string(index) + " removes no face";
        for (const std::uint32_t f : {record.leftFace, record.rightFace})
        {
            if (f != None && (f >= result.triangles.size() || result.faceAlive[f]))
                return "record " + std::to_string(index) + " names a live face on its edge";
        }
        // A record's end is the next record's movedBegin, so testing each pair keeps the ranges in
        // order and without overlap. With movedBegin 0 and 4 and 9 moved faces, the records own
        // [0, 4) and [4, 9).
        if (result.movedEnd(index) < record.movedBegin ||
            result.movedEnd(index) > result.moved.size())
            return "record " + std::to_string(index) + " names moved faces out of range";
    }
    // Collapsing an inner edge takes away 1 vertex, 3 edges and 2 faces, and 1 - 3 + 2 = 0; on a
    // border edge it is 1 - 2 + 1 = 0. Sound collapses therefore leave the Euler characteristic
    // alone, and a change shows that the surface was pinched, torn or closed up.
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

namespace
{

// The wedge of a face's corner on the vertex.
std::uint32_t CornerWedge(const Triangle& t, const Triangle& c, std::uint32_t v)
{
    // t and c list their corners in the same order. v must be a corner of t, because anything that
    // matches neither of the first two falls through to the third.
    return c[t[0] == v ? 0 : t[1] == v ? 1 : 2];
}

// The edges of two faces whose faces differ in wedges at exactly one end.
template <class FaceAt>
std::size_t SeamEnds(std::size_t faces, FaceAt faceAt)
{
    // faceAt(f) gives pointers to the face's vertices and to its wedges; a null first pointer
    // drops the face. That lets the input's plain arrays and a result with dead faces share this
    // code.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> edges;
    for (std::uint32_t f = 0; f < faces; ++f)
    {
        const Triangle* t = faceAt(f).first;
        if (t == nullptr)
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t a = (*t)[k];
            const std::uint32_t b = (*t)[(k + 1) % 3];
            edges[EdgeKey(std::min(a, b), std::max(a, b))].push_back(f);
        }
    }
    std::size_t ends = 0;
    for (const auto& [key, on] : edges)
    {
        // Border edges have nothing to compare across, and edges on more than two faces have no
        // single pair of sides.
        if (on.size() != 2)
            continue;
        const auto [t0, c0] = faceAt(on[0]);
        const auto [t1, c1] = faceAt(on[1]);
        const auto a = static_cast<std::uint32_t>(key >> 32);
        const auto b = static_cast<std::uint32_t>(key);
        const bool atA = CornerWedge(*t0, *c0, a) != CornerWedge(*t1, *c1, a);
        const bool atB = CornerWedge(*t0, *c0, b) != CornerWedge(*t1, *c1, b);
        // Wedges that differ at both ends mean a seam runs along the edge, and at neither end that
        // the edge is inside a chart. If one face names wedges 10 and 20 at the ends and the other
        // 10 and 21, only the second end differs and the edge counts.
        ends += atA != atB;
    }
    return ends;
}

bool IsUnit(const float* n)
{
    // The squares are taken in double, where no finite float can overflow them. A NaN component
    // makes the comparison below false, so it is never reported as unit.
    const double length =
        std::sqrt(static_cast<double>(n[0]) * n[0] + static_cast<double>(n[1]) * n[1] +
                  static_cast<double>(n[2]) * n[2]);
    return std::abs(length - 1.0) <= NormalTolerance;
}

}  // namespace

WedgeShape ShapeOfWedges(const IndexedMesh& mesh, const Wedges& wedges)
{
    WedgeShape shape;
    shape.stride = wedges.stride;
    shape.normalOffset = wedges.normalOffset;
    shape.manifold = ShapeOf(mesh).manifold;
    shape.unitNormals = wedges.normalOffset != None;
    // The loop ends at the first normal that is off, and does not run at all without a normal
    // offset, so no value is read at None. One bad input normal switches the length test off for
    // the whole result.
    for (std::size_t w = 0; shape.unitNormals && w < wedges.vertex.size(); ++w)
        shape.unitNormals = IsUnit(&wedges.values[w * wedges.stride + wedges.normalOffset]);
    shape.seamEnds = SeamEnds(mesh.triangles.size(),
                              [&](std::uint32_t f) {
                                  return std::pair{&mesh.triangles[f], &wedges.corners[f]};
                              });
    return shape;
}

std::string CheckWedges(const Result& result, const WedgeShape& input)
{
    const std::size_t count = result.wedgeVertex.size();
    // The sizes tested here bound all later lookups by wedge and by face corner. A result made
    // without wedges has no corners and fails here as soon as it has a face.
    if (result.wedgeStride != input.stride || result.wedgeAlive.size() != count ||
        result.wedgeValues.size() != count * input.stride ||
        result.corners.size() != result.triangles.size())
        return "the wedge arrays do not match";
    std::vector<std::uint32_t> named(count, 0);
    for (std::size_t f = 0; f < result.triangles.size(); ++f)
    {
        if (!result.faceAlive[f])
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t w = result.corners[f][k];
            if (w >= count || !result.wedgeAlive[w])
                return "live face " + std::to_string(f) + " names a dead wedge";
            // Corner k of the wedges must belong to corner k of the face. A collapse that moved a
            // face's vertex but not its wedge shows up here.
            if (result.wedgeVertex[w] != result.triangles[f][k])
                return "live face " + std::to_string(f) + " names a wedge of another vertex";
            ++named[w];
        }
    }
    for (std::size_t w = 0; w < count; ++w)
    {
        // Only live faces were counted, so this finds wedges that lost their last face but were
        // not marked dead.
        if (result.wedgeAlive[w] && named[w] == 0)
            return "live wedge " + std::to_string(w) + " is on no live face";
        const float* values = result.wedgeValues.data() + w * input.stride;
        // Dead wedges are tested for finite values too, as they keep the values they had when
        // removed. The length of the normal is asked of live wedges only.
        if (!std::all_of(values, values + input.stride, [](float v) { return std::isfinite(v); }))
            return "wedge " + std::to_string(w) + " holds a value that is not finite";
        if (result.wedgeAlive[w] && input.unitNormals && !IsUnit(values + input.normalOffset))
            return "wedge " + std::to_string(w) + " holds a normal not of unit length";
    }
    if (!result.collapses.empty() && result.wedgeRecords.size() != result.collapses.size())
        return "the wedge records do not match the collapses";
    for (std::size_t i = 0; i < result.wedgeRecords.size(); ++i)
    {
        const WedgeRecord& record = result.wedgeRecords[i];
        const bool last = i + 1 == result.wedgeRecords.size();
        // Records store only where their entries begin; the next record's begin is the end, and
        // the last record runs to the end of the array.
        const std::size_t pairEnd =
            last ? result.wedgePairs.size() : result.wedgeRecords[i + 1].pairBegin;
        const std::size_t keptEnd =
            last ? result.keptWedges.size() : result.wedgeRecords[i + 1].keptBegin;
        // The pair range must not be empty, because the removed vertex had at least one wedge to
        // hand over. The kept range may be, when the collapse changed no values of the kept
        // vertex.
        if (record.pairBegin >= pairEnd || pairEnd > result.wedgePairs.size() ||
            record.keptBegin > keptEnd || keptEnd > result.keptWedges.size() ||
            result.keptValues.size() != result.keptWedges.size() * input.stride)
            return "wedge record " + std::to_string(i) + " names entries out of range";
        const Collapse& collapse = result.collapses[i];
        for (std::size_t p = record.pairBegin; p < pairEnd; ++p)
        {
            const auto [r, k] = result.wedgePairs[p];
            // The removed vertex's wedge must be dead by now, but the kept one may be live or
            // dead, since its vertex can go in a later collapse. wedgeVertex still names the
            // original vertex of a dead wedge, which is what makes this comparison possible.
            if (r >= count || k >= count || result.wedgeAlive[r] ||
                result.wedgeVertex[r] != collapse.removed || result.wedgeVertex[k] != collapse.kept)
                return "wedge record " + std::to_string(i) + " pairs the wrong wedges";
        }
        for (std::size_t p = record.keptBegin; p < keptEnd; ++p)
        {
            if (result.keptWedges[p] >= count ||
                result.wedgeVertex[result.keptWedges[p]] != collapse.kept)
                return "wedge record " + std::to_string(i) + " restores another vertex's wedge";
        }
    }
    if (input.manifold)
    {
        const std::size_t ends =
            SeamEnds(result.triangles.size(),
                     [&](std::uint32_t f)
                     {
                         // Both arms must have the same pair type, hence the spelled-out null
                         // pair. Dead faces still hold their old corners and would add edges that
                         // the surface no longer has.
                         return result.faceAlive[f]
                                    ? std::pair{&result.triangles[f], &result.corners[f]}
                                    : std::pair<const Triangle*, const Triangle*>{nullptr, nullptr};
                     });
        // Fewer ends than in the input are accepted, since collapses can shorten a seam until its
        // ends vanish; only an increase fails.
        if (ends > input.seamEnds)
            return "a seam opened: " + std::to_string(ends) + " seam ends, the input had " +
                   std::to_string(input.seamEnds);
    }
    return "";
}

}  // namespace decimate
