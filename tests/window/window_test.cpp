// Drives the real meshlod in a private X server and compares what it prints, saves and shows
// with what the libraries it is built from do to the same mesh in this process.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decimate/decimate.h"
#include "decimate/pm_text.h"
#include "decimate/progressive.h"
#include "face_by_face.h"
#include "generators/triangle_soup.h"
#include "io/load_indexed.h"
#include "io/pm_writer.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "program_run.h"
#include "refine/vertex_split.h"
#include "simplify/simplify_step.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/printed.h"
#include "support/scratch_directory.h"
#include "x_server.h"

namespace
{

using namespace std::chrono_literals;

// Generous: every wait ends as soon as its condition holds, so only a failure waits this long.
constexpr auto Timeout = std::chrono::milliseconds(10s);
constexpr auto PollInterval = 5ms;

constexpr const char* WindowTitle = "Quadric Error Metrics - Brevant";
constexpr const char* UsageLine = "usage: meshlod.exe meshFile [shinkToFaces]\n";

// "Face" lines for triangles on vertices numbered from 0, the ids counting from 1.
std::string FaceLines(const std::vector<std::array<int, 3>>& faces)
{
    std::string text;
    char line[64];
    for (std::size_t i = 0; i < faces.size(); ++i)
    {
        std::snprintf(line, sizeof line, "Face %zu %d %d %d\n", i + 1, faces[i][0] + 1,
                      faces[i][1] + 1, faces[i][2] + 1);
        text += line;
    }
    return text;
}

// A closed sphere with a low bump, from an icosahedron with every triangle split in four twice:
// 162 vertices, 480 edges, 320 faces, every edge between two faces. The bump keeps the edge
// costs from being all alike, so the order of the collapses means something.
std::string BumpySphereText()
{
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                                 {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                                 {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int, 3>> faces = {
        {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int round = 0; round < 2; ++round)
    {
        std::map<std::pair<int, int>, int> middles;
        auto middle = [&](int a, int b)
        {
            const auto key = std::minmax(a, b);
            if (auto found = middles.find(key); found != middles.end())
                return found->second;
            points.push_back({(points[a][0] + points[b][0]) / 2, (points[a][1] + points[b][1]) / 2,
                              (points[a][2] + points[b][2]) / 2});
            return middles[key] = static_cast<int>(points.size()) - 1;
        };
        std::vector<std::array<int, 3>> finer;
        for (const auto& [a, b, c] : faces)
        {
            const int ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            finer.insert(finer.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
        }
        faces = std::move(finer);
    }
    std::string text;
    char line[128];
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const auto& [x, y, z] = points[i];
        const double length = std::sqrt(x * x + y * y + z * z);
        const double radius = 1.0 + 0.15 * std::sin(3.0 * x / length) * std::cos(2.0 * y / length);
        std::snprintf(line, sizeof line, "Vertex %zu %.6f %.6f %.6f\n", i + 1, x / length * radius,
                      y / length * radius, z / length * radius);
        text += line;
    }
    return text + FaceLines(faces);
}

// The bundled bunny with every triangle split in four at its edge midpoints, as often as asked:
// 3,674 faces become 235,136 after three rounds, far more than there are pixels to show them.
std::string SubdividedBunnyText(int rounds)
{
    TriangleSoup soup = SoupOf(*ReadMeshFile(BundledMesh("bunny.m")));
    for (int round = 0; round < rounds; ++round) soup = Subdivide(soup);
    const std::vector<Vec3>& points = soup.positions;
    const std::vector<std::array<int, 3>>& faces = soup.faces;
    std::string text;
    char line[128];
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        std::snprintf(line, sizeof line, "Vertex %zu %.9g %.9g %.9g\n", i + 1, points[i].x,
                      points[i].y, points[i].z);
        text += line;
    }
    return text + FaceLines(faces);
}

// The view meshlod starts with.
constexpr float StartRotY = -std::numbers::pi_v<float> * 0.5f;

// What the action prints on standard output.
std::string FaceCountLine(std::size_t faces)
{
    return "Mesh currently has " + std::to_string(faces) + " faces\n";
}

std::size_t Differences(const Frame& a, const Frame& b)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
        count += a.pixels[i] != b.pixels[i];
    return count + std::max(a.pixels.size(), b.pixels.size()) -
           std::min(a.pixels.size(), b.pixels.size());
}

bool Drawn(const Frame& frame)
{
    return !frame.empty() && frame.Count(XServer::Undrawn) == 0;
}

class WindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.error().empty()) << server_.error();
        ASSERT_FALSE(work_.path().empty());
        std::FILE* file = std::fopen(spherePath_.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(BumpySphereText().c_str(), file);
        std::fclose(file);
    }

