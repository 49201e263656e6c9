#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "matrix/matrix4.h"
#include "mesh/edge_index.h"
#include "mesh/record_list.h"
#include "mesh/ring.h"
#include "mesh/small_list.h"
#include "mesh/vec3.h"
#include "mesh/vertex_index.h"
#include "simplify/cost_queue.h"
#include "simplify/quadric.h"

struct Vertex;
struct Edge;
struct Face;
class CollapseRules;

// The edges and the faces a vertex holds without a heap array: the valence of the inner vertices
// of an ordinary triangle mesh.
inline constexpr std::uint32_t ValenceInPlace = 6;

// A vertex keeps the id its file gave it; files and split records speak of vertices by id.
//
// Each list takes 4 bytes short of a multiple of 8, and the fields are ordered so that a smaller
// one fills that room: a mesh of millions of vertices keeps them in 208-byte cells.
struct Vertex : ListHook<Vertex>
{
    // Every edge ending here, in the order the edges were attached.
    [[no_unique_address]] SmallList<Edge*, ValenceInPlace> edges;
    Vec3 position;
    // Every face using this vertex, in the order the faces were attached.
    [[no_unique_address]] SmallList<Face*, ValenceInPlace> faces;
    int id = 0;

    // The ids of the far ends of this vertex's edges, ascending and each once, cached for the
    // common-neighbour test: it then reads two arrays instead of walking every edge to its far
    // end, and for an edge at a vertex of high degree looks the few neighbours of the other end
    // up in it. Every change of the edges list, or of the far end of one of the edges, clears
    // neighbourIdsValid.
    [[no_unique_address]] SmallIdList<ValenceInPlace> neighbourIds;
    const SmallIdList<ValenceInPlace>& sortedNeighbourIds();
    bool neighbourIdsValid = false;

    // Error quadric cache: quadric holds the current quadric only while quadricValid is set.
    bool quadricValid = false;
    SymmetricMatrix4 quadric;

    // The quadric of this vertex: the sum of the plane forms of its faces, cached
    // (simplify/quadric.cpp).
    exmat::Matrix4 getQuadric();
    // The same, as the cache holds it.
    const SymmetricMatrix4& getSymmetricQuadric();
};

// An edge is derived from the faces and never written to a file. A collapse removes v0 and
// keeps v1 (see the drawing at VSplit).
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
    // The cost queue's node for the entry last queued for this edge, through which the upkeep
    // finds the entries naming an id and re-keys them in place; the queue checks that the node
    // is still this edge's.
    std::uint32_t queueNode = UINT32_MAX;

    // The end other than the given one; v0 when the given one is no end of this edge.
    Vertex* otherEnd(const Vertex* end) const { return v0 == end ? v1 : v0; }
    // The linked face other than the given one; face0 when the given one is in neither slot.
    Face* otherFace(const Face* face) const { return face0 == face ? face1 : face0; }

    // Quadric error of collapsing this edge, plus TopologyPenalty when hasBadTopology().
    // Writes optimalPosition on every call. Both are defined in simplify/quadric.cpp.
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

// The ids of the face's corners other than the vertex, which is recognised by identity: the
// element that a face around a removed vertex gives its split record's ring.
RingElement OtherCornerIds(const Face& face, const Vertex* vertex);

// The record of one edge collapse, from which a vertex split undoes it. The collapse of the
// edge E removes its v0, R, and keeps its v1, K. Walking along E from K to R with the faces
// turning counter-clockwise as seen from above, the left vertex vl is on the left:
//
//                       vl
//        left kept    /    \    left removed
//        wing face   /  FL  \   wing face
//                   K---E----R                 FL = (K, R, vl), the left face
//       right kept   \  FR  /   right removed  FR = (R, K, vr), the right face
//        wing face    \    /    wing face
//                       vr
//
// The edges (K, vl) and (K, vr) are the kept wings, (R, vl) and (R, vr) the removed wings; the
// wing faces lie across them from FL and FR. The collapse destroys R, E, FL, FR and the removed
// wings: each removed wing face takes its side's kept wing where it held the removed one, and
// every other face and edge of R passes to K. The split re-creates R, moves back onto it the
// faces of K whose other corners the ring names, and re-creates FL and FR in the corner orders
// above. GetVertex (simplify/simplify_step.h) tells the sides apart by the order face0 of E
// runs its ends.
struct VSplit : ListHook<VSplit>
{
    Vec3 removedPosition;  // R before the collapse
    Vec3 keptPosition;     // K before the collapse
    int removedId = 0;
    int keptId = 0;
    int leftId = -1;   // vl, or -1 when there is no left face
    int rightId = -1;  // vr, or -1 when there is no right face
    Ring ring;         // OtherCornerIds of every face of R before the collapse
};

// Unit normal of the triangle p0, p1, p2 by the right-hand rule, in float with each
// intermediate rounded. A degenerate or overflowing triangle gets (0, 0, 0).
Vec3 ComputeFaceNormal(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// What centring did: every position p became p * prescale - mean, in float. The prescale is
// 1 unless taking the mean off would have overflowed float, and then 0.5.
struct Centring
{
    float prescale = 1.0f;
    Vec3 mean;
};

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

    EdgeIndex edgeIndex;  // each edge under the key (v0, v1)
    // By id; a repeated id keeps the first vertex. Every live vertex is also among the live
    // vertices of its id there: AddVertex enters it, the collapse takes it out.
    VertexIndex vertexIndex;

    CostQueue costQueue;
    bool fullyOptimized = false;
    // Opt-in rules for the costs queued and the collapses made, owned by the caller; none keeps
    // the plain algorithm. Set before initializeEdgeCosts.
    CollapseRules* collapseRules = nullptr;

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
    // file refines in the same frame as its vertices. Finite positions stay finite: a mesh
    // that would overflow float when centred is halved first, a diagonal or factor beyond
    // float is worked out in double, and a record position beyond float's range after scaling
    // is held at the largest float of its sign. All vertices in one point are not scaled.
    // Each returns what it applied, so that a caller can map positions back to the file.
    Centring CenterAtOrigin();
    // The factor applied: 1 when the positions were left as they were.
    double ScaleToSize(float size);

    // Cost-queue upkeep. The ranking computes costs on the given number of threads (0: one per
    // core); the result is the same with any number.
    void initializeEdgeCosts(unsigned threads = 0);
    void invalidateEdgeCosts(Edge* edge, AffectedIds& affectedIds);
    void recomputeEdgeCosts(const AffectedIds& affectedIds);

    // Edge collapse, defined and described in simplify/edge_collapse.*: v0 is removed, v1
    // survives at newPosition.
    bool CanCollapseEdge(Edge* edge) const;
    bool CollapseEdge(Edge* edge, Vec3 newPosition);
    void RekeyEdge(Edge* edge, Vertex* newV0, Vertex* newV1);

private:
    // Applies the move to every vertex position and every split-record position, and fits the
    // bounding box to the moved vertices.
    template <class Move>
    void moveAll(Move move);
    // True when the test holds for a vertex position or a split-record position.
    template <class Test>
    bool anyPosition(Test test) const;

    std::uint64_t nextEdgeSerial_ = 0;
};
