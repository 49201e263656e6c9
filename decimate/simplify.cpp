// Garland and Heckbert, "Surface Simplification Using Quadric Error Metrics" (SIGGRAPH 1997):
// every vertex carries the sum of the squared-distance forms of the planes of the input faces
// merged into it, and the cheapest edge under that sum collapses first.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "decimate/decimate.h"
#include "matrix/plane_optimum.h"
#include "mesh/bounds.h"

namespace decimate
{
namespace
{

// Above this many faces around a vertex its walks cost more than they are worth: such a vertex
// (a fan's hub) is kept as it stands.
constexpr std::size_t MaxDegree = 64;

// Below this ratio of the determinant to the cube of the trace the planes leave the optimum
// free along a line or a plane (a crease, a flat patch), and it is not sought. Of 1e-8, 1e-9,
// 3e-10 and 1e-10, 3e-10 and below gave the smallest Hausdorff distances on the samples.
constexpr double SingularRatio = 3e-10;

// The weight of the plane that stands across a border edge, against 1 for a face's plane: it
// keeps border vertices on their border line as firmly as a crease.
constexpr double BorderWeight = 1.0;

// A collapse that leaves a face with less than this share of its former area (in the square of
// its normal's length) is refused: the face would be a sliver.
constexpr double MinAreaShare = 1e-12;

// The symmetric 4x4 form x^T Q x of a set of planes, by its upper triangle row by row:
// xx xy xz xw yy yz yw zz zw ww.
struct Quadric
{
    double q[10] = {};

    void addPlane(const double n[3], double d, double weight)
    {
        const double p[4] = {n[0], n[1], n[2], d};
        int k = 0;
        for (int r = 0; r < 4; ++r)
        {
            for (int c = r; c < 4; ++c) q[k++] += weight * p[r] * p[c];
        }
    }
    Quadric operator+(const Quadric& other) const
    {
        Quadric sum;
        for (int k = 0; k < 10; ++k) sum.q[k] = q[k] + other.q[k];
        return sum;
    }
    Quadric& operator+=(const Quadric& other)
    {
        for (int k = 0; k < 10; ++k) q[k] += other.q[k];
        return *this;
    }
    double at(const double p[3]) const
    {
        const double x = p[0], y = p[1], z = p[2];
        const double value = x * (q[0] * x + 2 * (q[1] * y + q[2] * z + q[3])) +
                             y * (q[4] * y + 2 * (q[5] * z + q[6])) + z * (q[7] * z + 2 * q[8]) +
                             q[9];
        return std::max(value, 0.0);
    }
};

enum class Kind : std::uint8_t
{
    Interior,  // one closed fan of faces
    Border,    // one open fan, its first and last edge on the border
    Seam,      // one closed fan whose corners name two wedges, each on one unbroken arc
    Locked,    // anything else: non-manifold, a fan's hub, several fans, no face, a seam's end
};

// An edge's cost as it was when both ends had the versions noted (their low 16 bits).
struct Entry
{
    float cost;
    std::uint32_t a;
    std::uint32_t b;
    std::uint16_t versionA;
    std::uint16_t versionB;
};

// A mix of an edge's vertex indices, which orders edges of equal cost (the many of a flat
// patch) across the mesh rather than along the vertices' curve: in curve order each collapse
// would be followed by one of its neighbours, and one vertex would swallow a whole patch.
std::uint32_t TieOrder(const Entry& e)
{
    std::uint64_t h = (static_cast<std::uint64_t>(e.a) << 32 | e.b) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint32_t>(h >> 32);
}

// The cheapest entry first; equal costs go by the mix of the vertex indices, then the lower
// indices.
bool Later(const Entry& x, const Entry& y)
{
    if (x.cost != y.cost)
        return x.cost > y.cost;
    const std::uint32_t tx = TieOrder(x);
    const std::uint32_t ty = TieOrder(y);
    if (tx != ty)
        return tx > ty;
    if (x.a != y.a)
        return x.a > y.a;
    return x.b > y.b;
}

// A four-way heap of entries, the cheapest on top: half the levels of a binary heap, and a
// node's children side by side in one or two cache lines, so a pop meets half the misses.
class EntryHeap
{
public:
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return entries_.capacity(); }
    const Entry& top() const { return entries_.front(); }
    void reserve(std::size_t count) { entries_.reserve(count); }
    // Adds without ordering; make() orders what was added so.
    void add(const Entry& entry) { entries_.push_back(entry); }
    void make()
    {
        for (std::size_t i = entries_.size() / 4 + 1; i-- > 0;) siftDown(i);
    }
    void push(const Entry& entry)
    {
        entries_.push_back(entry);
        std::size_t at = entries_.size() - 1;
        const Entry moving = entries_[at];
        while (at > 0)
        {
            const std::size_t parent = (at - 1) / 4;
            if (!Later(entries_[parent], moving))
                break;
            entries_[at] = entries_[parent];
            at = parent;
        }
        entries_[at] = moving;
    }
    Entry pop()
    {
        const Entry top = entries_.front();
        entries_.front() = entries_.back();
        entries_.pop_back();
        if (!entries_.empty())
            siftDown(0);
        return top;
    }
    // Keeps the entries the test accepts, in heap order again.
    template <class Keep>
    void filter(Keep keep)
    {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&keep](const Entry& e) { return !keep(e); }),
                       entries_.end());
        make();
    }

private:
    void siftDown(std::size_t at)
    {
        const std::size_t count = entries_.size();
        const Entry moving = entries_[at];
        for (;;)
        {
            const std::size_t first = 4 * at + 1;
            if (first >= count)
                break;
            std::size_t best = first;
            const std::size_t last = std::min(first + 4, count);
            for (std::size_t child = first + 1; child < last; ++child)
            {
                if (Later(entries_[best], entries_[child]))
                    best = child;
            }
            if (!Later(moving, entries_[best]))
                break;
            entries_[at] = entries_[best];
            at = best;
        }
        entries_[at] = moving;
    }

    std::vector<Entry> entries_;
};

void ToDouble(const Vec3& v, double out[3])
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

Vec3 ToFloat(const double p[3])
{
    return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// The cross product of the triangle's two edges from its first corner, in double.
void AreaNormal(const double a[3], const double b[3], const double c[3], double n[3])
{
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
}

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// What a walk around one vertex finds: its live faces and its neighbours, each neighbour with
// the number of faces it shares with the vertex.
struct Ring
{
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> neighbours;  // sorted, each once
    std::vector<std::uint8_t> shared;       // faces on the edge to each neighbour

    std::uint32_t sharedWith(std::uint32_t vertex) const
    {
        const auto at = std::lower_bound(neighbours.begin(), neighbours.end(), vertex);
        if (at == neighbours.end() || *at != vertex)
            return 0;
        return shared[static_cast<std::size_t>(at - neighbours.begin())];
    }
};

// How the edge from a vertex to a neighbour may collapse.
struct Plan
{
    std::uint32_t removed = None;
    std::uint32_t kept = None;
    bool placed = false;  // the kept vertex moves to the planes' best point; else it stays
    // With wedges: the faces on the edge and, on each, the wedge of R and of K; R's wedge on a
    // face goes into K's wedge on that face.
    std::uint32_t edgeFaces = 0;
    std::uint32_t removedWedge[2] = {None, None};
    std::uint32_t keptWedge[2] = {None, None};
};

// The box of a set of positions, in float as they stand.
struct Box
{
    float low[3] = {INFINITY, INFINITY, INFINITY};
    float high[3] = {-INFINITY, -INFINITY, -INFINITY};

    void add(const Vec3& p)
    {
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k)
        {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
        }
    }
    Box operator|(const Box& other) const
    {
        Box both;
        for (int k = 0; k < 3; ++k)
        {
            both.low[k] = std::min(low[k], other.low[k]);
            both.high[k] = std::max(high[k], other.high[k]);
        }
        return both;
    }
    bool holds(const double p[3]) const
    {
        for (int k = 0; k < 3; ++k)
        {
            if (!(low[k] <= p[k] && p[k] <= high[k]))
                return false;
        }
        return true;
    }
};

