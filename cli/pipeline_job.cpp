/*
 * Loads a mesh, simplifies it and writes a level of it, along one of two paths that Load picks and
 * a non-null streamed_ marks from then on. In memory, Load fills loaded_, Simplify consumes it and
 * leaves the collapse sequence in mesh_, and SeekTarget moves along that sequence before Write
 * saves the level. When streamed, streamed_ holds the run and its single result, and the counts,
 * errors and Write read from it instead of mesh_. The memory and thread settings come first, then
 * Load, then one Simplify.
 */
#include "cli/pipeline_job.h"

#include <algorithm>
#include <cmath>

#include "cli/progress.h"
#include "cli/simplify_job.h"
#include "decimate/blocks.h"
#include "decimate/blocks_stream.h"
#include "decimate/pm_asset.h"
#include "decimate/pm_text.h"
#include "io/asset_io.h"
#include "io/mesh_formats.h"
#include "io/spill.h"
#include "io/stream_mesh.h"
#include "mesh/bounds.h"
#include "mesh/messages.h"

PipelineJob::PipelineJob() = default;
// Defined here because the header only declares StreamedSimplification, and unique_ptr needs the
// complete type to delete it.
PipelineJob::~PipelineJob() = default;

void PipelineJob::setMemory(std::uint64_t limit, const std::string& tempDir, bool recordsWanted)
{
    memoryLimit_ = limit;
    tempDir_ = tempDir;
    recordsWanted_ = recordsWanted;
}

bool PipelineJob::Load(const std::string& path)
{
    if (!CheckReadable(path))
        return false;
    const std::uint64_t limit = memoryLimit_ > 0 ? memoryLimit_ : PhysicalMemory() / 2;
    // recordsWanted_ starts as true, so a job whose setMemory was never called takes the in-memory
    // path whatever the file's size.
    if (!recordsWanted_ && decimate::StreamsUnderLimit(path, limit))
    {
        streamed_ = std::make_unique<decimate::StreamedSimplification>();
        decimate::StreamOptions options;
        options.threads = threads_;
        options.memoryLimit = limit;
        options.tempDir = tempDir_;
        if (!streamed_->open(path, options))
            return false;
        startFaces_ = streamed_->faces();
        startVertices_ = streamed_->vertices();
        diagonal_ = streamed_->diagonal();
        return true;
    }
    if (!LoadIndexedMesh(path, loaded_))
        return false;
    if (loaded_.splitRecords > 0)
    {
        Say("ERROR: Cannot simplify %s: it is a progressive mesh (%zu vertex-split records), "
            "whose records this method would drop; refine it first, or use --method viewer\n",
            path.c_str(), loaded_.splitRecords);
        return false;
    }
    if (loaded_.mesh.triangles.empty())
    {
        Say("ERROR: Cannot read %s: it holds no faces\n", path.c_str());
        return false;
    }
    // Validate describes the first obstacle in words; an empty string means the mesh can be
    // simplified.
    const std::string problem = decimate::Validate(loaded_.mesh);
    if (!problem.empty())
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    // These figures are taken now because Simplify gives the mesh away and resets it, while the
    // reports and the relative error limit still need them.
    startFaces_ = loaded_.mesh.triangles.size();
    startVertices_ = loaded_.mesh.positions.size();
    diagonal_ = BoundsOf(loaded_.mesh.positions).diagonal();
    return true;
}

// The in-memory path empties loaded_, so a second call would start from a mesh without faces.
void PipelineJob::Simplify(unsigned target, const QualityOptions& quality, Progress& progress)
{
    decimate::Options options;
    options.targetFaces = target;
    options.keepBorders = quality.keepBorders;
    options.maxNormalChange = quality.maxNormalChange;
    // The engine works in the file's units, so a relative limit is multiplied by the diagonal:
    // 0.01 on a diagonal of 50 allows an error of 0.5. With neither limit set, the default of
    // Options stands.
    if (quality.maxErrorAbs)
        options.maxError = *quality.maxErrorAbs;
    else if (quality.maxError)
        options.maxError = *quality.maxError * diagonal_;
    // Both callbacks hold progress by reference, so they must not be called after this method
    // returns.
    options.progress = [&progress](std::size_t faces) { progress.update(faces); };
    const auto blockProgress = [&progress](const decimate::BlockProgress& at)
    { progress.blocks(at.round, at.blocksDone, at.blocks, at.faces); };
    if (streamed_)
    {
        // Simplify returns nothing, so a failed run is remembered here and comes out as false from
        // Write.
        streamedOk_ = streamed_->run(options, blockProgress);
        stopReason_ = streamed_->stopReason();
        return;
    }
    decimate::BlockOptions blocks;
    blocks.threads = threads_;
    blocks.progress = blockProgress;
    decimate::Result result = decimate::SimplifyInBlocks(std::move(loaded_.mesh), options, blocks);
    stopReason_ = result.stopReason;
    std::vector<int> ids = std::move(loaded_.mesh.ids);
    // The input is no longer needed: the result holds every vertex and face.
    loaded_.mesh = IndexedMesh();
    mesh_ = decimate::ProgressiveMesh(std::move(result), std::move(ids));
}

