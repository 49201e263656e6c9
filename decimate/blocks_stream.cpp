#include "decimate/blocks_stream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "decimate/partition.h"
#include "mesh/messages.h"

namespace decimate
{
namespace
{

// The faces are sorted into the cells of a grid of this many cells along the box's longest
// side; runs of cells along a Morton curve form the blocks.
constexpr std::uint32_t GridBits = 6;
constexpr std::uint32_t GridSide = 1u << GridBits;

// The smallest and largest block, whatever the memory limit.
constexpr std::uint32_t MinBlockFaces = 4096;
constexpr std::uint32_t MaxBlockFaces = 1u << 20;

// Blocks are sized so that this many of them fit in the memory limit at once.
constexpr std::uint64_t BlocksInLimit = 32;

// Faces buffered per block before they are appended to its spill file.
constexpr std::size_t SpillBuffer = 4096;

constexpr std::uint32_t CutBit = 0x80000000u;

std::uint32_t Spread(std::uint32_t v)
{
    std::uint32_t out = 0;
    for (std::uint32_t bit = 0; bit < GridBits; ++bit) out |= ((v >> bit) & 1u) << (3 * bit);
    return out;
}

std::string BlockFile(const SpillFolder& folder, std::uint32_t block)
{
    return folder.file("block-" + std::to_string(block));
}

}  // namespace

std::uint32_t StreamedSimplification::blockOf(const Triangle& t) const
{
    const std::vector<Vec3>& p = stream_.positions();
    std::uint32_t code = 0;
    for (int k = 0; k < 3; ++k)
    {
        const double c =
            (static_cast<double>((&p[t[0]].x)[k]) + (&p[t[1]].x)[k] + (&p[t[2]].x)[k]) / 3.0;
        const double at = std::floor((c - low_[k]) / cell_);
        const auto index = static_cast<std::uint32_t>(std::clamp(at, 0.0, double(GridSide - 1)));
        code |= Spread(index) << k;
    }
    return blockOfCell_[code];
}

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
    for (int k = 0; k < 3 && !positions.empty(); ++k)
    {
        const double side = static_cast<double>(high[k]) - low_[k];
        extent = std::max(extent, side);
        squares += side * side;
    }
    diagonal_ = std::sqrt(squares);
    cell_ = extent > 0.0 ? static_cast<float>(extent / GridSide) : 1.0f;

    // First pass over the faces: how many fall in each cell.
    std::vector<std::uint64_t> perCell(std::size_t{1} << (3 * GridBits), 0);
    blockOfCell_.assign(perCell.size(), 0);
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
    if (faces_ >= None / 3)
    {
        Say("ERROR: Cannot read %s: more faces than 32-bit indices can name\n", path.c_str());
        return false;
    }
    facesPerBlock_ = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(options_.memoryLimit / (StreamBytesPerBlockFace * BlocksInLimit),
                                  MinBlockFaces, MaxBlockFaces));
    // Cells in Morton order, a new block whenever the next cell would overfill this one.
    blockCount_ = 0;
    std::uint64_t inBlock = 0;
    for (std::uint32_t c = 0; c < perCell.size(); ++c)
    {
        if (inBlock > 0 && inBlock + perCell[c] > facesPerBlock_)
        {
            ++blockCount_;
            inBlock = 0;
        }
        blockOfCell_[c] = blockCount_;
        inBlock += perCell[c];
    }
    ++blockCount_;
    return folder_.create(options_.tempDir) && spill();
}

// Second pass over the faces: each to its block's spill file, and each vertex's owner found.
bool StreamedSimplification::spill()
{
    owner_.assign(stream_.positions().size(), None);
    blockFaces_.assign(blockCount_, 0);
    std::vector<std::vector<Spilled>> buffers(blockCount_);
    bool written = true;
    const auto flush = [&](std::uint32_t block)
    {
        std::vector<Spilled>& buffer = buffers[block];
        written = written && AppendRecords(BlockFile(folder_, block), buffer.data(),
                                           buffer.size() * sizeof(Spilled));
        buffer.clear();
    };
    std::uint32_t face = 0;
    if (!stream_.forEachTriangle(
            [&](const Triangle& t)
            {
                const std::uint32_t block = blockOf(t);
                for (const std::uint32_t v : t)
                {
                    std::uint32_t& o = owner_[v];
                    if (o == None)
                        o = block;
                    else if ((o & ~CutBit) != block)
                        o |= CutBit;
                }
                buffers[block].push_back({t, face++});
                ++blockFaces_[block];
                if (buffers[block].size() >= SpillBuffer)
                    flush(block);
            }))
        return false;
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

// One block from its spill file, simplified with its cut vertices and their neighbours locked
// (see Round::simplifyBlock for why the neighbours too); its inner vertices' positions go back
// into the whole mesh's, which no other block reads or writes.
bool StreamedSimplification::simplifyBlock(std::uint32_t block, const Options& whole,
                                           std::vector<Spilled>& survivors, double& error,
                                           std::size_t& removed)
{
    std::vector<unsigned char> bytes;
    if (!ReadRecords(BlockFile(folder_, block), sizeof(Spilled), bytes))
        return false;
    std::vector<Spilled> faces(bytes.size() / sizeof(Spilled));
    if (!faces.empty())
        std::memcpy(faces.data(), bytes.data(), bytes.size());
    bytes = {};
    std::remove(BlockFile(folder_, block).c_str());
    if (faces.empty())
        return true;

    std::vector<std::uint32_t> corners;
    corners.reserve(faces.size() * 3);
    for (const Spilled& s : faces)
        corners.insert(corners.end(), s.corners.begin(), s.corners.end());
    const PartVertices numbering(std::move(corners));
    const std::vector<std::uint32_t>& vertices = numbering.vertices();
    const auto local = [&numbering](std::uint32_t v) { return numbering.local(v); };
    std::vector<Vec3>& positions = stream_.positions();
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
        if ((owner_[t[0]] | owner_[t[1]] | owner_[t[2]]) & CutBit)
        {
            for (const std::uint32_t v : part.triangles[j]) options.locked[v] = 1;
        }
    }
    // The faces on a locked vertex count in the target, as in Round::simplifyBlock.
    std::uint32_t nearCut = 0;
    for (const Triangle& t : part.triangles)
        nearCut += options.locked[t[0]] | options.locked[t[1]] | options.locked[t[2]];
    options.targetFaces = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole.targetFaces) *
                                                     faces.size() / faces_) +
                          nearCut;
    const Result result = Simplify(std::move(part), options);
    for (std::uint32_t i = 0; i < vertices.size(); ++i)
    {
        if (options.locked[i])
            continue;
        positions[vertices[i]] = result.positions[i];
        removed += result.vertexAlive[i] ? 0 : 1;
    }
    for (std::size_t j = 0; j < faces.size(); ++j)
    {
        if (!result.faceAlive[j])
            continue;
        const Triangle& t = result.triangles[j];
        survivors.push_back({{vertices[t[0]], vertices[t[1]], vertices[t[2]]}, faces[j].face});
    }
    error = result.errorReached;
    return true;
}

