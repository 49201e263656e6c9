/*
 * Writes small glTF and GLB files into a scratch directory, imports them with ImportMesh and
 * compares the mesh and the printed text with what is expected. GltfJson builds a one-tetrahedron
 * scene as text, and Glb wraps the same JSON and the raw buffer in the binary container, so both
 * forms must give the same mesh. Many broken inputs are cuts or changes of these sound bytes,
 * which ties the sizes and offsets in the expected messages to the exact length of the JSON.
 * Errors are captured from stdout and warnings from stderr, and a capture must end before the next
 * one on that stream starts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>

#include "io/import_mesh.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "support/asset_fixtures.h"
#include "support/scratch_directory.h"

namespace
{

// A tetrahedron on (0,0,0), (1,0,0), (0,1,0), (0,0,1) under a node that moves it by (0, 0, 1):
// 48 bytes of positions, then 12 16-bit indices.
constexpr const char* TetrahedronBase64 =
    "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/"
    "AAACAAEAAAABAAMAAAADAAIAAQACAAMA";

// An empty uri leaves the key out, which in a GLB makes buffer 0 the binary chunk. The uri goes in
// unescaped, so a quote or backslash in it would change the JSON.
std::string GltfJson(const std::string& uri)
{
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],)"
           R"("nodes":[{"mesh":0,"translation":[0,0,1]}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
           R"("buffers":[{"byteLength":72)" +
           (uri.empty() ? "" : R"(,"uri":")" + uri + "\"") +
           R"(}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},)"
           R"({"buffer":0,"byteOffset":48,"byteLength":24}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,1]},)"
           R"({"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"}]})";
}

// Little-endian whatever the host's byte order, as GLB requires: 584 is 0x248 and becomes 48 02 00
// 00.
void AppendWord(std::string& bytes, std::uint32_t word)
{
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>(word >> (8 * k) & 0xff);
}

// The GLB container: header, JSON chunk, binary chunk; the lengths its headers give are off by
// the deltas.
std::string Glb(std::uint32_t version = 2, int lengthDelta = 0, int jsonLengthDelta = 0)
{
    std::string json = GltfJson("");
    // GLB chunks end on a 4-byte boundary, and JSON is padded with spaces. The outer remainder
    // turns a pad of 4 into 0 when the size already fits.
    json.append((4 - json.size() % 4) % 4, ' ');
    // The explicit lengths keep the NUL bytes, at which a plain literal would end. 32 + 12 + 4
    // bytes are the four positions and 24 the indices, 72 in all, as byteLength says.
    const std::string tetrahedron =
        std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\x3f\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x80\x3f",
                    32) +
        std::string(12, '\0') + std::string("\0\0\x80\x3f", 4) +
        std::string("\0\0\x02\0\x01\0\0\0\x01\0\x03\0\0\0\x03\0\x02\0\x01\0\x02\0\x03\0", 24);
    std::string bytes = "glTF";
    AppendWord(bytes, version);
    // A negative delta wraps in the unsigned sum and comes out right after the cast: 580 - 76
    // gives 504.
    AppendWord(bytes, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + tetrahedron.size() +
                                                 lengthDelta));
    // Only the stated length changes, never the chunk itself, so a delta of 1000 makes the chunk
    // claim more than the file holds.
    AppendWord(bytes, static_cast<std::uint32_t>(json.size() + jsonLengthDelta));
    bytes += "JSON" + json;
    AppendWord(bytes, static_cast<std::uint32_t>(tetrahedron.size()));
    bytes += std::string("BIN\0", 4) + tetrahedron;
    return bytes;
}

struct GltfCase
{
    const char* name;
    const char* fileName;
    // A std::string rather than a C string, because GLB contents and one of the JSON cases hold
    // NUL bytes.
    std::string bytes;
    // The problem the error line names, or "" when the file reads.
    std::string problem;
};

// The containers, data URIs and buffer files that assimp would trust are refused by our own
// checks first, with one error line and nothing added; sound files of both kinds read through.
TEST(GltfImportTest, ContainerDataUrisAndBufferFilesAreCheckedBeforeTheLibraryReadsThem)
{
    const std::string base64 = TetrahedronBase64;
    // The 72 bytes make exactly 96 base64 characters without padding. Hence "A===" adds a separate
    // fifth group of four, the stray character replaces eight characters without changing the
    // length, and dropping one character leaves 95.
    const std::string dataUri = "data:application/octet-stream;base64," + base64;
    // The sound GLB has 580 bytes: 12 of header, 8 + 480 of JSON chunk and 8 + 72 of binary chunk,
    // which therefore starts at byte 500. Cut to 576 with a matching header, that chunk lacks 4
    // bytes; cut to 504, even its own header is incomplete. In the UTF-8 case 210 characters
    // precede the uri value, so the bad byte is number 211. A change to the text in GltfJson moves
    // these numbers.
    const GltfCase cases[] = {
        {"binary", "t.glb", Glb(), ""},
        {"text", "t.gltf", GltfJson(dataUri), ""},
        {"header cut", "t.glb", Glb().substr(0, 10), "truncated in its GLB header"},
        {"file shorter than its header says", "t.GLB", Glb(2, 4),
         "truncated: the GLB header gives 584 bytes, the file has 580"},
        {"chunk longer than the file", "t.glb", Glb(2, 0, 1000),
         "a GLB chunk at byte 12 does not fit the length its header gives"},
        {"last chunk cut", "t.glb", Glb(2, -4).substr(0, 576),
         "a GLB chunk at byte 500 does not fit the length its header gives"},
        {"chunk header cut", "t.glb", Glb(2, -76).substr(0, 504),
         "a GLB chunk at byte 500 does not fit the length its header gives"},
        {"unknown version", "t.glb", Glb(3), "GLB version 3 is not read"},
        {"data URI of padding alone after its quanta", "t.gltf", GltfJson(dataUri + "A==="),
         "a data URI of its buffers is not base64"},
        {"data URI with a stray character", "t.gltf",
         GltfJson(dataUri.substr(0, dataUri.size() - 8) + "!AAAAAAA"),
         "a data URI of its buffers is not base64"},
        {"data URI cut inside a quantum", "t.gltf", GltfJson(dataUri.substr(0, dataUri.size() - 1)),
         "a data URI of its buffers is not base64"},
        {"data URI not in base64", "t.gltf", GltfJson("data:application/octet-stream," + base64),
         "a data URI of its buffers is not base64"},
        {"longest media type taken", "t.gltf",
         GltfJson("data:application/" + std::string(102, 'x') + ";base64," + base64), ""},
        {"media type one longer", "t.gltf",
         GltfJson("data:application/" + std::string(103, 'x') + ";base64," + base64),
         "a data URI of its buffers has too long a media type"},
        {"buffer file that is a directory", "t.gltf", GltfJson("."),
         "its buffer file . is not a regular file"},
        {"JSON without a glTF asset", "t.gltf", "{}",
         "it is not a glTF file the glTF reader takes"},
        {"OBJ after the JSON", "t.gltf",
         std::string("{}\0v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 35),
         "it is not a glTF file the glTF reader takes"},
        {"JSON not in UTF-8", "t.gltf", GltfJson("\xc1"), "its JSON does not parse at byte 211"},
        {"number beyond a double", "t.gltf", "{\"asset\":1e999}", "its JSON does not parse"},
    };
    ScratchDirectory directory;
    for (const GltfCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = directory.file(c.fileName);
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the import opens it.
        std::ofstream(path, std::ios::binary) << c.bytes;
        Mesh mesh;
        testing::internal::CaptureStdout();
        const bool read = ImportMesh(path, mesh);
        // Taken before any assertion, since a failing ASSERT returns from the test and would leave
        // the capture open.
        const std::string said = testing::internal::GetCapturedStdout();
        if (c.problem.empty())
        {
            ASSERT_TRUE(read) << said;
            EXPECT_EQ(CheckMesh(mesh), "");
            ASSERT_EQ(mesh.faces.size(), 4u);
            const Vertex* apex = mesh.FindVertex(4);
            ASSERT_NE(apex, nullptr);
            // The corner (0,0,1) moved by the node's (0,0,1), which shows that the node's
            // transform is applied.
            EXPECT_EQ(apex->position, (Vec3{0.0f, 0.0f, 2.0f}));
        }
        else
        {
            EXPECT_FALSE(read);
            // Comparing the whole output also catches a second message.
            EXPECT_EQ(said, "ERROR: Cannot read " + path + ": " + c.problem + "\n");
            EXPECT_TRUE(mesh.vertices.empty() && mesh.faces.empty());
        }
    }
}

// Quantised positions read as the floats they stand for, not as their bits taken for floats.
TEST(GltfImportTest, QuantisedPositionsReadAsTheirValues)
{
    ScratchDirectory directory;
    Mesh plain, quantised;
    // The tuples carry pointers because the list holds copies; the meshes must outlive the loop to
    // be compared.
    for (const auto& [name, bytes, mesh] :
         {std::tuple{"plain.gltf", TwoPrimitiveGltf(false), &plain},
          std::tuple{"quantised.gltf", QuantisedPairGltf(), &quantised}})
    {
        std::ofstream(directory.file(name), std::ios::binary) << bytes;
        testing::internal::CaptureStderr();
        // EXPECT rather than ASSERT, so that a failed import still reaches the line that ends the
        // capture.
        EXPECT_TRUE(ImportMesh(directory.file(name), *mesh)) << name;
        testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(quantised.vertices.size(), plain.vertices.size());
    for (std::uint32_t id = 1; id <= plain.vertices.size(); ++id)
    {
        ASSERT_NE(quantised.FindVertex(id), nullptr);
        // Exact equality, with no tolerance for the conversion.
        EXPECT_EQ(quantised.FindVertex(id)->position, plain.FindVertex(id)->position) << id;
    }
}

// The geometry of a rigged scene reads in its rest pose, and the warning says what is left; its
// buffer's base64 ends in two pad characters, which is base64.
TEST(GltfImportTest, RiggedSceneReadsInItsRestPose)
{
    const std::string rigged = RiggedSceneGltf();
    // Guards the fixture: if its base64 no longer ended in two pad characters, the test would pass
    // without covering them.
    ASSERT_NE(rigged.find("==\"}],\"images\""), std::string::npos);
    ScratchDirectory directory;
    const std::string path = directory.file("rigged.gltf");
    std::ofstream(path, std::ios::binary) << rigged;
    Mesh mesh;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool read = ImportMesh(path, mesh);
    const std::string warned = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read) << testing::internal::GetCapturedStdout();
    // The message above is evaluated only on failure, so on success the stdout capture is ended
    // here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mesh.faces.size(), 82u);
    EXPECT_EQ(warned,
              "WARN: " + path + ": texture coordinates, normals, skins, morph targets not kept\n");
}

}  // namespace
