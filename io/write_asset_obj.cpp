/*
 * Builds a whole mesh as Wavefront OBJ text in memory, with a material library beside it when the
 * mesh has materials, and then writes the files. Positions go out first, then the distinct texture
 * coordinates and normals found by walking the wedges, then the faces that refer to them by
 * number. The numbers given during the wedge walk are kept per wedge, so that walk must come
 * before the faces. Material names are settled once and shared by the library and the faces, so
 * the two agree.
 */
#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "io/asset_io.h"
#include "io/asset_writers.h"
#include "io/atomic_file.h"
#include "io/mesh_soup.h"

namespace
{

// The number ("1"-based) of each distinct pair or triple of floats, by its bits, in the order
// the wedges first have it.
class ValueNumbers
{
public:
    explicit ValueNumbers(std::size_t size) : size_(size) {}

    // The number of the values; appends a statement for new ones to the text.
    std::size_t number(const float* values, std::string& text, const char* keyword)
    {
        // The raw bytes are the key, so no tolerance applies: 0.0 and -0.0 get separate numbers,
        // while NaNs with the same bits share one.
        std::string key(reinterpret_cast<const char*>(values), size_ * sizeof(float));
        // The size is read before the insertion, so the first value gets 1 and the next new one 2.
        // For a value already present, emplace leaves the map alone and returns the earlier entry.
        const auto [at, added] = numbers_.emplace(std::move(key), numbers_.size() + 1);
        if (added)
        {
            text += keyword;
            for (std::size_t k = 0; k < size_; ++k)
            {
                text += ' ';
                AppendFloat(text, values[k]);
            }
            text += '\n';
        }
        return at->second;
    }

private:
    // Floats per value; number() reads this many from its pointer.
    std::size_t size_;
    std::unordered_map<std::string, std::size_t> numbers_;
};

bool IsPathStatement(std::string_view keyword)
{
    return keyword.starts_with("map_") || keyword == "bump" || keyword == "disp" ||
           keyword == "decal" || keyword == "refl";
}

// A material's statement as written beside the output: a file named last on a map statement is
// referred to from the output's directory.
std::string MaterialLine(const AssetTables& tables, const std::string& line,
                         const std::string& outputDirectory)
{
    LineWords words(line);
    std::string_view keyword;
    words.next(keyword);
    const std::size_t last = line.find_last_of(" \t");
    // Statements with no file to redirect, and those whose output lands in the source directory,
    // stay exactly as read.
    if (!IsPathStatement(keyword) || last == std::string::npos ||
        tables.sourceDirectory == outputDirectory)
        return line;
    // For "map_Kd wood.png" the last blank is at 6, so the name is "wood.png", joined to the
    // source directory. An absolute name replaces that directory in the join.
    const AssetImage file = AssetImage::File(
        (std::filesystem::path(tables.sourceDirectory) / line.substr(last + 1)).string(),
        line.substr(last + 1));
    return line.substr(0, last + 1) + ImageReference(tables, file, outputDirectory);
}

std::string MaterialLibrary(const AssetMesh& mesh, const std::vector<std::string>& names,
                            const std::vector<std::string>& imageReferences,
                            const std::string& outputDirectory)
{
    const AssetTables& tables = mesh.tables;
    std::string text = "# meshlod\n";
    for (std::size_t m = 0; m < tables.materials.size(); ++m)
    {
        const AssetMaterial& material = tables.materials[m];
        text += "newmtl " + names[m] + "\n";
        // Statements kept from a source library win over the derived ones below, which are then
        // skipped for this material.
        if (!material.mtlLines.empty())
        {
            for (const std::string& line : material.mtlLines)
                text += MaterialLine(tables, line, outputDirectory) + "\n";
            continue;
        }
        text += "Kd";
        for (int k = 0; k < 3; ++k)
        {
            text += ' ';
            AppendFloat(text, material.baseColour[k]);
        }
        text += '\n';
        if (material.baseColour[3] != 1.0f)
        {
            text += "d ";
            AppendFloat(text, material.baseColour[3]);
            text += '\n';
        }
        // The references are indexed by image, not by material, so the list must be filled before
        // this is called.
        if (material.baseColourImage != NoIndex)
            text += "map_Kd " + imageReferences[material.baseColourImage] + "\n";
    }
    return text;
}

bool WriteText(const std::string& path, const std::string& text)
{
    // A short write makes the callback return false, which reports the failure to the atomic
    // writer.
    return WriteFileAtomically(
        path, [&text](std::FILE* file)
        { return std::fwrite(text.data(), 1, text.size(), file) == text.size(); });
}

std::string Number(std::size_t value)
{
    return std::to_string(value);
}

}  // namespace

