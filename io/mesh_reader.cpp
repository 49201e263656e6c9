#include "io/mesh_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mesh/mesh.h"

namespace
{

// A line takes part in parsing up to MaxLineLength characters; after them the reader discards
// at most MaxSkipLength more, its line feed included.
constexpr std::size_t MaxLineLength = 255;
constexpr std::size_t MaxSkipLength = 9999;

// The stream is read in blocks of this size; the line rules do not depend on it.
constexpr std::size_t BlockSize = 64 * 1024;

// Growing the edge index rehashes every edge again, which costs a large mesh a sixth of its
// load time. Typical files spend some 32 bytes per edge (a face line and its share of the
// vertex lines make one and a half edges), so the bytes the stream says are left give a close
// guess; the cap keeps a huge file of other lines from claiming much memory.
constexpr std::streamsize BytesPerEdge = 32;
constexpr std::streamsize MaxReservedEdges = std::streamsize{1} << 24;

// A split record is read whole, however long: the writer puts one pair per face around the
// removed vertex on the line, and a record cut short would undo its collapse into a broken mesh.
constexpr std::string_view SplitKeyword = "VSplit ";

// Pairs of a split record are searched for from this index of the line on.
constexpr std::size_t RingSearchStart = 15;

// White space as the classic locale and the scanning functions see it.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class Scan
{
    Read,
    Failed,
    OutOfRange,
};

// An optionally signed run of decimal digits starting at p; p moves past it when there is one. A
// value outside int is reported instead of wrapped: "%d" gives no defined result there.
Scan readInteger(const char*& p, const char* end, int& value)
{
    const char* q = p;
    const bool negative = q != end && *q == '-';
    if (q != end && (*q == '+' || *q == '-'))
        ++q;
    if (q == end || !isDigit(*q))
        return Scan::Failed;

    // Any magnitude above this is out of range for both signs; stop growing there.
    constexpr std::int64_t Limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; q != end && isDigit(*q); ++q)
        magnitude = std::min(magnitude * 10 + (*q - '0'), Limit + 1);
    p = q;

    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < std::numeric_limits<int>::min() ||
        signedValue > std::numeric_limits<int>::max())
        return Scan::OutOfRange;
    value = static_cast<int>(signedValue);
    return Scan::Read;
}

// Matches the word at p ignoring case and moves p past it; false when it does not match.
bool matchFolded(const char*& p, const char* end, std::string_view word)
{
    for (const char c : word)
    {
        if (p == end || toLower(*p) != c)
            return false;
        ++p;
    }
    return true;
}

// A cursor over one line that reads the conversions "%d" and "%g" (or "%f", the same for
// input) as the C scanning functions do: white space first, then the longest run of characters
// that glibc's scanner takes for the field. That run may end in an incomplete exponent ("1e+")
// or be "0x." and still converts, from its longest valid prefix, so the next field starts after
// the whole run. A failed conversion leaves its variable as it was.
class FieldScanner
{
public:
    explicit FieldScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size())
    {
    }

    Scan integer(int& value)
    {
        skipSpace();
        return readInteger(p_, end_, value);
    }

    bool number(float& value);

private:
    void skipSpace()
    {
        while (p_ != end_ && isSpace(*p_)) ++p_;
    }

    bool convert(const char* stop, bool plainDecimal, float& value);

    const char* p_;
    const char* end_;
};

bool FieldScanner::number(float& value)
{
    skipSpace();
    const char* q = p_;
    if (q != end_ && (*q == '+' || *q == '-'))
        ++q;
    if (q == end_)
        return false;
    const char* const body = q;

    if (toLower(*q) == 'n')
        return matchFolded(q, end_, "nan") && convert(q, false, value);
    if (toLower(*q) == 'i')
    {
        // Once an 'i' follows "inf" the scanner is committed to "infinity".
        if (!matchFolded(q, end_, "inf"))
            return false;
        if (q != end_ && toLower(*q) == 'i' && !matchFolded(q, end_, "inity"))
            return false;
        return convert(q, false, value);
    }

    bool hex = false;
    bool gotDigit = false;
    bool gotDot = false;
    bool gotExponent = false;
    char exponentChar = 'e';
    if (*q == '0')
    {
        ++q;
        if (q != end_ && toLower(*q) == 'x')
        {
            hex = true;
            exponentChar = 'p';
            ++q;
        }
        else
        {
            gotDigit = true;
        }
    }
    for (; q != end_; ++q)
    {
        const char c = *q;
        const bool exponentSign =
            gotExponent && toLower(q[-1]) == exponentChar && (c == '+' || c == '-');
        if (isDigit(c) || (hex && !gotExponent && isHexDigit(c)))
            gotDigit = true;
        else if (gotDigit && !gotExponent && toLower(c) == exponentChar)
            gotExponent = gotDot = true;
        else if (!gotDot && c == '.')
            gotDot = true;
        else if (!exponentSign)
            break;
    }
    if (q == body || (hex && q == body + 2))
        return false;
    return convert(q, !hex, value);
}

