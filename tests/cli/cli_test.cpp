/*
 * Runs the command-line program on small generated meshes in a scratch directory and checks its
 * exit status, its messages and the files it leaves. The input comes from a grid that the helpers
 * here encode in each format by themselves, so the importers are tested against bytes the
 * program's own writers did not make. Loaded meshes are turned into text by CollapseSequence and
 * ModelPositions, which makes two runs comparable with a plain string match. Some tests also call
 * the loader and the simplifier in this process, to give the reference the program has to meet or
 * to try many damaged files quickly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/mesh_model.h"
#include "cli/cli_run.h"
#include "io/asset_gltf.h"
#include "io/load_mesh.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "simplify/simplify_step.h"
#include "support/fixtures.h"
#include "support/scratch_directory.h"

namespace
{

using Json = nlohmann::json;

// A mesh as the files hold it: positions and triangles on 0-based vertex numbers.
struct Soup
{
    std::vector<Vec3> positions;
    std::vector<std::array<int, 3>> triangles;
};

// An n x n grid of cells, two triangles each, on a quarter-unit lattice; with a bump its heights
// vary in eighths. Every coordinate is exact in float and in six decimals, so every format holds
// the same numbers.
//   numbers run row by row: 1 + row * (n + 1) + column
Soup Grid(int n, bool bumpy)
{
    Soup soup;
    for (int row = 0; row <= n; ++row)
        for (int column = 0; column <= n; ++column)
        {
            // Not ruled along any direction, so that no pair of quadrics is singular.
            const int step = (row * row + 2 * column * column + row * column) % 7;
            // The step is 0 to 6, so heights run from 0 to 0.75. Row 1, column 2 gives 1 + 8 + 2 =
            // 11, a step of 4 and a height of 0.5.
            const float height = bumpy ? static_cast<float>(step) / 8 : 0;
            soup.positions.push_back({column * 0.25f, row * 0.25f, height});
        }
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
        {
            // The corners of a cell: a and b on this row, c and d above them on the next. With n =
            // 2, the cell at row 1, column 0 has a = 3, b = 4, c = 6 and d = 7.
            const int a = row * (n + 1) + column;
            const int b = a + 1;
            const int c = a + n + 1;
            const int d = c + 1;
            // Both triangles share the diagonal a-d and run counter-clockwise seen from +z, so the
            // surface is consistently oriented. The grid holds 2 * n * n triangles, which the
            // tests count on: 288 for n = 12.
            soup.triangles.push_back({a, b, d});
            soup.triangles.push_back({a, d, c});
        }
    return soup;
}

// Works on its own copy, so the caller's grid keeps its place and can still be compared with the
// moved one.
Soup Translated(Soup soup, Vec3 by)
{
    for (Vec3& p : soup.positions) p = {p.x + by.x, p.y + by.y, p.z + by.z};
    return soup;
}

std::string LineText(const Soup& soup)
{
    std::string text;
    for (std::size_t i = 0; i < soup.positions.size(); ++i)
    {
        const Vec3& p = soup.positions[i];
        // The ids count from 1 while the soup counts from 0, which is why the face lines below add
        // 1 to each corner.
        text += "Vertex " + std::to_string(i + 1) + " " + std::to_string(p.x) + " " +
                std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
    }
    for (std::size_t i = 0; i < soup.triangles.size(); ++i)
    {
        const auto& t = soup.triangles[i];
        text += "Face " + std::to_string(i + 1) + " " + std::to_string(t[0] + 1) + " " +
                std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
    }
    return text;
}

// OBJ numbers vertices from 1 in the order of the v lines, so position i becomes vertex i + 1, the
// same id as in LineText.
std::string ObjText(const Soup& soup)
{
    std::string text = "# grid\no grid\n";
    for (const Vec3& p : soup.positions)
        text += "v " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) +
                "\n";
    for (const auto& t : soup.triangles)
        text += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " +
                std::to_string(t[2] + 1) + "\n";
    return text;
}

// The body OFF and text PLY share: a line per position, then "3 a b c" per triangle.
std::string PositionAndTriangleLines(const Soup& soup)
{
    std::string text;
    for (const Vec3& p : soup.positions)
        text += std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
    for (const auto& t : soup.triangles)
        text += "3 " + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " +
                std::to_string(t[2]) + "\n";
    return text;
}

std::string OffText(const Soup& soup)
{
    // The three counts are vertices, faces and edges; the edge count is written as 0. The comment
    // line makes the reader skip one before the counts.
    std::string text = "OFF\n# grid\n" + std::to_string(soup.positions.size()) + " " +
                       std::to_string(soup.triangles.size()) + " 0\n";
    return text + PositionAndTriangleLines(soup);
}

// Copies the value's bytes as they lie in memory, so the files come out little-endian only on a
// little-endian machine. The type of the argument sets the number of bytes written, hence the
// casts where it is called. T must be trivially copyable.
template <class T>
void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

// The header of a PLY file of the soup's positions and triangles in the given format.
std::string PlyHeader(const std::string& format, const Soup& soup)
{
    // The properties declared here fix the layout of both bodies: three floats for a vertex, then
    // for a face a count and that many indices. A change here needs the same change in PlyBytes
    // and PositionAndTriangleLines.
    return "ply\nformat " + format + " 1.0\nelement vertex " +
           std::to_string(soup.positions.size()) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
           std::to_string(soup.triangles.size()) +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

// Binary little-endian, the face list counted in bytes and indexed by 32-bit integers.
std::string PlyBytes(const Soup& soup)
{
    std::string bytes = PlyHeader("binary_little_endian", soup);
    for (const Vec3& p : soup.positions)
        for (const float c : {p.x, p.y, p.z}) Append(bytes, c);
    for (const auto& t : soup.triangles)
    {
        // The count is one byte, matching uchar in the header, and nothing pads it: a face takes 1
        // + 3 * 4 = 13 bytes.
        Append(bytes, std::uint8_t{3});
        for (const int corner : t) Append(bytes, corner);
    }
    return bytes;
}

// Binary STL: every triangle carries its own three positions.
std::string StlBytes(const Soup& soup)
{
    // The 80-byte header is all blanks, so it does not start with the word solid, with which a
    // text STL begins.
    std::string bytes(80, ' ');
    Append(bytes, static_cast<std::uint32_t>(soup.triangles.size()));
    for (const auto& t : soup.triangles)
    {
        // A triangle takes 50 bytes: 12 for a zero normal, 36 for its corners and 2 for the
        // attribute count. The shared vertices of the grid are lost here, and the reader has to
        // weld them again.
        for (int k = 0; k < 3; ++k) Append(bytes, 0.0f);
        for (const int corner : t)
            for (const float c :
                 {soup.positions[corner].x, soup.positions[corner].y, soup.positions[corner].z})
                Append(bytes, c);
        Append(bytes, std::uint16_t{0});
    }
    return bytes;
}

// One scene node with one primitive; positions and indices in one buffer, embedded as base64
// in the text form, in the binary chunk of a GLB.
std::string Gltf(const Soup& soup, bool binary)
{
    std::string buffer;
    for (const Vec3& p : soup.positions)
        for (const float c : {p.x, p.y, p.z}) Append(buffer, c);
    // Marks where the positions end and the indices begin. It is a multiple of 12, so the 32-bit
    // indices start aligned to four bytes.
    const std::size_t positionBytes = buffer.size();
    for (const auto& t : soup.triangles)
        for (const int corner : t) Append(buffer, static_cast<std::uint32_t>(corner));
    // Takes the first position as a start, so the soup must not be empty. The bounds are needed
    // because glTF requires min and max on a POSITION accessor.
    Vec3 low = soup.positions[0];
    Vec3 high = low;
    for (const Vec3& p : soup.positions)
    {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    // The JSON library reads a braced list of pairs that start with a string as an object and
    // other lists as an array, so the number of braces matters. The primitive names accessor 0 for
    // positions and accessor 1 for indices, and each of those uses the buffer view of the same
    // number.
    const Json gltf = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"mesh", 0}}}},
        {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}, {"indices", 1}}}}}}},
        {"buffers", {{{"byteLength", buffer.size()}}}},
        {"bufferViews",
         {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positionBytes}},
          {{"buffer", 0},
           {"byteOffset", positionBytes},
           {"byteLength", buffer.size() - positionBytes}}}},
        {"accessors",
         {{{"bufferView", 0},
           {"componentType", 5126},
           {"count", soup.positions.size()},
           {"type", "VEC3"},
           {"min", {low.x, low.y, low.z}},
           {"max", {high.x, high.y, high.z}}},
          {{"bufferView", 1},
           {"componentType", 5125},
           {"count", soup.triangles.size() * 3},
           {"type", "SCALAR"}}}},
    };
    if (!binary)
    {
        // Only the text form gets a uri. In a GLB the first buffer has none, which is how it
        // refers to the binary chunk.
        Json text = gltf;
        text["buffers"][0]["uri"] = "data:application/octet-stream;base64," + EncodeBase64(buffer);
        return text.dump();
    }
    // Header, then the JSON chunk padded with blanks and the binary chunk padded with zeros.
    std::string json = gltf.dump();
    // Rounds up to a multiple of four, as GLB chunks require: 13 bytes become 16. The buffer holds
    // only four-byte values, so its own resize leaves it unchanged and byteLength stays right.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
    std::string bytes = "glTF";
    Append(bytes, std::uint32_t{2});
    // The total covers the 12-byte file header and an 8-byte header for each chunk, and it counts
    // the padded sizes, so both resizes must come first.
    Append(bytes, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + buffer.size()));
    Append(bytes, static_cast<std::uint32_t>(json.size()));
    bytes += "JSON" + json;
    Append(bytes, static_cast<std::uint32_t>(buffer.size()));
    // The explicit length of 4 keeps the closing zero byte; from a plain C string the text would
    // end after BIN.
    bytes += std::string("BIN\0", 4) + buffer;
    return bytes;
}

std::string AsciiStl(const Soup& soup)
{
    std::string text = "solid grid\n";
    for (const auto& t : soup.triangles)
    {
        // The same upward normal is written for each triangle, even when the grid is bumpy.
        text += "facet normal 0 0 1\n outer loop\n";
        for (const int corner : t)
        {
            const Vec3& p = soup.positions[corner];
            text += "  vertex " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                    std::to_string(p.z) + "\n";
        }
        text += " endloop\nendfacet\n";
    }
    return text + "endsolid grid\n";
}

std::string AsciiPly(const Soup& soup)
{
    std::string text = PlyHeader("ascii", soup);
    return text + PositionAndTriangleLines(soup);
}

// Gives each test a scratch directory of its own, since the framework builds a new fixture for
// every test. The program runs inside that directory, so tests pass it bare file names, and its
// messages then show the names in that short form. Path is for calls made in this process, whose
// working directory is a different one.
class CliTest : public testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before a program started next reads it. Binary mode keeps them as given.
        std::ofstream(directory_.file(name), std::ios::binary) << bytes;
        return name;
    }
    std::string Read(const std::string& name) { return ReadFileBytes(directory_.file(name)); }
    std::string Path(const std::string& name) { return directory_.file(name); }
    // These tests pin the viewer's collapses, so simplify and lods run with --method viewer.
    CliRun Run(std::vector<std::string> arguments)
    {
        return RunCli(directory_.path(), WithViewerMethod(std::move(arguments)));
    }
    std::set<std::string> Files()
    {
        // Lists the top level only: folders appear by name, but what lies inside them does not.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    ScratchDirectory directory_;
};

// What identifies a collapse sequence whatever the frame: the faces left, by ids in order, and
// every record's ids and ring.
std::string CollapseSequence(const Mesh& mesh)
{
    // Positions are left out on purpose: they depend on the frame, and a tiny difference in them
    // would hide that the collapses agree. The order of faces and splits is kept, so the same
    // collapses in another order give another text.
    std::string text;
    for (const Face* face : mesh.faces)
        text += "F " + std::to_string(face->vertices[0]->id) + " " +
                std::to_string(face->vertices[1]->id) + " " +
                std::to_string(face->vertices[2]->id) + "\n";
    for (const VSplit* split : mesh.splits)
    {
        text += "S " + std::to_string(split->removedId) + " " + std::to_string(split->keptId) +
                " " + std::to_string(split->leftId) + " " + std::to_string(split->rightId);
        for (const RingElement& element : split->ring)
            for (const int id : element) text.append(" ").append(std::to_string(id));
        text += "\n";
    }
    return text;
}

// The viewer's pipeline: the model loader, the ranking, the shrink of `meshlod file faces`.
std::string ViewerSequence(const std::string& path, unsigned faces)
{
    // Capturing keeps what the loader and the simplifier print out of the test's own output; the
    // text is dropped. Only one capture can be active at a time, so it has to end before another
    // helper starts one.
    testing::internal::CaptureStdout();
    MeshModel model(path);
    model.mesh->initializeEdgeCosts();
    Shrink(*model.mesh, faces);
    testing::internal::GetCapturedStdout();
    return CollapseSequence(*model.mesh);
}

// The positions the viewer's loader gives, by id, to the bit.
std::string ModelPositions(const std::string& path)
{
    testing::internal::CaptureStdout();
    const MeshModel model(path);
    testing::internal::GetCapturedStdout();
    std::string text;
    char line[128];
    for (const auto& [id, vertex] : model.mesh->vertexIndex)
    {
        const Vec3& p = vertex->position;
        // The %a form writes a float exactly in hexadecimal, so equal lines mean equal values. Six
        // decimals, as std::to_string gives, could hide a difference in the last bits.
        std::snprintf(line, sizeof line, "%d %a %a %a\n", id, static_cast<double>(p.x),
                      static_cast<double>(p.y), static_cast<double>(p.z));
        text += line;
    }
    return text;
}

std::unique_ptr<Mesh> ReadAny(const std::string& path)
{
    auto mesh = std::make_unique<Mesh>();
    // An ASSERT cannot stand in a function that returns a value, so a failed read is recorded and
    // the test goes on. The caller still gets a mesh and never a null pointer.
    EXPECT_TRUE(ReadMeshFile(path, *mesh)) << path;
    return mesh;
}

TEST_F(CliTest, SimplifyOfEveryFormatGivesTheViewersCollapseSequence)
{
    const Soup grid = Grid(12, true);
    const std::string lineFile = Write("grid.m", LineText(grid));
    constexpr unsigned Faces = 60;
    const std::string lineSequence = ViewerSequence(Path(lineFile), Faces);
    // Makes sure that the reference holds at least one split. Otherwise the comparisons below
    // could pass without testing any collapse.
    ASSERT_NE(lineSequence.find("S "), std::string::npos);

    struct Case
    {
        std::string file;
        std::string bytes;
        bool inFileOrder;  // ids as in the line file: the same sequence as from it
    };
    // The upper-case and mixed-case extensions check that the format is chosen whatever the case
    // of the letters. The STL cases are not in file order, because STL has no vertex numbers and
    // the ids follow from welding.
    const Case cases[] = {
        {"grid.obj", ObjText(grid), true},      {"grid.PLY", PlyBytes(grid), true},
        {"ascii.ply", AsciiPly(grid), true},    {"grid.off", OffText(grid), true},
        {"grid.gltf", Gltf(grid, false), true}, {"grid.glb", Gltf(grid, true), true},
        {"grid.stl", StlBytes(grid), false},    {"ascii.Stl", AsciiStl(grid), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Write(c.file, c.bytes);
        const CliRun run = Run({"simplify", c.file, "-o", "out.obj", "--faces",
                                std::to_string(Faces), "--pm", "out.pm"});
        // Stops here on failure, because out.pm and out.obj keep their names from case to case and
        // a stale file from the previous case would be read instead.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        const std::string sequence = CollapseSequence(*ReadAny(Path("out.pm")));
        // Compares the program with the same steps run in this process on the same file. This
        // holds for STL too, as both sides weld it alike.
        EXPECT_EQ(sequence, ViewerSequence(Path(c.file), Faces));
        if (c.inFileOrder)
        {
            // Equal ids and equal positions across formats show that the importers neither reorder
            // vertices nor alter a coordinate.
            EXPECT_EQ(sequence, lineSequence);
            EXPECT_EQ(ModelPositions(Path(c.file)), ModelPositions(Path(lineFile)));
        }
        const auto simplified = ReadAny(Path("out.obj"));
        EXPECT_EQ(simplified->faces.size(), Faces);
    }
}

// Every prefix of a file and a file with a spoilt byte either reads into a sound mesh or gives
// one error line; none may crash (the sanitizer build runs this too).
TEST_F(CliTest, ImportOfCutOrSpoiltFilesNeverCrashes)
{
    const Soup grid = Grid(3, true);
    const std::pair<std::string, std::string> files[] = {
        {"cut.obj", ObjText(grid)},    {"cut.ply", PlyBytes(grid)},     {"cut.ply", AsciiPly(grid)},
        {"cut.off", OffText(grid)},    {"cut.stl", StlBytes(grid)},     {"cut.stl", AsciiStl(grid)},
        {"cut.glb", Gltf(grid, true)}, {"cut.gltf", Gltf(grid, false)},
    };
    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE(name);
        // Tries about a hundred places spread over the file: 1000 bytes give a step of 10 and 100
        // lengths. The lower limit of 1 keeps the loop moving for a file shorter than 97 bytes.
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 97);
        for (std::size_t length = 0; length < bytes.size(); length += step)
        {
            for (const bool spoil : {false, true})
            {
                std::string spoilt = spoil ? bytes : bytes.substr(0, length);
                // The spoilt variant keeps the full length and changes one byte. An exclusive or
                // with a non-zero value alters the byte whatever it was, and length is below the
                // size, so the index is valid.
                if (spoil)
                    spoilt[length] = static_cast<char>(spoilt[length] ^ 0x5a);
                Write(name, spoilt);
                Mesh mesh;
                testing::internal::CaptureStdout();
                // The loader is called in this process rather than through the program, so a crash
                // ends the test itself and no process has to be started for each variant.
                const bool read = ReadMeshFile(Path(name), mesh);
                const std::string said = testing::internal::GetCapturedStdout();
                // Success is allowed, since a text file cut after a complete line can still be a
                // valid, smaller mesh. What counts is that the mesh passes the check.
                if (read)
                {
                    EXPECT_EQ(CheckMesh(mesh), "") << length;
                }
                else
                {
                    EXPECT_TRUE(said.starts_with("ERROR: Cannot read ")) << length << said;
                    // The first line break must be the last character, so the message is exactly
                    // one line.
                    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
                }
            }
        }
    }
}

TEST_F(CliTest, SimplifiedMeshStaysInTheInputFrameAndRefinesBackToTheInput)
{
    // Far from the origin, so that a frame left normalised would show.
    const Soup grid = Translated(Grid(10, true), {1000.0f, -20.0f, 5.0f});
    Write("grid.obj", ObjText(grid));
    CliRun run = Run({"simplify", "grid.obj", "-o", "coarse.ply", "--ratio", "0.25", "--pm",
                      "grid.pm", "--report", "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = Json::parse(Read("report.json"));
    // A 10 x 10 grid has 200 triangles, and a quarter of them is 50.
    EXPECT_EQ(report["faces"]["input"], 200);
    EXPECT_EQ(report["faces"]["output"], 50);
    EXPECT_EQ(report["targetFaces"], 50);
    EXPECT_EQ(report["reached"], true);
    EXPECT_EQ(report["collapses"], Json(ReadAny(Path("grid.pm"))->splits.size()));

    const auto coarse = ReadAny(Path("coarse.ply"));
    for (const Vertex* vertex : coarse->vertices)
    {
        // The grid spans 1000 to 1002.5 in x, and the limits leave one unit on either side for
        // vertices that a collapse has moved. A mesh left around the origin falls far outside.
        EXPECT_GT(vertex->position.x, 999.0f);
        EXPECT_LT(vertex->position.x, 1003.5f);
    }

    // A ratio of 1 asks for all the faces back, so every recorded split has to be undone correctly
    // to reach the input again.
    run = Run({"refine", "grid.pm", "--ratio", "1", "-o", "full.obj"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto full = ReadAny(Path("full.obj"));
    ASSERT_EQ(full->vertices.size(), grid.positions.size());
    for (std::size_t i = 0; i < grid.positions.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The progressive mesh holds millionths, so that is as close as it comes back.
        const Vec3& p = full->FindVertex(static_cast<int>(i) + 1)->position;
        EXPECT_NEAR(p.x, grid.positions[i].x, 2e-6);
        EXPECT_NEAR(p.y, grid.positions[i].y, 2e-6);
        EXPECT_NEAR(p.z, grid.positions[i].z, 2e-6);
    }
    // The same triangles with the same orientation, each read from its lowest corner.
    const auto canonical = [](std::array<int, 3> t)
    {
        // Rotating keeps the direction in which the corners run: 5 2 9 becomes 2 9 5. Sorting them
        // would give a flipped triangle the same form as a correct one and hide the error.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        return t;
    };
    // Sets make the comparison independent of the order in which the faces come back. The soup's
    // numbers are raised by 1 to match the mesh's ids.
    std::set<std::array<int, 3>> expected;
    for (const auto& t : grid.triangles) expected.insert(canonical({t[0] + 1, t[1] + 1, t[2] + 1}));
    std::set<std::array<int, 3>> refined;
    for (const Face* face : full->faces)
        refined.insert(
            canonical({face->vertices[0]->id, face->vertices[1]->id, face->vertices[2]->id}));
    EXPECT_EQ(refined, expected);

    run = Run({"refine", "grid.pm", "--faces", "100", "-o", "half.m"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A split adds two faces inside the surface and one at its border, so refining can step from
    // 99 to 101 and miss 100.
    const std::size_t halfFaces = ReadAny(Path("half.m"))->faces.size();
    EXPECT_GE(halfFaces, 100u);
    EXPECT_LE(halfFaces, 101u);
}

TEST_F(CliTest, LevelsOfDetailComeFromOneSequenceAndEqualSeparateRuns)
{
    Write("grid.obj", ObjText(Grid(12, true)));
    // The ratios are given out of order on purpose; the report has to list the levels from fine to
    // coarse all the same.
    const CliRun run = Run({"lods", "grid.obj", "--ratios", "0.2,0.5,0.3", "-o",
                            "lod_{ratio}_{faces}.obj", "--report", "lods.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = Json::parse(Read("lods.json"));
    ASSERT_EQ(report["levels"].size(), 3u);
    // Starts at the input's 288 faces, so the first level too must be smaller than what came
    // before it.
    std::size_t previous = 288;
    for (const Json& level : report["levels"])
    {
        const std::string output = level["output"];
        SCOPED_TRACE(output);
        const std::size_t faces = level["faces"];
        EXPECT_LT(faces, previous);
        previous = faces;
        // Skips the four characters of lod_ and reads up to the next underscore: lod_0.5_144.obj
        // gives 0.5. The separate run below then uses the ratio exactly as the file name spells
        // it.
        const std::string ratio = output.substr(4, output.find('_', 4) - 4);
        EXPECT_EQ(output, "lod_" + ratio + "_" + std::to_string(faces) + ".obj");
        const CliRun single = Run({"simplify", "grid.obj", "-o", "single.obj", "--ratio", ratio});
        ASSERT_EQ(single.status, 0) << single.err;
        // The files must match byte for byte, so a level cut from a shared sequence is no
        // different from a run that aims at that ratio alone.
        EXPECT_EQ(Read(output), Read("single.obj"));
    }

    // A coarser level continues the finer one's collapses.
    ASSERT_EQ(Run({"simplify", "grid.obj", "-o", "fine.pm", "--ratio", "0.5"}).status, 0);
    ASSERT_EQ(Run({"simplify", "grid.obj", "-o", "coarse.pm", "--ratio", "0.2"}).status, 0);
    const std::string fine = Read("fine.pm");
    const std::string coarse = Read("coarse.pm");
    // The base meshes before the first VSplit differ, so only the records are compared. Those of
    // the finer file must be the beginning of those of the coarser one. Without any VSplit, substr
    // throws and the test fails.
    const std::string fineSplits = fine.substr(fine.find("VSplit"));
    EXPECT_EQ(coarse.substr(coarse.find("VSplit"), fineSplits.size()), fineSplits);
}

TEST_F(CliTest, FormatsRoundTripAndImportTriangulatesWeldsAndWarns)
{
    Write("grid.m", LineText(Grid(4, true)));
    // The reference is the program's own rewriting of the input, so the comparison below is not
    // upset by how LineText happens to format its numbers.
    ASSERT_EQ(Run({"convert", "grid.m", "plain.m"}).status, 0);
    for (const std::string extension : {"obj", "ply", "off", "stl"})
    {
        SCOPED_TRACE(extension);
        CliRun run = Run({"convert", "grid.m", "grid." + extension});
        ASSERT_EQ(run.status, 0) << run.err;
        run = Run({"convert", "grid." + extension, "back.m"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // STL numbers the welded vertices in the order the triangles first use them.
        if (extension != "stl")
        {
            EXPECT_EQ(Read("back.m"), Read("plain.m"));
            continue;
        }
        // With other vertex numbers the files cannot match as text, so the STL copy is judged by
        // its statistics and by its distance to the original. The file entry is removed because it
        // names two different files.
        Json back = Json::parse(Run({"info", "back.m", "--json"}).out);
        Json plain = Json::parse(Run({"info", "plain.m", "--json"}).out);
        back.erase("file");
        plain.erase("file");
        EXPECT_EQ(back, plain);
        const Json distance = Json::parse(Run({"compare", "back.m", "plain.m", "--json"}).out);
        EXPECT_LT(distance["symmetric"]["hausdorff"], 1e-12);
    }
    // An 80-byte header, a 4-byte count and 50 bytes for each of the 32 triangles of a 4 x 4 grid
    // make 1684 bytes.
    EXPECT_EQ(Read("grid.stl").size(), 84u + 50u * 32u);
    EXPECT_TRUE(Read("grid.ply").starts_with("ply\nformat binary_little_endian 1.0\n"));

    // A quad and a pentagon with texture and normal indices, written face by face with negative
    // indices, sharing one edge: welded into one surface of 2 + 3 triangles on 7 vertices.
    Write("polygons.OBJ",
          "vt 0 0\nvn 0 0 1\n"
          "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf -4/1/1 -3/1/1 -2/1/1 -1/1/1\n"
          "v 1 0 0\nv 2 0 0\nv 2.5 0.5 0\nv 2 1 0\nv 1 1 0\nf -5//1 -4//1 -3//1 -2//1 -1//1\n");
    // Negative indices count back from the latest vertex: -4 after four vertices is the first, and
    // -5 after nine is the fifth. Nine vertices are written and two of them repeat, which leaves
    // 7. The outlines have 4 + 5 sides, and welding the common one takes away two, so 7 border
    // edges remain.
    const CliRun info = Run({"info", "polygons.OBJ", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "WARN: polygons.OBJ: texture coordinates, normals not kept\n");
    const Json stats = Json::parse(info.out);
    EXPECT_EQ(stats["vertices"], 7);
    EXPECT_EQ(stats["faces"], 5);
    EXPECT_EQ(stats["components"], 1);
    EXPECT_EQ(stats["boundaryEdges"], 7);
}

TEST_F(CliTest, ProgressShowsOnATerminalOnlyAndQuietSilencesIt)
{
    Write("grid.obj", ObjText(Grid(40, true)));
    const std::vector<std::string> simplify = {"simplify", "grid.obj", "-o",
                                               "out.obj",  "--faces",  "200"};
    // Calls the helper directly and not through Run, so the arguments go without a --method
    // option.
    const std::string shown = RunCliOnTerminal(directory_.path(), simplify);
    for (const char* part : {"faces left, ", " collapses/s, ", " s elapsed, ", " s remaining"})
        EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
    // The line is cleared at the end.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << shown;

    std::vector<std::string> quiet = simplify;
    quiet.push_back("-q");
    // The terminal collects output and error together, so an empty text means that the quiet run
    // printed nothing on either.
    EXPECT_EQ(RunCliOnTerminal(directory_.path(), quiet), "");
    EXPECT_EQ(Run(simplify).err, "");
}

TEST_F(CliTest, InfoCountsTopology)
{
    struct Case
    {
        std::string name;
        std::string obj;
        // The Euler characteristic is vertices - edges + faces, so each row can be checked by
        // hand: the cube has 8 - 18 + 12 = 2 and the open grid 9 - 16 + 8 = 1. The cube's 18 edges
        // are its 12 sides and one diagonal for each of its 6 quads. In the fan, one edge is
        // shared by three triangles and each of them adds two border edges, 7 in all.
        int vertices, faces, edges, boundary, nonManifold, components, euler;
    };
    const Case cases[] = {
        {"cube",
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
         "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n",
         8, 12, 18, 0, 0, 1, 2},
        {"open grid", ObjText(Grid(2, false)), 9, 8, 16, 8, 0, 1, 1},
        {"two components",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 0 0\nv 6 0 0\nv 5 1 0\nf 1 2 3\nf 4 5 6\n", 6, 2, 6, 6, 0,
         2, 2},
        // Three triangles on the edge 1-2.
        {"non-manifold fan",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n", 5, 3, 7, 6, 1,
         1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Write("mesh.obj", c.obj);
        const CliRun run = Run({"info", "mesh.obj", "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Json info = Json::parse(run.out);
        EXPECT_EQ(info["vertices"], c.vertices);
        EXPECT_EQ(info["faces"], c.faces);
        EXPECT_EQ(info["edges"], c.edges);
        EXPECT_EQ(info["boundaryEdges"], c.boundary);
        EXPECT_EQ(info["nonManifoldEdges"], c.nonManifold);
        EXPECT_EQ(info["components"], c.components);
        EXPECT_EQ(info["eulerCharacteristic"], c.euler);
        EXPECT_EQ(info["splitRecords"], 0);
    }
    Write("cube.obj", cases[0].obj);
    const Json box = Json::parse(Run({"info", "cube.obj", "--json"}).out)["boundingBox"];
    // The JSON library compares numbers by value, so it does not matter whether the program writes
    // 0 or 0.0.
    EXPECT_EQ(box, Json::parse(R"({"min": [0, 0, 0], "max": [1, 1, 1]})"));
}

TEST_F(CliTest, CompareMeasuresDistancesBetweenSurfaces)
{
    // A flat grid of 4 x 4 cells is a unit square, so the expected distances can be worked out by
    // hand.
    const Soup plate = Grid(4, false);
    Write("plate.obj", ObjText(plate));
    Write("lifted.ply", PlyBytes(Translated(plate, {0, 0, 0.25f})));

    CliRun run = Run({"compare", "plate.obj", "plate.obj", "--json", "--samples", "2000"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json result = Json::parse(run.out);
    // Exact equality is meant here: a surface compared with itself must give zero, without
    // rounding noise.
    for (const char* side : {"aToB", "bToA", "symmetric"})
        for (const char* measure : {"hausdorff", "mean", "rms"})
            EXPECT_EQ(result[side][measure], 0.0) << side << " " << measure;

    run = Run({"compare", "plate.obj", "lifted.ply", "--json", "--samples", "2000"});
    ASSERT_EQ(run.status, 0) << run.err;
    result = Json::parse(run.out);
    // The plate is 1 by 1 and flat, so the diagonal of its bounding box is the square root of 2.
    EXPECT_DOUBLE_EQ(result["diagonalA"], std::sqrt(2.0));
    for (const char* side : {"aToB", "bToA", "symmetric"})
    {
        SCOPED_TRACE(side);
        for (const char* measure : {"hausdorff", "mean", "rms"})
        {
            // The nearest point of the other plate lies straight above or below each sample. All
            // distances are therefore 0.25, and so are their maximum, mean and root mean square.
            // The relative values divide this by the diagonal, about 0.177.
            EXPECT_NEAR(result[side][measure], 0.25, 1e-12) << measure;
            EXPECT_NEAR(result[side]["relative"][measure], 0.25 / std::sqrt(2.0), 1e-12);
        }
    }
    // The 2000 samples asked for, plus one for each of the plate's 5 x 5 vertices.
    EXPECT_EQ(result["samples"]["a"], 2000 + 25);
    // The same seed gives the same samples.
    EXPECT_EQ(Run({"compare", "plate.obj", "lifted.ply", "--json", "--samples", "2000"}).out,
              run.out);
}

TEST_F(CliTest, BadInputOrOutputFailsWithOneMessageAndLeavesNoFile)
{
    const Soup grid = Grid(4, true);
    const std::string ply = PlyBytes(grid);
    const std::string stl = StlBytes(grid);
    Write("grid.obj", ObjText(grid));
    Write("half.ply", ply.substr(0, ply.size() / 2));
    // Half of 1684 bytes is 842. Less the 84 bytes before the triangles, this leaves 758, room for
    // 15 whole triangles, the number expected in the message below.
    Write("half.stl", stl.substr(0, stl.size() / 2));
    Write("text.ply", ObjText(grid));
    Write("grid.stl", stl);
    Write("nothing.m", "# no faces\n");
    std::filesystem::create_directory(Path("folder"));
    // A folder whose name ends in a known extension gets past the choice of format, so the failure
    // comes only when the file is written.
    std::filesystem::create_directory(Path("folder.obj"));
    Write("folder/keep", "");
    // An earlier result that each failing run must leave untouched.
    Write("out.obj", "old");

    struct Case
    {
        std::vector<std::string> arguments;
        // Only the beginning of the error text is compared. Entries that end in a line break fix
        // the whole line, while the others stop where the details start.
        std::string message;
    };
    const Case cases[] = {
        {{"simplify", "missing.obj", "-o", "out.obj", "--faces", "10"},
         "ERROR: Cannot read missing.obj: No such file or directory\n"},
        {{"simplify", "folder", "-o", "out.obj", "--faces", "10"},
         "ERROR: Cannot read folder: it is a directory\n"},
        {{"convert", "half.ply", "out.obj"}, "ERROR: Cannot read half.ply: "},
        {{"info", "half.stl"}, "ERROR: Cannot read half.stl: truncated: 15 of 32 triangles\n"},
        {{"simplify", "text.ply", "-o", "out.obj", "--faces", "10"},
         "ERROR: Cannot read text.ply: its content is not the format its extension names\n"},
        {{"lods", "nothing.m", "--faces", "1", "-o", "out.obj"},
         "ERROR: Cannot read nothing.m: it holds no faces\n"},
        {{"simplify", "grid.obj", "-o", "no/such/dir/out.obj", "--faces", "20"},
         "ERROR: Cannot open no/such/dir/out.obj for writing: No such file or directory\n"},
        {{"convert", "grid.stl", "folder.obj"}, "ERROR: Failed writing folder.obj: "},
        {{"simplify", "grid.obj", "-o", "out.gltf", "--faces", "10"},
         "ERROR: Cannot write out.gltf: not a format"},
        {{"simplify", "grid.obj", "-o", "out.obj"}, "simplify: --faces or --ratio is required"},
        {{"simplify", "grid.obj", "-o", "out.obj", "--ratio", "2"},
         "--ratio: Value 2 not in range"},
        {{"lods", "grid.obj", "--ratios", "0.5,0.2", "-o", "out.obj"},
         "ERROR: Cannot write out.obj: the pattern needs {faces}, {level} or {ratio} for 2 "
         "levels\n"},
    };
    // Taken after all the set-up, so any file a failed run leaves behind, even a temporary one,
    // shows up as a difference.
    const std::set<std::string> before = Files();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const CliRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 1);
        // The cut is limited to the text's length, so a message that is too short fails the
        // comparison and does not throw.
        EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Files(), before);
        // The list of names alone would not reveal an overwritten file, so the old content is
        // checked as well.
        EXPECT_EQ(Read("out.obj"), "old");
    }
}

}  // namespace
