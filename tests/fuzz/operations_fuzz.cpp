// Bytes that describe a small mesh and a sequence of operations on it: steps, shrinks, vertex
// splits, records that need not fit, saves and reloads. The invariant checkers run after every
// operation, and every save must read back as the mesh that was saved.
//
// Layout of the input:
//   vertex count - 1 (mod 12), then per vertex: id choice, x, y, z  (one byte each)
//   face count (mod 32), then per face: three corner choices
//   operations, one byte each, some followed by their arguments, until the input ends
// Id choices draw from a small table with repeated, negative, sparse and extreme ids; a corner
// choice names one of the vertices' ids, or now and then an id no vertex has. Coordinates are a
// coarse grid, so that coincident points and flat or zero-area faces are common, with a few
// extreme values.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/mesh_reader.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/simplify_step.h"

namespace
{

constexpr int IdChoices[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, -1, -7, 100, 1000000, INT_MAX, INT_MIN, 1};
constexpr float ExtremeCoordinates[] = {3.0e38f,  -3.0e38f, 1.0e30f, -1.0e30f,
                                        1.0e-30f, 1.0e-40f, 0.1f,    1.0e7f};
constexpr int MissingId = 424242;
constexpr std::size_t MaxOperations = 48;

float Coordinate(std::uint8_t value)
{
    constexpr std::size_t Extremes = std::size(ExtremeCoordinates);
    if (value >= 256 - Extremes)
        return ExtremeCoordinates[value - (256 - Extremes)];
    return static_cast<float>(static_cast<int>(value) - 120) / 8.0f;
}

class Run
{
public:
    explicit Run(FuzzInput& input) : input_(input) {}

    void Build()
    {
        mesh_ = std::make_unique<Mesh>();
        const std::size_t vertexCount = 1 + input_.below(12);
        for (std::size_t k = 0; k < vertexCount; ++k)
        {
            const int id = IdChoices[input_.below(std::size(IdChoices))];
            const float x = Coordinate(input_.byte());
            const float y = Coordinate(input_.byte());
            const float z = Coordinate(input_.byte());
            mesh_->AddVertex(x, y, z, id);
            ids_.push_back(id);
        }
        const std::size_t faceCount = input_.below(32);
        for (std::size_t k = 0; k < faceCount; ++k)
        {
            const int a = Corner();
            const int b = Corner();
            const int c = Corner();
            mesh_->AddFace(a, b, c);
        }
        ExpectConsistent(*mesh_, "building");
        // As the program loads a file.
        mesh_->CenterAtOrigin();
        mesh_->ScaleToSize(12.0f);
        mesh_->initializeEdgeCosts();
        ExpectConsistent(*mesh_, "loading");
    }

    void Operate()
    {
        for (std::size_t count = 0; count < MaxOperations && !input_.empty(); ++count)
        {
            const char* done = Operation(input_.byte());
            ExpectConsistent(*mesh_, done);
        }
        ExpectRoundTrip(*mesh_, "the last operation");
    }

private:
    int Corner()
    {
        const std::uint8_t choice = input_.byte();
        return choice >= 240 ? MissingId : ids_[choice % ids_.size()];
    }

    // An id for a record: mostly one the mesh knows, sometimes -1 or one it does not.
    int RecordId()
    {
        const std::uint8_t choice = input_.byte();
        if (choice >= 248)
            return -1;
        if (choice >= 240)
            return MissingId + choice;
        if (choice >= 232)
            return IdChoices[choice % std::size(IdChoices)];
        return ids_[choice % ids_.size()];
    }

    const char* Operation(std::uint8_t code)
    {
        switch (code % 9)
        {
            case 0:
                SimplifyStep(*mesh_);
                return "a step";
            case 1:
                Shrink(*mesh_, input_.byte());
                return "a shrink";
            case 2:
                Shrink(*mesh_, 1);
                return "a full shrink";
            case 3:
                SplitVertex(*mesh_);
                return "a split";
            case 4:
                while (!mesh_->splits.empty()) SplitVertex(*mesh_);
                return "splits to the end";
            case 5:
                AddRecord();
                return "adding a record";
            case 6:
                ExpectRoundTrip(*mesh_, "an operation");
                return "a save";
            case 7:
                Reload();
                return "a reload";
            default:
                for (const Vertex* vertex : mesh_->vertices) ids_.push_back(vertex->id);
                return "learning the ids";
        }
    }

    void AddRecord()
    {
        const Vec3 removed{Coordinate(input_.byte()), Coordinate(input_.byte()), 0.5f};
        const Vec3 kept{Coordinate(input_.byte()), -0.25f, Coordinate(input_.byte())};
        const int removedId = RecordId();
        const int keptId = RecordId();
        const int leftId = RecordId();
        const int rightId = RecordId();
        VSplit* split = mesh_->AddSplitRecord(removed, kept, removedId, keptId, leftId, rightId);
        const std::size_t pairs = input_.below(6);
        for (std::size_t k = 0; k < pairs; ++k) split->ring.insert({RecordId(), RecordId()});
    }

    // Saves, then opens the saved file as the program opens any file, and goes on with that.
    void Reload()
    {
        ExpectRoundTrip(*mesh_, "an operation");
        auto loaded = std::make_unique<Mesh>();
        std::ifstream file((FuzzScratch::Path() / "mesh.pm").string());
        ReadMeshText(file, *loaded);
        loaded->CenterAtOrigin();
        loaded->ScaleToSize(12.0f);
        loaded->initializeEdgeCosts();
        mesh_ = std::move(loaded);
    }

    FuzzInput& input_;
    std::unique_ptr<Mesh> mesh_;
    std::vector<int> ids_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    Run run(input);
    run.Build();
    run.Operate();
    return 0;
}
