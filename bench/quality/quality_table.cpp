// The quality of simplified meshes against their originals, for the plain algorithm and under
// the collapse rules. Not a timing: a table for the notes, measured with CGAL.
//
//   quality_table [--ratio R] [--samples N] [--half] [--max-normal-change DEG] mesh...
//
// Every mesh is loaded like the viewer loads it (diagonal 12), simplified to R of its faces
// (default 0.4) and compared with the loaded original. With --half each mesh is first cut in
// half (the faces whose centroid has x >= 0 taken away, the rest normalised again), which gives
// the closed samples a long border:
// - Hausdorff and mean distance, relative to the diagonal: N points (default 200000) sampled
//   uniformly in area on each surface, from a fixed seed, and all vertices, each measured to
//   the other surface through an AABB tree; the Hausdorff distance is the larger one-sided
//   maximum, the mean the mean over both sample sets;
// - flipped faces: output faces whose normal opposes the normal of the original face nearest to
//   their centroid;
// - intersecting pairs: pairs of output faces that intersect other than in the edge or vertex
//   they share (CGAL's self_intersections), beside those of the original.
// A last row per mesh gives CGAL's own edge collapse on the same mesh for comparison.

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Bounded_normal_change_filter.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Bounded_normal_change_placement.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/mesh_model.h"
#include "decimate/decimate.h"
#include "decimate/progressive.h"
#include "io/load_mesh.h"
#include "mesh/messages.h"
#include "simplify/collapse_rules.h"
#include "simplify/simplify_step.h"

namespace
{

namespace PMP = CGAL::Polygon_mesh_processing;
namespace SMS = CGAL::Surface_mesh_simplification;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using FaceIndex = SurfaceMesh::Face_index;
using Primitive = CGAL::AABB_face_graph_triangle_primitive<SurfaceMesh>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// The mesh as a CGAL surface mesh. A soup that is not a valid polygon mesh (a vertex whose
// faces form two fans, say) is first made one by duplicating such vertices, which leaves every
// triangle where it is.
SurfaceMesh ToSurfaceMesh(const Mesh& mesh)
{
    std::vector<Point> points;
    std::unordered_map<const Vertex*, std::size_t> index;
    for (const Vertex* v : mesh.vertices)
    {
        if (v->faces.empty())
            continue;
        index.emplace(v, points.size());
        points.emplace_back(v->position.x, v->position.y, v->position.z);
    }
    std::vector<std::array<std::size_t, 3>> triangles;
    for (const Face* f : mesh.faces)
    {
        triangles.push_back(
            {index.at(f->vertices[0]), index.at(f->vertices[1]), index.at(f->vertices[2])});
    }
    if (!PMP::is_polygon_soup_a_polygon_mesh(triangles))
        PMP::orient_polygon_soup(points, triangles);
    SurfaceMesh surface;
    PMP::polygon_soup_to_polygon_mesh(points, triangles, surface);
    return surface;
}

struct Distances
{
    double maximum = 0.0;
    double sum = 0.0;
    std::size_t count = 0;
};

// Points uniform in area over the surface's faces, from a fixed seed, and its vertices.
std::vector<Point> SamplePoints(const SurfaceMesh& surface, std::size_t count)
{
    std::vector<std::array<Point, 3>> triangles;
    std::vector<double> cumulative;
    double area = 0.0;
    for (const FaceIndex face : surface.faces())
    {
        std::array<Point, 3> corners;
        int k = 0;
        for (const auto v : CGAL::vertices_around_face(surface.halfedge(face), surface))
            corners[k++] = surface.point(v);
        area += std::sqrt(CGAL::squared_area(corners[0], corners[1], corners[2]));
        triangles.push_back(corners);
        cumulative.push_back(area);
    }
    std::vector<Point> points(surface.points().begin(), surface.points().end());
    std::mt19937_64 random(1);
    const auto unit = [&random] { return static_cast<double>(random() >> 11) * 0x1.0p-53; };
    for (std::size_t i = 0; i < count && area > 0.0; ++i)
    {
        const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), unit() * area);
        const auto& [a, b, c] =
            triangles[std::min<std::size_t>(at - cumulative.begin(), triangles.size() - 1)];
        const double r = std::sqrt(unit());
        const double s = unit();
        points.push_back(a + (b - a) * (r * (1.0 - s)) + (c - a) * (r * s));
    }
    return points;
}

