/*
 * Scores a simplified scene against its original, both by pixels and by points on the two
 * surfaces. RenderViews draws a scene with a small software rasteriser, and the caller hands the
 * strips of both scenes to Measure, which adds sampled distances, normals, colours and texture
 * stretch. A place on a surface is passed around as a face index and three weights: the
 * rasteriser, SamplePoints and Surface::closest produce them, Albedo and ShadingNormal consume
 * them. The pixel comparison holds only if both strips were drawn with the same frame scene and
 * size.
 */
#include "measure.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "vec.h"

namespace
{

using bench::Cross;
using bench::Dot;
using bench::Sub;
using bench::V3;

// A vector of no length (a face of no area) gets no direction.
V3 Unit(const V3& a)
{
    // A zero vector makes the later dot products 0, so such a face is drawn with ambient light
    // alone and no NaN spreads into the sums.
    return bench::UnitOr(a, V3{0, 0, 0});
}
V3 Of(const std::array<float, 3>& p)
{
    return {p[0], p[1], p[2]};
}

// The middle of the bounding box and half its diagonal, so the sphere encloses the box: a box of 2
// x 2 x 1 has diagonal 3 and radius 1.5.
struct Frame
{
    V3 centre;
    double radius;
};

Frame FrameOf(const Scene& scene)
{
    // The bounds start inverted so that the first position replaces both of them.
    V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const auto& p : scene.positions)
        for (int i = 0; i < 3; ++i)
        {
            lo[i] = std::min<double>(lo[i], p[i]);
            hi[i] = std::max<double>(hi[i], p[i]);
        }
    const V3 d = Sub(hi, lo);
    return {{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2},
            0.5 * std::sqrt(Dot(d, d))};
}

// The texel at (u, v) (v down from the image's top, repeating), bilinear, as linear RGB.
V3 Sample(const Image& image, double u, double v)
{
    // Texel centres lie at half units. With width 4, u = 0.5 gives x = 1.5, so texels 1 and 2
    // count half each.
    const double x = u * image.width - 0.5, y = v * image.height - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    auto texel = [&](double tx, double ty, int channel)
    {
        const auto w = static_cast<long>(image.width), h = static_cast<long>(image.height);
        // The remainder takes the sign of the dividend, so -1 % 4 is -1; adding the width below
        // makes it 3, the last column, and the image repeats to the left and top as well.
        long ix = static_cast<long>(tx) % w, iy = static_cast<long>(ty) % h;
        ix += ix < 0 ? w : 0;
        iy += iy < 0 ? h : 0;
        // Texels are decoded before they are blended, because a weighted mean of sRGB codes is not
        // the mean of the light they stand for.
        return SrgbToLinearF(image.rgba[(static_cast<std::size_t>(iy) * w + ix) * 4 + channel] /
                             255.0f);
    };
    V3 out;
    for (int c = 0; c < 3; ++c)
        out[c] = (1 - ay) * ((1 - ax) * texel(fx, fy, c) + ax * texel(fx + 1, fy, c)) +
                 ay * ((1 - ax) * texel(fx, fy + 1, c) + ax * texel(fx + 1, fy + 1, c));
    return out;
}

// The surface colour at barycentric weights w of face f: material x texture x vertex colour.
V3 Albedo(const Scene& scene, std::uint32_t f, const V3& w)
{
    const auto& t = scene.triangles[f];
    // A material index past the end falls back to the first material, so a scene needs at least
    // one.
    const std::uint32_t m = scene.faceMaterial[f];
    const SceneMaterial& material =
        m < scene.materials.size() ? scene.materials[m] : scene.materials.front();
    V3 c{material.baseColour[0], material.baseColour[1], material.baseColour[2]};
    // Vertex colours are multiplied in as they are, already linear, unlike the texels, which
    // Sample decodes.
    if (scene.hasColours)
        for (int i = 0; i < 3; ++i)
            c[i] *= w[0] * scene.colours[t[0]][i] + w[1] * scene.colours[t[1]][i] +
                    w[2] * scene.colours[t[2]][i];
    // A negative image index means no texture. With an image, UVs are read for all three corners,
    // so the scene must have them.
    if (material.image >= 0 && static_cast<std::size_t>(material.image) < scene.images.size())
    {
        const double u =
            w[0] * scene.uvs[t[0]][0] + w[1] * scene.uvs[t[1]][0] + w[2] * scene.uvs[t[2]][0];
        const double v =
            w[0] * scene.uvs[t[0]][1] + w[1] * scene.uvs[t[1]][1] + w[2] * scene.uvs[t[2]][1];
        const V3 texel = Sample(scene.images[material.image], u, v);
        for (int i = 0; i < 3; ++i) c[i] *= texel[i];
    }
    return c;
}