class Simplifier
{
public:
    Simplifier(std::vector<Vec3> positions, std::vector<Triangle> triangles,
               std::vector<std::uint8_t> locked, const Options& options, Result& result)
        : options_(options), result_(result), locked_(std::move(locked))
    {
        result_.positions = std::move(positions);
        result_.triangles = std::move(triangles);
        result_.faceAlive.assign(result_.triangles.size(), 1);
        result_.vertexAlive.assign(result_.positions.size(), 1);
        result_.liveFaces = result_.triangles.size();
        result_.liveVertices = result_.positions.size();
        cosMaxTurn_ = std::cos(options.maxNormalChange * std::numbers::pi / 180.0);
        wedges_ = options.wedges;
    }

    void run();

private:
    void linkCorners();
    void walk(std::uint32_t vertex, Ring& ring);
    void fillFaceQuadrics();
    void classifyVertices();
    void addUprightPlane(std::uint32_t v, std::uint32_t n, std::uint32_t face);
    // With wedges: the attribute sums, the corner counts and each vertex's wedges, and the seam
    // kinds with their planes.
    void fillWedgeSums();
    void classifyWedges();
    std::uint32_t wedgeAt(std::uint32_t face, std::uint32_t vertex) const;
    bool priceWithWedges(const Plan& chosen, const Quadric& q, const Box& box, double position[3],
                         double& cost) const;
    void mergeSums(const Plan& plan) const;
    Quadric placedForm(const Plan& plan) const;
    bool wedgesHold(const Plan& plan, const Ring& ringR) const;
    void collapseWedges(const Plan& plan, const double position[3]);
    Plan plan(std::uint32_t a, std::uint32_t b, const Ring& ringA) const;
    bool price(std::uint32_t a, std::uint32_t b, const Ring& ringA, const Box& box, Plan& chosen,
               double position[3], double& cost) const;
    // The box of the ring's neighbours, and of a vertex's neighbours without a walk.
    Box boxOf(const Ring& ring) const;
    Box boxAround(std::uint32_t vertex) const;
    void placement(const Quadric& q, std::uint32_t kept, std::uint32_t removed, const Box& box,
                   double position[3]) const;
    bool linkHolds(const Plan& plan, const Ring& ringR, const Ring& ringK) const;
    bool keepsNormals(const Plan& plan, const Ring& ringR, const Ring& ringK,
                      const double position[3]) const;
    void collapse(const Plan& plan, const Ring& ringR, const double position[3], double error);
    void pushEdgesOf(std::uint32_t vertex);
    void push(std::uint32_t a, std::uint32_t b, float cost);
    // Whether no collapse changed either end since the entry was made.
    bool isCurrent(const Entry& e) const
    {
        return result_.vertexAlive[e.a] && result_.vertexAlive[e.b] &&
               static_cast<std::uint16_t>(version_[e.a]) == e.versionA &&
               static_cast<std::uint16_t>(version_[e.b]) == e.versionB;
    }

    const Options& options_;
    Result& result_;
    // options_.locked in the engine's order of the vertices.
    std::vector<std::uint8_t> locked_;
    double cosMaxTurn_ = 0.0;

    // Each face corner c = 3 f + k is linked into the list of its vertex; dead faces' corners
    // are dropped from a list when a walk meets them.
    std::vector<std::uint32_t> head_;
    std::vector<std::uint32_t> next_;
    std::vector<Quadric> quadrics_;
    std::vector<Kind> kinds_;
    // A vertex with an edge refused for its neighbourhood, priced again when that changes.
    std::vector<std::uint8_t> refused_;
    // Counts the collapses that moved each vertex or changed its planes: an entry made before
    // is out of date and passed over when it comes up.
    std::vector<std::uint32_t> version_;
    EntryHeap heap_;
    std::size_t swept_ = 0;  // the heap's size after the last sweep

    Ring ringA_, ringB_, ringScratch_;

    // With wedges (null without): the caller's layout and weights; the wedges themselves are
    // result_'s, on the engine's numbering of vertices and faces.
    const Wedges* wedges_ = nullptr;
    // Per wedge, Hoppe's sums: for each float the weighted sum over the wedge's faces of
    // (g, d), the gradient and offset of the float's linear interpolation on the face, then the
    // summed face weight; SumStride doubles a wedge.
    std::vector<double> sums_;
    std::uint32_t sumStride_ = 0;
    std::vector<double> weight2_;          // per float, its weight squared
    std::vector<std::uint32_t> wedgeUse_;  // live corners naming each wedge
    // Each vertex's wedges, wedgeList_[wedgeBegin_[v], wedgeBegin_[v + 1]): a vertex keeps its
    // wedges while it lives, since every collapse pairs all of R's with K's.
    std::vector<std::uint32_t> wedgeBegin_;
    std::vector<std::uint32_t> wedgeList_;
    // The sums of K's wedges as a collapse would leave them, in K's order.
    mutable std::vector<double> merged_;
};

void Simplifier::linkCorners()
{
    const std::size_t corners = result_.triangles.size() * 3;
    head_.assign(result_.positions.size(), None);
    next_.assign(corners, None);
    // Linked from the last corner back, so that each list runs in face order.
    for (std::size_t c = corners; c-- > 0;)
    {
        const std::uint32_t v = result_.triangles[c / 3][c % 3];
        next_[c] = head_[v];
        head_[v] = static_cast<std::uint32_t>(c);
    }
}

void Simplifier::walk(std::uint32_t vertex, Ring& ring)
{
    ring.faces.clear();
    ring.neighbours.clear();
    ring.shared.clear();
    std::uint32_t* link = &head_[vertex];
    while (*link != None)
    {
        const std::uint32_t c = *link;
        const std::uint32_t f = c / 3;
        if (!result_.faceAlive[f] || result_.triangles[f][c % 3] != vertex)
        {
            *link = next_[c];
            continue;
        }
        ring.faces.push_back(f);
        const Triangle& t = result_.triangles[f];
        ring.neighbours.push_back(t[(c + 1) % 3]);
        ring.neighbours.push_back(t[(c + 2) % 3]);
        link = &next_[c];
    }
    // Rings are short: an insertion sort beats the general one there.
    for (std::size_t i = 1; i < ring.neighbours.size(); ++i)
    {
        const std::uint32_t value = ring.neighbours[i];
        std::size_t j = i;
        for (; j > 0 && ring.neighbours[j - 1] > value; --j)
            ring.neighbours[j] = ring.neighbours[j - 1];
        ring.neighbours[j] = value;
    }
    std::size_t out = 0;
    for (std::size_t k = 0; k < ring.neighbours.size();)
    {
        std::size_t end = k;
        while (end < ring.neighbours.size() && ring.neighbours[end] == ring.neighbours[k]) ++end;
        ring.neighbours[out++] = ring.neighbours[k];
        ring.shared.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(end - k, 255)));
        k = end;
    }
    ring.neighbours.resize(out);
}

void Simplifier::fillFaceQuadrics()
{
    quadrics_.assign(result_.positions.size(), Quadric{});
    for (const Triangle& t : result_.triangles)
    {
        double p[3][3];
        for (int k = 0; k < 3; ++k) ToDouble(result_.positions[t[k]], p[k]);
        double n[3];
        AreaNormal(p[0], p[1], p[2], n);
        const double length = std::sqrt(Dot(n, n));
        if (!(length > 0.0) || !std::isfinite(length))
            continue;
        for (double& c : n) c /= length;
        // Planes by unit normal, not by area: a large face does not outweigh the small ones
        // around it, which keeps the far points of a flat region from drifting.
        const double d = -Dot(n, p[0]);
        for (const std::uint32_t v : t) quadrics_[v].addPlane(n, d, 1.0);
    }
}

