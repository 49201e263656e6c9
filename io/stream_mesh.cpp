/*
 * Reads a mesh file in passes over one open handle: open picks the format from the file name and
 * keeps the vertex positions in memory, and forEachTriangle then rewinds and decodes the faces
 * afresh on each call. PLY runs from header parsing to elements decoded value by value through a
 * private byte buffer, while the two text formats share one line reader that takes vertices or
 * faces depending on the pass. Both routes hand polygons to emitPolygon, which checks the corners
 * against the stored positions, so open has to succeed before faces are asked for. Errors go
 * through fail, which prints a line and makes the caller return false.
 */
#include "io/stream_mesh.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "io/mesh_formats.h"
#include "mesh/messages.h"

namespace
{

// Bytes asked of the file at each refill in readBytes, and so the most that its buffer holds.
constexpr std::size_t ReadBuffer = 1 << 20;

// The PLY scalar types; a type's number is its place in the table plus one, 0 for none.
struct PlyScalar
{
    // Older and newer spellings of the same type; headers may use either, and PlyTypeOf matches
    // both.
    std::string_view name;
    std::string_view alias;
    // Bytes in the file. plyValue relies on this being 1 to 8: it reads into eight bytes and
    // shifts by 64 - 8 * size.
    std::size_t size;
    bool isFloat;
    // Consulted for the integer types only, since plyValue tests isFloat first.
    bool isSigned;
};
constexpr PlyScalar PlyScalars[] = {
    {"char", "int8", 1, false, true},    {"uchar", "uint8", 1, false, false},
    {"short", "int16", 2, false, true},  {"ushort", "uint16", 2, false, false},
    {"int", "int32", 4, false, true},    {"uint", "uint32", 4, false, false},
    {"float", "float32", 4, true, true}, {"double", "float64", 8, true, true},
};

// Gives the number plyValue expects, so "uchar" and "uint8" both give 2. An unknown name gives 0,
// which the header parser must refuse because plyValue subtracts one to index the table.
int PlyTypeOf(std::string_view name)
{
    for (std::size_t k = 0; k < std::size(PlyScalars); ++k)
    {
        if (name == PlyScalars[k].name || name == PlyScalars[k].alias)
            return static_cast<int>(k) + 1;
    }
    return 0;
}

// Splits at blanks, tabs and carriage returns, so lines ending in CR LF parse like the others. The
// words are views into the caller's line: they die when getline reuses its buffer, and whatever
// must outlive the line is copied to a string.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        // Trailing blanks leave an empty range here, which must not become a word; a blank line
        // thus gives no words at all.
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool ParseFloat(std::string_view word, float& value)
{
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars accepts "inf" and "nan" as numbers, so the finite test is what keeps them out of
    // the positions.
    return result.ec == std::errc() && std::isfinite(value);
}

bool ParseInt(std::string_view word, std::int64_t& value)
{
    // from_chars takes a minus sign but no plus, so a leading plus is removed first: "+7" reads as
    // 7.
    if (!word.empty() && word[0] == '+')
        word.remove_prefix(1);
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    return result.ec == std::errc();
}

}  // namespace

// The file stays open between passes, from open until here. The object is its sole owner, which is
// why copying is deleted: two copies would close the same handle twice.
MeshStream::~MeshStream()
{
    if (file_)
        std::fclose(file_);
}

// A name with no recognised format counts as readable because open treats it as the line format.
// The two must stay in step: whatever is accepted here has to have a branch there.
bool MeshStream::Streams(const std::string& path)
{
    const auto format = FormatOfName(path);
    return !format || *format == MeshFormat::Ply || *format == MeshFormat::Obj ||
           *format == MeshFormat::Line;
}

// Returns false in every case, so that callers can report and leave with one "return fail(...)".
// It names path_, which open sets before anything can fail.
bool MeshStream::fail(const std::string& problem)
{
    Say("ERROR: Cannot read %s: %s\n", path_.c_str(), problem.c_str());
    return false;
}

bool MeshStream::open(const std::string& path)
{
    path_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return fail(std::strerror(errno));
    // Large reads: the file is read through from start to end, several times.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    const auto format = FormatOfName(path);
    if (format && *format == MeshFormat::Ply)
    {
        kind_ = Kind::Ply;
        return openPly();
    }
    kind_ = format && *format == MeshFormat::Obj ? Kind::Obj : Kind::Line;
    // The first pass takes vertices only and never calls the sink, so an empty function will do.
    return readText(false, {});
}

