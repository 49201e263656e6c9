/*
 * Turns a glTF or GLB file into one flat Scene in world space, stores such a scene as a bare
 * vertex and index dump and reads it back, and converts PNG images and sRGB values. ReadScene
 * loads the buffers first, then the materials and images, then walks the nodes, since geometry
 * needs the buffers to read from and the materials for their texture transforms. The vertex arrays
 * of the Scene run in parallel, one entry per vertex in each, and faceMaterial runs beside
 * triangles. File and glTF errors go down as short phrases, and the public functions print them as
 * one "ERROR: " line and return false.
 */
#include "scene.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "io/asset_gltf.h"

// The benchmark reads glTF itself rather than through the tool's importer, so that the reader
// of every tool's output, ours among them, is not the tool under test: the measure is the same
// for all. It takes gltfpack's default output, KHR_mesh_quantization (integer positions
// dequantised by the node's transform, texture coordinates by KHR_texture_transform).

namespace
{
using Json = nlohmann::json;

// Returns false whatever happens, so that a caller can report and give up in one return statement.
bool Fail(const std::string& path, const std::string& what)
{
    std::fprintf(stderr, "ERROR: %s: %s\n", path.c_str(), what.c_str());
    return false;
}

// Leaves `bytes` as it was when the file cannot be opened. The binary mode matters because GLB and
// PNG data must arrive without line-end translation.
bool ReadAll(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

// Collects six bits per character and gives out a byte whenever eight are waiting. For "TWFu" the
// digits 19 and 22 make 12 bits, of which the upper eight are 77, 'M', and the lower four stay for
// the next byte.
std::string DecodeBase64(const std::string& text)
{
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text)
    {
        int digit = -1;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        // Padding, line breaks and other characters outside the alphabet are skipped without
        // touching the bit count. Bits left over at the end, fewer than eight, are dropped.
        if (digit < 0)
            continue;
        // Old bits run off the top of the unsigned value without harm, because only the lowest
        // `bits` of it are still to be used.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// A buffer named by URI: a data URI or a file beside the document.
bool LoadUri(const std::string& directory, const std::string& uri, std::string& bytes)
{
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    if (uri.rfind("data:", 0) == 0)
    {
        // The media type before the comma is not looked at: whatever follows the comma is decoded
        // as base64.
        const std::size_t comma = uri.find(',');
        if (comma == std::string::npos)
            return false;
        bytes = DecodeBase64(uri.substr(comma + 1));
        return true;
    }
    return ReadAll(directory + "/" + uri, bytes);
}

// The result is column-major, as in glTF: elements 0 to 2 are the image of the x axis and 12 to 14
// the translation. A "matrix" wins over separate translation, rotation and scale; parts that are
// missing keep their identity values.
Matrix NodeMatrix(const Json& node)
{
    Matrix m = IdentityMatrix;
    if (node.contains("matrix"))
    {
        for (int i = 0; i < 16; ++i) m[i] = node["matrix"][i].get<double>();
        return m;
    }
    std::array<double, 3> t{0, 0, 0}, s{1, 1, 1};
    std::array<double, 4> q{0, 0, 0, 1};
    if (node.contains("translation"))
        for (int i = 0; i < 3; ++i) t[i] = node["translation"][i].get<double>();
    if (node.contains("scale"))
        for (int i = 0; i < 3; ++i) s[i] = node["scale"][i].get<double>();
    if (node.contains("rotation"))
        for (int i = 0; i < 4; ++i) q[i] = node["rotation"][i].get<double>();
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // The rotation of the quaternion (x, y, z, w), written column by column and taken to be of
    // unit length. A quarter turn about z has z = w = 0.7071, so the first column is (0, 1, 0): x
    // goes to y.
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    // Each column is multiplied by the scale of its own axis, so scaling acts before rotation and
    // the translation comes last. The bottom row stays that of the identity.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    for (int i = 0; i < 3; ++i) m[12 + i] = t[i];
    return m;
}

struct Document
{
    std::string path;
    std::string directory;
    Json json;
    // In the order of the document's "buffers", so its indices work here directly. Accessors point
    // into these strings, which therefore must not change or go away while one is in use.
    std::vector<std::string> buffers;
};

// Accessor element i, component c, as a float (normalised integers mapped as glTF says).
class Accessor
{
public:
    // Checks the layout once, so that get() can read without checks of its own. On failure `error`
    // is set and the accessor must not be read; missing required keys throw instead and are caught
    // in ReadScene.
    bool open(const Document& doc, std::size_t index, std::string& error)
    {
        // value() returns a copy, which the reference keeps alive until the end of the function;
        // `a` below refers into it.
        const Json& accessors = doc.json.value("accessors", Json::array());
        if (index >= accessors.size())
            return (error = "an accessor that is not there", false);
        const Json& a = accessors[index];
        if (a.contains("sparse"))
            return (error = "a sparse accessor", false);
        count = a.at("count").get<std::size_t>();
        type_ = a.at("componentType").get<int>();
        normalised_ = a.value("normalized", false);
        const std::string kind = a.at("type").get<std::string>();
        components = kind == "SCALAR" ? 1 : kind == "VEC2" ? 2 : kind == "VEC3" ? 3 : 4;
        // 5120 and 5121 are the byte types, 5122 and 5123 the 16-bit ones; the rest, 32-bit
        // unsigned integers and floats, take four bytes.
        size_ = type_ == 5120 || type_ == 5121 ? 1 : type_ == 5122 || type_ == 5123 ? 2 : 4;
        if (!a.contains("bufferView"))
            return (error = "an accessor without a buffer view", false);
        const Json& view = doc.json.at("bufferViews").at(a["bufferView"].get<std::size_t>());
        const std::size_t buffer = view.at("buffer").get<std::size_t>();
        if (buffer >= doc.buffers.size())
            return (error = "a buffer that is not there", false);
        stride_ = view.value("byteStride", std::size_t{0});
        // No stride means tightly packed elements. Interleaved or padded data, such as quantised
        // positions aligned to four bytes, states its own.
        if (stride_ == 0)
            stride_ = size_ * components;
        const std::size_t start =
            view.value("byteOffset", std::size_t{0}) + a.value("byteOffset", std::size_t{0});
        const std::string& bytes = doc.buffers[buffer];
        // The last element needs only its own bytes, not a full stride: three float VEC3s at
        // stride 16 need 2 * 16 + 12 = 44 bytes after the start, not 48. The test on count keeps
        // count - 1 from wrapping round for an empty accessor.
        if (count > 0 && start + (count - 1) * stride_ + size_ * components > bytes.size())
            return (error = "an accessor longer than its buffer", false);
        data_ = bytes.data() + start;
        return true;
    }

    // The caller keeps i below count and c below components. A double holds each of these types
    // exactly, 32-bit indices included, so the same method serves indices and attributes.
    double get(std::size_t i, int c) const
    {
        // Copied out with memcpy below, since the address need not be aligned for the type.
        const char* at = data_ + i * stride_ + c * size_;
        switch (type_)
        {
            case 5120:
            {
                std::int8_t v;
                std::memcpy(&v, at, 1);
                // Signed types have one value more below zero than above: -127 already gives -1,
                // and -128 would fall just under it, hence the clamp. The 16-bit case does the
                // same with 32767.
                return normalised_ ? std::fmax(v / 127.0, -1.0) : v;
            }
            case 5121:
            {
                std::uint8_t v;
                std::memcpy(&v, at, 1);
                return normalised_ ? v / 255.0 : v;
            }
            case 5122:
            {
                std::int16_t v;
                std::memcpy(&v, at, 2);
                return normalised_ ? std::fmax(v / 32767.0, -1.0) : v;
            }
            case 5123:
            {
                std::uint16_t v;
                std::memcpy(&v, at, 2);
                return normalised_ ? v / 65535.0 : v;
            }
            case 5125:
            {
                std::uint32_t v;
                std::memcpy(&v, at, 4);
                return v;
            }
            default:
            {
                float v;
                std::memcpy(&v, at, 4);
                return v;
            }
        }
    }

    std::size_t count = 0;
    int components = 0;

private:
    const char* data_ = nullptr;
    int type_ = 0;
    bool normalised_ = false;
    std::size_t size_ = 4;
    std::size_t stride_ = 0;
};

// Appends one primitive to the scene, moved by `world`. Every accessor but the indices is opened
// and measured before the scene is touched. The materials must be read by then, as the texture
// transform is applied to the coordinates here.
bool AddPrimitive(const Document& doc, const Json& primitive, const Matrix& world, Scene& scene,
                  std::string& error)
{
    // A missing mode means 4, triangles, by the glTF default.
    if (primitive.value("mode", 4) != 4)
        return (error = "a primitive that is not a triangle list", false);
    const Json& attributes = primitive.at("attributes");
    Accessor position;
    if (!position.open(doc, attributes.at("POSITION").get<std::size_t>(), error))
        return false;
    Accessor normal, uv, colour;
    const bool hasNormal = attributes.contains("NORMAL");
    const bool hasUv = attributes.contains("TEXCOORD_0");
    const bool hasColour = attributes.contains("COLOR_0");
    if ((hasNormal && !normal.open(doc, attributes["NORMAL"].get<std::size_t>(), error)) ||
        (hasUv && !uv.open(doc, attributes["TEXCOORD_0"].get<std::size_t>(), error)) ||
        (hasColour && !colour.open(doc, attributes["COLOR_0"].get<std::size_t>(), error)))
        return false;
    // The vertex loop reads all attributes with the position's index, so a shorter one would be
    // read past its checked range.
    if ((hasNormal && normal.count < position.count) || (hasUv && uv.count < position.count) ||
        (hasColour && colour.count < position.count))
        return (error = "an attribute shorter than the positions", false);
    // These flags are true once a single primitive has the attribute. Vertices of primitives
    // without it hold the defaults: a zero normal, zero coordinates or opaque white.
    scene.hasNormals |= hasNormal;
    scene.hasUvs |= hasUv;
    scene.hasColours |= hasColour;
    // A primitive without a material takes index 0, which exists because ReadMaterials leaves at
    // least one.
    const std::uint32_t material = primitive.value("material", std::uint32_t{0});
    const SceneMaterial* mat =
        material < scene.materials.size() ? &scene.materials[material] : nullptr;
    // Normals go by the inverse transpose of the upper 3x3, whose cofactor matrix is enough
    // since they are renormalised.
    const Matrix& m = world;
    const double cof[9] = {
        m[5] * m[10] - m[6] * m[9], m[6] * m[8] - m[4] * m[10], m[4] * m[9] - m[5] * m[8],
        m[2] * m[9] - m[1] * m[10], m[0] * m[10] - m[2] * m[8], m[1] * m[8] - m[0] * m[9],
        m[1] * m[6] - m[2] * m[5],  m[2] * m[4] - m[0] * m[6],  m[0] * m[5] - m[1] * m[4]};
    const double determinant = m[0] * cof[0] + m[4] * cof[1] + m[8] * cof[2];
    // Taken before the vertices are added: the primitive's indices count from its own first
    // vertex, so with 100 vertices already in the scene its index 2 becomes 102.
    const std::uint32_t base = static_cast<std::uint32_t>(scene.positions.size());
    for (std::size_t i = 0; i < position.count; ++i)
    {
        const double p[3] = {position.get(i, 0), position.get(i, 1), position.get(i, 2)};
        std::array<float, 3> out;
        for (int r = 0; r < 3; ++r)
            out[r] =
                static_cast<float>(m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]);
        scene.positions.push_back(out);
        std::array<float, 3> n{0, 0, 0};
        if (hasNormal)
        {
            const double v[3] = {normal.get(i, 0), normal.get(i, 1), normal.get(i, 2)};
            double w[3];
            for (int r = 0; r < 3; ++r)
                w[r] = cof[r * 3] * v[0] + cof[r * 3 + 1] * v[1] + cof[r * 3 + 2] * v[2];
            const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // A normal of zero length stays zero rather than being divided into NaN.
            if (length > 0)
                for (int r = 0; r < 3; ++r) n[r] = static_cast<float>(w[r] / length);
        }
        scene.normals.push_back(n);
        std::array<float, 2> t{0, 0};
        if (hasUv)
        {
            double u = uv.get(i, 0), v = uv.get(i, 1);
            if (mat != nullptr)
            {
                // Scale, then rotation, then offset, an order that cannot be changed freely.
                // Without rotation, u = 0.25 with scale 2 and offset 0.5 gives 1.0; adding the
                // offset first would give 1.5. After this the scene's coordinates address the
                // image directly, so the transform must not be applied again.
                u *= mat->uvScale[0];
                v *= mat->uvScale[1];
                const double c = std::cos(mat->uvRotation), s = std::sin(mat->uvRotation);
                const double ru = c * u + s * v, rv = -s * u + c * v;
                u = ru + mat->uvOffset[0];
                v = rv + mat->uvOffset[1];
            }
            t = {static_cast<float>(u), static_cast<float>(v)};
        }
        scene.uvs.push_back(t);
        std::array<float, 4> c{1, 1, 1, 1};
        // A three-component colour leaves the fourth value at 1, so it is opaque.
        if (hasColour)
            for (int k = 0; k < colour.components; ++k) c[k] = static_cast<float>(colour.get(i, k));
        scene.colours.push_back(c);
        scene.vertexMaterial.push_back(material);
    }
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        // The indices are compared while still local to the primitive. After adding `base`, a bad
        // one could land on a vertex of another primitive and go unnoticed.
        if (a >= position.count || b >= position.count || c >= position.count)
            return false;
        // A mirroring node turns the faces round.
        if (determinant < 0)
            std::swap(b, c);
        scene.triangles.push_back({base + a, base + b, base + c});
        scene.faceMaterial.push_back(material);
        return true;
    };
    if (primitive.contains("indices"))
    {
        Accessor indices;
        if (!indices.open(doc, primitive["indices"].get<std::size_t>(), error))
            return false;
        // One or two indices left over at the end form no triangle and are ignored.
        for (std::size_t i = 0; i + 2 < indices.count; i += 3)
            if (!add(static_cast<std::uint32_t>(indices.get(i, 0)),
                     static_cast<std::uint32_t>(indices.get(i + 1, 0)),
                     static_cast<std::uint32_t>(indices.get(i + 2, 0))))
                return (error = "an index out of range", false);
    }
    else
    {
        // Without indices, each run of three vertices is a triangle. The loop bound keeps them in
        // range, so the result of add needs no test.
        for (std::uint32_t i = 0; i + 2 < position.count; i += 3) add(i, i + 1, i + 2);
    }
    return true;
}

// Walks the tree depth first, carrying the accumulated transform down. A mesh used by several
// nodes is added once for each, as separate vertices already in world space.
bool AddNode(const Document& doc, std::size_t index, const Matrix& parent, Scene& scene,
             std::string& error, int depth)
{
    const Json& nodes = doc.json.at("nodes");
    // The depth limit ends the recursion when a malformed file makes a node its own descendant.
    if (index >= nodes.size() || depth > 64)
        return (error = "a node that is not there", false);
    const Json& node = nodes[index];
    const Matrix world = Multiply(parent, NodeMatrix(node));
    if (node.contains("mesh"))
    {
        const Json& mesh = doc.json.at("meshes").at(node["mesh"].get<std::size_t>());
        for (const Json& primitive : mesh.at("primitives"))
            if (!AddPrimitive(doc, primitive, world, scene, error))
                return false;
    }
    for (const Json& child : node.value("children", Json::array()))
        if (!AddNode(doc, child.get<std::size_t>(), world, scene, error, depth + 1))
            return false;
    return true;
}

// Fills the images and materials in document order, so that the document's indices can be used in
// the scene unchanged. A single image that fails to load or decode fails the whole read, even if
// no material uses it.
bool ReadMaterials(const Document& doc, Scene& scene, std::string& error)
{
    for (const Json& image : doc.json.value("images", Json::array()))
    {
        std::string bytes;
        // An image lives either in a slice of a buffer, as is usual in GLB, or behind a URI. A
        // slice that starts past the end of its buffer makes substr throw.
        if (image.contains("bufferView"))
        {
            const Json& view =
                doc.json.at("bufferViews").at(image["bufferView"].get<std::size_t>());
            const std::string& buffer = doc.buffers.at(view.at("buffer").get<std::size_t>());
            bytes = buffer.substr(view.value("byteOffset", std::size_t{0}),
                                  view.at("byteLength").get<std::size_t>());
        }
        else if (!LoadUri(doc.directory, image.value("uri", ""), bytes))
            return (error = "an image that cannot be read", false);
        Image decoded;
        if (!DecodePng(bytes, decoded))
            return (error = "an image that is not a PNG", false);
        scene.images.push_back(std::move(decoded));
    }
    const Json& textures = doc.json.value("textures", Json::array());
    for (const Json& material : doc.json.value("materials", Json::array()))
    {
        SceneMaterial out;
        const Json pbr = material.value("pbrMetallicRoughness", Json::object());
        if (pbr.contains("baseColorFactor"))
            for (int i = 0; i < 4; ++i) out.baseColour[i] = pbr["baseColorFactor"][i].get<float>();
        if (pbr.contains("baseColorTexture"))
        {
            const Json& texture = pbr["baseColorTexture"];
            const std::size_t t = texture.at("index").get<std::size_t>();
            // A material refers to a texture and the texture to an image, so there are two steps
            // to the image index. A texture without a "source" leaves the material's default image
            // value.
            if (t < textures.size() && textures[t].contains("source"))
                out.image = textures[t]["source"].get<int>();
            const Json extensions = texture.value("extensions", Json::object());
            if (extensions.contains("KHR_texture_transform"))
            {
                const Json& transform = extensions["KHR_texture_transform"];
                if (transform.contains("offset"))
                    for (int i = 0; i < 2; ++i)
                        out.uvOffset[i] = transform["offset"][i].get<float>();
                if (transform.contains("scale"))
                    for (int i = 0; i < 2; ++i) out.uvScale[i] = transform["scale"][i].get<float>();
                out.uvRotation = transform.value("rotation", 0.0f);
            }
        }
        scene.materials.push_back(out);
    }
    // Gives primitives without a material something to refer to at index 0.
    if (scene.materials.empty())
        scene.materials.push_back(SceneMaterial{});
    return true;
}

// The caller makes sure that four bytes are there from `at` on. memcpy is used because the offset
// may be unaligned.
std::uint32_t Le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
}  // namespace

