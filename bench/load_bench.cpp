// Load time of a large scan: the bunny subdivided four times (1-to-4 at the edge midpoints) to
// 940,544 faces, written once to a temporary file and read back with ReadMeshText. Two further
// files with only its vertex lines and only its face lines separate the parsing of each kind of
// line from the topology that AddFace builds (faces without their vertices are parsed and then
// dropped at the first lookup).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "generators/triangle_soup.h"
#include "io/mesh_reader.h"
#include "mesh/mesh.h"

namespace
{

namespace fs = std::filesystem;

constexpr int SubdivisionLevels = 4;

// Temporary files, made on first use and removed when the program ends.
class BenchFiles
{
public:
    ~BenchFiles()
    {
        for (const fs::path& path : paths_)
        {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }

    const fs::path& Get(SoupLines lines)
    {
        fs::path& path = paths_[static_cast<int>(lines)];
        if (path.empty())
            path = Write(lines);
        return path;
    }

private:
    static fs::path Write(SoupLines lines)
    {
        TriangleSoup soup = ReadSoup(fs::path(MESHLOD_DATA_DIR) / "bunny.m");
        for (int level = 0; level < SubdivisionLevels; ++level) soup = Subdivide(soup);

        const fs::path path =
            fs::temp_directory_path() / ("meshlod_load_bench_" + std::to_string(getpid()) + "_" +
                                         std::to_string(static_cast<int>(lines)) + ".m");
        const std::string comment =
            "the bunny subdivided " + std::to_string(SubdivisionLevels) + " times";
        return WriteSoup(soup, path, comment, lines) ? path : fs::path();
    }

    std::array<fs::path, 3> paths_;
};

BenchFiles& Files()
{
    static BenchFiles files;
    return files;
}

// Resident memory of the process now, in MiB.
double ResidentMiB()
{
    long pages = 0;
    long resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0.0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

double PeakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void LoadFile(benchmark::State& state, SoupLines lines)
{
    const fs::path& path = Files().Get(lines);
    if (path.empty())
    {
        state.SkipWithError("cannot write the temporary mesh file");
        return;
    }
    // Later iterations reuse the memory the first one freed, so only the first shows what the
    // mesh holds.
    double meshMiB = -1.0;
    std::size_t vertices = 0;
    std::size_t faces = 0;
    for (auto _ : state)
    {
        const double before = ResidentMiB();
        auto mesh = std::make_unique<Mesh>();
        std::ifstream input(path);
        ReadMeshText(input, *mesh);
        benchmark::DoNotOptimize(mesh.get());

        state.PauseTiming();
        if (meshMiB < 0.0)
            meshMiB = ResidentMiB() - before;
        vertices = mesh->vertices.size();
        faces = mesh->faces.size();
        mesh.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(path)));
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["mesh_MiB"] = meshMiB;
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
}

void BM_LoadSubdividedBunny(benchmark::State& state)
{
    LoadFile(state, SoupLines::All);
}
void BM_LoadVertexLinesOnly(benchmark::State& state)
{
    LoadFile(state, SoupLines::VerticesOnly);
}
void BM_LoadFaceLinesOnly(benchmark::State& state)
{
    LoadFile(state, SoupLines::FacesOnly);
}

}  // namespace

BENCHMARK(BM_LoadSubdividedBunny)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVertexLinesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFaceLinesOnly)->Unit(benchmark::kMillisecond);
