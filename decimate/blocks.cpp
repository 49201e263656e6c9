#include "decimate/blocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>

#include "decimate/partition.h"

namespace decimate
{
namespace
{

// The owner of a vertex in a round: the block of all its faces, with CutBit when its faces lie
// in several blocks and NearBit when it shares a face with such a vertex; None when no live
// face has it.
constexpr std::uint32_t CutBit = 0x80000000u;
constexpr std::uint32_t NearBit = 0x40000000u;

// One block's outcome: its records, mapped to the whole mesh's indices, and what it changed.
struct BlockRecords
{
    std::vector<Collapse> collapses;
    std::vector<std::uint32_t> moved;
    StopReason stopReason = StopReason::NoCollapseLeft;
    double errorReached = 0.0;
    std::size_t facesRemoved = 0;
    // The block's faces as they end, in the order of its list, and its inner vertices.
    std::vector<Triangle> triangles;
    std::vector<std::uint8_t> faceAlive;
    std::vector<std::uint32_t> vertices;
    std::vector<Vec3> positions;
    std::vector<std::uint8_t> vertexAlive;
    // With wedges: the records beside the collapses (wedges numbered as the whole mesh's), the
    // block's faces' corners as they end, and its wedges with their values as they end.
    std::vector<WedgeRecord> wedgeRecords;
    std::vector<std::array<std::uint32_t, 2>> wedgePairs;
    std::vector<std::uint32_t> keptWedges;
    std::vector<float> keptValues;
    std::vector<Triangle> corners;
    std::vector<std::uint32_t> wedges;
    std::vector<float> wedgeValues;
    std::vector<std::uint8_t> wedgeAlive;
};

// The block's wedges for the engine: the whole run's layout and weights, the named wedges'
// vertices and values, the faces' corners, all in the block's numbering.
Wedges PartWedges(const Wedges& layout, const Result& whole, const std::vector<std::uint32_t>& ids,
                  const std::vector<std::uint32_t>& faces, const PartVertices& vertices,
                  const PartVertices& wedges)
{
    Wedges part;
    part.stride = layout.stride;
    part.weights = layout.weights;
    part.normalOffset = layout.normalOffset;
    part.vertex.reserve(ids.size());
    part.values.reserve(ids.size() * layout.stride);
    for (const std::uint32_t w : ids)
    {
        part.vertex.push_back(vertices.local(whole.wedgeVertex[w]));
        const auto from = whole.wedgeValues.begin() + std::size_t{w} * layout.stride;
        part.values.insert(part.values.end(), from, from + layout.stride);
    }
    part.corners.resize(faces.size());
    for (std::size_t j = 0; j < faces.size(); ++j)
    {
        const Triangle& c = whole.corners[faces[j]];
        part.corners[j] = {wedges.local(c[0]), wedges.local(c[1]), wedges.local(c[2])};
    }
    return part;
}

// The block's wedge records and wedges as they end, in the whole mesh's wedge numbers.
void KeepWedges(const Result& result, const std::vector<std::uint32_t>& ids, BlockRecords& out)
{
    out.wedgeRecords = result.wedgeRecords;
    out.wedgePairs.reserve(result.wedgePairs.size());
    for (const auto& [r, k] : result.wedgePairs) out.wedgePairs.push_back({ids[r], ids[k]});
    out.keptWedges.reserve(result.keptWedges.size());
    for (const std::uint32_t w : result.keptWedges) out.keptWedges.push_back(ids[w]);
    out.keptValues = result.keptValues;
    out.corners.reserve(result.corners.size());
    for (const Triangle& c : result.corners)
        out.corners.push_back({ids[c[0]], ids[c[1]], ids[c[2]]});
    out.wedges = ids;
    out.wedgeValues = result.wedgeValues;
    out.wedgeAlive = result.wedgeAlive;
}

class Round
{
public:
    Round(Result& whole, const Options& options, std::vector<std::uint32_t>& owner)
        : whole_(whole), options_(options), owner_(owner)
    {
    }

