#pragma once

#include <limits>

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

    // Called by the step after it chose the entry of that cost for a collapse.
    void noteCollapse(float cost);

    // The largest error of a collapse made so far, as a distance in the mesh's units.
    float errorReached() const { return errorReached_; }

    // Why a shrink to the target ended, read after it ended.
    StopReason stopReason(const Mesh& mesh, unsigned int target) const;

private:
    CollapseOptions options_;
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
