#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "decimate/decimate.h"

// The pipeline engine on every core: the mesh is cut into spatially compact blocks, each block
// is simplified apart with the vertices on its cut locked, and the cuts are then released in
// rounds over fewer, larger blocks, the last one the whole mesh that is left. Nothing that
// decides a block's bounds, its collapses or the order of the records depends on the number of
// threads or on which thread finished first, so the result is the same for every count.
namespace decimate
{

// The faces of a first-round block: small enough that the blocks keep every core busy, large
// enough that the cuts hold few of the faces.
inline constexpr std::uint32_t DefaultBlockFaces = 1u << 14;

// A mesh of fewer faces than this many blocks is simplified whole, exactly as Simplify does.
inline constexpr std::uint32_t MinBlocks = 4;

// Each round after the first has this many times fewer blocks than the one before.
inline constexpr std::uint32_t RoundShrink = 8;

// Where a run in blocks stands, after each block.
struct BlockProgress
{
    unsigned round = 0;  // from 1
    std::size_t blocksDone = 0;
    std::size_t blocks = 0;  // in this round
    std::size_t faces = 0;   // left in the whole mesh
};

struct BlockOptions
{
    // Threads that simplify blocks at the same time; 0 for one per core.
    unsigned threads = 0;
    std::uint32_t blockFaces = DefaultBlockFaces;
    // Called after each block, from one thread at a time.
    std::function<void(const BlockProgress&)> progress;
    // Called after each round with the whole mesh as it stands, for checkers in tests.
    std::function<void(const Result&)> afterRound;
};

// Simplifies the mesh as Simplify does (same options, same refusals left to the caller), in
// blocks when it holds at least MinBlocks blocks of faces. Each block goes to its share of the
// target; the records come round by round, and within a round the blocks' records are merged
// by error (ties to the lower block), each block's own order kept: collapses of different
// blocks touch different faces and never move a cut vertex, so any such interleaving is one
// valid sequence of vertex splits. options.progress and options.afterCollapse are called only
// when the mesh is simplified whole; blocks report through blocks.progress.
Result SimplifyInBlocks(const IndexedMesh& mesh, const Options& options,
                        const BlockOptions& blocks);
// The same, taking the mesh's positions and triangles, so that a large mesh is not held twice;
// its ids are left to the caller.
Result SimplifyInBlocks(IndexedMesh&& mesh, const Options& options, const BlockOptions& blocks);

// The number of threads a count of 0 stands for: one per core, at least one.
unsigned ThreadsOrCores(unsigned threads);

}  // namespace decimate