// Each vertex by its fan: the faces around it, chained corner to corner, form one closed cycle
// (inside), one open path (on the border), or something else (kept as it stands). Border
// vertices get the plane across each of their border edges.
void Simplifier::classifyVertices()
{
    kinds_.assign(result_.positions.size(), Kind::Locked);
    Ring& ring = ringScratch_;
    std::vector<std::uint32_t> after;
    std::vector<std::uint32_t> before;
    for (std::uint32_t v = 0; v < result_.positions.size(); ++v)
    {
        walk(v, ring);
        if (ring.faces.empty() || ring.faces.size() > MaxDegree || (!locked_.empty() && locked_[v]))
            continue;
        std::size_t borderEdges = 0;
        bool manifold = true;
        after.clear();
        before.clear();
        for (const std::uint32_t f : ring.faces)
        {
            const Triangle& t = result_.triangles[f];
            const int k = t[0] == v ? 0 : t[1] == v ? 1 : 2;
            after.push_back(t[(k + 1) % 3]);
            before.push_back(t[(k + 2) % 3]);
        }
        for (std::size_t i = 0; i < ring.neighbours.size(); ++i)
        {
            const std::uint32_t n = ring.neighbours[i];
            const auto asAfter = std::count(after.begin(), after.end(), n);
            const auto asBefore = std::count(before.begin(), before.end(), n);
            if (asAfter > 1 || asBefore > 1)
                manifold = false;
            if (asAfter + asBefore == 1)
                ++borderEdges;
        }
        if (!manifold || (borderEdges != 0 && borderEdges != 2))
            continue;
        // Chain the fan: the face whose "before" corner is this face's "after" corner follows.
        // One chain through every face is one fan.
        std::size_t start = 0;
        if (borderEdges == 2)
        {
            // An open fan starts at the face whose "before" corner no face has as "after".
            for (std::size_t i = 0; i < before.size(); ++i)
            {
                if (std::find(after.begin(), after.end(), before[i]) == after.end())
                    start = i;
            }
        }
        std::size_t chained = 1;
        for (std::size_t at = start;;)
        {
            const auto follower = std::find(before.begin(), before.end(), after[at]);
            if (follower == before.end())
                break;
            at = static_cast<std::size_t>(follower - before.begin());
            if (at == start)
                break;
            ++chained;
            if (chained > ring.faces.size())
                break;
        }
        if (chained != ring.faces.size())
            continue;
        kinds_[v] = borderEdges == 0 ? Kind::Interior : Kind::Border;
        if (borderEdges == 0)
            continue;
        // The plane through each border edge, upright on its face.
        for (std::size_t i = 0; i < ring.faces.size(); ++i)
        {
            for (const std::uint32_t n : {after[i], before[i]})
            {
                if (ring.sharedWith(n) == 1)
                    addUprightPlane(v, n, ring.faces[i]);
            }
        }
    }
}

void Simplifier::addUprightPlane(std::uint32_t v, std::uint32_t n, std::uint32_t face)
{
    const Triangle& t = result_.triangles[face];
    double p[3][3];
    for (int k = 0; k < 3; ++k) ToDouble(result_.positions[t[k]], p[k]);
    double normal[3];
    AreaNormal(p[0], p[1], p[2], normal);
    double a[3];
    double b[3];
    ToDouble(result_.positions[v], a);
    ToDouble(result_.positions[n], b);
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double across[3] = {e[1] * normal[2] - e[2] * normal[1], e[2] * normal[0] - e[0] * normal[2],
                        e[0] * normal[1] - e[1] * normal[0]};
    const double length = std::sqrt(Dot(across, across));
    if (!(length > 0.0) || !std::isfinite(length))
        return;
    for (double& c : across) c /= length;
    quadrics_[v].addPlane(across, -Dot(across, a), BorderWeight);
}

std::uint32_t Simplifier::wedgeAt(std::uint32_t face, std::uint32_t vertex) const
{
    const Triangle& t = result_.triangles[face];
    return result_.corners[face][t[0] == vertex ? 0 : t[1] == vertex ? 1 : 2];
}

// Hoppe, "New Quadric Metric for Simplifying Meshes with Appearance Attributes" (1999), in its
// compact form: on each face every float is a linear function g . p + d of the position, with g
// in the face's plane; a wedge sums the faces' (g, d) and their weights, and the part of the
// error that does not depend on the float's value is folded into the vertex's 4x4 form. A face
// weighs its area over the mean face area, so that a face weighs about as much as its plane.
void Simplifier::fillWedgeSums()
{
    const std::uint32_t stride = wedges_->stride;
    const std::size_t wedgeCount = result_.wedgeVertex.size();
    sumStride_ = 4 * stride + 1;
    sums_.assign(wedgeCount * sumStride_, 0.0);
    weight2_.resize(stride);
    for (std::uint32_t j = 0; j < stride; ++j)
        weight2_[j] = static_cast<double>(wedges_->weights[j]) * wedges_->weights[j];
    double totalArea = 0.0;
    std::size_t counted = 0;
    for (const Triangle& t : result_.triangles)
    {
        double p[3][3];
        for (int k = 0; k < 3; ++k) ToDouble(result_.positions[t[k]], p[k]);
        double n[3];
        AreaNormal(p[0], p[1], p[2], n);
        const double area = std::sqrt(Dot(n, n)) / 2.0;
        if (area > 0.0 && std::isfinite(area))
        {
            totalArea += area;
            ++counted;
        }
    }
    const double meanArea = counted > 0 && totalArea > 0.0 ? totalArea / counted : 1.0;
    const float* values = result_.wedgeValues.data();
    for (std::size_t f = 0; f < result_.triangles.size(); ++f)
    {
        const Triangle& t = result_.triangles[f];
        const Triangle& c = result_.corners[f];
        double p[3][3];
        for (int k = 0; k < 3; ++k) ToDouble(result_.positions[t[k]], p[k]);
        double n[3];
        AreaNormal(p[0], p[1], p[2], n);
        const double length2 = Dot(n, n);
        const double weight = std::sqrt(length2) / 2.0 / meanArea;
        if (!(length2 > 0.0) || !std::isfinite(weight))
            continue;
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        // g . e1 = s1 - s0, g . e2 = s2 - s0 and g . n = 0 give g = ((s1 - s0) e2 x n +
        // (s2 - s0) n x e1) / |n|^2.
        const double u[3] = {e2[1] * n[2] - e2[2] * n[1], e2[2] * n[0] - e2[0] * n[2],
                             e2[0] * n[1] - e2[1] * n[0]};
        const double w[3] = {n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2],
                             n[0] * e1[1] - n[1] * e1[0]};
        for (std::uint32_t j = 0; j < stride; ++j)
        {
            const double s0 = values[std::size_t{c[0]} * stride + j];
            const double s1 = values[std::size_t{c[1]} * stride + j];
            const double s2 = values[std::size_t{c[2]} * stride + j];
            double g[3];
            for (int k = 0; k < 3; ++k) g[k] = ((s1 - s0) * u[k] + (s2 - s0) * w[k]) / length2;
            const double d = s0 - Dot(g, p[0]);
            for (int k = 0; k < 3; ++k)
            {
                double* b = &sums_[std::size_t{c[k]} * sumStride_ + 4 * j];
                for (int r = 0; r < 3; ++r) b[r] += weight * g[r];
                b[3] += weight * d;
                if (weight2_[j] > 0.0)
                    quadrics_[t[k]].addPlane(g, d, weight * weight2_[j]);
            }
        }
        for (int k = 0; k < 3; ++k) sums_[std::size_t{c[k]} * sumStride_ + 4 * stride] += weight;
    }
    wedgeUse_.assign(wedgeCount, 0);
    for (const Triangle& c : result_.corners)
    {
        for (const std::uint32_t w : c) ++wedgeUse_[w];
    }
    wedgeBegin_.assign(result_.positions.size() + 1, 0);
    for (const std::uint32_t v : result_.wedgeVertex) ++wedgeBegin_[v + 1];
    for (std::size_t v = 0; v < result_.positions.size(); ++v) wedgeBegin_[v + 1] += wedgeBegin_[v];
    wedgeList_.resize(wedgeCount);
    std::vector<std::uint32_t> at(wedgeBegin_.begin(), wedgeBegin_.end() - 1);
    for (std::uint32_t w = 0; w < wedgeCount; ++w) wedgeList_[at[result_.wedgeVertex[w]]++] = w;
}

