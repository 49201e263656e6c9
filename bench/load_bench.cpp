// Load time of a large scan: the bunny subdivided four times (1-to-4 at the edge midpoints) to
// 940,544 faces, written once to a temporary file and read back with ReadMeshText. Two further
// files with only its vertex lines and only its face lines separate the parsing of each kind of
// line from the topology that AddFace builds (faces without their vertices are parsed and then
// dropped at the first lookup).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/mesh_reader.h"
#include "mesh/mesh.h"

namespace
{

namespace fs = std::filesystem;

constexpr int SubdivisionLevels = 4;

struct TriangleSoup
{
    std::vector<Vec3> positions;
    std::vector<std::array<int, 3>> faces;  // indices into positions
};

TriangleSoup ReadSoup(const fs::path& path)
{
    Mesh mesh;
    std::ifstream input(path);
    ReadMeshText(input, mesh);
    TriangleSoup soup;
    std::unordered_map<const Vertex*, int> index;
    for (const Vertex* v : mesh.vertices)
    {
        index.emplace(v, static_cast<int>(soup.positions.size()));
        soup.positions.push_back(v->position);
    }
    for (const Face* f : mesh.faces)
        soup.faces.push_back({index[f->vertices[0]], index[f->vertices[1]], index[f->vertices[2]]});
    return soup;
}

// Each face becomes four with the same orientation; the midpoint of an edge is made once and
// shared by the faces on both sides.
//        c
//       / \     (a, ab, ca), (ab, b, bc),
//     ca---bc   (ca, bc, c), (ab, bc, ca)
//     / \ / \   in this order
//    a---ab--b
TriangleSoup Subdivide(const TriangleSoup& coarse)
{
    TriangleSoup fine;
    fine.positions = coarse.positions;
    fine.faces.reserve(coarse.faces.size() * 4);
    std::unordered_map<std::uint64_t, int> midpoints;
    const auto midpoint = [&](int a, int b)
    {
        const auto low = static_cast<std::uint64_t>(std::min(a, b));
        const auto high = static_cast<std::uint64_t>(std::max(a, b));
        const auto [found, added] =
            midpoints.emplace(low << 32 | high, static_cast<int>(fine.positions.size()));
        if (added)
        {
            const Vec3 p = fine.positions[a];
            const Vec3 q = fine.positions[b];
            fine.positions.push_back({(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f});
        }
        return found->second;
    };
    for (const auto& [a, b, c] : coarse.faces)
    {
        const int ab = midpoint(a, b);
        const int bc = midpoint(b, c);
        const int ca = midpoint(c, a);
        fine.faces.push_back({a, ab, ca});
        fine.faces.push_back({ab, b, bc});
        fine.faces.push_back({ca, bc, c});
        fine.faces.push_back({ab, bc, ca});
    }
    return fine;
}

enum class Lines
{
    All,
    VerticesOnly,
    FacesOnly,
};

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

    const fs::path& Get(Lines lines)
    {
        fs::path& path = paths_[static_cast<int>(lines)];
        if (path.empty())
            path = Write(lines);
        return path;
    }

private:
    static fs::path Write(Lines lines)
    {
        TriangleSoup soup = ReadSoup(fs::path(MESHLOD_DATA_DIR) / "bunny.m");
        for (int level = 0; level < SubdivisionLevels; ++level) soup = Subdivide(soup);

        const fs::path path =
            fs::temp_directory_path() / ("meshlod_load_bench_" + std::to_string(getpid()) + "_" +
                                         std::to_string(static_cast<int>(lines)) + ".m");
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr)
            return {};
        std::fprintf(file, "# the bunny subdivided %d times\n", SubdivisionLevels);
        if (lines != Lines::FacesOnly)
        {
            for (std::size_t k = 0; k < soup.positions.size(); ++k)
            {
                const Vec3& p = soup.positions[k];
                std::fprintf(file, "Vertex %zu %f %f %f\n", k + 1, p.x, p.y, p.z);
            }
        }
        if (lines != Lines::VerticesOnly)
        {
            for (std::size_t k = 0; k < soup.faces.size(); ++k)
            {
                const auto& [a, b, c] = soup.faces[k];
                std::fprintf(file, "Face %zu %d %d %d\n", k + 1, a + 1, b + 1, c + 1);
            }
        }
        return std::fclose(file) == 0 ? path : fs::path();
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

void LoadFile(benchmark::State& state, Lines lines)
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
    LoadFile(state, Lines::All);
}
void BM_LoadVertexLinesOnly(benchmark::State& state)
{
    LoadFile(state, Lines::VerticesOnly);
}
void BM_LoadFaceLinesOnly(benchmark::State& state)
{
    LoadFile(state, Lines::FacesOnly);
}

}  // namespace

BENCHMARK(BM_LoadSubdividedBunny)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadVertexLinesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFaceLinesOnly)->Unit(benchmark::kMillisecond);
