/*
 * Cuts a mesh file into spatial blocks on disk, thins each one alone and gathers the survivors
 * into one final mesh. open() builds the grid table that blockOf() reads, and spill() uses it to
 * write the block files and the owner words. From there either run() simplifies the blocks on
 * threads, or share() publishes the arrays and SimplifyStreamBlockFile() turns each block file
 * into a result file for finishFromFiles(). Both paths go through SimplifyStreamBlock() and end in
 * finish(), which overwrites the stream's positions and removes the spill folder, so one open()
 * serves one gather.
 */
#include "decimate/blocks_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "decimate/partition.h"
#include "io/atomic_file.h"
#include "io/mesh_formats.h"
#include "mesh/messages.h"

namespace decimate
{
namespace
{

// The faces are sorted into the cells of a grid of this many cells along the box's longest
// side; runs of cells along a Morton curve form the blocks.
constexpr std::uint32_t GridBits = 6;
// 64 cells a side, so a cell's Morton code takes 18 bits and the tables indexed by it have 262,144
// entries.
constexpr std::uint32_t GridSide = 1u << GridBits;

// The smallest and largest block, whatever the memory limit.
constexpr std::uint32_t MinBlockFaces = 4096;
// With 256 bytes a face and 32 blocks in the limit, this cap is reached at a limit of 8 GiB and
// the minimum above at 32 MiB; between them the block size grows with the limit.
constexpr std::uint32_t MaxBlockFaces = 1u << 20;

// Blocks are sized so that this many of them fit in the memory limit at once.
constexpr std::uint64_t BlocksInLimit = 32;

// Faces buffered per block before they are appended to its spill file.
constexpr std::size_t SpillBuffer = 4096;

// Bytes a face takes in a run in memory, from the read to the write, records included.
constexpr std::uint64_t InCoreBytesPerFace = 300;

// Bytes of a text file per face, at least: what its face count is guessed from.
constexpr std::uint64_t TextBytesPerFace = 24;

// The files share() adds to the spill folder for the blocks simplified elsewhere.
constexpr const char* MeshName = "mesh";  // the vertex and face counts
constexpr const char* PositionsName = "positions";
constexpr const char* OwnersName = "owners";

// The counts that open a block's result file, before its arrays.
struct ResultHeader
{
    // The arrays follow as survivors, moved, movedTo. The last has no count of its own because it
    // always runs parallel to moved.
    std::uint64_t survivors = 0;
    std::uint64_t moved = 0;
    std::uint64_t removed = 0;
    double error = 0.0;
};

// The counts share() writes.
struct MeshHeader
{
    // Checked against the sizes of the positions and owners files before either is indexed.
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
};

// Moves bit i of a cell index to bit 3i, which leaves two free bits for the other axes. For
// example 5 (binary 101) becomes 65 (bits 0 and 6), and blockOf() shifts that by 1 for the second
// axis, giving 130.
std::uint32_t Spread(std::uint32_t v)
{
    std::uint32_t out = 0;
    for (std::uint32_t bit = 0; bit < GridBits; ++bit) out |= ((v >> bit) & 1u) << (3 * bit);
    return out;
}

// The one place that fixes a block file's name: spill() writes it, and run() and
// SimplifyStreamBlockFile() look for it, possibly in different processes.
std::string BlockFile(const std::string& folder, std::uint32_t block)
{
    return folder + "/block-" + std::to_string(block);
}

std::string ResultFile(const std::string& folder, std::uint32_t block)
{
    return folder + "/result-" + std::to_string(block);
}

// A block's spilled faces (none when it has no file); false when the file cannot be read or
// does not hold whole faces.
bool ReadBlockFaces(const std::string& path, std::vector<StreamFace>& faces)
{
    std::vector<unsigned char> bytes;
    if (!ReadRecords(path, sizeof(StreamFace), bytes))
        return false;
    faces.resize(bytes.size() / sizeof(StreamFace));
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!faces.empty())
        std::memcpy(faces.data(), bytes.data(), bytes.size());
    return true;
}

// Writes the items as they lie in memory, so reader and writer must agree on type layout and byte
// order. An empty array succeeds, since zero items written equals its size.
template <typename T>
bool WriteArray(std::FILE* file, const std::vector<T>& items)
{
    return std::fwrite(items.data(), sizeof(T), items.size(), file) == items.size();
}

// The order of the arrays here must match the order of the TakeArray() calls in ReadBlockResult();
// nothing in the file labels them.
bool WriteBlockResult(const std::string& path, const StreamBlockResult& result)
{
    const ResultHeader header{result.survivors.size(), result.moved.size(), result.removed,
                              result.error};
    return WriteFileAtomically(path,
                               [&](std::FILE* file)
                               {
                                   return std::fwrite(&header, sizeof(header), 1, file) == 1 &&
                                          WriteArray(file, result.survivors) &&
                                          WriteArray(file, result.moved) &&
                                          WriteArray(file, result.movedTo);
                               });
}

// Copies count items from the cursor and moves it past them. It does not know where the buffer
// ends, so the caller must have checked the total size first.
template <typename T>
void TakeArray(const unsigned char*& at, std::vector<T>& items, std::uint64_t count)
{
    items.resize(count);
    if (count > 0)
        std::memcpy(items.data(), at, count * sizeof(T));
    at += count * sizeof(T);
}

// A block's result as WriteBlockResult wrote it, every vertex it names below vertices. Prints
// one "ERROR: " line naming the file and returns false otherwise.
bool ReadBlockResult(const std::string& path, std::size_t vertices, StreamBlockResult& result)
{
    std::vector<unsigned char> bytes;
    ResultHeader header;
    // Cleared so that a code left by an earlier call is not reported as the reason this file could
    // not be read.
    errno = 0;
    if (!ReadRecords(path, 1, bytes) || bytes.size() < sizeof(header))
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(),
            bytes.empty() && errno != 0 ? std::strerror(errno) : "not a block's result");
        return false;
    }
    std::memcpy(&header, bytes.data(), sizeof(header));
    const std::uint64_t rest = bytes.size() - sizeof(header);
    // The two comparisons come first because the counts are read from the file: they bound each
    // count by the bytes present, so the products in the sum cannot wrap around and match by
    // accident. The sum must then equal the rest exactly, which also rejects a file with bytes
    // left over.
    const bool sized = header.survivors <= rest / sizeof(StreamFace) && header.moved <= rest &&
                       header.survivors * sizeof(StreamFace) +
                               header.moved * (sizeof(std::uint32_t) + sizeof(Vec3)) ==
                           rest;
    if (sized)
    {
        const unsigned char* at = bytes.data() + sizeof(header);
        TakeArray(at, result.survivors, header.survivors);
        TakeArray(at, result.moved, header.moved);
        TakeArray(at, result.movedTo, header.moved);
        result.removed = header.removed;
        result.error = header.error;
    }
    // finish() uses these numbers as indices without another check, so one vertex out of range
    // rejects the whole result.
    bool named = sized;
    for (const StreamFace& f : result.survivors)
        named =
            named && f.corners[0] < vertices && f.corners[1] < vertices && f.corners[2] < vertices;
    for (const std::uint32_t v : result.moved) named = named && v < vertices;
    if (!named)
    {
        Say("ERROR: Cannot read %s: not a block's result\n", path.c_str());
        return false;
    }
    return true;
}