// A vertex of one wedge keeps its kind unless a seam ends there (an edge whose faces name
// different wedges at its other end); an inner vertex of two wedges on two unbroken arcs is on
// a seam, which it may only run along; any other vertex of several wedges stays. A seam vertex
// gets the plane through each of its two seam edges upright on each face there, as a border
// vertex does, so that it moves along its seam.
void Simplifier::classifyWedges()
{
    Ring& ring = ringScratch_;
    std::vector<std::array<std::uint32_t, 3>> seamEdges;
    for (std::uint32_t v = 0; v < result_.positions.size(); ++v)
    {
        if (kinds_[v] != Kind::Interior && kinds_[v] != Kind::Border)
            continue;
        walk(v, ring);
        seamEdges.clear();
        bool seamEndsHere = false;
        for (const std::uint32_t n : ring.neighbours)
        {
            if (ring.sharedWith(n) != 2)
                continue;
            std::uint32_t faces[2];
            std::uint32_t found = 0;
            for (const std::uint32_t f : ring.faces)
            {
                const Triangle& t = result_.triangles[f];
                if ((t[0] == n || t[1] == n || t[2] == n) && found < 2)
                    faces[found++] = f;
            }
            if (wedgeAt(faces[0], v) != wedgeAt(faces[1], v))
                seamEdges.push_back({n, faces[0], faces[1]});
            else if (wedgeAt(faces[0], n) != wedgeAt(faces[1], n))
                seamEndsHere = true;
        }
        const std::uint32_t count = wedgeBegin_[v + 1] - wedgeBegin_[v];
        if (count == 1 && !seamEndsHere)
            continue;
        if (kinds_[v] != Kind::Interior || count != 2 || seamEdges.size() != 2 || seamEndsHere)
        {
            kinds_[v] = Kind::Locked;
            continue;
        }
        kinds_[v] = Kind::Seam;
        for (const auto& [n, f0, f1] : seamEdges)
        {
            addUprightPlane(v, n, f0);
            addUprightPlane(v, n, f1);
        }
    }
}

// Which end of the edge goes and whether the other moves: an inner vertex may go into any
// neighbour, a border vertex only along its border into another, and a locked one never; the
// kept end moves only where it could itself have gone along the edge.
Plan Simplifier::plan(std::uint32_t a, std::uint32_t b, const Ring& ringA) const
{
    const bool borderEdge = ringA.sharedWith(b) == 1;
    // With wedges, the wedges of each end on the faces of the edge: a vertex of one wedge goes
    // only where both faces name one wedge of the other end (all its corners then take that
    // one), a seam vertex only along its seam onto a vertex whose two faces there differ too.
    std::uint32_t onEdge = 0;
    std::uint32_t wedgesA[2] = {None, None};
    std::uint32_t wedgesB[2] = {None, None};
    if (wedges_)
    {
        for (const std::uint32_t f : ringA.faces)
        {
            const Triangle& t = result_.triangles[f];
            if ((t[0] == b || t[1] == b || t[2] == b) && onEdge < 2)
            {
                wedgesA[onEdge] = wedgeAt(f, a);
                wedgesB[onEdge] = wedgeAt(f, b);
                ++onEdge;
            }
        }
    }
    const auto removable = [&](std::uint32_t v, std::uint32_t other, const std::uint32_t* own,
                               const std::uint32_t* others)
    {
        switch (kinds_[v])
        {
            case Kind::Interior:
                return !borderEdge && (!wedges_ || others[0] == others[1]);
            case Kind::Border:
                return borderEdge && kinds_[other] == Kind::Border && !options_.keepBorders;
            case Kind::Seam:
                return onEdge == 2 && own[0] != own[1] && others[0] != others[1];
            default:
                return false;
        }
    };
    const bool goA = removable(a, b, wedgesA, wedgesB);
    const bool goB = removable(b, a, wedgesB, wedgesA);
    Plan chosen;
    if (goA && goB)
    {
        chosen.removed = std::max(a, b);
        chosen.kept = std::min(a, b);
        chosen.placed = true;
    }
    else if (goA)
    {
        chosen.removed = a;
        chosen.kept = b;
    }
    else if (goB)
    {
        chosen.removed = b;
        chosen.kept = a;
    }
    if (wedges_ && chosen.removed != None)
    {
        const bool aGoes = chosen.removed == a;
        chosen.edgeFaces = onEdge;
        for (std::uint32_t i = 0; i < onEdge; ++i)
        {
            chosen.removedWedge[i] = aGoes ? wedgesA[i] : wedgesB[i];
            chosen.keptWedge[i] = aGoes ? wedgesB[i] : wedgesA[i];
        }
    }
    return chosen;
}

// The planes' best point when they fix one near the edge; else the best of the kept end, the
// removed end and the best point between them, in that order on a tie. A far point of zero
// cost along a crease or a flat patch would slide the vertex out of its place.
Box Simplifier::boxOf(const Ring& ring) const
{
    Box box;
    for (const std::uint32_t n : ring.neighbours) box.add(result_.positions[n]);
    return box;
}

Box Simplifier::boxAround(std::uint32_t vertex) const
{
    Box box;
    for (std::uint32_t c = head_[vertex]; c != None; c = next_[c])
    {
        const std::uint32_t f = c / 3;
        const Triangle& t = result_.triangles[f];
        if (!result_.faceAlive[f] || t[c % 3] != vertex)
            continue;
        box.add(result_.positions[t[(c + 1) % 3]]);
        box.add(result_.positions[t[(c + 2) % 3]]);
    }
    return box;
}

void Simplifier::placement(const Quadric& quadric, std::uint32_t kept, std::uint32_t removed,
                           const Box& box, double position[3]) const
{
    double x[3];
    if (PlanesOptimum(quadric.q, SingularRatio, x) && box.holds(x))
    {
        // Rounded to float as the vertex will hold it, so that the cost is the one made.
        ToDouble(ToFloat(x), position);
        return;
    }
    double k[3];
    double r[3];
    ToDouble(result_.positions[kept], k);
    ToDouble(result_.positions[removed], r);
    double along[3];
    BestPointAlong(quadric.q, k, r, along);
    double between[3];
    ToDouble(ToFloat(along), between);
    std::copy(k, k + 3, position);
    double best = quadric.at(k);
    for (const double* candidate :
         {static_cast<const double*>(r), static_cast<const double*>(between)})
    {
        const double cost = quadric.at(candidate);
        if (cost < best)
        {
            best = cost;
            std::copy(candidate, candidate + 3, position);
        }
    }
}

