#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/asset_mesh.h"
#include "io/mesh_readers.h"

namespace
{

// No index given: a corner without texture coordinates or normal.
constexpr long long Absent = -1;

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// An OBJ reader of our own: the library's reader hands back one vertex per face corner and
// loses the file's order, which the ids must follow. Only "v" and "f" build the mesh; with an
// asset soup, "vt", "vn", "usemtl", "g" and "o" and the material libraries are kept as well.
class ObjReader
{
public:
    explicit ObjReader(AssetSoup* asset) : asset_(asset) {}

    bool read(std::string_view text, MeshSoup& soup, std::string& problem)
    {
        std::size_t lineNumber = 0;
        std::vector<std::uint32_t> corners;
        while (!text.empty())
        {
            const std::string_view line = TakeLine(text);
            ++lineNumber;
            LineWords words(line);
            std::string_view keyword;
            if (!words.next(keyword))
                continue;
            bool ok = true;
            if (keyword == "v")
                ok = vertex(words, soup);
            else if (keyword == "f")
                ok = face(words, soup, corners);
            else if (keyword == "vt")
                ok = textureCoordinate(words, soup);
            else if (keyword == "vn")
                ok = normal(words, soup);
            else if (asset_ != nullptr)
                ok = assetStatement(keyword, line, problem);
            if (!ok)
            {
                if (problem.empty())
                    problem = "malformed line " + std::to_string(lineNumber);
                return false;
            }
        }
        for (const auto& triangle : soup.triangles)
        {
            for (const std::uint32_t corner : triangle)
            {
                if (corner >= soup.positions.size())
                {
                    problem = "a face names vertex " + std::to_string(corner + 1) + " of " +
                              std::to_string(soup.positions.size());
                    return false;
                }
            }
        }
        return asset_ == nullptr || finishAsset(soup, problem);
    }

private:
    bool vertex(LineWords& words, MeshSoup& soup)
    {
        Vec3 p;
        std::string_view word;
        if (!words.next(word) || !ParseFloat(word, p.x) || !words.next(word) ||
            !ParseFloat(word, p.y) || !words.next(word) || !ParseFloat(word, p.z))
            return false;
        int extra = 0;
        while (words.next(word)) ++extra;
        // "v x y z r g b" carries a colour; a fourth number alone is a weight.
        if (extra >= 3)
            soup.colours = true;
        soup.positions.push_back(p);
        return true;
    }

    // "vt u [v [w]]": u and v are kept (w of a 3D texture is not).
    bool textureCoordinate(LineWords& words, MeshSoup& soup)
    {
        soup.textureCoordinates = true;
        if (asset_ == nullptr)
            return true;
        float u = 0.0f;
        float v = 0.0f;
        std::string_view word;
        if (!words.next(word) || !ParseFloat(word, u) || (words.next(word) && !ParseFloat(word, v)))
            return false;
        texCoords_.push_back(u);
        texCoords_.push_back(v);
        return true;
    }

    bool normal(LineWords& words, MeshSoup& soup)
    {
        soup.normals = true;
        if (asset_ == nullptr)
            return true;
        std::string_view word;
        for (int k = 0; k < 3; ++k)
        {
            float c = 0.0f;
            if (!words.next(word) || !ParseFloat(word, c))
                return false;
            normals_.push_back(c);
        }
        return true;
    }

    // The zero-based number of a corner's index among count items; a negative one counts back.
    static bool Resolve(std::string_view index, long long count, long long& zeroBased)
    {
        long long value = 0;
        const auto result = std::from_chars(index.data(), index.data() + index.size(), value);
        if (result.ec != std::errc() || result.ptr != index.data() + index.size() || value == 0)
            return false;
        zeroBased = value > 0 ? value - 1 : count + value;
        return zeroBased >= 0 && zeroBased <= UINT32_MAX;
    }

