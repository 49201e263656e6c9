#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mesh/mesh.h"

// The progressive mesh as a stream (".mlds"): a header, the coarse mesh, then the vertex splits
// in the order they refine it, packed in chunks. Every chunk is a complete record, so any prefix
// of the file that ends on a record boundary is a level, and a reader of a longer prefix stops
// at the last complete record. Positions are the float32 values given, bit for bit. The byte
// layout is described in README.md ("Stream format"); web/stream_reader.js reads the same bytes.

// What the encoder takes: a neutral description that any simplifier can fill, independent of
// Mesh. Vertices are named by id, as in the line format.
struct StreamSource
{
    struct CoarseVertex
    {
        int id = 0;
        Vec3 position;
    };
    // One ring element: the ids of a face's corners other than the removed vertex, ascending,
    // each once (count of them used), as RingElement holds them.
    struct RingIds
    {
        std::array<int, 3> ids{};
        std::uint8_t count = 0;
    };
    // One vertex split, as VSplit records it (see the drawing in mesh/mesh.h).
    struct Split
    {
        Vec3 removedPosition;
        Vec3 keptPosition;  // the kept vertex after the split
        int removedId = 0;
        int keptId = 0;
        int leftId = -1;
        int rightId = -1;
        std::vector<RingIds> ring;
        // The error of the level this split refines (the mesh before it); read when hasErrors.
        float error = 0.0f;
    };

    std::vector<CoarseVertex> vertices;
    std::vector<std::array<int, 3>> faces;  // corner ids, in orientation order
    std::vector<Split> splits;              // in refinement order: the first applies first
    bool hasErrors = false;
};

// The coarse mesh and the records of a mesh as read from a progressive-mesh file, positions
// as they are. Mesh keeps its records oldest collapse first; the source lists them the other way
// round, in the order they refine.
StreamSource StreamSourceFromMesh(const Mesh& mesh);

// The current version of the byte layout; a reader refuses any other.
inline constexpr std::uint16_t StreamVersion = 1;
// Splits per chunk: small enough that a page shows progress often, large enough that a chunk's
// coding parameters pay for themselves.
inline constexpr std::size_t StreamChunkSplits = 2048;

// Encodes the source. Replays every split on the coarse mesh as SplitVertex does (the faces of
// the kept vertex whose other corners the ring names move to the re-created vertex; the right
// face (R, K, vr) and the left face (K, R, vl) come back when their vertices exist), so that a
// reader applies each split without searching. Coarse faces that name an unknown id are left
// out, as the line reader leaves them. Prints one "ERROR: " line and returns false, with the
// bytes unspecified, when two coarse vertices share an id or a split does not fit the mesh (its
// kept vertex is missing, both opposite vertices are, or its removed id is taken).
// Splits go in chunks of at most chunkSplits (at least 1); the first of 64, each after
// doubling the one before. The messages name the stream by `name`.
bool EncodeStream(const StreamSource& source, std::vector<std::uint8_t>& bytes,
                  std::size_t chunkSplits = StreamChunkSplits,
                  const std::string& name = "the stream");

// EncodeStream, written atomically to the path; prints one "ERROR: " line naming the path on
// failure, of the encoding or of the write.
bool WriteStreamFile(const std::string& path, const StreamSource& source);

// What the header says about the whole stream.
struct StreamHeader
{
    std::uint16_t version = 0;
    bool hasErrors = false;
    std::uint32_t coarseVertices = 0;
    std::uint32_t coarseFaces = 0;
    std::uint32_t splits = 0;
    std::uint32_t vertices = 0;  // at full detail
    std::uint32_t faces = 0;     // at full detail
    Vec3 boxMin;                 // of the full-detail positions
    Vec3 boxMax;
    Vec3 centroid;  // their mean
};

// A level as the encoder and the reader replay it: positions by index, three corners per face
// in orientation order, and per vertex the faces using it, ascending and each once.
struct StreamLevel
{
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> faces;
    std::vector<std::vector<std::uint32_t>> facesAround;
};

// One split as a reader applies it: the kept vertex moves to keptPosition, the vertex
// `vertex` (the next index) appears at removedPosition, the listed faces have their corners
// that are the kept vertex changed to it, and newFaces faces are appended.
struct StreamSplit
{
    std::uint32_t kept = 0;
    std::uint32_t vertex = 0;
    Vec3 removedPosition;
    Vec3 keptPosition;
    Vec3 keptBefore;  // the kept vertex's position before the split, for undoing it
    float error = 0.0f;
    std::uint32_t movedBegin = 0;  // into StreamReader::movedFaces
    std::uint32_t movedEnd = 0;
    std::uint8_t newFaces = 0;
};

// Reads a stream, or any prefix of one, into the mesh at its finest level read and the list of
// splits that lead there from the coarse mesh.
class StreamReader
{
public:
    // Reads every complete record of the bytes not read before; the bytes must start with those
    // given to earlier calls. Returns false after one "ERROR: " line when the stream is not one
    // (wrong magic or version, a record that contradicts the header or the mesh); true
    // otherwise, also when the bytes end within a record, which the next call then completes.
    bool Read(std::span<const std::uint8_t> bytes);

    bool hasHeader() const { return stage_ > Stage::Header; }
    bool hasCoarseMesh() const { return stage_ > Stage::Coarse; }
    // Every split of the header read.
    bool complete() const { return stage_ == Stage::Done; }
    std::size_t consumed() const { return consumed_; }

    const StreamHeader& header() const { return header_; }
    // At the finest level read: three corners per face, corner order kept.
    const std::vector<Vec3>& positions() const { return level_.positions; }
    const std::vector<std::uint32_t>& faces() const { return level_.faces; }
    const std::vector<StreamSplit>& splits() const { return splits_; }
    const std::vector<std::uint32_t>& movedFaces() const { return movedFaces_; }

private:
    enum class Stage
    {
        Header,
        Coarse,
        Splits,
        Done,
    };
    bool readHeader(std::span<const std::uint8_t> bytes);
    bool readRecord(std::uint8_t type, std::span<const std::uint8_t> payload);
    bool readCoarse(std::span<const std::uint8_t> payload);
    bool readChunk(std::span<const std::uint8_t> payload);

    Stage stage_ = Stage::Header;
    std::size_t consumed_ = 0;
    StreamHeader header_;
    StreamLevel level_;
    std::vector<StreamSplit> splits_;
    std::vector<std::uint32_t> movedFaces_;
};
