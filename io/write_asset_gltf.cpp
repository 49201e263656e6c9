#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "io/asset_gltf.h"
#include "io/asset_io.h"
#include "io/asset_writers.h"
#include "io/atomic_file.h"
#include "mesh/messages.h"

namespace
{

using Json = nlohmann::ordered_json;

constexpr int ArrayBuffer = ArrayBufferTarget;
constexpr int ElementArrayBuffer = ElementArrayBufferTarget;

// A normal further than this from unit length is scaled to it: the validator refuses normals
// that are not unit vectors, and one from a file that did not care is no worse for it.
constexpr double UnitTolerance = 1e-4;

// The JSON text, a byte that is not UTF-8 replaced by U+FFFD.
template <class J>
std::string Dump(const J& json)
{
    return json.dump(-1, ' ', false, J::error_handler_t::replace);
}

// A primitive to write: the faces of one part and one material, and the wedges they use,
// numbered by vertex and then wedge.
struct Primitive
{
    std::uint32_t part = NoIndex;
    std::uint32_t material = NoIndex;
    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> wedges;
};

// The output meshes: one per placed node (one in all for an input that was not glTF), each a
// list of primitives in the order of their first face.
struct Layout
{
    std::vector<std::uint32_t> nodeOfMesh;  // the input node, NoIndex for the one of non-glTF
    std::vector<std::vector<Primitive>> meshes;
};

// A part that passes through (passed, per part) is written whatever faces the mesh has of it
// (all of them, or none where reading dropped every one), so each gets its primitive, and the
// primitives of a mesh holding one go in the input's order (the parts').
Layout GroupFaces(const AssetMesh& mesh, const std::vector<std::uint8_t>& passed)
{
    Layout layout;
    std::map<std::uint32_t, std::size_t> meshOfNode;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::size_t, std::size_t>> at;
    for (std::uint32_t f = 0; f < mesh.triangles.size(); ++f)
    {
        const std::uint32_t part = mesh.facePart[f];
        const std::uint32_t node = part == NoIndex ? NoIndex : mesh.tables.parts[part].node;
        const auto [m, newMesh] = meshOfNode.emplace(node, layout.meshes.size());
        if (newMesh)
        {
            layout.meshes.emplace_back();
            layout.nodeOfMesh.push_back(node);
        }
        const auto [p, newPrimitive] =
            at.emplace(std::pair{part, mesh.faceMaterial[f]},
                       std::pair{m->second, layout.meshes[m->second].size()});
        if (newPrimitive)
            layout.meshes[m->second].push_back({part, mesh.faceMaterial[f], {}, {}});
        layout.meshes[p->second.first][p->second.second].faces.push_back(f);
    }
    for (std::uint32_t part = 0; part < passed.size(); ++part)
    {
        if (!passed[part])
            continue;
        const auto [m, newMesh] =
            meshOfNode.emplace(mesh.tables.parts[part].node, layout.meshes.size());
        if (newMesh)
        {
            layout.meshes.emplace_back();
            layout.nodeOfMesh.push_back(mesh.tables.parts[part].node);
        }
        std::vector<Primitive>& primitives = layout.meshes[m->second];
        if (std::none_of(primitives.begin(), primitives.end(),
                         [part](const Primitive& p) { return p.part == part; }))
            primitives.push_back({part, NoIndex, {}, {}});
        std::stable_sort(primitives.begin(), primitives.end(),
                         [](const Primitive& a, const Primitive& b) { return a.part < b.part; });
    }
    for (auto& primitives : layout.meshes)
        for (Primitive& primitive : primitives)
        {
            for (const std::uint32_t f : primitive.faces)
                primitive.wedges.insert(primitive.wedges.end(), mesh.corners[f].begin(),
                                        mesh.corners[f].end());
            std::sort(
                primitive.wedges.begin(), primitive.wedges.end(),
                [&mesh](std::uint32_t a, std::uint32_t b) {
                    return std::pair{mesh.wedgeVertex[a], a} < std::pair{mesh.wedgeVertex[b], b};
                });
            primitive.wedges.erase(std::unique(primitive.wedges.begin(), primitive.wedges.end()),
                                   primitive.wedges.end());
        }
    return layout;
}

// Percent-escapes what may not stand in a relative URI reference as it is; a colon too, which
// would make the first segment a scheme ("data:").
std::string EscapeUri(const std::string& text)
{
    std::string uri;
    for (const char c : text)
    {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || (c != '\0' && std::strchr("-._~/!$&'()*+,;=@", c) != nullptr))
        {
            uri += c;
            continue;
        }
        const char* hex = "0123456789ABCDEF";
        uri += '%';
        uri += hex[u >> 4];
        uri += hex[u & 15];
    }
    return uri;
}

