// The attribute benchmark's C++ half; bench/attributes.sh drives it and the peers.
//
//   attributes_bench make KIND BASE OUT.glb     a model (textured, coloured, materials) from a
//                                               mesh file or "blob" (see models.h)
//   attributes_bench flatten IN.glb OUT.flat    the scene as flat arrays for the meshoptimizer
//                                               script (see scene.h)
//   attributes_bench measure ORIGINAL.glb SIMPLIFIED [STRIP.png] [SAMPLES]
//                                               one line of JSON with the measures of the
//                                               simplified scene (.glb, .gltf or .flat) and,
//                                               with STRIP.png ("-": none), its six views side
//                                               by side; SAMPLES points (default 100,000) on
//                                               each surface
//   attributes_bench sheet OUT.png STRIP.png...  the strips one under the other ("-": a black
//                                               strip, for a tool that gave nothing)
//
// Exit 1 with one message on what cannot be read or written.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "measure.h"
#include "models.h"
#include "scene.h"

namespace
{
constexpr int ViewSize = 256;
constexpr std::size_t DefaultSamples = 100000;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: attributes_bench make KIND BASE OUT.glb | flatten IN.glb OUT.flat |\n"
                 "       measure ORIGINAL.glb SIMPLIFIED [STRIP.png [SAMPLES]] | sheet OUT.png "
                 "STRIP.png...\n");
    return 1;
}

int MeasureCommand(const std::string& originalPath, const std::string& simplifiedPath,
                   const std::string& stripPath, std::size_t samples)
{
    Scene original, simplified;
    if (!ReadScene(originalPath, original))
        return 1;
    const bool read = EndsWith(simplifiedPath, ".flat")
                          ? ReadFlat(simplifiedPath, original, simplified)
                          : ReadScene(simplifiedPath, simplified);
    if (!read)
        return 1;
    const Image originalViews = RenderViews(original, original, ViewSize);
    const Image simplifiedViews = RenderViews(simplified, original, ViewSize);
    if (stripPath != "-" && !WritePng(stripPath, simplifiedViews))
        return 1;
    const Measures m = Measure(original, simplified, originalViews, simplifiedViews, samples);
    std::printf(
        "{\"faces\": %zu, \"image\": %.4f, \"hausdorff\": %.6g, \"mean\": %.6g, "
        "\"normal\": %.4f, \"colour\": %.4f, \"stretch\": %.4f, \"flipped\": %zu, "
        "\"open\": %zu}\n",
        m.faces, m.imageError, m.hausdorff, m.meanDistance, m.normalDegrees, m.colourError,
        m.uvStretch, m.uvFlipped, m.openEdges);
    return 0;
}

int SheetCommand(int argc, char** argv)
{
    Image sheet;
    sheet.width = 6 * ViewSize;
    for (int i = 3; i < argc; ++i)
    {
        if (std::string(argv[i]) == "-")
        {
            sheet.height += ViewSize;
            sheet.rgba.resize(std::size_t{sheet.width} * sheet.height * 4, 0);
            continue;
        }
        std::string bytes;
        FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr)
        {
            std::fprintf(stderr, "ERROR: %s cannot be read\n", argv[i]);
            return 1;
        }
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        std::fclose(file);
        Image strip;
        if (!DecodePng(bytes, strip) || strip.width != sheet.width)
        {
            std::fprintf(stderr, "ERROR: %s is not a strip of the same width\n", argv[i]);
            return 1;
        }
        sheet.height += strip.height;
        sheet.rgba.insert(sheet.rgba.end(), strip.rgba.begin(), strip.rgba.end());
    }
    return WritePng(argv[2], sheet) ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "make" && argc == 5)
        return MakeModel(argv[2], argv[3], argv[4]) ? 0 : 1;
    if (command == "flatten" && argc == 4)
    {
        Scene scene;
        return ReadScene(argv[2], scene) && WriteFlat(argv[3], scene) ? 0 : 1;
    }
    if (command == "measure" && argc >= 4 && argc <= 6)
    {
        const std::size_t samples =
            argc == 6 ? std::strtoull(argv[5], nullptr, 10) : DefaultSamples;
        if (samples == 0)
            return Usage();
        return MeasureCommand(argv[2], argv[3], argc >= 5 ? argv[4] : "-", samples);
    }
    if (command == "sheet" && argc >= 4)
        return SheetCommand(argc, argv);
    return Usage();
}