V3 FaceNormal(const Scene& scene, std::uint32_t f)
{
    const auto& t = scene.triangles[f];
    // The direction follows the corner order: counter-clockwise corners give a normal towards the
    // viewer.
    return Unit(Cross(Sub(Of(scene.positions[t[1]]), Of(scene.positions[t[0]])),
                      Sub(Of(scene.positions[t[2]]), Of(scene.positions[t[0]]))));
}

// The shading normal at weights w: the vertex normals interpolated, or the face's without them.
V3 ShadingNormal(const Scene& scene, std::uint32_t f, const V3& w)
{
    if (!scene.hasNormals)
        return FaceNormal(scene, f);
    const auto& t = scene.triangles[f];
    V3 n{0, 0, 0};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) n[i] += w[k] * scene.normals[t[k]][i];
    // A blend of unit vectors is shorter than one: two perpendicular normals at half weight each
    // give length 0.71, which would darken the shading.
    return Unit(n);
}

constexpr int Views = 6;
// Stretch compares squared values, so this limit enters there as 100.
constexpr double MaxStretch = 10.0;
constexpr double FieldOfViewDegrees = 40.0;
constexpr double EyeDistance = 2.2;  // in radii of the bounding sphere
constexpr double Ambient = 0.25;

// One view: a pinhole camera around the frame's centre at six azimuths, above and below the
// equator in turn, lit by a light over the camera's left shoulder (Lambert on the vertex normals).
void RenderView(const Scene& scene, const Frame& frame, int view, int size, Image& strip)
{
    // Vertices are projected once, then each face is rasterised into buffers holding the nearest
    // face and its weights, and only then is each pixel shaded, so hidden surfaces cost no texture
    // lookups.
    const double pi = std::acos(-1.0);
    const double azimuth = 2 * pi * view / Views + pi / 6;
    // Forward points from the eye to the centre, so a positive elevation gives it a negative y:
    // the camera stands above and looks down.
    const double elevation = (view % 2 == 0 ? 30.0 : -25.0) * pi / 180;
    const V3 forward = {-std::cos(elevation) * std::sin(azimuth), -std::sin(elevation),
                        -std::cos(elevation) * std::cos(azimuth)};
    // The elevation stays far from 90 degrees, so forward is never parallel to the y axis and this
    // cross product never vanishes.
    const V3 right = Unit(Cross(forward, {0, 1, 0}));
    const V3 up = Cross(right, forward);
    const double distance = EyeDistance * frame.radius;
    const V3 eye = {frame.centre[0] - distance * forward[0],
                    frame.centre[1] - distance * forward[1],
                    frame.centre[2] - distance * forward[2]};
    // This points from the surface to the light, so its dot product with a normal is positive on
    // the lit side.
    const V3 light = Unit({-forward[0] + 0.5 * up[0] - 0.4 * right[0],
                           -forward[1] + 0.5 * up[1] - 0.4 * right[1],
                           -forward[2] + 0.5 * up[2] - 0.4 * right[2]});
    // Dividing by 360 rather than 180 gives half the field in radians: tan 20 degrees is 0.364, so
    // the focal factor is about 2.75.
    const double focal = 1.0 / std::tan(FieldOfViewDegrees * pi / 360);
    const std::size_t n = scene.positions.size();
    std::vector<V3> screen(n);  // x, y in pixels, depth along forward
    for (std::size_t v = 0; v < n; ++v)
    {
        const V3 d = Sub(Of(scene.positions[v]), eye);
        const double z = Dot(d, forward);
        // The minus sign puts row 0 at the top. The result means something only for vertices in
        // front of the eye; faces with others are dropped by the near test below.
        screen[v] = {size / 2.0 * (1 + focal * Dot(d, right) / z),
                     size / 2.0 * (1 - focal * Dot(d, up) / z), z};
    }
    // Unlike z, its inverse is linear across the screen, so blending it with screen weights is
    // exact. Larger means nearer, and the initial 0 loses to any drawn face.
    std::vector<double> depth(std::size_t(size) * size, 0.0);  // 1 / z, 0 for nothing
    std::vector<std::uint32_t> face(std::size_t(size) * size, UINT32_MAX);
    std::vector<V3> weights(std::size_t(size) * size);
    // The frame's own scene stays at least 1.2 radii from the eye, well beyond this limit.
    const double near = 0.05 * frame.radius;
    for (std::uint32_t f = 0; f < scene.triangles.size(); ++f)
    {
        const auto& t = scene.triangles[f];
        const V3 &a = screen[t[0]], &b = screen[t[1]], &c = screen[t[2]];
        // A face with one corner too near is dropped whole, not clipped.
        if (a[2] < near || b[2] < near || c[2] < near)
            continue;
        // Twice the signed area. Dividing by it below makes the inside weights positive for either
        // winding, so faces are drawn from both sides.
        const double area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
        if (area == 0)
            continue;
        // The pixel range is clamped to the image; for a face wholly outside it the range is empty
        // and the loops do nothing.
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
        const int x1 =
            std::min(size - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
        const int y1 =
            std::min(size - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const double px = x + 0.5, py = y + 0.5;
                const double w0 = ((b[0] - px) * (c[1] - py) - (c[0] - px) * (b[1] - py)) / area;
                const double w1 = ((c[0] - px) * (a[1] - py) - (a[0] - px) * (c[1] - py)) / area;
                const double w2 = 1 - w0 - w1;
                // Zero weights pass, so a pixel centre on a shared edge is covered by both faces
                // and leaves no crack; the depth test picks one.
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                // Perspective-correct weights: screen weights over depth, renormalised.
                const double p0 = w0 / a[2], p1 = w1 / b[2], p2 = w2 / c[2];
                // With corners at depths 1 and 3 and screen weights of one half, the parts are 0.5
                // and 0.167, which renormalise to 0.75 and 0.25: the middle of the edge on screen
                // lies nearer the close corner.
                const double inverse = p0 + p1 + p2;
                const std::size_t at = std::size_t(y) * size + x;
                // At equal depth the face drawn first stays, so the result depends only on the
                // order of the faces.
                if (inverse <= depth[at])
                    continue;
                depth[at] = inverse;
                face[at] = f;
                weights[at] = {p0 / inverse, p1 / inverse, p2 / inverse};
            }
    }
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const std::size_t at = std::size_t(y) * size + x;
            // The strip's rows span all views; this view owns the columns from view * size up to
            // the next view's first.
            std::uint8_t* pixel = &strip.rgba[(std::size_t(y) * strip.width + view * size + x) * 4];
            pixel[3] = 255;
            if (face[at] == UINT32_MAX)
            {
                pixel[0] = pixel[1] = pixel[2] = 0;
                continue;
            }
            const V3 albedo = Albedo(scene, face[at], weights[at]);
            const double lambert =
                std::max(0.0, Dot(ShadingNormal(scene, face[at], weights[at]), light));
            for (int i = 0; i < 3; ++i)
            {
                // A surface turned away from the light keeps a quarter of its albedo, one facing
                // it directly gets all of it.
                const float linear =
                    static_cast<float>(albedo[i] * (Ambient + (1 - Ambient) * lambert));
                pixel[i] = static_cast<std::uint8_t>(std::lround(255.0f * LinearToSrgbF(linear)));
            }
        }
}