    void TearDown() override { EndRun(); }

    // Kills the program if it still runs and waits for its window to go: the next run must
    // find only its own window under the same title.
    void EndRun()
    {
        run_.reset();
        EXPECT_TRUE(Await([&] { return server_.FindWindow(WindowTitle) == 0; }));
    }

    // The sphere loaded and ranked the way meshlod starts on it.
    std::unique_ptr<Mesh> RankedSphere() const
    {
        std::unique_ptr<Mesh> mesh = LoadModelFile(spherePath_);
        mesh->initializeEdgeCosts();
        return mesh;
    }

    ProgramRun& Start(const std::vector<std::string>& arguments)
    {
        // The software renderer's driver leaves its buffers to the process exit, which the leak
        // checker of a sanitizer build would report; the program's own memory is checked by the
        // unit tests of the libraries it is made of.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::map<std::string, std::string> environment{
            {"DISPLAY", server_.displayName()},
            {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0"}};
        run_ =
            std::make_unique<ProgramRun>(MESHLOD_EXECUTABLE, arguments, work_.path(), environment);
        EXPECT_TRUE(run_->started());
        return *run_;
    }

    // Polls until the condition holds; false when the timeout passes first.
    static bool Await(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = Timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(PollInterval);
        }
        return true;
    }

    // The program's window once it shows its first frame.
    Window AwaitWindow(std::chrono::milliseconds timeout = Timeout)
    {
        Window window = 0;
        const bool shown = Await(
            [&]
            {
                window = server_.FindWindow(WindowTitle);
                return window != 0 && Drawn(server_.Capture(window));
            },
            timeout);
        EXPECT_TRUE(shown) << "no drawn window titled \"" << WindowTitle << "\"";
        return shown ? window : 0;
    }

    // The first frame of the window that satisfies the condition; empty on timeout.
    Frame AwaitFrame(Window window, const std::function<bool(const Frame&)>& condition)
    {
        Frame frame;
        if (Await(
                [&]
                {
                    frame = server_.Capture(window);
                    return Drawn(frame) && condition(frame);
                }))
            return frame;
        return {};
    }

    void Type(Window window, const std::string& keys)
    {
        for (char key : keys)
            ASSERT_TRUE(server_.Type(window, key)) << "no key for '" << key << "'";
    }

    // Types the keys, then 'm', and returns what they print, up to and including the face count
    // line of that last 'm'.
    std::string TypeAndCount(Window window, const std::string& keys)
    {
        const std::size_t before = run_->output().size();
        const std::string typed = keys + "m";
        const auto counts = std::count_if(typed.begin(), typed.end(),
                                          [](char key) { return key == 'm' || key == 'M'; });
        Type(window, typed);
        const bool counted = Await(
            [&]
            {
                const std::string text = run_->output().substr(before);
                std::ptrdiff_t found = 0;
                for (auto at = text.find("Mesh currently has "); at != std::string::npos;
                     at = text.find("Mesh currently has ", at + 1))
                    ++found;
                return found == counts && text.ends_with(" faces\n");
            });
        EXPECT_TRUE(counted) << "no face count after \"" << keys << "\"";
        return run_->output().substr(before);
    }

    void ExpectQuitWith(Window window, char key)
    {
        Type(window, std::string(1, key));
        EXPECT_EQ(run_->WaitForExit(Timeout), 0);
    }

    // Waits for the window to show the expected frame; on timeout says how far the last frame
    // shown was from it.
    void ExpectShows(Window window, const Frame& expected, const char* what)
    {
        Frame last;
        const Frame shown = AwaitFrame(window,
                                       [&](const Frame& f)
                                       {
                                           last = f;
                                           return f == expected;
                                       });
        EXPECT_FALSE(shown.empty()) << what << ": " << Differences(last, expected)
                                    << " pixels differ from the face by face drawing";
    }

