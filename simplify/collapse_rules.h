#pragma once

#include <limits>
#include <unordered_map>

class Mesh;
struct Edge;
struct Vertex;

// What a caller may ask of a simplification beyond the plain quadric order. Each option only
// ever refuses or re-costs collapses; none of them is on by default.
struct CollapseOptions
{
    // No collapse removes or moves a vertex on a border (an edge with other than two faces).
    bool keepBorders = false;
    // No collapse turns a face that survives it by more than maxNormalChangeDegrees.
    bool noFlips = false;
    float maxNormalChangeDegrees = 90.0f;
    // No collapse whose error exceeds this distance, in the mesh's own units, is made.
    float maxError = std::numeric_limits<float>::infinity();
    // Each vertex keeps the planes of every face that ever met it, summed in double, and an
    // edge goes to the best point of its ends' sum that stays near the edge.
    bool accumulateQuadrics = false;
};

// The sum of squared distances to a set of planes, as a symmetric 4x4 form held by its upper
// triangle in the order of SymmetricMatrix4, in double.
struct PlaneSum
{
    double upper[10] = {};

    PlaneSum& operator+=(const PlaneSum& other);
    // The summed squared distance of the point to the planes.
    double at(double x, double y, double z) const;
};

enum class StopReason
{
    TargetReached,
    ErrorLimit,
    NoCollapseLeft,
};

// The options as the cost upkeep and the simplification step apply them. A mesh carries them
// through Mesh::collapseRules, set before initializeEdgeCosts since they decide what is queued;
// without them (the default) every cost and every choice is the plain algorithm's.
//
// Borders are locked rather than weighted with boundary quadrics: the plain cost already keeps
// edges along a border out of the queue (their ends share one neighbour), so a border only ever
// changes through an edge that leaves it, and locking refuses exactly those collapses instead of
// making them dearer. A border's vertices, edges and positions come out exactly as they went in.
class CollapseRules
{
public:
    explicit CollapseRules(const CollapseOptions& options);

    // The cost the upkeep queues for the edge, writing its optimalPosition like
    // computeEdgeCost. With keepBorders, an edge whose removed end is on a border is never
    // queued, and one whose kept end alone is on a border collapses onto the kept end where it
    // stands.
    float edgeCost(Edge& edge) const;

    // Whether the step may collapse the edge (which CanCollapseEdge accepted) to its
    // optimalPosition. A refused edge leaves the queue; the upkeep queues it again as soon as a
    // collapse or split changes a vertex around it, which is all its verdict depends on.
    bool allowsCollapse(const Edge& edge) const;

    // Called by the step before it takes the cheapest entry, of that cost: false stops the
    // step before a collapse whose error exceeds the limit. The queue is ordered by cost, so no
    // later entry could be taken instead.
    bool admitsCost(float cost);

    // Called by the step after it chose the edge, at that cost, for a collapse and before it
    // collapses it.
    void noteCollapse(const Edge& edge, float cost);

    // The largest error of a collapse made so far, as a distance in the mesh's units.
    float errorReached() const { return errorReached_; }

    // Why a shrink to the target ended, read after it ended.
    StopReason stopReason(const Mesh& mesh, unsigned int target) const;

private:
    // The planes a vertex stands for: those it holds, else those of its faces as they stand.
    // Only read while the edges are ranked, on several threads.
    PlaneSum planesOf(const Vertex& vertex) const;
    float accumulatedCost(Edge& edge, bool keptStays) const;
    // IsOnBorder, answered for a vertex of high degree from borders_ when it is there.
    bool onBorder(const Vertex& vertex) const;

    CollapseOptions options_;
    // The planes of every vertex around a collapse made so far, taken before the collapse
    // changed any of its faces, and summed into the kept end; an entry leaves with its vertex.
    // A vertex has its faces' planes until a collapse next to it.
    std::unordered_map<const Vertex*, PlaneSum> gathered_;
    // Whether a vertex that kept an end of a collapse and has many edges is on a border. With
    // borders kept no collapse changes that for any vertex (it removes an inner vertex, whose
    // edges all have two faces, and a kept wing keeps its count), and a vertex split undoes
    // one; so an answer holds for the vertex's life, and a costly walk over the edges of a
    // vertex of high degree, met by every edge of it in turn, is made once.
    std::unordered_map<const Vertex*, bool> borders_;
    float cosMaxNormalChange_;
    float errorReached_ = 0.0f;
    bool stoppedAtLimit_ = false;
};

// The error of a collapse of the given cost as a distance: the root of its quadric error, the
// sum of squared distances from the new position to the planes around both ends. It bounds the
// distance to each of those planes.
float CollapseError(float cost);

// True when an edge ending at the vertex has other than two faces.
bool IsOnBorder(const Vertex& vertex);
