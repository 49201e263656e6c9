/*
 * Runs meshes through random simplifying, splitting and stray split records, and checks at five
 * stages that each mesh survives being written to a file and read back. CheckRoundTrip returns an
 * empty string on success and otherwise a description of the first loss. A second test damages a
 * triangle on purpose and expects exact messages, so an empty string is known to mean something.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/check_round_trip.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/simplify_step.h"
#include "support/degenerate_meshes.h"
#include "support/fixtures.h"
#include "support/paths.h"
#include "support/scratch_directory.h"

namespace
{

std::unique_ptr<Mesh> Normalised(std::unique_ptr<Mesh> mesh)
{
    mesh->CenterAtOrigin();
    mesh->ScaleToSize(12);
    return mesh;
}

// A record that need not fit the mesh: ids of its vertices or unknown ones, any positions.
void AddStrayRecord(Mesh& mesh, std::mt19937& random)
{
    // These two entries keep the list non-empty, so the modulo below works even for a mesh without
    // vertices.
    std::vector<int> ids{-1, 9999};
    for (const Vertex* vertex : mesh.vertices) ids.push_back(vertex->id);
    auto id = [&] { return ids[random() % ids.size()]; };
    // Thirds from -333 to about 333.67, most without a finite decimal form, so a writer that drops
    // digits is caught.
    auto coordinate = [&] { return static_cast<float>(random() % 2001) / 3.0f - 333.0f; };
    VSplit* split =
        mesh.AddSplitRecord({coordinate(), coordinate(), coordinate()},
                            {coordinate(), coordinate(), coordinate()}, id(), id(), id(), id());
    for (int pair = static_cast<int>(random() % 5); pair > 0; --pair)
        split->ring.insert({id(), id()});
}

// Steps, shrinks, splits and stray records in an order the seed decides.
void Work(Mesh& mesh, std::mt19937& random, int operations)
{
    for (int k = 0; k < operations; ++k)
    {
        switch (random() % 6)
        {
            case 0:
            case 1:
                SimplifyStep(mesh);
                break;
            case 2:
                // The + 1 avoids a modulo by zero once no faces are left and lets the argument
                // reach the current count: 2 faces give 0, 1 or 2.
                Shrink(mesh, static_cast<unsigned>(random() % (mesh.faces.size() + 1)));
                break;
            case 3:
            case 4:
                SplitVertex(mesh);
                break;
            default:
                AddStrayRecord(mesh, random);
                break;
        }
    }
}

TEST(RoundTripTest, WhateverTheProgramHoldsReadsBackWhole)
{
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string path = scratch.file("mesh.pm");

    struct Source
    {
        std::string name;
        std::function<std::unique_ptr<Mesh>()> build;
    };
    std::vector<Source> sources = {
        {"lone triangle", [] { return Normalised(LoneTriangle()); }},
        {"tetrahedron", [] { return Normalised(Tetrahedron()); }},
        {"grid", [] { return Normalised(OpenGrid(8)); }},
        {"bunny", [] { return LoadModelFile(BundledMesh("bunny.m")); }},
    };
    for (unsigned seed = 0; seed < 60; ++seed)
        sources.push_back({"spoilt mesh " + std::to_string(seed),
                           [seed] { return Normalised(DegenerateMesh(seed)); }});

    unsigned seed = 0;
    for (const Source& source : sources)
    {
        SCOPED_TRACE(source.name);
        // Each source has its own generator, so its run doesn't depend on how many numbers the
        // sources before it drew.
        std::mt19937 random(++seed);
        const auto mesh = source.build();
        // Results are kept as strings and compared only after the capture ends, since a failure
        // reported during it would be swallowed with the program's output.
        testing::internal::CaptureStdout();
        mesh->initializeEdgeCosts();
        const std::string loaded = CheckRoundTrip(*mesh, path);
        Work(*mesh, random, 30);
        const std::string worked = CheckRoundTrip(*mesh, path);
        Shrink(*mesh, 1);
        const std::string shrunk = CheckRoundTrip(*mesh, path);
        Work(*mesh, random, 30);
        const std::string workedAgain = CheckRoundTrip(*mesh, path);
        while (!mesh->splits.empty()) SplitVertex(*mesh);
        // The loop above ends only when every record is used up, stray ones included, so this
        // stage has no splits left.
        const std::string refined = CheckRoundTrip(*mesh, path);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(loaded, "");
        EXPECT_EQ(worked, "");
        EXPECT_EQ(shrunk, "");
        EXPECT_EQ(workedAgain, "");
        EXPECT_EQ(refined, "");
    }
}

TEST(RoundTripTest, ReportsWhatTheFileLoses)
{
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string path = scratch.file("mesh.pm");
    struct Case
    {
        const char* name;
        std::function<void(Mesh&)> spoil;
        std::string expected;
    };
    // In the first case the NaN vertex line is skipped, leaving 2 of 3, and the face that names it
    // goes too, leaving 0 of 1.
    const Case cases[] = {
        {"a vertex at NaN is written as a line the reader ignores",
         [](Mesh& m) { m.FindVertex(2)->position.y = std::nanf(""); },
         "the file holds 3 vertex, 1 face and 0 split lines but the reader took 2, 0 and 0"},
        {"a face on a vertex that the id index does not name",
         [](Mesh& m)
         {
             // The twin reuses id 1, which still resolves to the original at the origin.
             Vertex* twin = m.AddVertex(5, 5, 5, 1);
             m.faces.front()->vertices[0] = twin;
         },
         "face 1 corner 0 is vertex 1 at (5, 5, 5) but reads back as vertex 1 at (0, 0, 0)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto mesh = LoneTriangle();
        ASSERT_EQ(CheckRoundTrip(*mesh, path), "");
        c.spoil(*mesh);
        EXPECT_EQ(CheckRoundTrip(*mesh, path), c.expected);
    }
}

}  // namespace