// The faces the file holds, as far as its header or its size tell.
std::uint64_t FacesGuessed(const std::string& path)
{
    // A return of 0 means the count is unknown or streaming is not wanted, and StreamsUnderLimit()
    // then answers false.
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error)
        return 0;
    // Other formats are judged by size alone: a file of 2.4 GB is taken to hold 100 million faces.
    // Only a PLY states its count in a header.
    const auto format = FormatOfName(path);
    if (!format || *format != MeshFormat::Ply)
        return size / TextBytesPerFace;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line) && line.rfind("end_header", 0) != 0)
    {
        // A text PLY is read whole.
        if (line.rfind("format ascii", 0) == 0)
            return 0;
        if (line.rfind("element face ", 0) == 0)
            return std::strtoull(line.c_str() + 13, nullptr, 10);
    }
    return 0;
}

}  // namespace

// Compares the guessed faces at 300 bytes each with the limit. With a limit of 8 GiB a file
// streams from about 28.6 million faces up.
bool StreamsUnderLimit(const std::string& path, std::uint64_t memoryLimit)
{
    const std::uint64_t limit = memoryLimit > 0 ? memoryLimit : PhysicalMemory() / 2;
    return MeshStream::Streams(path) && FacesGuessed(path) * InCoreBytesPerFace > limit;
}

