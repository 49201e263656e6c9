#include "io/stream_mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "io/load_indexed.h"
#include "io/mesh_formats.h"
#include "mesh/messages.h"
#include "support/scratch_directory.h"

namespace
{

using Triangle = MeshStream::Triangle;

struct Streamed
{
    bool ok = false;
    std::vector<Vec3> positions;
    std::vector<int> ids;
    std::vector<Triangle> triangles;
    std::uint64_t dropped = 0;
};

// Opens the file and reads its faces twice: both passes must give the same triangles, since the
// streamed run sorts the faces on one pass and spills them on the next.
Streamed Stream(const std::string& path)
{
    Streamed out;
    MeshStream stream;
    if (!stream.open(path))
        return out;
    out.positions = stream.positions();
    out.ids = stream.ids();
    std::vector<Triangle> again;
    out.ok = stream.forEachTriangle([&](const Triangle& t) { out.triangles.push_back(t); }) &&
             stream.forEachTriangle([&](const Triangle& t) { again.push_back(t); });
    EXPECT_EQ(again, out.triangles);
    out.dropped = stream.droppedFaces();
    return out;
}

// A small bumpy grid with every position distinct, so that welding changes nothing.
IndexedMesh Grid()
{
    IndexedMesh mesh;
    for (int i = 0; i <= 6; ++i)
    {
        for (int j = 0; j <= 5; ++j)
            mesh.positions.push_back({0.25f * i, 0.125f * j, 0.0625f * ((i * j) % 3)});
    }
    for (std::uint32_t i = 0; i < 6; ++i)
    {
        for (std::uint32_t j = 0; j < 5; ++j)
        {
            const std::uint32_t a = i * 6 + j;
            mesh.triangles.push_back({a, a + 6, a + 7});
            mesh.triangles.push_back({a, a + 7, a + 1});
        }
    }
    return mesh;
}

// The stream reads what the whole-file readers read, from every format it takes, as written by
// our own writers.
TEST(StreamMeshTest, ReadsWhatTheWholeFileReadersRead)
{
    ScratchDirectory scratch;
    const IndexedMesh grid = Grid();
    for (const char* name : {"grid.ply", "grid.obj", "grid.m"})
    {
        SCOPED_TRACE(name);
        const std::string path = scratch.file(name);
        ASSERT_TRUE(WriteIndexedMeshFile(path, grid));
        LoadedMesh loaded;
        ASSERT_TRUE(LoadIndexedMesh(path, loaded));
        const Streamed streamed = Stream(path);
        ASSERT_TRUE(streamed.ok);
        ASSERT_EQ(streamed.positions.size(), loaded.mesh.positions.size());
        EXPECT_EQ(std::memcmp(streamed.positions.data(), loaded.mesh.positions.data(),
                              streamed.positions.size() * sizeof(Vec3)),
                  0);
        EXPECT_EQ(streamed.triangles, loaded.mesh.triangles);
    }
}

std::string Bytes(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Hand-made files: what each format allows, and what the stream leaves out or refuses.
TEST(StreamMeshTest, ReadsEachFormatsFormsAndRefusesBrokenFiles)
{
    ScratchDirectory scratch;
    const auto write = [&](const std::string& name, const std::string& bytes)
    {
        std::ofstream(scratch.file(name), std::ios::binary) << bytes;
        return scratch.file(name);
    };

    // Big-endian PLY: doubles, a colour after the position, a quad, a face with an extra list
    // before its indices and a flag after them, and an element after the faces.
    std::string ply =
        "ply\nformat binary_big_endian 1.0\ncomment made by hand\nelement vertex 4\n"
        "property double x\nproperty double y\nproperty double z\nproperty uchar red\n"
        "element face 2\nproperty list uchar int texture\nproperty list uchar uint "
        "vertex_indices\nproperty uchar flag\nelement edge 1\nproperty int a\nend_header\n";
    const auto bigDouble = [&ply](double value)
    {
        unsigned char b[8];
        std::memcpy(b, &value, 8);
        for (int k = 7; k >= 0; --k) ply.push_back(static_cast<char>(b[k]));
    };
    const auto bigInt = [&ply](std::uint32_t value)
    {
        for (int k = 3; k >= 0; --k) ply.push_back(static_cast<char>((value >> (8 * k)) & 255));
    };
    const double corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5}};
    for (const auto& c : corners)
    {
        for (const double v : c) bigDouble(v);
        ply.push_back(7);
    }
    ply += Bytes({1});
    bigInt(9);
    ply += Bytes({4});
    for (const std::uint32_t v : {0u, 1u, 2u, 3u}) bigInt(v);
    ply += Bytes({1, 0});
    ply += Bytes({3});
    for (const std::uint32_t v : {0u, 2u, 7u}) bigInt(v);
    ply += Bytes({0});
    bigInt(5);
    Streamed s = Stream(write("hand.ply", ply));
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.positions.size(), 4u);
    EXPECT_EQ(s.positions[3].z, 0.5f);
    EXPECT_EQ(s.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(s.dropped, 1u);  // the face on vertex 7

    // OBJ: negative indices, slashes, a quad, a face on a vertex that is not there.
    s = Stream(write("hand.obj",
                     "# hand\nv 0 0 0\nv 1 0 0\r\nv 1 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2//1 3\n"
                     "v 0 1 0 1 0 0\nf -4 -2 -1\nf 1 2 3 4\nf 1 2 9\n"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.positions.size(), 4u);
    EXPECT_EQ(s.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}}));
    EXPECT_EQ(s.dropped, 1u);

    // The line format: ids out of order, a repeated id naming its first vertex, a face on an
    // unknown id and one naming a vertex twice.
    s = Stream(write("hand.m",
                     "Vertex 10 0 0 0\nVertex 4 1 0 0\nVertex 7 0 1 0\nVertex 4 5 5 5\n"
                     "Face 1 10 4 7\nFace 2 10 7 99\nFace 3 4 4 7\n"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.ids, (std::vector<int>{10, 4, 7, 4}));
    EXPECT_EQ(s.triangles, (std::vector<Triangle>{{0, 1, 2}}));
    EXPECT_EQ(s.dropped, 2u);

    // Refusals, each with one message naming the file.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"text.ply", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n"},
        {"short.ply", ply.substr(0, ply.size() - 30)},
        {"noend.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 1\n"},
        {"badv.obj", "v 0 zero 0\n"},
        {"split.m", "Vertex 1 0 0 0\nVSplit 1 2 3\n"},
    };
    for (const auto& [name, bytes] : broken)
    {
        SCOPED_TRACE(name);
        std::string said;
        SetMessageSink([&said](std::string_view text) { said += text; });
        EXPECT_FALSE(Stream(write(name, bytes)).ok);
        SetMessageSink(nullptr);
        EXPECT_EQ(said.rfind("ERROR: Cannot read ", 0), 0u) << said;
        EXPECT_NE(said.find(name), std::string::npos) << said;
    }
}

}  // namespace