bool WriteAssetObj(const std::string& path, const AssetMesh& mesh)
{
    const AssetTables& tables = mesh.tables;
    const AssetLayout& layout = tables.layout;
    const std::string outputDirectory = OutputDirectory(path);
    std::string text = "# meshlod\n";
    std::string library;
    if (!tables.materials.empty())
    {
        const std::filesystem::path mtl = std::filesystem::path(path).replace_extension(".mtl");
        library = mtl.string();
        text += "mtllib " + mtl.filename().string() + "\n";
    }
    for (const Vec3& p : mesh.positions)
    {
        text += "v ";
        AppendFloat(text, p.x);
        text += ' ';
        AppendFloat(text, p.y);
        text += ' ';
        AppendFloat(text, p.z);
        text += '\n';
    }
    // Texture coordinates and normals numbered per distinct value, in wedge order.
    ValueNumbers uvNumbers(2);
    ValueNumbers normalNumbers(3);
    std::vector<std::size_t> uvOf(mesh.WedgeCount());
    std::vector<std::size_t> normalOf(mesh.WedgeCount());
    for (std::uint32_t w = 0; w < mesh.WedgeCount(); ++w)
    {
        const float* values = mesh.Values(w);
        if (layout.texCoordSets > 0)
        {
            const float* uv = values + layout.TexCoordOffset(0);
            // V is converted to a bottom-left origin before numbering, so the number belongs to
            // the pair as written.
            const float own[2] = {uv[0], TexCoordV(tables, TexCoordOrigin::BottomLeft, uv[1])};
            uvOf[w] = uvNumbers.number(own, text, "vt");
        }
        if (layout.normals)
            normalOf[w] = normalNumbers.number(values, text, "vn");
    }
    const std::vector<std::string> names = UniqueMaterialNames(tables);
    // A group statement where the group's name changes: parts of one name are one group.
    const std::string* group = nullptr;
    // Starting at NoIndex means leading faces without a material get no usemtl; "(none)" appears
    // only once a material has been in use.
    std::uint32_t material = NoIndex;
    for (std::size_t f = 0; f < mesh.triangles.size(); ++f)
    {
        const std::uint32_t part = mesh.facePart[f];
        // Names are compared, not part indices, so neighbouring parts with equal names do not
        // repeat the statement.
        if (part != NoIndex && (group == nullptr || *group != tables.parts[part].name))
        {
            group = &tables.parts[part].name;
            text += "g " + *group + "\n";
        }
        if (mesh.faceMaterial[f] != material)
            text += "usemtl " +
                    (mesh.faceMaterial[f] == NoIndex ? std::string("(none)")
                                                     : names[mesh.faceMaterial[f]]) +
                    "\n";
        material = mesh.faceMaterial[f];
        text += 'f';
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t w = mesh.corners[f][k];
            // Indices are zero-based here and one-based in the text, so vertex 0 is written as 1.
            text += ' ' + Number(mesh.triangles[f][k] + std::size_t{1});
            // With normals but no texture coordinates the middle field stays empty, giving "1//1";
            // with texture coordinates alone the corner is "1/1".
            if (layout.texCoordSets > 0 || layout.normals)
                text += '/' + (layout.texCoordSets > 0 ? Number(uvOf[w]) : "");
            if (layout.normals)
                text += '/' + Number(normalOf[w]);
        }
        text += '\n';
    }
    std::vector<std::string> imageReferences;
    // Order matters: writing the images fills the references that the library text needs. The mesh
    // file comes last, so a failure here returns before it is written, though images may already
    // be on disk.
    if (!library.empty() &&
        (!WriteImageFiles(path, tables, imageReferences) ||
         !WriteText(library, MaterialLibrary(mesh, names, imageReferences, outputDirectory))))
        return false;
    return WriteText(path, text);
}