    bool SavedFileExists() const { return std::filesystem::exists(work_.file("mesh.pm")); }

    XServer& server_ = XServer::Instance();
    ScratchDirectory work_;
    const std::string spherePath_ = work_.file("sphere.m");
    std::unique_ptr<ProgramRun> run_;
};

TEST_F(WindowTest, WithoutMeshFilePrintsUsageAndExitsWithOne)
{
    ProgramRun& run = Start({});
    EXPECT_EQ(run.WaitForExit(Timeout), 1);
    EXPECT_EQ(run.output(), UsageLine);
}

TEST_F(WindowTest, MissingFileIsReportedUnterminatedAndTheEmptySceneStaysUp)
{
    ProgramRun& run = Start({"no-such-mesh.m"});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(run.output(), "Error opening fileno-such-mesh.m");
    EXPECT_EQ(server_.Capture(window).NonWhite(), 0u);

    ASSERT_EQ(TypeAndCount(window, ""), FaceCountLine(0));
    EXPECT_EQ(run.output(), "Error opening fileno-such-mesh.m" + FaceCountLine(0));
    ExpectQuitWith(window, 'q');
    EXPECT_FALSE(SavedFileExists());
}

TEST_F(WindowTest, CollapseTakesTwoFacesOfTheClosedMeshAndUndoGivesThemBack)
{
    Start({spherePath_});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    ASSERT_EQ(TypeAndCount(window, ""), FaceCountLine(320));
    ASSERT_EQ(TypeAndCount(window, "r"), FaceCountLine(318));
    ASSERT_EQ(TypeAndCount(window, "R"), FaceCountLine(316));
    ASSERT_EQ(TypeAndCount(window, "T"), FaceCountLine(318));
    ASSERT_EQ(TypeAndCount(window, "t"), FaceCountLine(320));
    ASSERT_EQ(TypeAndCount(window, "M"), FaceCountLine(320) + FaceCountLine(320));
    ExpectQuitWith(window, 'Q');
    EXPECT_FALSE(SavedFileExists());
}

TEST_F(WindowTest, SaveWritesWhatTheLibraryWritesForTheSameCollapses)
{
    ScratchDirectory expectedDirectory;
    const std::string expectedPath = expectedDirectory.file("expected.pm");
    std::unique_ptr<Mesh> mesh = RankedSphere();
    const std::string steps = PrintedBy(
        [&]
        {
            for (int i = 0; i < 3; ++i) SimplifyStep(*mesh);
            WriteProgressiveMesh(*mesh, expectedPath);
        });
    const std::string expected = ReadFileBytes(expectedPath);
    ASSERT_NE(expected.find("VSplit "), std::string::npos);

    Start({spherePath_});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(SavedFileExists());
    ASSERT_EQ(TypeAndCount(window, "rrrs"), steps + FaceCountLine(mesh->faces.size()));
    EXPECT_EQ(ReadFileBytes(work_.file("mesh.pm")), expected);
    ExpectQuitWith(window, 'q');
}

// The pipeline engine's progressive mesh of the sphere, opened in the viewer and refined with
// 't': the viewer splits it as the library does, back to the sphere's face count.
TEST_F(WindowTest, PipelineProgressiveMeshRefinesWithTheSplitKey)
{
    LoadedMesh loaded;
    ASSERT_TRUE(LoadIndexedMesh(spherePath_, loaded));
    decimate::Options options;
    options.targetFaces = 40;
    const decimate::ProgressiveMesh lod(decimate::Simplify(loaded.mesh, options), loaded.mesh.ids);
    const std::string lodPath = work_.file("sphere_lod.pm");
    ASSERT_TRUE(decimate::WriteProgressiveText(lodPath, lod));

    ScratchDirectory expectedDirectory;
    const std::string expectedPath = expectedDirectory.file("expected.pm");
    std::unique_ptr<Mesh> mesh = LoadModelFile(lodPath);
    mesh->initializeEdgeCosts();
    ASSERT_EQ(mesh->faces.size(), lod.faceCount());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(SplitVertex(*mesh));
    WriteProgressiveMesh(*mesh, expectedPath);

    Start({lodPath});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    ASSERT_EQ(TypeAndCount(window, ""), FaceCountLine(lod.faceCount()));
    ASSERT_EQ(TypeAndCount(window, "ttttts"), FaceCountLine(mesh->faces.size()));
    EXPECT_EQ(ReadFileBytes(work_.file("mesh.pm")), ReadFileBytes(expectedPath));
    const std::string rest(lod.splitCount() - 5, 't');
    ASSERT_EQ(TypeAndCount(window, rest), FaceCountLine(320));
    ExpectQuitWith(window, 'q');
}

