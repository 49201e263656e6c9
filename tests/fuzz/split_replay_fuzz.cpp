// A real mesh, the bunny cut down to 300 faces, shrunk further to 120 faces with the records of
// its latest collapses, then saved and opened again as a progressive mesh. The input
// spoils the records (adds records that need not fit, changes fields, drops and swaps records)
// and interleaves splits and steps; then every record left is replayed to the end. The
// invariant checkers run after every operation and every split, and the result must save and
// read back whole.
//
// Each operation is one byte, some followed by their arguments. Ids are chosen from the ids
// the mesh had when it was opened, with now and then -1 or an id no vertex has.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "io/mesh_reader.h"
#include "io/pm_writer.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "simplify/simplify_step.h"

namespace
{

constexpr std::size_t MaxOperations = 64;
// Faces left after the shrink at start, and the records of the latest collapses kept: every run
// checks the whole mesh after each split, which costs in proportion to the mesh.
constexpr unsigned int StartFaces = 120;
constexpr std::size_t RealRecords = 12;
constexpr int MissingId = 424242;

// The progressive mesh every run starts from, as the text of its file.
const std::string& StartText()
{
    static const std::string text = []
    {
        Mesh mesh;
        std::ifstream input(MESHLOD_FUZZ_BUNNY);
        ReadMeshText(input, mesh);
        if (mesh.faces.size() != 300)
            FuzzFailure("start", std::string("cannot read ") + MESHLOD_FUZZ_BUNNY);
        mesh.CenterAtOrigin();
        mesh.ScaleToSize(12.0f);
        mesh.initializeEdgeCosts();
        Shrink(mesh, StartFaces);
        while (mesh.splits.size() > RealRecords)
        {
            VSplit* oldest = mesh.splits.front();
            mesh.splits.remove(oldest);
            delete oldest;
        }
        const std::string path = (FuzzScratch::Path() / "start.pm").string();
        WriteProgressiveMesh(mesh, path);
        std::ifstream saved(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>());
    }();
    return text;
}

class Replay
{
public:
    explicit Replay(FuzzInput& input) : input_(input)
    {
        std::istringstream text(StartText());
        ReadMeshText(text, mesh_);
        mesh_.CenterAtOrigin();
        mesh_.ScaleToSize(12.0f);
        mesh_.initializeEdgeCosts();
        for (const auto& [id, vertex] : mesh_.vertexIndex) ids_.push_back(id);
        for (const VSplit* split : mesh_.splits) ids_.push_back(split->removedId);
    }

    void Run()
    {
        for (std::size_t count = 0; count < MaxOperations && !input_.empty(); ++count)
        {
            const char* done = Operation(input_.byte());
            ExpectConsistent(mesh_, done);
        }
        while (!mesh_.splits.empty())
        {
            SplitVertex(mesh_);
            ExpectConsistent(mesh_, "a split of the replay");
        }
        ExpectRoundTrip(mesh_, "the replay");
    }

private:
    int Id()
    {
        const std::uint8_t choice = input_.byte();
        if (choice == 255)
            return -1;
        if (choice == 254)
            return MissingId;
        return ids_[(choice * 256u + input_.byte()) % ids_.size()];
    }

    Vec3 Position()
    {
        const auto coordinate = [this]
        { return static_cast<float>(static_cast<int>(input_.byte()) - 128) / 16.0f; };
        const float x = coordinate();
        const float y = coordinate();
        const float z = coordinate();
        return {x, y, z};
    }

    VSplit* Last() { return mesh_.splits.empty() ? nullptr : mesh_.splits.back(); }

    const char* Operation(std::uint8_t code)
    {
        switch (code % 8)
        {
            case 0:
            {
                const Vec3 removed = Position();
                const Vec3 kept = Position();
                const int removedId = Id();
                const int keptId = Id();
                const int leftId = Id();
                const int rightId = Id();
                VSplit* split =
                    mesh_.AddSplitRecord(removed, kept, removedId, keptId, leftId, rightId);
                const std::size_t pairs = input_.below(8);
                for (std::size_t k = 0; k < pairs; ++k) split->ring.insert({Id(), Id()});
                return "adding a record";
            }
            case 1:
                if (VSplit* split = Last())
                {
                    int* const fields[] = {&split->removedId, &split->keptId, &split->leftId,
                                           &split->rightId};
                    *fields[input_.below(4)] = Id();
                }
                return "changing an id of a record";
            case 2:
                if (VSplit* split = Last())
                {
                    if (input_.byte() % 2 == 0 || split->ring.empty())
                        split->ring.insert({Id(), Id()});
                    else
                        split->ring.erase(
                            std::next(split->ring.begin(), input_.below(split->ring.size())));
                }
                return "changing the ring of a record";
            case 3:
                if (VSplit* split = Last())
                {
                    mesh_.splits.remove(split);
                    delete split;
                }
                return "dropping a record";
            case 4:
                if (mesh_.splits.size() >= 2)
                {
                    VSplit* last = mesh_.splits.back();
                    mesh_.splits.remove(last);
                    VSplit* before = mesh_.splits.back();
                    mesh_.splits.remove(before);
                    mesh_.splits.push_back(last);
                    mesh_.splits.push_back(before);
                }
                return "swapping two records";
            case 5:
            case 6:
                SplitVertex(mesh_);
                return "a split";
            default:
                SimplifyStep(mesh_);
                return "a step";
        }
    }

    FuzzInput& input_;
    Mesh mesh_;
    std::vector<int> ids_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStandardOutput();
    StartText();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    Replay replay(input);
    replay.Run();
    return 0;
}
