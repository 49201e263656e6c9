#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "matrix/matrix4.h"
#include "mesh/edge_index.h"
#include "mesh/record_list.h"
#include "mesh/vertex_index.h"
#include "simplify/cost_queue.h"

struct Vertex;
struct Edge;
struct Face;

struct Vec3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    bool operator==(const Vec3&) const = default;
};

// A vertex keeps the id its file gave it; files and split records speak of vertices by id.
struct Vertex : ListHook<Vertex>
{
    Vec3 position;
    int id = 0;
    std::vector<Edge*> edges;  // every edge ending here, in the order the edges were attached
    std::vector<Face*> faces;  // every face using this vertex, in the order the faces were attached

    // Error quadric cache: quadric holds the current quadric only while quadricValid is set.
    bool quadricValid = false;
    exmat::Matrix4 quadric;

    // The quadric of this vertex: the sum of the plane forms of its faces, cached.
    exmat::Matrix4 getQuadric();
};

// An edge is derived from the faces and never written to a file. A collapse removes v0 and
// keeps v1.
struct Edge : ListHook<Edge>
{
    Vertex* v0 = nullptr;
    Vertex* v1 = nullptr;
    Face* face0 = nullptr;  // the first face attached
    Face* face1 = nullptr;  // the latest further face attached; none while there is only one
    Vec3 optimalPosition;   // where a collapse moves v1; written by computeEdgeCost
    int faceCount = 0;      // faces whose edges array holds this edge

    // Creation order; the mesh's edges list is always ascending in it.
    std::uint64_t serial = 0;

    // Quadric error of collapsing this edge, plus TopologyPenalty when hasBadTopology().
    // Writes optimalPosition on every call.
    float computeEdgeCost();
    // True when the two ends do not have exactly two common neighbours (compared by id).
    bool hasBadTopology() const;
};

struct Face : ListHook<Face>
{
    Vertex* vertices[3] = {nullptr, nullptr, nullptr};  // file order; this is the orientation
    Edge* edges[3] = {nullptr, nullptr, nullptr};       // edges[k] joins corners k and (k + 1) % 3
    Vec3 normal;        // unit normal at creation; never updated when a corner moves
    int linkCount = 0;  // face0/face1 slots of edges that refer to this face
};

// One element of a split record's ring: the ids of a face's corners other than the removed
// vertex, ascending; one id when both are the same.
using RingElement = std::set<int>;

// The ids of the face's corners other than the vertex, which is recognised by identity: the
// element that a face around a removed vertex gives its split record's ring.
RingElement OtherCornerIds(const Face& face, const Vertex* vertex);

// The record of one edge collapse, from which a vertex split undoes it.
struct VSplit : ListHook<VSplit>
{
    Vec3 removedPosition;
    Vec3 keptPosition;
    int removedId = 0;
    int keptId = 0;
    int leftId = -1;
    int rightId = -1;
    std::set<RingElement> ring;
};

// Unit normal of the triangle p0, p1, p2 by the right-hand rule, in float with each
// intermediate rounded. A degenerate or overflowing triangle gets (0, 0, 0).
Vec3 ComputeFaceNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// The triangle mesh. It owns every record through its four lists; every other reference
// between records is non-owning.
class Mesh
{
public:
    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    ~Mesh();

    Vec3 boxMin{1000000.0f, 1000000.0f, 1000000.0f};
    Vec3 boxMax{-1000000.0f, -1000000.0f, -1000000.0f};
    Vec3 centroid;  // running mean of the added positions
    int vertexCount = 0;

    RecordList<Face> faces;
    RecordList<Vertex> vertices;
    RecordList<Edge> edges;
    RecordList<VSplit> splits;  // oldest first, most recent last

    EdgeIndex edgeIndex;      // each edge under the key (v0, v1)
    VertexIndex vertexIndex;  // by id; a repeated id keeps the first vertex
    // Every live vertex under its id, repeated ids included: the cost upkeep finds the edges at
    // a set of ids through it. AddVertex enters a vertex, the collapse takes it out.
    std::unordered_multimap<int, Vertex*> verticesById;

    CostQueue costQueue;
    bool fullyOptimized = false;

    // Building. AddVertex always succeeds; AddFace silently ignores a face naming an unknown id.
    Vertex* AddVertex(float x, float y, float z, int id);
    void AddFace(int a, int b, int c);
    Edge* AddEdge(Vertex* v0, Vertex* v1);
    VSplit* AddSplitRecord(const Vec3& removedPosition, const Vec3& keptPosition, int removedId,
                           int keptId, int leftId, int rightId);

    // The edge joining a and b, entered either way round, or none.
    Edge* FindEdge(const Vertex* a, const Vertex* b) const;
    Vertex* FindVertex(int id) const;

    // Normalisation of a freshly read mesh: the mean of the vertices to the origin, then a
    // uniform scale about the origin to the given bounding-box diagonal. Both apply the same
    // change to the positions held in split records, so that a progressive mesh read from a
    // file refines in the same frame as its vertices.
    void CenterAtOrigin();
    void ScaleToSize(float size);

    // Cost-queue upkeep.
    void initializeEdgeCosts();
    void invalidateEdgeCosts(Edge* edge, AffectedIds& affectedIds);
    void recomputeEdgeCosts(const AffectedIds& affectedIds);

    // Edge collapse: v0 is removed, v1 survives at newPosition.
    bool CanCollapseEdge(Edge* edge) const;
    bool CollapseEdge(Edge* edge, Vec3 newPosition);
    void RekeyEdge(Edge* edge, Vertex* newV0, Vertex* newV1);

private:
    // Applies the move to every vertex position and every split-record position, and fits the
    // bounding box to the moved vertices.
    template <class Move>
    void moveAll(Move move);

    std::uint64_t nextEdgeSerial_ = 0;
};