    // Corners "i", "i/t", "i//n" or "i/t/n"; a negative i counts back from the latest vertex.
    bool face(LineWords& words, MeshSoup& soup, std::vector<std::uint32_t>& corners)
    {
        corners.clear();
        polygon_.clear();
        std::string_view word;
        while (words.next(word))
        {
            const std::size_t slash = word.find('/');
            long long zeroBased = 0;
            if (!Resolve(word.substr(0, slash), static_cast<long long>(soup.positions.size()),
                         zeroBased))
                return false;
            corners.push_back(static_cast<std::uint32_t>(zeroBased));
            if (asset_ != nullptr && !cornerAttributes(word, slash))
                return false;
        }
        if (corners.size() < 3)
            return false;
        AddPolygon(soup, corners);
        if (asset_ != nullptr)
        {
            // The fan AddPolygon made: corners 0, k - 1, k.
            for (std::size_t k = 2; k < polygon_.size(); ++k)
            {
                for (const std::size_t c : {std::size_t{0}, k - 1, k})
                    cornerIndices_.push_back(polygon_[c]);
                asset_->faceMaterial.push_back(material_);
                asset_->facePart.push_back(part_);
            }
        }
        return true;
    }

    // The texture-coordinate and normal numbers of one corner "i/t/n" into polygon_.
    bool cornerAttributes(std::string_view word, std::size_t slash)
    {
        std::array<long long, 2> indices{Absent, Absent};
        const std::array<long long, 2> counts{static_cast<long long>(texCoords_.size() / 2),
                                              static_cast<long long>(normals_.size() / 3)};
        for (int k = 0; k < 2 && slash != std::string_view::npos; ++k)
        {
            word.remove_prefix(slash + 1);
            slash = word.find('/');
            const std::string_view index = word.substr(0, slash);
            if (!index.empty() && !Resolve(index, counts[k], indices[k]))
                return false;
        }
        polygon_.push_back(indices);
        return true;
    }

    bool assetStatement(std::string_view keyword, std::string_view line, std::string& problem)
    {
        const std::string_view rest = Trimmed(line.substr(line.find(keyword) + keyword.size()));
        if (keyword == "usemtl")
        {
            material_ = materialNamed(std::string(rest));
        }
        else if (keyword == "g" || keyword == "o")
        {
            const std::string name(rest);
            const auto [at, added] =
                partByName_.emplace(name, static_cast<std::uint32_t>(asset_->tables.parts.size()));
            if (added)
                asset_->tables.parts.push_back(AssetPart{.name = name});
            part_ = at->second;
        }
        else if (keyword == "mtllib")
        {
            LineWords files(rest);
            for (std::string_view file; files.next(file);)
            {
                if (!readLibrary(std::string(file), problem))
                    return false;
            }
        }
        return true;
    }

    std::uint32_t materialNamed(const std::string& name)
    {
        const auto [at, added] = materialByName_.emplace(
            name, static_cast<std::uint32_t>(asset_->tables.materials.size()));
        if (added)
            asset_->tables.materials.push_back(AssetMaterial::Named(name));
        return at->second;
    }

    // Reads an MTL file beside the OBJ: each "newmtl" starts a material whose statements are
    // kept as read; "Kd" and "d" give the base colour, "map_Kd" the base colour image. A library
    // that cannot be read leaves its materials plain, with a note.
    bool readLibrary(const std::string& file, std::string& problem)
    {
        const std::filesystem::path path =
            std::filesystem::path(asset_->tables.sourceDirectory) / file;
        std::error_code error;
        std::ifstream input(path, std::ios::binary);
        const std::string text = std::filesystem::is_regular_file(path, error)
                                     ? std::string(std::istreambuf_iterator<char>(input),
                                                   std::istreambuf_iterator<char>())
                                     : std::string();
        if (!std::filesystem::is_regular_file(path, error) || input.bad())
        {
            asset_->notes.push_back("the materials of " + file + " (unreadable)");
            return true;
        }
        std::string_view rest = text;
        AssetMaterial* material = nullptr;
        for (std::size_t lineNumber = 1; !rest.empty(); ++lineNumber)
        {
            const std::string_view line = Trimmed(TakeLine(rest));
            LineWords words(line);
            std::string_view keyword;
            if (!words.next(keyword) || keyword.starts_with('#'))
                continue;
            if (keyword == "newmtl")
            {
                material = &asset_->tables.materials[materialNamed(
                    std::string(Trimmed(line.substr(keyword.size()))))];
                material->mtlLines.clear();
                continue;
            }
            if (material == nullptr)
                continue;
            material->mtlLines.emplace_back(line);
            if (!materialStatement(keyword, words, line, *material))
            {
                problem = "malformed line " + std::to_string(lineNumber) + " of " + file;
                return false;
            }
        }
        return true;
    }