// Finds the grid cell of the triangle's centroid and looks up its block by Morton code. It needs
// low_, cell_ and blockOfCell_ to be set. Both passes over the faces must go through it unchanged,
// or the faces spilled to a block would not match those counted for it.
std::uint32_t StreamedSimplification::blockOf(const Triangle& t) const
{
    const std::vector<Vec3>& p = stream_.positions();
    std::uint32_t code = 0;
    for (int k = 0; k < 3; ++k)
    {
        const double c =
            (static_cast<double>((&p[t[0]].x)[k]) + (&p[t[1]].x)[k] + (&p[t[2]].x)[k]) / 3.0;
        // With a cell of 2, a centroid 5 above the low corner falls in cell 2. One on the high
        // face of the longest side comes out near 64 and is clamped to 63. The clamp precedes the
        // cast because converting a negative or too large double to an unsigned integer is
        // undefined.
        const double at = std::floor((c - low_[k]) / cell_);
        const auto index = static_cast<std::uint32_t>(std::clamp(at, 0.0, double(GridSide - 1)));
        code |= Spread(index) << k;
    }
    return blockOfCell_[code];
}

// The steps depend on each other: the box gives the grid, the grid gives the counts per cell, the
// counts give the blocks, and only then can spill() send each face to its block.
bool StreamedSimplification::open(const std::string& path, const StreamOptions& options)
{
    path_ = path;
    options_ = options;
    if (options_.memoryLimit == 0)
        options_.memoryLimit = PhysicalMemory() / 2;
    if (!stream_.open(path))
        return false;
    const std::vector<Vec3>& positions = stream_.positions();
    float high[3] = {-INFINITY, -INFINITY, -INFINITY};
    std::fill(low_, low_ + 3, INFINITY);
    for (const Vec3& p : positions)
    {
        for (int k = 0; k < 3; ++k)
        {
            low_[k] = std::min(low_[k], (&p.x)[k]);
            high[k] = std::max(high[k], (&p.x)[k]);
        }
    }
    double extent = 0.0;
    double squares = 0.0;
    // Without positions the bounds are still infinite, so the sides are skipped and the extent
    // stays 0.
    for (int k = 0; k < 3 && !positions.empty(); ++k)
    {
        const double side = static_cast<double>(high[k]) - low_[k];
        extent = std::max(extent, side);
        squares += side * side;
    }
    diagonal_ = std::sqrt(squares);
    // The cells are cubes sized by the longest side, so a flat mesh uses few of them along its
    // short axes. When all positions coincide, a cell of 1 avoids dividing by zero and every face
    // lands in cell 0.
    cell_ = extent > 0.0 ? static_cast<float>(extent / GridSide) : 1.0f;

    // First pass over the faces: how many fall in each cell.
    std::vector<std::uint64_t> perCell(std::size_t{1} << (3 * GridBits), 0);
    blockOfCell_.assign(perCell.size(), 0);
    // For the counting pass each cell is its own block, so blockOf() returns the cell's code. The
    // real block numbers replace these below.
    for (std::uint32_t c = 0; c < blockOfCell_.size(); ++c) blockOfCell_[c] = c;
    faces_ = 0;
    if (!stream_.forEachTriangle(
            [&](const Triangle& t)
            {
                ++perCell[blockOf(t)];
                ++faces_;
            }))
        return false;
    if (faces_ == 0)
    {
        Say("ERROR: Cannot read %s: it holds no faces\n", path.c_str());
        return false;
    }
    // Keeps three corners per face countable below None, and lets spill() number the faces in 32
    // bits.
    if (faces_ >= None / 3)
    {
        Say("ERROR: Cannot read %s: more faces than 32-bit indices can name\n", path.c_str());
        return false;
    }
    // A limit of 1 GiB gives 2^30 / (256 * 32) = 131,072 faces, so a block takes about 32 MiB
    // while it is simplified.
    facesPerBlock_ = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(options_.memoryLimit / (StreamBytesPerBlockFace * BlocksInLimit),
                                  MinBlockFaces, MaxBlockFaces));
    // Cells in Morton order, a new block whenever the next cell would overfill this one.
    blockCount_ = 0;
    std::uint64_t inBlock = 0;
    for (std::uint32_t c = 0; c < perCell.size(); ++c)
    {
        // With 4096 faces to a block, cells of 3000, 1000 and 500 give one block of 4000 and start
        // the next with 500. A cell is never split, so one crowded cell can make a block larger
        // than facesPerBlock_. If only empty cells follow such a cell, the last block has no faces
        // at all.
        if (inBlock > 0 && inBlock + perCell[c] > facesPerBlock_)
        {
            ++blockCount_;
            inBlock = 0;
        }
        blockOfCell_[c] = blockCount_;
        inBlock += perCell[c];
    }
    // Until here blockCount_ was the number of the block being filled; adding one makes it the
    // count.
    ++blockCount_;
    return folder_.create(options_.tempDir) && spill();
}