// The extensions that store geometry another way name the input's buffer views and accessors,
// which are not written: the geometry read from the fallback the file had is written plainly.
// Quantisation stays where a primitive passes through, whose accessors may need it.
void DropGeometryExtensions(Json& doc, bool keepQuantisation)
{
    const auto drop = [](Json& object)
    {
        if (!object.is_object() || !object.contains("extensions") ||
            !object["extensions"].is_object())
            return;
        for (const std::string_view name : GeometryExtensions)
            object["extensions"].erase(std::string(name));
        if (object["extensions"].empty())
            object.erase("extensions");
    };
    for (const char* list : {"extensionsUsed", "extensionsRequired"})
    {
        if (!doc.contains(list) || !doc[list].is_array())
            continue;
        Json kept = Json::array();
        for (const Json& name : doc[list])
        {
            if (!name.is_string() || (keepQuantisation && name == "KHR_mesh_quantization") ||
                std::find(GeometryExtensions.begin(), GeometryExtensions.end(),
                          name.get<std::string>()) == GeometryExtensions.end())
                kept.push_back(name);
        }
        doc[list] = kept;
        if (kept.empty())
            doc.erase(list);
    }
    for (const char* list : {"nodes", "meshes"})
    {
        if (!doc.contains(list) || !doc[list].is_array())
            continue;
        for (Json& item : doc[list])
        {
            drop(item);
            if (item.is_object() && item.contains("primitives") && item["primitives"].is_array())
                for (Json& primitive : item["primitives"]) drop(primitive);
        }
    }
}

class GltfWriter
{
public:
    GltfWriter(const std::string& path, const AssetMesh& mesh, bool binary)
        : path_(path), mesh_(mesh), binary_(binary), outputDirectory_(OutputDirectory(path))
    {
        passedThrough_.assign(mesh.tables.parts.size(), 0);
        if (!mesh.tables.gltfJson.empty())
        {
            source_ = Json::parse(mesh.tables.gltfJson);
            passedThrough_ = PassedThroughParts(source_, mesh.tables.parts);
            DropGeometryExtensions(source_, passing());
            const auto found = source_.find(CarriedAccessorsKey);
            if (found != source_.end())
                carried_ = *found;
            const auto stamps = source_.find(PassedFacesKey);
            if (stamps != source_.end() && stamps->is_object())
                passedFaces_ = *stamps;
            source_.erase(CarriedAccessorsKey);
            source_.erase(PassedFacesKey);
        }
        if (passing())
            fingerprints_ = PartFingerprints(mesh);
    }

