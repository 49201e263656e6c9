// Scale benchmark: the whole road of a large mesh through the program, one case per process so
// that the peak resident memory is that of the case alone.
//
//   meshlod_scale CASE             runs one case and prints one row of the table
//   meshlod_scale header           prints the table's header
//   meshlod_scale list             prints the case names
//   meshlod_scale write CASE FILE  writes the input of a case, to time other programs on it
//
// The input is made at run time by a child process and written to a temporary file, so that
// neither its making nor its memory is measured. The parent then loads it as the program does
// (read, centre, scale), ranks every edge, shrinks it to the case's face count, saves the
// progressive mesh, and splits every record back. Messages of the mesh operations go to
// /dev/null; times are wall-clock seconds of each stage.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/mesh_model.h"
#include "generators/triangle_soup.h"
#include "io/pm_writer.h"
#include "mesh/mesh.h"
#include "refine/vertex_split.h"
#include "silently.h"
#include "simplify/simplify_step.h"

namespace
{

namespace fs = std::filesystem;

// The sample the subdivided cases start from: fandisk (12,946 faces) when the shared meshes are
// there, the bundled bunny (3,674 faces) otherwise.
fs::path SampleMesh()
{
    const fs::path shared = fs::path(MESHLOD_SHARED_MESHES) / "fandisk.m";
    return fs::exists(shared) ? shared : fs::path(MESHLOD_DATA_DIR) / "bunny.m";
}

// The sample subdivided until it has at least minFaces faces: from fandisk 51,784, 207,136,
// 828,544 and 3,314,176 faces for the four sizes. Exact midpoints leave every coarse face a
// flat patch of many; bumpy ones are moved off it by a jitter that halves at each level, from
// 0.2 % of the sample's bounding-box diagonal.
TriangleSoup SubdividedSample(std::size_t minFaces, bool bumpy)
{
    TriangleSoup soup = ReadSoup(SampleMesh());
    Vec3 low = soup.positions.empty() ? Vec3{} : soup.positions.front();
    Vec3 high = low;
    for (const Vec3& p : soup.positions)
    {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    const Vec3 size{high.x - low.x, high.y - low.y, high.z - low.z};
    float offset =
        bumpy ? 0.002f * std::sqrt(size.x * size.x + size.y * size.y + size.z * size.z) : 0.0f;
    while (!soup.faces.empty() && soup.faces.size() < minFaces)
    {
        soup = Subdivide(soup, offset);
        offset *= 0.5f;
    }
    return soup;
}

// A ring of spokes vertices on the unit circle joined to an apex above and one below: two
// vertices of degree spokes, 2 * spokes faces.
TriangleSoup DoubleCone(int spokes)
{
    TriangleSoup soup;
    soup.positions.push_back({0.0f, 0.0f, 1.0f});
    soup.positions.push_back({0.0f, 0.0f, -1.0f});
    for (int k = 0; k < spokes; ++k)
    {
        const double angle = 2.0 * M_PI * k / spokes;
        soup.positions.push_back(
            {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0.0f});
    }
    for (int k = 0; k < spokes; ++k)
    {
        const int here = 2 + k;
        const int next = 2 + (k + 1) % spokes;
        soup.faces.push_back({here, next, 0});
        soup.faces.push_back({next, here, 1});
    }
    return soup;
}

// A strip of two rows of vertices, two faces per column, slightly rough so that its quadrics
// are not singular. Dense ids number the lower row 1, 2, ... and the upper row after it; sparse
// ids grow by 4 per column in the lower row and start at 10^9 in the upper one. Every vertex is
// on the border, so no edge may collapse: the strip measures the ranking and the queue.
//   upper  t0---t1---t2 ...
//          |  / |  / |
//   lower  b0---b1---b2 ...     faces (b0, b1, t1), (b0, t1, t0) per column
TriangleSoup Strip(int faces, bool sparseIds)
{
    const int columns = faces / 2 + 1;
    TriangleSoup soup;
    for (int row = 0; row < 2; ++row)
    {
        for (int c = 0; c < columns; ++c)
        {
            const auto n = static_cast<std::uint32_t>(row * columns + c);
            soup.positions.push_back({0.01f * static_cast<float>(c),
                                      0.01f * static_cast<float>(row), 0.002f * Jitter(n)});
            if (sparseIds)
                soup.ids.push_back(row == 0 ? 4 * (c + 1) : 1000000000 + c);
        }
    }
    for (int c = 0; c + 1 < columns; ++c)
    {
        const int b0 = c;
        const int t0 = columns + c;
        soup.faces.push_back({b0, b0 + 1, t0 + 1});
        soup.faces.push_back({b0, t0 + 1, t0});
    }
    return soup;
}

struct Case
{
    std::string_view name;
    std::function<TriangleSoup()> make;
    // Faces to shrink to, from the input's face count; 1 shrinks as far as it goes.
    std::function<unsigned int(std::size_t)> target;
    bool rankOnly;
};

unsigned int OnePercent(std::size_t faces)
{
    return static_cast<unsigned int>(faces / 100);
}

unsigned int AsFarAsItGoes(std::size_t)
{
    return 1;
}

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"subdiv-50k", [] { return SubdividedSample(40000, false); }, OnePercent, false},
        {"subdiv-200k", [] { return SubdividedSample(160000, false); }, OnePercent, false},
        {"subdiv-800k", [] { return SubdividedSample(640000, false); }, OnePercent, false},
        {"subdiv-3m", [] { return SubdividedSample(2560000, false); }, OnePercent, false},
        {"bumpy-50k", [] { return SubdividedSample(40000, true); }, OnePercent, false},
        {"bumpy-200k", [] { return SubdividedSample(160000, true); }, OnePercent, false},
        {"bumpy-800k", [] { return SubdividedSample(640000, true); }, OnePercent, false},
        {"bumpy-3m", [] { return SubdividedSample(2560000, true); }, OnePercent, false},
        {"cone-1500", [] { return DoubleCone(1500); }, AsFarAsItGoes, false},
        {"cone-32000", [] { return DoubleCone(32000); }, AsFarAsItGoes, true},
        {"strip-dense", [] { return Strip(300000, false); }, OnePercent, false},
        {"strip-sparse", [] { return Strip(300000, true); }, OnePercent, false},
    };
    return cases;
}