TEST_F(WindowTest, ShrinkKeyGoesAsFarAsTheLibraryAndSaysSo)
{
    std::unique_ptr<Mesh> mesh = RankedSphere();
    const std::string first = PrintedBy([&] { Shrink(*mesh, 1); });
    const std::size_t reached = mesh->faces.size();
    const std::string again = PrintedBy([&] { Shrink(*mesh, 1); });
    ASSERT_LT(reached, 320u);

    Start({spherePath_});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    ASSERT_EQ(TypeAndCount(window, "x"), first + FaceCountLine(reached));
    ASSERT_EQ(TypeAndCount(window, "X"), again + FaceCountLine(mesh->faces.size()));
    ExpectQuitWith(window, 'q');
}

TEST_F(WindowTest, FaceAndOutlineKeysToggleWhatIsDrawn)
{
    Start({spherePath_});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    const Frame both = server_.Capture(window);
    ASSERT_EQ(both.width, 800);
    ASSERT_EQ(both.height, 450);
    EXPECT_EQ(server_.Position(window), std::make_pair(200, 200));
    for (auto [x, y] : {std::pair{0, 0}, {799, 0}, {0, 449}, {799, 449}})
        EXPECT_EQ(both.at(x, y), Frame::White) << "corner " << x << ", " << y;
    EXPECT_GT(both.NonWhite(), 10000u);

    Type(window, "1");
    const Frame outlines = AwaitFrame(window, [&](const Frame& f) { return f != both; });
    EXPECT_GT(outlines.NonWhite(), 0u);
    EXPECT_LT(outlines.NonWhite(), both.NonWhite());

    Type(window, "2");
    EXPECT_FALSE(AwaitFrame(window, [](const Frame& f) { return f.NonWhite() == 0; }).empty())
        << "with faces and outlines off the frame should be all white";

    Type(window, "1");
    const Frame faces = AwaitFrame(window, [](const Frame& f) { return f.NonWhite() > 0; });
    EXPECT_GT(faces.NonWhite(), outlines.NonWhite());

    Type(window, "2");
    EXPECT_FALSE(AwaitFrame(window, [&](const Frame& f) { return f == both; }).empty())
        << "both switches on again should give the first picture";
    ExpectQuitWith(window, 'q');
}

TEST_F(WindowTest, LeftDragTurnsTheModelOneDegreePerPixelAboutEitherAxis)
{
    Start({spherePath_});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    const Frame start = server_.Capture(window);
    // A full turn comes back to the first picture up to the rounding of the rotation matrix;
    // a quarter turn of the bumpy sphere changes it wholesale.
    const std::size_t nearly = start.NonWhite() / 100;
    const struct
    {
        const char* name;
        int fromX, fromY, quarterX, quarterY, fullX, fullY;
    } drags[] = {{"right, about y", 200, 225, 290, 225, 560, 225},
                 {"down, about x", 400, 40, 400, 130, 400, 400}};
    for (const auto& drag : drags)
    {
        SCOPED_TRACE(drag.name);
        const Frame before = server_.Capture(window);
        server_.Drag(window, 1, drag.fromX, drag.fromY, drag.quarterX, drag.quarterY);
        const Frame quarter = AwaitFrame(window, [&](const Frame& f) { return f != before; });
        ASSERT_FALSE(quarter.empty()) << "a left drag should turn the model";
        EXPECT_GT(Differences(quarter, start), 10 * nearly);

        server_.Drag(window, 1, drag.quarterX, drag.quarterY, drag.fullX, drag.fullY);
        const Frame full = AwaitFrame(window, [&](const Frame& f) { return f != quarter; });
        ASSERT_FALSE(full.empty());
        EXPECT_LT(Differences(full, start), nearly);
    }
    ExpectQuitWith(window, 'q');
}

