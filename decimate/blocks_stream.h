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
//
// The run is three steps, so that other processes that see the spill folder (a cluster's
// workers) can simplify the blocks: open() cuts the file into block files; each block is
// simplified from its file alone (SimplifyStreamBlock: a pure function of the block's faces,
// the positions, the owner words and the options, whoever runs it); the gather reads the blocks'
// results in block order and runs the rounds. run() makes all three in this process; share(),
// SimplifyStreamBlockFile() and finishFromFiles() are the same steps through files.
namespace decimate
{

// Bytes of memory a face of a block takes while it is simplified, its share of the engine's
// arrays included: what the limit is divided by.
inline constexpr std::uint64_t StreamBytesPerBlockFace = 256;

// A face of a block as spilled: its corners (vertex numbers of the whole file) and its place in
// the file.
struct StreamFace
{
    Triangle corners;
    std::uint32_t face;
};

// A vertex's owner word: the block of its first face, with StreamCutBit set once a face of
// another block has it too; None for a vertex no face has.
inline constexpr std::uint32_t StreamCutBit = 0x80000000u;

// What simplifying one block left: its surviving faces in their order, the positions of its
// surviving inner vertices (no other block has them), its largest collapse error and how many
// of its vertices went.
struct StreamBlockResult
{
    std::vector<StreamFace> survivors;
    std::vector<std::uint32_t> moved;
    std::vector<Vec3> movedTo;
    double error = 0.0;
    std::uint64_t removed = 0;
};

// Simplifies one block to its share of whole.targetFaces (with whole.maxError, keepBorders and
// maxNormalChange), the vertices of its faces on a cut locked; positions and owners are the
// whole file's, totalFaces its face count. Assumes every corner names a vertex of both.
StreamBlockResult SimplifyStreamBlock(const std::vector<StreamFace>& faces, const Vec3* positions,
                                      const std::uint32_t* owners, std::uint64_t totalFaces,
                                      const Options& whole);

// The second step in a process of its own: reads block `block` of a spill folder that
// StreamedSimplification::share() filled, simplifies it as SimplifyStreamBlock does and writes
// its result beside it through a temporary, so that a run killed halfway leaves none and a
// repeat writes the same bytes; the block file stays for such a repeat. Prints one "ERROR: "
// line naming the file and returns false when a file cannot be read, is not one share() or
// open() wrote, or names a vertex the mesh has not, or when the result cannot be written.
bool SimplifyStreamBlockFile(const std::string& folder, std::uint32_t block, const Options& whole);

// Whether a run without records streams the file rather than reading it whole under the memory
// limit (0: half the machine's): its format streams and its faces would not fit.
bool StreamsUnderLimit(const std::string& path, std::uint64_t memoryLimit);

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

    // For blocks simplified by other processes: writes the face count, the positions and the
    // owner words into the spill folder beside the block files, where SimplifyStreamBlockFile
    // reads them. Prints one "ERROR: " line and returns false when they cannot be written.
    bool share();
    const std::string& folder() const { return folder_.path(); }
    // The gather of run(), once SimplifyStreamBlockFile has written every block's result: the
    // same rounds and the same bytes. Prints one "ERROR: " line naming the file and returns
    // false when a result is missing or malformed; the spill folder goes either way.
    bool finishFromFiles(const Options& options,
                         const std::function<void(const BlockProgress&)>& progress = {});

    // The result: live vertices in file order with their ids (the line format's, else their
    // 1-based place in the file), live faces in file order.
    const IndexedMesh& mesh() const { return mesh_; }
    StopReason stopReason() const { return stopReason_; }
    double errorReached() const { return errorReached_; }
    std::size_t collapses() const { return collapses_; }

private:
    std::uint32_t blockOf(const Triangle& t) const;
    bool spill();
    void finish(std::vector<StreamBlockResult> results, const Options& options,
                const std::function<void(const BlockProgress&)>& progress);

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
