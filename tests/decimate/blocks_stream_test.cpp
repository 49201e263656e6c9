/*
 * Checks that simplifying a streamed mesh block by block through files in a shared folder gives
 * the same result as one local run. The fixture writes a torus and simplifies it locally as the
 * reference. Each test then opens the same input again, calls share() to put the blocks on disk,
 * runs SimplifyStreamBlockFile on blocks by number, and may gather the results with
 * finishFromFiles. The other two tests damage the folder before a block is simplified or before
 * the gather, and check the message and what remains on disk.
 */
#include "decimate/blocks_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "io/spill.h"
#include "support/scratch_directory.h"

namespace
{

// A rippled torus of u x v cells, two triangles each, as an OBJ file: closed, and no two
// collapses cost the same.
void WriteTorus(const std::string& path, int u, int v)
{
    std::ofstream out(path);
    // Nine significant digits are enough to tell any two floats apart; the stream's default of six
    // would merge close values.
    out.precision(9);
    for (int i = 0; i < u; ++i)
    {
        for (int j = 0; j < v; ++j)
        {
            const double a = 2.0 * std::numbers::pi * i / u;
            const double b = 2.0 * std::numbers::pi * j / v;
            // The ripples add at most 0.03, so the tube radius stays between 0.97 and 1.03, well
            // under the ring radius of 3, and the surface never meets itself.
            const double r = 1.0 + 0.02 * std::sin(7.0 * a + 3.0 * b) + 0.01 * std::sin(13.0 * b);
            out << "v " << (3.0 + r * std::cos(b)) * std::cos(a) << ' '
                << (3.0 + r * std::cos(b)) * std::sin(a) << ' ' << r * std::sin(b) << '\n';
        }
    }
    // OBJ indices start at 1, and the remainders join the last row and column to the first. With u
    // = 160 and v = 120, at(159, 119) is 19200 and at(160, 120) is 1 again.
    const auto at = [u, v](int i, int j) { return (i % u) * v + (j % v) + 1; };
    for (int i = 0; i < u; ++i)
    {
        for (int j = 0; j < v; ++j)
        {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and run along it in
            // opposite directions, which keeps the winding consistent over the surface.
            out << "f " << at(i, j) << ' ' << at(i + 1, j) << ' ' << at(i + 1, j + 1) << '\n';
            out << "f " << at(i, j) << ' ' << at(i + 1, j + 1) << ' ' << at(i, j + 1) << '\n';
        }
    }
}

// Under 1 MiB the blocks hold 4,096 faces: the torus is cut into a dozen.
constexpr std::uint64_t Limit = 1u << 20;

// The local run, the block runs and the gather must all get the same options for their results to
// be comparable, so they all take them from here.
decimate::Options Target(std::uint32_t faces)
{
    decimate::Options options;
    options.targetFaces = faces;
    options.record = false;
    return options;
}

void ExpectSameMesh(const IndexedMesh& a, const IndexedMesh& b)
{
    // The sizes must match before memcmp, which reads as many bytes from b as a holds. Comparing
    // bytes is stricter than comparing floats: 0.0 and -0.0 count as different. A failed ASSERT
    // leaves only this function, not the calling test.
    ASSERT_EQ(a.positions.size(), b.positions.size());
    ASSERT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.ids, b.ids);
    EXPECT_EQ(
        std::memcmp(a.positions.data(), b.positions.data(), a.positions.size() * sizeof(Vec3)), 0);
}

class StreamStepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch_.path().empty());
        // 160 x 120 cells give 19,200 vertices and 38,400 faces. At 4,096 faces a block that needs
        // at least ten blocks, so the blocks 0, 1 and 2 named in the tests exist.
        WriteTorus(scratch_.file("torus.obj"), 160, 120);
        options_.memoryLimit = Limit;
        options_.tempDir = scratch_.file("spill");
        ASSERT_TRUE(local_.open(scratch_.file("torus.obj"), options_));
        ASSERT_TRUE(local_.run(Target(2000)));
    }

    // Declared first and so destroyed last, after local_, whose input and temporary folder lie
    // inside it.
    ScratchDirectory scratch_;
    decimate::StreamOptions options_;
    decimate::StreamedSimplification local_;
};