// The plan, the point and the cost of collapsing the edge; false when it may not collapse.
bool Simplifier::price(std::uint32_t a, std::uint32_t b, const Ring& ringA, const Box& box,
                       Plan& chosen, double position[3], double& cost) const
{
    chosen = plan(a, b, ringA);
    if (chosen.removed == None)
        return false;
    const Quadric q = quadrics_[a] + quadrics_[b];
    if (wedges_)
        return priceWithWedges(chosen, q, box, position, cost);
    if (chosen.placed)
        placement(q, chosen.kept, chosen.removed, box, position);
    else
        ToDouble(result_.positions[chosen.kept], position);
    cost = q.at(position);
    return std::isfinite(cost);
}

// The sums of K's wedges once R's are merged into those they pair with, into merged_.
void Simplifier::mergeSums(const Plan& plan) const
{
    const std::uint32_t begin = wedgeBegin_[plan.kept];
    const std::uint32_t end = wedgeBegin_[plan.kept + 1];
    merged_.clear();
    for (std::uint32_t i = begin; i < end; ++i)
    {
        const auto from = sums_.begin() + std::size_t{wedgeList_[i]} * sumStride_;
        merged_.insert(merged_.end(), from, from + sumStride_);
    }
    for (std::uint32_t i = 0; i < plan.edgeFaces; ++i)
    {
        if (i == 1 && plan.removedWedge[1] == plan.removedWedge[0])
            break;
        const std::uint32_t at = static_cast<std::uint32_t>(
            std::find(wedgeList_.begin() + begin, wedgeList_.begin() + end, plan.keptWedge[i]) -
            (wedgeList_.begin() + begin));
        const double* from = &sums_[std::size_t{plan.removedWedge[i]} * sumStride_];
        double* into = &merged_[std::size_t{at} * sumStride_];
        for (std::uint32_t k = 0; k < sumStride_; ++k) into[k] += from[k];
    }
}

// The form of the collapse when K is placed anew: each float of each merged wedge at its best
// value b . (p, 1) / A for the point, which takes (b . (p, 1))^2 / A off the folded form.
Quadric Simplifier::placedForm(const Plan& plan) const
{
    Quadric form = quadrics_[plan.kept] + quadrics_[plan.removed];
    mergeSums(plan);
    const std::uint32_t stride = wedges_->stride;
    for (std::size_t at = 0; at < merged_.size(); at += sumStride_)
    {
        const double area = merged_[at + 4 * stride];
        if (!(area > 0.0))
            continue;
        for (std::uint32_t j = 0; j < stride; ++j)
        {
            if (weight2_[j] > 0.0)
                form.addPlane(&merged_[at + 4 * j], merged_[at + 4 * j + 3], -weight2_[j] / area);
        }
    }
    return form;
}

bool Simplifier::priceWithWedges(const Plan& chosen, const Quadric& q, const Box& box,
                                 double position[3], double& cost) const
{
    if (chosen.placed)
    {
        const Quadric form = placedForm(chosen);
        placement(form, chosen.kept, chosen.removed, box, position);
        cost = form.at(position);
        return std::isfinite(cost);
    }
    // K stays with its values: each float of each merged wedge is weighed at the value it keeps.
    mergeSums(chosen);
    ToDouble(result_.positions[chosen.kept], position);
    const std::uint32_t stride = wedges_->stride;
    double attributes = 0.0;
    for (std::uint32_t i = wedgeBegin_[chosen.kept]; i < wedgeBegin_[chosen.kept + 1]; ++i)
    {
        const double* sums = &merged_[std::size_t{i - wedgeBegin_[chosen.kept]} * sumStride_];
        const float* values = result_.wedgeValues.data() + std::size_t{wedgeList_[i]} * stride;
        for (std::uint32_t j = 0; j < stride; ++j)
        {
            const double s = values[j];
            const double* b = sums + 4 * j;
            const double at = Dot(b, position) + b[3];
            attributes += weight2_[j] * (sums[4 * stride] * s * s - 2.0 * s * at);
        }
    }
    cost = std::max(q.at(position) + attributes, 0.0);
    return std::isfinite(cost);
}

// No wedge but R's loses its last corner: a chart of one face would go with the faces on the
// edge, and its vertex would be left with fewer wedges, of another kind.
bool Simplifier::wedgesHold(const Plan& plan, const Ring& ringR) const
{
    std::uint32_t gained[2] = {0, 0};
    for (const std::uint32_t f : ringR.faces)
    {
        const Triangle& t = result_.triangles[f];
        if (t[0] == plan.kept || t[1] == plan.kept || t[2] == plan.kept)
            continue;
        const std::uint32_t w = wedgeAt(f, plan.removed);
        gained[w == plan.removedWedge[0] ? 0 : 1] += 1;
    }
    std::uint32_t edgeFaces[2] = {None, None};
    std::uint32_t found = 0;
    for (const std::uint32_t f : ringR.faces)
    {
        const Triangle& t = result_.triangles[f];
        if ((t[0] == plan.kept || t[1] == plan.kept || t[2] == plan.kept) && found < 2)
            edgeFaces[found++] = f;
    }
    for (std::uint32_t i = 0; i < found; ++i)
    {
        for (const std::uint32_t w : result_.corners[edgeFaces[i]])
        {
            if (result_.wedgeVertex[w] == plan.removed)
                continue;
            std::uint32_t lost = 0;
            for (std::uint32_t e = 0; e < found; ++e)
            {
                const Triangle& c = result_.corners[edgeFaces[e]];
                lost += (c[0] == w) + (c[1] == w) + (c[2] == w);
            }
            std::uint32_t more = 0;
            for (std::uint32_t p = 0; p < plan.edgeFaces; ++p)
            {
                if (plan.keptWedge[p] == w &&
                    (p == 0 || plan.removedWedge[1] != plan.removedWedge[0]))
                    more += gained[p];
            }
            if (wedgeUse_[w] + more <= lost)
                return false;
        }
    }
    return true;
}

// The link condition: the ends share exactly the neighbours across the faces on the edge, and
// those two are not joined by a face of each end, so the collapse leaves a manifold. On the
// border, an ear (a face with two border edges) is never closed.
bool Simplifier::linkHolds(const Plan& plan, const Ring& ringR, const Ring& ringK) const
{
    const std::uint32_t onEdge = ringR.sharedWith(plan.kept);
    if (onEdge == 0 || onEdge > 2)
        return false;
    std::uint32_t opposite[2] = {None, None};
    std::uint32_t found = 0;
    for (const std::uint32_t f : ringR.faces)
    {
        const Triangle& t = result_.triangles[f];
        if (t[0] != plan.kept && t[1] != plan.kept && t[2] != plan.kept)
            continue;
        for (const std::uint32_t v : t)
        {
            if (v != plan.kept && v != plan.removed && found < 2)
                opposite[found++] = v;
        }
    }
    if (found != onEdge || (found == 2 && opposite[0] == opposite[1]))
        return false;
    std::size_t common = 0;
    auto r = ringR.neighbours.begin();
    auto k = ringK.neighbours.begin();
    while (r != ringR.neighbours.end() && k != ringK.neighbours.end())
    {
        if (*r < *k)
            ++r;
        else if (*k < *r)
            ++k;
        else
        {
            ++common;
            ++r;
            ++k;
        }
    }
    if (common != onEdge)
        return false;
    if (found == 1)
    {
        // An ear: both other edges of the face on the border.
        return !(ringR.sharedWith(opposite[0]) == 1 && ringK.sharedWith(opposite[0]) == 1);
    }
    // Both ends on a face with the two opposite vertices: the ends and those two are a
    // tetrahedron's corners, which the collapse would fold flat.
    const auto onFaceWithBoth = [&](const Ring& ring)
    {
        return std::any_of(ring.faces.begin(), ring.faces.end(),
                           [&](std::uint32_t f)
                           {
                               const Triangle& t = result_.triangles[f];
                               return std::find(t.begin(), t.end(), opposite[0]) != t.end() &&
                                      std::find(t.begin(), t.end(), opposite[1]) != t.end();
                           });
    };
    return !(onFaceWithBoth(ringR) && onFaceWithBoth(ringK));
}