    // Simplifies the live faces (ascending) in count blocks on threads threads.
    void run(const std::vector<std::uint32_t>& live, std::uint32_t count, unsigned threads,
             const std::function<void(std::size_t done, std::size_t faces)>& progress);

    std::vector<BlockRecords> records;

private:
    void findOwners(const std::vector<std::uint32_t>& live, const std::vector<std::uint32_t>& part);
    void simplifyBlock(std::uint32_t block, std::uint32_t target);
    void apply();

    Result& whole_;
    const Options& options_;
    std::vector<std::uint32_t>& owner_;
    std::vector<std::vector<std::uint32_t>> own_;  // each block's faces, ascending
};

void Round::findOwners(const std::vector<std::uint32_t>& live,
                       const std::vector<std::uint32_t>& part)
{
    for (std::size_t i = 0; i < live.size(); ++i)
    {
        for (const std::uint32_t v : whole_.triangles[live[i]])
        {
            std::uint32_t& o = owner_[v];
            if (o == None)
                o = part[i];
            else if ((o & ~CutBit) != part[i])
                o |= CutBit;
        }
    }
    for (const std::uint32_t f : live)
    {
        const Triangle& t = whole_.triangles[f];
        if ((owner_[t[0]] | owner_[t[1]] | owner_[t[2]]) & CutBit)
        {
            for (const std::uint32_t v : t) owner_[v] |= NearBit;
        }
    }
}

// A block is simplified with its cut vertices and their neighbours locked. Then every collapse
// removes a vertex none of whose neighbours is on a cut, into one that is not on a cut either:
// it changes only faces of this block, sees every face around both ends, and never joins two
// cut vertices by an edge that another block might make too, so the blocks' collapses do not
// interfere and may be made in any order.
void Round::simplifyBlock(std::uint32_t block, std::uint32_t target)
{
    const std::vector<std::uint32_t>& faces = own_[block];
    std::vector<std::uint32_t> corners;
    corners.reserve(faces.size() * 3);
    for (const std::uint32_t f : faces)
    {
        for (const std::uint32_t v : whole_.triangles[f]) corners.push_back(v);
    }
    const PartVertices numbering(std::move(corners));
    const std::vector<std::uint32_t>& vertices = numbering.vertices();
    const auto local = [&numbering](std::uint32_t v) { return numbering.local(v); };

    IndexedMesh part;
    part.positions.resize(vertices.size());
    Options options = PartOptions(options_, options_.record);
    options.locked.resize(vertices.size());
    for (std::uint32_t i = 0; i < vertices.size(); ++i)
    {
        const std::uint32_t v = vertices[i];
        part.positions[i] = whole_.positions[v];
        options.locked[i] =
            (owner_[v] & NearBit) != 0 || (!options_.locked.empty() && options_.locked[v]);
    }
    part.triangles.resize(faces.size());
    // The faces on a locked vertex (near the cut, or locked by the caller) cannot all go;
    // counted in the target, they keep the block from pressing its inside down onto them.
    std::uint32_t nearCut = 0;
    for (std::size_t j = 0; j < faces.size(); ++j)
    {
        const Triangle& t = whole_.triangles[faces[j]];
        part.triangles[j] = {local(t[0]), local(t[1]), local(t[2])};
        nearCut +=
            options.locked[local(t[0])] | options.locked[local(t[1])] | options.locked[local(t[2])];
    }
    options.targetFaces = target + nearCut;
    // The wedges the block's faces name, numbered as its vertices are.
    Wedges partWedges;
    std::vector<std::uint32_t> wedgeIds;
    if (options_.wedges != nullptr)
    {
        std::vector<std::uint32_t> named;
        named.reserve(faces.size() * 3);
        for (const std::uint32_t f : faces)
        {
            for (const std::uint32_t w : whole_.corners[f]) named.push_back(w);
        }
        const PartVertices wedgeNumbering(std::move(named));
        wedgeIds = wedgeNumbering.vertices();
        partWedges =
            PartWedges(*options_.wedges, whole_, wedgeIds, faces, numbering, wedgeNumbering);
        options.wedges = &partWedges;
    }
    const Result result = Simplify(std::move(part), options);

    // What changed is kept aside until every block of the round is done, so that no block
    // reads what another writes.
    BlockRecords& out = records[block];
    for (std::uint32_t i = 0; i < vertices.size(); ++i)
    {
        if (options.locked[i])
            continue;
        out.vertices.push_back(vertices[i]);
        out.positions.push_back(result.positions[i]);
        out.vertexAlive.push_back(result.vertexAlive[i]);
    }
    out.triangles.resize(faces.size());
    out.faceAlive.resize(faces.size());
    for (std::size_t j = 0; j < faces.size(); ++j)
    {
        const Triangle& t = result.triangles[j];
        out.triangles[j] = {vertices[t[0]], vertices[t[1]], vertices[t[2]]};
        out.faceAlive[j] = result.faceAlive[j];
        out.facesRemoved += result.faceAlive[j] ? 0 : 1;
    }
    out.collapses = result.collapses;
    for (Collapse& record : out.collapses)
    {
        record.removed = vertices[record.removed];
        record.kept = vertices[record.kept];
        for (std::uint32_t* f : {&record.leftFace, &record.rightFace})
        {
            if (*f != None)
                *f = faces[*f];
        }
    }
    out.moved.resize(result.moved.size());
    for (std::size_t m = 0; m < result.moved.size(); ++m) out.moved[m] = faces[result.moved[m]];
    out.stopReason = result.stopReason;
    out.errorReached = result.errorReached;
    if (options_.wedges != nullptr)
        KeepWedges(result, wedgeIds, out);
}

void Round::run(const std::vector<std::uint32_t>& live, std::uint32_t count, unsigned threads,
                const std::function<void(std::size_t done, std::size_t faces)>& progress)
{
    const std::vector<std::uint32_t> part =
        PartitionFaces(whole_.positions, whole_.triangles, live, count);
    own_.assign(count, {});
    for (std::size_t i = 0; i < live.size(); ++i) own_[part[i]].push_back(live[i]);
    findOwners(live, part);
    records.assign(count, {});

    // Each block to its share of the target, by its share of the faces.
    std::vector<std::uint32_t> targets(count);
    for (std::uint32_t b = 0; b < count; ++b)
        targets[b] =
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(options_.targetFaces) *
                                       own_[b].size() / std::max<std::size_t>(live.size(), 1));