// The blocks simplified from the shared files, in any order and some twice (a task run again
// after its worker was lost), give the local run's mesh bit for bit.
TEST_F(StreamStepsTest, BlocksFromTheSharedFilesGiveTheLocalMesh)
{
    decimate::StreamedSimplification shared;
    ASSERT_TRUE(shared.open(scratch_.file("torus.obj"), options_));
    ASSERT_GE(shared.blocks(), 8u);
    ASSERT_TRUE(shared.share());
    // The test reads b before the decrement, so ten blocks run as 9 down to 0. A condition of b >=
    // 0 would never fail for an unsigned counter.
    for (std::uint32_t b = static_cast<std::uint32_t>(shared.blocks()); b-- > 0;)
        ASSERT_TRUE(decimate::SimplifyStreamBlockFile(shared.folder(), b, Target(2000)));
    const std::string first = shared.folder() + "/result-0";
    const std::string once = ReadFileBytes(first);
    ASSERT_TRUE(decimate::SimplifyStreamBlockFile(shared.folder(), 0, Target(2000)));
    EXPECT_EQ(ReadFileBytes(first), once);
    // The name is copied before the gather because it is needed afterwards to check that the
    // folder is gone.
    const std::string folder = shared.folder();
    ASSERT_TRUE(shared.finishFromFiles(Target(2000)));
    EXPECT_FALSE(std::filesystem::exists(folder));
    ExpectSameMesh(shared.mesh(), local_.mesh());
    EXPECT_EQ(shared.collapses(), local_.collapses());
    EXPECT_EQ(shared.errorReached(), local_.errorReached());
    EXPECT_LE(local_.mesh().triangles.size(), 2000u);
}

// A damaged spill folder is refused with one message naming the damaged file.
TEST_F(StreamStepsTest, DamagedSharedFilesAreRefusedNamingTheFile)
{
    struct Case
    {
        const char* name;
        const char* file;  // damaged (appended to, or removed when tail is empty)
        std::string tail;
        const char* message;
    };
    // One 16-byte face record: three vertices, then the face's number counted from zero, so 41 is
    // reported as face 42. Vertex 1 << 30 is far beyond the 19,200 of the torus.
    const std::uint32_t outside[4] = {1u << 30, 0, 1, 41};
    const std::vector<Case> cases = {
        {"torn block", "block-2", "xyz", "block-2: not a block of faces"},
        {"block naming no vertex", "block-2",
         std::string(reinterpret_cast<const char*>(outside), 16),
         "block-2: face 42 of the mesh names a vertex it has not"},
        {"no positions", "positions", "", "positions: No such file"},
        {"owners longer than the positions", "owners", "abcd", "do not match its counts"},
        {"no counts", "mesh", "", "mesh: No such file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case shares a folder of its own, so that one case's damage cannot cause the next
        // one's message.
        decimate::StreamedSimplification shared;
        ASSERT_TRUE(shared.open(scratch_.file("torus.obj"), options_));
        ASSERT_TRUE(shared.share());
        const std::string path = shared.folder() + "/" + c.file;
        if (c.tail.empty())
            std::filesystem::remove(path);
        else
            ASSERT_TRUE(AppendRecords(path, c.tail.data(), c.tail.size()));
        // Capturing starts just before the call and ends before the checks, so the text holds what
        // this call printed; joining both streams keeps the test independent of which one carries
        // the message.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // Block 2 is the one damaged in the block cases; the other cases damage files that belong
        // to the whole mesh, so this block is refused there too.
        EXPECT_FALSE(decimate::SimplifyStreamBlockFile(shared.folder(), 2, Target(2000)));
        const std::string said =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("ERROR: Cannot read "), std::string::npos) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(shared.folder() + "/result-2"));
    }
}

// The gather refuses a folder whose results are missing or damaged, and removes the folder.
TEST_F(StreamStepsTest, MissingOrDamagedResultsAreRefusedAndTheFolderGoes)
{
    for (const bool damaged : {false, true})
    {
        SCOPED_TRACE(damaged ? "damaged" : "missing");
        decimate::StreamedSimplification shared;
        ASSERT_TRUE(shared.open(scratch_.file("torus.obj"), options_));
        ASSERT_TRUE(shared.share());
        for (std::uint32_t b = 0; b < shared.blocks(); ++b)
        {
            // In the missing case block 1 is skipped and result-1 is never written. In the damaged
            // case every block is simplified and result-1 then grows by one byte.
            if (b != 1 || damaged)
            {
                ASSERT_TRUE(decimate::SimplifyStreamBlockFile(shared.folder(), b, Target(2000)));
            }
        }
        if (damaged)
        {
            ASSERT_TRUE(AppendRecords(shared.folder() + "/result-1", "x", 1));
        }
        const std::string folder = shared.folder();
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(shared.finishFromFiles(Target(2000)));
        const std::string said =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // The whole path is expected, so the message must point at result-1 in this very folder
        // and tell a missing file from a malformed one.
        EXPECT_NE(said.find("ERROR: Cannot read " + folder +
                            "/result-1: " + (damaged ? "not a block's result" : "No such file")),
                  std::string::npos)
            << said;
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

}  // namespace