// No face that survives turns by more than the limit or shrinks to a sliver.
bool Simplifier::keepsNormals(const Plan& plan, const Ring& ringR, const Ring& ringK,
                              const double position[3]) const
{
    for (const Ring* ring : {&ringR, &ringK})
    {
        const std::uint32_t moving = ring == &ringR ? plan.removed : plan.kept;
        for (const std::uint32_t f : ring->faces)
        {
            const Triangle& t = result_.triangles[f];
            const bool onEdge =
                (t[0] == plan.kept || t[1] == plan.kept || t[2] == plan.kept) &&
                (t[0] == plan.removed || t[1] == plan.removed || t[2] == plan.removed);
            if (onEdge)
                continue;
            double before[3][3];
            double after[3][3];
            for (int k = 0; k < 3; ++k)
            {
                ToDouble(result_.positions[t[k]], before[k]);
                if (t[k] == moving)
                    std::copy(position, position + 3, after[k]);
                else
                    std::copy(before[k], before[k] + 3, after[k]);
            }
            double n0[3];
            double n1[3];
            AreaNormal(before[0], before[1], before[2], n0);
            AreaNormal(after[0], after[1], after[2], n1);
            const double l0 = Dot(n0, n0);
            const double l1 = Dot(n1, n1);
            if (!(l1 > MinAreaShare * l0) || !std::isfinite(l1))
                return false;
            if (Dot(n0, n1) < cosMaxTurn_ * std::sqrt(l0 * l1))
                return false;
        }
    }
    return true;
}

void Simplifier::collapse(const Plan& plan, const Ring& ringR, const double position[3],
                          double error)
{
    const std::uint32_t r = plan.removed;
    const std::uint32_t k = plan.kept;
    Collapse record;
    record.removed = r;
    record.kept = k;
    record.keptPosition = result_.positions[k];
    record.error = static_cast<float>(error);
    record.movedBegin = static_cast<std::uint32_t>(result_.moved.size());
    for (const std::uint32_t f : ringR.faces)
    {
        Triangle& t = result_.triangles[f];
        const int slot = t[0] == r ? 0 : t[1] == r ? 1 : 2;
        if (t[(slot + 1) % 3] == k)
        {
            record.rightFace = f;  // R then K in its winding
        }
        else if (t[(slot + 2) % 3] == k)
        {
            record.leftFace = f;  // K then R
        }
        else
        {
            t[slot] = k;
            if (wedges_)
            {
                std::uint32_t& corner = result_.corners[f][slot];
                --wedgeUse_[corner];
                corner = corner == plan.removedWedge[0] ? plan.keptWedge[0] : plan.keptWedge[1];
                ++wedgeUse_[corner];
            }
            if (options_.record)
                result_.moved.push_back(f);
            continue;
        }
        if (wedges_)
        {
            for (const std::uint32_t w : result_.corners[f]) --wedgeUse_[w];
        }
        result_.faceAlive[f] = 0;
        --result_.liveFaces;
    }
    // R's corners join K's list; those of the faces just removed drop out at the next walk.
    std::uint32_t* tail = &head_[k];
    while (*tail != None) tail = &next_[*tail];
    *tail = head_[r];
    head_[r] = None;

    result_.vertexAlive[r] = 0;
    --result_.liveVertices;
    result_.positions[k] = ToFloat(position);
    quadrics_[k] += quadrics_[r];
    if (wedges_)
        collapseWedges(plan, position);
    if (options_.record)
        result_.collapses.push_back(record);
}

// R's wedges into the K wedges they pair with; when K is placed anew, each of its wedges takes
// the best values at the point (b . (p, 1) / A, the normal renormalised), and those that
// change are recorded with their values before.
void Simplifier::collapseWedges(const Plan& plan, const double position[3])
{
    if (options_.record)
    {
        result_.wedgeRecords.push_back({static_cast<std::uint32_t>(result_.wedgePairs.size()),
                                        static_cast<std::uint32_t>(result_.keptWedges.size())});
    }
    for (std::uint32_t i = 0; i < plan.edgeFaces; ++i)
    {
        if (i == 1 && plan.removedWedge[1] == plan.removedWedge[0])
            break;
        const std::uint32_t r = plan.removedWedge[i];
        const std::uint32_t k = plan.keptWedge[i];
        if (options_.record)
            result_.wedgePairs.push_back({r, k});
        for (std::uint32_t at = 0; at < sumStride_; ++at)
            sums_[std::size_t{k} * sumStride_ + at] += sums_[std::size_t{r} * sumStride_ + at];
        result_.wedgeAlive[r] = 0;
    }
    if (!plan.placed)
        return;
    const std::uint32_t stride = wedges_->stride;
    std::vector<double> best(stride);
    for (std::uint32_t i = wedgeBegin_[plan.kept]; i < wedgeBegin_[plan.kept + 1]; ++i)
    {
        const std::uint32_t w = wedgeList_[i];
        const double* sums = &sums_[std::size_t{w} * sumStride_];
        const double area = sums[4 * stride];
        if (!(area > 0.0))
            continue;
        float* values = result_.wedgeValues.data() + std::size_t{w} * stride;
        bool finite = true;
        for (std::uint32_t j = 0; j < stride; ++j)
        {
            best[j] = (Dot(sums + 4 * j, position) + sums[4 * j + 3]) / area;
            finite = finite && std::isfinite(best[j]);
        }
        if (!finite)
            continue;
        const std::uint32_t normal = wedges_->normalOffset;
        if (normal != None)
        {
            const double length = std::sqrt(Dot(&best[normal], &best[normal]));
            if (length > 0.0 && std::isfinite(length))
            {
                for (std::uint32_t j = normal; j < normal + 3; ++j) best[j] /= length;
            }
            else
            {
                for (std::uint32_t j = normal; j < normal + 3; ++j) best[j] = values[j];
            }
        }
        bool changed = false;
        for (std::uint32_t j = 0; j < stride; ++j)
            changed = changed || static_cast<float>(best[j]) != values[j];
        if (!changed)
            continue;
        if (options_.record)
        {
            result_.keptWedges.push_back(w);
            result_.keptValues.insert(result_.keptValues.end(), values, values + stride);
        }
        for (std::uint32_t j = 0; j < stride; ++j) values[j] = static_cast<float>(best[j]);
    }
}

void Simplifier::push(std::uint32_t a, std::uint32_t b, float cost)
{
    const std::uint32_t low = std::min(a, b);
    const std::uint32_t high = std::max(a, b);
    // About one and a half edges a face are live; the rest of a large heap is out of date, and
    // goes before the heap grows. A sweep waits until the heap has grown by a quarter since the
    // last, which bounds the sweeps' work by the pushes even where most entries stay current.
    const bool crowded =
        heap_.size() == heap_.capacity() || heap_.size() > 3 * result_.liveFaces + 1024;
    if (crowded && heap_.size() >= swept_ + swept_ / 4 + 16)
    {
        heap_.filter([this](const Entry& e) { return isCurrent(e); });
        swept_ = heap_.size();
        heap_.reserve(std::max(heap_.capacity(), heap_.size() * 5 / 4 + 16));
    }
    heap_.push({cost, low, high, static_cast<std::uint16_t>(version_[low]),
                static_cast<std::uint16_t>(version_[high])});
}