// Second pass over the faces: each to its block's spill file, and each vertex's owner found.
bool StreamedSimplification::spill()
{
    // None marks a vertex that no face has named yet; finish() relies on it to keep such vertices
    // in the result.
    owner_.assign(stream_.positions().size(), None);
    blockFaces_.assign(blockCount_, 0);
    std::vector<std::vector<StreamFace>> buffers(blockCount_);
    bool written = true;
    const auto flush = [&](std::uint32_t block)
    {
        // After a failed append the remaining ones are skipped, but the buffer is still cleared,
        // so memory stays bounded until the pass ends.
        std::vector<StreamFace>& buffer = buffers[block];
        written = written && AppendRecords(BlockFile(folder_.path(), block), buffer.data(),
                                           buffer.size() * sizeof(StreamFace));
        buffer.clear();
    };
    std::uint32_t face = 0;
    if (!stream_.forEachTriangle(
            [&](const Triangle& t)
            {
                const std::uint32_t block = blockOf(t);
                for (const std::uint32_t v : t)
                {
                    // The first face sets the block and a face of any other block adds the cut
                    // bit. Blocks 3, 5, 3 in turn give 3, then 0x80000003, then no change. The bit
                    // is masked off in the comparison so that the first block still recognises its
                    // own vertex. Block numbers stay far below bit 31, as there are at most
                    // 262,144 cells.
                    std::uint32_t& o = owner_[v];
                    if (o == None)
                        o = block;
                    else if ((o & ~StreamCutBit) != block)
                        o |= StreamCutBit;
                }
                // The number counts the triangles in the order the stream delivers them. It
                // travels with the face through its block and lets finish() restore that order.
                buffers[block].push_back({t, face++});
                ++blockFaces_[block];
                if (buffers[block].size() >= SpillBuffer)
                    flush(block);
            }))
        return false;
    // Writes the partly filled buffers. A block without faces gets no file, which ReadBlockFaces()
    // takes as an empty block.
    for (std::uint32_t block = 0; block < blockCount_; ++block)
    {
        if (!buffers[block].empty())
            flush(block);
    }
    if (!written)
        Say("ERROR: Cannot write the spill files in %s: %s\n", folder_.path().c_str(),
            std::strerror(errno));
    return written;
}