bool StreamedSimplification::run(const Options& options,
                                 const std::function<void(const BlockProgress&)>& progress)
{
    const unsigned threads = ThreadsOrCores(options_.threads);
    // As many blocks at once as the limit holds beside the positions and the owners.
    const std::uint64_t fixed = stream_.positions().size() * (sizeof(Vec3) + 8);
    const std::uint64_t perBlock = std::uint64_t{facesPerBlock_} * StreamBytesPerBlockFace;
    const std::uint64_t room = options_.memoryLimit > fixed ? options_.memoryLimit - fixed : 0;
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::uint64_t>(room / std::max<std::uint64_t>(perBlock, 1), 1, threads));

    std::vector<std::vector<Spilled>> survivors(blockCount_);
    std::vector<double> errors(blockCount_, 0.0);
    std::vector<std::size_t> removed(blockCount_, 0);
    std::atomic<std::uint32_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::size_t done = 0;
    std::size_t facesLeft = faces_;
    std::exception_ptr failure;
    const auto work = [&]
    {
        for (std::uint32_t block; (block = next.fetch_add(1)) < blockCount_;)
        {
            bool ok = false;
            try
            {
                ok = simplifyBlock(block, options, survivors[block], errors[block], removed[block]);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> guard(lock);
                failure = failure ? failure : std::current_exception();
            }
            if (!ok)
            {
                failed = true;
                next = blockCount_;
                return;
            }
            const std::lock_guard<std::mutex> guard(lock);
            ++done;
            facesLeft -= blockFaces_[block] - survivors[block].size();
            if (progress)
                progress({1, done, blockCount_, facesLeft});
        }
    };
    std::vector<std::thread> pool;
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

    // What is left, in the order of the file, simplified in memory.
    std::vector<Spilled> left;
    for (std::uint32_t b = 0; b < blockCount_; ++b)
    {
        left.insert(left.end(), survivors[b].begin(), survivors[b].end());
        survivors[b] = {};
        errorReached_ = std::max(errorReached_, errors[b]);
        collapses_ += removed[b];
    }
    std::sort(left.begin(), left.end(),
              [](const Spilled& a, const Spilled& b) { return a.face < b.face; });
    std::vector<std::uint32_t> used;
    for (const Spilled& s : left) used.insert(used.end(), s.corners.begin(), s.corners.end());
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
        blocks.progress = [&progress](const BlockProgress& at) {
            progress({at.round + 1, at.blocksDone, at.blocks, at.faces});
        };
    }
    const Result result = SimplifyInBlocks(rest, restOptions, blocks);
    folder_.remove();
    stopReason_ = result.stopReason;
    errorReached_ = std::max(errorReached_, result.errorReached);
    collapses_ += rest.positions.size() - result.liveVertices;

    // The vertices left: those of a live face, and those no face ever had.
    std::vector<std::uint8_t> keep(stream_.positions().size(), 0);
    for (std::uint32_t v = 0; v < owner_.size(); ++v) keep[v] = owner_[v] == None;
    for (std::size_t j = 0; j < result.triangles.size(); ++j)
    {
        if (result.faceAlive[j])
        {
            for (const std::uint32_t v : result.triangles[j]) keep[used[v]] = 1;
        }
    }
    for (std::size_t i = 0; i < used.size(); ++i)
        stream_.positions()[used[i]] = result.positions[i];
    std::vector<std::uint32_t> place(keep.size(), None);
    mesh_ = IndexedMesh();
    for (std::uint32_t v = 0; v < keep.size(); ++v)
    {
        if (!keep[v])
            continue;
        place[v] = static_cast<std::uint32_t>(mesh_.positions.size());
        mesh_.positions.push_back(stream_.positions()[v]);
        mesh_.ids.push_back(stream_.ids().empty() ? static_cast<int>(v) + 1 : stream_.ids()[v]);
    }
    for (std::size_t j = 0; j < result.triangles.size(); ++j)
    {
        if (!result.faceAlive[j])
            continue;
        const Triangle& t = result.triangles[j];
        mesh_.triangles.push_back({place[used[t[0]]], place[used[t[1]]], place[used[t[2]]]});
    }
    return true;
}

}  // namespace decimate