// Starts from an empty scene. When it returns false the scene may be partly filled and should not
// be used.
bool ReadScene(const std::string& path, Scene& scene)
{
    scene = Scene{};
    Document doc;
    doc.path = path;
    const std::size_t slash = path.find_last_of('/');
    doc.directory = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string bytes;
    if (!ReadAll(path, bytes))
        return Fail(path, "cannot be read");
    std::string error;
    // The helpers look up required keys with at() and get(), which throw on a missing key or a
    // wrong type. The handler at the end turns this, and any parse error, into an ordinary
    // failure.
    try
    {
        std::string binary;
        // A GLB opens with this magic in a 12-byte header; anything else is parsed as plain JSON
        // text.
        if (bytes.size() >= 12 && bytes.compare(0, 4, "glTF") == 0)
        {
            std::size_t at = 12;
            std::string text;
            // Each chunk has eight bytes of length and type, then its data. The length excludes
            // those eight bytes, so a chunk of 20 bytes at offset 12 puts the next one at 40.
            while (at + 8 <= bytes.size())
            {
                const std::uint32_t length = Le32(bytes, at);
                const std::uint32_t type = Le32(bytes, at + 4);
                if (at + 8 + length > bytes.size())
                    return Fail(path, "a chunk longer than the file");
                // The two chunk types that GLB defines: the JSON text and the binary buffer. Other
                // types are stepped over.
                if (type == 0x4E4F534A)
                    text = bytes.substr(at + 8, length);
                else if (type == 0x004E4942)
                    binary = bytes.substr(at + 8, length);
                at += 8 + length;
            }
            doc.json = Json::parse(text);
        }
        else
        {
            doc.json = Json::parse(bytes);
        }
        for (const Json& buffer : doc.json.value("buffers", Json::array()))
        {
            std::string data;
            // A buffer without a URI is the GLB's binary chunk. In a plain glTF file it comes out
            // empty, and accessors into it then fail their length check.
            if (!buffer.contains("uri"))
                data = binary;
            else if (!LoadUri(doc.directory, buffer["uri"].get<std::string>(), data))
                return Fail(path, "a buffer that cannot be read");
            doc.buffers.push_back(std::move(data));
        }
        // Must come after the buffers, which may hold the images, and before the nodes, whose
        // primitives use the materials.
        if (!ReadMaterials(doc, scene, error))
            return Fail(path, error);
        const Json& scenes = doc.json.value("scenes", Json::array());
        const std::size_t which = doc.json.value("scene", std::size_t{0});
        if (which < scenes.size())
        {
            for (const Json& node : scenes[which].value("nodes", Json::array()))
                if (!AddNode(doc, node.get<std::size_t>(), IdentityMatrix, scene, error, 0))
                    return Fail(path, error);
        }
        else
        {
            for (std::size_t n = 0; n < doc.json.value("nodes", Json::array()).size(); ++n)
                if (!AddNode(doc, n, IdentityMatrix, scene, error, 0))
                    return Fail(path, error);
        }
    }
    catch (const std::exception& e)
    {
        return Fail(path, std::string("malformed glTF: ") + e.what());
    }
    return true;
}

