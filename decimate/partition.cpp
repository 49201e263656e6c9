/*
 * Divides a list of faces into compact parts and prepares what is needed to simplify a part as a
 * mesh of its own. PartitionFaces computes one centroid per face and hands them to Split, which
 * reorders them recursively and writes part numbers back in the order of the caller's list.
 * PartVertices then gives the vertices of a part a dense numbering, and PartOptions derives the
 * options for its run.
 */
#include "decimate/partition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace decimate
{
namespace
{

struct Keyed
{
    std::array<float, 3> centroid;
    std::uint32_t place;  // in the caller's list
};

// Gives the faces in [begin, end) the part numbers [first, first + count). It reorders keyed
// inside that range only, so the two recursive calls do not disturb each other.
void Split(std::vector<Keyed>& keyed, std::size_t begin, std::size_t end, std::uint32_t first,
           std::uint32_t count, std::vector<std::uint32_t>& part)
{
    // With fewer faces than parts, some numbers go unused: a single face with count 4 gets first,
    // and the other three parts stay empty.
    if (count <= 1 || end - begin <= 1)
    {
        for (std::size_t i = begin; i < end; ++i) part[keyed[i].place] = first;
        return;
    }
    float low[3] = {INFINITY, INFINITY, INFINITY};
    float high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = begin; i < end; ++i)
    {
        for (int k = 0; k < 3; ++k)
        {
            low[k] = std::min(low[k], keyed[i].centroid[k]);
            high[k] = std::max(high[k], keyed[i].centroid[k]);
        }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
    {
        // The strict comparison leaves a tie with the earlier axis, so a cube is cut along x.
        if (high[k] - low[k] > high[axis] - low[axis])
            axis = k;
    }
    const std::uint32_t lowerCount = count / 2;
    // Faces are shared in proportion to the parts on each side. For 100 faces and 5 parts, the
    // lower side gets 2 parts and 100 * 2 / 5 = 40 faces, the upper 3 parts and 60. The product is
    // taken in 64 bits because faces times parts can exceed 32.
    const std::size_t middle =
        begin +
        static_cast<std::size_t>(static_cast<std::uint64_t>(end - begin) * lowerCount / count);
    // The place in the list breaks ties; the caller's list is in face order, so equal
    // coordinates go by face index.
    std::nth_element(keyed.begin() + static_cast<std::ptrdiff_t>(begin),
                     keyed.begin() + static_cast<std::ptrdiff_t>(middle),
                     keyed.begin() + static_cast<std::ptrdiff_t>(end),
                     [axis](const Keyed& a, const Keyed& b)
                     {
                         // No two entries compare equal, so which faces land on each side is
                         // fixed, whatever order nth_element leaves within a side. A NaN centroid
                         // would break this ordering, so positions must be finite.
                         if (a.centroid[axis] != b.centroid[axis])
                             return a.centroid[axis] < b.centroid[axis];
                         return a.place < b.place;
                     });
    Split(keyed, begin, middle, first, lowerCount, part);
    Split(keyed, middle, end, first + lowerCount, count - lowerCount, part);
}

}  // namespace

std::vector<std::uint32_t> PartitionFaces(const std::vector<Vec3>& positions,
                                          const std::vector<Triangle>& triangles,
                                          const std::vector<std::uint32_t>& faces,
                                          std::uint32_t count)
{
    std::vector<Keyed> keyed(faces.size());
    for (std::uint32_t i = 0; i < faces.size(); ++i)
    {
        const Triangle& t = triangles[faces[i]];
        const Vec3& a = positions[t[0]];
        const Vec3& b = positions[t[1]];
        const Vec3& c = positions[t[2]];
        // Sums in double, one rounding to float: the same centroid on every machine.
        keyed[i].centroid = {static_cast<float>((double(a.x) + b.x + c.x) / 3.0),
                             static_cast<float>((double(a.y) + b.y + c.y) / 3.0),
                             static_cast<float>((double(a.z) + b.z + c.z) / 3.0)};
        keyed[i].place = i;
    }
    std::vector<std::uint32_t> part(faces.size(), 0);
    // A count of 0 is treated as 1. An empty list returns from Split at once and gives an empty
    // result.
    Split(keyed, 0, keyed.size(), 0, std::max<std::uint32_t>(count, 1), part);
    return part;
}

PartVertices::PartVertices(std::vector<std::uint32_t> corners) : vertices_(std::move(corners))
{
    // unique drops only adjacent repeats, so the sort must come first; local() also searches by
    // this order. Corners 9, 4, 9, 7 become {4, 7, 9}, and local(9) is 2.
    std::sort(vertices_.begin(), vertices_.end());
    vertices_.erase(std::unique(vertices_.begin(), vertices_.end()), vertices_.end());
}

std::uint32_t PartVertices::local(std::uint32_t vertex) const
{
    // The vertex must be in the part. For any other, this yields the place of the next larger
    // vertex, or size(), without a sign of failure.
    return static_cast<std::uint32_t>(std::lower_bound(vertices_.begin(), vertices_.end(), vertex) -
                                      vertices_.begin());
}

Options PartOptions(const Options& whole, bool record)
{
    // Starting from defaults leaves targetFaces at 0 and wedges null as well, so the caller has to
    // set whatever the part needs of these.
    Options options;
    options.maxError = whole.maxError;
    options.keepBorders = whole.keepBorders;
    options.maxNormalChange = whole.maxNormalChange;
    options.record = record;
    return options;
}

}  // namespace decimate
