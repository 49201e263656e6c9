/*
 * Turns a file of another tool's format into mesh data in two stages, with a MeshSoup passed
 * between them. ImportSoup loads the whole file into memory, picks the reader by the name's
 * extension and leaves the positions unmerged; WeldSoup then merges equal positions and renumbers
 * the triangles. ImportMesh runs both and adds the vertices before the faces, which name them by
 * id. WarnOfImport comes after the weld, since it reports the number of faces the weld dropped.
 */
#include "io/import_mesh.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/mesh_formats.h"
#include "io/mesh_readers.h"
#include "io/read_file.h"
#include "mesh/indexed_mesh.h"
#include "mesh/mesh.h"
#include "mesh/messages.h"

namespace
{

// A file of another format than its extension names is refused as such, before a reader
// (assimp's in particular, which would pick another reader by the content) makes something of
// it. Returns the problem, or "" when the start of the file fits. PLY and OFF check their own
// header.
std::string ContentProblem(MeshFormat format, std::string_view bytes)
{
    const std::string wrongContent = "its content is not the format its extension names";
    // For an empty or all-blank file the search gives npos; clamping it to the size keeps substr
    // from throwing and leaves the text empty.
    const std::size_t start = std::min(bytes.find_first_not_of(" \t\r\n"), bytes.size());
    const std::string_view text = bytes.substr(start);
    switch (format)
    {
        case MeshFormat::Stl:
        {
            // A binary title may start with "solid" too, so the size decides first.
            std::uint64_t count = 0;
            if (IsBinaryStl(bytes, count) || text.starts_with("solid"))
                return "";
            // The division counts the whole 50-byte records after the 84-byte header: 1084 bytes
            // with a count of 100 give "truncated: 20 of 100 triangles". A count of 0 cannot pass
            // this test and gets the general message.
            if (bytes.size() >= 84 && bytes.size() < 84 + 50 * count)
                return "truncated: " + std::to_string((bytes.size() - 84) / 50) + " of " +
                       std::to_string(count) + " triangles";
            return wrongContent;
        }
        case MeshFormat::Gltf:
            // The binary form has its magic at byte 0, so it is looked for in the untrimmed bytes;
            // JSON may have white space before its brace.
            return bytes.starts_with("glTF") || text.starts_with("{") ? "" : wrongContent;
        default:
            return "";
    }
}

// An unordered_map needs equal keys to hash alike, yet 0 and -0 differ in the sign bit. The 32
// bits are widened so that PositionHash multiplies in 64 bits.
std::uint64_t PositionKey(float value)
{
    // 0 and -0 are the same position.
    return std::bit_cast<std::uint32_t>(value == 0.0f ? 0.0f : value);
}

struct PositionHash
{
    std::size_t operator()(const Vec3& p) const
    {
        // Each axis has its own multiplier; with one for all, (1, 2, 3) and (3, 2, 1) would
        // collide.
        const std::uint64_t h = PositionKey(p.x) * 0x9E3779B97F4A7C15ull ^
                                PositionKey(p.y) * 0xC2B2AE3D27D4EB4Full ^
                                PositionKey(p.z) * 0x165667B19E3779F9ull;
        // The float 1.0 is 0x3F800000, whose low 23 bits are zero and stay zero in the product;
        // folding the high bits down lets round coordinates differ in the low bits of the hash
        // too.
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

}  // namespace

bool ImportSoup(const std::string& path, MeshSoup& soup)
{
    const auto format = FormatOfName(path);
    std::string bytes;
    if (!format || !ReadWholeFile(path, bytes))
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::string problem;
    bool read = false;
    if (*format == MeshFormat::Obj)
    {
        read = ReadObj(bytes, soup, problem);
    }
    else if (*format == MeshFormat::Off)
    {
        read = ReadOff(bytes, soup, problem);
    }
    else if (*format == MeshFormat::Ply)
    {
        read = ReadPly(bytes, soup, problem);
    }
    else
    {
        problem = ContentProblem(*format, bytes);
        if (problem.empty())
        {
            read = *format == MeshFormat::Stl ? ReadStl(bytes, soup, problem)
                                              : ReadGltf(path, bytes, soup, problem);
        }
    }
    if (!read)
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    return true;
}

std::size_t WeldSoup(const MeshSoup& soup, IndexedMesh& mesh)
{
    std::unordered_map<Vec3, std::uint32_t, PositionHash> firstAt;
    firstAt.reserve(soup.positions.size());
    std::vector<std::uint32_t> welded(soup.positions.size());
    mesh.positions.clear();
    mesh.ids.clear();
    mesh.triangles.clear();
    for (std::size_t i = 0; i < soup.positions.size(); ++i)
    {
        const Vec3& p = soup.positions[i];
        // The size is taken before the insertion, so a new position gets the next free index,
        // equal to its place in mesh.positions; emplace leaves an existing entry alone. Positions
        // A, B, A, C give welded = 0, 1, 0, 2.
        const auto [at, added] = firstAt.emplace(p, static_cast<std::uint32_t>(firstAt.size()));
        welded[i] = at->second;
        if (added)
            mesh.positions.push_back(p);
    }
    std::size_t dropped = 0;
    mesh.triangles.reserve(soup.triangles.size());
    for (const auto& t : soup.triangles)
    {
        const std::uint32_t a = welded[t[0]];
        const std::uint32_t b = welded[t[1]];
        const std::uint32_t c = welded[t[2]];
        if (a == b || b == c || a == c)
        {
            ++dropped;
            continue;
        }
        mesh.triangles.push_back({a, b, c});
    }
    return dropped;
}

void WarnOfImport(const std::string& path, const MeshSoup& soup, std::size_t dropped)
{
    // Standard error, not the message sink: the viewer's standard output stays as it was.
    std::string droppedAttributes;
    for (const auto& [present, name] :
         {std::pair{soup.textureCoordinates, "texture coordinates"},
          std::pair{soup.normals, "normals"}, std::pair{soup.colours, "colours"},
          std::pair{soup.skins, "skins"}, std::pair{soup.morphTargets, "morph targets"}})
    {
        if (present)
            droppedAttributes += (droppedAttributes.empty() ? "" : ", ") + std::string(name);
    }
    if (!droppedAttributes.empty())
        std::fprintf(stderr, "WARN: %s: %s not kept\n", path.c_str(), droppedAttributes.c_str());
    if (dropped > 0)
        std::fprintf(stderr, "WARN: %s: %zu faces with a repeated corner dropped\n", path.c_str(),
                     dropped);
}

bool ImportMesh(const std::string& path, Mesh& mesh)
{
    MeshSoup soup;
    if (!ImportSoup(path, soup))
        return false;
    IndexedMesh indexed;
    const std::size_t dropped = WeldSoup(soup, indexed);
    // Vertices get the ids 1..n in the order of their first appearance.
    for (std::size_t v = 0; v < indexed.positions.size(); ++v)
    {
        const Vec3& p = indexed.positions[v];
        mesh.AddVertex(p.x, p.y, p.z, static_cast<int>(v) + 1);
    }
    for (const auto& t : indexed.triangles)
    {
        // The same shift by 1 as for the vertex ids: corners 0, 1, 2 become ids 1, 2, 3.
        mesh.AddFace(static_cast<int>(t[0]) + 1, static_cast<int>(t[1]) + 1,
                     static_cast<int>(t[2]) + 1);
    }
    WarnOfImport(path, soup, dropped);
    return true;
}
