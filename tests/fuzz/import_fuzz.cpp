// Any bytes as a file of another tool's format: the first byte picks the extension and its
// case, the rest is the file. It is read as the programs read a file by its name, with the
// invariant checker after each stage; the mesh written in a format of the same family must
// import back the same, normalisation must keep every position finite, and the normalised mesh
// must save and read back whole.
//
// The readers warn on standard error about what they do not keep; tests/fuzz/import.flags
// closes the target's standard error for the fuzzer runs (libFuzzer and the sanitizers report on
// a copy of it), so a failed check shows its message only when the input is replayed.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/load_mesh.h"
#include "io/mesh_formats.h"
#include "mesh/mesh.h"

namespace
{

struct Extension
{
    const char* name;
    // Written and imported again as this one: the line formats hold other things, glTF is read
    // only.
    const char* writtenAs;
};

constexpr std::array<Extension, 6> Extensions{{{"obj", "obj"},
                                               {"off", "off"},
                                               {"ply", "ply"},
                                               {"stl", "stl"},
                                               {"gltf", "obj"},
                                               {"glb", "obj"}}};

// The extension for the selector byte: which one, then one bit per letter for its case.
std::string ExtensionOf(std::uint8_t selector, const char*& writtenAs)
{
    const Extension& extension = Extensions[selector % Extensions.size()];
    writtenAs = extension.writtenAs;
    std::string name = extension.name;
    const unsigned upper = selector / Extensions.size();
    for (std::size_t k = 0; k < name.size(); ++k)
    {
        if (upper & (1u << k))
            name[k] = static_cast<char>(name[k] - 'a' + 'A');
    }
    return name;
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::string path = (FuzzScratch::Path() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
        std::fclose(file) != 0)
        FuzzFailure("start", "cannot write " + path);
    return path;
}

std::string Describe(const Vec3& p)
{
    char text[128];
    std::snprintf(text, sizeof text, "(%a, %a, %a)", static_cast<double>(p.x),
                  static_cast<double>(p.y), static_cast<double>(p.z));
    return text;
}

// The mesh imported from the written file is the mesh that was written: the same faces in the
// same order with the same corner positions, bit for bit; where the format stores vertices
// (every one but STL), the same vertices with the same ids.
void ExpectSameImport(const Mesh& written, const Mesh& imported, bool vertexList,
                      const std::string& after)
{
    if (imported.faces.size() != written.faces.size())
        FuzzFailure(after, std::to_string(written.faces.size()) + " faces written, " +
                               std::to_string(imported.faces.size()) + " imported");
    auto face = imported.faces.begin();
    std::size_t k = 0;
    for (const Face* original : written.faces)
    {
        for (int c = 0; c < 3; ++c)
        {
            const Vec3& p = original->vertices[c]->position;
            const Vec3& q = (*face)->vertices[c]->position;
            if (!(p == q && std::signbit(p.x) == std::signbit(q.x) &&
                  std::signbit(p.y) == std::signbit(q.y) && std::signbit(p.z) == std::signbit(q.z)))
                FuzzFailure(after, "corner " + std::to_string(c) + " of face " + std::to_string(k) +
                                       " written at " + Describe(p) + " is imported at " +
                                       Describe(q));
        }
        ++face;
        ++k;
    }
    if (!vertexList)
        return;
    if (imported.vertices.size() != written.vertices.size())
        FuzzFailure(after, std::to_string(written.vertices.size()) + " vertices written, " +
                               std::to_string(imported.vertices.size()) + " imported");
    for (const Vertex* vertex : written.vertices)
    {
        const Vertex* copy = imported.FindVertex(vertex->id);
        if (copy == nullptr || !(copy->position == vertex->position))
            FuzzFailure(after, "vertex " + std::to_string(vertex->id) + " at " +
                                   Describe(vertex->position) + " is not imported there");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* writtenAs = nullptr;
    const std::string extension = ExtensionOf(data[0], writtenAs);
    const std::string path = WriteScratchFile("input." + extension, data + 1, size - 1);

    Mesh mesh;
    if (!ReadMeshFile(path, mesh))
    {
        // A refused file adds nothing.
        if (!mesh.vertices.empty() || !mesh.faces.empty())
            FuzzFailure("a refused import", "the mesh is not empty");
        return 0;
    }
    ExpectConsistent(mesh, "importing");

    const std::string copyPath = (FuzzScratch::Path() / "copy.").string() + writtenAs;
    if (!WriteMeshFile(copyPath, mesh))
        FuzzFailure("importing", std::string("the mesh cannot be written as ") + writtenAs);
    Mesh copy;
    if (!ReadMeshFile(copyPath, copy))
        FuzzFailure(std::string("writing as ") + writtenAs, "the file cannot be imported");
    ExpectSameImport(mesh, copy, writtenAs != std::string("stl"),
                     std::string("writing as ") + writtenAs + " and importing");

    Normalise(mesh, 12.0f);
    for (const Vertex* vertex : mesh.vertices)
    {
        const Vec3& p = vertex->position;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            FuzzFailure("normalising", "vertex " + std::to_string(vertex->id) + " is not finite");
    }
    ExpectConsistent(mesh, "normalising");
    ExpectRoundTrip(mesh, "importing");
    return 0;
}
