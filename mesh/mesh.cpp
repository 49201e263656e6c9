#include "mesh/mesh.h"

#include <cmath>

namespace
{

const Vec3 kEmptyBoxMin{1000000.0f, 1000000.0f, 1000000.0f};
const Vec3 kEmptyBoxMax{-1000000.0f, -1000000.0f, -1000000.0f};

constexpr std::size_t ReservedValence = 8;

void widen(float p, float& lo, float& hi)
{
    if (hi < p)
        hi = p;
    if (lo > p)
        lo = p;
}

void widenBox(const Vec3& p, Vec3& boxMin, Vec3& boxMax)
{
    widen(p.x, boxMin.x, boxMax.x);
    widen(p.y, boxMin.y, boxMax.y);
    widen(p.z, boxMin.z, boxMax.z);
}

Vec3 minus(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 scaled(const Vec3& p, float f)
{
    return {p.x * f, p.y * f, p.z * f};
}

// Running mean with the new sample folded in, in double, stored as float.
float foldMean(float mean, float sample, int n)
{
    const double dn = n;
    return static_cast<float>(sample * (1.0 / dn) + mean * ((dn - 1.0) / dn));
}

}  // namespace

Vec3 ComputeFaceNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 e1 = minus(p1, p0);
    const Vec3 e2 = minus(p2, p0);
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
    // Room for the valence of an ordinary mesh, so that building it does not regrow each list
    // three times over.
    vertex->edges.reserve(ReservedValence);
    vertex->faces.reserve(ReservedValence);
    vertex->position = {x, y, z};
    vertex->id = id;
    vertices.push_back(vertex);
    vertexIndex.emplace(id, vertex);  // keeps an earlier vertex of the same id
    verticesById.emplace(id, vertex);

    ++vertexCount;
    centroid.x = foldMean(centroid.x, x, vertexCount);
    centroid.y = foldMean(centroid.y, y, vertexCount);
    centroid.z = foldMean(centroid.z, z, vertexCount);
    widenBox(vertex->position, boxMin, boxMax);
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

void Mesh::CenterAtOrigin()
{
    const Vec3 mean = centroid;
    moveAll([mean](const Vec3& p) { return minus(p, mean); });
    centroid = {0.0f, 0.0f, 0.0f};
}

void Mesh::ScaleToSize(float size)
{
    const Vec3 d = minus(boxMax, boxMin);
    const float g = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const auto f = static_cast<float>(static_cast<double>(size) / g);
    // All vertices in one point (or a box too large for float) give no usable factor; the
    // positions are better left as they are than turned into infinities or NaNs.
    if (!(g > 0.0f) || !std::isfinite(g) || !std::isfinite(f))
        return;
    moveAll([f](const Vec3& p) { return scaled(p, f); });
}

template <class Move>
void Mesh::moveAll(Move move)
{
    boxMin = kEmptyBoxMin;
    boxMax = kEmptyBoxMax;
    for (Vertex* vertex : vertices)
    {
        vertex->position = move(vertex->position);
        widenBox(vertex->position, boxMin, boxMax);
    }
    for (VSplit* split : splits)
    {
        split->removedPosition = move(split->removedPosition);
        split->keptPosition = move(split->keptPosition);
    }
}
