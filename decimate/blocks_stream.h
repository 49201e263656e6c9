#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decimate/blocks.h"
#include "io/spill.h"
#include "io/stream_mesh.h"

// The pipeline engine on a mesh larger than memory: the file is streamed into blocks spilled to
// a folder of their own, each block simplified alone with its cut locked (in parallel as far as
// the memory limit allows), and what is left, the blocks' coarse insides and their cuts, is
// simplified in memory in blocks (SimplifyInBlocks). Only the positions, one owner word per
// vertex and the blocks at work are held, never the faces of the whole mesh. No records are
// kept: the result is the simplified mesh. The blocks follow from the mesh and the memory limit,
// never from the thread count, so the result is the same for every count.
namespace decimate
{

// Bytes of memory a face of a block takes while it is simplified, its share of the engine's
// arrays included: what the limit is divided by.
inline constexpr std::uint64_t StreamBytesPerBlockFace = 256;

struct StreamOptions
{
    unsigned threads = 0;           // 0: one per core
    std::uint64_t memoryLimit = 0;  // bytes; 0 for a share of the machine's memory
    std::string tempDir;            // "" for the system's temporary folder
};

class StreamedSimplification
{
public:
    // Reads the positions and sorts the faces into blocks by where they lie (two passes over
    // the faces). Prints one "ERROR: " line naming the file and returns false when it cannot be
    // read, holds no face, or the spill folder cannot be made.
    bool open(const std::string& path, const StreamOptions& options);

    std::size_t faces() const { return faces_; }
    std::size_t vertices() const { return stream_.positions().size(); }
    std::uint64_t droppedFaces() const { return stream_.droppedFaces(); }
    double diagonal() const { return diagonal_; }
    std::size_t blocks() const { return blockCount_; }

    // Simplifies to options.targetFaces within options.maxError; options.locked, record and the
    // callbacks are not used. Prints one "ERROR: " line and returns false when a spill file
    // cannot be written or read back; the spill folder goes either way. progress is called
    // after each block, from one thread at a time.
    bool run(const Options& options,
             const std::function<void(const BlockProgress&)>& progress = {});

    // The result: live vertices in file order with their ids (the line format's, else their
    // 1-based place in the file), live faces in file order.
    const IndexedMesh& mesh() const { return mesh_; }
    StopReason stopReason() const { return stopReason_; }
    double errorReached() const { return errorReached_; }
    std::size_t collapses() const { return collapses_; }

private:
    struct Spilled
    {
        Triangle corners;
        std::uint32_t face;
    };

    std::uint32_t blockOf(const Triangle& t) const;
    bool spill();
    bool simplifyBlock(std::uint32_t block, const Options& options, std::vector<Spilled>& survivors,
                       double& error, std::size_t& removed);

    std::string path_;
    StreamOptions options_;
    MeshStream stream_;
    SpillFolder folder_;
    std::size_t faces_ = 0;
    double diagonal_ = 0.0;
    float low_[3] = {};
    float cell_ = 1.0f;
    std::vector<std::uint32_t> blockOfCell_;  // by Morton code of the cell
    std::vector<std::uint32_t> blockFaces_;   // faces in each block
    std::uint32_t blockCount_ = 0;
    std::uint32_t facesPerBlock_ = 0;
    std::vector<std::uint32_t> owner_;

    IndexedMesh mesh_;
    StopReason stopReason_ = StopReason::NoCollapseLeft;
    double errorReached_ = 0.0;
    std::size_t collapses_ = 0;
};

}  // namespace decimate
