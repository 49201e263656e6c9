// Any bytes as a progressive-mesh stream: read whole and read in three pieces, which must give
// the same level; every face names a vertex that is there, the counts stay within the header's,
// and undoing every split read, with what the stream says about each, gives the coarse mesh
// back as a short prefix undone the same way gives it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/stream_format.h"

namespace
{

void ExpectSameLevel(const StreamReader& a, const StreamReader& b)
{
    if (a.faces() != b.faces() || a.splits().size() != b.splits().size() ||
        a.positions().size() != b.positions().size())
        FuzzFailure("reading in pieces", "a different level than reading whole");
}

void ExpectWithinHeader(const StreamReader& reader)
{
    const auto vertices = reader.positions().size();
    for (const std::uint32_t corner : reader.faces())
    {
        if (corner >= vertices)
            FuzzFailure("reading", "a face names vertex " + std::to_string(corner));
    }
    if (!reader.hasCoarseMesh())
        return;
    if (vertices > reader.header().vertices || reader.faces().size() / 3 > reader.header().faces)
        FuzzFailure("reading", "more than the header's counts");
    if (reader.complete() && (vertices != reader.header().vertices ||
                              reader.faces().size() / 3 != reader.header().faces))
        FuzzFailure("reading", "a complete stream short of the header's counts");
}

// The faces after undoing every split.
std::vector<std::uint32_t> Coarsest(const StreamReader& reader)
{
    std::vector<std::uint32_t> faces = reader.faces();
    const auto& splits = reader.splits();
    for (std::size_t s = splits.size(); s-- > 0;)
    {
        const StreamSplit& split = splits[s];
        for (std::uint32_t m = split.movedBegin; m < split.movedEnd; ++m)
        {
            const std::size_t face = reader.movedFaces()[m];
            if (3 * face + 2 >= faces.size() - 3 * split.newFaces)
                FuzzFailure("undoing", "a moved face that the split itself made");
            for (int k = 0; k < 3; ++k)
            {
                if (faces[3 * face + k] == split.vertex)
                    faces[3 * face + k] = split.kept;
            }
        }
        faces.resize(faces.size() - 3 * split.newFaces);
    }
    return faces;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    StreamReader whole;
    const bool read = whole.Read(bytes);
    ExpectWithinHeader(whole);

    StreamReader pieces;
    bool piecesRead = true;
    for (const std::size_t end : {size / 3, (2 * size) / 3, size})
    {
        piecesRead = pieces.Read(bytes.first(end));
        if (!piecesRead)
            break;
    }
    if (read != piecesRead)
        FuzzFailure("reading in pieces", "a different verdict than reading whole");
    if (!read)
        return 0;
    ExpectSameLevel(whole, pieces);
    if (!whole.hasCoarseMesh())
        return 0;

    // A short prefix that holds the coarse record, undone to it the same way.
    StreamReader coarse;
    for (std::size_t end = 0; !coarse.hasCoarseMesh() && end < size;)
    {
        end = std::min(size, end + 64);
        coarse.Read(bytes.first(end));
    }
    if (Coarsest(whole) != Coarsest(coarse))
        FuzzFailure("undoing", "the coarse mesh does not come back");
    return 0;
}
