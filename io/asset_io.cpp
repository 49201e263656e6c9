/*
 * Moves meshes with their materials, parts and attributes between files and AssetMesh, picking the
 * reader or writer by the file name. On import the reader fills a MeshSoup and an AssetSoup,
 * BuildAssetMesh joins them, and the parts to be passed through are then stamped with fingerprints
 * of their faces. The stamps travel inside the kept glTF JSON in the mesh's tables, which export
 * consults again to tell what another format would lose. Failures are reported and return false;
 * losses only warn. Further functions build meshes from in-memory ones and supply image files,
 * material names and number text for output.
 */
#include "io/asset_io.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "io/asset_gltf.h"
#include "io/asset_writers.h"
#include "io/atomic_file.h"
#include "io/mesh_formats.h"
#include "io/mesh_readers.h"
#include "mesh/indexed_mesh.h"
#include "mesh/mesh.h"
#include "mesh/messages.h"

namespace
{

bool ReadWhole(const std::string& path, std::string& bytes)
{
    // Cleared so that a value found afterwards comes from this read; ImportAsset prints it as the
    // reason.
    errno = 0;
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open())
        return false;
    bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    return !input.bad();
}

// The attributes the soup noted that the layout does not carry.
std::string NotKept(const MeshSoup& soup, const AssetSoup& asset)
{
    const AssetLayout& layout = asset.tables.layout;
    std::string text;
    const auto add = [&text](const std::string& what)
    { text += (text.empty() ? "" : ", ") + what; };
    // The soup's flag says the file had the attribute, the layout says whether the asset carries
    // it; only a difference between them is reported.
    if (soup.textureCoordinates && layout.texCoordSets == 0)
        add("texture coordinates");
    if (soup.normals && !layout.normals)
        add("normals");
    if (soup.colours && !layout.colours)
        add("colours");
    for (const std::string& note : asset.notes) add(note);
    return text;
}

// Each part that passes through gets the fingerprint of its faces as read (PassedFacesKey).
void StampPassedFaces(AssetMesh& mesh)
{
    // Without a kept glTF document no part can pass through, and parsing an empty string would
    // throw.
    if (mesh.tables.gltfJson.empty())
        return;
    nlohmann::json doc = nlohmann::json::parse(mesh.tables.gltfJson);
    const std::vector<std::uint8_t> passed = PassedThroughParts(doc, mesh.tables.parts);
    // With nothing to stamp, the kept text stays exactly as it is instead of being parsed and
    // dumped anew.
    if (std::find(passed.begin(), passed.end(), 1) == passed.end())
        return;
    // Taken from the built mesh, not from the soup, so the same function run later on unchanged
    // faces gives the same text.
    const std::vector<std::string> prints = PartFingerprints(mesh);
    nlohmann::json stamps = nlohmann::json::object();
    for (std::size_t p = 0; p < passed.size(); ++p)
    {
        if (passed[p])
            stamps[std::to_string(p)] = prints[p];
    }
    doc[PassedFacesKey] = stamps;
    mesh.tables.gltfJson = doc.dump();
}

}  // namespace

bool IsAssetFormat(const std::string& path)
{
    const auto format = FormatOfName(path);
    // An unrecognised name gives an empty optional, which must be tested before the value is read.
    return format && *format != MeshFormat::Line && *format != MeshFormat::Progressive;
}

bool IsWritableAssetFormat(const std::string& path)
{
    // Narrower than IsAssetFormat: OFF, for one, can be imported but not written.
    const auto format = FormatOfName(path);
    return format && (*format == MeshFormat::Obj || *format == MeshFormat::Ply ||
                      *format == MeshFormat::Gltf);
}

