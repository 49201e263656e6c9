#include <assimp/BaseImporter.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/asset_mesh.h"
#include "io/mesh_readers.h"

namespace
{

std::uint32_t LittleWord(std::string_view bytes, std::size_t at)
{
    std::uint32_t word = 0;
    for (int k = 3; k >= 0; --k) word = word << 8 | static_cast<unsigned char>(bytes[at + k]);
    return word;
}

bool IsBase64(std::string_view text)
{
    const std::size_t last = text.find_last_not_of('=');
    const std::size_t padding =
        last == std::string_view::npos ? text.size() : text.size() - 1 - last;
    if (text.size() % 4 != 0 || padding > 2)
        return false;
    text.remove_suffix(padding);
    return std::all_of(text.begin(), text.end(),
                       [](char c)
                       {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '+' || c == '/';
                       });
}

// The library also leaks on a data URI whose part before the comma ("data:", the media type and
// its parameters, ";base64") takes 127 characters or more (found by fuzzing); the media types of
// glTF buffers and images are a few dozen characters at most.
constexpr std::size_t MaxDataUriHead = 127;

// The library leaks what it decoded of a data URI that is not base64 (found by fuzzing), so
// every data URI of the buffers and images is checked first. Version 1 keeps them in objects by
// name, version 2 in arrays. The JSON must parse, its strings in UTF-8 as glTF asks: what does
// not parse cannot be checked.
//
// A buffer in a file of its own must be a regular file where it names one: the library would
// wait for ever on a named pipe. Names that do not exist as written (percent-encoded ones) are
// left to the library.
std::string JsonProblem(std::string_view text, const std::filesystem::path& directory,
                        MeshSoup& soup, bool& quantised)
{
    nlohmann::json json;
    try
    {
        json = nlohmann::json::parse(text);
    }
    catch (const nlohmann::json::parse_error& error)
    {
        return "its JSON does not parse at byte " + std::to_string(error.byte);
    }
    catch (const nlohmann::json::exception&)
    {
        // A number beyond a double.
        return "its JSON does not parse";
    }
    if (!json.is_object())
        return "its JSON is not an object";
    // The library reads quantised positions as if they were floats (KHR_mesh_quantization).
    const auto required = json.find("extensionsRequired");
    quantised =
        required != json.end() && required->is_array() &&
        std::find(required->begin(), required->end(), "KHR_mesh_quantization") != required->end();
    // The library places skinned and morphed meshes in their rest pose and drops the rest: say so.
    const auto skins = json.find("skins");
    soup.skins = skins != json.end() && skins->is_array() && !skins->empty();
    const auto meshes = json.find("meshes");
    for (const nlohmann::json& mesh :
         meshes != json.end() && meshes->is_array() ? *meshes : nlohmann::json::array())
    {
        const auto primitives = mesh.is_object() ? mesh.find("primitives") : mesh.end();
        if (primitives == mesh.end() || !primitives->is_array())
            continue;
        for (const nlohmann::json& primitive : *primitives)
            soup.morphTargets =
                soup.morphTargets || (primitive.is_object() && primitive.contains("targets"));
    }
    for (const char* list : {"buffers", "images"})
    {
        const auto found = json.find(list);
        if (found == json.end() || !found->is_structured())
            continue;
        for (const nlohmann::json& item : *found)
        {
            const auto uri = item.is_object() ? item.find("uri") : item.end();
            if (uri == item.end() || !uri->is_string())
                continue;
            const std::string_view data = uri->get_ref<const std::string&>();
            if (!data.starts_with("data:"))
            {
                std::error_code error;
                const auto status = std::filesystem::status(directory / data, error);
                if (list == std::string_view("buffers") && std::filesystem::exists(status) &&
                    !std::filesystem::is_regular_file(status))
                    return "its buffer file " + std::string(data) + " is not a regular file";
                continue;
            }
            const std::size_t comma = data.find(',');
            if (comma == std::string_view::npos || !data.substr(0, comma).ends_with(";base64") ||
                !IsBase64(data.substr(comma + 1)))
                return std::string("a data URI of its ") + list + " is not base64";
            if (comma >= MaxDataUriHead)
                return std::string("a data URI of its ") + list + " has too long a media type";
        }
    }
    return "";
}

// When no reader of its extension takes a file, the library tries every reader on its content
// (a ".gltf" of OBJ lines went to the OBJ reader, which leaked, found by fuzzing): only the glTF
// readers may read it.
bool GltfReaderTakes(const Assimp::Importer& importer, const std::string& path)
{
    for (std::size_t k = 0; k < importer.GetImporterCount(); ++k)
    {
        std::istringstream extensions(importer.GetImporterInfo(k)->mFileExtensions);
        for (std::string extension; extensions >> extension;)
        {
            if ((extension == "gltf" || extension == "glb") &&
                importer.GetImporter(k)->CanRead(path, importer.GetIOHandler(), false))
                return true;
        }
    }
    return false;
}

}  // namespace

