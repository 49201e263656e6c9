/*
 * Turns the bytes of a PLY file into a triangle soup and, when an asset soup is passed, fills its
 * tables, corner values and face materials too. The order is fixed: the header becomes a list of
 * elements, the asset's layout is planned from that list, the data are read element by element,
 * and the corner values are put together last. One cursor into the bytes is shared by all of these
 * steps, so a value read at the wrong width shifts everything after it. Vertex attributes and face
 * texture coordinates wait in members until both elements are known. A failure puts its reason in
 * problem and returns false, and the soups may by then be partly filled.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/asset_mesh.h"
#include "io/mesh_readers.h"

namespace
{

// A PLY reader of our own: the library's reader (assimp 5.2) loops forever on a file that ends
// inside its header, and any file may be cut short. Reads the "vertex" element's x, y, z and the
// "face" element's index list, in text or binary of either byte order; every other element and
// property is read past. For an asset, the vertex attributes as well, a face's "texnumber" as
// its material and a face's "texcoord" list as its corners' texture coordinates.
class PlyReader
{
public:
    // Keeps a view, not a copy, so the bytes must outlive the reader. A null asset turns off all
    // attribute work.
    PlyReader(std::string_view bytes, AssetSoup* asset) : bytes_(bytes), asset_(asset) {}

    // Meant for one call per reader: the cursor and the gathered members are not reset.
    bool read(MeshSoup& soup, std::string& problem)
    {
        // Planning needs the finished element list and the vertex count, and it must come before
        // any data because vertexValue looks up the slots it makes.
        if (!readHeader(soup, problem) || (asset_ != nullptr && !planAsset(problem)))
            return false;
        // The data carry no markers of their own, so the order of the header's element lines is
        // the one way to tell what comes next.
        for (const Element& element : elements_)
        {
            // An element that is neither still goes through the loops below: its values are
            // decoded and dropped, which is what moves the cursor past it.
            const bool isVertex = element.name == "vertex";
            const bool isFace = element.name == "face";
            // Every item takes at least a byte, or in text a number and a blank.
            if (element.count > bytes_.size() - at_)
                return fail(problem, "element " + element.name + " is larger than the file");
            std::vector<std::uint32_t> corners;
            for (std::uint64_t item = 0; item < element.count; ++item)
            {
                Vec3 p;
                corners.clear();
                cornerUv_.clear();
                // Where TextureFile comments made materials, a face without a "texnumber" gets the
                // first of them; otherwise it has no material.
                std::uint32_t material =
                    asset_ != nullptr && !asset_->tables.materials.empty() ? 0 : NoIndex;
                // The position in this list is also the index into slots_, which planAsset fills
                // with one entry per vertex property, lists included.
                for (std::size_t slot = 0; slot < element.properties.size(); ++slot)
                {
                    const Property& property = element.properties[slot];
                    if (property.isList)
                    {
                        // Counts come through the same double as all other values. With 10 bytes
                        // left after the count, a count of 11 is refused here, before the loop
                        // starts.
                        double size = 0.0;
                        // NaN fails every comparison, so the count is tested for what it
                        // must be, a whole number within what the file can still hold.
                        if (!value(property.countType, size) || !(size >= 0.0) ||
                            size != std::floor(size) ||
                            size > static_cast<double>(bytes_.size() - at_))
                            return fail(problem, "a list of " + element.name + " is malformed");
                        for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(size); ++k)
                        {
                            double index = 0.0;
                            if (!value(property.type, index))
                                return fail(problem, "a list of " + element.name + " is cut short");
                            // The prefix takes both "vertex_indices" and "vertex_index".
                            if (isFace && property.name.starts_with("vertex_ind"))
                            {
                                // Compared with the header's count and not with the positions read
                                // so far, so a face element may stand before the vertex element.
                                // The test precedes the cast because casting a NaN or an
                                // out-of-range double to an integer is undefined.
                                if (!(index >= 0.0) || index >= static_cast<double>(vertexCount_))
                                    return fail(problem, "face " + std::to_string(item) +
                                                             " names no vertex");
                                corners.push_back(static_cast<std::uint32_t>(index));
                            }
                            // Gathered flat as u, v, u, v. The length is compared with the corners
                            // after the whole item is read, since either list may come first.
                            if (isFace && asset_ != nullptr && property.name == "texcoord")
                                cornerUv_.push_back(static_cast<float>(index));
                        }
                        // A list never reaches the scalar handling below, so a list that happens
                        // to be named "x" is not taken for a coordinate.
                        continue;
                    }
                    double number = 0.0;
                    if (!value(property.type, number))
                        return fail(problem, element.name + " " + std::to_string(item) +
                                                 " is malformed or cut short");
                    if (isVertex && property.name.size() == 1 && property.name[0] >= 'x' &&
                        property.name[0] <= 'z')
                    {
                        // The finite test follows the narrowing, because a double such as 1e300 is
                        // finite but becomes infinite as a float.
                        const auto coordinate = static_cast<float>(number);
                        if (!std::isfinite(coordinate))
                            return fail(problem,
                                        "vertex " + std::to_string(item) + " is not finite");
                        (property.name[0] == 'x'   ? p.x
                         : property.name[0] == 'y' ? p.y
                                                   : p.z) = coordinate;
                    }
                    // Also called for x, y and z, which have no slot and pass through unchanged.
                    if (asset_ != nullptr && isVertex && !vertexValue(slot, number, item, problem))
                        return false;
                    // A texture number names a TextureFile comment; without any it means nothing.
                    if (asset_ != nullptr && isFace && property.name == "texnumber" &&
                        !asset_->tables.materials.empty())
                    {
                        // With two TextureFile comments 0 and 1 are accepted and 2 is refused.
                        // Written with a negation so that NaN fails as well.
                        if (!(number >= 0.0) ||
                            number >= static_cast<double>(asset_->tables.materials.size()))
                            return fail(problem,
                                        "face " + std::to_string(item) + " names no texture");
                        material = static_cast<std::uint32_t>(number);
                    }
                }
                // One position per item, even if the element has no coordinates, keeps a
                // position's index equal to the number by which faces name the vertex.
                if (isVertex)
                    soup.positions.push_back(p);
                if (isFace)
                {
                    if (corners.size() < 3)
                        return fail(problem, "face " + std::to_string(item) +
                                                 " has fewer than three corners");
                    // Has to add as many entries as AddPolygon adds triangles, so that the face
                    // lists stay parallel to soup.triangles: a quad adds two to each.
                    if (asset_ != nullptr && !faceAttributes(corners, material, item, problem))
                        return false;
                    AddPolygon(soup, corners);
                }
            }
        }
        // Waits for the last element because a face's vertices may be stored after it. Bytes
        // beyond the last element are not looked at.
        return asset_ == nullptr || finishAsset(soup, problem);
    }

private:
    enum class Encoding
    {
        Text,
        Little,
        Big,
    };
    // Each type has two spellings in typeOf and a case in value; a new one needs both.
    enum class Type
    {
        Int8,
        Uint8,
        Int16,
        Uint16,
        Int32,
        Uint32,
        Float32,
        Float64,
    };
    // For a list, type is that of the entries and countType that of the number in front of them; a
    // scalar leaves countType unused.
    struct Property
    {
        std::string name;
        Type type = Type::Float32;
        bool isList = false;
        Type countType = Type::Uint8;
    };
    // The properties keep their header order, which is the order of the values within each item.
    struct Element
    {
        std::string name;
        std::uint64_t count = 0;
        std::vector<Property> properties;
    };

    // Always returns false, so a caller can report and leave in one statement.
    static bool fail(std::string& problem, std::string text)
    {
        problem = std::move(text);
        return false;
    }

    // Matches the whole word and its case; type is left as it was when the word is unknown.
    static bool typeOf(std::string_view word, Type& type)
    {
        static const std::pair<std::string_view, Type> names[] = {
            {"char", Type::Int8},       {"int8", Type::Int8},       {"uchar", Type::Uint8},
            {"uint8", Type::Uint8},     {"short", Type::Int16},     {"int16", Type::Int16},
            {"ushort", Type::Uint16},   {"uint16", Type::Uint16},   {"int", Type::Int32},
            {"int32", Type::Int32},     {"uint", Type::Uint32},     {"uint32", Type::Uint32},
            {"float", Type::Float32},   {"float32", Type::Float32}, {"double", Type::Float64},
            {"float64", Type::Float64},
        };
        for (const auto& [name, named] : names)
        {
            if (word == name)
            {
                type = named;
                return true;
            }
        }
        return false;
    }

    // On success the cursor stands on the first byte of data, directly after the feed of the
    // end_header line.
    bool readHeader(MeshSoup& soup, std::string& problem)
    {
        bool haveFormat = false;
        for (bool first = true;; first = false)
        {
            // Each header line, end_header included, needs its feed. Every pass moves past one
            // feed or fails, so a file cut off in its header ends the loop here.
            const std::size_t feed = bytes_.find('\n', at_);
            if (feed == std::string_view::npos)
                return fail(problem, "the header has no end_header line");
            std::string_view line = bytes_.substr(at_, feed - at_);
            at_ = feed + 1;
            // Lets a header with CR LF line ends match its keywords and names.
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            LineWords words(line);
            std::string_view keyword;
            words.next(keyword);
            if (first)
            {
                if (keyword != "ply")
                    return fail(problem, "its content is not the format its extension names");
                continue;
            }
            if (keyword == "end_header")
                break;
            std::string_view a;
            std::string_view b;
            std::string_view c;
            std::string_view d;
            if (keyword == "format")
            {
                // The version number after the encoding is not read.
                words.next(a);
                if (a == "ascii")
                    encoding_ = Encoding::Text;
                else if (a == "binary_little_endian")
                    encoding_ = Encoding::Little;
                else if (a == "binary_big_endian")
                    encoding_ = Encoding::Big;
                else
                    return fail(problem, "unknown format " + std::string(a));
                haveFormat = true;
            }
            else if (keyword == "element")
            {
                Element element;
                words.next(a);
                words.next(b);
                element.name = a;
                // The whole word must be an unsigned number that fits 64 bits: "12x" stops early,
                // "-1" is no unsigned number, and an overflow sets the error code.
                const auto result = std::from_chars(b.data(), b.data() + b.size(), element.count);
                if (a.empty() || result.ec != std::errc() || result.ptr != b.data() + b.size())
                    return fail(problem, "a malformed element line in the header");
                elements_.push_back(element);
            }
            else if (keyword == "property")
            {
                // A property belongs to the latest element line, so there has to be one.
                if (elements_.empty())
                    return fail(problem, "a property before any element in the header");
                Property property;
                words.next(a);
                bool typed = false;
                if (a == "list")
                {
                    // "property list uchar int vertex_indices" gives countType Uint8, type Int32
                    // and the name vertex_indices.
                    property.isList = true;
                    words.next(b);
                    words.next(c);
                    words.next(d);
                    typed = typeOf(b, property.countType) && typeOf(c, property.type);
                    property.name = d;
                }
                else
                {
                    words.next(b);
                    typed = typeOf(a, property.type);
                    property.name = b;
                }
                if (!typed || property.name.empty())
                    return fail(problem, "a malformed property line in the header");
                // Done without an asset too: the soup's flags tell that the file has such
                // attributes, even when they are not kept.
                noteAttribute(elements_.back().name, property.name, soup);
                elements_.back().properties.push_back(property);
            }
            else if (keyword == "comment" && asset_ != nullptr && words.next(a) &&
                     a == "TextureFile")
            {
                // Other comments fail the condition above and fall to the last branch, which lets
                // them pass.
                textureComment(line);
            }
            else if (keyword != "comment" && keyword != "obj_info" && !keyword.empty())
            {
                return fail(problem, "an unknown header line " + std::string(keyword));
            }
        }
        if (!haveFormat)
            return fail(problem, "the header has no format line");
        // Without a vertex element the count stays 0, and then any index in a face is refused.
        for (const Element& element : elements_)
        {
            if (element.name == "vertex")
                vertexCount_ = element.count;
        }
        return true;
    }

    // Normals count only on the vertex element; colours and texture coordinates count on any
    // element, since faces may carry them.
    static void noteAttribute(const std::string& element, const std::string& name, MeshSoup& soup)
    {
        if (element == "vertex" && (name == "nx" || name == "ny" || name == "nz"))
            soup.normals = true;
        else if (name == "red" || name == "green" || name == "blue" || name == "alpha" ||
                 name.starts_with("diffuse_"))
            soup.colours = true;
        else if (name == "s" || name == "t" || name == "u" || name == "v" ||
                 name.starts_with("texture_") || name == "texcoord")
            soup.textureCoordinates = true;
    }

    // The slot of a vertex property among a wedge's values, by its name.
    struct Slot
    {
        // NoIndex marks a property that has no place in the layout; its values are read and
        // dropped.
        std::uint32_t offset = NoIndex;
        bool colour = false;
    };

    // "comment TextureFile name": a material with that image, in the order of the comments.
    void textureComment(std::string_view line)
    {
        // 11 is the length of "TextureFile". The rest of the line is taken whole, so a file name
        // may contain blanks.
        const std::string_view tail = line.substr(line.find("TextureFile") + 11);
        // A comment without a name gives npos, which substr would answer with an exception; the
        // minimum turns it into an empty tail.
        const std::size_t start = std::min(tail.find_first_not_of(" \t"), tail.size());
        std::string uri(tail.substr(start));
        while (!uri.empty() && IsBlank(uri.back())) uri.pop_back();
        AssetTables& tables = asset_->tables;
        // The image goes in first, so that the material can refer to it as the last one. The
        // source directory must be set before reading for the path to be right.
        tables.images.push_back(
            AssetImage::File((std::filesystem::path(tables.sourceDirectory) / uri).string(), uri));
        tables.materials.push_back(
            AssetMaterial::Named("texture" + std::to_string(tables.materials.size()),
                                 static_cast<std::uint32_t>(tables.images.size() - 1)));
    }

    // The layout from the vertex element's properties, and each property's slot.
    bool planAsset(std::string& problem)
    {
        AssetLayout& layout = asset_->tables.layout;
        const Element* vertices = nullptr;
        bool faceTexCoords = false;
        for (const Element& element : elements_)
        {
            // The attributes go with the positions, which one element must hold.
            if (element.name == "vertex" && vertices != nullptr)
                return fail(problem, "it has two vertex elements");
            if (element.name == "vertex")
                vertices = &element;
            if (element.name == "face")
                for (const Property& property : element.properties)
                    faceTexCoords = faceTexCoords || property.name == "texcoord";
        }
        // Lists do not count, because a slot holds a single number per vertex.
        const auto has = [vertices](std::string_view name)
        {
            return vertices != nullptr &&
                   std::any_of(vertices->properties.begin(), vertices->properties.end(),
                               [name](const Property& p) { return p.name == name && !p.isList; });
        };
        static const std::array<std::array<std::string_view, 2>, 4> TexCoordNames = {
            {{"s", "t"}, {"u", "v"}, {"texture_u", "texture_v"}, {"texture_s", "texture_t"}}};
        // The first pair with both names present wins: with s, t, u and v all there, s and t are
        // used and u and v get no slot.
        std::array<std::string_view, 2> uvNames{};
        for (const auto& names : TexCoordNames)
        {
            if (uvNames[0].empty() && has(names[0]) && has(names[1]))
                uvNames = names;
        }
        // "diffuse_red" alone decides the prefix, and the other channels must then carry it as
        // well.
        const std::string_view prefix = has("diffuse_red") ? "diffuse_" : "";
        // All three components are needed; with nx and ny alone the layout has no normals and
        // neither gets a slot.
        layout.normals = has("nx") && has("ny") && has("nz");
        layout.texCoordSets = !uvNames[0].empty() || faceTexCoords ? 1 : 0;
        layout.colours = has(std::string(prefix) + "red") && has(std::string(prefix) + "green") &&
                         has(std::string(prefix) + "blue");
        layout.colourAlpha = layout.colours && has(std::string(prefix) + "alpha");
        // A face's "texcoord" list takes precedence: the vertex pair then gets no slot below.
        faceTexCoords_ = faceTexCoords;
        if (vertices == nullptr)
            return true;
        // Every item takes at least a byte, so the count is bounded before it sizes anything.
        if (vertexCount_ > bytes_.size() - at_)
            return fail(problem, "element vertex is larger than the file");
        for (const Property& property : vertices->properties)
        {
            Slot slot;
            const std::string_view name = property.name;
            // Normals stand first among a corner's values: nx at 0, ny at 1, nz at 2.
            if (layout.normals && name.size() == 2 && name[0] == 'n' && name[1] >= 'x' &&
                name[1] <= 'z')
                slot.offset = static_cast<std::uint32_t>(name[1] - 'x');
            else if (layout.texCoordSets > 0 && !faceTexCoords && !uvNames[0].empty() &&
                     (name == uvNames[0] || name == uvNames[1]))
                slot.offset = layout.TexCoordOffset(0) + (name == uvNames[1] ? 1 : 0);
            else if (layout.colours && name.starts_with(prefix))
            {
                // The order gives the offset within the colour, so alpha lands on the fourth
                // value.
                static const std::array<std::string_view, 4> Channels = {"red", "green", "blue",
                                                                         "alpha"};
                const std::string_view channel = name.substr(prefix.size());
                for (std::uint32_t k = 0; k < 4; ++k)
                {
                    if (channel == Channels[k])
                        slot = {layout.ColourOffset() + k, true};
                }
            }
            // Other types have no agreed scale here: 8-bit values are read as sRGB and floats are
            // taken as they stand.
            if (slot.colour && property.type != Type::Uint8 && property.type != Type::Float32 &&
                property.type != Type::Float64)
                return fail(problem,
                            "the colour property " + property.name + " is neither 8-bit nor float");
            if (slot.colour)
                asset_->tables.colourSource =
                    property.type == Type::Uint8 ? ColourSource::Srgb8 : ColourSource::Float;
            // Pushed even when empty; skipping one would shift the slots of all later properties.
            slots_.push_back(slot);
        }
        // One block of Stride() values per vertex, zeroed, so an attribute that is never written
        // reads as 0.
        vertexValues_.assign(vertexCount_ * layout.Stride(), 0.0f);
        // Without alpha a colour is opaque.
        for (std::size_t v = 0; layout.colours && v < vertexCount_; ++v)
            vertexValues_[v * layout.Stride() + layout.ColourOffset() + 3] = 1.0f;
        return true;
    }

    // Stores one number in its vertex's block, converting 8-bit colours on the way; properties
    // without a slot succeed at once.
    bool vertexValue(std::size_t property, double number, std::uint64_t item, std::string& problem)
    {
        const Slot slot = slots_[property];
        if (slot.offset == NoIndex)
            return true;
        float value = static_cast<float>(number);
        if (slot.colour && asset_->tables.colourSource == ColourSource::Srgb8)
        {
            // The declared type does not limit a text file, where a uchar may be written as 300 or
            // 1.5, so the range is tested before the cast.
            if (!(number >= 0.0 && number <= 255.0) || number != std::floor(number))
                return fail(problem,
                            "vertex " + std::to_string(item) + " has a colour beyond 0..255");
            // Alpha is linear in every convention; only the colour channels are sRGB.
            const bool alpha = slot.offset == asset_->tables.layout.ColourOffset() + 3;
            // An alpha of 51 becomes 51 / 255 = 0.2, while a red of 51 goes through the sRGB
            // curve.
            value = alpha ? static_cast<float>(number) / 255.0f
                          : SrgbToLinear(static_cast<std::uint8_t>(number));
        }
        if (!std::isfinite(value))
            return fail(problem,
                        "vertex " + std::to_string(item) + " has an attribute that is not finite");
        // With a stride of 8, offset 3 of vertex 2 is value 2 * 8 + 3 = 19.
        vertexValues_[item * asset_->tables.layout.Stride() + slot.offset] = value;
        return true;
    }

    // The face's material and, from its "texcoord" list, its corners' texture coordinates, in
    // the fan AddPolygon makes.
    bool faceAttributes(const std::vector<std::uint32_t>& corners, std::uint32_t material,
                        std::uint64_t item, std::string& problem)
    {
        // A quad needs 8 numbers; the insertions below read up to two per corner and rely on this.
        if (faceTexCoords_ && cornerUv_.size() != 2 * corners.size())
            return fail(problem, "face " + std::to_string(item) +
                                     " has not two texture coordinates per corner");
        if (!std::all_of(cornerUv_.begin(), cornerUv_.end(),
                         [](float v) { return std::isfinite(v); }))
            return fail(problem, "face " + std::to_string(item) +
                                     " has a texture coordinate that is not finite");
        // A quad gives the corners 0, 1, 2 and 0, 2, 3, hence two entries per face list and, with
        // a "texcoord" list, 12 floats in fanUv_.
        for (std::size_t k = 2; k < corners.size(); ++k)
        {
            for (const std::size_t c : {std::size_t{0}, k - 1, k})
            {
                if (faceTexCoords_)
                    fanUv_.insert(fanUv_.end(), cornerUv_.begin() + 2 * c,
                                  cornerUv_.begin() + 2 * c + 2);
            }
            asset_->faceMaterial.push_back(material);
            asset_->facePart.push_back(NoIndex);
        }
        return true;
    }

    // Expands the shared vertices into separate values for each triangle corner, in the order of
    // soup.triangles.
    bool finishAsset(const MeshSoup& soup, std::string& problem)
    {
        const AssetLayout& layout = asset_->tables.layout;
        const std::uint32_t stride = layout.Stride();
        // Two floats for each of a triangle's three corners; the copy below reads fanUv_ by soup
        // corner and would overrun a shorter one.
        if (faceTexCoords_ && fanUv_.size() != 2 * 3 * soup.triangles.size())
            return fail(problem, "the faces' texture coordinates do not fit the faces");
        asset_->cornerValues.resize(soup.triangles.size() * 3 * stride);
        for (std::size_t c = 0; c < 3 * soup.triangles.size(); ++c)
        {
            // Corner 7 is corner 1 of triangle 2.
            const std::uint32_t v = soup.triangles[c / 3][c % 3];
            float* values = asset_->cornerValues.data() + c * stride;
            std::copy_n(vertexValues_.data() + std::size_t{v} * stride, stride, values);
            // Comes after the vertex's values, whose texture coordinates are still zero in this
            // case, and overwrites just those two.
            if (faceTexCoords_)
                std::copy_n(fanUv_.data() + 2 * c, 2, values + layout.TexCoordOffset(0));
        }
        return true;
    }

    // Reads one value of type T at the cursor, which moves only if enough bytes remain.
    template <class T>
    bool binary(double& number)
    {
        if (bytes_.size() - at_ < sizeof(T))
            return false;
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        // Swaps when exactly one of file and machine is big-endian. A single byte is unaffected by
        // the reversal.
        if ((encoding_ == Encoding::Big) != (std::endian::native == std::endian::big))
            std::reverse(raw, raw + sizeof(T));
        T value;
        // Copied rather than cast, since the value may stand at any alignment in the file.
        std::memcpy(&value, raw, sizeof(T));
        // A double holds each of the supported types exactly, 32-bit integers included, so one
        // carrier serves them all.
        number = static_cast<double>(value);
        return true;
    }

    // The next value of the data, whatever its type. NaN and infinity can come through, so callers
    // test the range themselves.
    bool value(Type type, double& number)
    {
        // In text the declared type plays no part. A newline counts as a blank, so an item may be
        // spread over several lines.
        if (encoding_ == Encoding::Text)
        {
            while (at_ < bytes_.size() && (IsBlank(bytes_[at_]) || bytes_[at_] == '\n')) ++at_;
            std::size_t end = at_;
            while (end < bytes_.size() && !IsBlank(bytes_[end]) && bytes_[end] != '\n') ++end;
            const char* first = bytes_.data() + at_;
            const char* last = bytes_.data() + end;
            at_ = end;
            // from_chars does not take a leading plus sign.
            if (first != last && *first == '+')
                ++first;
            // The word must be used up: "1.5x" fails, and so does the empty word at the end of the
            // file.
            const auto result = std::from_chars(first, last, number);
            return first != last && result.ec == std::errc() && result.ptr == last;
        }
        switch (type)
        {
            case Type::Int8:
                return binary<std::int8_t>(number);
            case Type::Uint8:
                return binary<std::uint8_t>(number);
            case Type::Int16:
                return binary<std::int16_t>(number);
            case Type::Uint16:
                return binary<std::uint16_t>(number);
            case Type::Int32:
                return binary<std::int32_t>(number);
            case Type::Uint32:
                return binary<std::uint32_t>(number);
            case Type::Float32:
                return binary<float>(number);
            case Type::Float64:
                return binary<double>(number);
        }
        return false;
    }

    std::string_view bytes_;
    // Never beyond bytes_.size(), so the subtractions that give the bytes left cannot wrap.
    std::size_t at_ = 0;
    Encoding encoding_ = Encoding::Text;
    std::vector<Element> elements_;
    std::uint64_t vertexCount_ = 0;
    AssetSoup* asset_;
    // Parallel to the vertex element's properties; filled only for an asset.
    std::vector<Slot> slots_;
    // Stride() floats per vertex, in the layout's order.
    std::vector<float> vertexValues_;
    // The current face's "texcoord" list, cleared for each item.
    std::vector<float> cornerUv_;
    // Two floats per soup corner, in fan order; empty unless faces carry a "texcoord" list.
    std::vector<float> fanUv_;
    bool faceTexCoords_ = false;
};

}  // namespace

// Pass a null asset to get just the mesh and its attribute flags. On false, problem holds the
// reason and the contents of soup and asset should not be used.
bool ReadPly(std::string_view bytes, MeshSoup& soup, std::string& problem, AssetSoup* asset)
{
    return PlyReader(bytes, asset).read(soup, problem);
}