// One block, simplified with its cut vertices and their neighbours locked (see
// Round::simplifyBlock for why the neighbours too). Its inner vertices are its own: no other
// block reads or moves them, so the blocks may be simplified in any order and anywhere.
StreamBlockResult SimplifyStreamBlock(const std::vector<StreamFace>& faces, const Vec3* positions,
                                      const std::uint32_t* owners, std::uint64_t totalFaces,
                                      const Options& whole)
{
    StreamBlockResult out;
    if (faces.empty())
        return out;
    std::vector<std::uint32_t> corners;
    corners.reserve(faces.size() * 3);
    for (const StreamFace& s : faces)
        corners.insert(corners.end(), s.corners.begin(), s.corners.end());
    // Numbers the block's distinct vertices from 0. Local vertex i is vertices[i] in the whole
    // file, and the results are translated back through the same table.
    const PartVertices numbering(std::move(corners));
    const std::vector<std::uint32_t>& vertices = numbering.vertices();
    const auto local = [&numbering](std::uint32_t v) { return numbering.local(v); };
    IndexedMesh part;
    part.positions.resize(vertices.size());
    Options options = PartOptions(whole, false);
    options.locked.assign(vertices.size(), 0);
    for (std::uint32_t i = 0; i < vertices.size(); ++i) part.positions[i] = positions[vertices[i]];
    part.triangles.resize(faces.size());
    for (std::size_t j = 0; j < faces.size(); ++j)
    {
        const Triangle& t = faces[j].corners;
        part.triangles[j] = {local(t[0]), local(t[1]), local(t[2])};
        // One cut corner locks all three. Every face that touches a cut vertex therefore keeps its
        // corners and positions, and the blocks still fit together along the cut.
        if ((owners[t[0]] | owners[t[1]] | owners[t[2]]) & StreamCutBit)
        {
            for (const std::uint32_t v : part.triangles[j]) options.locked[v] = 1;
        }
    }
    // The faces on a locked vertex count in the target, as in Round::simplifyBlock.
    std::uint32_t nearCut = 0;
    // The flags are 0 or 1, so a face adds one however many of its corners are locked.
    for (const Triangle& t : part.triangles)
        nearCut += options.locked[t[0]] | options.locked[t[1]] | options.locked[t[2]];
    // With a whole target of 10,000 out of 1,000,000 faces, a block of 50,000 gets 500; if 1,200
    // of its faces touch a locked vertex, it stops at 1,700. Without that addition the inside
    // would be thinned far too much to make up for faces that cannot go. The product is taken in
    // 64 bits because it can exceed 32. What is left above the whole target is removed in
    // finish().
    options.targetFaces = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole.targetFaces) *
                                                     faces.size() / totalFaces) +
                          nearCut;
    const Result result = Simplify(std::move(part), options);
    for (std::uint32_t i = 0; i < vertices.size(); ++i)
    {
        // Locked vertices are where they were and may belong to several blocks, so they are
        // neither listed nor counted. Every other survivor is listed, even if it did not move.
        if (options.locked[i])
            continue;
        if (!result.vertexAlive[i])
        {
            ++out.removed;
            continue;
        }
        out.moved.push_back(vertices[i]);
        out.movedTo.push_back(result.positions[i]);
    }
    for (std::size_t j = 0; j < faces.size(); ++j)
    {
        if (!result.faceAlive[j])
            continue;
        // The simplified triangle may name other corners than the spilled one, but it keeps the
        // face number it came with.
        const Triangle& t = result.triangles[j];
        out.survivors.push_back({{vertices[t[0]], vertices[t[1]], vertices[t[2]]}, faces[j].face});
    }
    out.error = result.errorReached;
    return out;
}