bool ImportAsset(const std::string& path, AssetMesh& mesh)
{
    const auto format = FormatOfName(path);
    std::string bytes;
    // The format test also guarantees that format holds a value for the switch below.
    if (!IsAssetFormat(path) || !ReadWhole(path, bytes))
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(),
            errno != 0 ? std::strerror(errno) : "not a format for assets");
        return false;
    }
    MeshSoup soup;
    AssetSoup asset;
    std::error_code error;
    // The overload with an error code gives an empty path on failure instead of throwing, and the
    // directory is then empty too.
    asset.tables.sourceDirectory =
        std::filesystem::absolute(std::filesystem::path(path), error).parent_path().string();
    std::string problem;
    bool read = false;
    switch (*format)
    {
        case MeshFormat::Obj:
            read = ReadObj(bytes, soup, problem, &asset);
            break;
        case MeshFormat::Ply:
            read = ReadPly(bytes, soup, problem, &asset);
            break;
        case MeshFormat::Gltf:
        {
            // For a file of nothing but white space the search gives npos. Cut to the size, it is
            // a position compare accepts and finds unequal to "{"; npos itself would make compare
            // throw.
            const std::size_t start = std::min(bytes.find_first_not_of(" \t\r\n"), bytes.size());
            problem = bytes.starts_with("glTF") || bytes.compare(start, 1, "{") == 0
                          ? ""
                          : "its content is not the format its extension names";
            // The reader runs only if the content looked like glTF; otherwise problem already
            // holds the message.
            read = problem.empty() && ReadGltfAsset(path, bytes, soup, asset, problem);
            break;
        }
        default:
        {
            // Positions only: the wedges carry nothing.
            std::uint64_t count = 0;
            // What is not OFF is tried as STL if it is binary STL or contains "solid" anywhere.
            // Failing both, the comma expression sets the message and yields false.
            read = *format == MeshFormat::Off ? ReadOff(bytes, soup, problem)
                   : IsBinaryStl(bytes, count) || bytes.find("solid") != std::string::npos
                       ? ReadStl(bytes, soup, problem)
                       : (problem = "its content is not the format its extension names", false);
            // These readers are not given the asset, so the per-face lists are filled here, one
            // entry per triangle, each saying that the face has no material and no part.
            asset.faceMaterial.assign(soup.triangles.size(), NoIndex);
            asset.facePart.assign(soup.triangles.size(), NoIndex);
        }
    }
    if (!read)
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    // Must come before the next statement, which moves asset away.
    const std::string notKept = NotKept(soup, asset);
    const std::size_t dropped = BuildAssetMesh(soup, std::move(asset), mesh);
    // Needs the final faces and the tables, so it can only follow BuildAssetMesh.
    StampPassedFaces(mesh);
    if (!notKept.empty())
        std::fprintf(stderr, "WARN: %s: %s not kept\n", path.c_str(), notKept.c_str());
    if (dropped > 0)
        std::fprintf(stderr, "WARN: %s: %zu faces with a repeated corner dropped\n", path.c_str(),
                     dropped);
    return true;
}

AssetMesh AssetOfMesh(const Mesh& mesh)
{
    std::vector<const Vertex*> ordered(mesh.vertices.begin(), mesh.vertices.end());
    // Vertices are numbered by ascending id, not by list position: ids 10, 3, 7 get numbers 2, 0,
    // 1. The stable sort keeps list order among equal ids, so the result is repeatable.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Vertex* a, const Vertex* b) { return a->id < b->id; });
    MeshSoup soup;
    std::unordered_map<const Vertex*, std::uint32_t> number;
    for (const Vertex* vertex : ordered)
    {
        number.emplace(vertex, static_cast<std::uint32_t>(soup.positions.size()));
        soup.positions.push_back(vertex->position);
    }
    // Faces keep the order of the mesh's list. Each corner must be one of mesh.vertices, since
    // at() throws for a vertex the map does not hold.
    for (const Face* face : mesh.faces)
        soup.triangles.push_back({number.at(face->vertices[0]), number.at(face->vertices[1]),
                                  number.at(face->vertices[2])});
    AssetSoup asset;
    asset.faceMaterial.assign(soup.triangles.size(), NoIndex);
    asset.facePart.assign(soup.triangles.size(), NoIndex);
    AssetMesh out;
    // The count of dropped faces is ignored, so the result may have fewer faces than the mesh.
    BuildAssetMesh(soup, std::move(asset), out);
    return out;
}

AssetMesh AssetOfIndexedMesh(const IndexedMesh& mesh)
{
    // Serves twice: first as a mark, 0 for a used position and NoIndex for an unused one, then as
    // the position's new number. With four positions and the one triangle (0,2,3), position 1 is
    // left out and 0, 2, 3 become 0, 1, 2. The triangles must index into positions, which is not
    // checked.
    std::vector<std::uint32_t> number(mesh.positions.size(), NoIndex);
    for (const auto& t : mesh.triangles)
    {
        for (const std::uint32_t v : t) number[v] = 0;
    }
    AssetMesh out;
    for (std::size_t v = 0; v < mesh.positions.size(); ++v)
    {
        if (number[v] == NoIndex)
            continue;
        number[v] = static_cast<std::uint32_t>(out.positions.size());
        // One wedge per vertex, with the same number.
        out.wedgeVertex.push_back(number[v]);
        out.positions.push_back(mesh.positions[v]);
    }
    for (const auto& t : mesh.triangles)
        out.triangles.push_back({number[t[0]], number[t[1]], number[t[2]]});
    // Wedge and vertex numbers agree, so the corners are the triangles themselves. BuildAssetMesh
    // is not used here, and a triangle with a repeated corner is kept.
    out.corners = out.triangles;
    out.faceMaterial.assign(out.triangles.size(), NoIndex);
    out.facePart.assign(out.triangles.size(), NoIndex);
    return out;
}