// Binary values come out of a buffer of our own: a call into the file's for every value of a
// large file would cost more than the reading.
bool MeshStream::readBytes(void* to, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(to);
    while (size > 0)
    {
        // Refills only when every buffered byte has been used, so a value lying across two refills
        // is put together by two turns of the loop.
        if (at_ == buffer_.size() || buffer_.empty())
        {
            buffer_.resize(ReadBuffer);
            // The second resize trims the buffer to what was really read. A short last piece is
            // still served, and an empty one means that the file ended before the request was
            // filled.
            buffer_.resize(std::fread(buffer_.data(), 1, ReadBuffer, file_));
            at_ = 0;
            if (buffer_.empty())
                return false;
        }
        const std::size_t take = std::min(size, buffer_.size() - at_);
        std::memcpy(out, buffer_.data() + at_, take);
        at_ += take;
        out += take;
        size -= take;
    }
    return true;
}

// Reads one scalar and widens it to double, which holds every 32-bit integer exactly, so vertex
// indices pass through without rounding. The type must be 1 or more.
bool MeshStream::plyValue(int type, double& value)
{
    const PlyScalar& scalar = PlyScalars[type - 1];
    unsigned char bytes[8] = {};
    if (!readBytes(bytes, scalar.size))
        return false;
    // The value's bits from the file's byte order, whatever the machine's.
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < scalar.size; ++k)
    {
        const std::size_t at = bigEndian_ ? scalar.size - 1 - k : k;
        bits |= std::uint64_t{bytes[at]} << (8 * k);
    }
    // Sign extension: the value is moved to the top of 64 bits and shifted back arithmetically. A
    // big-endian short stored as FF FE gives bits 0xFFFE and unused 48, and comes out as -2.
    const unsigned unused = 64 - 8 * static_cast<unsigned>(scalar.size);
    if (scalar.isFloat)
        value = scalar.size == 4 ? std::bit_cast<float>(static_cast<std::uint32_t>(bits))
                                 : std::bit_cast<double>(bits);
    else if (scalar.isSigned)
        value = static_cast<double>(static_cast<std::int64_t>(bits << unused) >> unused);
    else
        value = static_cast<double>(bits);
    return true;
}

// Parses the header into elements_, whose order of elements and properties is the only description
// of the binary layout, then reads on as far as the vertices. Problems leave the loop by break
// rather than return, so that getline's buffer is freed once, below.
bool MeshStream::openPly()
{
    char* line = nullptr;
    std::size_t capacity = 0;
    bool binary = false;
    bool ended = false;
    bool first = true;
    std::string problem;
    for (ssize_t length; (length = getline(&line, &capacity, file_)) > 0;)
    {
        const std::vector<std::string_view> words =
            Words(std::string_view(line, static_cast<std::size_t>(length)).substr(0, length - 1));
        if (first)
        {
            first = false;
            if (words.size() != 1 || words[0] != "ply")
            {
                problem = "it does not start with \"ply\"";
                break;
            }
            continue;
        }
        if (words.empty() || words[0] == "comment" || words[0] == "obj_info")
            continue;
        if (words[0] == "end_header")
        {
            ended = true;
            break;
        }
        // Every format word but "ascii" is taken as binary, and only "binary_big_endian" turns the
        // byte order round.
        if (words[0] == "format" && words.size() >= 2)
        {
            binary = words[1] != "ascii";
            bigEndian_ = words[1] == "binary_big_endian";
            if (!binary)
                problem = "a text PLY, which is read whole";
        }
        else if (words[0] == "element" && words.size() == 3)
        {
            PlyElement element;
            element.name = std::string(words[1]);
            const auto result =
                std::from_chars(words[2].data(), words[2].data() + words[2].size(), element.count);
            // The count is unsigned, so "-1" is refused here along with words that are not numbers
            // and values past 64 bits.
            if (result.ec != std::errc())
                problem = "a malformed element line in the header";
            elements_.push_back(element);
        }
        else if (words[0] == "property" && !elements_.empty())
        {
            PlyProperty property;
            if (words.size() == 5 && words[1] == "list")
            {
                property.isList = true;
                property.countType = PlyTypeOf(words[2]);
                property.type = PlyTypeOf(words[3]);
                property.name = std::string(words[4]);
                // Type 0 must not get past the header, as plyValue would index before the start of
                // its table.
                if (property.countType == 0 || property.type == 0)
                    problem = "an unknown property type in the header";
            }
            else if (words.size() == 3)
            {
                property.type = PlyTypeOf(words[1]);
                property.name = std::string(words[2]);
                if (property.type == 0)
                    problem = "an unknown property type in the header";
            }
            else
            {
                problem = "a malformed property line in the header";
            }
            // A property belongs to the element line last seen, and its place in this list is its
            // place in each record.
            elements_.back().properties.push_back(property);
        }
        if (!problem.empty())
            break;
    }
    std::free(line);
    if (problem.empty() && !ended)
        problem = "its header has no end";
    if (!problem.empty())
        return fail(problem);
    // Taken while only getline has read from the file: readBytes reads ahead by up to a whole
    // buffer, after which ftell would no longer mark the start of the data.
    dataStart_ = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_END) == 0)
    {
        const long end = std::ftell(file_);
        dataBytes_ = end > dataStart_ ? static_cast<std::uint64_t>(end - dataStart_) : 0;
    }
    if (dataStart_ < 0 || std::fseek(file_, dataStart_, SEEK_SET) != 0)
        return fail(std::strerror(errno));
    // Elements lie one after another with no offsets, so those ahead of the vertices have to be
    // decoded to get past them. What follows the vertices is left for forEachTriangle.
    for (const PlyElement& element : elements_)
    {
        if (element.name == "vertex")
            return readPlyVertices(element.count, element);
        if (!skipPlyElement(element))
            return fail("element " + element.name + " is cut short");
    }
    return true;
}

