// What each collapse rule costs on a large mesh: fandisk subdivided three times (1-to-4 at the
// edge midpoints, 828,544 faces), ranked and shrunk to R of its faces (default 0.01), plain and
// under each option. The settings run in turn, round after round, so that a noisy machine slows
// them alike; the medians and each option's extra time over the plain run are printed.
//
//   rules_cost [--rounds N] [--ratio R] [--levels L] [--setting NAME] [fandisk.m]
//
// --levels sets the number of subdivisions (default 3).
//
// With --setting only that one runs (for an instruction count under perf stat or callgrind).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/mesh_model.h"
#include "generators/triangle_soup.h"
#include "mesh/mesh.h"
#include "mesh/messages.h"
#include "simplify/collapse_rules.h"
#include "simplify/simplify_step.h"

namespace
{

std::unique_ptr<Mesh> Build(const TriangleSoup& soup)
{
    auto mesh = MeshOf(soup);
    mesh->CenterAtOrigin();
    mesh->ScaleToSize(ModelSize);
    return mesh;
}

struct Setting
{
    const char* name;
    bool useRules;
    CollapseOptions options;
};

std::vector<Setting> Settings()
{
    CollapseOptions keepBorders;
    keepBorders.keepBorders = true;
    CollapseOptions noFlips;
    noFlips.noFlips = true;
    // A limit no collapse reaches: the check runs on every step and never stops the shrink.
    CollapseOptions maxError;
    maxError.maxError = std::numeric_limits<float>::max();
    CollapseOptions accumulate;
    accumulate.accumulateQuadrics = true;
    CollapseOptions all = noFlips;
    all.keepBorders = true;
    all.maxError = maxError.maxError;
    all.accumulateQuadrics = true;
    return {{"plain", false, {}},
            {"keep-borders", true, keepBorders},
            {"no-flips", true, noFlips},
            {"max-error", true, maxError},
            {"accumulate", true, accumulate},
            {"all", true, all}};
}

struct Result
{
    double seconds;
    std::size_t faces;
};

Result Run(const TriangleSoup& soup, const Setting& setting, unsigned int target)
{
    auto mesh = Build(soup);
    CollapseRules rules(setting.options);
    if (setting.useRules)
        mesh->collapseRules = &rules;
    const auto start = std::chrono::steady_clock::now();
    mesh->initializeEdgeCosts();
    Shrink(*mesh, target);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, mesh->faces.size()};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    double ratio = 0.01;
    int levels = 3;
    std::string only;
    std::string path = std::string(MESHLOD_SHARED_MESHES) + "/fandisk.m";
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (argument == "--levels" && i + 1 < argc)
            levels = std::atoi(argv[++i]);
        else if (argument == "--ratio" && i + 1 < argc)
            ratio = std::atof(argv[++i]);
        else if (argument == "--setting" && i + 1 < argc)
            only = argv[++i];
        else
            path = argument;
    }
    TriangleSoup soup = std::ifstream(path) ? ReadSoup(path) : TriangleSoup{};
    if (soup.faces.empty())
    {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    for (int level = 0; level < levels; ++level) soup = Subdivide(soup);
    SetMessageSink([](std::string_view) {});
    const auto target = static_cast<unsigned int>(ratio * static_cast<double>(soup.faces.size()));

    std::vector<Setting> settings = Settings();
    if (!only.empty())
    {
        std::erase_if(settings, [&only](const Setting& s) { return s.name != only; });
        if (settings.empty())
        {
            std::fprintf(stderr, "no setting %s\n", only.c_str());
            return 1;
        }
    }
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::size_t> faces;
    for (int round = 0; round < rounds; ++round)
    {
        for (const Setting& setting : settings)
        {
            const Result result = Run(soup, setting, target);
            seconds[setting.name].push_back(result.seconds);
            faces[setting.name] = result.faces;
            std::fprintf(stderr, "round %d %-13s %.2f s\n", round + 1, setting.name,
                         result.seconds);
        }
    }
    std::printf("%zu faces shrunk to %u, median of %d rounds\n", soup.faces.size(), target, rounds);
    const double plain = seconds.count("plain") ? Median(seconds["plain"]) : 0.0;
    for (const Setting& setting : settings)
    {
        const double median = Median(seconds[setting.name]);
        std::printf("%-13s %8.2f s  %7zu faces", setting.name, median, faces[setting.name]);
        if (plain > 0.0)
            std::printf("  %+6.1f %%", 100.0 * (median - plain) / plain);
        std::printf("\n");
    }
    return 0;
}