// A fixed generator (splitmix64), so the samples are the same on every machine and library.
struct Random
{
    std::uint64_t state;
    double next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        // The top 53 bits scaled by 2^-53 fill a double exactly, giving values from 0 up to but
        // not including 1.
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    }
};

// The face indexes the triangles of the scene the point was taken from, and the weights follow
// that triangle's corner order and sum to 1.
struct Point
{
    std::uint32_t face;
    V3 weights;
    V3 position;
};

std::vector<Point> SamplePoints(const Scene& scene, std::size_t count)
{
    // Running totals of the face areas make the choice proportional to area. For areas 1, 0 and 3
    // they are 1, 1 and 4: a pick of 2.5 finds face 2, and the empty face 1 can never be found.
    std::vector<double> cumulative;
    double total = 0.0;
    for (std::uint32_t f = 0; f < scene.triangles.size(); ++f)
    {
        const auto& t = scene.triangles[f];
        total +=
            0.5 * std::sqrt(Dot(Cross(Sub(Of(scene.positions[t[1]]), Of(scene.positions[t[0]])),
                                      Sub(Of(scene.positions[t[2]]), Of(scene.positions[t[0]]))),
                                Cross(Sub(Of(scene.positions[t[1]]), Of(scene.positions[t[0]])),
                                      Sub(Of(scene.positions[t[2]]), Of(scene.positions[t[0]])))));
        cumulative.push_back(total);
    }
    std::vector<Point> points;
    if (total <= 0)
        return points;
    // The seed is fixed, so the same scene and count give the same points on each call.
    Random random{12345};
    for (std::size_t i = 0; i < count; ++i)
    {
        // The search takes the first total greater than the pick; the cap covers a product that
        // rounds up to the total itself.
        const double pick = random.next() * total;
        const auto f = static_cast<std::uint32_t>(std::min<std::size_t>(
            std::upper_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin(),
            cumulative.size() - 1));
        double r1 = random.next(), r2 = random.next();
        // Pairs beyond the diagonal of the unit square are mirrored back into the triangle, which
        // keeps the density even: 0.8 and 0.7 become 0.2 and 0.3, leaving 0.5 for the first
        // corner.
        if (r1 + r2 > 1)
        {
            r1 = 1 - r1;
            r2 = 1 - r2;
        }
        const V3 w{1 - r1 - r2, r1, r2};
        const auto& t = scene.triangles[f];
        V3 p{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int i2 = 0; i2 < 3; ++i2) p[i2] += w[k] * scene.positions[t[k]][i2];
        points.push_back({f, w, p});
    }
    return points;
}