    bool materialStatement(std::string_view keyword, LineWords& words, std::string_view line,
                           AssetMaterial& material)
    {
        // The forms of Kd and d other than plain numbers ("Kd spectral file", "d -halo 0.5")
        // leave the base colour as it is; the statement is kept either way.
        std::string_view word;
        if (keyword == "Kd")
        {
            std::array<float, 3> colour{};
            for (float& c : colour)
            {
                if (!words.next(word) || !ParseFloat(word, c))
                    return true;
            }
            std::copy(colour.begin(), colour.end(), material.baseColour.begin());
        }
        else if (keyword == "d")
        {
            float alpha = 1.0f;
            if (ParseFloat(line.substr(line.find_last_of(" \t") + 1), alpha))
                material.baseColour[3] = alpha;
        }
        else if (keyword == "map_Kd")
        {
            // Options come first; the file name is the last word.
            const std::string uri(line.substr(line.find_last_of(" \t") + 1));
            if (uri.empty() || uri == "map_Kd")
                return false;
            material.baseColourImage = imageOf(uri);
        }
        return true;
    }

    std::uint32_t imageOf(const std::string& uri)
    {
        auto& images = asset_->tables.images;
        for (std::uint32_t i = 0; i < images.size(); ++i)
        {
            if (images[i].uri == uri)
                return i;
        }
        images.push_back(AssetImage::File(
            (std::filesystem::path(asset_->tables.sourceDirectory) / uri).string(), uri));
        return static_cast<std::uint32_t>(images.size() - 1);
    }

    // The corners' values, once every "vt" and "vn" is known: the layout has normals when any
    // corner names one and a texture-coordinate set when any names one; a corner without takes
    // its face's normal and (0, 0).
    bool finishAsset(const MeshSoup& soup, std::string& problem)
    {
        AssetLayout& layout = asset_->tables.layout;
        for (const auto& indices : cornerIndices_)
        {
            layout.normals = layout.normals || indices[1] != Absent;
            layout.texCoordSets = indices[0] != Absent ? 1 : layout.texCoordSets;
        }
        const std::uint32_t stride = layout.Stride();
        asset_->cornerValues.assign(cornerIndices_.size() * stride, 0.0f);
        for (std::size_t c = 0; c < cornerIndices_.size(); ++c)
        {
            const auto [t, n] = cornerIndices_[c];
            float* values = asset_->cornerValues.data() + c * stride;
            if (t != Absent && static_cast<std::size_t>(t) >= texCoords_.size() / 2)
                return Fail(problem, "a face names texture coordinate", t, texCoords_.size() / 2);
            if (n != Absent && static_cast<std::size_t>(n) >= normals_.size() / 3)
                return Fail(problem, "a face names normal", n, normals_.size() / 3);
            if (layout.normals)
            {
                const auto& triangle = soup.triangles[c / 3];
                const Vec3 faceNormal =
                    ComputeFaceNormal(soup.positions[triangle[0]], soup.positions[triangle[1]],
                                      soup.positions[triangle[2]]);
                const float own[3] = {faceNormal.x, faceNormal.y, faceNormal.z};
                const float* given = n != Absent ? normals_.data() + 3 * n : own;
                std::copy(given, given + 3, values);
            }
            if (t != Absent)
                std::copy_n(texCoords_.data() + 2 * t, 2, values + layout.TexCoordOffset(0));
        }
        return true;
    }

    static bool Fail(std::string& problem, const std::string& what, long long index,
                     std::size_t count)
    {
        problem = what + " " + std::to_string(index + 1) + " of " + std::to_string(count);
        return false;
    }

    AssetSoup* asset_;
    std::vector<float> texCoords_;
    std::vector<float> normals_;
    std::vector<std::array<long long, 2>> polygon_;
    std::vector<std::array<long long, 2>> cornerIndices_;  // per soup corner: t, n
    std::unordered_map<std::string, std::uint32_t> materialByName_;
    std::unordered_map<std::string, std::uint32_t> partByName_;
    std::uint32_t material_ = NoIndex;
    std::uint32_t part_ = NoIndex;
};

}  // namespace

bool ReadObj(std::string_view text, MeshSoup& soup, std::string& problem, AssetSoup* asset)
{
    return ObjReader(asset).read(text, soup, problem);
}
