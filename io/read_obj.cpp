#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/mesh_readers.h"

namespace
{

// An OBJ reader of our own: the library's reader hands back one vertex per face corner and
// loses the file's order, which the ids must follow. Only "v" and "f" build the mesh.
class ObjReader
{
public:
    bool read(std::string_view text, MeshSoup& soup, std::string& problem)
    {
        std::size_t lineNumber = 0;
        std::vector<std::uint32_t> corners;
        while (!text.empty())
        {
            const std::string_view line = TakeLine(text);
            ++lineNumber;
            LineWords words(line);
            std::string_view keyword;
            if (!words.next(keyword))
                continue;
            bool ok = true;
            if (keyword == "v")
                ok = vertex(words, soup);
            else if (keyword == "f")
                ok = face(words, soup, corners);
            else if (keyword == "vt")
                soup.textureCoordinates = true;
            else if (keyword == "vn")
                soup.normals = true;
            if (!ok)
            {
                problem = "malformed line " + std::to_string(lineNumber);
                return false;
            }
        }
        for (const auto& triangle : soup.triangles)
        {
            for (const std::uint32_t corner : triangle)
            {
                if (corner >= soup.positions.size())
                {
                    problem = "a face names vertex " + std::to_string(corner + 1) + " of " +
                              std::to_string(soup.positions.size());
                    return false;
                }
            }
        }
        return true;
    }

private:
    static bool vertex(LineWords& words, MeshSoup& soup)
    {
        Vec3 p;
        std::string_view word;
        if (!words.next(word) || !ParseFloat(word, p.x) || !words.next(word) ||
            !ParseFloat(word, p.y) || !words.next(word) || !ParseFloat(word, p.z))
            return false;
        int extra = 0;
        while (words.next(word)) ++extra;
        // "v x y z r g b" carries a colour; a fourth number alone is a weight.
        if (extra >= 3)
            soup.colours = true;
        soup.positions.push_back(p);
        return true;
    }

    // Corners "i", "i/t", "i//n" or "i/t/n"; a negative i counts back from the latest vertex.
    static bool face(LineWords& words, MeshSoup& soup, std::vector<std::uint32_t>& corners)
    {
        corners.clear();
        std::string_view word;
        while (words.next(word))
        {
            const std::string_view index = word.substr(0, word.find('/'));
            long long value = 0;
            const auto result = std::from_chars(index.data(), index.data() + index.size(), value);
            if (result.ec != std::errc() || result.ptr != index.data() + index.size() || value == 0)
                return false;
            const long long count = static_cast<long long>(soup.positions.size());
            const long long zeroBased = value > 0 ? value - 1 : count + value;
            if (zeroBased < 0 || zeroBased > UINT32_MAX)
                return false;
            corners.push_back(static_cast<std::uint32_t>(zeroBased));
        }
        if (corners.size() < 3)
            return false;
        AddPolygon(soup, corners);
        return true;
    }
};

}  // namespace

bool ReadObj(std::string_view text, MeshSoup& soup, std::string& problem)
{
    return ObjReader().read(text, soup, problem);
}