TEST_F(WindowTest, RightDragToTheLeftShrinksTheModel)
{
    Start({spherePath_});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    const Frame start = server_.Capture(window);

    // Fifty pixels to the left halve the zoom, which leaves about a quarter of the area; the
    // vertical movement does nothing.
    server_.Drag(window, 3, 400, 225, 350, 300);
    const Frame smaller = AwaitFrame(window, [&](const Frame& f) { return f != start; });
    ASSERT_FALSE(smaller.empty()) << "a right drag should zoom";
    const double ratio = static_cast<double>(smaller.NonWhite()) / start.NonWhite();
    EXPECT_GT(ratio, 0.2);
    EXPECT_LT(ratio, 0.3);
    ExpectQuitWith(window, 'q');
}

TEST_F(WindowTest, CountArgumentShrinksBeforeTheWindowShows)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<unsigned> target;  // none: no shrink
    };
    const Case cases[] = {
        {"plain count", {"200"}, 200u},
        {"blanks, sign and a tail", {" \t+200faces"}, 200u},
        {"no digits", {"all"}, 0u},
        {"negative", {"-5"}, static_cast<unsigned>(-5)},
        {"above int", {"99999999999"}, static_cast<unsigned>(INT_MAX)},
        {"below int", {"-99999999999"}, static_cast<unsigned>(INT_MIN)},
        {"a further argument", {"200", "more"}, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Mesh> mesh = RankedSphere();
        const std::string summary =
            c.target ? PrintedBy([&] { Shrink(*mesh, *c.target); }) : std::string();

        std::vector<std::string> arguments{spherePath_};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun& run = Start(arguments);
        const Window window = AwaitWindow();
        ASSERT_NE(window, 0u);
        // The first frame is drawn by the event loop, which starts after the shrink.
        EXPECT_EQ(run.output(), summary);
        ASSERT_EQ(TypeAndCount(window, ""), FaceCountLine(mesh->faces.size()));
        ExpectQuitWith(window, 'q');
        EndRun();
    }
}