    bool write()
    {
        Json doc = source_.is_object() ? source_ : Json::object();
        for (const char* key : {"accessors", "bufferViews", "buffers", "meshes", "images",
                                "materials", "textures", "samplers"})
            doc.erase(key);
        Json asset = doc.value("asset", Json::object());
        // In one order whatever the input's, so that writing what was read gives the same file.
        asset.erase("version");
        asset.erase("generator");
        asset["version"] = "2.0";
        asset["generator"] = "meshlod";
        asset.erase("minVersion");
        doc["asset"] = asset;

        const Layout layout = GroupFaces(mesh_, passedThrough_);
        Json meshes = Json::array();
        for (std::size_t m = 0; m < layout.meshes.size(); ++m)
            meshes.push_back(meshJson(layout.meshes[m]));
        placeMeshes(doc, layout);
        if (!meshes.empty())
            doc["meshes"] = meshes;
        materials(doc);
        if (!images(doc))
            return false;
        animations(doc);
        skins(doc);
        if (changed_)
        {
            Say("ERROR: Cannot write %s: the faces of a skinned or morphed mesh were changed, so "
                "its joints, weights or morph targets no longer fit them\n",
                path_.c_str());
            return false;
        }
        if (malformed_)
        {
            Say("ERROR: Cannot write %s: the data of its animations, skins or morph targets is "
                "malformed\n",
                path_.c_str());
            return false;
        }
        if (!accessors_.empty())
            doc["accessors"] = accessors_;
        // Images alone (a scene without faces) have views too.
        if (!views_.empty())
            doc["bufferViews"] = views_;
        std::string bufferFile;
        if (!buffer_.empty())
        {
            Json buffer = {{"byteLength", buffer_.size()}};
            if (!binary_)
            {
                const std::filesystem::path bin =
                    std::filesystem::path(path_).replace_extension(".bin");
                bufferFile = bin.string();
                buffer["uri"] = EscapeUri(bin.filename().string());
            }
            doc["buffers"] = Json::array({buffer});
        }
        if (!bufferFile.empty() && !WriteBytes(bufferFile, buffer_))
            return false;
        // Names from OBJ or PLY files may be in any encoding; glTF's must be UTF-8.
        std::string json = Dump(doc);
        if (!binary_)
            return WriteBytes(path_, json);
        // Header, then the JSON chunk padded with blanks and the binary chunk padded with zeros.
        json.resize((json.size() + 3) / 4 * 4, ' ');
        buffer_.resize((buffer_.size() + 3) / 4 * 4, '\0');
        std::string bytes = "glTF";
        PutLittle(bytes, std::uint32_t{2});
        const std::size_t binChunk = buffer_.empty() ? 0 : 8 + buffer_.size();
        PutLittle(bytes, static_cast<std::uint32_t>(12 + 8 + json.size() + binChunk));
        PutLittle(bytes, static_cast<std::uint32_t>(json.size()));
        bytes += "JSON" + json;
        if (!buffer_.empty())
        {
            PutLittle(bytes, static_cast<std::uint32_t>(buffer_.size()));
            bytes += std::string("BIN\0", 4) + buffer_;
        }
        return WriteBytes(path_, bytes);
    }

private:
    bool passing() const
    {
        return std::find(passedThrough_.begin(), passedThrough_.end(), 1) != passedThrough_.end();
    }

