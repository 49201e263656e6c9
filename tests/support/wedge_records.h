/*
 * Walks the logs of a decimation result backwards and reverses each collapse in place. Newest
 * first is essential, because a later collapse may have changed the corners and values that an
 * earlier one left. The logs are read but not shortened, so the range of each record can be worked
 * out throughout.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decimate/decimate.h"

// Undoes every record of the engine's result, newest first, as its vertex splits would: the
// faces, corners, positions and wedge values go back to the input's when the records are right.
inline void UndoWedgeRecords(decimate::Result& result)
{
    const std::uint32_t stride = result.wedgeStride;
    for (std::size_t i = result.collapses.size(); i-- > 0;)
    {
        const decimate::Collapse& record = result.collapses[i];
        const decimate::WedgeRecord& wedges = result.wedgeRecords[i];
        const bool last = i + 1 == result.collapses.size();
        // A record stores where its entries begin; they end where the next record's begin or, for
        // the newest, at the end of the list.
        const std::size_t pairEnd =
            last ? result.wedgePairs.size() : result.wedgeRecords[i + 1].pairBegin;
        const std::size_t keptEnd =
            last ? result.keptWedges.size() : result.wedgeRecords[i + 1].keptBegin;
        for (std::size_t m = record.movedBegin; m < result.movedEnd(i); ++m)
        {
            const std::uint32_t f = result.moved[m];
            for (int k = 0; k < 3; ++k)
            {
                // A moved face did not hold kept before the collapse, so its corner on kept is the
                // one that came from removed.
                if (result.triangles[f][k] != record.kept)
                    continue;
                result.triangles[f][k] = record.removed;
                // Looks the pair up by its kept wedge; as the pairs are one-to-one, the first
                // match is the right one.
                for (std::size_t p = wedges.pairBegin; p < pairEnd; ++p)
                {
                    if (result.wedgePairs[p][1] == result.corners[f][k])
                    {
                        result.corners[f][k] = result.wedgePairs[p][0];
                        break;
                    }
                }
            }
        }
        for (const std::uint32_t f : {record.leftFace, record.rightFace})
        {
            if (f != decimate::None)
                result.faceAlive[f] = 1;
        }
        result.positions[record.kept] = record.keptPosition;
        result.vertexAlive[record.removed] = 1;
        for (std::size_t p = wedges.pairBegin; p < pairEnd; ++p)
            result.wedgeAlive[result.wedgePairs[p][0]] = 1;
        // Empty for a collapse that saved no values.
        for (std::size_t p = keptEnd; p-- > wedges.keptBegin;)
            std::copy_n(result.keptValues.data() + p * stride, stride,
                        result.wedgeValues.data() + std::size_t{result.keptWedges[p]} * stride);
    }
}