bool WriteAssetFile(const std::string& path, const AssetMesh& mesh)
{
    const auto format = FormatOfName(path);
    if (!IsWritableAssetFormat(path))
    {
        Say("ERROR: Cannot write %s: not a format for assets (.obj, .ply, .gltf, .glb)\n",
            path.c_str());
        return false;
    }
    // What the format has no place for, said once.
    const AssetLayout& layout = mesh.tables.layout;
    std::string lost;
    // Only glTF takes more than one set; a single set brings no warning.
    if (*format != MeshFormat::Gltf && layout.texCoordSets > 1)
        lost = "texture-coordinate sets after the first";
    if (*format == MeshFormat::Obj && layout.colours)
        lost += (lost.empty() ? "" : ", ") + std::string("colours");
    if (*format != MeshFormat::Gltf && !mesh.tables.gltfJson.empty())
    {
        // Parsed without exceptions: broken text gives a discarded value that is not an object, so
        // the checks below find nothing and writing goes on.
        const auto doc = nlohmann::json::parse(mesh.tables.gltfJson, nullptr, false);
        // An empty list counts as absent, so "skins": [] brings no warning.
        const auto has = [&doc](const char* key)
        { return doc.is_object() && doc.contains(key) && !doc[key].empty(); };
        // A primitive with morph targets always passes through.
        const bool morphed =
            std::any_of(mesh.tables.parts.begin(), mesh.tables.parts.end(),
                        [&doc](const AssetPart& part)
                        {
                            // Null when the part names no primitive of the document; such a part
                            // does not count as morphed.
                            const nlohmann::json* primitive = PrimitiveOfPart(doc, part);
                            return primitive != nullptr && primitive->is_object() &&
                                   primitive->contains("targets");
                        });
        // Skinned and morphed meshes are written in their rest pose.
        for (const auto& [present, name] :
             {std::pair{has("skins"), "skins"}, std::pair{morphed, "morph targets"},
              std::pair{has("animations"), "animations"}})
        {
            if (present)
                lost += (lost.empty() ? "" : ", ") + std::string(name);
        }
    }
    if (!lost.empty())
        std::fprintf(stderr, "WARN: %s: %s not written\n", path.c_str(), lost.c_str());
    if (*format == MeshFormat::Obj)
        return WriteAssetObj(path, mesh);
    if (*format == MeshFormat::Ply)
        return WriteAssetPly(path, mesh);
    // Both glTF spellings share one format, so the extension decides between them, whatever its
    // case: "A.GLB" sets the flag as "a.glb" does. The lambda takes an unsigned char because
    // tolower is undefined for negative values.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return WriteAssetGltf(path, mesh, extension == ".glb");
}

std::vector<std::uint8_t> PassedThroughParts(const AssetTables& tables)
{
    if (tables.gltfJson.empty())
        return std::vector<std::uint8_t>(tables.parts.size(), 0);
    // A document that does not parse gives 0 for every part, as GltfItem then finds no node.
    return PassedThroughParts(nlohmann::json::parse(tables.gltfJson, nullptr, false), tables.parts);
}

