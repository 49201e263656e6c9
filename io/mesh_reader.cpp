#include "io/mesh_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mesh/mesh.h"
#include "mesh/messages.h"

namespace
{

// A line takes part in parsing up to MaxLineLength characters; after them the reader discards
// at most MaxSkipLength more, its line feed included.
constexpr std::size_t MaxLineLength = 255;
constexpr std::size_t MaxSkipLength = 9999;

// The stream is read in blocks of this size when lines are cut serially; the line rules do not
// depend on it.
constexpr std::size_t BlockSize = 64 * 1024;

// Every line feed ends whatever line the reader is in, so the text after one starts a line
// whatever came before: the file is cut after line feeds into batches, and each batch after
// line feeds into one chunk per thread. Memory while reading is a batch of text and its parsed
// form on top of the mesh, whatever the file holds. Parsing is a small part of a load (the
// mesh's topology is built on one thread), which a few threads take off the critical path.
constexpr unsigned MaxThreads = 8;

// Growing the edge index rehashes every edge again. A closed mesh has one and a half edges per
// face and three per vertex, so the lines parsed so far tell how much room the edges need: the
// fewer of the two, since faces on vertices not read yet add nothing.
constexpr std::size_t EdgesPerFaceTimesTwo = 3;
constexpr std::size_t EdgesPerVertex = 3;

// A split record is read whole, however long: the writer puts one pair per face around the
// removed vertex on the line, and a record cut short would undo its collapse into a broken mesh.
constexpr std::string_view SplitKeyword = "VSplit ";

// Repeated pairs of a split record are dropped once this many more than twice the distinct
// ones are held.
constexpr std::size_t RepeatedPairSlack = 4096;

// Pairs of a split record are searched for from this index of the line on.
constexpr std::size_t RingSearchStart = 15;

// White space as the classic locale and the scanning functions see it.
bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ToLower(char c)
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
Scan ReadInteger(const char*& p, const char* end, int& value)
{
    const char* q = p;
    const bool negative = q != end && *q == '-';
    if (q != end && (*q == '+' || *q == '-'))
        ++q;
    if (q == end || !IsDigit(*q))
        return Scan::Failed;

    // Any magnitude above this is out of range for both signs; stop growing there.
    constexpr std::int64_t Limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; q != end && IsDigit(*q); ++q)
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
bool MatchFolded(const char*& p, const char* end, std::string_view word)
{
    for (const char c : word)
    {
        if (p == end || ToLower(*p) != c)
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
        return ReadInteger(p_, end_, value);
    }

    bool number(float& value);

private:
    void skipSpace()
    {
        while (p_ != end_ && IsSpace(*p_)) ++p_;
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

    if (ToLower(*q) == 'n')
        return MatchFolded(q, end_, "nan") && convert(q, false, value);
    if (ToLower(*q) == 'i')
    {
        // Once an 'i' follows "inf" the scanner is committed to "infinity".
        if (!MatchFolded(q, end_, "inf"))
            return false;
        if (q != end_ && ToLower(*q) == 'i' && !MatchFolded(q, end_, "inity"))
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
        if (q != end_ && ToLower(*q) == 'x')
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
            gotExponent && ToLower(q[-1]) == exponentChar && (c == '+' || c == '-');
        if (IsDigit(c) || (hex && !gotExponent && IsHexDigit(c)))
            gotDigit = true;
        else if (gotDigit && !gotExponent && ToLower(c) == exponentChar)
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

// One ring element as two ids, the smaller first; equal ids stand for a one-id element. Sorted
// as pairs they come in the order of the ring's elements.
using RingPair = std::pair<int, int>;

// The lines of a piece of text, parsed but not yet applied: what each line adds to the mesh, in
// file order. Lines that add nothing leave no trace.
class ParsedLines
{
public:
    void clear()
    {
        kinds_.clear();
        vertices_.clear();
        faces_.clear();
        splits_.clear();
        ringPairs_.clear();
    }

    std::size_t vertexCount() const { return vertices_.size(); }
    std::size_t faceCount() const { return faces_.size(); }

    void parse(std::string_view line);
    // Applies the lines to the target in their order.
    void applyTo(LineTarget& target) const;

private:
    enum class Kind : std::uint8_t
    {
        Vertex,
        Face,
        Split,
    };

    struct ParsedVertex
    {
        Vec3 position;
        int id;
    };

    struct ParsedSplit
    {
        Vec3 removed;
        Vec3 kept;
        int ids[4];
        std::size_t ringEnd;  // its ring is ringPairs_ from the previous record's ringEnd to this
    };

    void parseVertex(std::string_view line);
    void parseFace(std::string_view line);
    void parseSplit(std::string_view line);

    std::vector<Kind> kinds_;
    std::vector<ParsedVertex> vertices_;
    std::vector<std::array<int, 3>> faces_;
    std::vector<ParsedSplit> splits_;
    std::vector<RingPair> ringPairs_;  // of every record, each record's sorted and unique
};

void ParsedLines::parse(std::string_view line)
{
    line = line.substr(0, line.find('\0'));
    std::string_view head = line.substr(0, MaxLineLength);
    const std::size_t indent = std::min(head.find_first_not_of(" \t\n\v\f\r"), head.size());
    head.remove_prefix(indent);

    if (head.starts_with('#'))
        return;
    if (head.starts_with("Vertex "))
        parseVertex(head);
    else if (head.starts_with("Face "))
        parseFace(head);
    else if (head.starts_with(SplitKeyword))
        parseSplit(line.substr(indent));
}

void ParsedLines::parseVertex(std::string_view line)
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
    kinds_.push_back(Kind::Vertex);
    vertices_.push_back({{x, y, z}, id});
}

void ParsedLines::parseFace(std::string_view line)
{
    const char* p = line.data() + 4;
    const char* const end = line.data() + line.size();
    int values[4] = {0, 0, 0, 0};
    int count = 0;
    while (count < 4)
    {
        while (p != end && IsSpace(*p)) ++p;
        const Scan scan = ReadInteger(p, end, values[count]);
        if (scan == Scan::OutOfRange)
            return;
        if (scan == Scan::Failed || (p != end && !IsSpace(*p)))
            break;
        ++count;
    }
    // The first integer is the face's number in the file.
    if (count < 4)
        return;
    kinds_.push_back(Kind::Face);
    faces_.push_back({values[1], values[2], values[3]});
}

void ParsedLines::parseSplit(std::string_view line)
{
    FieldScanner scan(line.substr(6));
    Vec3 removed;
    Vec3 kept;
    if (!scan.number(removed.x) || !scan.number(removed.y) || !scan.number(removed.z) ||
        !scan.number(kept.x) || !scan.number(kept.y) || !scan.number(kept.z))
        return;
    // Undoing a record with a non-finite position would place a vertex there, and a save would
    // write a vertex line that no reader keeps, losing every face on it.
    for (const float value : {removed.x, removed.y, removed.z, kept.x, kept.y, kept.z})
    {
        if (!std::isfinite(value))
            return;
    }
    int ids[4] = {0, 0, 0, 0};
    for (int& id : ids)
    {
        if (scan.integer(id) != Scan::Read)
            return;
    }

    // Each pair is "|", then two integers; whatever lies between pairs is skipped, and the
    // first "|" that is not followed by two integers ends the ring. The pairs are held flat
    // until the record is made, and repeated ones are dropped whenever the pairs have doubled,
    // so that they take room in proportion to the ring, not to the line.
    const std::size_t ringBegin = ringPairs_.size();
    std::size_t distinct = 0;
    const auto dropRepeated = [&]
    {
        const auto first = ringPairs_.begin() + static_cast<std::ptrdiff_t>(ringBegin);
        std::sort(first, ringPairs_.end());
        ringPairs_.erase(std::unique(first, ringPairs_.end()), ringPairs_.end());
        distinct = ringPairs_.size() - ringBegin;
    };
    for (std::size_t bar = line.find('|', RingSearchStart); bar != std::string_view::npos;
         bar = line.find('|', bar + 1))
    {
        FieldScanner pair(line.substr(bar + 1));
        int a = 0;
        int b = 0;
        const Scan first = pair.integer(a);
        const Scan second = first == Scan::Read ? pair.integer(b) : Scan::Failed;
        if (first == Scan::OutOfRange || second == Scan::OutOfRange)
        {
            ringPairs_.resize(ringBegin);
            return;
        }
        if (second != Scan::Read)
            break;
        ringPairs_.push_back(std::minmax(a, b));
        if (ringPairs_.size() - ringBegin >= 2 * distinct + RepeatedPairSlack)
            dropRepeated();
    }
    dropRepeated();

    kinds_.push_back(Kind::Split);
    splits_.push_back({removed, kept, {ids[0], ids[1], ids[2], ids[3]}, ringPairs_.size()});
}

void ParsedLines::applyTo(LineTarget& target) const
{
    auto vertex = vertices_.begin();
    auto face = faces_.begin();
    auto split = splits_.begin();
    std::size_t ringBegin = 0;
    for (const Kind kind : kinds_)
    {
        switch (kind)
        {
            case Kind::Vertex:
                target.addVertex(vertex->position, vertex->id);
                ++vertex;
                break;
            case Kind::Face:
                target.addFace((*face)[0], (*face)[1], (*face)[2]);
                ++face;
                break;
            case Kind::Split:
                target.addSplit(
                    split->removed, split->kept, split->ids,
                    std::span(ringPairs_).subspan(ringBegin, split->ringEnd - ringBegin));
                ringBegin = split->ringEnd;
                ++split;
                break;
        }
    }
}

// The viewer's mesh as the target: records and their lists in file order.
class MeshTarget : public LineTarget
{
public:
    explicit MeshTarget(Mesh& mesh) : mesh_(mesh) {}

    void addVertex(const Vec3& p, int id) override { mesh_.AddVertex(p.x, p.y, p.z, id); }
    void addFace(int a, int b, int c) override { mesh_.AddFace(a, b, c); }
    void addSplit(const Vec3& removed, const Vec3& kept, const int ids[4],
                  std::span<const std::pair<int, int>> ring) override
    {
        VSplit* record = mesh_.AddSplitRecord(removed, kept, ids[0], ids[1], ids[2], ids[3]);
        // The pairs come sorted and each once, so every element goes on at the end.
        record->ring.reserve(ring.size());
        for (const auto& [a, b] : ring)
            record->ring.insert(a == b ? RingElement{a} : RingElement{a, b});
    }
    void reserveFor(std::size_t faces, std::size_t vertices) override
    {
        // Growing the edge index rehashes every edge again; see EdgesPerFaceTimesTwo.
        mesh_.edgeIndex.reserve(
            std::min(mesh_.edgeIndex.size() + faces * EdgesPerFaceTimesTwo / 2,
                     (static_cast<std::size_t>(mesh_.vertexCount) + vertices) * EdgesPerVertex));
    }

private:
    Mesh& mesh_;
};

// The position just after the first line feed at or after from, or end.
const char* AfterLineFeed(const char* from, const char* end)
{
    const void* const feed = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
    return feed != nullptr ? static_cast<const char*>(feed) + 1 : end;
}

// Text behind a cursor that applies the line rules: either a piece of memory, or a stream read
// in large blocks so that the rules can be applied character by character without a virtual
// call per character.
class LineInput
{
public:
    // The text [begin, end), then what the source holds after it, if there is a source.
    LineInput(const char* begin, const char* end, std::streambuf* source = nullptr)
        : source_(source),
          inMemory_(source == nullptr),
          data_(begin),
          end_(static_cast<std::size_t>(end - begin))
    {
    }

    // Calls line(text) for every line, in order, until the text ends.
    template <class Line>
    void forEachLine(Line line)
    {
        char head[MaxLineLength];
        for (;;)
        {
            skipSpace();
            const std::size_t start = pos_;
            const std::size_t length = readLine(head, MaxLineLength);
            if (length == 0)
                return;
            const std::string_view text(head, length);
            if (length == MaxLineLength && text.starts_with(SplitKeyword))
            {
                if (inMemory_)
                {
                    // The whole line lies in memory already; a copy would double it.
                    const char* const feed = AfterLineFeed(data_ + pos_, data_ + end_);
                    const std::size_t stop = static_cast<std::size_t>(feed - data_);
                    line(std::string_view(data_ + start,
                                          stop - start - (data_[stop - 1] == '\n' ? 1 : 0)));
                    pos_ = stop;
                    continue;
                }
                std::string whole(text);
                readRestOfLine(whole);
                line(std::string_view(whole));
                continue;
            }
            discardLine(MaxSkipLength);
            line(text);
        }
    }

private:
    // Skips white space, line ends included.
    void skipSpace()
    {
        while (available())
        {
            while (pos_ != end_ && IsSpace(data_[pos_])) ++pos_;
            if (pos_ != end_)
                return;
        }
    }

    // Copies characters up to the next line feed (which stays in the text), at most max of
    // them; returns how many were copied.
    std::size_t readLine(char* line, std::size_t max)
    {
        std::size_t length = 0;
        scanLine(max,
                 [&](const char* from, std::size_t count)
                 {
                     std::memcpy(line + length, from, count);
                     length += count;
                 });
        return length;
    }

    // Appends everything up to the next line feed to the text; the line feed is discarded.
    void readRestOfLine(std::string& text)
    {
        if (scanLine(SIZE_MAX,
                     [&](const char* from, std::size_t count) { text.append(from, count); }))
            ++pos_;
    }

    // Discards at most max characters, ending with the first line feed, which is discarded too.
    void discardLine(std::size_t max)
    {
        if (scanLine(max, [](const char*, std::size_t) {}))
            ++pos_;
    }

    // Hands the characters up to the next line feed, at most max of them, to take(from, count)
    // a run at a time and moves past them. True when it stopped at a line feed, which is left
    // at pos_.
    template <class Take>
    bool scanLine(std::size_t max, Take take)
    {
        std::size_t scanned = 0;
        while (scanned < max && available())
        {
            const std::size_t count = std::min(end_ - pos_, max - scanned);
            const char* const from = data_ + pos_;
            const void* const feed = std::memchr(from, '\n', count);
            const std::size_t taken =
                feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - from)
                                : count;
            take(from, taken);
            scanned += taken;
            pos_ += taken;
            if (feed != nullptr)
                return true;
        }
        return false;
    }

    // True when a character is at pos_, reading the next block of the stream if needed.
    bool available()
    {
        if (pos_ != end_)
            return true;
        if (source_ == nullptr)
            return false;
        block_.resize(BlockSize);
        const std::streamsize got = source_->sgetn(block_.data(), BlockSize);
        data_ = block_.data();
        pos_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (end_ == 0)
            source_ = nullptr;
        return end_ != 0;
    }

    std::streambuf* source_ = nullptr;
    const bool inMemory_;  // all the text is [data_, data_ + end_)
    std::vector<char> block_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Parses the text [begin, end), which starts a line, into the parsed form; any exception is
// kept for the caller, since it must not leave a thread.
void ParseChunk(const char* begin, const char* end, ParsedLines& parsed, std::exception_ptr& error)
{
    try
    {
        LineInput(begin, end).forEachLine([&](std::string_view line) { parsed.parse(line); });
    }
    catch (...)
    {
        error = std::current_exception();
    }
}

// Reads the stream in batches cut after line feeds, parses each batch on up to threads threads
// and applies the parsed lines to the mesh in file order on this thread.
class BatchReader
{
public:
    BatchReader(std::streambuf& source, LineTarget& target, const ReadOptions& options)
        : source_(source),
          target_(target),
          batchBytes_(std::max<std::size_t>(options.batchBytes, 1)),
          minChunkBytes_(std::max<std::size_t>(options.minChunkBytes, 1))
    {
        unsigned threads = options.threads;
        if (threads == 0)
            threads = std::min(std::max(std::thread::hardware_concurrency(), 1u), MaxThreads);
        parsed_.resize(threads);
        errors_.resize(threads);
        // A small file needs no full batch; a stream that does not tell its size gets buffers
        // that double up to a batch.
        const std::streamsize pending = source.in_avail();
        capacity_ =
            std::min(batchBytes_,
                     std::max(pending > 0 ? static_cast<std::size_t>(pending) + 1 : 0, BlockSize));
    }

    void read()
    {
        for (;;)
        {
            fill();
            if (size_ == 0)
                return;
            const char* const begin = buffer_.get();
            const char* const end = begin + size_;
            const char* cut = end;
            if (!atEnd_)
            {
                const void* const lastFeed = memrchr(begin, '\n', size_);
                if (lastFeed == nullptr)
                {
                    // A line longer than a batch: the rest of the file goes through the serial
                    // cursor, which holds no more of such a line than the rules need. Each line
                    // is applied once the cursor has let go of its text.
                    ParsedLines& parsed = parsed_[0];
                    parsed.clear();
                    LineInput(begin, end, &source_)
                        .forEachLine(
                            [&](std::string_view line)
                            {
                                parsed.applyTo(target_);
                                parsed.clear();
                                parsed.parse(line);
                            });
                    parsed.applyTo(target_);
                    return;
                }
                cut = static_cast<const char*>(lastFeed) + 1;
            }
            parseAndApply(begin, cut);
            size_ = static_cast<std::size_t>(end - cut);
            std::memmove(buffer_.get(), cut, size_);
        }
    }

private:
    // Tops the buffer up from the stream until it is full or the stream ends. A buffer that was
    // filled to the brim doubles first, up to a batch.
    void fill()
    {
        if (buffer_ == nullptr || (!atEnd_ && capacity_ < batchBytes_))
        {
            const std::size_t capacity =
                buffer_ == nullptr ? capacity_ : std::min(capacity_ * 2, batchBytes_);
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (size_ > 0)
                std::memcpy(grown.get(), buffer_.get(), size_);
            buffer_ = std::move(grown);
            capacity_ = capacity;
        }
        while (size_ < capacity_ && !atEnd_)
        {
            const std::streamsize got = source_.sgetn(
                buffer_.get() + size_, static_cast<std::streamsize>(capacity_ - size_));
            if (got <= 0)
                atEnd_ = true;
            else
                size_ += static_cast<std::size_t>(got);
        }
    }

    void parseAndApply(const char* begin, const char* end)
    {
        const auto bytes = static_cast<std::size_t>(end - begin);
        const std::size_t chunks =
            std::clamp<std::size_t>(bytes / minChunkBytes_, 1, parsed_.size());
        // Chunk k starts after the first line feed at or after k / chunks of the text.
        std::vector<const char*> starts(chunks + 1, end);
        starts[0] = begin;
        for (std::size_t k = 1; k < chunks; ++k)
            starts[k] = AfterLineFeed(std::max(starts[k - 1], begin + bytes / chunks * k), end);

        for (std::size_t k = 0; k < chunks; ++k)
        {
            parsed_[k].clear();
            errors_[k] = nullptr;
        }
        std::vector<std::thread> workers;
        workers.reserve(chunks);
        for (std::size_t k = 1; k < chunks; ++k)
        {
            try
            {
                workers.emplace_back(ParseChunk, starts[k], starts[k + 1], std::ref(parsed_[k]),
                                     std::ref(errors_[k]));
            }
            catch (const std::exception&)
            {
                // No thread to be had (std::system_error, or std::bad_alloc for its state):
                // this thread parses the chunk itself. Nothing may leave this function while
                // the threads already started are running.
                ParseChunk(starts[k], starts[k + 1], parsed_[k], errors_[k]);
            }
        }
        ParseChunk(starts[0], starts[1], parsed_[0], errors_[0]);
        for (std::thread& worker : workers) worker.join();

        std::size_t faces = 0;
        std::size_t vertices = 0;
        for (std::size_t k = 0; k < chunks; ++k)
        {
            if (errors_[k])
                std::rethrow_exception(errors_[k]);
            faces += parsed_[k].faceCount();
            vertices += parsed_[k].vertexCount();
        }
        target_.reserveFor(faces, vertices);
        for (std::size_t k = 0; k < chunks; ++k) parsed_[k].applyTo(target_);
    }

    std::streambuf& source_;
    LineTarget& target_;
    const std::size_t batchBytes_;
    const std::size_t minChunkBytes_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool atEnd_ = false;
    std::vector<ParsedLines> parsed_;
    std::vector<std::exception_ptr> errors_;
};

}  // namespace

bool ReadMeshText(std::istream& input, Mesh& mesh, const ReadOptions& options)
{
    MeshTarget target(mesh);
    return ReadLineText(input, target, options);
}

bool ReadLineText(std::istream& input, LineTarget& target, const ReadOptions& options)
{
    if (!input.good())
        return true;
    try
    {
        BatchReader(*input.rdbuf(), target, options).read();
    }
    catch (const std::bad_alloc&)
    {
        constexpr const char* TooLarge =
            "ERROR: The mesh file is too large for memory; it was read only in part\n";
        // A front end's sink may allocate; with the memory this close to gone, the message
        // still goes out on standard error rather than end the process.
        try
        {
            Say("%s", TooLarge);
        }
        catch (const std::bad_alloc&)
        {
            std::fputs(TooLarge, stderr);
        }
        input.setstate(std::ios::eofbit | std::ios::failbit);
        return false;
    }
    input.setstate(std::ios::eofbit);
    return true;
}

void ParseLine(Mesh& mesh, std::string_view line)
{
    ParsedLines parsed;
    parsed.parse(line);
    MeshTarget target(mesh);
    parsed.applyTo(target);
}