// The library allocates what a GLB header and its chunk headers claim before it reads the
// data (a 600-byte file asking for 2.6 GB was found by fuzzing), so the container is checked
// against the file first: the declared length fits the file, and each chunk (version 2) or the
// content (version 1) fits the declared length.

std::string GlbChunks(std::string_view bytes, std::string_view& json, std::string_view& binary)
{
    binary = {};
    if (bytes.size() < 12)
        return "truncated in its GLB header";
    const std::uint32_t version = LittleWord(bytes, 4);
    const std::uint64_t length = LittleWord(bytes, 8);
    if (length > bytes.size())
        return "truncated: the GLB header gives " + std::to_string(length) +
               " bytes, the file has " + std::to_string(bytes.size());
    if (version == 1)
    {
        if (length < 20 || 20 + std::uint64_t{LittleWord(bytes, 12)} > length)
            return "the GLB content does not fit the length its header gives";
        json = bytes.substr(20, LittleWord(bytes, 12));
        return "";
    }
    if (version != 2)
        return "GLB version " + std::to_string(version) + " is not read";
    for (std::uint64_t at = 12; at < length; at += 8 + std::uint64_t{LittleWord(bytes, at)})
    {
        if (length - at < 8 || LittleWord(bytes, at) > length - at - 8)
            return "a GLB chunk at byte " + std::to_string(at) +
                   " does not fit the length its header gives";
        if (at == 12)
            json = bytes.substr(20, LittleWord(bytes, 12));
        // The binary chunk, if any, is the second ("BIN\0").
        if (at > 12 && binary.empty() && bytes.substr(at + 4, 4) == std::string_view("BIN\0", 4))
            binary = bytes.substr(at + 8, LittleWord(bytes, at));
    }
    return "";
}

bool ReadGltf(const std::string& path, std::string_view bytes, MeshSoup& soup, std::string& problem)
{
    std::string_view json = bytes;
    if (bytes.starts_with("glTF"))
    {
        std::string_view binary;
        problem = GlbChunks(bytes, json, binary);
        if (!problem.empty())
            return false;
    }
    bool quantised = false;
    problem = JsonProblem(json, std::filesystem::path(path).parent_path(), soup, quantised);
    if (!problem.empty())
        return false;
    if (quantised)
    {
        // The asset reader takes the quantised types; its soup is this reader's, placed alike.
        AssetSoup asset;
        if (!ReadGltfAsset(path, bytes, soup, asset, problem))
            return false;
        const AssetLayout& layout = asset.tables.layout;
        soup.textureCoordinates = layout.texCoordSets > 0;
        soup.normals = layout.normals;
        soup.colours = layout.colours;
        return true;
    }
    Assimp::Importer importer;
    if (!GltfReaderTakes(importer, path))
    {
        problem = "it is not a glTF file the glTF reader takes";
        return false;
    }
    // Validation first: without it the library's triangulation crashes on some truncated files.
    // The scene places its meshes through the node transforms.
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_ValidateDataStructure | aiProcess_Triangulate |
                                    aiProcess_PreTransformVertices);
    if (scene == nullptr)
    {
        problem = importer.GetErrorString();
        return false;
    }
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    {
        const aiMesh& part = *scene->mMeshes[m];
        const auto base = static_cast<std::uint32_t>(soup.positions.size());
        for (unsigned i = 0; i < part.mNumVertices; ++i)
        {
            const aiVector3D& p = part.mVertices[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            {
                problem = "a position is not finite";
                return false;
            }
            soup.positions.push_back({p.x, p.y, p.z});
        }
        soup.textureCoordinates = soup.textureCoordinates || part.HasTextureCoords(0);
        soup.normals = soup.normals || part.HasNormals();
        soup.colours = soup.colours || part.HasVertexColors(0);
        std::vector<std::uint32_t> corners;
        for (unsigned f = 0; f < part.mNumFaces; ++f)
        {
            const aiFace& face = part.mFaces[f];
            // Points and lines are not surface.
            if (face.mNumIndices < 3)
                continue;
            corners.assign(face.mIndices, face.mIndices + face.mNumIndices);
            for (std::uint32_t& corner : corners) corner += base;
            AddPolygon(soup, corners);
        }
    }
    return true;
}
