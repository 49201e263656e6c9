// Save time and file size of the largest sample mesh, fandisk, shrunk to 1 face (as 'x' does):
// a handful of faces and one record per collapse, so nearly the whole file is "VSplit" lines.
// The shrink runs once, outside the timing. Each iteration is one complete save as the 's' key
// makes it: written to a temporary file, flushed to disk and renamed over "mesh.pm". Falls back
// to the bundled bunny when the shared meshes are absent.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/mesh_model.h"
#include "io/pm_writer.h"
#include "mesh/mesh.h"
#include "simplify/simplify_step.h"

namespace
{

namespace fs = std::filesystem;

std::string SampleMesh()
{
    const fs::path shared = fs::path(MESHLOD_SHARED_MESHES) / "fandisk.m";
    return fs::exists(shared) ? shared.string() : std::string(MESHLOD_DATA_DIR) + "/bunny.m";
}

// Runs the function with standard output sent to /dev/null, so that the messages of the mesh
// operations do not mix with the benchmark's report.
template <class Function>
void Quietly(Function function)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0)
        dup2(null, STDOUT_FILENO);
    function();
    std::fflush(stdout);
    if (saved >= 0 && null >= 0)
        dup2(saved, STDOUT_FILENO);
    for (const int fd : {saved, null})
        if (fd >= 0)
            close(fd);
}

// The sample mesh loaded like the program does, ranked and shrunk to 1 face; made once.
const Mesh& ShrunkSample()
{
    static const std::unique_ptr<Mesh> mesh = []
    {
        MeshModel model(SampleMesh());
        model.mesh->initializeEdgeCosts();
        Quietly([&] { Shrink(*model.mesh, 1); });
        return std::move(model.mesh);
    }();
    return *mesh;
}

void BM_SaveShrunkToOne(benchmark::State& state)
{
    const Mesh& mesh = ShrunkSample();
    std::string directory = (fs::temp_directory_path() / "meshlod-bench-XXXXXX").string();
    if (mkdtemp(directory.data()) == nullptr)
    {
        state.SkipWithError("cannot create a temporary directory");
        return;
    }
    const std::string path = (fs::path(directory) / ProgressiveMeshFile).string();

    for (auto _ : state) WriteProgressiveMesh(mesh, path);

    const auto bytes = static_cast<double>(fs::file_size(path));
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["records"] = static_cast<double>(mesh.splits.size());
    state.counters["file_bytes"] = bytes;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(fs::path(SampleMesh()).filename().string());
    fs::remove_all(directory);
}
BENCHMARK(BM_SaveShrunkToOne)->Unit(benchmark::kMillisecond);

}  // namespace
