// Any bytes as a file the stream reads: the first byte picks the extension (.ply, .obj, .m),
// the rest is the file. The stream either refuses it or gives positions and, on every pass,
// the same triangles, each on three distinct vertices that exist.
//
// The stream says why it refuses on standard error; tests/fuzz/stream_mesh.flags closes it for
// the fuzzer runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/stream_mesh.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr std::array<const char*, 3> Extensions = {"ply", "obj", "m"};
    const std::string path =
        (FuzzScratch::Path() / (std::string("input.") + Extensions[data[0] % 3])).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    MeshStream stream;
    if (!stream.open(path))
        return 0;
    const std::size_t vertices = stream.positions().size();
    std::vector<MeshStream::Triangle> first;
    std::vector<MeshStream::Triangle> second;
    const bool read =
        stream.forEachTriangle([&](const MeshStream::Triangle& t) { first.push_back(t); });
    const bool again =
        stream.forEachTriangle([&](const MeshStream::Triangle& t) { second.push_back(t); });
    if (read != again || first != second)
        FuzzFailure("a second pass over the faces", "it read other triangles");
    for (const MeshStream::Triangle& t : first)
    {
        for (const std::uint32_t v : t)
        {
            if (v >= vertices)
                FuzzFailure("the faces", "a triangle names a vertex that does not exist");
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            FuzzFailure("the faces", "a triangle names one vertex twice");
    }
    return 0;
}
