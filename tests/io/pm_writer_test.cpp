/*
 * Exercises WriteProgressiveMesh on real files and checks what a caller can observe: the saved
 * bytes, the printed text and the names left in the directory. Meshes are built in memory, saved
 * under the fixture's scratch directory and compared with exact text or, in the last test, with
 * the mesh read back. Failure cases also require that whatever stood at the target path survives.
 * Several tests change state shared by the whole process, namely the working directory, a signal
 * handler, a resource limit or the umask, and restore it before checking results.
 */
#include "io/pm_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "support/fixtures.h"
#include "support/printed.h"
#include "support/scratch_directory.h"

namespace
{

namespace fs = std::filesystem;

// Ids added as 10, 2, -3, 7 so that the file must sort them; one third, a coordinate below
// half a millionth and a negative coordinate; two faces; one record with a -1 side and a
// one-id ring element, one with an empty ring.
std::unique_ptr<Mesh> SmallProgressiveMesh()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(1.0f / 3.0f, -2.5f, 0.0000004f, 10);
    mesh->AddVertex(1.0f, 2.0f, 3.0f, 2);
    mesh->AddVertex(-0.125f, 0.5f, 100.75f, -3);
    mesh->AddVertex(0.0f, 0.0f, -1.0f, 7);
    mesh->AddFace(10, 2, -3);
    mesh->AddFace(-3, 2, 7);
    VSplit* first =
        mesh->AddSplitRecord({0.25f, -0.75f, 1.0f}, {-1.5f, 0.0f, 2.0f / 3.0f}, 11, 10, 2, -1);
    // Given out of order on purpose: the expected text has these as "-3 10 | 2 10 | 6 6", so ids
    // ascend within an element, elements ascend too, and a lone id is written twice.
    first->ring = {{2, 10}, {10, -3}, {6}};
    mesh->AddSplitRecord({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 12, -3, -1, 7);
    return mesh;
}

// Faces are numbered from 1 in the order they were added, while vertices are sorted by id. Six
// decimals turn 1/3 into 0.333333, 2/3 into 0.666667 and 0.0000004 into 0.000000. Both records end
// in a space before the newline, and the first bar appears only when the ring has elements.
const char* const SmallProgressiveMeshText =
    "Vertex -3  -0.125000 0.500000 100.750000\n"
    "Vertex 2  1.000000 2.000000 3.000000\n"
    "Vertex 7  0.000000 0.000000 -1.000000\n"
    "Vertex 10  0.333333 -2.500000 0.000000\n"
    "Face 1 10 2 -3\n"
    "Face 2 -3 2 7\n"
    "VSplit 0.250000 -0.750000 1.000000 -1.500000 0.000000 0.666667 11 10 2 -1 "
    "| -3 10 | 2 10 | 6 6 \n"
    "VSplit 0.000000 0.000000 0.000000 1.000000 1.000000 1.000000 12 -3 -1 7 \n";

// Lists one level only, in whatever order the iterator gives, which the standard leaves
// unspecified. A caller expecting more than one name has to sort first.
std::vector<std::string> DirectoryEntries(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

void WriteText(const std::string& path, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed by the end of this statement and the
    // text is on file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

// Saves and returns what the save printed.
std::string SaveCapturingOutput(const Mesh& mesh, const std::string& path)
{
    return PrintedBy([&] { WriteProgressiveMesh(mesh, path); });
}

class PmWriterTest : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with an empty
    // scratch path.
    void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

    ScratchDirectory scratch;
};

TEST_F(PmWriterTest, WritesExactText)
{
    struct Case
    {
        const char* name;
        // A builder rather than a mesh, so each mesh is made when its case runs. The pointer
        // returned by build() lives until the end of the full expression, which covers the save.
        std::function<std::unique_ptr<Mesh>()> build;
        std::string expected;
    };
    const Case cases[] = {
        {"sorted ids, -1 sides, one-id element, empty ring", SmallProgressiveMesh,
         SmallProgressiveMeshText},
        {"no records: vertex and face lines only", LoneTriangle,
         "Vertex 1  0.000000 0.000000 0.000000\n"
         "Vertex 2  1.000000 0.000000 0.000000\n"
         "Vertex 3  0.000000 1.000000 0.000000\n"
         "Face 1 1 2 3\n"},
        {"empty mesh", [] { return std::make_unique<Mesh>(); }, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the empty mesh is saved over the triangle's text and must
        // leave a file of zero bytes.
        const std::string path = scratch.file("mesh.pm");
        EXPECT_EQ(SaveCapturingOutput(*c.build(), path), "");
        EXPECT_EQ(ReadFileBytes(path), c.expected);
    }
}

TEST_F(PmWriterTest, ReplacesTheOldFileAndLeavesNoTemporary)
{
    const std::string path = scratch.file("mesh.pm");
    WriteText(path, "an older, longer save that must disappear completely\n");
    const auto mesh = SmallProgressiveMesh();
    // The first pass replaces foreign text, the second replaces the writer's own output.
    for (int save = 0; save < 2; ++save)
    {
        EXPECT_EQ(SaveCapturingOutput(*mesh, path), "");
        EXPECT_EQ(ReadFileBytes(path), SmallProgressiveMeshText);
        EXPECT_EQ(DirectoryEntries(scratch.path()), std::vector<std::string>{"mesh.pm"});
    }
}

TEST_F(PmWriterTest, DefaultSaveGoesToMeshPmInTheWorkingDirectory)
{
    const fs::path before = fs::current_path();
    fs::current_path(scratch.path());
    WriteProgressiveMesh(*SmallProgressiveMesh());
    // Restored before the check, since the working directory belongs to the whole process and
    // later tests would inherit it.
    fs::current_path(before);
    EXPECT_EQ(ReadFileBytes(scratch.file(ProgressiveMeshFile)), SmallProgressiveMeshText);
}

TEST_F(PmWriterTest, ReportsWhenNoFileCanBeCreated)
{
    WriteText(scratch.file("plain"), "a file, not a directory");
    // Root may write anywhere it has a directory, so the cases take the directory away.
    const std::string paths[] = {
        scratch.file("missing/mesh.pm"),
        scratch.file("plain/mesh.pm"),
        "/proc/mesh.pm",
    };
    const auto mesh = SmallProgressiveMesh();
    for (const std::string& path : paths)
    {
        SCOPED_TRACE(path);
        // The message must name the path the caller asked for, not that of a temporary.
        EXPECT_EQ(SaveCapturingOutput(*mesh, path),
                  "ERROR: Cannot open " + path + " for writing\n");
        EXPECT_FALSE(fs::exists(path));
    }
    // The save must not create a missing parent directory.
    EXPECT_FALSE(fs::exists(scratch.file("missing")));
    EXPECT_EQ(ReadFileBytes(scratch.file("plain")), "a file, not a directory");
}

TEST_F(PmWriterTest, FailedWriteKeepsTheOldFile)
{
    // A file size limit stops the writes of any user, root included; with SIGXFSZ ignored the
    // write fails with EFBIG instead of ending the process.
    const std::string path = scratch.file("mesh.pm");
    WriteText(path, "the previous save\n");
    // The text must outgrow the 512 byte limit below for the write to fail. A vertex line takes at
    // least 37 bytes, so fourteen of them (518 bytes) are enough.
    const auto mesh = OpenGrid(8);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit drops. An unprivileged process can raise it back up to the hard limit,
    // but could not undo a lowered hard limit.
    small.rlim_cur = 512;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string output = SaveCapturingOutput(*mesh, path);
    // The limit is lifted before any check runs, and the handler comes back only after that, so
    // SIGXFSZ stays ignored for as long as the small limit holds.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(output, "ERROR: Failed writing " + path + "\n");
    EXPECT_EQ(ReadFileBytes(path), "the previous save\n");
    EXPECT_EQ(DirectoryEntries(scratch.path()), std::vector<std::string>{"mesh.pm"});
}

TEST_F(PmWriterTest, FailedRenameRemovesTheTemporary)
{
    // A non-empty directory in the file's place cannot be replaced by a rename.
    const std::string path = scratch.file("mesh.pm");
    fs::create_directory(path);
    WriteText(path + "/keep", "kept");
    // Here the text itself can be written and the last step fails, yet the message is the same as
    // for a failed write.
    EXPECT_EQ(SaveCapturingOutput(*SmallProgressiveMesh(), path),
              "ERROR: Failed writing " + path + "\n");
    EXPECT_EQ(ReadFileBytes(path + "/keep"), "kept");
    EXPECT_EQ(DirectoryEntries(scratch.path()), std::vector<std::string>{"mesh.pm"});
}

TEST_F(PmWriterTest, TemporariesLeftByKilledSavesDoNotStopLaterOnes)
{
    // A killed save leaves its temporary behind; the names earlier saves used are all taken
    // here, and a hundred saves later none of them has stood in the way.
    const std::string path = scratch.file("mesh.pm");
    std::vector<std::string> expected{"mesh.pm"};
    for (int n = 0; n < 100; ++n)
    {
        WriteText(path + ".tmp" + std::to_string(n), "left by a killed save");
        expected.push_back("mesh.pm.tmp" + std::to_string(n));
    }
    const auto mesh = SmallProgressiveMesh();
    for (int save = 0; save < 100; ++save)
        ASSERT_EQ(SaveCapturingOutput(*mesh, path), "") << "save " << save;
    EXPECT_EQ(ReadFileBytes(path), SmallProgressiveMeshText);
    std::vector<std::string> names = DirectoryEntries(scratch.path());
    // Both lists need sorting: the directory order is unspecified, and as text "mesh.pm.tmp10"
    // comes before "mesh.pm.tmp2", unlike the counting order used above.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    // Equality means the 100 leftovers are still there and the new saves added no name of their
    // own.
    EXPECT_EQ(names, expected);
}

TEST_F(PmWriterTest, SavedFileGetsThePermissionsOfAPlainCreate)
{
    const std::string path = scratch.file("mesh.pm");
    // Expected modes are 0644, 0600 and 0666. Each save replaces the file of the previous mask, so
    // a mode carried over from the old file would show.
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}})
    {
        SCOPED_TRACE(mask);
        const mode_t saved = umask(mask);
        WriteProgressiveMesh(*SmallProgressiveMesh(), path);
        // Put back before the ASSERT, which returns from the test on failure and would leave the
        // mask set for the whole process.
        umask(saved);
        struct stat status
        {
        };
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The mask 0777 drops the file type bits that st_mode also holds.
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    }
}