void Measure(const SurfaceMesh& from, const Tree& to, std::size_t samples, Distances& distances)
{
    for (const Point& p : SamplePoints(from, samples))
    {
        const double d = std::sqrt(to.squared_distance(p));
        distances.maximum = std::max(distances.maximum, d);
        distances.sum += d;
        ++distances.count;
    }
}

Vector NormalOf(const SurfaceMesh& mesh, FaceIndex face)
{
    std::vector<Point> corners;
    for (const auto v : CGAL::vertices_around_face(mesh.halfedge(face), mesh))
        corners.push_back(mesh.point(v));
    return CGAL::cross_product(corners[1] - corners[0], corners[2] - corners[0]);
}

std::size_t FlippedFaces(const SurfaceMesh& output, const SurfaceMesh& original,
                         const Tree& originalTree)
{
    std::size_t flipped = 0;
    for (const FaceIndex face : output.faces())
    {
        std::vector<Point> corners;
        for (const auto v : CGAL::vertices_around_face(output.halfedge(face), output))
            corners.push_back(output.point(v));
        const Point centroid = CGAL::centroid(corners[0], corners[1], corners[2]);
        const auto nearest = originalTree.closest_point_and_primitive(centroid);
        if (NormalOf(output, face) * NormalOf(original, nearest.second) < 0)
            ++flipped;
    }
    return flipped;
}

std::size_t IntersectingPairs(const SurfaceMesh& mesh)
{
    std::vector<std::pair<FaceIndex, FaceIndex>> pairs;
    PMP::self_intersections(faces(mesh), mesh, std::back_inserter(pairs));
    return pairs.size();
}

