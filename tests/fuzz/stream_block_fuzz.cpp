// Any bytes as the spill folder of a streamed run, for the step that simplifies one block in a
// process of its own: the first bytes give the vertex count, the mesh's face count and the
// options; then a byte per vertex gives its owner word (none, its own block, or on a cut) and
// three bytes its position (whole numbers, or with the flag byte raw floats, which may be
// infinite); the rest is block 0's file of faces as spilled. The step either refuses the folder
// or writes a result whose every face is on three distinct vertices the mesh has, and nothing
// else moves but vertices of the block's faces.
//
// A refusal is said on standard error; tests/fuzz/stream_block.flags closes it for the fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decimate/blocks_stream.h"
#include "fuzz_support.h"
#include "io/spill.h"

namespace
{

void WriteFile(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        FuzzFailure("start", "cannot write " + path.string());
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint64_t counts[2] = {input.below(64), input.below(256)};
    decimate::Options options;
    options.targetFaces = input.byte();
    options.keepBorders = input.byte() & 1;
    const std::uint8_t flags = input.byte();
    if (flags & 2)
        options.maxError = input.byte() / 16.0;
    std::vector<std::uint32_t> owners(counts[0]);
    std::vector<Vec3> positions(counts[0]);
    for (std::uint64_t v = 0; v < counts[0]; ++v)
    {
        const std::uint8_t kind = input.byte();
        owners[v] = kind % 3 == 0 ? decimate::None : kind % 3 == 1 ? 0 : decimate::StreamCutBit;
        float* p = &positions[v].x;
        for (int k = 0; k < 3; ++k)
        {
            const std::uint8_t b = input.byte();
            if (flags & 1)
            {
                const std::uint32_t bits = 0x3f800000u | (std::uint32_t{b} << 23);
                std::memcpy(&p[k], &bits, sizeof bits);
            }
            else
                p[k] = static_cast<float>(b % 16);
        }
    }
    const std::size_t used =
        size - std::min(size, static_cast<std::size_t>(5 + (flags & 2 ? 1 : 0) + counts[0] * 4));
    const std::filesystem::path folder = FuzzScratch::Path() / "spill";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    WriteFile(folder / "mesh", counts, sizeof counts);
    WriteFile(folder / "positions", positions.data(), positions.size() * sizeof(Vec3));
    WriteFile(folder / "owners", owners.data(), owners.size() * sizeof(std::uint32_t));
    WriteFile(folder / "block-0", data + (size - used), used);

    if (!decimate::SimplifyStreamBlockFile(folder.string(), 0, options))
        return 0;
    std::vector<unsigned char> result;
    if (!ReadRecords((folder / "result-0").string(), 1, result))
        FuzzFailure("the block", "its result cannot be read back");
    // The result's layout: four counts' worth of header (survivors, moved, removed, error),
    // then the faces as spilled, the moved vertices and their positions.
    constexpr std::size_t Header = 4 * 8;
    if (result.size() < Header)
        FuzzFailure("the block", "its result is shorter than its header");
    std::uint64_t survivors = 0;
    std::uint64_t moved = 0;
    std::memcpy(&survivors, result.data(), 8);
    std::memcpy(&moved, result.data() + 8, 8);
    if (result.size() !=
        Header + survivors * sizeof(decimate::StreamFace) + moved * (4 + sizeof(Vec3)))
        FuzzFailure("the block", "its result's size does not match its counts");
    for (std::uint64_t j = 0; j < survivors; ++j)
    {
        decimate::StreamFace face;
        std::memcpy(&face, result.data() + Header + j * sizeof face, sizeof face);
        const decimate::Triangle& t = face.corners;
        if (t[0] >= counts[0] || t[1] >= counts[0] || t[2] >= counts[0] || t[0] == t[1] ||
            t[1] == t[2] || t[0] == t[2])
            FuzzFailure("the block", "a surviving face names a vertex twice or one not there");
    }
    for (std::uint64_t k = 0; k < moved; ++k)
    {
        std::uint32_t v = 0;
        std::memcpy(&v, result.data() + Header + survivors * sizeof(decimate::StreamFace) + k * 4,
                    4);
        if (v >= counts[0] || (owners[v] & decimate::StreamCutBit) != 0)
            FuzzFailure("the block", "it moved a vertex on its cut or one not there");
    }
    return 0;
}