// Everything is checked before the work starts, since the files may come from another process, and
// the result is written last. A block without faces still gets a result file, because
// finishFromFiles() expects one for every block.
bool SimplifyStreamBlockFile(const std::string& folder, std::uint32_t block, const Options& whole)
{
    const std::string meshFile = folder + "/" + MeshName;
    std::vector<unsigned char> bytes;
    MeshHeader mesh;
    errno = 0;
    if (!ReadRecords(meshFile, sizeof(mesh), bytes) || bytes.size() != sizeof(mesh))
    {
        Say("ERROR: Cannot read %s: %s\n", meshFile.c_str(),
            bytes.empty() && errno != 0 ? std::strerror(errno) : "not a spill folder's counts");
        return false;
    }
    std::memcpy(&mesh, bytes.data(), sizeof(mesh));
    MappedFile positions;
    MappedFile owners;
    if (!positions.open(folder + "/" + PositionsName) || !owners.open(folder + "/" + OwnersName))
        return false;
    // The matching sizes are what make indexing the mappings by vertex number valid; a face count
    // of 0 would divide by zero in the block's target.
    if (mesh.faces == 0 || positions.size() != mesh.vertices * sizeof(Vec3) ||
        owners.size() != mesh.vertices * sizeof(std::uint32_t))
    {
        Say("ERROR: Cannot read %s: its positions and owners do not match its counts\n",
            folder.c_str());
        return false;
    }
    const std::string blockFile = BlockFile(folder, block);
    std::vector<StreamFace> faces;
    errno = 0;
    if (!ReadBlockFaces(blockFile, faces))
    {
        Say("ERROR: Cannot read %s: %s\n", blockFile.c_str(),
            errno != 0 ? std::strerror(errno) : "not a block of faces");
        return false;
    }
    // Both are arrays of whole words in mappings that start on a page: aligned as they must be.
    const auto* owner = reinterpret_cast<const std::uint32_t*>(owners.data());
    const auto* position = reinterpret_cast<const Vec3*>(positions.data());
    // The range test must come first, as the others index by v. Every corner that spill() wrote
    // has an owner, so None here means that the files do not belong together.
    const auto valid = [&](std::uint32_t v)
    {
        return v < mesh.vertices && owner[v] != None && std::isfinite(position[v].x) &&
               std::isfinite(position[v].y) && std::isfinite(position[v].z);
    };
    for (const StreamFace& f : faces)
    {
        const Triangle& t = f.corners;
        if (!valid(t[0]) || !valid(t[1]) || !valid(t[2]) || t[0] == t[1] || t[1] == t[2] ||
            t[0] == t[2])
        {
            Say("ERROR: Cannot read %s: face %u of the mesh names a vertex it has not, or one "
                "twice\n",
                blockFile.c_str(), f.face + 1);
            return false;
        }
    }
    const StreamBlockResult result = SimplifyStreamBlock(faces, position, owner, mesh.faces, whole);
    return WriteBlockResult(ResultFile(folder, block), result);
}

bool StreamedSimplification::share()
{
    const MeshHeader mesh{stream_.positions().size(), faces_};
    const std::string meshFile = folder_.file(MeshName);
    const std::string positionsFile = folder_.file(PositionsName);
    const std::string ownersFile = folder_.file(OwnersName);
    // The files are written by appending, so leftovers of an earlier call would double their size
    // and fail the check against the counts.
    for (const std::string& file : {meshFile, positionsFile, ownersFile}) std::remove(file.c_str());
    // The counts last: a folder whose counts are there is whole.
    if (AppendRecords(positionsFile, stream_.positions().data(),
                      stream_.positions().size() * sizeof(Vec3)) &&
        AppendRecords(ownersFile, owner_.data(), owner_.size() * sizeof(std::uint32_t)) &&
        AppendRecords(meshFile, &mesh, sizeof(mesh)))
        return true;
    Say("ERROR: Cannot write the spill files in %s: %s\n", folder_.path().c_str(),
        std::strerror(errno));
    return false;
}

