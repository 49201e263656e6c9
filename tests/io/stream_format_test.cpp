#include "io/stream_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/pm_writer.h"
#include "mesh/messages.h"
#include "refine/vertex_split.h"
#include "simplify/simplify_step.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/printed.h"
#include "support/scratch_directory.h"
#include "support/stream_coarsen.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

// The core's messages dropped while it lives.
struct Quiet
{
    Quiet()
    {
        SetMessageSink([](std::string_view) {});
    }
    ~Quiet() { SetMessageSink({}); }
};
using Corners = std::array<std::uint32_t, 3>;

// A level by stream indices: positions as bits, and the faces as sorted corner triples (the
// stream keeps each face's corner order, not the order of the faces).
struct Level
{
    std::vector<std::array<std::uint32_t, 3>> positions;
    std::vector<Corners> faces;
    bool operator==(const Level&) const = default;
};

std::array<std::uint32_t, 3> Bits(const Vec3& p)
{
    return {std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
            std::bit_cast<std::uint32_t>(p.z)};
}

Level LevelOf(const std::vector<Vec3>& positions, const std::vector<std::uint32_t>& faces)
{
    Level level;
    for (const Vec3& p : positions) level.positions.push_back(Bits(p));
    for (std::size_t f = 0; f < faces.size(); f += 3)
        level.faces.push_back({faces[f], faces[f + 1], faces[f + 2]});
    std::sort(level.faces.begin(), level.faces.end());
    return level;
}

Level LevelOf(const StreamReader& reader)
{
    return LevelOf(reader.positions(), reader.faces());
}

// The mesh as the stream numbers it: the coarse vertices in order, then one per split applied.
Level LevelOf(const Mesh& mesh, const std::map<int, std::uint32_t>& indexOf)
{
    std::vector<Vec3> positions(mesh.vertices.size());
    for (const Vertex* vertex : mesh.vertices)
        positions.at(indexOf.at(vertex->id)) = vertex->position;
    std::vector<std::uint32_t> faces;
    for (const Face* face : mesh.faces)
    {
        for (const Vertex* corner : face->vertices) faces.push_back(indexOf.at(corner->id));
    }
    return LevelOf(positions, faces);
}

std::map<int, std::uint32_t> StreamIndices(const StreamSource& source)
{
    std::map<int, std::uint32_t> indexOf;
    for (const auto& vertex : source.vertices)
        indexOf.emplace(vertex.id, static_cast<std::uint32_t>(indexOf.size()));
    for (const auto& split : source.splits)
        indexOf.emplace(split.removedId, static_cast<std::uint32_t>(indexOf.size()));
    return indexOf;
}

// Where each record's payload starts and ends, header left out.
struct RecordSpan
{
    std::size_t payload = 0;
    std::size_t end = 0;
};
std::vector<RecordSpan> Records(const Bytes& bytes)
{
    std::vector<RecordSpan> records;
    for (std::size_t at = 64; at < bytes.size();)
    {
        std::size_t length = 0;
        std::size_t next = at + 1;
        for (unsigned shift = 0;; shift += 7)
        {
            length |= static_cast<std::size_t>(bytes.at(next) & 0x7f) << shift;
            if ((bytes.at(next++) & 0x80) == 0)
                break;
        }
        records.push_back({next, next + length});
        at = next + length;
    }
    return records;
}

Bytes Encode(const StreamSource& source, std::size_t chunkSplits = StreamChunkSplits)
{
    Bytes bytes;
    EXPECT_TRUE(EncodeStream(source, bytes, chunkSplits));
    return bytes;
}

// The bundled bunny shrunk to a few faces, with its records.
std::unique_ptr<Mesh> ShrunkBunny(unsigned faces)
{
    auto mesh = LoadModelFile(BundledMesh("bunny.m"));
    mesh->initializeEdgeCosts();
    Shrink(*mesh, faces);
    return mesh;
}

// Undoes the reader's splits from the finest level read, with what the stream says about each,
// as the page coarsens.
Level Coarsened(const StreamReader& reader, std::size_t keep)
{
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> faces;
    CoarsenStream(reader, keep, positions, faces);
    return LevelOf(positions, faces);
}