bool MeshStream::readPlyVertices(std::uint64_t count, const PlyElement& element)
{
    // Triangles hold 32-bit indices, so a larger count could not be addressed by the faces.
    if (count >= UINT32_MAX)
        return fail("more vertices than 32-bit indices can name");
    // The count is the file's word: room only for as many vertices as the bytes could hold.
    positions_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, dataBytes_ / 3)));
    // Such vertices take no bytes, so the end of the file would never stop the loop below, however
    // large the count.
    if (element.properties.empty() && count > 0)
        return fail("its vertices have no properties");
    for (std::uint64_t item = 0; item < count; ++item)
    {
        Vec3 p;
        for (const PlyProperty& property : element.properties)
        {
            double value = 0.0;
            if (property.isList)
            {
                std::uint64_t size = 0;
                if (!listSize(property, size))
                    return fail("vertex " + std::to_string(item) + " is cut short");
                // List values on a vertex are not kept, but each must be read to bring the
                // position to the next property.
                for (std::uint64_t k = 0; k < size; ++k)
                {
                    if (!plyValue(property.type, value))
                        return fail("vertex " + std::to_string(item) + " is cut short");
                }
                continue;
            }
            if (!plyValue(property.type, value))
                return fail("vertex " + std::to_string(item) + " is cut short");
            // Beyond float's range the conversion is undefined; such a value is refused below.
            const float f = std::fabs(value) <= FLT_MAX ? static_cast<float>(value) : INFINITY;
            if (property.name == "x")
                p.x = f;
            else if (property.name == "y")
                p.y = f;
            else if (property.name == "z")
                p.z = f;
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return fail("vertex " + std::to_string(item) + " is not finite");
        positions_.push_back(p);
    }
    return true;
}

// Reads and discards value by value, because a list's length is known only from the count stored
// in front of it. Returns false when the data runs out and leaves the message to the caller.
bool MeshStream::skipPlyElement(const PlyElement& element)
{
    // An element of no properties takes no bytes, whatever its count.
    if (element.properties.empty())
        return true;
    for (std::uint64_t item = 0; item < element.count; ++item)
    {
        for (const PlyProperty& property : element.properties)
        {
            double value = 0.0;
            if (property.isList)
            {
                std::uint64_t size = 0;
                if (!listSize(property, size))
                    return false;
                for (std::uint64_t k = 0; k < size; ++k)
                {
                    if (!plyValue(property.type, value))
                        return false;
                }
            }
            else if (!plyValue(property.type, value))
            {
                return false;
            }
        }
    }
    return true;
}

