/*
 * Splits polygons into triangles for the soup and turns words into finite floats.
 */
#include "io/mesh_soup.h"

#include <charconv>
#include <cmath>

void AddPolygon(MeshSoup& soup, const std::vector<std::uint32_t>& corners)
{
    // Corners 5 6 7 8 give 5 6 7 and 5 7 8; fewer than three add nothing.
    for (std::size_t k = 2; k < corners.size(); ++k)
        soup.triangles.push_back({corners[0], corners[k - 1], corners[k]});
}

bool ParseFloat(std::string_view text, float& value)
{
    // std::from_chars does not accept a leading plus.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Parsing stops quietly at the x of "1.5x" and accepts "inf", hence the end and finiteness
    // checks.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}
