/*
 * Maps file extensions to formats and writes meshes in them. WriteMeshFile sends the line formats
 * to WriteMeshText; for the others IndexMesh flattens the mesh into numbered vertices, with the
 * position map already applied, and WriteIndexedMeshFile picks a writer. The text writers go
 * through a TextOut and stop at the first failed flush, while PLY and STL build their binary body
 * in memory and write it in one go. The writers run inside WriteFileAtomically and return false on
 * failure.
 */
#include "io/mesh_formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "io/atomic_file.h"
#include "io/text_out.h"
#include "mesh/indexed_mesh.h"
#include "mesh/mesh.h"
#include "mesh/messages.h"

namespace
{

// Takes the text after the last dot of the file name: "a/Part.PLY" gives "ply". A dot in a
// directory does not count, so "v1.2/mesh" gives "", which FormatOfName finds in no table entry.
std::string LowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for most negative values, which a byte of a non-ASCII name can be where
    // char is signed; hence the unsigned char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The mesh as the exchange formats hold it: vertices numbered from 0 in id order, triangles on
// those numbers, positions in the output frame.
IndexedMesh IndexMesh(const Mesh& mesh, const PositionMap& map)
{
    // Every vertex of the list, in id order; a repeated id (which only a line file can hold)
    // keeps the list's order.
    std::vector<const Vertex*> ordered(mesh.vertices.begin(), mesh.vertices.end());
    // Vertices with ids 7, 3, 5 in list order get the numbers 2, 0, 1.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Vertex* a, const Vertex* b) { return a->id < b->id; });
    IndexedMesh indexed;
    indexed.positions.reserve(ordered.size());
    // Keyed by the vertex's address rather than its id, since two vertices may share an id and
    // each face must keep its own.
    std::unordered_map<const Vertex*, std::uint32_t> number;
    number.reserve(ordered.size());
    for (const Vertex* vertex : ordered)
    {
        number.emplace(vertex, static_cast<std::uint32_t>(indexed.positions.size()));
        indexed.positions.push_back(map ? map(vertex->position) : vertex->position);
    }
    indexed.triangles.reserve(mesh.faces.size());
    for (const Face* face : mesh.faces)
    {
        // at() throws std::out_of_range for a corner that is not in mesh.vertices, so the vertices
        // of a face must be in that list.
        indexed.triangles.push_back({number.at(face->vertices[0]), number.at(face->vertices[1]),
                                     number.at(face->vertices[2])});
    }
    return indexed;
}

// The line format with each position as the shortest decimal that reads back the same float.
bool WriteLine(std::FILE* file, const IndexedMesh& mesh)
{
    TextOut out(file);
    for (std::uint32_t v = 0; v < mesh.positions.size(); ++v)
    {
        const Vec3& p = mesh.positions[v];
        out << "Vertex " << std::int64_t{mesh.idOf(v)} << " " << p.x << " " << p.y << " " << p.z
            << "\n";
        if (!out.flushIfLarge())
            return false;
    }
    std::uint64_t number = 0;
    for (const auto& t : mesh.triangles)
    {
        out << "Face " << ++number << " " << std::int64_t{mesh.idOf(t[0])} << " "
            << std::int64_t{mesh.idOf(t[1])} << " " << std::int64_t{mesh.idOf(t[2])} << "\n";
        if (!out.flushIfLarge())
            return false;
    }
    return out.flush();
}

bool WriteObj(std::FILE* file, const IndexedMesh& mesh)
{
    TextOut out(file);
    out << "# meshlod\n";
    for (const Vec3& p : mesh.positions)
    {
        out << "v " << p.x << " " << p.y << " " << p.z << "\n";
        if (!out.flushIfLarge())
            return false;
    }
    for (const auto& t : mesh.triangles)
    {
        // OBJ counts vertices from 1: the triangle 0, 1, 2 is written "f 1 2 3".
        out << "f " << std::uint64_t{t[0] + 1u} << " " << std::uint64_t{t[1] + 1u} << " "
            << std::uint64_t{t[2] + 1u} << "\n";
        if (!out.flushIfLarge())
            return false;
    }
    return out.flush();
}

bool WriteOff(std::FILE* file, const IndexedMesh& mesh)
{
    TextOut out(file);
    // OFF's third count is that of the edges, written as 0 rather than computed.
    out << "OFF\n"
        << std::uint64_t{mesh.positions.size()} << " " << std::uint64_t{mesh.triangles.size()}
        << " 0\n";
    for (const Vec3& p : mesh.positions)
    {
        out << p.x << " " << p.y << " " << p.z << "\n";
        if (!out.flushIfLarge())
            return false;
    }
    for (const auto& t : mesh.triangles)
    {
        out << "3 " << std::uint64_t{t[0]} << " " << std::uint64_t{t[1]} << " "
            << std::uint64_t{t[2]} << "\n";
        if (!out.flushIfLarge())
            return false;
    }
    return out.flush();
}

// Little-endian bytes, whatever the machine.
template <class T>
void AppendLittle(std::vector<unsigned char>& bytes, T value)
{
    // sizeof(T) sets the number of bytes written, so callers cast to the exact type the format
    // asks for. The uint32_t value 300 becomes 2C 01 00 00.
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(raw, raw + sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

bool WriteBytes(std::FILE* file, const std::vector<unsigned char>& bytes)
{
    // An empty vector writes 0 of 0 bytes and counts as success.
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool WritePly(std::FILE* file, const IndexedMesh& mesh)
{
    const std::string header =
        "ply\nformat binary_little_endian 1.0\ncomment meshlod\nelement vertex " +
        std::to_string(mesh.positions.size()) +
        "\nproperty float x\nproperty float y\nproperty float z\n"
        "element face " +
        std::to_string(mesh.triangles.size()) +
        "\nproperty list uchar int vertex_indices\nend_header\n";
    if (std::fputs(header.c_str(), file) < 0)
        return false;
    std::vector<unsigned char> bytes;
    // A vertex takes 12 bytes (three floats) and a face 13 (a count byte and three 4-byte
    // indices): 8 vertices and 12 triangles need 96 + 156 = 252 bytes.
    bytes.reserve(mesh.positions.size() * 12 + mesh.triangles.size() * 13);
    for (const Vec3& p : mesh.positions)
    {
        AppendLittle(bytes, p.x);
        AppendLittle(bytes, p.y);
        AppendLittle(bytes, p.z);
    }
    for (const auto& t : mesh.triangles)
    {
        bytes.push_back(3);
        for (const std::uint32_t corner : t) AppendLittle(bytes, static_cast<std::int32_t>(corner));
    }
    return WriteBytes(file, bytes);
}

bool WriteStl(std::FILE* file, const IndexedMesh& mesh)
{
    std::vector<unsigned char> bytes(80, 0);
    const char title[] = "meshlod";
    // The terminating zero is not copied. The title must not begin with "solid", the word a text
    // STL starts with, or some readers would take the file for text.
    std::memcpy(bytes.data(), title, sizeof title - 1);
    // The title and the 4-byte count make 84 bytes, and each triangle adds twelve floats and a
    // 2-byte attribute field, 50 in all: 12 triangles give 684 bytes.
    bytes.reserve(84 + mesh.triangles.size() * 50);
    AppendLittle(bytes, static_cast<std::uint32_t>(mesh.triangles.size()));
    for (const auto& t : mesh.triangles)
    {
        const Vec3& a = mesh.positions[t[0]];
        const Vec3& b = mesh.positions[t[1]];
        const Vec3& c = mesh.positions[t[2]];
        // STL has no shared vertices: each triangle carries its normal, then its three corner
        // positions in full. The normal is computed from the positions as written, so it fits any
        // map applied to them.
        for (const Vec3& p : {ComputeFaceNormal(a, b, c), a, b, c})
        {
            AppendLittle(bytes, p.x);
            AppendLittle(bytes, p.y);
            AppendLittle(bytes, p.z);
        }
        // The type matters: a plain 0 would append four bytes and shift every following record.
        AppendLittle(bytes, std::uint16_t{0});
    }
    return WriteBytes(file, bytes);
}

}  // namespace

std::optional<MeshFormat> FormatOfName(const std::string& path)
{
    static const std::unordered_map<std::string, MeshFormat> formats = {
        {"m", MeshFormat::Line},    {"pm", MeshFormat::Progressive}, {"obj", MeshFormat::Obj},
        {"ply", MeshFormat::Ply},   {"stl", MeshFormat::Stl},        {"off", MeshFormat::Off},
        {"gltf", MeshFormat::Gltf}, {"glb", MeshFormat::Gltf},
    };
    const auto found = formats.find(LowerExtension(path));
    if (found == formats.end())
        return std::nullopt;
    return found->second;
}

bool IsImportedFormat(const std::string& path)
{
    const auto format = FormatOfName(path);
    return format && *format != MeshFormat::Line && *format != MeshFormat::Progressive;
}

bool IsWritableFormat(const std::string& path)
{
    const auto format = FormatOfName(path);
    return format && *format != MeshFormat::Gltf;
}

bool WriteMeshFile(const std::string& path, const Mesh& mesh, const PositionMap& map)
{
    const auto format = FormatOfName(path);
    if (!IsWritableFormat(path))
    {
        Say("ERROR: Cannot write %s: not a format for output (.obj, .ply, .stl, .off, .m, .pm)\n",
            path.c_str());
        return false;
    }
    // These formats need the vertex ids and, for .pm, the split records, neither of which
    // IndexMesh carries over.
    if (*format == MeshFormat::Line || *format == MeshFormat::Progressive)
        return WriteMeshText(mesh, path, map, *format == MeshFormat::Progressive);

    return WriteIndexedMeshFile(path, IndexMesh(mesh, map));
}

bool WriteIndexedMeshFile(const std::string& path, const IndexedMesh& mesh)
{
    const auto format = FormatOfName(path);
    // IsWritableFormat is false for a name without a format, so *format is read only when there is
    // one. Flat arrays hold no split records, hence no .pm.
    if (!IsWritableFormat(path) || *format == MeshFormat::Progressive)
    {
        Say("ERROR: Cannot write %s: not a format for output (.obj, .ply, .stl, .off, .m)\n",
            path.c_str());
        return false;
    }
    return WriteFileAtomically(path,
                               [&](std::FILE* file)
                               {
                                   switch (*format)
                                   {
                                       case MeshFormat::Line:
                                           return WriteLine(file, mesh);
                                       case MeshFormat::Obj:
                                           return WriteObj(file, mesh);
                                       case MeshFormat::Off:
                                           return WriteOff(file, mesh);
                                       case MeshFormat::Ply:
                                           return WritePly(file, mesh);
                                       // Only STL is left here, as glTF, .pm and unknown names
                                       // were refused above.
                                       default:
                                           return WriteStl(file, mesh);
                                   }
                               });
}