// Turns a polygon into a fan round its first corner: corners 5 6 7 8 give (5, 6, 7) and (5, 7, 8).
// Fewer than three corners give nothing and are not counted as dropped.
void MeshStream::emitPolygon(const std::vector<std::int64_t>& corners,
                             const std::function<void(const Triangle&)>& sink)
{
    const auto count = static_cast<std::int64_t>(positions_.size());
    // All corners are checked before any triangle goes out, so a polygon with one bad corner is
    // left out whole and adds one to the count, however many triangles it would have made.
    for (const std::int64_t c : corners)
    {
        if (c < 0 || c >= count)
        {
            ++dropped_;
            return;
        }
    }
    for (std::size_t k = 2; k < corners.size(); ++k)
    {
        const Triangle t = {static_cast<std::uint32_t>(corners[0]),
                            static_cast<std::uint32_t>(corners[k - 1]),
                            static_cast<std::uint32_t>(corners[k])};
        // Here only the triangle is lost, not the polygon: 5 6 6 8 drops (5, 6, 6) and still hands
        // out (5, 6, 8).
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
        {
            ++dropped_;
            continue;
        }
        sink(t);
    }
}

// Reads a list's length. The negated range test also catches NaN, which a float count type could
// hold, and it keeps the cast within what 64 bits can represent.
bool MeshStream::listSize(const PlyProperty& property, std::uint64_t& size)
{
    double value = 0.0;
    if (!plyValue(property.countType, value) || !(value >= 0.0 && value < 4294967296.0))
        return false;
    size = static_cast<std::uint64_t>(value);
    return true;
}

// Decodes every property of every face, wanted or not, since skipping one would put all later
// reads out of step. Nothing after the face element is read.
bool MeshStream::readPlyFaces(const PlyElement& element,
                              const std::function<void(const Triangle&)>& sink)
{
    if (element.properties.empty())
        return true;
    std::vector<std::int64_t> corners;
    for (std::uint64_t item = 0; item < element.count; ++item)
    {
        bool found = false;
        for (const PlyProperty& property : element.properties)
        {
            double value = 0.0;
            if (!property.isList)
            {
                if (!plyValue(property.type, value))
                    return fail("face " + std::to_string(item) + " is cut short");
                continue;
            }
            std::uint64_t size = 0;
            if (!listSize(property, size))
                return fail("face " + std::to_string(item) + " is cut short");
            // Matches both "vertex_index" and "vertex_indices". Only the first such list of a face
            // is used; a second is read past like any other list.
            const bool indices = !found && property.name.starts_with("vertex_ind");
            if (indices)
                corners.clear();
            for (std::uint64_t k = 0; k < size; ++k)
            {
                if (!plyValue(property.type, value))
                    return fail("face " + std::to_string(item) + " is cut short");
                if (indices)
                    corners.push_back(value >= 0.0 && value < 4294967296.0
                                          ? static_cast<std::int64_t>(value)
                                          : -1);
            }
            found = found || indices;
        }
        if (found)
            emitPolygon(corners, sink);
    }
    return true;
}

// Can be called repeatedly, as each call starts over from the file. The dropped count is reset
// first and so describes the latest pass alone.
bool MeshStream::forEachTriangle(const std::function<void(const Triangle&)>& sink)
{
    dropped_ = 0;
    if (kind_ != Kind::Ply)
        return readText(true, sink);
    if (std::fseek(file_, dataStart_, SEEK_SET) != 0)
        return fail(std::strerror(errno));
    // The buffer still holds bytes from where the last pass stopped, and the seek does not touch
    // it. Without emptying it the first values decoded would be stale.
    buffer_.clear();
    at_ = 0;
    for (const PlyElement& element : elements_)
    {
        if (element.name == "face")
            return readPlyFaces(element, sink);
        if (!skipPlyElement(element))
            return fail("element " + element.name + " is cut short");
    }
    return true;
}

