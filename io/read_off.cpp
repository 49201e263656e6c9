/*
 * Parses OFF mesh text into a MeshSoup in one pass from front to back. ReadOff builds an OffReader
 * for the one call, and its text_ view shrinks as words are taken, so what remains in text_ is the
 * read position. read consumes the header, the counts, the vertices and then the faces; number and
 * count both draw their words from next. A failure returns false with a message in problem and
 * leaves in soup whatever was stored up to then.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/mesh_readers.h"

namespace
{

// An OFF reader of our own, for the same reason as OBJ. The header may name extra vertex data
// ("ST" texture coordinates, "C" colours, "N" normals, in that order before "OFF"); "#" starts
// a comment.
class OffReader
{
public:
    explicit OffReader(std::string_view text) : text_(text) {}

    bool read(MeshSoup& soup, std::string& problem)
    {
        std::string_view header;
        if (!next(header) || !header.ends_with("OFF"))
            return fail(problem, "no OFF header");
        // What is left is the prefix, peeled off in its fixed order: STCNOFF becomes STCN, then
        // CN, then N, then nothing. The 4 of 4OFF survives the peeling and is refused below.
        header.remove_suffix(3);
        std::size_t extraPerVertex = 0;
        if (header.starts_with("ST"))
        {
            soup.textureCoordinates = true;
            extraPerVertex += 2;
            header.remove_prefix(2);
        }
        if (header.starts_with("C"))
        {
            soup.colours = true;
            extraPerVertex += 4;
            header.remove_prefix(1);
        }
        if (header.starts_with("N"))
        {
            soup.normals = true;
            extraPerVertex += 3;
            header.remove_prefix(1);
        }
        if (!header.empty())
            return fail(problem, "an OFF variant that is not three-dimensional");

        std::uint64_t vertexCount = 0;
        std::uint64_t faceCount = 0;
        // The edge count is read only to move past it; left unread, it would be taken for the
        // first vertex's x.
        std::uint64_t edgeCount = 0;
        if (!count(vertexCount) || !count(faceCount) || !count(edgeCount))
            return fail(problem, "no vertex, face and edge counts");
        // A count cannot exceed what the remaining text could hold, two bytes per number.
        if (vertexCount > text_.size() || faceCount > text_.size())
            return fail(problem, "counts larger than the file");
        soup.positions.reserve(vertexCount);
        for (std::uint64_t i = 0; i < vertexCount; ++i)
        {
            Vec3 p;
            // Without extra data the rest of the line is not skipped, so several vertices may
            // share a line.
            if (!number(p.x) || !number(p.y) || !number(p.z))
                return fail(problem, "vertex " + std::to_string(i) + " is malformed or missing");
            // RGBA colours may have three components only; they are skipped as a line.
            if (extraPerVertex > 0)
                skipLine();
            soup.positions.push_back(p);
        }
        std::vector<std::uint32_t> corners;
        for (std::uint64_t i = 0; i < faceCount; ++i)
        {
            std::uint64_t size = 0;
            if (!count(size) || size < 3 || size > text_.size())
                return fail(problem, "face " + std::to_string(i) + " is malformed or missing");
            corners.clear();
            for (std::uint64_t k = 0; k < size; ++k)
            {
                std::uint64_t corner = 0;
                // Indices count from zero and go into the soup unchanged, so soup.positions has to
                // be empty when read starts.
                if (!count(corner) || corner >= vertexCount)
                    return fail(problem, "face " + std::to_string(i) + " names no vertex");
                corners.push_back(static_cast<std::uint32_t>(corner));
            }
            // This has to look before skipLine drops the line. In "3 0 1 2 255 0 0" the words
            // after the third index mark colours; left in place, 255 would be read as the next
            // face's size.
            if (restOfLineHasWords())
                soup.colours = true;
            skipLine();
            AddPolygon(soup, corners);
        }
        return true;
    }

private:
    static bool fail(std::string& problem, std::string text)
    {
        problem = std::move(text);
        return false;
    }

    // The next word, across lines and comments.
    bool next(std::string_view& word)
    {
        for (;;)
        {
            std::size_t start = 0;
            while (start < text_.size() && (IsBlank(text_[start]) || text_[start] == '\n')) ++start;
            text_.remove_prefix(start);
            if (!text_.empty() && text_.front() == '#')
            {
                skipLine();
                continue;
            }
            std::size_t end = 0;
            while (end < text_.size() && !IsBlank(text_[end]) && text_[end] != '\n') ++end;
            word = text_.substr(0, end);
            // The blank or line break after the word stays in text_, so restOfLineHasWords and
            // skipLine still see the line the word came from.
            text_.remove_prefix(end);
            return !word.empty();
        }
    }

    bool number(float& value)
    {
        std::string_view word;
        return next(word) && ParseFloat(word, value);
    }

    bool count(std::uint64_t& value)
    {
        std::string_view word;
        if (!next(word))
            return false;
        const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word must be digits: 3.0 stops at the dot, and -1 does not parse as unsigned.
        return result.ec == std::errc() && result.ptr == word.data() + word.size();
    }

    bool restOfLineHasWords() const
    {
        const std::string_view line = text_.substr(0, text_.find('\n'));
        const std::string_view content = line.substr(0, line.find('#'));
        return std::any_of(content.begin(), content.end(), [](char c) { return !IsBlank(c); });
    }

    void skipLine() { TakeLine(text_); }

    std::string_view text_;
};

}  // namespace

bool ReadOff(std::string_view text, MeshSoup& soup, std::string& problem)
{
    return OffReader(text).read(soup, problem);
}