// Hashes, per part, the corner positions of its faces in face and corner order. Vertex numbers do
// not enter, so renumbering vertices changes nothing, while moving a corner, reordering faces or
// rotating a face's corners gives a different sequence. A part without faces keeps the starting
// value.
std::vector<std::string> PartFingerprints(const AssetMesh& mesh)
{
    std::vector<std::uint64_t> hash(mesh.tables.parts.size(), 0xcbf29ce484222325ull);
    for (std::size_t f = 0; f < mesh.triangles.size() && f < mesh.facePart.size(); ++f)
    {
        const std::uint32_t part = mesh.facePart[f];
        // A face whose part number is outside the table enters no fingerprint.
        if (part >= hash.size())
            continue;
        for (const std::uint32_t v : mesh.triangles[f])
            for (const float c : {mesh.positions[v].x, mesh.positions[v].y, mesh.positions[v].z})
            {
                // Adding 0.0f turns -0.0f into +0.0f, so the two equal zeros hash alike; other
                // finite values keep their bits.
                const auto bits = std::bit_cast<std::uint32_t>(c + 0.0f);
                // Shifting takes the bytes from the lowest up, which makes the hash independent of
                // the machine's byte order.
                for (int k = 0; k < 4; ++k)
                    hash[part] = (hash[part] ^ ((bits >> (8 * k)) & 0xffu)) * 0x100000001b3ull;
            }
    }
    std::vector<std::string> text;
    for (const std::uint64_t h : hash) text.push_back(std::to_string(h));
    return text;
}

std::string OutputDirectory(const std::string& path)
{
    std::error_code error;
    // Normalising works on the text alone, so the file need not exist and symbolic links are not
    // followed. From /w, "out/../a.obj" gives "/w".
    return std::filesystem::absolute(std::filesystem::path(path), error)
        .lexically_normal()
        .parent_path()
        .string();
}

std::string ImageReference(const AssetTables&, const AssetImage& image,
                           const std::string& outputDirectory)
{
    const std::filesystem::path file = std::filesystem::path(image.path).lexically_normal();
    // Both sides should be absolute and normalised, as OutputDirectory makes its result:
    // /w/tex/a.png seen from /w/out is ../tex/a.png. The result is empty when no relative path
    // exists, as between two Windows drives, and the image's own path is used instead.
    const std::filesystem::path relative = file.lexically_relative(outputDirectory);
    return relative.empty() ? file.generic_string() : relative.generic_string();
}

std::string ImageExtension(const AssetImage& image)
{
    if (image.mimeType == "image/png")
        return "png";
    if (image.mimeType == "image/jpeg")
        return "jpg";
    if (image.mimeType == "image/webp")
        return "webp";
    // Any other type, an empty one included, still gets an extension, so the file can be named.
    return "bin";
}

bool WriteImageFiles(const std::string& path, const AssetTables& tables,
                     std::vector<std::string>& references)
{
    const std::string outputDirectory = OutputDirectory(path);
    const std::string stem = std::filesystem::path(path).stem().string();
    // On success there is one reference per image, in the order of the table, so an image's number
    // also finds its reference. On failure the list stops short, and image files written before
    // stay.
    references.clear();
    for (std::size_t i = 0; i < tables.images.size(); ++i)
    {
        const AssetImage& image = tables.images[i];
        if (!image.embedded)
        {
            references.push_back(ImageReference(tables, image, outputDirectory));
            continue;
        }
        // The image's number keeps names apart within one output: image 2, a PNG, of car.obj
        // becomes car_2.png.
        const std::string name = stem + "_" + std::to_string(i) + "." + ImageExtension(image);
        const std::string file = (std::filesystem::path(path).parent_path() / name).string();
        if (!WriteFileAtomically(file,
                                 [&image](std::FILE* out) {
                                     // A short write returns false and fails the export; an empty
                                     // image writes zero bytes and succeeds.
                                     return std::fwrite(image.bytes.data(), 1, image.bytes.size(),
                                                        out) == image.bytes.size();
                                 }))
            return false;
        // The bare name is enough because the file lies beside the output.
        references.push_back(name);
    }
    return true;
}

std::vector<std::string> UniqueMaterialNames(const AssetTables& tables)
{
    std::vector<std::string> names;
    std::unordered_set<std::string> taken;
    for (std::size_t m = 0; m < tables.materials.size(); ++m)
    {
        const std::string& given = tables.materials[m].name;
        const std::string base = given.empty() ? "material" + std::to_string(m) : given;
        std::string name = base;
        // insert reports whether the name was free, so the suffix grows until one is. Generated
        // names are taken too: "a", "a", "a_1" become "a", "a_1", "a_1_1".
        for (int k = 1; !taken.insert(name).second; ++k) name = base + "_" + std::to_string(k);
        names.push_back(name);
    }
    return names;
}

void AppendFloat(std::string& text, float value)
{
    char digits[32];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // float, with a point whatever the locale: 0.1f gives "0.1". 32 characters hold any float so
    // written. No terminating zero is added, so the end comes from result.ptr.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}