bool StreamedSimplification::run(const Options& options,
                                 const std::function<void(const BlockProgress&)>& progress)
{
    const unsigned threads = ThreadsOrCores(options_.threads);
    // As many blocks at once as the limit holds beside the positions and the owners.
    const std::uint64_t fixed = stream_.positions().size() * (sizeof(Vec3) + 8);
    const std::uint64_t perBlock = std::uint64_t{facesPerBlock_} * StreamBytesPerBlockFace;
    const std::uint64_t room = options_.memoryLimit > fixed ? options_.memoryLimit - fixed : 0;
    // With 640 MiB of room and 32 MiB a block, up to 20 blocks run at once, or fewer if there are
    // fewer threads. One worker runs even when the limit leaves no room.
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::uint64_t>(room / std::max<std::uint64_t>(perBlock, 1), 1, threads));

    // One slot per block: workers write to different elements and need no lock for it, and
    // finish() reads them in block order whichever thread ended first.
    std::vector<StreamBlockResult> results(blockCount_);
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::size_t done = 0;
    std::size_t facesLeft = faces_;
    std::exception_ptr failure;
    const auto work = [&]
    {
        // fetch_add gives each block to exactly one worker. A failure sets next to blockCount_, so
        // the others finish the block they hold and find no more.
        for (std::uint32_t block; (block = next.fetch_add(1)) < blockCount_;)
        {
            bool ok = false;
            try
            {
                std::vector<StreamFace> faces;
                const std::string file = BlockFile(folder_.path(), block);
                ok = ReadBlockFaces(file, faces);
                // Dropped as soon as it is read, so the folder shrinks as the run goes on; the
                // blocks cannot be run a second time from it.
                std::remove(file.c_str());
                if (ok)
                    results[block] = SimplifyStreamBlock(faces, stream_.positions().data(),
                                                         owner_.data(), faces_, options);
            }
            catch (...)
            {
                // An exception that left a thread's function would end the program, so the first
                // one is kept and rethrown on the calling thread after the join. ok is still
                // false, so the worker also stops the others.
                const std::lock_guard<std::mutex> guard(lock);
                failure = failure ? failure : std::current_exception();
            }
            if (!ok)
            {
                failed = true;
                next = blockCount_;
                return;
            }
            // The lock is held through the callback, which keeps the calls one at a time and their
            // counts in step. A block of 16,000 faces that leaves 900 lowers facesLeft by 15,100.
            const std::lock_guard<std::mutex> guard(lock);
            ++done;
            facesLeft -= blockFaces_[block] - results[block].survivors.size();
            if (progress)
                progress({1, done, blockCount_, facesLeft});
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too.
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure)
        std::rethrow_exception(failure);
    if (failed)
    {
        Say("ERROR: Cannot read back the spill files in %s\n", folder_.path().c_str());
        return false;
    }
    finish(std::move(results), options, progress);
    return true;
}

bool StreamedSimplification::finishFromFiles(
    const Options& options, const std::function<void(const BlockProgress&)>& progress)
{
    // All results are read and checked before finish() changes any position, so a bad file leaves
    // the mesh untouched.
    std::vector<StreamBlockResult> results(blockCount_);
    for (std::uint32_t b = 0; b < blockCount_; ++b)
    {
        if (!ReadBlockResult(ResultFile(folder_.path(), b), stream_.positions().size(), results[b]))
        {
            folder_.remove();
            return false;
        }
    }
    finish(std::move(results), options, progress);
    return true;
}

