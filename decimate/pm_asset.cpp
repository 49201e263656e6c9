/*
 * Turns one level of a progressive mesh into an asset, and packs a progressive mesh with its
 * tables into little-endian bytes and back. Both AssetOfLevel forms hand their arrays to
 * AssetOfArrays, which renumbers what is alive. EncodeProgressiveAsset and Decode walk the same
 * sequence of header, tables, vertices, faces, wedges, collapses and moved faces, so a change to
 * one needs the same change in the other. Decode reports the first problem as text, and its caller
 * empties the asset on failure. The path functions add file access and messages around these two.
 */
#include "decimate/pm_asset.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "io/asset_writers.h"
#include "io/atomic_file.h"
#include "io/read_file.h"
#include "mesh/messages.h"

namespace decimate
{
namespace
{

constexpr char Magic[4] = {'M', 'L', 'P', 'M'};
// Goes into the header after the magic bytes. Decode refuses a file with another number, so a
// change to the byte layout needs a new one.
constexpr std::uint16_t Version = 1;
// Bit 0 of the header's flags: wedge blocks are present. Decode refuses a file with other bits
// set, because it could not tell what they change in the bytes that follow.
constexpr std::uint16_t FlagWedges = 1;
// Bytes of one collapse in the file: removed, kept, kept position, error, left, right, moved.
constexpr std::size_t CollapseBytes = 36;

// The arrays of one level, wherever they come from.
struct LevelArrays
{
    // The vectors are borrowed, not copied, so a LevelArrays must not outlive the mesh or result
    // it was made from. AssetOfLevel builds one for the length of a single call.
    const std::vector<Vec3>& positions;
    const std::vector<std::uint8_t>& vertexAlive;
    const std::vector<Triangle>& triangles;
    const std::vector<std::uint8_t>& faceAlive;
    const std::vector<Triangle>& corners;  // empty without wedges
    const std::vector<std::uint32_t>& wedgeVertex;
    const std::vector<float>& wedgeValues;
    std::uint32_t stride;
};

// Works in two passes: the live vertices get their output numbers first, then the live faces are
// walked and each corner asks wedgeOf for its wedge. Wedges that no live face uses are therefore
// left out, while live vertices without faces stay.
AssetMesh AssetOfArrays(const LevelArrays& level, const AssetTables& tables,
                        const std::vector<std::uint32_t>& faceMaterial,
                        const std::vector<std::uint32_t>& facePart)
{
    AssetMesh out;
    out.tables = tables;
    // Maps input vertex to output vertex. With vertexAlive {1, 0, 1} it becomes {0, NoIndex, 1},
    // and the output holds two positions.
    std::vector<std::uint32_t> number(level.positions.size(), NoIndex);
    for (std::uint32_t v = 0; v < level.positions.size(); ++v)
    {
        if (!level.vertexAlive[v])
            continue;
        number[v] = static_cast<std::uint32_t>(out.positions.size());
        out.positions.push_back(level.positions[v]);
    }
    // Empty corners mean no wedges. The input key of wedgeOf is then the vertex itself and the
    // stride is 0, whatever the level's stride says.
    const bool wedged = !level.corners.empty();
    const std::size_t stride = wedged ? level.stride : 0;
    // Per input wedge (or vertex, without wedges) its number in the output; per output vertex
    // the last of its wedges made and per output wedge the one made before it at its vertex, to
    // find one with equal values.
    std::vector<std::uint32_t> renumbered(wedged ? level.wedgeVertex.size() : number.size(),
                                          NoIndex);
    // Together with previousAtVertex this forms a linked list per output vertex. If wedges 2 and
    // then 7 were made at vertex 4, lastAtVertex[4] is 7, previousAtVertex[7] is 2 and
    // previousAtVertex[2] is NoIndex, which ends the walk.
    std::vector<std::uint32_t> lastAtVertex(out.positions.size(), NoIndex);
    std::vector<std::uint32_t> previousAtVertex;
    const auto wedgeOf = [&](std::uint32_t input, std::uint32_t vertex)
    {
        // An input wedge met before keeps its number, so the list at the vertex is walked once per
        // input wedge and not once per corner.
        if (renumbered[input] != NoIndex)
            return renumbered[input];
        const float* values = wedged ? level.wedgeValues.data() + input * stride : nullptr;
        for (std::uint32_t w = lastAtVertex[vertex]; w != NoIndex; w = previousAtVertex[w])
        {
            // The comparison is of bits, not of numbers: 0.0 and -0.0 stay two wedges, and two
            // NaNs with the same bits become one. With stride 0 there is nothing to compare, so
            // the first wedge at the vertex is taken.
            if (stride == 0 || std::memcmp(out.wedgeValues.data() + w * stride, values,
                                           stride * sizeof(float)) == 0)
                return renumbered[input] = w;
        }
        // The new number must be read before the push_back below. wedgeVertex, wedgeValues and
        // previousAtVertex grow together, so that one wedge number fits all three.
        const auto made = static_cast<std::uint32_t>(out.wedgeVertex.size());
        out.wedgeVertex.push_back(vertex);
        if (stride > 0)
            out.wedgeValues.insert(out.wedgeValues.end(), values, values + stride);
        previousAtVertex.push_back(lastAtVertex[vertex]);
        lastAtVertex[vertex] = made;
        return renumbered[input] = made;
    };
    for (std::size_t f = 0; f < level.triangles.size(); ++f)
    {
        if (!level.faceAlive[f])
            continue;
        std::array<std::uint32_t, 3> triangle{};
        std::array<std::uint32_t, 3> corners{};
        for (int c = 0; c < 3; ++c)
        {
            const std::uint32_t v = level.triangles[f][c];
            // A live face must have live corners: the number of a dead vertex is NoIndex, which
            // wedgeOf would use as an index into lastAtVertex.
            triangle[c] = number[v];
            corners[c] = wedgeOf(wedged ? level.corners[f][c] : v, triangle[c]);
        }
        out.triangles.push_back(triangle);
        out.corners.push_back(corners);
        // A table shorter than the face list is allowed. Faces beyond its end get NoIndex, so
        // empty tables mean no material and no part anywhere.
        out.faceMaterial.push_back(f < faceMaterial.size() ? faceMaterial[f] : NoIndex);
        out.facePart.push_back(f < facePart.size() ? facePart[f] : NoIndex);
    }
    return out;
}

// Appends values to one string with PutLittle. The type of the argument decides how many bytes a
// field takes, so callers cast wherever the width in the file differs from that of the expression.
class ByteWriter
{
public:
    template <class T>
    void put(T value)
    {
        PutLittle(bytes_, value);
    }
    // As non-templates, these two win over the template for float and double. The value travels as
    // its bit pattern, so it comes back exactly.
    void put(float value) { PutLittle(bytes_, std::bit_cast<std::uint32_t>(value)); }
    void put(double value) { PutLittle(bytes_, std::bit_cast<std::uint64_t>(value)); }
    // Counts take four bytes in the file, so whatever is counted must have fewer than 2^32 items.
    void count(std::size_t n) { put(static_cast<std::uint32_t>(n)); }
    void text(const std::string& s)
    {
        count(s.size());
        bytes_ += s;
    }
    void vec(const Vec3& p)
    {
        put(p.x);
        put(p.y);
        put(p.z);
    }
    void triangle(const Triangle& t)
    {
        for (const std::uint32_t v : t) put(v);
    }
    template <class T>
    void range(const std::vector<T>& values, std::size_t begin, std::size_t end)
    {
        for (std::size_t k = begin; k < end; ++k) put(values[k]);
    }
    // Moves the bytes out, so it is the last call on a writer.
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads what ByteWriter wrote. Every read checks the bytes left; a count is checked against
// them, at the least size of what it counts, before anything is allocated for it.
class ByteReader
{
public:
    explicit ByteReader(std::string_view bytes) : rest_(bytes) {}