// Converts the run [p_, stop) and moves past all of it. Plain decimal text goes through
// from_chars, which rounds correctly like strtof; anything it does not settle (hexadecimal,
// infinities, NaN, overflow, underflow, no valid prefix) goes to strtof itself.
bool FieldScanner::convert(const char* stop, bool plainDecimal, float& value)
{
    if (plainDecimal)
    {
        const char* first = *p_ == '+' ? p_ + 1 : p_;
        float parsed = 0.0f;
        if (std::from_chars(first, stop, parsed, std::chars_format::general).ec == std::errc())
        {
            value = parsed;
            p_ = stop;
            return true;
        }
    }
    // The run may be as long as a split record's line, which has no length limit.
    const std::string text(p_, stop);
    char* parsedEnd = nullptr;
    const float parsed = std::strtof(text.c_str(), &parsedEnd);
    if (parsedEnd == text.c_str())
        return false;
    value = parsed;
    p_ = stop;
    return true;
}

void parseVertex(Mesh& mesh, std::string_view line)
{
    FieldScanner scan(line.substr(6));
    int id = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    const Scan idScan = scan.integer(id);
    if (idScan == Scan::OutOfRange)
        return;
    if (idScan == Scan::Read && scan.number(x) && scan.number(y))
        scan.number(z);
    // One non-finite position would turn the centroid, and with it every vertex, into NaN.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return;
    mesh.AddVertex(x, y, z, id);
}

void parseFace(Mesh& mesh, std::string_view line)
{
    const char* p = line.data() + 4;
    const char* const end = line.data() + line.size();
    int values[4] = {0, 0, 0, 0};
    int count = 0;
    while (count < 4)
    {
        while (p != end && isSpace(*p)) ++p;
        const Scan scan = readInteger(p, end, values[count]);
        if (scan == Scan::OutOfRange)
            return;
        if (scan == Scan::Failed || (p != end && !isSpace(*p)))
            break;
        ++count;
    }
    // The first integer is the face's number in the file.
    if (count == 4)
        mesh.AddFace(values[1], values[2], values[3]);
}

void parseSplit(Mesh& mesh, std::string_view line)
{
    FieldScanner scan(line.substr(6));
    Vec3 removed;
    Vec3 kept;
    if (!scan.number(removed.x) || !scan.number(removed.y) || !scan.number(removed.z) ||
        !scan.number(kept.x) || !scan.number(kept.y) || !scan.number(kept.z))
        return;
    int ids[4] = {0, 0, 0, 0};
    for (int& id : ids)
    {
        if (scan.integer(id) != Scan::Read)
            return;
    }

    // Each pair is "|", then two integers; whatever lies between pairs is skipped, and the
    // first "|" that is not followed by two integers ends the ring.
    std::set<RingElement> ring;
    for (std::size_t bar = line.find('|', RingSearchStart); bar != std::string_view::npos;
         bar = line.find('|', bar + 1))
    {
        FieldScanner pair(line.substr(bar + 1));
        int a = 0;
        int b = 0;
        const Scan first = pair.integer(a);
        const Scan second = first == Scan::Read ? pair.integer(b) : Scan::Failed;
        if (first == Scan::OutOfRange || second == Scan::OutOfRange)
            return;
        if (second != Scan::Read)
            break;
        ring.insert(RingElement{a, b});
    }

    VSplit* split = mesh.AddSplitRecord(removed, kept, ids[0], ids[1], ids[2], ids[3]);
    split->ring = std::move(ring);
}