using Kernel = CGAL::Simple_cartesian<double>;
using Triangle = Kernel::Triangle_3;
using TriangleIterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, TriangleIterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

// The faces of a scene in a tree for closest-point queries, leaving out those of no area.
struct Surface
{
    explicit Surface(const Scene& scene)
    {
        for (std::uint32_t f = 0; f < scene.triangles.size(); ++f)
        {
            const auto& t = scene.triangles[f];
            const Triangle triangle(
                Kernel::Point_3(scene.positions[t[0]][0], scene.positions[t[0]][1],
                                scene.positions[t[0]][2]),
                Kernel::Point_3(scene.positions[t[1]][0], scene.positions[t[1]][1],
                                scene.positions[t[1]][2]),
                Kernel::Point_3(scene.positions[t[2]][0], scene.positions[t[2]][1],
                                scene.positions[t[2]][2]));
            // Leaving a face out shifts the later positions, so faces records the scene's index
            // for each triangle kept. It also keeps the division in closest away from zero.
            if (triangle.is_degenerate())
                continue;
            triangles.push_back(triangle);
            faces.push_back(f);
        }
        // The primitives hold iterators into triangles, so the vector must be full by now and must
        // not change while the tree is in use.
        tree.insert(triangles.begin(), triangles.end());
        tree.accelerate_distance_queries();
    }

    // The closest point's face and weights on it.
    Point closest(const V3& q) const
    {
        // The tree must hold at least one triangle for this query to have an answer.
        const auto [point, primitive] =
            tree.closest_point_and_primitive(Kernel::Point_3(q[0], q[1], q[2]));
        const std::size_t index = primitive - triangles.begin();
        const Triangle& t = triangles[index];
        const V3 a{t[0].x(), t[0].y(), t[0].z()}, b{t[1].x(), t[1].y(), t[1].z()},
            c{t[2].x(), t[2].y(), t[2].z()}, p{point.x(), point.y(), point.z()};
        // Each weight is the signed area of the triangle between the point and the opposite edge,
        // over the whole. With corners (0,0), (1,0), (0,1) and the point (0.25, 0.25) they are
        // 0.5, 0.25 and 0.25.
        const V3 n = Cross(Sub(b, a), Sub(c, a));
        const double whole = Dot(n, n);
        const double wa = Dot(Cross(Sub(b, p), Sub(c, p)), n) / whole;
        const double wb = Dot(Cross(Sub(c, p), Sub(a, p)), n) / whole;
        return {faces[index], {wa, wb, 1 - wa - wb}, p};
    }

    std::vector<Triangle> triangles;
    std::vector<std::uint32_t> faces;
    Tree tree;
};

double Distance(const V3& a, const V3& b)
{
    const V3 d = Sub(a, b);
    return std::sqrt(Dot(d, d));
}

