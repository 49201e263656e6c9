/*
 * Builds a test model with attributes and writes it as an asset file. MakeModel takes a base mesh,
 * either a generated blob or a subdivided sample, and gives each face corner a normal plus, by
 * kind, UVs or a colour, or splits the faces between two materials. For a textured model the steps
 * run in a fixed order: charts are grown, flattened, packed and painted, and packing rewrites in
 * place the UVs that flattening produced. Face order must not change on the way, since normals,
 * charts and corners (3 f + k) are all matched by index.
 */
#include "models.h"

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>
#include <CGAL/subdivision_method_3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <unordered_map>

#include "io/asset_io.h"
#include "io/load_indexed.h"
#include "scene.h"
#include "vec.h"

namespace
{
using Kernel = CGAL::Simple_cartesian<double>;
using Point3 = Kernel::Point_3;
using Point2 = Kernel::Point_2;
using SurfaceMesh = CGAL::Surface_mesh<Point3>;
namespace Smp = CGAL::Surface_mesh_parameterization;

using Tri = std::array<std::uint32_t, 3>;

using bench::Cross;
using bench::Dot;
using bench::Sub;
using bench::V3;

// A vector of no length (a face of no area) gets the z axis.
V3 Unit(const V3& a)
{
    return bench::UnitOr(a, V3{0, 0, 1});
}

// One vertex per point, shared by all its faces. Seams live in the per-corner values, so nothing
// here is split for them.
struct Base
{
    std::vector<V3> positions;
    std::vector<Tri> triangles;
};

// An icosahedron split 1-to-4 `levels` times onto the unit sphere (81,920 faces at 6), pushed
// in and out by a few smooth waves so that it has curvature of every size.
Base Blob(int levels)
{
    // The golden ratio: the twelve points below are then the corners of a regular icosahedron.
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    Base base;
    base.positions = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                      {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (V3& p : base.positions) p = Unit(p);
    base.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                      {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                      {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                      {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (int level = 0; level < levels; ++level)
    {
        // Each edge is met from both of its faces; the map hands the second one the vertex made
        // for the first, so the mesh stays closed. It is new for each level because the edges are.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
        auto mid = [&](std::uint32_t a, std::uint32_t b)
        {
            // Ordering the ends lets 3 to 7 and 7 to 3 find the same midpoint.
            const auto key = std::minmax(a, b);
            auto found = middle.find(key);
            if (found != middle.end())
                return found->second;
            const V3& p = base.positions[a];
            const V3& q = base.positions[b];
            // The new point is computed before push_back may move the vector, after which p and q
            // must not be used.
            base.positions.push_back(Unit({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
            const auto index = static_cast<std::uint32_t>(base.positions.size() - 1);
            middle.emplace(key, index);
            return index;
        };
        std::vector<Tri> finer;
        for (const Tri& f : base.triangles)
        {
            // Three corner triangles and the middle one, all wound like the parent, so the
            // orientation survives each level.
            const std::uint32_t ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
            finer.push_back({f[0], ab, ca});
            finer.push_back({ab, f[1], bc});
            finer.push_back({ca, bc, f[2]});
            finer.push_back({ab, bc, ca});
        }
        base.triangles = std::move(finer);
    }
    for (V3& p : base.positions)
    {
        // The waves add up to at most 0.33, so the radius stays between 0.67 and 1.33 and the
        // surface never passes through the centre.
        const double r = 1.0 + 0.22 * std::sin(2.5 * p[0] + 1.0) * std::sin(3.0 * p[1]) +
                         0.08 * std::cos(7.0 * p[2] + 2.0 * p[0]) + 0.03 * std::sin(13.0 * p[1]);
        // The y axis is also squashed to 0.8.
        p = {r * p[0], r * 0.8 * p[1], r * p[2]};
    }
    return base;
}

// A sample mesh, Loop-subdivided twice by CGAL (16 times the faces, smooth between the input's
// vertices, unlike a flat 1-to-4 split the simplifier would undo for free).
bool LoadBase(const std::string& path, Base& base)
{
    // Searching backwards from position 0 tests for the prefix alone, so a file name with the word
    // further in is still taken as a path.
    if (path == "blob" || path.rfind("blob:", 0) == 0)
    {
        // The number starts after the five characters of the prefix. Text that is no number
        // becomes 0 and fails the range check; 8 levels already give 1,310,720 faces.
        const int levels = path == "blob" ? 6 : std::atoi(path.c_str() + 5);
        if (levels < 1 || levels > 8)
        {
            std::fprintf(stderr, "ERROR: %s: the blob takes 1 to 8 levels\n", path.c_str());
            return false;
        }
        base = Blob(levels);
        return true;
    }
    LoadedMesh loaded;
    if (!LoadIndexedMesh(path, loaded))
        return false;
    SurfaceMesh mesh;
    std::vector<SurfaceMesh::Vertex_index> vertices;
    for (const Vec3& p : loaded.mesh.positions)
        vertices.push_back(mesh.add_vertex(Point3(p.x, p.y, p.z)));
    for (const auto& t : loaded.mesh.triangles)
        mesh.add_face(vertices[t[0]], vertices[t[1]], vertices[t[2]]);
    // The mesh has to be connected before this, because new points are weighted from their
    // neighbours.
    CGAL::Subdivision_method_3::Loop_subdivision(mesh, CGAL::parameters::number_of_iterations(2));
    // Maps the mesh's own vertex numbers to places in base.positions, whatever numbering the mesh
    // uses.
    std::unordered_map<std::uint32_t, std::uint32_t> index;
    for (auto v : mesh.vertices())
    {
        index[v.idx()] = static_cast<std::uint32_t>(base.positions.size());
        const Point3& p = mesh.point(v);
        base.positions.push_back({p.x(), p.y(), p.z()});
    }
    for (auto f : mesh.faces())
    {
        Tri t;
        int k = 0;
        // The walk around the face keeps its orientation. Loop subdivision yields triangles only,
        // so exactly three corners are filled.
        for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) t[k++] = index[v.idx()];
        base.triangles.push_back(t);
    }
    return true;
}

// Left unnormalised on purpose of their users: VertexNormals takes the length as a weight, and
// FlattenCharts halves it to get the area.
std::vector<V3> FaceNormals(const Base& base)
{
    std::vector<V3> normals;
    for (const Tri& t : base.triangles)
        normals.push_back(Cross(Sub(base.positions[t[1]], base.positions[t[0]]),
                                Sub(base.positions[t[2]], base.positions[t[0]])));
    return normals;
}

// Area-weighted vertex normals (the face normals above are twice the area long).
std::vector<V3> VertexNormals(const Base& base, const std::vector<V3>& faceNormals)
{
    // A plain sum is enough: a face twice as large pulls the normal twice as hard.
    std::vector<V3> normals(base.positions.size(), V3{0, 0, 0});
    for (std::size_t f = 0; f < base.triangles.size(); ++f)
        for (std::uint32_t v : base.triangles[f])
            for (int i = 0; i < 3; ++i) normals[v][i] += faceNormals[f][i];
    for (V3& n : normals) n = Unit(n);
    return normals;
}

// Face across each edge (edge k runs from corner k to k + 1), UINT32_MAX on a border.
std::vector<std::array<std::uint32_t, 3>> FaceNeighbours(const Base& base)
{
    // Keyed by direction, start in the high half. Two consistently oriented neighbours run their
    // common edge in opposite ways, so a face with 4 to 9 finds its neighbour under 9 to 4.
    std::unordered_map<std::uint64_t, std::uint32_t> halfEdges;
    for (std::uint32_t f = 0; f < base.triangles.size(); ++f)
        for (int k = 0; k < 3; ++k)
            halfEdges[std::uint64_t{base.triangles[f][k]} << 32 | base.triangles[f][(k + 1) % 3]] =
                f;
    std::vector<std::array<std::uint32_t, 3>> across(base.triangles.size());
    for (std::uint32_t f = 0; f < base.triangles.size(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            auto found = halfEdges.find(std::uint64_t{base.triangles[f][(k + 1) % 3]} << 32 |
                                        base.triangles[f][k]);
            across[f][k] = found == halfEdges.end() ? UINT32_MAX : found->second;
        }
    return across;
}

// Ends the growth of a chart on flat ground, where the cone alone would not stop it.
constexpr std::uint32_t MaxChartFaces = 3000;
constexpr double ChartConeCos = 0.4;  // about 66 degrees from the seed's normal
constexpr std::uint32_t AtlasSize = 1024;
// Split evenly between neighbouring charts when their boxes are widened for painting.
constexpr double GutterTexels = 6.0;
constexpr int CheckerTexels = 16;

// Charts grown breadth first from the first free face. A face joins only where it keeps the
// chart a topological disk: it shares one edge with the chart and its third corner is not yet
// in it, or two edges and all three corners (it fills a notch). So every chart can be
// flattened with its border fixed by LSCM, and the chart borders are the UV seams.
std::vector<std::uint32_t> GrowCharts(const Base& base, const std::vector<V3>& faceNormals,
                                      std::uint32_t& chartCount)
{
    const auto across = FaceNeighbours(base);
    std::vector<std::uint32_t> chart(base.triangles.size(), UINT32_MAX);
    // Holds the last chart to claim each vertex. Charts grow one after another and only the
    // current id is compared, so overwriting an older chart's mark on a seam does no harm.
    std::vector<std::uint32_t> vertexChart(base.positions.size(), UINT32_MAX);
    chartCount = 0;
    for (std::uint32_t seed = 0; seed < base.triangles.size(); ++seed)
    {
        // Each face still free starts a chart, and a seed passes both tests below, so at the end
        // no face is without a chart and no chart is empty.
        if (chart[seed] != UINT32_MAX)
            continue;
        const std::uint32_t id = chartCount++;
        const V3 seedNormal = Unit(faceNormals[seed]);
        std::deque<std::uint32_t> queue{seed};
        std::uint32_t size = 0;
        while (!queue.empty() && size < MaxChartFaces)
        {
            const std::uint32_t f = queue.front();
            queue.pop_front();
            // A face can be queued by several neighbours; the later copies end here.
            if (chart[f] != UINT32_MAX)
                continue;
            int sharedEdges = 0, sharedCorners = 0;
            for (int k = 0; k < 3; ++k)
            {
                sharedEdges += across[f][k] != UINT32_MAX && chart[across[f][k]] == id;
                sharedCorners += vertexChart[base.triangles[f][k]] == id;
            }
            // One shared edge with three shared corners is refused: the far corner already belongs
            // to the chart, and joining there would close a ring around a hole.
            const bool disk = size == 0 || (sharedEdges == 1 && sharedCorners == 2) ||
                              (sharedEdges == 2 && sharedCorners == 3);
            // Measured against the seed and not the neighbour, so that a chart cannot bend further
            // and further. A refused face stays free: it may be queued again from another side, or
            // seed its own chart.
            if (!disk || Dot(Unit(faceNormals[f]), seedNormal) < ChartConeCos)
                continue;
            chart[f] = id;
            ++size;
            for (int k = 0; k < 3; ++k)
            {
                vertexChart[base.triangles[f][k]] = id;
                // Neighbours in other charts are not queued, so growth stops at existing seams.
                if (across[f][k] != UINT32_MAX && chart[across[f][k]] == UINT32_MAX)
                    queue.push_back(across[f][k]);
            }
        }
    }
    return chart;
}

// Per corner (3 f + k) the chart's own 2D coordinates, flattened by LSCM (two border vertices
// pinned) and scaled so that a unit of UV is a unit of length on the surface; a chart LSCM
// refuses is projected onto the plane of its mean normal instead.
std::vector<std::array<double, 2>> FlattenCharts(const Base& base,
                                                 const std::vector<V3>& faceNormals,
                                                 const std::vector<std::uint32_t>& chart,
                                                 std::uint32_t chartCount)
{
    std::vector<std::vector<std::uint32_t>> faces(chartCount);
    // Relies on GrowCharts having given each face a chart; an unassigned one would index out of
    // range.
    for (std::uint32_t f = 0; f < chart.size(); ++f) faces[chart[f]].push_back(f);
    std::vector<std::array<double, 2>> corner(3 * base.triangles.size());
    for (std::uint32_t c = 0; c < chartCount; ++c)
    {
        // Each chart gets its own mesh, so a vertex on a seam is copied into each chart around it
        // and can have different UVs there.
        SurfaceMesh mesh;
        std::unordered_map<std::uint32_t, SurfaceMesh::Vertex_index> local;
        for (std::uint32_t f : faces[c])
            for (std::uint32_t v : base.triangles[f])
                if (!local.count(v))
                {
                    const V3& p = base.positions[v];
                    local[v] = mesh.add_vertex(Point3(p[0], p[1], p[2]));
                }
        for (std::uint32_t f : faces[c])
        {
            const Tri& t = base.triangles[f];
            mesh.add_face(local[t[0]], local[t[1]], local[t[2]]);
        }
        auto uv = mesh.add_property_map<SurfaceMesh::Vertex_index, Point2>("v:uv").first;
        bool flat = false;
        // A single triangle skips LSCM, since projecting it onto its own plane is already free of
        // distortion.
        if (faces[c].size() >= 2)
        {
            // A chart without a border has no edge to start from and takes the projection instead.
            const auto border = CGAL::Polygon_mesh_processing::longest_border(mesh).first;
            flat = border != SurfaceMesh::null_halfedge() &&
                   Smp::parameterize(mesh, Smp::LSCM_parameterizer_3<SurfaceMesh>(), border, uv) ==
                       Smp::OK;
        }
        if (!flat)
        {
            // Summing unnormalised normals lets large faces decide the plane.
            V3 n{0, 0, 0};
            for (std::uint32_t f : faces[c])
                for (int i = 0; i < 3; ++i) n[i] += faceNormals[f][i];
            n = Unit(n);
            // The helper axis is swapped when the normal is close to x, where the cross product
            // would shrink to nearly nothing.
            const V3 a = Unit(Cross(n, std::fabs(n[0]) < 0.9 ? V3{1, 0, 0} : V3{0, 1, 0}));
            const V3 b = Cross(n, a);
            for (const auto& [v, index] : local)
                uv[index] = Point2(Dot(base.positions[v], a), Dot(base.positions[v], b));
        }
        // Areas on the surface and in the plane, the latter unsigned so that mirrored faces do not
        // cancel others.
        double area3 = 0.0, area2 = 0.0;
        for (std::uint32_t f : faces[c])
        {
            const Tri& t = base.triangles[f];
            area3 += 0.5 * std::sqrt(Dot(faceNormals[f], faceNormals[f]));
            const Point2 &p = uv[local[t[0]]], &q = uv[local[t[1]]], &r = uv[local[t[2]]];
            area2 += 0.5 * std::fabs((q.x() - p.x()) * (r.y() - p.y()) -
                                     (r.x() - p.x()) * (q.y() - p.y()));
        }
        // Lengths grow with the root of the area: 8 on the surface over 2 in the plane gives 2.
        // All charts thus share one texel density. A chart with no area in the plane is left as it
        // is.
        const double scale = area2 > 0 ? std::sqrt(area3 / area2) : 1.0;
        for (std::uint32_t f : faces[c])
            for (int k = 0; k < 3; ++k)
            {
                const Point2& p = uv[local[base.triangles[f][k]]];
                corner[3 * f + k] = {scale * p.x(), scale * p.y()};
            }
    }
    return corner;
}

// Starts inverted, so the first corner sets all four sides.
struct Box
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
};

// Shelf packing of the charts' boxes, tallest first, into a square atlas with a gutter of a few
// texels; the corners' coordinates end in [0, 1] and each chart's box in texels is returned for
// the painting of the texture.
std::vector<Box> PackCharts(const std::vector<std::uint32_t>& chart, std::uint32_t chartCount,
                            std::vector<std::array<double, 2>>& corner)
{
    std::vector<Box> boxes(chartCount);
    // Corners come three to a face, so c / 3 is the face: corner 7 belongs to face 2.
    for (std::size_t c = 0; c < corner.size(); ++c)
    {
        Box& b = boxes[chart[c / 3]];
        b.x0 = std::min(b.x0, corner[c][0]);
        b.y0 = std::min(b.y0, corner[c][1]);
        b.x1 = std::max(b.x1, corner[c][0]);
        b.y1 = std::max(b.y1, corner[c][1]);
    }
    double total = 0.0;
    for (const Box& b : boxes) total += (b.x1 - b.x0) * (b.y1 - b.y0);
    // A first guess at the atlas side, with 30 percent spare for the gaps that shelves leave. It
    // is in surface units, as is the gutter taken from it.
    double side = std::sqrt(1.3 * total);
    const double gutter = GutterTexels * side / AtlasSize;
    std::vector<std::uint32_t> order(chartCount);
    for (std::uint32_t c = 0; c < chartCount; ++c) order[c] = c;
    // Charts of similar height share a shelf and waste little. The stable sort keeps equal heights
    // in chart order, so the layout is repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b)
                     { return boxes[a].y1 - boxes[a].y0 > boxes[b].y1 - boxes[b].y0; });
    std::vector<std::array<double, 2>> place(chartCount);
    double x = gutter, y = gutter, shelf = 0.0, width = 0.0;
    for (std::uint32_t c : order)
    {
        const double w = boxes[c].x1 - boxes[c].x0, h = boxes[c].y1 - boxes[c].y0;
        // A new shelf is opened only if this one already holds something; a chart wider than the
        // whole side is placed anyway and widens the atlas.
        if (x + w + gutter > side && x > gutter)
        {
            x = gutter;
            y += shelf + gutter;
            shelf = 0.0;
        }
        // An offset, not a position: a box starting at -2 with the cursor at 1 gets 3, which is
        // then added to each of its corners.
        place[c] = {x - boxes[c].x0, y - boxes[c].y0};
        x += w + gutter;
        shelf = std::max(shelf, h);
        width = std::max(width, x);
    }
    // The true extent, which may exceed the side. Both axes are divided by the same number, so
    // charts keep their shape.
    const double extent = std::max(width, y + shelf + gutter);
    for (std::size_t c = 0; c < corner.size(); ++c)
        for (int i = 0; i < 2; ++i) corner[c][i] = (corner[c][i] + place[chart[c / 3]][i]) / extent;
    std::vector<Box> texels(chartCount);
    for (std::uint32_t c = 0; c < chartCount; ++c)
    {
        // Each box is painted half a gutter beyond its chart, so bilinear lookups at the border
        // still read the chart's own colours, and neighbouring boxes meet in the middle.
        const double half = gutter / 2;
        texels[c] = {(boxes[c].x0 + place[c][0] - half) / extent * AtlasSize,
                     (boxes[c].y0 + place[c][1] - half) / extent * AtlasSize,
                     (boxes[c].x1 + place[c][0] + half) / extent * AtlasSize,
                     (boxes[c].y1 + place[c][1] + half) / extent * AtlasSize};
    }
    return texels;
}

// A checkerboard over every chart's box, light and dark squares of the chart's own hue, on grey.
Image CheckerAtlas(const std::vector<Box>& boxes)
{
    Image image;
    image.width = image.height = AtlasSize;
    // Also sets alpha to 128; painted texels are made opaque below.
    image.rgba.assign(std::size_t{AtlasSize} * AtlasSize * 4, 128);
    for (std::size_t c = 0; c < boxes.size(); ++c)
    {
        // Steps by the golden ratio's fraction, so consecutive charts get hues far apart: 0, 3.71
        // and 1.42 on a wheel of 6.
        const double hue = std::fmod(0.618034 * static_cast<double>(c), 1.0) * 6.0;
        double rgb[3];
        for (int i = 0; i < 3; ++i)
        {
            // A hue of 0 gives 2, 0 and 0 for the three channels, clamped to pure red.
            const double d = std::fabs(std::fmod(hue + 2.0 * i, 6.0) - 3.0) - 1.0;
            rgb[i] = std::clamp(d, 0.0, 1.0);
        }
        // Rounded outwards and clipped to the image; the upper limits are exclusive.
        const int x0 = std::max(0, static_cast<int>(std::floor(boxes[c].x0)));
        const int y0 = std::max(0, static_cast<int>(std::floor(boxes[c].y0)));
        const int x1 = std::min<int>(AtlasSize, static_cast<int>(std::ceil(boxes[c].x1)));
        const int y1 = std::min<int>(AtlasSize, static_cast<int>(std::ceil(boxes[c].y1)));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                // The squares follow the atlas grid and not the chart: texel (20, 5) is in square
                // (1, 0), an odd sum, and so dark.
                const bool light = ((x / CheckerTexels) + (y / CheckerTexels)) % 2 == 0;
                std::uint8_t* texel = &image.rgba[(std::size_t{AtlasSize} * y + x) * 4];
                // Light squares span 155 to 255 and dark ones 25 to 85, so the two differ in each
                // channel whatever the hue, and neither overflows a byte.
                for (int i = 0; i < 3; ++i)
                    texel[i] =
                        static_cast<std::uint8_t>(light ? 155 + 100 * rgb[i] : 25 + 60 * rgb[i]);
                texel[3] = 255;
            }
    }
    return image;
}

// The centre of the bounding box, then the length of its diagonal as the fourth value.
std::array<double, 4> Bounds(const Base& base)
{
    V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const V3& p : base.positions)
        for (int i = 0; i < 3; ++i)
        {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    const V3 d = Sub(hi, lo);
    return {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, std::sqrt(Dot(d, d))};
}

// Colours of the coloured model, linear RGB: slow waves over the surface.
V3 SmoothColour(const V3& p, const std::array<double, 4>& bounds)
{
    // One and a half waves over the diagonal, whatever the size of the model.
    const double k = 2.0 * M_PI * 1.5 / bounds[3];
    // Each channel stays between 0.1 and 0.9, so no colour is clipped.
    return {0.5 + 0.4 * std::sin(k * p[0] + 0.3), 0.5 + 0.4 * std::sin(k * p[1] + 1.7),
            0.5 + 0.4 * std::sin(k * p[2] + 2.9)};
}
}  // namespace

bool MakeModel(const std::string& kind, const std::string& basePath, const std::string& out)
{
    // Checked before loading, so a mistyped kind fails at once and the final else below can only
    // mean materials.
    if (kind != "textured" && kind != "coloured" && kind != "materials")
    {
        std::fprintf(stderr, "ERROR: unknown model kind %s\n", kind.c_str());
        return false;
    }
    Base base;
    if (!LoadBase(basePath, base))
        return false;
    const std::vector<V3> faceNormals = FaceNormals(base);
    const std::vector<V3> normals = VertexNormals(base, faceNormals);
    const auto bounds = Bounds(base);

    MeshSoup soup;
    for (const V3& p : base.positions)
        soup.positions.push_back(
            {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    soup.triangles = base.triangles;
    AssetSoup attributes;
    AssetTables& tables = attributes.tables;
    tables.layout.normals = true;
    // CheckerAtlas paints row y at height y of the packed UVs, so v runs down from the top.
    tables.texCoordOrigin = TexCoordOrigin::TopLeft;
    const std::size_t faces = base.triangles.size();
    attributes.facePart.assign(faces, NoIndex);
    attributes.faceMaterial.assign(faces, 0);

    std::vector<std::array<double, 2>> uv;
    if (kind == "textured")
    {
        std::uint32_t charts = 0;
        const auto chart = GrowCharts(base, faceNormals, charts);
        uv = FlattenCharts(base, faceNormals, chart, charts);
        // PackCharts changes uv here from surface lengths to atlas coordinates; the corner loop
        // below must come after it.
        const Image atlas = CheckerAtlas(PackCharts(chart, charts, uv));
        tables.layout.texCoordSets = 1;
        AssetImage image;
        image.embedded = true;
        image.mimeType = "image/png";
        image.name = "checker";
        image.bytes = EncodePng(atlas);
        tables.images.push_back(image);
        tables.materials.push_back(AssetMaterial::Named("checker", 0));
        std::fprintf(stderr, "%s: %zu faces, %u charts\n", out.c_str(), faces, charts);
    }
    else if (kind == "coloured")
    {
        tables.layout.colours = true;
        tables.materials.push_back(AssetMaterial::Named("coloured"));
    }
    else
    {
        AssetMaterial warm = AssetMaterial::Named("warm");
        warm.baseColour = {0.8f, 0.3f, 0.08f, 1.0f};
        AssetMaterial cool = AssetMaterial::Named("cool");
        cool.baseColour = {0.1f, 0.35f, 0.8f, 1.0f};
        // The order matters: the split below writes 0 for warm and 1 for cool.
        tables.materials = {warm, cool};
        // Splits the model through the centre of its bounding box. The tilted plane cuts across
        // faces, and going by centroid gives each face a single material.
        const V3 plane = Unit({1.0, 0.3, 0.2});
        for (std::size_t f = 0; f < faces; ++f)
        {
            V3 centroid{0, 0, 0};
            for (std::uint32_t v : base.triangles[f])
                for (int i = 0; i < 3; ++i) centroid[i] += base.positions[v][i] / 3.0;
            attributes.faceMaterial[f] =
                Dot(Sub(centroid, {bounds[0], bounds[1], bounds[2]}), plane) < 0 ? 0 : 1;
        }
    }
    // A few discs of one flat colour on the coloured model, around vertices spread over it.
    constexpr int Discs = 6;
    const double discRadius = 0.1 * bounds[3];
    static const double DiscColours[Discs][3] = {{0.9, 0.02, 0.02},  {0.02, 0.02, 0.9},
                                                 {0.02, 0.7, 0.02},  {0.95, 0.9, 0.02},
                                                 {0.02, 0.02, 0.02}, {0.95, 0.95, 0.95}};
    for (std::size_t f = 0; f < faces; ++f)
    {
        // Chosen per face, so its three corners share one colour and the disc has a hard edge,
        // where a vertex carries different colours in different faces. -1 means no disc.
        int disc = -1;
        if (kind == "coloured")
        {
            V3 centroid{0, 0, 0};
            for (std::uint32_t v : base.triangles[f])
                for (int i = 0; i < 3; ++i) centroid[i] += base.positions[v][i] / 3.0;
            // Where discs overlap, the one with the lowest number wins.
            for (int d = 0; d < Discs && disc < 0; ++d)
            {
                // Takes the middle of six equal stretches of the vertex list: of 1200 vertices,
                // numbers 100, 300 and so on to 1100.
                const V3& centre =
                    base.positions[(2 * d + 1) * base.positions.size() / (2 * Discs)];
                const V3 offset = Sub(centroid, centre);
                if (Dot(offset, offset) < discRadius * discRadius)
                    disc = d;
            }
        }
        // Values are appended flat, so their order and number must match the layout flags set
        // above: normal, then UV or colour. That makes 5 per corner when textured, 7 when coloured
        // and 3 otherwise.
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t v = base.triangles[f][k];
            for (int i = 0; i < 3; ++i)
                attributes.cornerValues.push_back(static_cast<float>(normals[v][i]));
            if (kind == "textured")
                for (int i = 0; i < 2; ++i)
                    attributes.cornerValues.push_back(static_cast<float>(uv[3 * f + k][i]));
            if (kind == "coloured")
            {
                const V3 c =
                    disc >= 0 ? V3{DiscColours[disc][0], DiscColours[disc][1], DiscColours[disc][2]}
                              : SmoothColour(base.positions[v], bounds);
                for (int i = 0; i < 3; ++i)
                    attributes.cornerValues.push_back(static_cast<float>(c[i]));
                // The fourth component, an opaque alpha.
                attributes.cornerValues.push_back(1.0f);
            }
        }
    }
    AssetMesh mesh;
    // The attributes are moved from here and must not be read afterwards.
    BuildAssetMesh(soup, std::move(attributes), mesh);
    // Runs before writing, so a model that fails the check leaves this function without a write;
    // an empty string means no problem.
    const std::string problem = CheckAssetMesh(mesh);
    if (!problem.empty())
    {
        std::fprintf(stderr, "ERROR: %s: the model is broken: %s\n", out.c_str(), problem.c_str());
        return false;
    }
    return WriteAssetFile(out, mesh);
}