TEST_F(PmWriterTest, SavedFileLoadsBackAsTheSameMeshAndRecords)
{
    // Coordinates with at most six decimals survive the file exactly.
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0.5f, -1.25f, 3.0f, 4);
    mesh->AddVertex(2.0f, 0.125f, -0.75f, 1);
    mesh->AddVertex(-6.0f, 0.0625f, 1.5f, 9);
    mesh->AddVertex(1.0f, 1.0f, 1.0f, 3);
    mesh->AddFace(4, 1, 9);
    mesh->AddFace(1, 3, 9);
    mesh->AddFace(3, 4, 9);
    VSplit* first = mesh->AddSplitRecord({0.5f, 0.25f, -2.0f}, {1.0f, -1.0f, 0.375f}, 5, 4, -1, 9);
    // The element {6} goes out as "6 6" and has to come back as a single id.
    first->ring = {{4, 9}, {1, 9}, {6}};
    VSplit* second = mesh->AddSplitRecord({-3.5f, 2.0f, 0.0f}, {4.0f, 0.5f, 0.5f}, 7, 5, 3, 1);
    second->ring = {{3, 5}, {1, 5}, {1, 3}, {2, 8}};

    const std::string path = scratch.file("mesh.pm");
    WriteProgressiveMesh(*mesh, path);
    const auto loaded = ReadMeshFile(path);

    // With equal sizes, finding every id in the loaded mesh proves that both hold the same set of
    // ids.
    ASSERT_EQ(loaded->vertexIndex.size(), mesh->vertexIndex.size());
    for (const auto& [id, vertex] : mesh->vertexIndex)
    {
        SCOPED_TRACE(id);
        const Vertex* copy = loaded->FindVertex(id);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->position, vertex->position);
    }
    ASSERT_EQ(loaded->faces.size(), mesh->faces.size());
    // Only the first iterator is tested against its end, so the size check above is what keeps the
    // second in range. Walking in step also requires the order of faces to survive.
    for (auto a = mesh->faces.begin(), b = loaded->faces.begin(); a != mesh->faces.end(); ++a, ++b)
    {
        // Corners are compared by id, as the pointers lead into two separate meshes.
        for (int k = 0; k < 3; ++k) EXPECT_EQ((*b)->vertices[k]->id, (*a)->vertices[k]->id);
    }
    ASSERT_EQ(loaded->splits.size(), mesh->splits.size());
    for (auto a = mesh->splits.begin(), b = loaded->splits.begin(); a != mesh->splits.end();
         ++a, ++b)
    {
        EXPECT_EQ((*b)->removedPosition, (*a)->removedPosition);
        EXPECT_EQ((*b)->keptPosition, (*a)->keptPosition);
        EXPECT_EQ((*b)->removedId, (*a)->removedId);
        EXPECT_EQ((*b)->keptId, (*a)->keptId);
        EXPECT_EQ((*b)->leftId, (*a)->leftId);
        EXPECT_EQ((*b)->rightId, (*a)->rightId);
        EXPECT_EQ((*b)->ring, (*a)->ring);
    }
}

}  // namespace