// Sander's L2 texture stretch over the textured faces, with texture space scaled to the
// surface by the original's total areas (so that a map as even as the original's scores alike).
double Stretch(const Scene& scene, double uvToSurface, std::size_t& flipped, int orientation)
{
    double sum = 0.0, area = 0.0;
    flipped = 0;
    for (std::uint32_t f = 0; f < scene.triangles.size(); ++f)
    {
        const auto& t = scene.triangles[f];
        const V3 p1 = Of(scene.positions[t[0]]), p2 = Of(scene.positions[t[1]]),
                 p3 = Of(scene.positions[t[2]]);
        const double s1 = scene.uvs[t[0]][0] * uvToSurface, t1 = scene.uvs[t[0]][1] * uvToSurface;
        const double s2 = scene.uvs[t[1]][0] * uvToSurface, t2 = scene.uvs[t[1]][1] * uvToSurface;
        const double s3 = scene.uvs[t[2]][0] * uvToSurface, t3 = scene.uvs[t[2]][1] * uvToSurface;
        // Signed: its sign tells which way the face turns in texture space.
        const double uvArea = ((s2 - s1) * (t3 - t1) - (s3 - s1) * (t2 - t1)) / 2;
        const double surface =
            0.5 * std::sqrt(Dot(Cross(Sub(p2, p1), Sub(p3, p1)), Cross(Sub(p2, p1), Sub(p3, p1))));
        if (surface <= 0)
            continue;
        // A face with no texture area also counts as flipped. Leaving it here keeps it out of the
        // mean and avoids dividing by zero below.
        if (uvArea * orientation <= 0)
        {
            ++flipped;
            continue;
        }
        // How far the surface moves per unit of s and of t. On an undistorted map both have length
        // 1 and the face scores 1; at twice the surface length per unit it scores 2.
        V3 ss, st;
        for (int i = 0; i < 3; ++i)
        {
            ss[i] = (p1[i] * (t2 - t3) + p2[i] * (t3 - t1) + p3[i] * (t1 - t2)) / (2 * uvArea);
            st[i] = (p1[i] * (s3 - s2) + p2[i] * (s1 - s3) + p3[i] * (s2 - s1)) / (2 * uvArea);
        }
        // A face squashed to nearly no texture area stretches without bound; it counts as
        // stretched MaxStretch times, so that one such face cannot outweigh the rest.
        sum += std::min((Dot(ss, ss) + Dot(st, st)) / 2, MaxStretch * MaxStretch) * surface;
        // Only faces that entered the sum add to the area, so flipped ones leave the mean alone
        // and show up in their count.
        area += surface;
    }
    return area > 0 ? std::sqrt(sum / area) : 0.0;
}

// Most textured faces of the original turn one way in texture space; that way is "not flipped".
int UvOrientation(const Scene& scene, double& uvArea, double& surfaceArea)
{
    // The vote is by texture area, not by number of faces: one face of 0.5 outweighs ten of 0.01
    // turned the other way. A tie counts as positive.
    double positive = 0.0, negative = 0.0;
    surfaceArea = 0.0;
    for (const auto& t : scene.triangles)
    {
        const double a =
            ((scene.uvs[t[1]][0] - scene.uvs[t[0]][0]) * (scene.uvs[t[2]][1] - scene.uvs[t[0]][1]) -
             (scene.uvs[t[2]][0] - scene.uvs[t[0]][0]) *
                 (scene.uvs[t[1]][1] - scene.uvs[t[0]][1])) /
            2;
        (a > 0 ? positive : negative) += std::fabs(a);
        const V3 p1 = Of(scene.positions[t[0]]);
        const V3 n = Cross(Sub(Of(scene.positions[t[1]]), p1), Sub(Of(scene.positions[t[2]]), p1));
        surfaceArea += 0.5 * std::sqrt(Dot(n, n));
    }
    // Areas are added unsigned, so overlapping parts of the map count each time.
    uvArea = positive + negative;
    return positive >= negative ? 1 : -1;
}
}  // namespace

Image RenderViews(const Scene& scene, const Scene& frameScene, int size)
{
    Image strip;
    strip.width = static_cast<std::uint32_t>(size * Views);
    strip.height = static_cast<std::uint32_t>(size);
    strip.rgba.assign(std::size_t(strip.width) * strip.height * 4, 0);
    // The camera comes from frameScene even when another scene is drawn, so that two strips line
    // up pixel by pixel.
    const Frame frame = FrameOf(frameScene);
    for (int view = 0; view < Views; ++view) RenderView(scene, frame, view, size, strip);
    return strip;
}

