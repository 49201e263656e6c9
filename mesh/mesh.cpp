#include "mesh/mesh.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace
{

const Vec3 EmptyBoxMin{1000000.0f, 1000000.0f, 1000000.0f};
const Vec3 EmptyBoxMax{-1000000.0f, -1000000.0f, -1000000.0f};

void Widen(float p, float& lo, float& hi)
{
    if (hi < p)
        hi = p;
    if (lo > p)
        lo = p;
}

void WidenBox(const Vec3& p, Vec3& boxMin, Vec3& boxMax)
{
    Widen(p.x, boxMin.x, boxMax.x);
    Widen(p.y, boxMin.y, boxMax.y);
    Widen(p.z, boxMin.z, boxMax.z);
}

Vec3 Minus(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 Scaled(const Vec3& p, float f)
{
    return {p.x * f, p.y * f, p.z * f};
}

bool IsFinite(const Vec3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The value in float, an infinity replaced by the largest finite float of its sign: a position
// must never leave float's range, and the conversion of a double beyond it is undefined.
float ToFiniteFloat(double value)
{
    constexpr double Largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -Largest, Largest));
}

Vec3 Finite(const Vec3& p)
{
    return {ToFiniteFloat(p.x), ToFiniteFloat(p.y), ToFiniteFloat(p.z)};
}

// Running mean with the new sample folded in, in double, stored as float.
float FoldMean(float mean, float sample, int n)
{
    const double dn = n;
    return static_cast<float>(sample * (1.0 / dn) + mean * ((dn - 1.0) / dn));
}

}  // namespace

Vec3 ComputeFaceNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 e1 = Minus(p1, p0);
    const Vec3 e2 = Minus(p2, p0);
    const float nx = e1.y * e2.z - e1.z * e2.y;
    const float ny = e1.z * e2.x - e1.x * e2.z;
    const float nz = e1.x * e2.y - e1.y * e2.x;
    const float s = nx * nx + ny * ny + nz * nz;
    const float l = std::sqrt(s);
    const Vec3 n{nx / l, ny / l, nz / l};
    // A zero-area or overflowing triangle has no direction: it must add nothing to any quadric
    // instead of spreading NaN through every cost around it.
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
        return {0.0f, 0.0f, 0.0f};
    return n;
}

RingElement OtherCornerIds(const Face& face, const Vertex* vertex)
{
    RingElement ids;
    for (const Vertex* corner : face.vertices)
    {
        if (corner != vertex)
            ids.insert(corner->id);
    }
    return ids;
}

// The small fields fill the room the lists leave.
static_assert(RecordCellBytes(sizeof(Vertex)) <= 208);

const SmallIdList<ValenceInPlace>& Vertex::sortedNeighbourIds()
{
    if (neighbourIdsValid)
        return neighbourIds;
    int* ids = neighbourIds.overwrite(edges.size());
    int* last = ids;
    for (const Edge* edge : edges) *last++ = edge->otherEnd(this)->id;
    std::sort(ids, last);
    neighbourIds.truncate(static_cast<std::size_t>(std::unique(ids, last) - ids));
    neighbourIdsValid = true;
    return neighbourIds;
}

Mesh::~Mesh()
{
    // Free through the owning lists only, never following references between records.
    for (auto it = faces.begin(); it != faces.end();) delete *it++;
    faces.clear();
    for (auto it = vertices.begin(); it != vertices.end();) delete *it++;
    vertices.clear();
    for (auto it = edges.begin(); it != edges.end();) delete *it++;
    edges.clear();
    for (auto it = splits.begin(); it != splits.end();) delete *it++;
    splits.clear();
    edgeIndex.clear();
    vertexIndex.clear();
}

Vertex* Mesh::AddVertex(float x, float y, float z, int id)
{
    auto* vertex = new Vertex;
    vertex->position = {x, y, z};
    vertex->id = id;
    vertices.push_back(vertex);
    vertexIndex.emplace(id, vertex);  // keeps an earlier vertex of the same id
    vertexIndex.addLive(vertex);

    ++vertexCount;
    centroid.x = FoldMean(centroid.x, x, vertexCount);
    centroid.y = FoldMean(centroid.y, y, vertexCount);
    centroid.z = FoldMean(centroid.z, z, vertexCount);
    WidenBox(vertex->position, boxMin, boxMax);
    return vertex;
}