void PipelineJob::SeekTarget(unsigned target)
{
    // Going back to full detail first makes the result independent of the level the job stood at.
    // Collapses are then redone one at a time: from 100 faces with a target of 95, collapses of
    // two faces each pass 98 and 96 and stop at 94. A coarsen that does not return 1 ends the loop
    // above the target.
    mesh_.refine(mesh_.splitCount());
    while (mesh_.faceCount() > target && mesh_.coarsen(1) == 1)
    {
    }
}

namespace
{

// A geometry-only level in a mesh format, or as a glTF asset with no attributes (the mesh
// writers have no glTF).
bool WriteGeometry(const std::string& path, const IndexedMesh& mesh)
{
    const auto format = FormatOfName(path);
    if (format && *format == MeshFormat::Gltf)
        return WriteAssetFile(path, AssetOfIndexedMesh(mesh));
    return WriteIndexedMeshFile(path, mesh);
}

}  // namespace

bool PipelineJob::Write(const std::string& path, bool withSplits) const
{
    // A streamed run has no split records to write, so a request for them returns false without
    // touching the file, as does a failed run.
    if (streamed_)
        return streamedOk_ && !withSplits && WriteGeometry(path, streamed_->mesh());
    return WriteProgressiveLevel(path, mesh_, withSplits);
}

std::size_t PipelineJob::faces() const
{
    return streamed_ ? streamed_->mesh().triangles.size() : mesh_.faceCount();
}

std::size_t PipelineJob::vertices() const
{
    return streamed_ ? streamed_->mesh().positions.size() : mesh_.vertexCount();
}

std::size_t PipelineJob::collapses() const
{
    // The level counts the splits applied from the coarsest mesh up: with 10 splits at level 3, 7
    // collapses are in force.
    return streamed_ ? streamed_->collapses() : mesh_.splitCount() - mesh_.level();
}

// The order of the tests matters: a request for splits is settled before the format of the name
// counts, so the later branches see plain levels, except that a progressive name gets its records
// even without withSplits.
bool WriteProgressiveLevel(const std::string& path, const decimate::ProgressiveMesh& mesh,
                           bool withSplits)
{
    const auto format = FormatOfName(path);
    // The binary progressive asset; a geometry-only run has no tables (hook for the asset path).
    if (withSplits && decimate::IsProgressiveAssetName(path))
        return decimate::WriteProgressiveAsset(path, mesh, AssetTables{}, {}, {});
    if (withSplits || (format && *format == MeshFormat::Progressive))
        return decimate::WriteProgressiveText(path, mesh);
    if (format && *format == MeshFormat::Line)
        return decimate::WriteLevelText(path, mesh);
    return WriteGeometry(path, mesh.current());
}

const char* PipelineJob::stopReason(unsigned target) const
{
    // The current level is judged, not the whole run. If the run hit the error limit at 500 faces,
    // a level sought for 1000 reports "target", and one for 200 reports "error limit".
    if (faces() <= target)
        return "target";
    // Stopped short of the target: at the end of the sequence, for the run's own reason.
    return stopReason_ == decimate::StopReason::ErrorLimit ? "error limit" : "no collapse left";
}

double PipelineJob::errorReachedAbsolute() const
{
    if (streamed_)
        return streamed_->errorReached();
    // Errors need not grow along the sequence, so the whole prefix in force is scanned: 0.1, 0.3,
    // 0.2 gives 0.3. With no collapse in force the result is 0.
    float reached = 0.0f;
    const std::size_t inForce = mesh_.splitCount() - mesh_.level();
    for (std::size_t k = 0; k < inForce; ++k)
        reached = std::max(reached, mesh_.collapses()[k].error);
    return reached;
}

double PipelineJob::errorReachedRelative() const
{
    // A mesh whose vertices all lie at one point has a zero diagonal, and reports 0 instead of
    // dividing by it.
    return diagonal_ > 0.0 ? errorReachedAbsolute() / diagonal_ : 0.0;
}
