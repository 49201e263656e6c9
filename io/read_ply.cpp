/*
 * Decodes a PLY file into a MeshSoup in two stages that share the cursor at_. readHeader turns the
 * header lines into a list of elements with their properties and leaves at_ on the first data
 * byte. read then walks that list in file order and fetches each number through value, which hides
 * whether the data is text or binary by handing back a double. The header must come first, since
 * it sets the encoding, the layout and the vertex count that the data stage relies on. Errors
 * return false with a message in problem, and soup keeps what was stored before them.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/mesh_readers.h"

namespace
{

// A PLY reader of our own: the library's reader (assimp 5.2) loops forever on a file that ends
// inside its header, and any file may be cut short. Reads the "vertex" element's x, y, z and the
// "face" element's index list, in text or binary of either byte order; every other element and
// property is read past.
class PlyReader
{
public:
    explicit PlyReader(std::string_view bytes) : bytes_(bytes) {}

    bool read(MeshSoup& soup, std::string& problem)
    {
        if (!readHeader(soup, problem))
            return false;
        for (const Element& element : elements_)
        {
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
                for (const Property& property : element.properties)
                {
                    if (property.isList)
                    {
                        // Counts arrive as doubles like every other number, so a text count of 2.5
                        // is possible and is caught by the floor test. Infinity equals its own
                        // floor and is caught by the size limit instead.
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
                            // Values are fetched even when nothing uses them: the data holds no
                            // offsets, and reading a value is what moves at_ to the next one.
                            if (!value(property.type, index))
                                return fail(problem, "a list of " + element.name + " is cut short");
                            if (isFace && property.name.starts_with("vertex_ind"))
                            {
                                // The negated comparison also turns away NaN, which must not reach
                                // the cast below. With 8 vertices, indices 0 to 7 pass and 8
                                // fails.
                                if (!(index >= 0.0) || index >= static_cast<double>(vertexCount_))
                                    return fail(problem, "face " + std::to_string(item) +
                                                             " names no vertex");
                                corners.push_back(static_cast<std::uint32_t>(index));
                            }
                        }
                        continue;
                    }
                    double number = 0.0;
                    if (!value(property.type, number))
                        return fail(problem, element.name + " " + std::to_string(item) +
                                                 " is malformed or cut short");
                    if (isVertex && property.name.size() == 1 && property.name[0] >= 'x' &&
                        property.name[0] <= 'z')
                    {
                        // The finite test comes after the narrowing: 1e39 is finite as a double
                        // but lies beyond the largest float, about 3.4e38. Text input can also
                        // spell out inf or nan, which from_chars accepts.
                        const auto coordinate = static_cast<float>(number);
                        if (!std::isfinite(coordinate))
                            return fail(problem,
                                        "vertex " + std::to_string(item) + " is not finite");
                        (property.name[0] == 'x'   ? p.x
                         : property.name[0] == 'y' ? p.y
                                                   : p.z) = coordinate;
                    }
                }
                // One position is stored per item, whatever properties it has, so that face
                // indices match places in soup.positions. This counts on soup.positions being
                // empty at the start.
                if (isVertex)
                    soup.positions.push_back(p);
                if (isFace)
                {
                    // A face element without a vertex_ind list also ends here, with no corners at
                    // all.
                    if (corners.size() < 3)
                        return fail(problem, "face " + std::to_string(item) +
                                                 " has fewer than three corners");
                    AddPolygon(soup, corners);
                }
            }
        }
        return true;
    }

private:
    enum class Encoding
    {
        Text,
        Little,
        Big,
    };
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
    // For a list, type is that of its entries and countType that of the length stored before them;
    // a single value uses type alone.
    struct Property
    {
        std::string name;
        Type type = Type::Float32;
        bool isList = false;
        Type countType = Type::Uint8;
    };
    // The order of properties is the order of the values within each item, so it must stay as the
    // header gave it.
    struct Element
    {
        std::string name;
        std::uint64_t count = 0;
        std::vector<Property> properties;
    };

    static bool fail(std::string& problem, std::string text)
    {
        problem = std::move(text);
        return false;
    }

    // Maps both spellings of each type name, such as uchar and uint8, to one Type. An unknown word
    // returns false and leaves type as it was.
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

    // Takes one line at a time until end_header. The cursor then stands just after that line's
    // feed, which is where binary data begins, so nothing more may be skipped here.
    bool readHeader(MeshSoup& soup, std::string& problem)
    {
        bool haveFormat = false;
        for (bool first = true;; first = false)
        {
            // Each pass either moves at_ beyond a line feed or fails for want of one, so the loop
            // ends even on a header cut short.
            const std::size_t feed = bytes_.find('\n', at_);
            if (feed == std::string_view::npos)
                return fail(problem, "the header has no end_header line");
            std::string_view line = bytes_.substr(at_, feed - at_);
            at_ = feed + 1;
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
                // The count must fill the whole word: 12x stops early and is refused, as are a
                // negative count and one too large for 64 bits.
                const auto result = std::from_chars(b.data(), b.data() + b.size(), element.count);
                if (a.empty() || result.ec != std::errc() || result.ptr != b.data() + b.size())
                    return fail(problem, "a malformed element line in the header");
                elements_.push_back(element);
            }
            else if (keyword == "property")
            {
                // A property belongs to the element line most recently read, so back() needs at
                // least one element.
                if (elements_.empty())
                    return fail(problem, "a property before any element in the header");
                Property property;
                words.next(a);
                bool typed = false;
                if (a == "list")
                {
                    // In "property list uchar int vertex_indices", b is the count type uchar, c
                    // the entry type int and d the name.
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
                noteAttribute(elements_.back().name, property.name, soup);
                elements_.back().properties.push_back(property);
            }
            else if (keyword != "comment" && keyword != "obj_info" && !keyword.empty())
            {
                return fail(problem, "an unknown header line " + std::string(keyword));
            }
        }
        // Without this test encoding_ would keep its default, and binary data would be parsed as
        // text.
        if (!haveFormat)
            return fail(problem, "the header has no format line");
        // The count is settled before any data is read, so read can check face indices even where
        // the face element precedes the vertices.
        for (const Element& element : elements_)
        {
            if (element.name == "vertex")
                vertexCount_ = element.count;
        }
        return true;
    }

    // Records only that an attribute is present; its values are not kept. Normals count on
    // vertices alone, while colours and texture coordinates count on any element, such as a red
    // property of a face.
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

    // Reads one T at the cursor and widens it to double, which holds every type used here exactly,
    // 32-bit integers included. Too few bytes left returns false without moving at_.
    template <class T>
    bool binary(double& number)
    {
        if (bytes_.size() - at_ < sizeof(T))
            return false;
        unsigned char raw[sizeof(T)];
        // The copy goes through raw because a value may start at any byte, aligned for T or not.
        std::memcpy(raw, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        // Reverses the bytes only when file and machine disagree: a big-endian file on a
        // little-endian machine gives true != false and is swapped, a little-endian one gives
        // false != false and is left alone.
        if ((encoding_ == Encoding::Big) != (std::endian::native == std::endian::big))
            std::reverse(raw, raw + sizeof(T));
        T value;
        std::memcpy(&value, raw, sizeof(T));
        number = static_cast<double>(value);
        return true;
    }

    // Fetches the next number in the file's encoding. In text the declared type plays no part: the
    // next word is parsed as a double and must be a number to its last character. In binary the
    // type decides how many bytes are taken.
    bool value(Type type, double& number)
    {
        if (encoding_ == Encoding::Text)
        {
            while (at_ < bytes_.size() && (IsBlank(bytes_[at_]) || bytes_[at_] == '\n')) ++at_;
            std::size_t end = at_;
            while (end < bytes_.size() && !IsBlank(bytes_[end]) && bytes_[end] != '\n') ++end;
            const char* first = bytes_.data() + at_;
            const char* last = bytes_.data() + end;
            at_ = end;
            // from_chars does not accept a leading plus sign, so it is stepped over.
            if (first != last && *first == '+')
                ++first;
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
    // Never exceeds bytes_.size(), since header lines, words and binary values all end within the
    // data. The subtractions bytes_.size() - at_ are unsigned and would wrap to a huge number if
    // that were broken.
    std::size_t at_ = 0;
    Encoding encoding_ = Encoding::Text;
    std::vector<Element> elements_;
    std::uint64_t vertexCount_ = 0;
};

}  // namespace

bool ReadPly(std::string_view bytes, MeshSoup& soup, std::string& problem)
{
    return PlyReader(bytes).read(soup, problem);
}
