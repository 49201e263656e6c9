#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"

// What a mesh file of another tool holds before it becomes a mesh, and the small pieces its
// readers share. ImportMesh welds the soup and builds the mesh from it.

// Positions in file order and triangles on their numbers.
struct MeshSoup
{
    std::vector<Vec3> positions;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    bool textureCoordinates = false;
    bool normals = false;
    bool colours = false;
    bool skins = false;  // glTF: joints and weights
    bool morphTargets = false;
};

// Adds the polygon as a fan of triangles around its first corner.
void AddPolygon(MeshSoup& soup, const std::vector<std::uint32_t>& corners);

// White space within a line.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The text up to the first line feed, which is taken off the text together with it.
inline std::string_view TakeLine(std::string_view& text)
{
    const std::size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    return line;
}

// The words of one line, one after the other.
class LineWords
{
public:
    explicit LineWords(std::string_view line) : rest_(line) {}

    // False, with an empty word, when none is left.
    bool next(std::string_view& word)
    {
        std::size_t start = 0;
        while (start < rest_.size() && IsBlank(rest_[start])) ++start;
        std::size_t end = start;
        while (end < rest_.size() && !IsBlank(rest_[end])) ++end;
        word = rest_.substr(start, end - start);
        rest_.remove_prefix(end);
        return !word.empty();
    }

private:
    std::string_view rest_;
};

// The whole text as a finite float, an optional "+" first; false for anything else.
bool ParseFloat(std::string_view text, float& value);