    std::atomic<std::uint32_t> next{0};
    std::mutex lock;
    std::size_t done = 0;
    std::size_t faces = live.size();
    std::exception_ptr failure;
    const auto work = [&]
    {
        for (;;)
        {
            const std::uint32_t block = next.fetch_add(1);
            if (block >= count)
                return;
            try
            {
                if (!own_[block].empty())
                    simplifyBlock(block, targets[block]);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> guard(lock);
                if (!failure)
                    failure = std::current_exception();
                next = count;
                return;
            }
            const std::lock_guard<std::mutex> guard(lock);
            ++done;
            faces -= records[block].facesRemoved;
            if (progress)
                progress(done, faces);
        }
    };
    const unsigned workers = std::min<unsigned>(threads, count);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    for (const std::uint32_t f : live)
    {
        for (const std::uint32_t v : whole_.triangles[f]) owner_[v] = None;
    }
    if (failure)
        std::rethrow_exception(failure);
    apply();
}

// Each block changed only its own faces and inner vertices.
void Round::apply()
{
    for (std::size_t b = 0; b < records.size(); ++b)
    {
        BlockRecords& out = records[b];
        for (std::size_t o = 0; o < out.triangles.size(); ++o)
        {
            whole_.triangles[own_[b][o]] = out.triangles[o];
            whole_.faceAlive[own_[b][o]] = out.faceAlive[o];
        }
        for (std::size_t i = 0; i < out.vertices.size(); ++i)
        {
            whole_.positions[out.vertices[i]] = out.positions[i];
            whole_.vertexAlive[out.vertices[i]] = out.vertexAlive[i];
        }
        out.triangles = {};
        out.faceAlive = {};
        out.vertices = {};
        out.positions = {};
        out.vertexAlive = {};
        if (options_.wedges == nullptr)
            continue;
        const std::uint32_t stride = whole_.wedgeStride;
        for (std::size_t o = 0; o < out.corners.size(); ++o)
            whole_.corners[own_[b][o]] = out.corners[o];
        for (std::size_t i = 0; i < out.wedges.size(); ++i)
        {
            const std::uint32_t w = out.wedges[i];
            whole_.wedgeAlive[w] = out.wedgeAlive[i];
            std::copy_n(out.wedgeValues.begin() + i * stride, stride,
                        whole_.wedgeValues.begin() + std::size_t{w} * stride);
        }
        out.corners = {};
        out.wedges = {};
        out.wedgeValues = {};
        out.wedgeAlive = {};
    }
}

// Appends the wedge record k of the block to the whole result's.
void AppendWedgeRecord(const BlockRecords& block, std::size_t k, Result& whole)
{
    const bool last = k + 1 == block.wedgeRecords.size();
    const WedgeRecord& record = block.wedgeRecords[k];
    const std::size_t pairEnd =
        last ? block.wedgePairs.size() : block.wedgeRecords[k + 1].pairBegin;
    const std::size_t keptEnd =
        last ? block.keptWedges.size() : block.wedgeRecords[k + 1].keptBegin;
    const std::size_t stride = whole.wedgeStride;
    whole.wedgeRecords.push_back({static_cast<std::uint32_t>(whole.wedgePairs.size()),
                                  static_cast<std::uint32_t>(whole.keptWedges.size())});
    whole.wedgePairs.insert(whole.wedgePairs.end(), block.wedgePairs.begin() + record.pairBegin,
                            block.wedgePairs.begin() + static_cast<std::ptrdiff_t>(pairEnd));
    whole.keptWedges.insert(whole.keptWedges.end(), block.keptWedges.begin() + record.keptBegin,
                            block.keptWedges.begin() + static_cast<std::ptrdiff_t>(keptEnd));
    whole.keptValues.insert(
        whole.keptValues.end(),
        block.keptValues.begin() + static_cast<std::ptrdiff_t>(record.keptBegin * stride),
        block.keptValues.begin() + static_cast<std::ptrdiff_t>(keptEnd * stride));
}

// Appends the round's records to the whole result: block by block merged by error, the lower
// block first on a tie, each block's records in their order.
void MergeRecords(std::vector<BlockRecords>& blocks, Result& whole)
{
    std::size_t total = whole.collapses.size();
    std::size_t moved = whole.moved.size();
    for (const BlockRecords& b : blocks)
    {
        total += b.collapses.size();
        moved += b.moved.size();
    }
    whole.collapses.reserve(total);
    whole.moved.reserve(moved);
    using Head = std::pair<float, std::uint32_t>;  // error, block
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<std::size_t> at(blocks.size(), 0);
    for (std::uint32_t b = 0; b < blocks.size(); ++b)
    {
        if (!blocks[b].collapses.empty())
            heads.push({blocks[b].collapses[0].error, b});
    }
    while (!heads.empty())
    {
        const std::uint32_t b = heads.top().second;
        heads.pop();
        BlockRecords& block = blocks[b];
        const std::size_t k = at[b]++;
        Collapse record = block.collapses[k];
        const std::size_t end =
            k + 1 < block.collapses.size() ? block.collapses[k + 1].movedBegin : block.moved.size();
        const std::size_t begin = record.movedBegin;
        record.movedBegin = static_cast<std::uint32_t>(whole.moved.size());
        whole.moved.insert(whole.moved.end(),
                           block.moved.begin() + static_cast<std::ptrdiff_t>(begin),
                           block.moved.begin() + static_cast<std::ptrdiff_t>(end));
        whole.collapses.push_back(record);
        if (!block.wedgeRecords.empty())
            AppendWedgeRecord(block, k, whole);
        if (at[b] < block.collapses.size())
            heads.push({block.collapses[at[b]].error, b});
    }
    for (BlockRecords& b : blocks)
    {
        whole.errorReached = std::max(whole.errorReached, b.errorReached);
        b = BlockRecords();
    }
}

void CountLive(Result& whole, std::size_t liveFaces)
{
    whole.liveFaces = liveFaces;
    whole.liveVertices = 0;
    for (const std::uint8_t alive : whole.vertexAlive) whole.liveVertices += alive;
}

}  // namespace