namespace
{
// Floats per vertex: position 3, normal 3, texture coordinates 2, colour 4 and material 1, so 52
// bytes. WriteFlat and ReadFlat both spell out these offsets and must change together.
constexpr std::uint32_t FlatFloats = 13;
}

// The file is two 32-bit counts, vertices and indices, then the vertices and then the indices,
// three to a triangle. All fields are written even where the scene lacks an attribute. Materials
// and images are left out, which is why ReadFlat needs the original scene.
bool WriteFlat(const std::string& path, const Scene& scene)
{
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t counts[2] = {static_cast<std::uint32_t>(scene.positions.size()),
                                     static_cast<std::uint32_t>(3 * scene.triangles.size())};
    out.write(reinterpret_cast<const char*>(counts), sizeof counts);
    std::vector<float> vertex(FlatFloats);
    for (std::size_t v = 0; v < scene.positions.size(); ++v)
    {
        std::memcpy(vertex.data(), scene.positions[v].data(), 12);
        std::memcpy(vertex.data() + 3, scene.normals[v].data(), 12);
        std::memcpy(vertex.data() + 6, scene.uvs[v].data(), 8);
        std::memcpy(vertex.data() + 8, scene.colours[v].data(), 16);
        // The index travels as a float, which is exact up to 2^24.
        vertex[12] = static_cast<float>(scene.vertexMaterial[v]);
        out.write(reinterpret_cast<const char*>(vertex.data()), 4 * FlatFloats);
    }
    out.write(reinterpret_cast<const char*>(scene.triangles.data()), 12 * scene.triangles.size());
    // One test at the end is enough: a stream that failed to open or to write stays failed and
    // ignores later writes.
    return static_cast<bool>(out) || Fail(path, "cannot be written");
}

