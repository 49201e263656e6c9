// meshoptimizer's simplifier (Debian's libmeshoptimizer-dev, 0.18) as a whole process, timed
// like a meshlod-cli run for bench/engine_peers.sh: read the mesh with our own readers, simplify,
// write the result. Not part of the tool: a peer to measure against.
//
//   meshopt_simplify IN RATIO OUT [TARGET_ERROR]
//
// IN is binary or text PLY, OBJ or OFF, read at the soup level (positions and triangles in file
// order, no welding: meshoptimizer wants one vertex per position, as `meshlod-cli convert`
// writes). OUT is binary PLY or OBJ, by its extension, holding only the vertices the result
// uses. The target is RATIO times the input's faces, rounded down, as `--ratio` asks of
// meshlod-cli. TARGET_ERROR is meshoptimizer's error limit relative to the mesh's extent; by
// default FLT_MAX, which never stops it, so that it goes to the face target as our tool does
// without --max-error (it may still stop short where its topology checks refuse every
// collapse). Prints nothing but errors.

#include <meshoptimizer.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "io/mesh_readers.h"
#include "io/mesh_soup.h"

static_assert(sizeof(Vec3) == 3 * sizeof(float));

namespace
{

bool EndsWith(const std::string& text, std::string_view end)
{
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i)
    {
        char c = text[text.size() - end.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != end[i])
            return false;
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok)
    {
        bytes.resize(static_cast<std::size_t>(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

bool ReadSoup(const std::string& path, MeshSoup& soup, std::string& problem)
{
    std::string bytes;
    if (!ReadFile(path, bytes))
    {
        problem = "cannot be read";
        return false;
    }
    if (EndsWith(path, ".ply"))
        return ReadPly(bytes, soup, problem);
    if (EndsWith(path, ".obj"))
        return ReadObj(bytes, soup, problem);
    if (EndsWith(path, ".off"))
        return ReadOff(bytes, soup, problem);
    problem = "is not PLY, OBJ or OFF";
    return false;
}

// The used vertices renumbered from 0 in the order the triangles first name them.
void Compact(const std::vector<Vec3>& positions, std::vector<unsigned>& indices,
             std::vector<Vec3>& used)
{
    std::vector<unsigned> number(positions.size(), ~0u);
    for (unsigned& index : indices)
    {
        if (number[index] == ~0u)
        {
            number[index] = static_cast<unsigned>(used.size());
            used.push_back(positions[index]);
        }
        index = number[index];
    }
}

bool WritePly(std::FILE* file, const std::vector<Vec3>& positions,
              const std::vector<unsigned>& indices)
{
    std::fprintf(file,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\n"
                 "property float y\nproperty float z\nelement face %zu\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 positions.size(), indices.size() / 3);
    // Floats in the machine's order, which is the header's on x86.
    bool ok =
        std::fwrite(positions.data(), sizeof(Vec3), positions.size(), file) == positions.size();
    // One record per face: the corner count, then three little-endian int32.
    std::vector<unsigned char> faces(indices.size() / 3 * 13);
    for (std::size_t f = 0; f < indices.size() / 3; ++f)
    {
        unsigned char* record = faces.data() + f * 13;
        record[0] = 3;
        for (int k = 0; k < 3; ++k)
            for (int b = 0; b < 4; ++b)
                record[1 + 4 * k + b] = static_cast<unsigned char>(
                    indices[f * 3 + static_cast<std::size_t>(k)] >> (8 * b));
    }
    return ok && std::fwrite(faces.data(), 1, faces.size(), file) == faces.size();
}

bool WriteObj(std::FILE* file, const std::vector<Vec3>& positions,
              const std::vector<unsigned>& indices)
{
    for (const Vec3& p : positions)
        std::fprintf(file, "v %.9g %.9g %.9g\n", static_cast<double>(p.x), static_cast<double>(p.y),
                     static_cast<double>(p.z));
    for (std::size_t i = 0; i < indices.size(); i += 3)
        std::fprintf(file, "f %u %u %u\n", indices[i] + 1, indices[i + 1] + 1, indices[i + 2] + 1);
    return std::ferror(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
    {
        std::fprintf(stderr,
                     "usage: meshopt_simplify IN.ply|obj|off RATIO OUT.ply|obj "
                     "[TARGET_ERROR]\n");
        return 1;
    }
    const std::string input = argv[1];
    const std::string output = argv[3];
    const double ratio = std::atof(argv[2]);
    const float targetError = argc == 5 ? std::strtof(argv[4], nullptr) : FLT_MAX;
    if (!(ratio >= 0.0 && ratio <= 1.0) || !(targetError >= 0.0f))
    {
        std::fprintf(stderr, "ERROR: RATIO must be in [0, 1] and TARGET_ERROR not negative\n");
        return 1;
    }
    if (!EndsWith(output, ".ply") && !EndsWith(output, ".obj"))
    {
        std::fprintf(stderr, "ERROR: %s: the output must be .ply or .obj\n", output.c_str());
        return 1;
    }

    MeshSoup soup;
    std::string problem;
    if (!ReadSoup(input, soup, problem))
    {
        std::fprintf(stderr, "ERROR: %s %s\n", input.c_str(), problem.c_str());
        return 1;
    }
    std::vector<unsigned> indices;
    indices.reserve(soup.triangles.size() * 3);
    for (const auto& triangle : soup.triangles)
        indices.insert(indices.end(), triangle.begin(), triangle.end());
    soup.triangles = {};

    const auto targetFaces =
        static_cast<std::size_t>(std::floor(ratio * static_cast<double>(indices.size() / 3)));
    std::vector<unsigned> simplified(indices.size());
    if (!indices.empty())
    {
        // Vec3 is three floats in a row, the layout meshoptimizer reads at its stride.
        const std::size_t count = meshopt_simplify(
            simplified.data(), indices.data(), indices.size(),
            reinterpret_cast<const float*>(soup.positions.data()), soup.positions.size(),
            sizeof(Vec3), targetFaces * 3, targetError, 0, nullptr);
        simplified.resize(count);
    }
    indices = {};

    std::vector<Vec3> used;
    Compact(soup.positions, simplified, used);
    std::FILE* file = std::fopen(output.c_str(), "wb");
    bool ok = file != nullptr;
    if (ok)
    {
        ok = EndsWith(output, ".ply") ? WritePly(file, used, simplified)
                                      : WriteObj(file, used, simplified);
        ok = std::fclose(file) == 0 && ok;
    }
    if (!ok)
    {
        std::fprintf(stderr, "ERROR: Cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