TEST_F(WindowTest, KeyAndMouseStormEndsCleanlyAndTheSaveLoadsBackWhole)
{
    // Every command but quit, keys without one and drags with every button, at random, in
    // batches that each end with a face count so that the program keeps up; then a save and
    // quit. The sanitizer build ends the program with a failing status on any report.
    constexpr auto StormTime = std::chrono::seconds(3);
    constexpr int MaxKeys = 5000;
    constexpr int KeysPerBatch = 50;
    // A save syncs its file to disk, which takes longer than all else: one now and then.
    const std::string keys = "12rRtTxX a0.";
    std::mt19937 random(9);

    Start({BundledMesh("bunny.m")});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    const auto end = std::chrono::steady_clock::now() + StormTime;
    int typed = 0;
    while (typed < MaxKeys && std::chrono::steady_clock::now() < end)
    {
        std::string burst;
        for (int k = 0; k < KeysPerBatch; ++k, ++typed)
        {
            burst += keys[random() % keys.size()];
            if (random() % 10 != 0)
                continue;
            ASSERT_TRUE(server_.Type(window, burst));
            burst.clear();
            const auto x = [&] { return static_cast<int>(random() % 800); };
            const auto y = [&] { return static_cast<int>(random() % 450); };
            server_.Drag(window, 1 + random() % 5, x(), y(), x(), y());
        }
        if (random() % 4 == 0)
            burst += "sS"[random() % 2];
        ASSERT_TRUE(server_.Type(window, burst));
        ASSERT_TRUE(TypeAndCount(window, "").ends_with(" faces\n"));
    }
    const std::string last = TypeAndCount(window, "s");
    const std::size_t at = last.rfind("Mesh currently has ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t faces = std::stoul(last.substr(at + std::strlen("Mesh currently has ")));
    ExpectQuitWith(window, 'q');
    EXPECT_GE(typed, 2000) << "the storm should be thousands of keys";

    // The save holds the mesh the window showed last and reads back whole: saved again, it
    // gives the same bytes.
    const std::string saved = work_.file("mesh.pm");
    const std::unique_ptr<Mesh> mesh = ReadMeshFile(saved);
    EXPECT_EQ(mesh->faces.size(), faces);
    EXPECT_EQ(CheckMesh(*mesh), "");
    const std::string again = work_.file("again.pm");
    WriteProgressiveMesh(*mesh, again);
    EXPECT_EQ(ReadFileBytes(again), ReadFileBytes(saved));
}

TEST_F(WindowTest, LargeModelLooksAsDrawnFaceByFace)
{
    const std::string path = work_.file("bunny3.m");
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(SubdividedBunnyText(3).c_str(), file);
        std::fclose(file);
    }
    const std::unique_ptr<Mesh> mesh = LoadModelFile(path);
    ASSERT_EQ(mesh->faces.size(), 235136u);
    // A left drag of (60, 30) pixels turns the model, a right drag of 150 to the right zooms it
    // by 1.5, which takes it through the near plane, and one of 249 back to the left leaves it a
    // few pixels wide, its edges far shorter than a pixel.
    const float turnedX = 0.0f + 30.0f;
    const float turnedY = StartRotY + 60.0f;
    const float farOut = 2.5f + (301.0f - 550.0f) / 100.0f;
    const struct
    {
        const char* name;
        ViewOf view;
    } steps[] = {
        {"start", {mesh.get(), 0.0f, StartRotY, 1.0f, true, true}},
        {"outlines alone, lit with the last face's normal",
         {mesh.get(), 0.0f, StartRotY, 1.0f, false, true}},
        {"faces alone", {mesh.get(), 0.0f, StartRotY, 1.0f, true, false}},
        {"turned", {mesh.get(), turnedX, turnedY, 1.0f, true, true}},
        {"turned and zoomed", {mesh.get(), turnedX, turnedY, 2.5f, true, true}},
        {"far out", {mesh.get(), turnedX, turnedY, farOut, true, true}},
    };
    std::vector<ViewOf> views;
    for (const auto& step : steps) views.push_back(step.view);
    const std::vector<Frame> expected = DrawFaceByFace(server_.displayName(), views);
    ASSERT_EQ(expected.size(), views.size());

    // Ranking a mesh this large takes a while in a sanitizer build.
    Start({path});
    const Window window = AwaitWindow(4 * Timeout);
    ASSERT_NE(window, 0u);
    const std::function<void()> actions[] = {
        [] {},
        [&] { Type(window, "1"); },
        [&] { Type(window, "12"); },
        [&]
        {
            Type(window, "2");
            server_.Drag(window, 1, 200, 225, 260, 255);
        },
        [&] { server_.Drag(window, 3, 400, 225, 550, 225); },
        [&] { server_.Drag(window, 3, 550, 225, 301, 225); },
    };
    for (std::size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(steps[i].name);
        actions[i]();
        ExpectShows(window, expected[i], steps[i].name);
    }
    ExpectQuitWith(window, 'q');
}

TEST_F(WindowTest, EditedMeshIsDrawnAsEdited)
{
    const struct
    {
        char key;
        std::function<void(Mesh&)> edit;
    } edits[] = {
        {'r', [](Mesh& m) { SimplifyStep(m); }}, {'r', [](Mesh& m) { SimplifyStep(m); }},
        {'t', [](Mesh& m) { SplitVertex(m); }},  {'x', [](Mesh& m) { Shrink(m, 1); }},
        {'t', [](Mesh& m) { SplitVertex(m); }},
    };
    // The sphere after each prefix of the edits, the empty one first.
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<ViewOf> views;
    for (std::size_t done = 0; done <= std::size(edits); ++done)
    {
        meshes.push_back(RankedSphere());
        PrintedBy(
            [&]
            {
                for (std::size_t i = 0; i < done; ++i) edits[i].edit(*meshes.back());
            });
        views.push_back({meshes.back().get(), 0.0f, StartRotY, 1.0f, true, true});
    }
    ASSERT_LT(meshes.back()->faces.size(), 100u);
    const std::vector<Frame> expected = DrawFaceByFace(server_.displayName(), views);
    ASSERT_EQ(expected.size(), views.size());

    Start({spherePath_});
    const Window window = AwaitWindow();
    ASSERT_NE(window, 0u);
    ExpectShows(window, expected[0], "start");
    for (std::size_t i = 0; i < std::size(edits); ++i)
    {
        const std::string what =
            "after the " + std::to_string(i + 1) + ". key, '" + std::string(1, edits[i].key) + "'";
        Type(window, std::string(1, edits[i].key));
        ExpectShows(window, expected[i + 1], what.c_str());
    }
    ExpectQuitWith(window, 'q');
}

}  // namespace
