#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/stream_format.h"

// Undoes the reader's splits from the finest level read down to the first keep of them, with
// what the stream says about each, as the page coarsens: the reference the tests hold the
// page's levels and the reader's own to. positions and faces are overwritten.
inline void CoarsenStream(const StreamReader& reader, std::size_t keep,
                          std::vector<Vec3>& positions, std::vector<std::uint32_t>& faces)
{
    positions = reader.positions();
    faces = reader.faces();
    const auto& splits = reader.splits();
    for (std::size_t s = splits.size(); s-- > keep;)
    {
        const StreamSplit& split = splits[s];
        for (std::uint32_t m = split.movedBegin; m < split.movedEnd; ++m)
        {
            for (int k = 0; k < 3; ++k)
            {
                std::uint32_t& corner = faces[3 * reader.movedFaces()[m] + k];
                if (corner == split.vertex)
                    corner = split.kept;
            }
        }
        faces.resize(faces.size() - 3 * split.newFaces);
        positions[split.kept] = split.keptBefore;
        positions.pop_back();
    }
}
