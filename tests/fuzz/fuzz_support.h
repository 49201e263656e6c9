#pragma once

// What the fuzz targets share: a cursor over the input bytes, a scratch directory for saves,
// and the checks that end the run with a report on the first violation.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/check_round_trip.h"
#include "mesh/check_mesh.h"
#include "mesh/mesh.h"
#include "simplify/check_cost_queue.h"

// Reads the input front to back; once it is used up every read gives 0.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ == size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
    // A value below the bound, which must be positive.
    std::size_t below(std::size_t bound) { return byte() % bound; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Between 3 and 42 positions on a small grid (5 by 5, three layers half a unit apart), so that
// coplanar faces, creases and coincident neighbourhoods, the engines' hard cases, come often.
inline std::vector<Vec3> FuzzGridPositions(FuzzInput& input)
{
    std::vector<Vec3> positions(3 + input.below(40));
    for (Vec3& p : positions)
    {
        p = {static_cast<float>(input.below(5)), static_cast<float>(input.below(5)),
             static_cast<float>(input.below(3)) * 0.5f};
    }
    return positions;
}

// Ends the run: libFuzzer keeps the input that got here, the replay of the regression inputs
// fails.
[[noreturn]] inline void FuzzFailure(const std::string& after, const std::string& violation)
{
    std::fprintf(stderr, "after %s: %s\n", after.c_str(), violation.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void ExpectConsistent(const Mesh& mesh, const std::string& after)
{
    if (std::string violation = CheckMesh(mesh); !violation.empty())
        FuzzFailure(after, violation);
    if (std::string violation = CheckCostQueue(mesh); !violation.empty())
        FuzzFailure(after, violation);
}

// A directory for the saves of this process, removed when the process ends. In memory where
// the system has a file system there, since every save syncs its file to disk.
class FuzzScratch
{
public:
    static const std::filesystem::path& Path()
    {
        static FuzzScratch scratch;
        return scratch.path_;
    }

    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

private:
    FuzzScratch()
    {
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const std::filesystem::path parent = std::filesystem::is_directory(memory, error)
                                                 ? memory
                                                 : std::filesystem::temp_directory_path();
        std::string name = (parent / "meshlod-fuzz-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            FuzzFailure("start", "no scratch directory under " + parent.string());
        path_ = name;
    }
    ~FuzzScratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::filesystem::path path_;
};

inline void ExpectRoundTrip(const Mesh& mesh, const std::string& after)
{
    const std::string path = (FuzzScratch::Path() / "mesh.pm").string();
    if (std::string violation = CheckRoundTrip(mesh, path); !violation.empty())
        FuzzFailure(after + ", saved and read back", violation);
}

// Messages of the library go to standard output; a fuzz run would spend its time printing them.
inline void SilenceStandardOutput()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        FuzzFailure("start", "standard output cannot be silenced");
}