std::size_t OpenEdges(const Scene& scene)
{
    // Only exactly equal coordinates are welded. Vertices doubled along a seam of UVs or normals
    // thus become one, and the seam does not count as open.
    std::map<std::array<float, 3>, std::uint32_t> weld;
    std::vector<std::uint32_t> vertex(scene.positions.size());
    // An already known position keeps the number it got first, as emplace does not overwrite.
    for (std::size_t v = 0; v < scene.positions.size(); ++v)
        vertex[v] =
            weld.emplace(scene.positions[v], static_cast<std::uint32_t>(weld.size())).first->second;
    std::unordered_map<std::uint64_t, int> edges;
    for (const auto& t : scene.triangles)
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t a = vertex[t[k]], b = vertex[t[(k + 1) % 3]];
            // Edges whose ends weld together are skipped. The smaller number goes in the high
            // half, so 5 to 2 and 2 to 5 count as the same edge.
            if (a != b)
                ++edges[std::uint64_t{std::min(a, b)} << 32 | std::max(a, b)];
        }
    std::size_t open = 0;
    // Edges with three or more faces are not counted as open.
    for (const auto& [edge, count] : edges) open += count == 1;
    return open;
}

Measures Measure(const Scene& original, const Scene& simplified, const Image& originalViews,
                 const Image& simplifiedViews, std::size_t samples)
{
    Measures m;
    m.faces = simplified.triangles.size();
    double difference = 0.0;
    // Steps over pixels of four bytes and leaves out alpha. Both images must have the same size.
    for (std::size_t i = 0; i < originalViews.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            difference +=
                std::abs(int(originalViews.rgba[i + c]) - int(simplifiedViews.rgba[i + c]));
    // A quarter of the bytes is the number of pixels, with three channels each: 8 bytes are 2
    // pixels and 6 differences.
    m.imageError = difference / (3.0 * originalViews.rgba.size() / 4);
    m.openEdges = OpenEdges(simplified);
    // With no faces there is nothing to sample or query, so the remaining measures keep their
    // defaults.
    if (simplified.triangles.empty())
        return m;
    const double diagonal = 2 * FrameOf(original).radius;
    const Surface originalSurface(original), simplifiedSurface(simplified);
    double sum = 0.0, worst = 0.0, angles = 0.0, colours = 0.0;
    const bool coloured = original.hasColours || original.hasUvs || original.materials.size() > 1;
    for (const Point& p : SamplePoints(original, samples))
    {
        const Point q = simplifiedSurface.closest(p.position);
        const double d = Distance(p.position, q.position);
        sum += d;
        worst = std::max(worst, d);
        // Rounding can push the dot product of two unit vectors just past 1, where acos would
        // return NaN.
        const double cosine = std::clamp(Dot(ShadingNormal(original, p.face, p.weights),
                                             ShadingNormal(simplified, q.face, q.weights)),
                                         -1.0, 1.0);
        angles += std::acos(cosine) * 180 / std::acos(-1.0);
        const V3 a = Albedo(original, p.face, p.weights), b = Albedo(simplified, q.face, q.weights);
        // Differences are taken after encoding to sRGB and averaged over the three channels.
        for (int i = 0; i < 3; ++i)
            colours += 255.0 *
                       std::fabs(LinearToSrgbF(static_cast<float>(a[i])) -
                                 LinearToSrgbF(static_cast<float>(b[i]))) /
                       3;
    }
    double backSum = 0.0;
    // The way back adds distances only. It finds parts of the simplified surface far from the
    // original, which points sampled on the original can miss.
    for (const Point& p : SamplePoints(simplified, samples))
    {
        const double d = Distance(p.position, originalSurface.closest(p.position).position);
        backSum += d;
        worst = std::max(worst, d);
    }
    m.hausdorff = worst / diagonal;
    m.meanDistance = (sum + backSum) / (2.0 * samples) / diagonal;
    if (original.hasNormals)
        m.normalDegrees = angles / samples;
    if (coloured)
        m.colourError = colours / samples;
    if (original.hasUvs)
    {
        double uvArea = 0.0, surfaceArea = 0.0;
        const int orientation = UvOrientation(original, uvArea, surfaceArea);
        // The root turns a ratio of areas into one of lengths: a surface of 4 over a UV area of
        // 0.25 gives 4 units of length per unit of UV.
        const double scale = std::sqrt(surfaceArea / uvArea);
        std::size_t ignored = 0;
        const double reference = Stretch(original, scale, ignored, orientation);
        // Both scenes use the original's scale and orientation, so 1 means as even as the original
        // and larger means more stretched.
        m.uvStretch = Stretch(simplified, scale, m.uvFlipped, orientation) / reference;
    }
    return m;
}
