#include "io/mesh_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "support/build_kind.h"
#include "support/fixtures.h"
#include "support/mesh_snapshot.h"
#include "support/paths.h"

namespace
{

// A vertex as the file names it, compared bit for bit so that -0 and NaN payloads count.
struct VertexView
{
    int id = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    bool operator==(const VertexView& other) const
    {
        return id == other.id &&
               std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(other.x) &&
               std::bit_cast<std::uint32_t>(y) == std::bit_cast<std::uint32_t>(other.y) &&
               std::bit_cast<std::uint32_t>(z) == std::bit_cast<std::uint32_t>(other.z);
    }
};

void PrintTo(const VertexView& v, std::ostream* out)
{
    char text[160];
    std::snprintf(text, sizeof text, "{%d, %a, %a, %a}", v.id, v.x, v.y, v.z);
    *out << text;
}

std::vector<VertexView> Vertices(const Mesh& mesh)
{
    std::vector<VertexView> result;
    for (const Vertex* v : mesh.vertices)
        result.push_back({v->id, v->position.x, v->position.y, v->position.z});
    return result;
}

using Corners = std::array<int, 3>;

std::uint32_t Bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// What the C library's own scanner makes of a vertex line; nothing when the line must be
// ignored because a coordinate is not finite.
std::vector<VertexView> ScanfVertex(const std::string& line)
{
    VertexView v;
    std::sscanf(line.c_str(), "Vertex %d %g %g %g", &v.id, &v.x, &v.y, &v.z);
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        return {};
    return {v};
}

// A split record's numbers as the C library's scanner reads them; nothing when fewer than
// ten were read or a position is not finite.
struct SplitNumbers
{
    std::array<std::uint32_t, 6> positionBits{};
    std::array<int, 4> ids{};
    bool operator==(const SplitNumbers&) const = default;
};

std::vector<SplitNumbers> ScanfSplit(const std::string& line)
{
    std::array<float, 6> p{};
    SplitNumbers s;
    const int read =
        std::sscanf(line.c_str(), "VSplit %f %f %f %f %f %f %d %d %d %d", &p[0], &p[1], &p[2],
                    &p[3], &p[4], &p[5], &s.ids[0], &s.ids[1], &s.ids[2], &s.ids[3]);
    if (read != 10 || !std::all_of(p.begin(), p.end(), [](float x) { return std::isfinite(x); }))
        return {};
    for (int k = 0; k < 6; ++k) s.positionBits[k] = Bits(p[k]);
    return {s};
}

std::vector<SplitNumbers> Splits(const Mesh& mesh)
{
    std::vector<SplitNumbers> result;
    for (const VSplit* s : mesh.splits)
    {
        result.push_back(
            {{Bits(s->removedPosition.x), Bits(s->removedPosition.y), Bits(s->removedPosition.z),
              Bits(s->keptPosition.x), Bits(s->keptPosition.y), Bits(s->keptPosition.z)},
             {s->removedId, s->keptId, s->leftId, s->rightId}});
    }
    return result;
}

std::string Repeat(char c, std::size_t count)
{
    return std::string(count, c);
}

std::size_t LongestDigitRun(const std::string& text)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : text)
    {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Puts a number where the vertex and split formats read floats (followed by further fields,
// and at the end of the line), and where they read integers, and checks that the reader takes
// the same characters and gives the same bits as the C library's scanner. Integer fields are
// compared only for text without ten digits in a row: the C library gives no defined result
// for an integer that overflows.
void ExpectScannedLikeScanf(const std::string& number)
{
    SCOPED_TRACE("number \"" + number + "\"");
    const bool fitsIntegerField = LongestDigitRun(number) < 10;
    std::vector<std::string> vertexLines = {"Vertex 1 " + number + " 2 3",
                                            "Vertex -4 2 3 " + number};
    std::vector<std::string> splitLines = {"VSplit " + number + " 2 3 4 5 6 7 8 9 10",
                                           "VSplit 1 2 3 4 5 " + number + " 7 8 9 10"};
    if (fitsIntegerField)
    {
        vertexLines.push_back("Vertex " + number + " 2 3 4");
        splitLines.push_back("VSplit 1 2 3 4 5 6 " + number + " 8 9 10");
        splitLines.push_back("VSplit 1 2 3 4 5 6 7 8 9 " + number);
    }
    for (const std::string& line : vertexLines)
    {
        SCOPED_TRACE(line);
        Mesh mesh;
        ParseLine(mesh, line);
        EXPECT_EQ(Vertices(mesh), ScanfVertex(line));
    }
    for (const std::string& line : splitLines)
    {
        SCOPED_TRACE(line);
        Mesh mesh;
        ParseLine(mesh, line);
        EXPECT_EQ(Splits(mesh), ScanfSplit(line));
    }
}

// The ring as the C library collects it: from the first "|" at index 15 or later, one scan of
// "| %d %d" per "|" until a scan reads fewer than two integers.
std::set<RingElement> ScanfRing(const std::string& line)
{
    std::set<RingElement> ring;
    if (line.size() <= 15)
        return ring;
    for (const char* p = std::strchr(line.c_str() + 15, '|'); p != nullptr;
         p = std::strchr(p + 1, '|'))
    {
        int a = 0;
        int b = 0;
        if (std::sscanf(p, "| %d %d", &a, &b) != 2)
            break;
        ring.insert({a, b});
    }
    return ring;
}

// Reads a sample file and checks every vertex against the C library's scan of its line, the
// face count and the topology.
void ExpectSampleReads(const std::string& path, std::size_t faces)
{
    SCOPED_TRACE(path);
    std::vector<VertexView> expected;
    std::ifstream file(path);
    ASSERT_TRUE(file.is_open());
    for (std::string line; std::getline(file, line);)
    {
        if (line.starts_with("Vertex "))
        {
            const auto vertex = ScanfVertex(line);
            expected.insert(expected.end(), vertex.begin(), vertex.end());
        }
    }
    const auto mesh = ReadMeshFile(path);
    EXPECT_EQ(Vertices(*mesh), expected);
    EXPECT_EQ(mesh->faces.size(), faces);
    EXPECT_EQ(CheckMesh(*mesh), "");
}

// The line rules written with the standard stream operations they are defined by, one
// character at a time: skip white space, take at most 255 characters up to a line feed, drop
// at most 9999 more through the line feed; a split record's line is taken whole.
std::unique_ptr<Mesh> ReadByStreamOperations(const std::string& text)
{
    auto mesh = std::make_unique<Mesh>();
    std::istringstream input(text);
    char line[256];
    while (!input.fail())
    {
        input >> std::ws;
        input.get(line, sizeof line);
        const auto length = static_cast<std::size_t>(input.gcount());
        if (length == 0)
            break;
        std::string whole(line, length);
        if (length == 255 && whole.starts_with("VSplit "))
        {
            std::string rest;
            std::getline(input, rest);
            whole += rest;
        }
        else
        {
            input.ignore(9999, '\n');
        }
        ParseLine(*mesh, whole);
    }
    return mesh;
}

}  // namespace

TEST(MeshReaderTest, ReadsVertexLinesLikeScanf)
{
    struct Case
    {
        const char* name;
        std::string line;
        std::vector<VertexView> expected;
    };
    const Case cases[] = {
        {"all four fields", "Vertex 7 1.5 -2 0.25", {{7, 1.5f, -2.0f, 0.25f}}},
        {"id and one number", "Vertex 5 1.5", {{5, 1.5f, 0.0f, 0.0f}}},
        {"keyword alone", "Vertex ", {{0, 0.0f, 0.0f, 0.0f}}},
        {"unreadable id ends the scan", "Vertex x 1 2 3", {{0, 0.0f, 0.0f, 0.0f}}},
        {"unreadable number ends the scan", "Vertex 3 1 foo 2", {{3, 1.0f, 0.0f, 0.0f}}},
        {"comment after the numbers", "Vertex 1 1 2 3 # four", {{1, 1.0f, 2.0f, 3.0f}}},
        {"text glued to the last number", "Vertex 1 1 2 3abc", {{1, 1.0f, 2.0f, 3.0f}}},
        {"incomplete exponent is part of the number", "Vertex 4 1e 2 3", {{4, 1.0f, 2.0f, 3.0f}}},
        {"a second point starts the next number", "Vertex 4 1e5.5 2", {{4, 1e5f, 0.5f, 2.0f}}},
        {"hexadecimal and signs", "Vertex 4 0x1.8p1 -.5 +7", {{4, 3.0f, -0.5f, 7.0f}}},
        {"negative zero", "Vertex 1 -0 0 -0.0", {{1, -0.0f, 0.0f, -0.0f}}},
        {"smallest subnormal", "Vertex 1 1e-45 0 0", {{1, 1e-45f, 0.0f, 0.0f}}},
        {"every kind of white space", "Vertex \t9\t\v1\f2\r3", {{9, 1.0f, 2.0f, 3.0f}}},
        {"leading white space", " \t Vertex 1 1 1 1", {{1, 1.0f, 1.0f, 1.0f}}},
        {"NUL byte ends the text", std::string("Vertex 1 2\0 3 4", 15), {{1, 2.0f, 0.0f, 0.0f}}},
        {"text beyond 255 characters",
         "Vertex 1 2 3" + Repeat(' ', 243) + "4",
         {{1, 2.0f, 3.0f, 0.0f}}},
        {"last character within 255",
         "Vertex 1 2 3" + Repeat(' ', 242) + "45",
         {{1, 2.0f, 3.0f, 4.0f}}},
        {"smallest id", "Vertex -2147483648 1 1 1", {{INT_MIN, 1.0f, 1.0f, 1.0f}}},
        {"largest id, signed", "Vertex +2147483647 1 1 1", {{INT_MAX, 1.0f, 1.0f, 1.0f}}},
        {"leading zeros", "Vertex 007 1 1 1", {{7, 1.0f, 1.0f, 1.0f}}},
        {"failed infinity ends the scan", "Vertex 1 2 infi 3", {{1, 2.0f, 0.0f, 0.0f}}},
        {"failed nan ends the scan", "Vertex 1 nax 2 3", {{1, 0.0f, 0.0f, 0.0f}}},
        {"id above int", "Vertex 2147483648 1 2 3", {}},
        {"id below int", "Vertex -2147483649 1 2 3", {}},
        {"id far above int", "Vertex 99999999999999999999 1 2 3", {}},
        {"nan coordinate", "Vertex 1 nan 0 0", {}},
        {"infinite coordinate", "Vertex 1 0 -inf 0", {}},
        {"coordinate overflowing float", "Vertex 1 0 0 1e39", {}},
        {"lower-case keyword", "vertex 1 2 3 4", {}},
        {"keyword followed by a tab", "Vertex\t1 2 3 4", {}},
        {"keyword without its space", "Vertex1 2 3 4", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        ParseLine(mesh, c.line);
        EXPECT_EQ(Vertices(mesh), c.expected);
        EXPECT_EQ(mesh.vertexCount, static_cast<int>(c.expected.size()));
    }
}

TEST(MeshReaderTest, ReadsFaceLines)
{
    const std::string vertices =
        "Vertex 1 0 0 0\nVertex 2 1 0 0\nVertex 3 0 1 0\nVertex 4 0 0 1\nVertex 99 1 1 0\n"
        "Vertex 100 1 1 1\nVertex -2 0 0 0\nVertex -3 -1 0 0\nVertex -4 0 -1 0\n"
        "Vertex 2147483647 2 0 0\nVertex -2147483648 0 2 0\n";
    struct Case
    {
        const char* name;
        std::string line;
        std::vector<Corners> expected;
    };
    const Case cases[] = {
        {"number then three ids", "Face 1 2 3 4", {{2, 3, 4}}},
        {"three integers name no triangle", "Face 2 3 4", {}},
        {"integers after the fourth are ignored", "Face 7 1 2 3 99 100", {{1, 2, 3}}},
        {"text after the fourth integer", "Face 1 2 3 4 {colour}", {{2, 3, 4}}},
        {"a token that is not an integer", "Face 1 2 x 4", {}},
        {"text glued to an integer", "Face 1 2 3 4x", {}},
        {"a decimal point", "Face 1 2 3.0 4", {}},
        {"a lone sign", "Face 1 2 3 -", {}},
        {"negative ids", "Face -1 -2 -3 -4", {{-2, -3, -4}}},
        {"plus signs", "Face +1 +2 +3 +4", {{2, 3, 4}}},
        {"leading zeros", "Face 01 002 0003 4", {{2, 3, 4}}},
        {"every kind of white space", "Face 1\t2\v3\f4\r", {{2, 3, 4}}},
        {"extreme ids", "Face 0 2147483647 -2147483648 1", {{INT_MAX, INT_MIN, 1}}},
        {"an id above int", "Face 1 2 3 2147483648", {}},
        {"a face number below int", "Face -2147483649 2 3 4", {}},
        {"a large integer after the fourth", "Face 1 2 3 4 99999999999", {{2, 3, 4}}},
        {"an id that names no vertex", "Face 1 2 3 5", {}},
        {"keyword followed by a tab", "Face\t1 2 3 4", {}},
        {"lower-case keyword", "face 1 2 3 4", {}},
        {"a NUL byte ends the text", std::string("Face 1 2 3 4\0 5", 16), {{2, 3, 4}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto mesh = MeshFromText(vertices + c.line + "\n");
        EXPECT_EQ(FaceCorners(*mesh), c.expected);
        EXPECT_EQ(CheckMesh(*mesh), "");
    }
}

TEST(MeshReaderTest, ReadsSplitLines)
{
    const std::string numbers = "VSplit 1 2 3 4 5 6 7 8 9 10";

    // Pairs of three-digit ids, ten characters each, until the line is far longer than 255:
    // pair k (from 1) is " | a b" with a = 100 + k, b = 500 + k. Every one of them is kept.
    std::string pairs;
    Ring allPairs;
    for (int k = 1; k <= 40; ++k)
    {
        pairs += " | " + std::to_string(100 + k) + " " + std::to_string(500 + k);
        allPairs.insert({100 + k, 500 + k});
    }
    // Longer than a block of the reader and than the 9999 characters after which other lines
    // resume reading mid-line.
    std::string manyPairs;
    Ring manyRing;
    for (int k = 1; k <= 3000; ++k)
    {
        manyPairs += " | " + std::to_string(k) + " " + std::to_string(-k);
        manyRing.insert({k, -k});
    }

    struct Case
    {
        const char* name;
        std::string line;
        bool hasRecord;
        Ring ring;
    };
    const Case cases[] = {
        {"no pairs", "VSplit 1 2 3 4 5 6 7 8 -1 -1", true, {}},
        {"a pair, its reverse and equal ids", numbers + " | 4 9 | 9 4 | 6 6", true, {{4, 9}, {6}}},
        {"pairs without spaces and text between them",
         numbers + " |1 2 junk |3\t4|5 6",
         true,
         {{1, 2}, {3, 4}, {5, 6}}},
        {"signed ids in a pair", numbers + " | -1 +2", true, {{-1, 2}}},
        {"one integer ends the ring", numbers + " | 1 2 | 3 | 5 6", true, {{1, 2}}},
        {"a bar without integers ends the ring", numbers + " | 1 2 | x 5 6 | 7 8", true, {{1, 2}}},
        {"pairs beyond 255 characters", numbers + pairs, true, allPairs},
        {"a pair across the 255th character", "VSplit 1 2 3 4 5 6 7 8 9 10   " + pairs, true,
         allPairs},
        {"a record of some 40000 characters", numbers + manyPairs, true, manyRing},
        {"a long record with leading blanks", "   \t" + numbers + manyPairs, true, manyRing},
        {"nine numbers", "VSplit 1 2 3 4 5 6 7 8 9", false, {}},
        {"a decimal where an id belongs", "VSplit 1 2 3 4 5 6 7.5 8 9 10", false, {}},
        {"an unreadable position", "VSplit 1 2 x 4 5 6 7 8 9 10", false, {}},
        {"an id above int", "VSplit 1 2 3 4 5 6 7 8 9 2147483648", false, {}},
        {"a ring id above int", numbers + " | 1 2 | 3 99999999999", false, {}},
        {"keyword followed by a tab", "VSplit\t1 2 3 4 5 6 7 8 9 10", false, {}},
        {"a NaN position", "VSplit 1 2 3 4 nan 6 7 8 9 10 | 1 2", false, {}},
        {"an infinite position", "VSplit -inf 2 3 4 5 6 7 8 9 10", false, {}},
        {"a position that overflows float", "VSplit 1 2 3 4 5 1e39 7 8 9 10", false, {}},
        {"a hexadecimal position that overflows", "VSplit 1 2 0x1p200 4 5 6 7 8 9 10", false, {}},
        {"lower-case keyword", "vsplit 1 2 3 4 5 6 7 8 9 10", false, {}},
        {"a NUL byte ends the text", numbers + std::string(" | 1 2\0 | 3 4", 14), true, {{1, 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A line after it shows that the whole record line was consumed.
        const auto mesh = MeshFromText(c.line + "\nVertex 1 0 0 0\n");
        EXPECT_EQ(mesh->vertexCount, 1);
        ASSERT_EQ(mesh->splits.size(), c.hasRecord ? 1u : 0u);
        if (c.hasRecord)
        {
            EXPECT_EQ(mesh->splits.front()->ring, c.ring);
        }
    }
}

TEST(MeshReaderTest, StoresSplitRecordsAsWrittenInFileOrder)
{
    const auto mesh = MeshFromText(
        "VSplit 0.5 -1.25 3 1e-3 0x1p-3 -0 11 10 2 -1 | 2 10\n"
        "Vertex 1 5 5 5\n"
        "VSplit 1e-46 -3.4e38 1e38 0 0 0 -2147483648 2147483647 -1 7\n");
    const SplitNumbers first{
        {Bits(0.5f), Bits(-1.25f), Bits(3.0f), Bits(1e-3f), Bits(0.125f), Bits(-0.0f)},
        {11, 10, 2, -1}};
    const SplitNumbers second{{Bits(0.0f), Bits(-3.4e38f), Bits(1e38f), 0, 0, 0},
                              {INT_MIN, INT_MAX, -1, 7}};
    EXPECT_EQ(Splits(*mesh), (std::vector<SplitNumbers>{first, second}));
    EXPECT_EQ(mesh->splits.front()->ring, (std::set<RingElement>{{2, 10}}));
    EXPECT_TRUE(mesh->splits.back()->ring.empty());
}

TEST(MeshReaderTest, AppliesTheLineRules)
{
    const std::string triangle = "Vertex 1 0 0 0\nVertex 2 1 0 0\nVertex 3 0 1 0\n";
    const std::vector<VertexView> triangleVertices = {
        {1, 0.0f, 0.0f, 0.0f}, {2, 1.0f, 0.0f, 0.0f}, {3, 0.0f, 1.0f, 0.0f}};
    const std::string longComment = Repeat('#', 255);
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<VertexView> vertices;
        std::size_t faces;
    };
    const Case cases[] = {
        {"empty file", "", {}, 0},
        {"only comments", "# a\n   # Vertex 1 1 1 1\n#\n", {}, 0},
        {"blank lines and leading white space",
         "\n\n   \t Vertex 1 1 2 3\n\r\n\v\f\n  Vertex 2 4 5 6",
         {{1, 1.0f, 2.0f, 3.0f}, {2, 4.0f, 5.0f, 6.0f}},
         0},
        {"carriage returns before the line feeds",
         "Vertex 1 0 0 0\r\nVertex 2 1 0 0\r\nVertex 3 0 1 0\r\nFace 1 1 2 3\r\n", triangleVertices,
         1},
        {"last line without a line end", triangle + "Face 1 1 2 3", triangleVertices, 1},
        {"a face before its vertices", "Face 1 1 2 3\n" + triangle, triangleVertices, 0},
        {"a NUL byte ends the text of its line",
         std::string("Vertex 1 2\0 3 4\nVertex 2 5 6 7\n", 31),
         {{1, 2.0f, 0.0f, 0.0f}, {2, 5.0f, 6.0f, 7.0f}},
         0},
        {"a line of exactly 255 characters",
         "Vertex 1 0 0" + Repeat(' ', 242) + "7\nVertex 2 1 1 1\n",
         {{1, 0.0f, 0.0f, 7.0f}, {2, 1.0f, 1.0f, 1.0f}},
         0},
        {"only the first 255 characters are parsed",
         "Vertex 1 0 0" + Repeat(' ', 242) + "12345\nVertex 2 1 1 1\n",
         {{1, 0.0f, 0.0f, 1.0f}, {2, 1.0f, 1.0f, 1.0f}},
         0},
        {"9998 more characters and the line feed are discarded",
         longComment + Repeat('x', 9998) + "\nVertex 2 1 1 1\n",
         {{2, 1.0f, 1.0f, 1.0f}},
         0},
        {"9999 more characters leave only the line feed",
         longComment + Repeat('x', 9999) + "\nVertex 2 1 1 1\n",
         {{2, 1.0f, 1.0f, 1.0f}},
         0},
        {"reading resumes in the middle of a longer line",
         longComment + Repeat('x', 9999) + "Vertex 3 1 2 3\n",
         {{3, 1.0f, 2.0f, 3.0f}},
         0},
        {"the resumed line starts one character later",
         longComment + Repeat('x', 9998) + "Vertex 3 1 2 3\n",
         {},
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::istringstream input(c.text);
        Mesh mesh;
        ReadMeshText(input, mesh);
        EXPECT_EQ(Vertices(mesh), c.vertices);
        EXPECT_EQ(mesh.faces.size(), c.faces);
        EXPECT_TRUE(mesh.splits.empty());
        EXPECT_TRUE(input.eof());
        EXPECT_EQ(CheckMesh(mesh), "");
    }
}

namespace
{

// A large random mesh text with lines of every length around the two limits, white space runs,
// carriage returns and NUL bytes, and split records with rings cut at every length. Lines longer
// than 255 + 9999 characters come only when asked for.
std::string RandomMeshText(std::uint32_t seed, std::size_t size, bool overlongLines)
{
    std::mt19937 random(seed);
    const auto uniform = [&random](int low, int high)
    { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* const spaces = " \t\r\n\v\f";
    std::string text;
    std::vector<int> vertexIds = {1};
    int nextId = 1;
    while (text.size() < size)
    {
        const int id = nextId++;
        const auto anyVertex = [&]
        { return std::to_string(vertexIds[uniform(0, static_cast<int>(vertexIds.size()) - 1)]); };
        std::string line;
        if (uniform(0, 3) == 0)
            line += Repeat(spaces[uniform(0, 5)], uniform(1, 300));
        const int kind = uniform(0, 9);
        if (kind < 6)
        {
            vertexIds.push_back(id);
            line += "Vertex " + std::to_string(id) + " " + std::to_string(uniform(-999, 999)) +
                    "." + std::to_string(uniform(0, 99)) + " 1e" + std::to_string(uniform(-9, 9)) +
                    " " + std::to_string(uniform(0, 9));
        }
        else if (kind < 8)
        {
            line += "Face " + std::to_string(id) + " " + anyVertex() + " " + anyVertex() + " " +
                    anyVertex();
        }
        else if (kind < 9)
        {
            line += "VSplit 0.5 1 2 3 4 5 " + std::to_string(id) + " " + anyVertex() + " -1 -1";
            for (int pairs = uniform(0, 40); pairs > 0; --pairs)
                line += " | " + anyVertex() + " " + anyVertex();
        }
        else
        {
            line += "# comment";
        }
        const int tail = uniform(0, 99);
        if (tail == 0)
            line += Repeat(' ', uniform(200, 300)) + "9";
        else if (tail == 1 && overlongLines)
            line += Repeat('x', uniform(10200, 10240)) + "Vertex " + std::to_string(-id) + " 1 2 3";
        else if (tail < 5)
            line += std::string(1, '\0') + " 77";
        line += uniform(0, 4) == 0 ? "\r\n" : "\n";
        text += line;
    }
    return text;
}

std::vector<Ring> Rings(const Mesh& mesh)
{
    std::vector<Ring> rings;
    for (const VSplit* split : mesh.splits) rings.push_back(split->ring);
    return rings;
}

void ExpectSameMesh(const Mesh& mesh, const Mesh& expected)
{
    EXPECT_EQ(Vertices(mesh), Vertices(expected));
    EXPECT_EQ(FaceCorners(mesh), FaceCorners(expected));
    EXPECT_EQ(Splits(mesh), Splits(expected));
    EXPECT_EQ(Rings(mesh), Rings(expected));
    EXPECT_EQ(CheckMesh(mesh), "");
}

// A stream of count lines made as they are read, line k being lineAt(k), so that a large file
// costs the test no memory. With its total size given, it tells how much is left as a file
// does, which is what a reader that sizes its tables from the stream sees.
class GeneratedText : public std::streambuf
{
public:
    GeneratedText(std::size_t count, std::function<std::string(std::size_t)> lineAt,
                  std::size_t totalBytes = 0)
        : count_(count), lineAt_(std::move(lineAt)), left_(totalBytes)
    {
    }

private:
    int_type underflow() override
    {
        buffer_.clear();
        while (buffer_.size() < 65536 && next_ < count_) buffer_ += lineAt_(next_++);
        if (buffer_.empty())
            return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
        left_ -= std::min(left_, buffer_.size());
        return traits_type::to_int_type(buffer_[0]);
    }

    std::streamsize showmanyc() override
    {
        return static_cast<std::streamsize>(left_ + static_cast<std::size_t>(egptr() - gptr()));
    }

    std::size_t count_;
    std::function<std::string(std::size_t)> lineAt_;
    std::size_t left_;
    std::size_t next_ = 0;
    std::string buffer_;
};

// How far the peak resident memory of the process rose while the function ran, in bytes; -1
// where the kernel does not let the peak be reset.
long long PeakGrowth(const std::function<void()>& function)
{
    const auto peakBytes = []
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
        {
            if (line.starts_with("VmHWM:"))
                return std::stoll(line.substr(6)) * 1024;
        }
        return -1LL;
    };
    {
        std::ofstream reset("/proc/self/clear_refs");
        if (!(reset << "5" << std::flush))
            return -1;
    }
    const long long before = peakBytes();
    function();
    const long long after = peakBytes();
    return before < 0 || after < 0 ? -1 : after - before;
}

// Reads endless vertex lines with some 300 MiB of address space beyond what the process maps
// now, its messages sent to standard error, and exits with 0 when the reader reported failure
// after reading part of the text.
[[noreturn]] void ReadVerticesWithinTooLittleMemory()
{
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const auto limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (rlim_t{300} << 20);
    const rlimit space{limit, limit};
    setrlimit(RLIMIT_AS, &space);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    GeneratedText text(100000000,
                       [](std::size_t k) { return "Vertex " + std::to_string(k) + " 1 2 3\n"; });
    std::istream input(&text);
    auto mesh = std::make_unique<Mesh>();
    const bool read = ReadMeshText(input, *mesh);
    const bool someRead = mesh->vertexCount > 1000;
    mesh.reset();
    std::_Exit(!read && input.fail() && someRead ? 0 : 1);
}

}  // namespace

// Blocks of the stream do not show: a large random file reads exactly as the standard stream
// operations read it.
TEST(MeshReaderTest, ReadsLikeTheStreamOperations)
{
    const std::string text = RandomMeshText(20240611, 600000, true);
    std::istringstream input(text);
    Mesh mesh;
    ReadMeshText(input, mesh);
    const auto expected = ReadByStreamOperations(text);
    EXPECT_GT(mesh.vertexCount, 1000);
    EXPECT_GT(mesh.faces.size(), 300u);
    EXPECT_GT(mesh.splits.size(), 0u);
    ExpectSameMesh(mesh, *expected);
}

// Batches, chunks and threads do not show either: every way of cutting the text, down to
// chunks of a few lines, gives what one thread reading it in one piece gives.
TEST(MeshReaderTest, ReadsAlikeOnAnyNumberOfThreads)
{
    struct Case
    {
        const char* name;
        bool overlongLines;
        ReadOptions options;
    };
    const Case cases[] = {
        {"all cores, one batch", true, {0, 8 << 20, 1}},
        {"one thread, small batches", true, {1, 16 << 10, 1}},
        {"two threads, small chunks", true, {2, 64 << 10, 1}},
        {"many threads, tiny chunks", false, {16, 4096, 1}},
        {"batches just over the longest line", true, {7, 10800, 100}},
        {"batches shorter than many lines", true, {3, 200, 1}},
        {"a batch of one byte: all of it on one thread", false, {2, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = RandomMeshText(77, 300000, c.overlongLines);
        Mesh serial;
        std::istringstream whole(text);
        ReadMeshText(whole, serial, {1, text.size() + 1, text.size() + 1});
        Mesh parallel;
        std::istringstream input(text);
        EXPECT_TRUE(ReadMeshText(input, parallel, c.options));
        EXPECT_TRUE(input.eof());
        ExpectSameMesh(parallel, serial);
        ExpectSameMesh(parallel, *ReadByStreamOperations(text));
    }
}

TEST(MeshReaderTest, ScansTrickyNumbersLikeScanf)
{
    const char* const numbers[] = {
        // ordinary forms
        "0",
        "-0",
        "+0",
        "1",
        "-1",
        "+1",
        "1.301895",
        "-1.55991e-008",
        "0.1",
        ".5",
        "-.5",
        "+.5",
        "5.",
        "1E5",
        "1e+5",
        "1e-5",
        "00000000000000000000000000000001.5",
        // partial fields and where they end
        "1e",
        "1e+",
        "1e-",
        "1e-x",
        "1E",
        "0e",
        "0e+",
        "0.e1",
        "1e5.5",
        "1..2",
        "1e+5e",
        "1-2",
        ".",
        "-.",
        "+",
        "-",
        "+-1",
        "-+1",
        "e5",
        ".e1",
        "-.e1",
        "00x1",
        "0.x1",
        "1,5",
        "1_0",
        "#5",
        "|5",
        "5|",
        "\xff",
        // hexadecimal
        "0x",
        "-0x",
        "0xg",
        "0xp3",
        "0x.",
        "-0x.",
        "0x.p1",
        "0x.8p1",
        "0x1p",
        "0x1p+",
        "0x1p-q",
        "0x1.8p3",
        "0X1.P2",
        "0x1P-2",
        "0x1e",
        "0x1e+2",
        "0xAbCp0",
        "0x1.fffffep127",
        "0x1.ffffffp127",
        "0x1.000001p0",
        "0x1.0000011p0",
        "0x1.000003p0",
        "0x1p-149",
        "0x1p-150",
        "0x1.8p-150",
        "0x1p-126",
        "0x0.000002p-126",
        // NaN and infinity
        "nan",
        "NaN",
        "-nan",
        "+nan",
        "nan(123)",
        "nan()",
        "na",
        "n",
        "nx",
        "inf",
        "-inf",
        "INF",
        "Inf",
        "infinity",
        "INFINITY",
        "-Infinity",
        "infinit",
        "infi",
        "infx",
        "in",
        "i",
        // range ends and rounding
        "3.4028235e38",
        "3.4028236e38",
        "3.40282357e38",
        "3.5e38",
        "1e39",
        "-1e39",
        "1.17549435e-38",
        "1.1754942e-38",
        "1e-40",
        "1e-45",
        "1.4e-45",
        "7.006e-46",
        "7e-46",
        "1e-46",
        "1e-400",
        "1e400",
        "1e99999999999999999999",
        "1e-99999999999999999999",
        "0e99999999999",
        "16777216",
        "16777217",
        "16777217.0000000001",
        "16777218",
        "16777219",
        "1.000000059604644775390625",
        "1.000000059604644775390625000001",
        "1.0000000596046447753906249999",
        "0.30000001192092895507812500000000001",
        "123456789012345678901234567890",
        "0.000000000000000000000000000000000000000000001401298464324817070923729583289916131280",
        "1.00000000000000000000000000000000000000000000000000000000000000000000000000000000001",
    };
    for (const char* number : numbers) ExpectScannedLikeScanf(number);
}

// Random text built from the characters numbers are made of, and exact decimal midpoints
// between neighbouring floats with their neighbours on either side, against the C library.
TEST(MeshReaderTest, ScansRandomNumbersLikeScanf)
{
    std::mt19937 random(7);
    const auto uniform = [&random](int low, int high)
    { return std::uniform_int_distribution<int>(low, high)(random); };

    const std::string alphabet = "0123456789012345678901234567890123456789.+-eExXpPnaAiNfFtyY()";
    for (int n = 0; n < 3000; ++n)
    {
        std::string number;
        const int length = uniform(1, 12);
        for (int k = 0; k < length; ++k)
            number += alphabet[uniform(0, static_cast<int>(alphabet.size()) - 1)];
        // A run of ten digits could end up in an integer field of the format, where the C
        // library's behaviour on overflow is undefined.
        if (LongestDigitRun(number) < 10)
        {
            ExpectScannedLikeScanf(number);
        }
    }

    for (int n = 0; n < 1500; ++n)
    {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        const float next = std::nextafter(value, INFINITY);
        if (!std::isfinite(value) || !std::isfinite(next))
            continue;
        const double midpoint = (static_cast<double>(value) + static_cast<double>(next)) / 2.0;
        char exact[400];
        std::snprintf(exact, sizeof exact, "%.200e", midpoint);
        std::string text = exact;
        const std::size_t e = text.find('e');
        std::string mantissa = text.substr(0, e);
        const std::string exponent = text.substr(e);
        mantissa.erase(mantissa.find_last_not_of('0') + 1);
        ExpectScannedLikeScanf(mantissa + exponent);
        ExpectScannedLikeScanf(mantissa + "000001" + exponent);
        ExpectScannedLikeScanf(mantissa.substr(0, 12) + exponent);
    }
}

TEST(MeshReaderTest, CollectsRandomRingsLikeScanf)
{
    std::mt19937 random(11);
    const std::string alphabet = "||||    0123456789-+x\t";
    for (int n = 0; n < 3000; ++n)
    {
        std::string line = "VSplit 1 2 3 4 5 6 7 8 9 10";
        const int length = std::uniform_int_distribution<int>(0, 60)(random);
        for (int k = 0; k < length; ++k)
            line += alphabet[std::uniform_int_distribution<std::size_t>(
                0, alphabet.size() - 1)(random)];
        if (LongestDigitRun(line) >= 10)
            continue;
        SCOPED_TRACE(line);
        Mesh mesh;
        ParseLine(mesh, line);
        EXPECT_EQ(Splits(mesh), ScanfSplit(line));
        if (!mesh.splits.empty())
        {
            EXPECT_EQ(mesh.splits.front()->ring, ScanfRing(line));
        }
    }
}

// The reader's own memory follows what the file holds, not its size: a file of comments, or of
// faces that name no vertex, builds no edge table, and a split line of many repeated pairs is
// neither copied nor held pair by pair.
TEST(MeshReaderTest, NeedsMemoryForWhatTheFileHolds)
{
    if (SanitizedBuild)
        GTEST_SKIP() << "the sanitizers hold freed memory back, so the peak shows every allocation";
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::string comment = "# " + Repeat('c', 61) + "\n";
    const std::size_t pairs = 1000000;
    struct Case
    {
        const char* name;
        std::size_t lines;
        std::function<std::string(std::size_t)> lineAt;
        std::size_t bytes;  // what the stream says it holds, as a file does
        std::size_t limit;
        std::size_t splits;
    };
    const Case cases[] = {
        {"64 MiB of comments", 64 * MiB / comment.size(), [&](std::size_t) { return comment; },
         64 * MiB, 20 * MiB, 0},
        {"four million face lines on vertices never read", 4000000,
         [](std::size_t k) { return "Face " + std::to_string(k) + " 1 2 3\n"; }, 4000000 * 22,
         32 * MiB, 0},
        {"a split line of a million repeated pairs", pairs + 2,
         [&](std::size_t k)
         {
             return k == 0       ? std::string("VSplit 1 2 3 4 5 6 7 8 9 10")
                    : k <= pairs ? std::string(" | 1 2")
                                 : std::string("\n");
         },
         27 + 6 * pairs + 1, 12 * MiB, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GeneratedText text(c.lines, c.lineAt, c.bytes);
        std::istream input(&text);
        Mesh mesh;
        const long long growth = PeakGrowth([&] { ReadMeshText(input, mesh); });
        if (growth < 0)
            GTEST_SKIP() << "the peak resident memory cannot be reset here";
        EXPECT_LT(static_cast<std::size_t>(growth), c.limit);
        ASSERT_EQ(mesh.splits.size(), c.splits);
        if (c.splits > 0)
        {
            EXPECT_EQ(mesh.splits.front()->ring, (std::set<RingElement>{{1, 2}}));
        }
    }
}

// Running out of memory is reported, and the caller gets control back.
TEST(MeshReaderTest, ReportsAFileTooLargeForMemory)
{
    if (SanitizedBuild)
        GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    EXPECT_EXIT(ReadVerticesWithinTooLittleMemory(), testing::ExitedWithCode(0),
                "ERROR: The mesh file is too large for memory; it was read only in part\n");
}

TEST(MeshReaderTest, ReadsTheBundledSample)
{
    ExpectSampleReads(BundledMesh("bunny.m"), 3674);
}

TEST(MeshReaderTest, ReadsTheSharedSamples)
{
    if (!HaveSharedMesh("cow.m"))
        GTEST_SKIP() << "the shared sample meshes are not there";
    ExpectSampleReads(SharedMesh("bunny.m"), 3674);
    ExpectSampleReads(SharedMesh("cow.m"), 5804);
    ExpectSampleReads(SharedMesh("elephant.m"), 5558);
    ExpectSampleReads(SharedMesh("fandisk.m"), 12946);
}