// `original` supplies what the file does not hold. It must be a different object from `scene`,
// which is cleared before anything is copied from it.
bool ReadFlat(const std::string& path, const Scene& original, Scene& scene)
{
    std::string bytes;
    if (!ReadAll(path, bytes) || bytes.size() < 8)
        return Fail(path, "cannot be read");
    const std::uint32_t vertices = Le32(bytes, 0), indices = Le32(bytes, 4);
    // The size must match the counts exactly: 4 vertices and 6 indices make 8 + 4 * 52 + 6 * 4 =
    // 240 bytes. This check covers all the reads below. The 64-bit operands keep the products from
    // wrapping at 32 bits.
    if (indices % 3 != 0 ||
        bytes.size() != 8 + std::size_t{vertices} * 4 * FlatFloats + 4ull * indices)
        return Fail(path, "is not a flat mesh");
    scene = Scene{};
    scene.materials = original.materials;
    scene.images = original.images;
    // The flags cannot be told from the file, where a default value looks like a real one.
    scene.hasNormals = original.hasNormals;
    scene.hasUvs = original.hasUvs;
    scene.hasColours = original.hasColours;
    std::vector<float> vertex(FlatFloats);
    for (std::uint32_t v = 0; v < vertices; ++v)
    {
        std::memcpy(vertex.data(), bytes.data() + 8 + std::size_t{v} * 4 * FlatFloats,
                    4 * FlatFloats);
        scene.positions.push_back({vertex[0], vertex[1], vertex[2]});
        scene.normals.push_back({vertex[3], vertex[4], vertex[5]});
        scene.uvs.push_back({vertex[6], vertex[7]});
        scene.colours.push_back({vertex[8], vertex[9], vertex[10], vertex[11]});
        scene.vertexMaterial.push_back(static_cast<std::uint32_t>(vertex[12]));
    }
    const std::size_t at = 8 + std::size_t{vertices} * 4 * FlatFloats;
    for (std::uint32_t i = 0; i < indices; i += 3)
    {
        std::array<std::uint32_t, 3> t;
        std::memcpy(t.data(), bytes.data() + at + 4ull * i, 12);
        if (t[0] >= vertices || t[1] >= vertices || t[2] >= vertices)
            return Fail(path, "an index out of range");
        scene.triangles.push_back(t);
        // The file has no material per face, so the first corner's decides for the whole triangle.
        scene.faceMaterial.push_back(scene.vertexMaterial[t[0]]);
    }
    return true;
}

