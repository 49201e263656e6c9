// Distances between two surfaces. CGAL's AABB tree answers the closest-point queries; it is
// header-heavy, so it is kept to this one translation unit.
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "cli/commands.h"
#include "io/load_mesh.h"
#include "mesh/messages.h"

namespace
{

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Triangle = Kernel::Triangle_3;
using Triangles = std::vector<Triangle>;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, Triangles::const_iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

Point ToPoint(const Vec3& p)
{
    return {p.x, p.y, p.z};
}

// Holds copies of the geometry, so it does not depend on the mesh it was read from. The vertices
// are only those that belong to a face, and the diagonal is that of their bounding box.
struct Surface
{
    std::vector<Point> vertices;
    Triangles triangles;
    double diagonal = 0.0;
};

// Appends to surface, so the caller passes a fresh one. On false the contents are not to be used.
bool ReadSurface(const std::string& path, Surface& surface)
{
    Mesh mesh;
    if (!CheckReadable(path) || !ReadMeshFile(path, mesh))
        return false;
    // This test must come before the box is seeded, because the seed dereferences the first face.
    // The distance tree built later also relies on having a triangle.
    if (mesh.faces.empty())
    {
        Say("ERROR: Cannot read %s: it holds no faces\n", path.c_str());
        return false;
    }
    // The box grows from a real corner of the surface. Starting from zero would stretch it to the
    // origin: a mesh spanning 10 to 12 along x would measure 12 there instead of 2.
    Vec3 low = (*mesh.faces.begin())->vertices[0]->position;
    Vec3 high = low;
    for (const Vertex* vertex : mesh.vertices)
    {
        // A vertex without faces is not part of the surface. Kept, it would be measured as a
        // sample and could widen the box.
        if (vertex->faces.empty())
            continue;
        const Vec3& p = vertex->position;
        surface.vertices.push_back(ToPoint(p));
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    surface.diagonal = std::sqrt(CGAL::squared_distance(ToPoint(low), ToPoint(high)));
    surface.triangles.reserve(mesh.faces.size());
    for (const Face* face : mesh.faces)
    {
        surface.triangles.emplace_back(ToPoint(face->vertices[0]->position),
                                       ToPoint(face->vertices[1]->position),
                                       ToPoint(face->vertices[2]->position));
    }
    return true;
}

// A uniform double in [0, 1) from the generator's bits alone, so that the samples are the same
// with every standard library.
double Unit(std::mt19937_64& random)
{
    // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly, so nothing is
    // rounded and the largest result is 1 - 2^-53, never 1.
    return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

// The vertices, then count points spread over the surface by area, from the seed.
std::vector<Point> SamplePoints(const Surface& surface, unsigned count, unsigned seed)
{
    // The vertices come on top of count, so corners, which random points practically never hit,
    // are measured too.
    std::vector<Point> points = surface.vertices;
    // Entry i is the area of triangles 0 to i together. The sums never fall, which the binary
    // search below needs.
    std::vector<double> areaSum;
    areaSum.reserve(surface.triangles.size());
    double total = 0.0;
    for (const Triangle& t : surface.triangles)
        areaSum.push_back(total += std::sqrt(t.squared_area()));
    // Written as a negation so that a NaN total also ends here. Without any area there is nothing
    // to spread points over, and the vertices alone are the samples.
    if (!(total > 0.0))
        return points;

    std::mt19937_64 random(seed);
    points.reserve(points.size() + count);
    for (unsigned i = 0; i < count; ++i)
    {
        const double at = Unit(random) * total;
        // Picks the first triangle whose running sum exceeds at. With areas 1 and 3 the sums are 1
        // and 4: at = 0.9 gives triangle 0 and at = 1.0 gives triangle 1, which so receives three
        // quarters of the points. A triangle of no area is not picked, as its sum equals the one
        // before. The clamp keeps the index valid when no sum exceeds at, as with an infinite
        // total.
        const std::size_t k = std::min<std::size_t>(
            std::upper_bound(areaSum.begin(), areaSum.end(), at) - areaSum.begin(),
            areaSum.size() - 1);
        // Uniform over the triangle: fold the unit square onto it.
        double u = Unit(random);
        double v = Unit(random);
        // Points beyond the diagonal of the unit square are mirrored into the half that maps to
        // the triangle: (0.75, 0.5) becomes (0.25, 0.5). The density stays even.
        if (u + v > 1.0)
        {
            u = 1.0 - u;
            v = 1.0 - v;
        }
        const Triangle& t = surface.triangles[k];
        points.push_back(t[0] + u * (t[1] - t[0]) + v * (t[2] - t[0]));
    }
    return points;
}

// Keeps sums instead of averages, so that both directions can be pooled exactly afterwards.
struct OneSided
{
    double maximum = 0.0;
    double sum = 0.0;
    double squareSum = 0.0;
    std::size_t count = 0;
};

// Distances from the points of one surface to the other surface.
OneSided Distances(const std::vector<Point>& points, const Surface& to)
{
    // The tree refers to the triangles through iterators, so the surface must stay unchanged while
    // it is queried.
    Tree tree(to.triangles.begin(), to.triangles.end());
    tree.accelerate_distance_queries();
    OneSided result;
    for (const Point& p : points)
    {
        const double squared = tree.squared_distance(p);
        const double distance = std::sqrt(squared);
        result.maximum = std::max(result.maximum, distance);
        result.sum += distance;
        result.squareSum += squared;
    }
    result.count = points.size();
    return result;
}

// Distances 3 and 4 arrive as sum 7 and squareSum 25, giving a mean of 3.5 and an RMS of about
// 3.54; with a diagonal of 10 the relative mean is 0.35. A zero count or diagonal yields zeros
// instead of a division by zero.
nlohmann::ordered_json Measures(double maximum, double sum, double squareSum, std::size_t count,
                                double diagonal)
{
    const double mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    const double rms = count > 0 ? std::sqrt(squareSum / static_cast<double>(count)) : 0.0;
    const auto relative = [diagonal](double value)
    { return diagonal > 0.0 ? value / diagonal : 0.0; };
    return {{"hausdorff", maximum},
            {"mean", mean},
            {"rms", rms},
            {"relative",
             {{"hausdorff", relative(maximum)}, {"mean", relative(mean)}, {"rms", relative(rms)}}}};
}

}  // namespace

int RunCompare(const CompareCommand& command)
{
    Surface a;
    Surface b;
    if (!ReadSurface(command.first, a) || !ReadSurface(command.second, b))
        return 1;
    const OneSided ab = Distances(SamplePoints(a, command.samples, command.seed), b);
    const OneSided ba = Distances(SamplePoints(b, command.samples, command.seed), a);

    nlohmann::ordered_json result;
    result["a"] = command.first;
    result["b"] = command.second;
    result["diagonalA"] = a.diagonal;
    // These counts include the vertices, so they exceed the number of samples asked for.
    result["samples"] = {{"a", ab.count}, {"b", ba.count}, {"seed", command.seed}};
    // All three rows are scaled by the diagonal of the first surface, so their relative values can
    // be compared with each other.
    result["aToB"] = Measures(ab.maximum, ab.sum, ab.squareSum, ab.count, a.diagonal);
    result["bToA"] = Measures(ba.maximum, ba.sum, ba.squareSum, ba.count, a.diagonal);
    // Pooling weights each direction by its points: 100 points with mean 1 and 300 with mean 2
    // give 1.75, not 1.5.
    result["symmetric"] = Measures(std::max(ab.maximum, ba.maximum), ab.sum + ba.sum,
                                   ab.squareSum + ba.squareSum, ab.count + ba.count, a.diagonal);
    if (command.json)
    {
        std::printf("%s\n", result.dump(2).c_str());
        return 0;
    }
    std::printf("%-10s %14s %14s %14s %14s\n", "", "Hausdorff", "mean", "RMS", "Hausdorff/diag");
    // These names must match the keys stored above, since the table is read back from the JSON
    // object.
    for (const char* side : {"aToB", "bToA", "symmetric"})
    {
        const auto& m = result[side];
        std::printf("%-10s %14.8g %14.8g %14.8g %14.8g\n", side, m["hausdorff"].get<double>(),
                    m["mean"].get<double>(), m["rms"].get<double>(),
                    m["relative"]["hausdorff"].get<double>());
    }
    return 0;
}
