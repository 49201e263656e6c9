#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/mesh_readers.h"

// An STL reader of our own: the library's text reader (assimp 5.2) leaks memory on a file cut
// short. A binary file is its 80-byte title, the triangle count (little-endian) and 50 bytes per
// triangle; a text file is "solid", then facets of "vertex x y z" lines between "outer loop"
// and "endloop", then "endsolid".
bool IsBinaryStl(std::string_view bytes, std::uint64_t& count)
{
    if (bytes.size() < 84)
        return false;
    count = 0;
    for (int k = 3; k >= 0; --k) count = count << 8 | static_cast<unsigned char>(bytes[80 + k]);
    return bytes.size() == 84 + 50 * count;
}

namespace
{

float LittleFloat(const char* bytes)
{
    std::uint32_t bits = 0;
    for (int k = 3; k >= 0; --k) bits = bits << 8 | static_cast<unsigned char>(bytes[k]);
    return std::bit_cast<float>(bits);
}

}  // namespace

bool ReadStl(std::string_view bytes, MeshSoup& soup, std::string& problem)
{
    std::uint64_t count = 0;
    std::vector<std::uint32_t> corners;
    if (IsBinaryStl(bytes, count))
    {
        for (std::uint64_t t = 0; t < count; ++t)
        {
            // The facet normal comes first and is not needed; two attribute bytes end it.
            const char* facet = bytes.data() + 84 + 50 * t + 12;
            corners.clear();
            for (int k = 0; k < 3; ++k)
            {
                const Vec3 p{LittleFloat(facet + 12 * k), LittleFloat(facet + 12 * k + 4),
                             LittleFloat(facet + 12 * k + 8)};
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                {
                    problem = "triangle " + std::to_string(t) + " is not finite";
                    return false;
                }
                corners.push_back(static_cast<std::uint32_t>(soup.positions.size()));
                soup.positions.push_back(p);
            }
            AddPolygon(soup, corners);
        }
        return true;
    }

    bool ended = false;
    std::size_t lineNumber = 0;
    while (!bytes.empty() && !ended)
    {
        const std::string_view line = TakeLine(bytes);
        ++lineNumber;
        LineWords words(line);
        std::string_view keyword;
        if (!words.next(keyword))
            continue;
        if (keyword == "vertex")
        {
            Vec3 p;
            std::string_view word;
            if (!words.next(word) || !ParseFloat(word, p.x) || !words.next(word) ||
                !ParseFloat(word, p.y) || !words.next(word) || !ParseFloat(word, p.z))
            {
                problem = "malformed line " + std::to_string(lineNumber);
                return false;
            }
            corners.push_back(static_cast<std::uint32_t>(soup.positions.size()));
            soup.positions.push_back(p);
        }
        else if (keyword == "endloop")
        {
            if (corners.size() < 3)
            {
                problem =
                    "a facet with fewer than three vertices at line " + std::to_string(lineNumber);
                return false;
            }
            AddPolygon(soup, corners);
            corners.clear();
        }
        else if (keyword == "endsolid")
        {
            ended = true;
        }
    }
    if (!ended)
    {
        problem = "truncated: no endsolid";
        return false;
    }
    return true;
}