void Mesh::AddFace(int a, int b, int c)
{
    Vertex* corners[3] = {FindVertex(a), FindVertex(b), FindVertex(c)};
    if (corners[0] == nullptr || corners[1] == nullptr || corners[2] == nullptr)
        return;

    auto* face = new Face;
    faces.push_back(face);
    for (int k = 0; k < 3; ++k)
    {
        face->vertices[k] = corners[k];
    }
    for (int k = 0; k < 3; ++k)
    {
        Vertex* from = corners[k];
        Vertex* to = corners[(k + 1) % 3];
        Edge* edge = FindEdge(from, to);
        if (edge == nullptr)
        {
            edge = AddEdge(from, to);
            edge->face0 = face;
        }
        else if (edge->face0 == nullptr)
        {
            edge->face0 = face;
        }
        else
        {
            // A third face on an edge overwrites the second slot: face1 holds the latest.
            edge->face1 = face;
        }
        face->edges[k] = edge;
        ++face->linkCount;
        ++edge->faceCount;
    }
    const Vec3 normal =
        ComputeFaceNormal(corners[0]->position, corners[1]->position, corners[2]->position);
    for (Vertex* corner : corners) corner->faces.push_back(face);
    face->normal = normal;
}

Edge* Mesh::AddEdge(Vertex* v0, Vertex* v1)
{
    auto* edge = new Edge;
    edge->v0 = v0;
    edge->v1 = v1;
    edge->serial = nextEdgeSerial_++;
    edges.push_back(edge);
    edgeIndex.tryInsert({v0, v1}, edge);
    v0->edges.push_back(edge);
    v1->edges.push_back(edge);
    v0->neighbourIdsValid = false;
    v1->neighbourIdsValid = false;
    return edge;
}

VSplit* Mesh::AddSplitRecord(const Vec3& removedPosition, const Vec3& keptPosition, int removedId,
                             int keptId, int leftId, int rightId)
{
    auto* split = new VSplit;
    split->removedPosition = removedPosition;
    split->keptPosition = keptPosition;
    split->removedId = removedId;
    split->keptId = keptId;
    split->leftId = leftId;
    split->rightId = rightId;
    splits.push_back(split);
    return split;
}

Edge* Mesh::FindEdge(const Vertex* a, const Vertex* b) const
{
    Edge* found = edgeIndex.find({a, b});
    return found != nullptr ? found : edgeIndex.find({b, a});
}

Vertex* Mesh::FindVertex(int id) const
{
    return vertexIndex.find(id);
}

Centring Mesh::CenterAtOrigin()
{
    Centring applied;
    Vec3& mean = applied.mean;
    mean = centroid;
    // A coordinate far out on the other side of zero from the mean can leave float's range when
    // the mean is taken off. Halving every position first is exact (but for subnormal values)
    // and keeps every difference in range; ScaleToSize takes the size back to the model's.
    if (anyPosition([mean](const Vec3& p) { return !IsFinite(Minus(p, mean)); }))
    {
        moveAll([](const Vec3& p) { return Scaled(p, 0.5f); });
        mean = Scaled(mean, 0.5f);
        applied.prescale = 0.5f;
    }
    moveAll([mean](const Vec3& p) { return Minus(p, mean); });
    centroid = {0.0f, 0.0f, 0.0f};
    return applied;
}

double Mesh::ScaleToSize(float size)
{
    const Vec3 d = Minus(boxMax, boxMin);
    const float g = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const double factor = static_cast<double>(size) / g;
    if (g > 0.0f && std::isfinite(g) && factor <= std::numeric_limits<float>::max())
    {
        const auto f = static_cast<float>(factor);
        // The vertices stay within the new box; a split record read from a file may lie far
        // outside it and is kept at the edge of float's range instead of becoming infinite.
        moveAll([f](const Vec3& p) { return Finite(Scaled(p, f)); });
        return f;
    }
    // A box too wide for its diagonal in float, or too small for a factor in float, is scaled
    // in double. All vertices in one point give no factor at all: they stay where they are.
    const double dx = static_cast<double>(boxMax.x) - boxMin.x;
    const double dy = static_cast<double>(boxMax.y) - boxMin.y;
    const double dz = static_cast<double>(boxMax.z) - boxMin.z;
    const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(diagonal > 0.0) || !std::isfinite(diagonal))
        return 1.0;
    const double wide = size / diagonal;
    moveAll(
        [wide](const Vec3& p) {
            return Vec3{ToFiniteFloat(p.x * wide), ToFiniteFloat(p.y * wide),
                        ToFiniteFloat(p.z * wide)};
        });
    return wide;
}

template <class Test>
bool Mesh::anyPosition(Test test) const
{
    for (const Vertex* vertex : vertices)
    {
        if (test(vertex->position))
            return true;
    }
    for (const VSplit* split : splits)
    {
        if (test(split->removedPosition) || test(split->keptPosition))
            return true;
    }
    return false;
}

template <class Move>
void Mesh::moveAll(Move move)
{
    boxMin = EmptyBoxMin;
    boxMax = EmptyBoxMax;
    for (Vertex* vertex : vertices)
    {
        vertex->position = move(vertex->position);
        WidenBox(vertex->position, boxMin, boxMax);
    }
    for (VSplit* split : splits)
    {
        split->removedPosition = move(split->removedPosition);
        split->keptPosition = move(split->keptPosition);
    }
}