// The blocks' results in block order (the positions of their inner vertices, which no two
// share), then what is left, in the order of the file, simplified in memory.
void StreamedSimplification::finish(std::vector<StreamBlockResult> results, const Options& options,
                                    const std::function<void(const BlockProgress&)>& progress)
{
    const unsigned threads = ThreadsOrCores(options_.threads);
    std::vector<StreamFace> left;
    for (std::uint32_t b = 0; b < blockCount_; ++b)
    {
        StreamBlockResult& block = results[b];
        for (std::size_t k = 0; k < block.moved.size(); ++k)
            stream_.positions()[block.moved[k]] = block.movedTo[k];
        left.insert(left.end(), block.survivors.begin(), block.survivors.end());
        errorReached_ = std::max(errorReached_, block.error);
        collapses_ += block.removed;
        // Its faces are copied by now, so its memory is released before the next block is added.
        block = {};
    }
    // The face numbers are unique, so the order is fully determined and does not depend on how the
    // faces were spread over blocks.
    std::sort(left.begin(), left.end(),
              [](const StreamFace& a, const StreamFace& b) { return a.face < b.face; });
    // Collects the distinct vertices still in use, sorted, so that the rest can be numbered
    // compactly. If used is {4, 9, 17}, corner 9 becomes 1 through the binary search below, and
    // used[1] leads back to 9.
    std::vector<std::uint32_t> used;
    for (const StreamFace& s : left) used.insert(used.end(), s.corners.begin(), s.corners.end());
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    IndexedMesh rest;
    rest.positions.resize(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) rest.positions[i] = stream_.positions()[used[i]];
    rest.triangles.resize(left.size());
    for (std::size_t j = 0; j < left.size(); ++j)
    {
        for (int k = 0; k < 3; ++k)
            rest.triangles[j][k] = static_cast<std::uint32_t>(
                std::lower_bound(used.begin(), used.end(), left[j].corners[k]) - used.begin());
    }
    // Released before the rounds start, which need the memory more.
    left = {};
    Options restOptions;
    restOptions.targetFaces = options.targetFaces;
    restOptions.maxError = options.maxError;
    restOptions.keepBorders = options.keepBorders;
    restOptions.maxNormalChange = options.maxNormalChange;
    restOptions.record = false;
    BlockOptions blocks;
    blocks.threads = threads;
    if (progress)
    {
        // The spilled blocks were reported as round 1, so the first round in memory is reported as
        // round 2.
        blocks.progress = [&progress](const BlockProgress& at) {
            progress({at.round + 1, at.blocksDone, at.blocks, at.faces});
        };
    }
    const Result result = SimplifyInBlocks(rest, restOptions, blocks);
    folder_.remove();
    stopReason_ = result.stopReason;
    errorReached_ = std::max(errorReached_, result.errorReached);
    // Every vertex of rest was in use at the start, so those no longer live are the ones collapsed
    // in these rounds.
    collapses_ += rest.positions.size() - result.liveVertices;

    // The vertices left: those of a live face, and those no face ever had.
    std::vector<std::uint8_t> keep(stream_.positions().size(), 0);
    // A vertex without an owner never entered a block and stays. Vertices removed inside a block
    // have an owner but are missing from used, so nothing sets their flag again.
    for (std::uint32_t v = 0; v < owner_.size(); ++v) keep[v] = owner_[v] == None;
    for (std::size_t j = 0; j < result.triangles.size(); ++j)
    {
        if (result.faceAlive[j])
        {
            for (const std::uint32_t v : result.triangles[j]) keep[used[v]] = 1;
        }
    }
    // Dead vertices are written back as well, without effect, since keep leaves them out.
    for (std::size_t i = 0; i < used.size(); ++i)
        stream_.positions()[used[i]] = result.positions[i];
    // Maps a vertex of the file to its place in the result: flags 1, 0, 1, 1 give 0, None, 1, 2.
    std::vector<std::uint32_t> place(keep.size(), None);
    mesh_ = IndexedMesh();
    for (std::uint32_t v = 0; v < keep.size(); ++v)
    {
        if (!keep[v])
            continue;
        place[v] = static_cast<std::uint32_t>(mesh_.positions.size());
        mesh_.positions.push_back(stream_.positions()[v]);
        // The id is taken by file number v, not by the new place, so it still identifies the
        // vertex in the input.
        mesh_.ids.push_back(stream_.ids().empty() ? static_cast<int>(v) + 1 : stream_.ids()[v]);
    }
    for (std::size_t j = 0; j < result.triangles.size(); ++j)
    {
        if (!result.faceAlive[j])
            continue;
        // Each corner goes from its number in rest to the file's through used, then to the
        // result's through place. The corners of a live face were all flagged in keep, so none of
        // them maps to None.
        const Triangle& t = result.triangles[j];
        mesh_.triangles.push_back({place[used[t[0]]], place[used[t[1]]], place[used[t[2]]]});
    }
}

}  // namespace decimate