void Simplifier::pushEdgesOf(std::uint32_t vertex)
{
    walk(vertex, ringA_);
    const Box box = boxOf(ringA_);
    // The neighbours' planes lie anywhere in memory: asked for all at once, their misses
    // overlap instead of coming one after another.
    for (const std::uint32_t n : ringA_.neighbours)
    {
        __builtin_prefetch(&quadrics_[n]);
        __builtin_prefetch(reinterpret_cast<const char*>(&quadrics_[n]) + 64);
    }
    Plan chosen;
    double position[3];
    double cost = 0.0;
    for (const std::uint32_t n : ringA_.neighbours)
    {
        if (price(vertex, n, ringA_, box | boxAround(n), chosen, position, cost))
            push(vertex, n, static_cast<float>(cost));
    }
}

void Simplifier::run()
{
    linkCorners();
    fillFaceQuadrics();
    if (wedges_)
        fillWedgeSums();
    classifyVertices();
    if (wedges_)
        classifyWedges();

    // Every edge once, from its lower end.
    version_.assign(result_.positions.size(), 0);
    heap_.reserve(result_.triangles.size() * 3 / 2 + 16);
    {
        Plan chosen;
        double position[3];
        double cost = 0.0;
        // Each vertex's box once, rather than once for every edge that reaches it.
        std::vector<Box> boxes(result_.positions.size());
        for (std::uint32_t v = 0; v < result_.positions.size(); ++v) boxes[v] = boxAround(v);
        for (std::uint32_t a = 0; a < result_.positions.size(); ++a)
        {
            walk(a, ringA_);
            for (const std::uint32_t b : ringA_.neighbours)
            {
                if (b < a)
                    continue;
                if (price(a, b, ringA_, boxes[a] | boxes[b], chosen, position, cost))
                    heap_.add({static_cast<float>(cost), a, b, 0, 0});
            }
        }
    }
    heap_.make();
    swept_ = heap_.size();
    // Room for the entries the collapses add before the out-of-date ones are swept out.
    heap_.reserve(heap_.size() * 5 / 4 + 16);
    if (options_.record && result_.liveFaces > options_.targetFaces)
    {
        // A collapse takes two faces, or one on a border, and moves about four others.
        const std::size_t collapses = (result_.liveFaces - options_.targetFaces) / 2 + 16;
        result_.collapses.reserve(collapses);
        result_.moved.reserve(collapses * 4);
    }
    refused_.assign(result_.positions.size(), 0);

    result_.stopReason = StopReason::NoCollapseLeft;
    std::vector<std::uint32_t> around;
    while (!heap_.empty())
    {
        if (result_.liveFaces <= options_.targetFaces)
        {
            result_.stopReason = StopReason::Target;
            break;
        }
        const Entry entry = heap_.pop();
        if (!isCurrent(entry))
            continue;
        walk(entry.a, ringA_);
        if (ringA_.sharedWith(entry.b) == 0)
            continue;
        walk(entry.b, ringB_);
        Plan chosen;
        double position[3];
        double cost = 0.0;
        if (!price(entry.a, entry.b, ringA_, boxOf(ringA_) | boxOf(ringB_), chosen, position, cost))
            continue;
        // A neighbour moved since the entry was made, which moves the box that holds the
        // point: an edge that became dearer than the next one waits its turn again.
        if (static_cast<float>(cost) != entry.cost && !heap_.empty() &&
            Later({static_cast<float>(cost), entry.a, entry.b, 0, 0}, heap_.top()))
        {
            push(entry.a, entry.b, static_cast<float>(cost));
            continue;
        }
        const double error = std::sqrt(cost);
        if (options_.maxError && error > *options_.maxError)
        {
            result_.stopReason = StopReason::ErrorLimit;
            break;
        }
        const Ring& ringR = chosen.removed == entry.a ? ringA_ : ringB_;
        const Ring& ringK = chosen.removed == entry.a ? ringB_ : ringA_;
        // A vertex of more faces than a hub may have would make every walk around it dear, and
        // its faces slivers.
        const bool tooMany = ringR.faces.size() + ringK.faces.size() > MaxDegree + 2;
        bool allowed =
            !tooMany && linkHolds(chosen, ringR, ringK) && (!wedges_ || wedgesHold(chosen, ringR));
        if (allowed && !keepsNormals(chosen, ringR, ringK, position))
        {
            // Over a flat patch or along a crease the planes leave the point free, and an end
            // of the edge that costs as little may keep every face the right way up where the
            // chosen point folds one.
            allowed = false;
            if (chosen.placed)
            {
                const Quadric q = wedges_ ? placedForm(chosen)
                                          : quadrics_[chosen.kept] + quadrics_[chosen.removed];
                for (const std::uint32_t end : {chosen.kept, chosen.removed})
                {
                    double alternative[3];
                    ToDouble(result_.positions[end], alternative);
                    if (q.at(alternative) <= cost &&
                        keepsNormals(chosen, ringR, ringK, alternative))
                    {
                        std::copy(alternative, alternative + 3, position);
                        allowed = true;
                        break;
                    }
                }
            }
        }
        if (!allowed)
        {
            // A hub stays too large whatever happens next to it; any other refusal may end
            // once the neighbourhood changes.
            if (!tooMany)
            {
                refused_[entry.a] = 1;
                refused_[entry.b] = 1;
            }
            continue;
        }
        around = ringK.neighbours;
        around.insert(around.end(), ringR.neighbours.begin(), ringR.neighbours.end());
        collapse(chosen, ringR, position, error);
        ++version_[chosen.kept];
        result_.errorReached = std::max(result_.errorReached, error);
        pushEdgesOf(chosen.kept);
        // Edges refused next to the collapse get another chance now that their
        // neighbourhood changed.
        for (const std::uint32_t n : around)
        {
            if (refused_[n] && result_.vertexAlive[n])
            {
                refused_[n] = 0;
                pushEdgesOf(n);
            }
        }
        if (options_.afterCollapse)
            options_.afterCollapse(result_);
        if (options_.progress)
            options_.progress(result_.liveFaces);
    }
    if (heap_.empty() && result_.liveFaces <= options_.targetFaces)
        result_.stopReason = StopReason::Target;
}

}  // namespace