namespace
{
// A read position in a string that it does not own; the string must outlive the decoding.
struct PngReader
{
    const std::string* bytes;
    std::size_t at;
};

// libpng's read callback, which has to deliver exactly `length` bytes. png_error does not return:
// it jumps back to the setjmp in DecodePng.
void ReadPngBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (reader->at + length > reader->bytes->size())
        png_error(png, "cut short");
    std::memcpy(out, reader->bytes->data() + reader->at, length);
    reader->at += length;
}

void WritePngBytes(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), length);
}

// Nothing to flush for a string, but it must be passed: given a null pointer, libpng falls back on
// its own flush, which takes the io pointer for a FILE.
void FlushPng(png_structp) {}
}  // namespace

// Whatever the PNG's colour type and depth, the result is 8-bit RGBA with rows from top to bottom
// and no padding. Returns false without a message, leaving the wording to the caller.
bool DecodePng(const std::string& bytes, Image& image)
{
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8))
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngReader reader{&bytes, 0};
    // Errors inside libpng land here a second time with a non-zero value, and the structures are
    // freed on that path too.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadPngBytes);
    png_read_info(png, info);
    // These four bring every format to four bytes per pixel: palettes, low-bit greys and
    // transparency entries are expanded, 16 bits cut to 8, grey spread to RGB, and an opaque alpha
    // added where there is none. The row size allocated below relies on all of them.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Makes the conversions take effect in `info`; it has to follow them and precede the reading
    // of pixels.
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.rgba.assign(std::size_t{image.width} * image.height * 4, 0);
    // png_read_image wants all row pointers at once, as an interlaced image fills the same rows in
    // several passes.
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        rows[y] = image.rgba.data() + std::size_t{y} * image.width * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Expects `rgba` to hold width * height * 4 bytes, as DecodePng leaves it. Returns an empty string
// when libpng reports an error.
std::string EncodePng(const Image& image)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, WritePngBytes, FlushPng);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.rgba.data() + std::size_t{y} * image.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

bool WritePng(const std::string& path, const Image& image)
{
    const std::string bytes = EncodePng(image);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out) || Fail(path, "cannot be written");
}

// The sRGB curve on a 0 to 1 scale: linear near black, a power above. 0.5 gives (0.555 /
// 1.055)^2.4, about 0.214. Values are not clamped; negative ones take the linear branch and so
// never reach pow.
float SrgbToLinearF(float srgb)
{
    return srgb <= 0.04045f ? srgb / 12.92f : std::pow((srgb + 0.055f) / 1.055f, 2.4f);
}

// The inverse of SrgbToLinearF within 0 to 1, so 0.214 returns to about 0.5; values outside are
// clamped. The thresholds of the two correspond: 0.0031308 * 12.92 is about 0.04045.
float LinearToSrgbF(float linear)
{
    if (linear <= 0.0f)
        return 0.0f;
    if (linear >= 1.0f)
        return 1.0f;
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}