// Makes the case's input file in a child process; true when it was written.
bool WriteInput(const Case& which, const fs::path& path)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(WriteSoup(which.make(), path, std::string(which.name)) ? 0 : 1);
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the function with standard output sent to /dev/null and returns its wall-clock seconds.
template <class Function>
double Timed(Function function)
{
    std::chrono::duration<double> elapsed{};
    Silently(
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            function();
            elapsed = std::chrono::steady_clock::now() - start;
        });
    return elapsed.count();
}

double PeakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void PrintHeader()
{
    std::printf(
        "| case | faces | load s | rank s | shrink s | load+rank+shrink us/face | collapses | "
        "collapses/s | peak B/face to here | save s | split s | faces back | peak MiB | "
        "peak B/face |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

int RunCase(const Case& which)
{
    const fs::path directory =
        fs::temp_directory_path() /
        ("meshlod_scale_" + std::to_string(getpid()) + "_" + std::string(which.name));
    std::error_code error;
    fs::create_directories(directory, error);
    const fs::path input = directory / "input.m";
    const fs::path saved = directory / "mesh.pm";
    if (error || !WriteInput(which, input))
    {
        std::fprintf(stderr, "cannot write the input of %s in %s\n", which.name.data(),
                     directory.c_str());
        fs::remove_all(directory, error);
        return 1;
    }

    std::unique_ptr<Mesh> mesh;
    const double load = Timed(
        [&]
        {
            MeshModel model(input.string());
            mesh = std::move(model.mesh);
        });
    fs::remove(input, error);
    const std::size_t faces = mesh->faces.size();
    if (faces == 0)
    {
        std::fprintf(stderr, "the input of %s has no faces\n", which.name.data());
        fs::remove_all(directory, error);
        return 1;
    }
    const double rank = Timed([&] { mesh->initializeEdgeCosts(); });

    std::printf("| %s | %zu | %.3f | %.3f |", which.name.data(), faces, load, rank);
    if (which.rankOnly)
    {
        std::printf(" - | - | - | - | - | - | - | - |");
    }
    else
    {
        const double shrink = Timed([&] { Shrink(*mesh, which.target(faces)); });
        const std::size_t collapses = mesh->splits.size();
        const double shrinkPeak = PeakResidentBytes();
        const double save = Timed([&] { WriteProgressiveMesh(*mesh, saved.string()); });
        const double split = Timed(
            [&]
            {
                while (!mesh->splits.empty()) SplitVertex(*mesh);
            });
        std::printf(" %.3f | %.2f | %zu | %.0f | %.0f | %.3f | %.3f | %zu |", shrink,
                    (load + rank + shrink) * 1e6 / static_cast<double>(faces), collapses,
                    static_cast<double>(collapses) / shrink,
                    shrinkPeak / static_cast<double>(faces), save, split, mesh->faces.size());
    }
    const double peak = PeakResidentBytes();
    std::printf(" %.0f | %.0f |\n", peak / (1024.0 * 1024.0), peak / static_cast<double>(faces));
    mesh.reset();
    fs::remove_all(directory, error);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "write")
    {
        for (const Case& which : Cases())
        {
            if (which.name == argv[2])
                return WriteSoup(which.make(), argv[3], std::string(which.name)) ? 0 : 1;
        }
    }
    const std::string_view what = argc == 2 ? argv[1] : "";
    if (what == "header")
    {
        PrintHeader();
        return 0;
    }
    for (const Case& which : Cases())
    {
        if (what == "list")
            std::printf("%s\n", which.name.data());
        else if (what == which.name)
            return RunCase(which);
    }
    if (what == "list")
        return 0;
    std::fprintf(stderr, "usage: meshlod_scale header|list|CASE|write CASE FILE\n");
    return 2;
}