namespace
{

// Spreads the low 21 bits of the value to every third bit.
std::uint64_t Spread(std::uint64_t v)
{
    v &= 0x1FFFFF;
    v = (v | v << 32) & 0x1F00000000FFFFull;
    v = (v | v << 16) & 0x1F0000FF0000FFull;
    v = (v | v << 8) & 0x100F00F00F00F00Full;
    v = (v | v << 4) & 0x10C30C30C30C30C3ull;
    v = (v | v << 2) & 0x1249249249249249ull;
    return v;
}

// The vertices along a Morton curve through their bounding box, equal codes in index order:
// neighbours on the surface then lie near each other in memory, which a walk around a vertex
// of a large mesh otherwise meets as one cache miss after another.
std::vector<std::uint32_t> SpatialOrder(const std::vector<Vec3>& positions)
{
    const Bounds bounds = BoundsOf(positions);
    const double* low = bounds.low;
    const double* high = bounds.high;
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    const double scale = extent > 0.0 ? 2097151.0 / extent : 0.0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(positions.size());
    for (std::uint32_t v = 0; v < positions.size(); ++v)
    {
        const Vec3& p = positions[v];
        const double c[3] = {p.x, p.y, p.z};
        std::uint64_t code = 0;
        for (int k = 0; k < 3; ++k)
        {
            const double q = std::clamp((c[k] - low[k]) * scale, 0.0, 2097151.0);
            code |= Spread(static_cast<std::uint64_t>(q)) << k;
        }
        keyed[v] = {code, v};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order(positions.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
}

}  // namespace

namespace
{

// Simplify, with the input's positions and triangles released as soon as the engine has its
// own copies when owned is the mesh itself.
Result SimplifyMesh(const IndexedMesh& mesh, IndexedMesh* owned, const Options& options)
{
    Result result;
    const Wedges* wedges = options.wedges;
    if (wedges != nullptr)
    {
        result.wedgeStride = wedges->stride;
        result.wedgeValues = wedges->values;
        result.wedgeAlive.assign(wedges->vertex.size(), 1);
        result.wedgeVertex = wedges->vertex;
        result.corners = wedges->corners;
    }
    if (mesh.triangles.size() <= options.targetFaces)
    {
        result.positions = mesh.positions;
        result.triangles = mesh.triangles;
        result.faceAlive.assign(mesh.triangles.size(), 1);
        result.vertexAlive.assign(mesh.positions.size(), 1);
        result.liveFaces = mesh.triangles.size();
        result.liveVertices = mesh.positions.size();
        result.stopReason = StopReason::Target;
        return result;
    }
    // The engine works on the vertices in spatial order and the faces by their first vertex in
    // it; every index of the result is mapped back to the input's at the end.
    const std::vector<std::uint32_t> vertexOrder = SpatialOrder(mesh.positions);
    std::vector<std::uint32_t> rank(vertexOrder.size());
    for (std::uint32_t i = 0; i < vertexOrder.size(); ++i) rank[vertexOrder[i]] = i;
    std::vector<std::uint32_t> faceOrder(mesh.triangles.size());
    {
        // A counting sort by the face's lowest vertex rank keeps equal keys in input order.
        std::vector<std::uint32_t> start(vertexOrder.size() + 1, 0);
        const auto key = [&](const Triangle& t) {
            return std::min({rank[t[0]], rank[t[1]], rank[t[2]]});
        };
        for (const Triangle& t : mesh.triangles) ++start[key(t) + 1];
        for (std::size_t v = 0; v < vertexOrder.size(); ++v) start[v + 1] += start[v];
        for (std::uint32_t f = 0; f < mesh.triangles.size(); ++f)
            faceOrder[start[key(mesh.triangles[f])]++] = f;
    }
    std::vector<Vec3> positions(mesh.positions.size());
    for (std::uint32_t i = 0; i < vertexOrder.size(); ++i)
        positions[i] = mesh.positions[vertexOrder[i]];
    std::vector<Triangle> triangles(mesh.triangles.size());
    for (std::uint32_t j = 0; j < faceOrder.size(); ++j)
    {
        const Triangle& t = mesh.triangles[faceOrder[j]];
        triangles[j] = {rank[t[0]], rank[t[1]], rank[t[2]]};
    }
    if (wedges != nullptr)
    {
        for (std::uint32_t& v : result.wedgeVertex) v = rank[v];
        for (std::uint32_t j = 0; j < faceOrder.size(); ++j)
            result.corners[j] = wedges->corners[faceOrder[j]];
    }
    if (owned != nullptr)
    {
        owned->positions = std::vector<Vec3>();
        owned->triangles = std::vector<Triangle>();
    }
    std::vector<std::uint8_t> locked;
    if (!options.locked.empty())
    {
        locked.resize(vertexOrder.size());
        for (std::uint32_t i = 0; i < vertexOrder.size(); ++i)
            locked[i] = options.locked[vertexOrder[i]];
    }
    rank = std::vector<std::uint32_t>();
    Simplifier(std::move(positions), std::move(triangles), std::move(locked), options, result)
        .run();

    // Back to the input's numbering.
    {
        std::vector<Vec3> local = std::move(result.positions);
        result.positions.resize(local.size());
        for (std::uint32_t i = 0; i < local.size(); ++i)
            result.positions[vertexOrder[i]] = local[i];
    }
    {
        std::vector<std::uint8_t> local = std::move(result.vertexAlive);
        result.vertexAlive.resize(local.size());
        for (std::uint32_t i = 0; i < local.size(); ++i)
            result.vertexAlive[vertexOrder[i]] = local[i];
    }
    {
        std::vector<Triangle> local = std::move(result.triangles);
        result.triangles.resize(local.size());
        for (std::uint32_t j = 0; j < local.size(); ++j)
        {
            const Triangle& t = local[j];
            result.triangles[faceOrder[j]] = {vertexOrder[t[0]], vertexOrder[t[1]],
                                              vertexOrder[t[2]]};
        }
    }
    {
        std::vector<std::uint8_t> local = std::move(result.faceAlive);
        result.faceAlive.resize(local.size());
        for (std::uint32_t j = 0; j < local.size(); ++j) result.faceAlive[faceOrder[j]] = local[j];
    }
    for (Collapse& record : result.collapses)
    {
        record.removed = vertexOrder[record.removed];
        record.kept = vertexOrder[record.kept];
        for (std::uint32_t* f : {&record.leftFace, &record.rightFace})
        {
            if (*f != None)
                *f = faceOrder[*f];
        }
    }
    for (std::uint32_t& f : result.moved) f = faceOrder[f];
    if (wedges != nullptr)
    {
        for (std::uint32_t& v : result.wedgeVertex) v = vertexOrder[v];
        const std::vector<Triangle> local = std::move(result.corners);
        result.corners.resize(local.size());
        for (std::uint32_t j = 0; j < local.size(); ++j) result.corners[faceOrder[j]] = local[j];
    }
    return result;
}

}  // namespace

Result Simplify(const IndexedMesh& mesh, const Options& options)
{
    return SimplifyMesh(mesh, nullptr, options);
}

Result Simplify(IndexedMesh&& mesh, const Options& options)
{
    return SimplifyMesh(mesh, &mesh, options);
}

std::string Validate(const IndexedMesh& mesh)
{
    if (mesh.positions.size() >= None)
        return "more vertices than 32-bit indices can name";
    if (mesh.triangles.size() >= None / 3)
        return "more faces than 32-bit indices can name";
    if (!mesh.ids.empty() && mesh.ids.size() != mesh.positions.size())
        return "the ids do not match the vertices";
    for (const Vec3& p : mesh.positions)
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return "a position is not finite";
    }
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
    {
        const Triangle& t = mesh.triangles[f];
        for (const std::uint32_t v : t)
        {
            if (v >= mesh.positions.size())
                return "face " + std::to_string(f + 1) + " names vertex " + std::to_string(v) +
                       " of " + std::to_string(mesh.positions.size());
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            return "face " + std::to_string(f + 1) + " names one vertex twice";
    }
    return "";
}

std::string ValidateWedges(const IndexedMesh& mesh, const Wedges& wedges)
{
    const std::size_t count = wedges.vertex.size();
    if (count >= None)
        return "more wedges than 32-bit indices can name";
    if (wedges.values.size() != count * wedges.stride || wedges.weights.size() != wedges.stride)
        return "the wedges' values or weights do not match their stride";
    if (wedges.corners.size() != mesh.triangles.size())
        return "the corners do not match the faces";
    if (wedges.normalOffset != None &&
        (wedges.normalOffset >= wedges.stride || wedges.stride - wedges.normalOffset < 3))
        return "the normal does not fit in a wedge";
    for (const float w : wedges.weights)
    {
        if (!std::isfinite(w) || w < 0.0f)
            return "a weight is negative or not finite";
    }
    for (const float value : wedges.values)
    {
        if (!std::isfinite(value))
            return "a wedge value is not finite";
    }
    std::vector<std::uint8_t> used(count, 0);
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
    {
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t w = wedges.corners[f][k];
            if (w >= count || wedges.vertex[w] != mesh.triangles[f][k])
                return "corner " + std::to_string(k + 1) + " of face " + std::to_string(f + 1) +
                       " names a wedge of another vertex";
            used[w] = 1;
        }
    }
    if (std::find(used.begin(), used.end(), 0) != used.end())
        return "a wedge is on no face";
    return "";
}

}  // namespace decimate
