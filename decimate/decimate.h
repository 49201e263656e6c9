#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mesh/indexed_mesh.h"
#include "mesh/vec3.h"

// The pipeline engine: quadric-error edge collapses on flat arrays addressed by 32-bit indices,
// sound by default (Garland and Heckbert's quadrics accumulated from every input face merged
// into a vertex, the link condition, a normal-flip check, borders kept by boundary planes) and
// recorded as vertex splits that the viewer's line format replays. Nothing here depends on the
// viewer's records: the mesh goes in as arrays and comes out as arrays.
namespace decimate
{

using Triangle = std::array<std::uint32_t, 3>;

// No vertex, face or record.
inline constexpr std::uint32_t None = UINT32_MAX;

enum class StopReason
{
    Target,
    ErrorLimit,
    NoCollapseLeft,
};

// Attribute values carried by the face corners beside the positions. A wedge is one vertex with
// one set of values; every corner of a face names one wedge of its vertex. Corners of one vertex
// with different values are different wedges of it, so a texture seam, a hard edge or a colour
// border is a seam of wedges, never a tear. Faces of different materials or parts must not share
// a wedge (the caller splits such wedges), which makes every material border a seam too.
struct Wedges
{
    std::uint32_t stride = 0;           // floats per wedge
    std::vector<std::uint32_t> vertex;  // per wedge, its vertex
    std::vector<float> values;          // per wedge, stride floats
    std::vector<Triangle> corners;      // per face, the wedge of each corner in the face's order
    // Per float of a wedge, its weight in the error, in the mesh's units: a difference of 1
    // over a face costs as much as a distance of the weight off its plane (0: the float is
    // interpolated with the others but not weighed).
    std::vector<float> weights;
    // The first of three floats that hold a unit normal, renormalised when a collapse places
    // the values anew; None when there is none.
    std::uint32_t normalOffset = None;
};

struct Options
{
    // Collapses go on while more faces than this are left.
    std::uint32_t targetFaces = 0;
    // No collapse whose error (the distance bound of its quadric, in the mesh's units) exceeds
    // this is made.
    std::optional<double> maxError;
    // Border vertices (and those of non-manifold edges, always) neither move nor go.
    bool keepBorders = false;
    // No collapse turns a face that survives it by more than this many degrees.
    double maxNormalChange = 90.0;
    // Vertices that neither move nor go, one flag per vertex of the mesh (empty: none), for
    // the cuts between blocks simplified apart.
    std::vector<std::uint8_t> locked;
    // Keep what the vertex splits need; off, a run takes less memory and records nothing.
    bool record = true;
    // Called after every collapse with the number of faces left (a caller that draws progress
    // thins the calls out itself).
    std::function<void(std::size_t faces)> progress;
    // Called after every collapse with the state as it stands, for checkers in tests.
    std::function<void(const struct Result&)> afterCollapse;
    // The corners' attribute values, or null for positions alone; the caller keeps them alive
    // for the run.
    const Wedges* wedges = nullptr;
};

// One collapse, undone by a vertex split. The removed vertex R went into the kept vertex K (the
// drawing at VSplit in mesh/mesh.h names the rest): the faces on the edge, FL holding K then R
// in its winding and FR holding R then K, went with it, and every other face of R passed to K.
struct Collapse
{
    std::uint32_t removed = None;
    std::uint32_t kept = None;
    Vec3 keptPosition;   // K before the collapse; R keeps its position in Result::positions
    float error = 0.0f;  // the collapse's error, in the mesh's units
    std::uint32_t leftFace = None;
    std::uint32_t rightFace = None;
    // The faces that passed from R to K are Result::moved[movedBegin, next record's movedBegin).
    std::uint32_t movedBegin = 0;
};

// What a collapse changed of the wedges, for its vertex split: the moved faces' corners that now
// name a wedge of K each named a wedge of R before, given by the pairs
// Result::wedgePairs[pairBegin, next record's pairBegin) as {R's wedge, K's wedge}, one-to-one;
// every wedge of R is in a pair and went with R. The values of K's wedges that the collapse
// changed were Result::keptValues at Result::keptWedges[keptBegin, next record's keptBegin),
// stride floats each in that order.
struct WedgeRecord
{
    std::uint32_t pairBegin = 0;
    std::uint32_t keptBegin = 0;
};

struct Result
{
    // Every input vertex: a live one where it ends, a removed one where it was removed.
    std::vector<Vec3> positions;
    // Every input face: a live one on its corners as they end, a removed one as it was removed.
    std::vector<Triangle> triangles;
    std::vector<std::uint8_t> faceAlive;
    std::vector<std::uint8_t> vertexAlive;  // a vertex of no face stays alive
    std::size_t liveFaces = 0;
    std::size_t liveVertices = 0;

    std::vector<Collapse> collapses;  // oldest first
    std::vector<std::uint32_t> moved;

    StopReason stopReason = StopReason::NoCollapseLeft;
    double errorReached = 0.0;  // the largest error of a collapse made, in the mesh's units

    // With wedges (all empty without): every input wedge, a live one as it ends, a removed one
    // as it was removed; every face's corners on wedges, as it ends or as it was removed; and
    // one record a collapse, beside collapses.
    std::uint32_t wedgeStride = 0;
    std::vector<std::uint32_t> wedgeVertex;
    std::vector<float> wedgeValues;
    std::vector<std::uint8_t> wedgeAlive;
    std::vector<Triangle> corners;
    std::vector<WedgeRecord> wedgeRecords;
    std::vector<std::array<std::uint32_t, 2>> wedgePairs;
    std::vector<std::uint32_t> keptWedges;
    std::vector<float> keptValues;

    // The faces that the record's split gives back to its removed vertex.
    std::size_t movedEnd(std::size_t record) const
    {
        return record + 1 < collapses.size() ? collapses[record + 1].movedBegin : moved.size();
    }
};

// Simplifies the mesh until options.targetFaces faces are left, the error limit would be passed
// or no collapse is allowed. The same mesh and options give the same result on every run and
// machine: ties between equal costs go to the lower vertex indices. Faces that name a vertex
// twice or a vertex that does not exist are refused by the caller (see Validate).
// options.locked, when given, has one flag per vertex.
Result Simplify(const IndexedMesh& mesh, const Options& options);
// The same, taking the mesh's positions and triangles as soon as the engine holds its own
// copies, so that a large mesh is not held twice; its ids are left to the caller.
Result Simplify(IndexedMesh&& mesh, const Options& options);

// The first problem of the mesh in words (a face naming a vertex beyond the positions or one
// vertex twice, a position that is not finite), or "" when Simplify may take it.
std::string Validate(const IndexedMesh& mesh);

// The first problem of the wedges for the mesh in words (sizes that do not match, a corner on
// a wedge of another vertex, a wedge on no face, a value or weight that is not finite, a
// negative weight, a normal beyond the stride), or "" when Simplify may take them.
std::string ValidateWedges(const IndexedMesh& mesh, const Wedges& wedges);

}  // namespace decimate