unsigned ThreadsOrCores(unsigned threads)
{
    if (threads > 0)
        return threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

Result SimplifyInBlocks(const IndexedMesh& mesh, const Options& options, const BlockOptions& blocks)
{
    IndexedMesh copy;
    copy.positions = mesh.positions;
    copy.triangles = mesh.triangles;
    return SimplifyInBlocks(std::move(copy), options, blocks);
}

Result SimplifyInBlocks(IndexedMesh&& mesh, const Options& options, const BlockOptions& blocks)
{
    const std::uint32_t blockFaces = std::max<std::uint32_t>(blocks.blockFaces, 1);
    std::uint32_t count =
        static_cast<std::uint32_t>((mesh.triangles.size() + blockFaces - 1) / blockFaces);
    if (count < MinBlocks || mesh.triangles.size() <= options.targetFaces)
        return Simplify(std::move(mesh), options);
    const unsigned threads = ThreadsOrCores(blocks.threads);

    Result whole;
    whole.faceAlive.assign(mesh.triangles.size(), 1);
    whole.vertexAlive.assign(mesh.positions.size(), 1);
    whole.positions = std::move(mesh.positions);
    whole.triangles = std::move(mesh.triangles);
    if (options.wedges != nullptr)
    {
        whole.wedgeStride = options.wedges->stride;
        whole.wedgeVertex = options.wedges->vertex;
        whole.wedgeValues = options.wedges->values;
        whole.wedgeAlive.assign(whole.wedgeVertex.size(), 1);
        whole.corners = options.wedges->corners;
    }
    std::vector<std::uint32_t> owner(whole.positions.size(), None);
    std::vector<std::uint32_t> live(whole.triangles.size());
    for (std::uint32_t f = 0; f < live.size(); ++f) live[f] = f;

    StopReason last = StopReason::NoCollapseLeft;
    for (unsigned round = 1;; ++round)
    {
        Round work(whole, options, owner);
        work.run(live, count, threads,
                 [&](std::size_t done, std::size_t faces)
                 {
                     if (blocks.progress)
                         blocks.progress({round, done, count, faces});
                 });
        last = count == 1 ? work.records[0].stopReason : StopReason::NoCollapseLeft;
        MergeRecords(work.records, whole);
        live.clear();
        for (std::uint32_t f = 0; f < whole.faceAlive.size(); ++f)
        {
            if (whole.faceAlive[f])
                live.push_back(f);
        }
        CountLive(whole, live.size());
        if (blocks.afterRound)
            blocks.afterRound(whole);
        if (live.size() <= options.targetFaces || count == 1)
            break;
        count = std::max<std::uint32_t>(count / RoundShrink, 1);
    }
    whole.stopReason = whole.liveFaces <= options.targetFaces ? StopReason::Target : last;
    return whole;
}

}  // namespace decimate