// The loaded mesh, or its half on the side x < 0 normalised again.
bool LoadSample(const std::string& file, bool half, Mesh& mesh)
{
    if (!half)
        return LoadMesh(file, mesh, ModelSize);
    Mesh whole;
    if (!LoadMesh(file, whole, ModelSize))
        return false;
    std::vector<const Face*> kept;
    std::unordered_set<const Vertex*> used;
    for (const Face* f : whole.faces)
    {
        const float x =
            f->vertices[0]->position.x + f->vertices[1]->position.x + f->vertices[2]->position.x;
        if (x < 0.0f)
        {
            kept.push_back(f);
            used.insert(std::begin(f->vertices), std::end(f->vertices));
        }
    }
    for (const Vertex* v : whole.vertices)
    {
        if (used.count(v))
            mesh.AddVertex(v->position.x, v->position.y, v->position.z, v->id);
    }
    for (const Face* f : kept)
        mesh.AddFace(f->vertices[0]->id, f->vertices[1]->id, f->vertices[2]->id);
    Normalise(mesh, ModelSize);
    return true;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Setting
{
    const char* name;
    bool useRules;
    CollapseOptions options;
};

CollapseOptions Options(bool keepBorders, bool noFlips, bool accumulate, float maxNormalChange)
{
    CollapseOptions options;
    options.maxNormalChangeDegrees = maxNormalChange;
    options.keepBorders = keepBorders;
    options.noFlips = noFlips;
    options.accumulateQuadrics = accumulate;
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    double ratio = 0.4;
    std::size_t samples = 200000;
    bool half = false;
    float maxNormalChange = 90.0f;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--ratio" && i + 1 < argc)
            ratio = std::atof(argv[++i]);
        else if (argument == "--max-normal-change" && i + 1 < argc)
            maxNormalChange = static_cast<float>(std::atof(argv[++i]));
        else if (argument == "--half")
            half = true;
        else if (argument == "--samples" && i + 1 < argc)
            samples = std::strtoul(argv[++i], nullptr, 10);
        else
            files.push_back(argument);
    }
    if (files.empty())
    {
        std::fprintf(stderr,
                     "usage: quality_table [--ratio R] [--samples N] [--half] "
                     "[--max-normal-change DEG] mesh...\n");
        return 1;
    }
    SetMessageSink([](std::string_view) {});

    const std::vector<Setting> settings = {
        {"plain", false, {}},
        {"--keep-borders", true, Options(true, false, false, maxNormalChange)},
        {"--no-flips", true, Options(false, true, false, maxNormalChange)},
        {"--keep-borders --no-flips", true, Options(true, true, false, maxNormalChange)},
        {"--accumulate-quadrics", true, Options(false, false, true, maxNormalChange)},
        {"--keep-borders --no-flips --accumulate-quadrics", true,
         Options(true, true, true, maxNormalChange)},
    };
    std::printf(
        "| mesh | faces | setting | Hausdorff / diag | mean / diag | flipped | "
        "intersecting pairs (original) | seconds |\n|---|---|---|---|---|---|---|---|\n");
    for (const std::string& file : files)
    {
        Mesh original;
        if (!LoadSample(file, half, original))
        {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const SurfaceMesh originalSurface = ToSurfaceMesh(original);
        const Tree originalTree(faces(originalSurface).first, faces(originalSurface).second,
                                originalSurface);
        const std::size_t originalPairs = IntersectingPairs(originalSurface);
        const auto target = static_cast<unsigned int>(ratio * original.faces.size());
        const std::string name = file.substr(file.find_last_of('/') + 1) + (half ? " (half)" : "");

        const auto row = [&](const char* setting, const SurfaceMesh& output, double seconds)
        {
            const Tree outputTree(faces(output).first, faces(output).second, output);
            Distances distances;
            Distances back;
            Measure(output, originalTree, samples, distances);
            Measure(originalSurface, outputTree, samples, back);
            const double hausdorff = std::max(distances.maximum, back.maximum);
            const double mean = (distances.sum + back.sum) / double(distances.count + back.count);
            std::printf("| %s | %zu | %s | %.6f | %.6f | %zu | %zu (%zu) | %.2f |\n", name.c_str(),
                        static_cast<std::size_t>(output.number_of_faces()), setting,
                        hausdorff / ModelSize, mean / ModelSize,
                        FlippedFaces(output, originalSurface, originalTree),
                        IntersectingPairs(output), originalPairs, seconds);
            std::fflush(stdout);
        };
        for (const Setting& setting : settings)
        {
            Mesh mesh;
            LoadSample(file, half, mesh);
            CollapseRules rules(setting.options);
            if (setting.useRules)
                mesh.collapseRules = &rules;
            const auto start = std::chrono::steady_clock::now();
            mesh.initializeEdgeCosts();
            Shrink(mesh, target);
            row(setting.name, ToSurfaceMesh(mesh), SecondsSince(start));
        }
        // The pipeline engine, the command line's default, plain and with borders locked.
        for (const bool keepBorders : {false, true})
        {
            IndexedMesh indexed;
            std::unordered_map<const Vertex*, std::uint32_t> number;
            for (const Vertex* v : original.vertices)
            {
                number[v] = static_cast<std::uint32_t>(indexed.positions.size());
                indexed.positions.push_back(v->position);
                indexed.ids.push_back(v->id);
            }
            for (const Face* f : original.faces)
                indexed.triangles.push_back({number.at(f->vertices[0]), number.at(f->vertices[1]),
                                             number.at(f->vertices[2])});
            const auto start = std::chrono::steady_clock::now();
            decimate::Options options;
            options.targetFaces = target;
            options.keepBorders = keepBorders;
            options.maxNormalChange = maxNormalChange;
            const decimate::ProgressiveMesh simplified(decimate::Simplify(indexed, options),
                                                       indexed.ids);
            const double seconds = SecondsSince(start);
            const IndexedMesh level = simplified.current();
            Mesh mesh;
            for (std::uint32_t v = 0; v < level.positions.size(); ++v)
                mesh.AddVertex(level.positions[v].x, level.positions[v].y, level.positions[v].z,
                               level.idOf(v));
            for (const auto& t : level.triangles)
                mesh.AddFace(level.idOf(t[0]), level.idOf(t[1]), level.idOf(t[2]));
            row(keepBorders ? "pipeline --keep-borders" : "pipeline (default)", ToSurfaceMesh(mesh),
                seconds);
        }
        // For comparison, CGAL's own edge collapse with Garland and Heckbert's plane quadrics
        // and its bounded normal change, stopped at the same count (of edges, 1.5 per face, as
        // this CGAL counts them).
        SurfaceMesh cgal = originalSurface;
        const auto start = std::chrono::steady_clock::now();
        SMS::Count_stop_predicate<SurfaceMesh> stop(target * 3 / 2);
        SMS::GarlandHeckbert_plane_policies<SurfaceMesh, Kernel> quadrics(cgal);
        SMS::Bounded_normal_change_placement<
            SMS::GarlandHeckbert_plane_policies<SurfaceMesh, Kernel>::Get_placement>
            placement(quadrics.get_placement());
        SMS::Bounded_normal_change_filter<> filter;
        SMS::edge_collapse(cgal, stop,
                           CGAL::parameters::get_cost(quadrics.get_cost())
                               .get_placement(placement)
                               .filter(filter));
        cgal.collect_garbage();
        row("CGAL (GH plane, bounded normal change)", cgal, SecondsSince(start));
    }
    return 0;
}