    static bool WriteBytes(const std::string& path, const std::string& bytes)
    {
        return WriteFileAtomically(
            path, [&bytes](std::FILE* file)
            { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); });
    }

    // Appends the data as a buffer view, aligned to four bytes; returns its number.
    std::size_t view(const std::string& data, int target, std::size_t stride = 0)
    {
        buffer_.resize((buffer_.size() + 3) / 4 * 4, '\0');
        Json object = {{"buffer", 0}, {"byteOffset", buffer_.size()}, {"byteLength", data.size()}};
        if (stride != 0)
            object["byteStride"] = stride;
        if (target != 0)
            object["target"] = target;
        buffer_ += data;
        views_.push_back(object);
        return views_.size() - 1;
    }

    std::size_t accessor(Json object)
    {
        accessors_.push_back(std::move(object));
        return accessors_.size() - 1;
    }

    // An attribute of floats, count x components, each element padded to four bytes (none is
    // for floats); min and max for positions.
    std::size_t floatAttribute(const std::vector<float>& values, int components, bool bounds)
    {
        std::string data;
        data.reserve(values.size() * 4);
        for (const float v : values) PutLittle(data, v);
        static const char* const Types[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
        Json object = {{"bufferView", view(data, ArrayBuffer)},
                       {"componentType", ComponentFloat},
                       {"count", values.size() / components},
                       {"type", Types[components]}};
        if (bounds)
        {
            std::vector<float> low(values.begin(), values.begin() + components);
            std::vector<float> high = low;
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                low[i % components] = std::min(low[i % components], values[i]);
                high[i % components] = std::max(high[i % components], values[i]);
            }
            object["min"] = low;
            object["max"] = high;
        }
        return accessor(object);
    }

    // Colours in normalised integers of the given size, each element padded to four bytes.
    std::size_t integerColours(const std::vector<float>& values, int components, int size)
    {
        const int element = components * size;
        const int stride = (element + 3) / 4 * 4;
        const double top = size == 1 ? 255.0 : 65535.0;
        std::string data;
        for (std::size_t i = 0; i < values.size(); i += components)
        {
            for (int k = 0; k < components; ++k)
            {
                const auto code = static_cast<std::uint32_t>(
                    std::lround(std::clamp(static_cast<double>(values[i + k]), 0.0, 1.0) * top));
                if (size == 1)
                    data.push_back(static_cast<char>(code));
                else
                    PutLittle(data, static_cast<std::uint16_t>(code));
            }
            data.append(stride - element, '\0');
        }
        return accessor(
            {{"bufferView", view(data, ArrayBuffer, stride == element ? 0 : stride)},
             {"componentType", size == 1 ? ComponentUnsignedByte : ComponentUnsignedShort},
             {"normalized", true},
             {"count", values.size() / components},
             {"type", components == 3 ? "VEC3" : "VEC4"}});
    }

    // A primitive that passes through, as the input had it: every accessor it names emitted
    // from the carried bytes.
    Json passedPrimitive(std::uint32_t partIndex)
    {
        const AssetPart& part = mesh_.tables.parts[partIndex];
        const std::string key = std::to_string(partIndex);
        if (!passedFaces_.contains(key) || passedFaces_[key] != fingerprints_[partIndex])
            changed_ = true;
        Json object = source_["meshes"][part.mesh]["primitives"][part.primitive];
        if (!object["attributes"].is_object())
        {
            malformed_ = true;
            return object;
        }
        for (auto& [name, number] : object["attributes"].items()) number = emit(number);
        if (object.contains("indices"))
            object["indices"] = emit(object["indices"]);
        if (object.contains("targets"))
        {
            if (!object["targets"].is_array())
                malformed_ = true;
            for (Json& target : object["targets"])
            {
                if (!target.is_object())
                {
                    malformed_ = true;
                    continue;
                }
                for (auto& [name, number] : target.items()) number = emit(number);
            }
        }
        return object;
    }

    Json primitiveJson(const Primitive& primitive)
    {
        const AssetTables& tables = mesh_.tables;
        if (primitive.part != NoIndex && passedThrough_[primitive.part])
            return passedPrimitive(primitive.part);
        const AssetLayout& layout = tables.layout;
        const AssetPart* part = primitive.part == NoIndex ? nullptr : &tables.parts[primitive.part];
        const Matrix transform = part != nullptr ? part->transform : IdentityMatrix;
        const bool identity = transform == IdentityMatrix;
        Matrix inverse = IdentityMatrix;
        if (!identity && !InvertAffine(transform, inverse))
            inverse = IdentityMatrix;
        // Normals go back by the transpose of the linear part (the inverse of the inverse
        // transpose that brought them into the scene).
        Matrix transposed = IdentityMatrix;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) transposed[c * 4 + r] = transform[r * 4 + c];

        std::vector<float> positions, normals, colours;
        std::vector<std::vector<float>> texCoords(layout.texCoordSets);
        std::vector<std::uint32_t> local(mesh_.WedgeCount(), 0);
        for (std::size_t i = 0; i < primitive.wedges.size(); ++i)
        {
            const std::uint32_t w = primitive.wedges[i];
            local[w] = static_cast<std::uint32_t>(i);
            const Vec3& p = mesh_.positions[mesh_.wedgeVertex[w]];
            for (const float c : Apply(inverse, {p.x, p.y, p.z}, true, identity))
                positions.push_back(c);
            const float* values = mesh_.Values(w);
            if (layout.normals)
                for (const float c : UnitNormal(
                         Apply(transposed, {values[0], values[1], values[2]}, false, identity)))
                    normals.push_back(c);
            for (std::uint32_t set = 0; set < layout.texCoordSets; ++set)
            {
                const float* uv = values + layout.TexCoordOffset(set);
                texCoords[set].push_back(uv[0]);
                texCoords[set].push_back(TexCoordV(tables, TexCoordOrigin::TopLeft, uv[1]));
            }
            for (std::uint32_t k = 0; layout.colours && k < (layout.colourAlpha ? 4u : 3u); ++k)
                colours.push_back(values[layout.ColourOffset() + k]);
        }

        Json object = Json::object();
        if (part != nullptr && part->mesh != NoIndex && source_.is_object())
        {
            // What else the input's primitive said (extras, extensions) goes along.
            object = source_["meshes"][part->mesh]["primitives"][part->primitive];
            for (const char* key : {"attributes", "indices", "material", "mode", "targets"})
                object.erase(key);
        }
        else if (part != nullptr && !part->name.empty())
        {
            object["extras"] = {{"group", part->name}};
        }
        Json attributes = {{"POSITION", floatAttribute(positions, 3, true)}};
        if (layout.normals)
            attributes["NORMAL"] = floatAttribute(normals, 3, false);
        for (std::uint32_t set = 0; set < layout.texCoordSets; ++set)
            attributes["TEXCOORD_" + std::to_string(set)] =
                floatAttribute(texCoords[set], 2, false);
        if (layout.colours)
        {
            const int components = layout.colourAlpha ? 4 : 3;
            attributes["COLOR_0"] = tables.colourSource == ColourSource::Unorm8
                                        ? integerColours(colours, components, 1)
                                    : tables.colourSource == ColourSource::Unorm16
                                        ? integerColours(colours, components, 2)
                                        : floatAttribute(colours, components, false);
        }
        object["attributes"] = attributes;
        object["indices"] = indices(primitive, local, Determinant3(transform) < 0.0);
        if (primitive.material != NoIndex)
            object["material"] = primitive.material;
        object["mode"] = 4;
        return object;
    }

    std::size_t indices(const Primitive& primitive, const std::vector<std::uint32_t>& local,
                        bool mirrored)
    {
        const bool small = primitive.wedges.size() <= 65535;
        std::string data;
        for (const std::uint32_t f : primitive.faces)
        {
            std::array<std::uint32_t, 3> c = mesh_.corners[f];
            // A mirroring node turns the front round; the scene-space corners were turned on
            // reading, and are turned back.
            if (mirrored)
                std::swap(c[1], c[2]);
            for (const std::uint32_t w : c)
            {
                if (small)
                    PutLittle(data, static_cast<std::uint16_t>(local[w]));
                else
                    PutLittle(data, local[w]);
            }
        }
        return accessor({{"bufferView", view(data, ElementArrayBuffer)},
                         {"componentType", small ? ComponentUnsignedShort : ComponentUnsignedInt},
                         {"count", primitive.faces.size() * 3},
                         {"type", "SCALAR"}});
    }

    static std::array<float, 3> Apply(const Matrix& m, const std::array<float, 3>& p, bool point,
                                      bool identity)
    {
        if (identity)
            return p;
        std::array<float, 3> out{};
        for (int r = 0; r < 3; ++r)
            out[r] = static_cast<float>(m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] +
                                        (point ? m[12 + r] : 0.0)) +
                     0.0f;
        return out;
    }

    static std::array<float, 3> UnitNormal(std::array<float, 3> n)
    {
        const double length =
            std::sqrt(double{n[0]} * n[0] + double{n[1]} * n[1] + double{n[2]} * n[2]);
        if (std::abs(length - 1.0) <= UnitTolerance)
            return n;
        if (!(length > 0.0) || !std::isfinite(length))
            return {0.0f, 0.0f, 1.0f};
        return {static_cast<float>(n[0] / length), static_cast<float>(n[1] / length),
                static_cast<float>(n[2] / length)};
    }

    Json meshJson(const std::vector<Primitive>& primitives)
    {
        Json object = Json::object();
        const Primitive& first = primitives.front();
        if (first.part != NoIndex)
        {
            const AssetPart& part = mesh_.tables.parts[first.part];
            if (part.mesh != NoIndex && source_.is_object())
            {
                object = source_["meshes"][part.mesh];
                // The default weights of morph targets, which pass through or are gone.
                if (!passedThrough_[first.part])
                    object.erase("weights");
            }
            else if (!part.name.empty() && primitives.size() == 1)
            {
                object["name"] = part.name;
            }
        }
        Json list = Json::array();
        for (const Primitive& primitive : primitives) list.push_back(primitiveJson(primitive));
        object["primitives"] = list;
        return object;
    }

    // The input's nodes with their meshes renumbered (a node left without faces loses its
    // mesh), or one node for an input that was not glTF.
    void placeMeshes(Json& doc, const Layout& layout)
    {
        if (!source_.is_object())
        {
            if (layout.meshes.empty())
                return;
            // In the order a glTF input's keys come back in (sorted).
            doc["nodes"] = Json::array({{{"mesh", 0}}});
            doc["scene"] = 0;
            doc["scenes"] = Json::array({{{"nodes", {0}}}});
            return;
        }
        if (!doc.contains("nodes"))
            doc["nodes"] = Json::array();
        for (Json& node : doc["nodes"]) node.erase("mesh");
        for (std::size_t m = 0; m < layout.meshes.size(); ++m)
        {
            if (layout.nodeOfMesh[m] != NoIndex)
            {
                doc["nodes"][layout.nodeOfMesh[m]]["mesh"] = m;
                continue;
            }
            // Faces of no part (made after reading) go under a root node of their own.
            doc["nodes"].push_back({{"mesh", m}});
            if (!doc.contains("scenes") || doc["scenes"].empty())
                doc["scenes"] = Json::array({Json::object()});
            const std::size_t scene = doc.value("scene", std::size_t{0});
            doc["scenes"][scene < doc["scenes"].size() ? scene : 0]["nodes"].push_back(
                doc["nodes"].size() - 1);
        }
    }

    void materials(Json& doc)
    {
        const AssetTables& tables = mesh_.tables;
        if (tables.materials.empty())
            return;
        Json list = Json::array();
        Json textures = Json::array();
        for (const AssetMaterial& material : tables.materials)
        {
            if (!material.gltfJson.empty())
            {
                list.push_back(Json::parse(material.gltfJson));
                continue;
            }
            Json pbr = {{"baseColorFactor", material.baseColour},
                        {"metallicFactor", 0.0},
                        {"roughnessFactor", 1.0}};
            if (material.baseColourImage != NoIndex)
            {
                textures.push_back({{"source", material.baseColourImage}});
                pbr["baseColorTexture"] = {{"index", textures.size() - 1},
                                           {"texCoord", material.baseColourTexCoord}};
            }
            Json object = {{"name", material.name}, {"pbrMetallicRoughness", pbr}};
            if (!material.mtlLines.empty())
                object["extras"] = {{"mtl", material.mtlLines}};
            // Keys sorted, as a material read back from glTF has them.
            list.push_back(Json::parse(Dump(nlohmann::json(object))));
        }
        doc["materials"] = list;
        // The input's textures and samplers, which its materials name, or the ones made here.
        for (const char* key : {"textures", "samplers"})
        {
            if (source_.is_object() && source_.contains(key))
                doc[key] = source_[key];
        }
        if (!textures.empty())
            doc["textures"] = textures;
    }

    bool images(Json& doc)
    {
        const AssetTables& tables = mesh_.tables;
        if (tables.images.empty())
            return true;
        Json list = Json::array();
        for (const AssetImage& image : tables.images)
        {
            Json object = Json::object();
            if (!image.name.empty())
                object["name"] = image.name;
            if (!image.embedded)
            {
                // A glTF input's own reference stays as it was written where it still holds.
                const bool same = source_.is_object() && tables.sourceDirectory == outputDirectory_;
                object["uri"] = same && !image.uri.empty()
                                    ? image.uri
                                    : EscapeUri(ImageReference(tables, image, outputDirectory_));
            }
            else if (binary_)
            {
                object["bufferView"] = view(image.bytes, 0);
                object["mimeType"] = image.mimeType.empty() ? "image/png" : image.mimeType;
            }
            else
            {
                object["uri"] = "data:" + (image.mimeType.empty() ? "image/png" : image.mimeType) +
                                ";base64," + EncodeBase64(image.bytes);
            }
            list.push_back(object);
        }
        doc["images"] = list;
        return true;
    }

    // The output accessor of a carried one (CarriedAccessorsKey), by its number in the input,
    // emitted once however many name it; a number with no carried data marks the output
    // malformed.
    Json emit(const Json& number)
    {
        const std::string key = number.dump();
        const auto done = emitted_.find(key);
        if (done != emitted_.end())
            return done->second;
        const auto entry = carried_.find(key);
        std::string bytes, mimeType;
        if (entry == carried_.end() || !entry->is_object() || !entry->contains("accessor") ||
            !(*entry)["accessor"].is_object() || !(*entry)["bytes"].is_string() ||
            !DecodeDataUri(
                "data:application/octet-stream;base64," + (*entry)["bytes"].get<std::string>(),
                bytes, mimeType))
        {
            malformed_ = true;
            return number;
        }
        const Json stride = entry->value("stride", Json(0));
        const Json target = entry->value("target", Json(0));
        Json object = (*entry)["accessor"];
        object["bufferView"] = view(bytes, target.is_number_unsigned() ? target.get<int>() : 0,
                                    stride.is_number_unsigned() ? stride.get<std::size_t>() : 0);
        return emitted_[key] = accessor(object);
    }

    // The animations as read, their samplers' accessors emitted from the carried bytes.
    void animations(Json& doc)
    {
        if (!doc.contains("animations"))
            return;
        for (Json& animation : doc["animations"])
            for (Json& sampler : animation["samplers"])
                for (const char* key : {"input", "output"})
                    sampler[key] = emit(sampler.contains(key) ? sampler[key] : Json());
    }

    // The skins as read, their inverse bind matrices emitted from the carried bytes.
    void skins(Json& doc)
    {
        if (!doc.contains("skins") || !doc["skins"].is_array())
            return;
        for (Json& skin : doc["skins"])
        {
            if (skin.is_object() && skin.contains("inverseBindMatrices"))
                skin["inverseBindMatrices"] = emit(skin["inverseBindMatrices"]);
        }
    }

    std::string path_;
    const AssetMesh& mesh_;
    bool binary_;
    std::string outputDirectory_;
    Json source_;
    Json carried_ = Json::object();
    std::map<std::string, Json> emitted_;
    std::vector<std::uint8_t> passedThrough_;  // per part
    // The fingerprints of the passed parts' faces as read, and as the mesh has them now.
    Json passedFaces_ = Json::object();
    std::vector<std::string> fingerprints_;
    bool changed_ = false;
    bool malformed_ = false;
    Json accessors_ = Json::array();
    Json views_ = Json::array();
    std::string buffer_;
};

}  // namespace

bool WriteAssetGltf(const std::string& path, const AssetMesh& mesh, bool binary)
{
    return GltfWriter(path, mesh, binary).write();
}