    template <class T>
    bool get(T& value)
    {
        // With too few bytes left, neither the value nor the read position changes.
        if (rest_.size() < sizeof(T))
            return false;
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, rest_.data(), sizeof(T));
        // The file holds the low byte first, so a big-endian machine has to turn the bytes round
        // before copying them into the value.
        if constexpr (std::endian::native == std::endian::big)
            std::reverse(raw, raw + sizeof(T));
        std::memcpy(&value, raw, sizeof(T));
        rest_.remove_prefix(sizeof(T));
        return true;
    }
    bool get(float& value)
    {
        std::uint32_t bits = 0;
        // The comma expression assigns after a successful read and then yields true; on failure
        // the value keeps what it had.
        return get(bits) && (value = std::bit_cast<float>(bits), true);
    }
    bool get(double& value)
    {
        std::uint64_t bits = 0;
        return get(bits) && (value = std::bit_cast<double>(bits), true);
    }
    bool flag(bool& value)
    {
        std::uint8_t byte = 0;
        // Bytes from 2 to 255 are refused instead of being read as true, so each flag has a single
        // spelling in the file.
        if (!get(byte) || byte > 1)
            return false;
        value = byte == 1;
        return true;
    }
    // A count of items of at least itemBytes each that the bytes left can hold.
    bool count(std::size_t& n, std::size_t itemBytes)
    {
        std::uint32_t value = 0;
        // The product is taken in 64 bits, where a 32-bit count times an item size cannot wrap.
        // For 36-byte items and 107 bytes left, a count of 2 passes (72) and a count of 3 fails
        // (108).
        if (!get(value) || std::uint64_t{value} * itemBytes > rest_.size())
            return false;
        n = value;
        return true;
    }
    bool text(std::string& s)
    {
        std::size_t n = 0;
        // The count has been held against the bytes left, so both the assign and the remove_prefix
        // below stay inside the view. The string gets its own copy.
        if (!count(n, 1))
            return false;
        s.assign(rest_.data(), n);
        rest_.remove_prefix(n);
        return true;
    }
    bool vec(Vec3& p) { return get(p.x) && get(p.y) && get(p.z); }
    bool triangle(Triangle& t) { return get(t[0]) && get(t[1]) && get(t[2]); }
    // n values, checked against the bytes left first.
    template <class T>
    bool values(std::vector<T>& out, std::uint64_t n)
    {
        if (n * sizeof(T) > rest_.size())
            return false;
        out.resize(static_cast<std::size_t>(n));
        for (T& value : out) get(value);
        return true;
    }
    bool triangles(std::vector<Triangle>& out, std::size_t n)
    {
        // One check covers the whole array, which is why the results of the single reads below are
        // not looked at.
        if (std::uint64_t{n} * sizeof(Triangle) > rest_.size())
            return false;
        out.resize(n);
        for (Triangle& t : out) triangle(t);
        return true;
    }
    bool fits(std::uint64_t bytes) const { return bytes <= rest_.size(); }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The order of fields here is the order in which GetTables reads them. The layout comes as its own
// argument because a mesh without wedges is written with a default one in place of that in the
// tables.
void PutTables(ByteWriter& out, const AssetTables& tables, const AssetLayout& layout)
{
    // The casts give flags and enumerations one byte each, the width that flag and the uint8_t
    // reads in GetTables take.
    out.put(static_cast<std::uint8_t>(layout.normals));
    out.put(layout.texCoordSets);
    out.put(static_cast<std::uint8_t>(layout.colours));
    out.put(static_cast<std::uint8_t>(layout.colourAlpha));
    out.put(static_cast<std::uint8_t>(tables.colourSource));
    out.put(static_cast<std::uint8_t>(tables.texCoordOrigin));
    out.text(tables.sourceDirectory);
    out.text(tables.gltfJson);
    out.count(tables.images.size());
    for (const AssetImage& image : tables.images)
    {
        for (const std::string* s :
             {&image.path, &image.uri, &image.bytes, &image.mimeType, &image.name})
            out.text(*s);
        out.put(static_cast<std::uint8_t>(image.embedded));
    }
    out.count(tables.materials.size());
    for (const AssetMaterial& material : tables.materials)
    {
        out.text(material.name);
        for (const float c : material.baseColour) out.put(c);
        out.put(material.baseColourImage);
        out.put(material.baseColourTexCoord);
        out.count(material.mtlLines.size());
        for (const std::string& line : material.mtlLines) out.text(line);
        out.text(material.gltfJson);
    }
    out.count(tables.parts.size());
    for (const AssetPart& part : tables.parts)
    {
        out.text(part.name);
        out.put(part.node);
        out.put(part.mesh);
        out.put(part.primitive);
        for (const double m : part.transform) out.put(m);
    }
}

// The least bytes of an image, a material and a part in the file.
constexpr std::size_t ImageBytes = 5 * 4 + 1;
// The least is reached with empty texts, each of which still costs its four-byte length: name 4,
// base colour 16, image and coordinate set 8, line count 4, description 4, together 36.
constexpr std::size_t MaterialBytes = 4 + 16 + 8 + 4 + 4;
// An empty name costs 4, the three indices 12 and the sixteen doubles of the transform 128,
// together 144.
constexpr std::size_t PartBytes = 4 + 12 + 16 * 8;

bool GetTables(ByteReader& in, AssetTables& tables)
{
    std::uint8_t source = 0;
    std::uint8_t origin = 0;
    // The fields are read left to right and the first failure stops the chain. The two enumeration
    // bytes are checked against their highest values, 3 and 1, before they are cast below, so no
    // value outside the enumerations gets into the tables.
    if (!in.flag(tables.layout.normals) || !in.get(tables.layout.texCoordSets) ||
        !in.flag(tables.layout.colours) || !in.flag(tables.layout.colourAlpha) || !in.get(source) ||
        !in.get(origin) || source > 3 || origin > 1 || !in.text(tables.sourceDirectory) ||
        !in.text(tables.gltfJson))
        return false;
    tables.colourSource = static_cast<ColourSource>(source);
    tables.texCoordOrigin = static_cast<TexCoordOrigin>(origin);
    std::size_t n = 0;
    if (!in.count(n, ImageBytes))
        return false;
    tables.images.resize(n);
    for (AssetImage& image : tables.images)
    {
        for (std::string* s : {&image.path, &image.uri, &image.bytes, &image.mimeType, &image.name})
        {
            if (!in.text(*s))
                return false;
        }
        if (!in.flag(image.embedded))
            return false;
    }
    if (!in.count(n, MaterialBytes))
        return false;
    tables.materials.resize(n);
    for (AssetMaterial& material : tables.materials)
    {
        if (!in.text(material.name))
            return false;
        for (float& c : material.baseColour)
        {
            if (!in.get(c))
                return false;
        }
        std::size_t lines = 0;
        // A line costs at least the four bytes of its length, so the line count is limited by the
        // bytes left before the resize.
        if (!in.get(material.baseColourImage) || !in.get(material.baseColourTexCoord) ||
            !in.count(lines, 4))
            return false;
        material.mtlLines.resize(lines);
        for (std::string& line : material.mtlLines)
        {
            if (!in.text(line))
                return false;
        }
        if (!in.text(material.gltfJson))
            return false;
    }
    if (!in.count(n, PartBytes))
        return false;
    tables.parts.resize(n);
    for (AssetPart& part : tables.parts)
    {
        if (!in.text(part.name) || !in.get(part.node) || !in.get(part.mesh) ||
            !in.get(part.primitive))
            return false;
        for (double& m : part.transform)
        {
            if (!in.get(m))
                return false;
        }
    }
    return true;
}

// The element at the index of the document's array of that name, or null.
const nlohmann::json* ItemOf(const nlohmann::json& doc, const char* name, std::uint32_t index)
{
    const auto found = doc.find(name);
    if (found == doc.end() || !found->is_array() || index >= found->size())
        return nullptr;
    const nlohmann::json& item = (*found)[index];
    return item.is_object() ? &item : nullptr;
}

// What the tables name that is not there: images of materials, glTF documents that do not
// parse to objects, nodes, meshes and primitives of the document that it does not hold. The
// writers take the tables as a reader made them, so a file must not give them less.
std::string CheckTables(const AssetTables& tables)
{
    // Parsing is asked not to throw: broken text gives a discarded value, for which is_object() is
    // false. One test thus catches both bad syntax and JSON of another kind.
    for (const AssetMaterial& material : tables.materials)
    {
        if (material.baseColourImage != NoIndex && material.baseColourImage >= tables.images.size())
            return "material " + material.name + " names no image";
        if (!material.gltfJson.empty() &&
            !nlohmann::json::parse(material.gltfJson, nullptr, false).is_object())
            return "material " + material.name + " has a glTF description that does not parse";
    }
    // Without a document the parts have nothing to be looked up in, so the check ends after the
    // materials.
    if (tables.gltfJson.empty())
        return "";
    const nlohmann::json doc = nlohmann::json::parse(tables.gltfJson, nullptr, false);
    if (!doc.is_object())
        return "the glTF document does not parse";
    // The writers walk these as a glTF reader left them: arrays of objects.
    for (const char* name : {"nodes", "meshes", "scenes", "materials", "textures", "images",
                             "samplers", "accessors", "bufferViews", "buffers", "animations"})
    {
        const auto found = doc.find(name);
        // An absent array passes, and so does an empty one.
        if (found != doc.end() &&
            (!found->is_array() || !std::all_of(found->begin(), found->end(),
                                                [](const auto& item) { return item.is_object(); })))
            return std::string("the glTF document's ") + name + " are not a list of objects";
    }
    // contains has to come first in both pairs, since doc is const and operator[] on a const
    // object needs the key to exist. A scene of -1 or 1.5 is refused, as neither is an unsigned
    // number.
    if ((doc.contains("scene") && !doc["scene"].is_number_unsigned()) ||
        (doc.contains("asset") && !doc["asset"].is_object()))
        return "the glTF document's scene or asset is malformed";
    for (const AssetPart& part : tables.parts)
    {
        // For a part without a mesh, doc serves merely as a non-null pointer so that the null test
        // passes; its primitive is then not looked up. Otherwise the primitive is sought in the
        // mesh just found.
        const nlohmann::json* mesh = part.mesh == NoIndex ? &doc : ItemOf(doc, "meshes", part.mesh);
        if ((part.node != NoIndex && ItemOf(doc, "nodes", part.node) == nullptr) ||
            mesh == nullptr ||
            (part.mesh != NoIndex && part.primitive != NoIndex &&
             ItemOf(*mesh, "primitives", part.primitive) == nullptr))
            return "part " + part.name + " names what the glTF document does not hold";
    }
    return "";
}

// Fills the asset as it goes, so on a problem it is left half filled and DecodeProgressiveAsset
// must clear it. Each array is sized after its count has been checked, and later checks use the
// sizes of earlier blocks.
std::string Decode(std::string_view bytes, ProgressiveAsset& asset)
{
    ByteReader in(bytes);
    char magic[4] = {};
    for (char& c : magic)
    {
        if (!in.get(c))
            return "not a progressive asset (too short)";
    }
    if (std::memcmp(magic, Magic, 4) != 0)
        return "not a progressive asset (no MLPM header)";
    std::uint16_t version = 0;
    std::uint16_t flags = 0;
    if (!in.get(version) || !in.get(flags))
        return "not a progressive asset (too short)";
    if (version != Version)
        return "version " + std::to_string(version) + " of the format is not known (this is " +
               std::to_string(Version) + ")";
    // Flags of 3, for example, leave 2 after the known bit is masked out, and the file is refused.
    if ((flags & ~FlagWedges) != 0)
        return "unknown flags in the header";
    const bool wedged = (flags & FlagWedges) != 0;
    const std::string cut = "the file ends early or a length does not fit it";
    if (!GetTables(in, asset.tables))
        return cut;
    // Must follow GetTables and come before the faces, whose materials and parts are compared with
    // the sizes of these tables.
    if (const std::string wrong = CheckTables(asset.tables); !wrong.empty())
        return wrong;

    std::size_t vertices = 0;
    bool hasIds = false;
    std::vector<int> ids;
    std::vector<Vec3> positions;
    std::vector<std::uint8_t> vertexAlive;
    // The least size of a vertex is its position and its live byte. The ids are optional, so they
    // are not part of it and values checks them on its own.
    if (!in.count(vertices, sizeof(Vec3) + 1) || !in.flag(hasIds) ||
        (hasIds && !in.values(ids, vertices)))
        return cut;
    // The flag is written only with ids to follow, so that a file has one form.
    if (hasIds && vertices == 0)
        return "ids for no vertices";
    positions.resize(vertices);
    for (Vec3& p : positions)
    {
        if (!in.vec(p))
            return cut;
    }
    if (!in.values(vertexAlive, vertices))
        return cut;
    const auto finite = [](const Vec3& p)
    { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
    if (!std::all_of(positions.begin(), positions.end(), finite))
        return "a position is not finite";
    std::size_t faces = 0;
    std::vector<Triangle> triangles;
    std::vector<std::uint8_t> faceAlive;
    // Besides its corners a face takes 9 bytes: one live byte, four for the material and four for
    // the part. The three arrays follow one another whole, not face by face.
    if (!in.count(faces, sizeof(Triangle) + 9) || !in.triangles(triangles, faces) ||
        !in.values(faceAlive, faces) || !in.values(asset.faceMaterial, faces) ||
        !in.values(asset.facePart, faces))
        return cut;
    if (std::any_of(vertexAlive.begin(), vertexAlive.end(), [](std::uint8_t a) { return a > 1; }) ||
        std::any_of(faceAlive.begin(), faceAlive.end(), [](std::uint8_t a) { return a > 1; }))
        return "a live flag is neither 0 nor 1";
    // NoIndex is allowed for either field. The message counts faces from one.
    for (std::size_t f = 0; f < faces; ++f)
    {
        if ((asset.faceMaterial[f] != NoIndex &&
             asset.faceMaterial[f] >= asset.tables.materials.size()) ||
            (asset.facePart[f] != NoIndex && asset.facePart[f] >= asset.tables.parts.size()))
            return "face " + std::to_string(f + 1) + " names no material or part";
    }
    ProgressiveWedges wedges;
    if (wedged)
    {
        std::size_t count = 0;
        // The corners have no count of their own in the file: there is one triple per face, so the
        // face count read earlier is used.
        if (!in.get(wedges.stride) || !in.count(count, 4) || !in.values(wedges.vertex, count) ||
            !in.values(wedges.values, std::uint64_t{count} * wedges.stride) ||
            !in.triangles(wedges.corners, faces))
            return cut;
        // AssetOfArrays takes empty corners to mean no wedges, which would contradict the header's
        // flag here.
        if (faces == 0)
            return "a file with wedges has no faces";
    }
    const AssetLayout& layout = asset.tables.layout;
    // With wedges, the layout must describe exactly as many floats as each wedge holds. Without
    // them the encoder writes a default layout, so any attribute named there is refused.
    if (wedged ? wedges.stride != layout.Stride()
               : layout.normals || layout.texCoordSets > 0 || layout.colours || layout.colourAlpha)
        return "the wedges' values do not match the layout";

    std::size_t collapseCount = 0;
    if (!in.count(collapseCount, CollapseBytes))
        return cut;
    std::vector<Collapse> collapses(collapseCount);
    // The count above has made sure of 36 bytes for each record, so the reads in this loop cannot
    // run short and their results are ignored.
    for (Collapse& c : collapses)
    {
        in.get(c.removed);
        in.get(c.kept);
        in.vec(c.keptPosition);
        in.get(c.error);
        in.get(c.leftFace);
        in.get(c.rightFace);
        in.get(c.movedBegin);
    }
    if (!std::all_of(collapses.begin(), collapses.end(),
                     [&finite](const Collapse& c) { return finite(c.keptPosition); }))
        return "a position is not finite";
    std::size_t n = 0;
    std::vector<std::uint32_t> moved;
    if (!in.count(n, 4) || !in.values(moved, n))
        return cut;
    if (wedged)
    {
        // The wedge records come without a count, one per collapse at 8 bytes each. The check has
        // to stand before the resize.
        if (!in.fits(std::uint64_t{collapseCount} * 8))
            return cut;
        wedges.records.resize(collapseCount);
        for (WedgeRecord& r : wedges.records)
        {
            if (!in.get(r.pairBegin) || !in.get(r.keptBegin))
                return cut;
        }
        if (!in.count(n, 8))
            return cut;
        wedges.pairs.resize(n);
        for (auto& pair : wedges.pairs)
        {
            in.get(pair[0]);
            in.get(pair[1]);
        }
        if (!in.count(n, 4) || !in.values(wedges.keptWedges, n) ||
            !in.values(wedges.keptValues, std::uint64_t{n} * wedges.stride))
            return cut;
    }
    if (!in.done())
        return "bytes follow the last record";
    // Of the indices read, those into the tables have been checked by now. The text that assemble
    // returns becomes the result, and an empty one means success.
    return asset.mesh.assemble(std::move(positions), std::move(ids), std::move(triangles),
                               std::move(faceAlive), std::move(vertexAlive), std::move(collapses),
                               std::move(moved), std::move(wedges));
}

}  // namespace

AssetMesh AssetOfLevel(const ProgressiveMesh& mesh, const AssetTables& tables,
                       const std::vector<std::uint32_t>& faceMaterial,
                       const std::vector<std::uint32_t>& facePart)
{
    // The two AssetOfLevel forms differ in where the arrays come from, so a mesh level and a
    // simplification result get the same numbering rules.
    const ProgressiveWedges& w = mesh.wedges();
    return AssetOfArrays({mesh.positions(), mesh.vertexAlive(), mesh.triangles(), mesh.faceAlive(),
                          w.corners, w.vertex, w.values, w.stride},
                         tables, faceMaterial, facePart);
}

AssetMesh AssetOfLevel(const Result& result, const AssetTables& tables,
                       const std::vector<std::uint32_t>& faceMaterial,
                       const std::vector<std::uint32_t>& facePart)
{
    return AssetOfArrays(
        {result.positions, result.vertexAlive, result.triangles, result.faceAlive, result.corners,
         result.wedgeVertex, result.wedgeValues, result.wedgeStride},
        tables, faceMaterial, facePart);
}

std::string EncodeProgressiveAsset(const ProgressiveMesh& mesh, const AssetTables& tables,
                                   const std::vector<std::uint32_t>& faceMaterial,
                                   const std::vector<std::uint32_t>& facePart)
{
    const bool wedged = mesh.hasWedges();
    ByteWriter out;
    for (const char c : Magic) out.put(c);
    out.put(Version);
    // The conditional has type int, so without the cast the flags would take four bytes and
    // Decode, which reads two, would lose its place.
    out.put(static_cast<std::uint16_t>(wedged ? FlagWedges : 0));
    // Without wedges no values are kept, whatever the input had.
    assert(!wedged || mesh.wedges().stride == tables.layout.Stride());
    PutTables(out, tables, wedged ? tables.layout : AssetLayout{});

    const std::size_t vertices = mesh.positions().size();
    const std::size_t faces = mesh.triangles().size();
    out.count(vertices);
    // With no ids the flag is 0 and the range below writes nothing; otherwise there is one id per
    // vertex, with no second count.
    out.put(static_cast<std::uint8_t>(!mesh.ids().empty()));
    out.range(mesh.ids(), 0, mesh.ids().size());
    for (const Vec3& p : mesh.positions()) out.vec(p);
    out.range(mesh.vertexAlive(), 0, vertices);
    out.count(faces);
    for (const Triangle& t : mesh.triangles()) out.triangle(t);
    out.range(mesh.faceAlive(), 0, faces);
    // Writes all materials and then all parts. Missing entries are filled up with NoIndex, because
    // Decode expects exactly one of each per face.
    for (const auto* perFace : {&faceMaterial, &facePart})
    {
        for (std::size_t f = 0; f < faces; ++f)
            out.put(f < perFace->size() ? (*perFace)[f] : NoIndex);
    }
    const ProgressiveWedges& w = mesh.wedges();
    if (wedged)
    {
        out.put(w.stride);
        out.count(w.vertex.size());
        out.range(w.vertex, 0, w.vertex.size());
        out.range(w.values, 0, w.values.size());
        for (const Triangle& t : w.corners) out.triangle(t);
    }

    // The collapses in force at this level are the oldest ones.
    const std::size_t inForce = mesh.splitCount() - mesh.level();
    const bool all = inForce == mesh.splitCount();
    out.count(inForce);
    for (std::size_t k = 0; k < inForce; ++k)
    {
        const Collapse& c = mesh.collapses()[k];
        for (const std::uint32_t v : {c.removed, c.kept}) out.put(v);
        out.vec(c.keptPosition);
        out.put(c.error);
        for (const std::uint32_t v : {c.leftFace, c.rightFace, c.movedBegin}) out.put(v);
    }
    // Each record stores where its run in the shared array starts, so the start of the first
    // record left out is the end of what is kept: with 6 of 10 in force,
    // collapses()[6].movedBegin. When all are in force no such record exists and the array's size
    // is used.
    const std::size_t movedEnd = all ? mesh.moved().size() : mesh.collapses()[inForce].movedBegin;
    out.count(movedEnd);
    out.range(mesh.moved(), 0, movedEnd);
    if (wedged)
    {
        for (std::size_t k = 0; k < inForce; ++k)
        {
            out.put(w.records[k].pairBegin);
            out.put(w.records[k].keptBegin);
        }
        // The pairs and kept wedges are cut in the same way as the moved faces, at the start
        // stored in the first record left out.
        const std::size_t pairEnd = all ? w.pairs.size() : w.records[inForce].pairBegin;
        out.count(pairEnd);
        for (std::size_t p = 0; p < pairEnd; ++p)
        {
            out.put(w.pairs[p][0]);
            out.put(w.pairs[p][1]);
        }
        const std::size_t keptEnd = all ? w.keptWedges.size() : w.records[inForce].keptBegin;
        out.count(keptEnd);
        out.range(w.keptWedges, 0, keptEnd);
        // Each kept wedge has stride floats, so the cut in the values is the wedge cut times the
        // stride.
        out.range(w.keptValues, 0, keptEnd * w.stride);
    }
    return out.take();
}

std::string DecodeProgressiveAsset(std::string_view bytes, ProgressiveAsset& asset)
{
    // Cleared before the read so that nothing of an earlier asset mixes with the new one, and
    // again after a failure.
    asset = ProgressiveAsset();
    std::string problem = Decode(bytes, asset);
    if (!problem.empty())
        asset = ProgressiveAsset();
    return problem;
}

bool WriteProgressiveAsset(const std::string& path, const ProgressiveMesh& mesh,
                           const AssetTables& tables,
                           const std::vector<std::uint32_t>& faceMaterial,
                           const std::vector<std::uint32_t>& facePart)
{
    // The whole file is built in memory before any writing starts. The callback reports a short
    // write as failure.
    const std::string bytes = EncodeProgressiveAsset(mesh, tables, faceMaterial, facePart);
    return WriteFileAtomically(
        path, [&bytes](std::FILE* file)
        { return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); });
}

bool ReadProgressiveAsset(const std::string& path, ProgressiveAsset& asset)
{
    std::string bytes;
    // Reset so that the message below does not show an error left over from some earlier call.
    errno = 0;
    if (!ReadWholeFile(path, bytes))
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(),
            errno != 0 ? std::strerror(errno) : "it cannot be read");
        return false;
    }
    const std::string problem = DecodeProgressiveAsset(bytes, asset);
    if (!problem.empty())
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    return true;
}

bool IsProgressiveAssetName(const std::string& path)
{
    // Without this, size() - 5 would wrap for a short path and substr would throw. The bare name
    // ".mlpm" has exactly five characters and passes.
    if (path.size() < 5)
        return false;
    std::string tail = path.substr(path.size() - 5);
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char can hold for bytes above 127.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".mlpm";
}

}  // namespace decimate