TEST(StreamFormatTest, EveryChunkIsTheLevelThatSplitVertexReaches)
{
    const Quiet quiet;
    // Through the line format, as `convert` reads a .pm: six decimals, which the chunks code as
    // decimals.
    const ScratchDirectory scratch;
    ASSERT_TRUE(WriteProgressiveMesh(*ShrunkBunny(60), scratch.file("bunny.pm")));
    auto mesh = ReadMeshFile(scratch.file("bunny.pm"));
    const StreamSource source = StreamSourceFromMesh(*mesh);
    const auto indexOf = StreamIndices(source);
    constexpr std::size_t Chunk = 97;
    const Bytes bytes = Encode(source, Chunk);

    // The reader fed a chunk at a time against the mesh split as many times.
    StreamReader reader;
    std::size_t split = 0;
    std::size_t fed = 0;
    while (!reader.complete())
    {
        ASSERT_LT(fed, bytes.size());
        fed = std::min(bytes.size(), fed + 4096);
        ASSERT_TRUE(reader.Read(std::span(bytes).first(fed)));
        if (!reader.hasCoarseMesh())
            continue;
        for (; split < reader.splits().size(); ++split) ASSERT_TRUE(SplitVertex(*mesh));
        ASSERT_EQ(LevelOf(reader), LevelOf(*mesh, indexOf)) << "after " << split << " splits";
    }
    EXPECT_TRUE(mesh->splits.empty());
    EXPECT_EQ(reader.header().vertices, mesh->vertices.size());
    EXPECT_EQ(reader.header().faces, mesh->faces.size());
    EXPECT_EQ(reader.consumed(), bytes.size());

    // Undoing every split from the finest level gives each coarser level back.
    const auto records = Records(bytes);
    EXPECT_EQ(bytes.at(records.at(1).payload + 1), 6)
        << "the chunks code the line format's decimals";
    for (const std::size_t keep : {source.splits.size() - 1, std::size_t{500}, std::size_t{0}})
    {
        // The shortest prefix of whole records that holds split `keep`, coarsened to it.
        StreamReader prefix;
        for (const RecordSpan& record : records)
        {
            prefix = StreamReader();
            ASSERT_TRUE(prefix.Read(std::span(bytes).first(record.end)));
            if (prefix.splits().size() >= keep)
                break;
        }
        ASSERT_GE(prefix.splits().size(), keep);
        EXPECT_EQ(Coarsened(reader, keep), Coarsened(prefix, keep)) << keep;
    }
    // The coarsest level is the coarse record's.
    StreamReader coarse;
    ASSERT_TRUE(coarse.Read(std::span(bytes).first(records.at(0).end)));
    EXPECT_EQ(Coarsened(reader, 0), LevelOf(coarse));
}

TEST(StreamFormatTest, AnyPrefixReadsAsTheLevelOfItsCompleteChunks)
{
    auto mesh = ShrunkBunny(300);
    // A few dozen splits, one per chunk, so that every record boundary is a level.
    StreamSource source = StreamSourceFromMesh(*mesh);
    source.splits.resize(40);
    const Bytes bytes = Encode(source, 1);
    StreamReader whole;
    ASSERT_TRUE(whole.Read(bytes));
    ASSERT_TRUE(whole.complete());

    StreamReader fedByteByByte;
    std::size_t lastSplits = 0;
    for (std::size_t end = 0; end <= bytes.size(); ++end)
    {
        StreamReader prefix;
        ASSERT_TRUE(prefix.Read(std::span(bytes).first(end))) << end;
        ASSERT_TRUE(fedByteByByte.Read(std::span(bytes).first(end))) << end;
        ASSERT_EQ(prefix.splits().size(), fedByteByByte.splits().size());
        EXPECT_EQ(prefix.hasHeader(), end >= 64);
        if (!prefix.hasCoarseMesh())
            continue;
        // The level is the whole stream's, coarsened to the splits read.
        ASSERT_GE(prefix.splits().size(), lastSplits);
        lastSplits = prefix.splits().size();
        ASSERT_EQ(LevelOf(prefix), Coarsened(whole, prefix.splits().size())) << end;
    }
    EXPECT_TRUE(fedByteByByte.complete());
    EXPECT_EQ(LevelOf(fedByteByByte), LevelOf(whole));
}

