// The level of a stream after a number of splits, as the C++ reader makes it: face and vertex
// counts and FNV-1a hashes of the positions (float32) and the corners (uint32), little-endian,
// in index order, the same hashes the page's test handle gives for its own level.
//
//   stream_digest STREAM LEVEL...   one line "level faces vertices positionsHash facesHash" each

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/stream_format.h"
#include "support/stream_coarsen.h"

namespace
{

std::uint32_t Fnv(const void* data, std::size_t bytes)
{
    std::uint32_t hash = 0x811c9dc5u;
    const auto* at = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) hash = (hash ^ at[i]) * 0x01000193u;
    return hash;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: stream_digest STREAM LEVEL...\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    StreamReader reader;
    if (!reader.Read(bytes) || !reader.complete())
        return 1;
    for (int a = 2; a < argc; ++a)
    {
        const std::size_t level = std::strtoul(argv[a], nullptr, 10);
        std::vector<Vec3> positions;
        std::vector<std::uint32_t> faces;
        CoarsenStream(reader, level, positions, faces);
        std::printf("%zu %zu %zu %u %u\n", level, faces.size() / 3, positions.size(),
                    Fnv(positions.data(), positions.size() * sizeof(Vec3)),
                    Fnv(faces.data(), faces.size() * sizeof(std::uint32_t)));
    }
    return 0;
}
