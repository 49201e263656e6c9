#include "cli/pipeline_job.h"

#include <algorithm>
#include <cmath>

#include "cli/progress.h"
#include "cli/simplify_job.h"
#include "decimate/blocks.h"
#include "decimate/pm_text.h"
#include "io/mesh_formats.h"
#include "mesh/messages.h"

namespace
{

double Diagonal(const IndexedMesh& mesh)
{
    if (mesh.positions.empty())
        return 0.0;
    double low[3] = {INFINITY, INFINITY, INFINITY};
    double high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3& p : mesh.positions)
    {
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k)
        {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
        }
    }
    const double d[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

bool PipelineJob::Load(const std::string& path)
{
    if (!CheckReadable(path) || !LoadIndexedMesh(path, loaded_))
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
    const std::string problem = decimate::Validate(loaded_.mesh);
    if (!problem.empty())
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    startFaces_ = loaded_.mesh.triangles.size();
    startVertices_ = loaded_.mesh.positions.size();
    diagonal_ = Diagonal(loaded_.mesh);
    return true;
}

void PipelineJob::Simplify(unsigned target, const QualityOptions& quality, Progress& progress)
{
    decimate::Options options;
    options.targetFaces = target;
    options.keepBorders = quality.keepBorders;
    options.maxNormalChange = quality.maxNormalChange;
    if (quality.maxErrorAbs)
        options.maxError = *quality.maxErrorAbs;
    else if (quality.maxError)
        options.maxError = *quality.maxError * diagonal_;
    options.progress = [&progress](std::size_t faces) { progress.update(faces); };
    decimate::BlockOptions blocks;
    blocks.threads = threads_;
    blocks.progress = [&progress](const decimate::BlockProgress& at)
    { progress.blocks(at.round, at.blocksDone, at.blocks, at.faces); };
    decimate::Result result = decimate::SimplifyInBlocks(loaded_.mesh, options, blocks);
    stopReason_ = result.stopReason;
    std::vector<int> ids = std::move(loaded_.mesh.ids);
    // The input is no longer needed: the result holds every vertex and face.
    loaded_.mesh = IndexedMesh();
    mesh_ = decimate::ProgressiveMesh(std::move(result), std::move(ids));
}

void PipelineJob::SeekTarget(unsigned target)
{
    mesh_.refine(mesh_.splitCount());
    while (mesh_.faceCount() > target && mesh_.coarsen(1) == 1)
    {
    }
}

bool PipelineJob::Write(const std::string& path, bool withSplits) const
{
    return WriteProgressiveLevel(path, mesh_, withSplits);
}

bool WriteProgressiveLevel(const std::string& path, const decimate::ProgressiveMesh& mesh,
                           bool withSplits)
{
    const auto format = FormatOfName(path);
    if (withSplits || (format && *format == MeshFormat::Progressive))
        return decimate::WriteProgressiveText(path, mesh);
    if (format && *format == MeshFormat::Line)
        return decimate::WriteLevelText(path, mesh);
    return WriteIndexedMeshFile(path, mesh.current());
}

const char* PipelineJob::stopReason(unsigned target) const
{
    if (mesh_.faceCount() <= target)
        return "target";
    // Stopped short of the target: at the end of the sequence, for the run's own reason.
    return stopReason_ == decimate::StopReason::ErrorLimit ? "error limit" : "no collapse left";
}

double PipelineJob::errorReachedAbsolute() const
{
    float reached = 0.0f;
    const std::size_t inForce = mesh_.splitCount() - mesh_.level();
    for (std::size_t k = 0; k < inForce; ++k)
        reached = std::max(reached, mesh_.collapses()[k].error);
    return reached;
}

double PipelineJob::errorReachedRelative() const
{
    return diagonal_ > 0.0 ? errorReachedAbsolute() / diagonal_ : 0.0;
}