// Positions of every kind of float, written and read back bit for bit: the predictions of the
// coding work on the bits, so no value is out of reach.
// Six-decimal positions with a stray float among them every so often: the chunk codes the
// decimals and escapes the strays to their bits.
std::vector<float> DecimalsWithStrays()
{
    std::vector<float> values;
    for (int i = 0; i < 40; ++i)
        values.push_back(i % 9 == 4 ? 0.1f / 3.0f * static_cast<float>(i)
                                    : static_cast<float>((i * 7919 % 200001) - 100000) / 1e6f);
    return values;
}

TEST(StreamFormatTest, PositionsComeBackBitForBit)
{
    const std::vector<float> unusual = {0.0f,
                                        -0.0f,
                                        std::numeric_limits<float>::denorm_min(),
                                        -std::numeric_limits<float>::denorm_min(),
                                        std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::lowest(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        std::bit_cast<float>(0x7fc01234u),
                                        std::bit_cast<float>(0xffffffffu),
                                        1e-30f,
                                        -3.25f,
                                        123456.789f};
    struct Case
    {
        const char* name;
        std::vector<float> values;
        int decimals;  // the coding the chunks take
    };
    const Case cases[] = {{"every kind of float", unusual, 0},
                          {"decimals with strays", DecimalsWithStrays(), 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto value = [&c](int i)
        { return c.values[static_cast<std::size_t>(i) % c.values.size()]; };
        // A fan around vertex 1 on the ring 2..7; every split re-creates a vertex on one of its
        // spokes with a position drawn from the table.
        StreamSource source;
        for (int id = 1; id <= 7; ++id)
            source.vertices.push_back({id, {value(id), value(id * 5), 1.0f}});
        for (int id = 2; id <= 7; ++id) source.faces.push_back({1, id, id == 7 ? 2 : id + 1});
        source.hasErrors = true;
        for (int s = 0; s < 26; ++s)
        {
            StreamSource::Split split;
            split.removedId = 100 + s;
            split.keptId = 1;
            split.leftId = 2;
            split.removedPosition = {value(s), value(s + 3), value(s + 7)};
            split.keptPosition = {value(s + 1), value(s + 9), value(s * 7)};
            split.error = value(s + 2);
            source.splits.push_back(split);
        }
        const Bytes bytes = Encode(source, 26);
        EXPECT_EQ(bytes.at(Records(bytes).at(1).payload + 1), c.decimals);
        StreamReader reader;
        ASSERT_TRUE(reader.Read(bytes));
        ASSERT_TRUE(reader.complete());
        for (std::size_t s = 0; s < source.splits.size(); ++s)
        {
            const StreamSplit& split = reader.splits()[s];
            EXPECT_EQ(Bits(split.removedPosition), Bits(source.splits[s].removedPosition)) << s;
            EXPECT_EQ(Bits(split.keptPosition), Bits(source.splits[s].keptPosition)) << s;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(split.error),
                      std::bit_cast<std::uint32_t>(source.splits[s].error))
                << s;
        }
        EXPECT_EQ(reader.header().faces, 6u + 26u);
    }
}

TEST(StreamFormatTest, RefusesSourcesThatDoNotReplay)
{
    struct Case
    {
        const char* name;
        int removedId;
        int keptId;
        int leftId;
        int rightId;
        const char* message;
    };
    const Case cases[] = {
        {"kept vertex missing", 10, 9, 2, -1, "split 1 names a kept or opposite vertex"},
        {"no opposite vertex", 10, 1, -1, 8, "split 1 names a kept or opposite vertex"},
        {"removed id taken", 3, 1, 2, -1, "split 1 re-creates a vertex that is there"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamSource source;
        for (int id = 1; id <= 3; ++id) source.vertices.push_back({id, {float(id), 0.0f, 0.0f}});
        source.faces.push_back({1, 2, 3});
        source.splits.push_back({{}, {}, c.removedId, c.keptId, c.leftId, c.rightId, {}, 0.0f});
        Bytes bytes;
        const std::string printed = PrintedBy([&] { EXPECT_FALSE(EncodeStream(source, bytes)); });
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
    StreamSource twice;
    twice.vertices = {{1, {}}, {1, {}}};
    Bytes bytes;
    EXPECT_EQ(PrintedBy([&] { EXPECT_FALSE(EncodeStream(twice, bytes)); }),
              "ERROR: Cannot encode the stream: vertex id 1 is used twice\n");
    // A file's name stands for "the stream" when it has one.
    const ScratchDirectory scratch;
    EXPECT_EQ(PrintedBy([&] { EXPECT_FALSE(WriteStreamFile(scratch.file("x.mlds"), twice)); }),
              "ERROR: Cannot encode " + scratch.file("x.mlds") + ": vertex id 1 is used twice\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.file("x.mlds")));
}

TEST(StreamFormatTest, RefusesBytesThatAreNoStream)
{
    auto mesh = ShrunkBunny(3000);
    const Bytes good = Encode(StreamSourceFromMesh(*mesh), 50);
    ASSERT_GT(good.size(), 200u);
    const auto spoilt = [&good](std::size_t at, std::uint8_t value)
    {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    const auto putU32 = [](Bytes bytes, std::size_t at, std::uint32_t value)
    {
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    const auto records = Records(good);
    const std::uint32_t coarseVertices = good[8] | good[9] << 8;
    const std::size_t firstFace = records.at(0).payload + 12 * coarseVertices;
    const std::size_t firstChunk = records.at(1).payload;
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"magic", spoilt(0, 'X'), "it does not start with MLDS"},
        {"version", spoilt(4, 2), "of version 1: it is of version 2"},
        {"counts", putU32(good, 20, 5), "the header's counts do not add up"},
        {"coarse size", putU32(good, 8, coarseVertices + 1), "the header's counts do not add up"},
        {"coarse corner", putU32(good, firstFace, 1u << 30), "a coarse face names a vertex"},
        {"second coarse mesh", spoilt(records.at(0).end, 1), "a second coarse mesh"},
        {"chunk count", spoilt(firstChunk, 0), "more splits than the header has left"},
        {"decimals", spoilt(firstChunk + 1, 10), "a chunk's parameters are out of range"},
        {"predictor", spoilt(firstChunk + 2, 7), "a chunk's parameters are out of range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamReader reader;
        const std::string printed = PrintedBy([&] { EXPECT_FALSE(reader.Read(c.bytes)); });
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_TRUE(printed.starts_with("ERROR: ")) << printed;
    }
    // A flipped bit anywhere in the splits is either refused or read as some level: never
    // beyond the header's counts.
    for (std::size_t byte = records.at(0).end; byte < good.size(); byte += 7)
    {
        Bytes bytes = good;
        bytes[byte] ^= 0x10;
        StreamReader reader;
        const Quiet quiet;
        if (reader.Read(bytes))
        {
            EXPECT_LE(reader.faces().size() / 3, reader.header().faces);
            EXPECT_LE(reader.positions().size(), reader.header().vertices);
        }
    }
}

// The splits of a large mesh cost some bits each: a regression guard on the coding, against
// the binary PLY's 12 bytes per vertex and 13 per face.
TEST(StreamFormatTest, IsSmallerThanTheBinaryPly)
{
    auto mesh = ShrunkBunny(40);
    const StreamSource source = StreamSourceFromMesh(*mesh);
    const Bytes bytes = Encode(source);
    StreamReader reader;
    ASSERT_TRUE(reader.Read(bytes));
    const double ply = 12.0 * reader.header().vertices + 13.0 * reader.header().faces;
    EXPECT_LT(static_cast<double>(bytes.size()), 0.7 * ply);
}

}  // namespace