// The stream read in large blocks behind a cursor, so that the line rules can be applied
// character by character without a virtual call per character.
class BlockInput
{
public:
    explicit BlockInput(std::streambuf& source) : source_(source), block_(BlockSize) {}

    // Skips white space, line ends included.
    void skipSpace()
    {
        while (available())
        {
            while (pos_ != end_ && isSpace(block_[pos_])) ++pos_;
            if (pos_ != end_)
                return;
        }
    }

    // Copies characters up to the next line feed (which stays in the stream), at most max of
    // them; returns how many were copied.
    std::size_t readLine(char* line, std::size_t max)
    {
        std::size_t length = 0;
        while (length < max && available())
        {
            const std::size_t count = std::min(end_ - pos_, max - length);
            const char* const from = block_.data() + pos_;
            const void* const feed = std::memchr(from, '\n', count);
            const std::size_t taken =
                feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - from)
                                : count;
            std::memcpy(line + length, from, taken);
            length += taken;
            pos_ += taken;
            if (feed != nullptr)
                break;
        }
        return length;
    }

    // Appends everything up to the next line feed to the text; the line feed is discarded.
    void readRestOfLine(std::string& text)
    {
        while (available())
        {
            const char* const from = block_.data() + pos_;
            const std::size_t count = end_ - pos_;
            const void* const feed = std::memchr(from, '\n', count);
            const std::size_t taken =
                feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - from)
                                : count;
            text.append(from, taken);
            pos_ += taken;
            if (feed != nullptr)
            {
                ++pos_;
                return;
            }
        }
    }

    // Discards at most max characters, ending with the first line feed, which is discarded too.
    void discardLine(std::size_t max)
    {
        std::size_t discarded = 0;
        while (discarded < max && available())
        {
            const std::size_t count = std::min(end_ - pos_, max - discarded);
            const char* const from = block_.data() + pos_;
            const void* const feed = std::memchr(from, '\n', count);
            if (feed != nullptr)
            {
                pos_ += static_cast<std::size_t>(static_cast<const char*>(feed) - from) + 1;
                return;
            }
            pos_ += count;
            discarded += count;
        }
    }

private:
    // True when a character is at pos_, reading the next block if needed.
    bool available()
    {
        if (pos_ != end_)
            return true;
        if (atEnd_)
            return false;
        const std::streamsize got = source_.sgetn(block_.data(), BlockSize);
        pos_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        atEnd_ = end_ == 0;
        return !atEnd_;
    }

    std::streambuf& source_;
    std::vector<char> block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

void reserveEdgeIndex(std::streambuf& source, Mesh& mesh)
{
    const std::streamsize pending = source.in_avail();
    if (pending <= 0)
        return;
    const std::streamsize guess = std::min(pending / BytesPerEdge, MaxReservedEdges);
    mesh.edgeIndex.reserve(mesh.edgeIndex.size() + static_cast<std::size_t>(guess));
}

}  // namespace

void ReadMeshText(std::istream& input, Mesh& mesh)
{
    if (!input.good())
        return;
    reserveEdgeIndex(*input.rdbuf(), mesh);
    BlockInput in(*input.rdbuf());
    char line[MaxLineLength];
    for (;;)
    {
        in.skipSpace();
        const std::size_t length = in.readLine(line, MaxLineLength);
        if (length == 0)
            break;
        const std::string_view head(line, length);
        if (length == MaxLineLength && head.starts_with(SplitKeyword))
        {
            std::string whole(head);
            in.readRestOfLine(whole);
            ParseLine(mesh, whole);
            continue;
        }
        in.discardLine(MaxSkipLength);
        ParseLine(mesh, head);
    }
    input.setstate(std::ios::eofbit);
}

void ParseLine(Mesh& mesh, std::string_view line)
{
    line = line.substr(0, line.find('\0'));
    std::string_view head = line.substr(0, MaxLineLength);
    const std::size_t indent = std::min(head.find_first_not_of(" \t\n\v\f\r"), head.size());
    head.remove_prefix(indent);

    if (head.starts_with('#'))
        return;
    if (head.starts_with("Vertex "))
        parseVertex(mesh, head);
    else if (head.starts_with("Face "))
        parseFace(mesh, head);
    else if (head.starts_with(SplitKeyword))
        parseSplit(mesh, line.substr(indent));
}