// One pass over a text file: the vertices on the first, the faces on each later one.
bool MeshStream::readText(bool faces, const std::function<void(const Triangle&)>& sink)
{
    if (std::fseek(file_, 0, SEEK_SET) != 0)
        return fail(std::strerror(errno));
    char* line = nullptr;
    std::size_t capacity = 0;
    std::vector<std::int64_t> corners;
    // Counted on the face pass too, because a negative OBJ index is relative to the vertices above
    // its own line, not to the whole file.
    std::int64_t verticesSoFar = 0;
    std::uint64_t number = 0;
    std::string problem;
    for (ssize_t length; (length = getline(&line, &capacity, file_)) > 0;)
    {
        ++number;
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.back() == '\n')
            text.remove_suffix(1);
        const std::vector<std::string_view> words = Words(text);
        if (words.empty())
            continue;
        if (kind_ == Kind::Obj)
        {
            if (words[0] == "v")
            {
                // Comes before the test for the face pass, which skips the coordinates but still
                // needs the count.
                ++verticesSoFar;
                if (faces)
                    continue;
                Vec3 p;
                if (words.size() < 4 || !ParseFloat(words[1], p.x) || !ParseFloat(words[2], p.y) ||
                    !ParseFloat(words[3], p.z))
                {
                    problem = "line " + std::to_string(number) + " is not a vertex";
                    break;
                }
                positions_.push_back(p);
            }
            else if (words[0] == "f" && faces)
            {
                corners.clear();
                for (std::size_t k = 1; k < words.size(); ++k)
                {
                    std::int64_t index = 0;
                    // Only the part before the first slash names a position: "7/2/3" gives 7. Zero
                    // is refused because OBJ counts from 1; the -1 put in its place makes
                    // emitPolygon drop the whole face.
                    if (!ParseInt(words[k].substr(0, words[k].find('/')), index) || index == 0)
                    {
                        index = 0;
                        corners.push_back(-1);
                        continue;
                    }
                    // After ten vertices, 1 becomes place 0 and -1 becomes 10 - 1 = 9. A reference
                    // back past the first vertex stays negative and is dropped with its face.
                    corners.push_back(index > 0 ? index - 1 : verticesSoFar + index);
                }
                emitPolygon(corners, sink);
            }
            continue;
        }
        // The line format: "Vertex id x y z" and "Face n a b c" by ids.
        if (words[0] == "Vertex" && !faces)
        {
            std::int64_t id = 0;
            Vec3 p;
            // The id is parsed as 64 bits and then held to the 32-bit range, so the narrowing to
            // int below cannot change it.
            if (words.size() < 5 || !ParseInt(words[1], id) || !ParseFloat(words[2], p.x) ||
                !ParseFloat(words[3], p.y) || !ParseFloat(words[4], p.z) || id < INT32_MIN ||
                id > INT32_MAX)
            {
                problem = "line " + std::to_string(number) + " is not a vertex";
                break;
            }
            // Positions and ids grow together, so ids_[v] is the id of positions_[v]; the table of
            // places built at the end depends on that.
            positions_.push_back(p);
            ids_.push_back(static_cast<int>(id));
        }
        else if (words[0] == "Face" && faces)
        {
            corners.clear();
            // Starts at word 2 to pass over the face's own number, and ignores words after the
            // three corners.
            for (std::size_t k = 2; k < 5 && k < words.size(); ++k)
            {
                std::int64_t id = 0;
                // The tests run in this order because each guards the next: the id must lie within
                // the table before its slot is read. UINT32_MAX marks an id in the range that no
                // vertex has.
                const bool known =
                    ParseInt(words[k], id) && id >= lowestId_ &&
                    id - lowestId_ < static_cast<std::int64_t>(placeOfId_.size()) &&
                    placeOfId_[static_cast<std::size_t>(id - lowestId_)] != UINT32_MAX;
                corners.push_back(known ? placeOfId_[static_cast<std::size_t>(id - lowestId_)]
                                        : -1);
            }
            // A line with too few corners is counted here, since emitPolygon would let it go
            // uncounted.
            if (corners.size() == 3)
                emitPolygon(corners, sink);
            else
                ++dropped_;
        }
        else if (words[0] == "VSplit")
        {
            problem = "it is a progressive mesh, whose records this method would drop";
            break;
        }
    }
    std::free(line);
    if (!problem.empty())
        return fail(problem);
    if (!faces && kind_ == Kind::Line)
    {
        // A repeated id names the first vertex that has it, as in the viewer.
        if (!ids_.empty())
        {
            const auto [low, high] = std::minmax_element(ids_.begin(), ids_.end());
            // Worked out in 64 bits, as ids from INT32_MIN to INT32_MAX span 2^32 values, more
            // than an int can hold.
            const std::int64_t range = static_cast<std::int64_t>(*high) - *low + 1;
            // The table has a slot for every id in the range, used or not, so its size is tied to
            // the vertex count: 1000 vertices may span up to 9024 ids.
            if (range > 8 * static_cast<std::int64_t>(ids_.size()) + 1024)
                return fail("its vertex ids are too sparse to read piece by piece");
            lowestId_ = *low;
            placeOfId_.assign(static_cast<std::size_t>(range), UINT32_MAX);
            // Runs from the last vertex to the first, so that the first one writes last and wins.
            // Ids 5 7 5 give a lowest id of 5 and the places 0, UINT32_MAX, 1.
            for (std::uint32_t v = static_cast<std::uint32_t>(ids_.size()); v-- > 0;)
                placeOfId_[static_cast<std::size_t>(std::int64_t{ids_[v]} - lowestId_)] = v;
        }
    }
    return true;
}
