/*
 * Loads a mesh into a model frame of fixed size, collapses edges there and writes the result back
 * in the file's own coordinates. Load must succeed before anything else is called, since it sets
 * the normalisation and the rules that the later methods use. ShrinkTo may then be called
 * repeatedly with falling targets, each call going on from where the last one stopped.
 */
#include "cli/simplify_job.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/mesh_model.h"
#include "cli/progress.h"
#include "io/mesh_formats.h"
#include "mesh/messages.h"
#include "simplify/simplify_step.h"

// A face count wins over a ratio, and with neither the full count is returned. Ratios round down:
// 0.3 of 11 faces is 3.
unsigned FaceTarget::Resolve(std::size_t startFaces) const
{
    if (faces)
        return *faces;
    return static_cast<unsigned>(std::floor(ratio.value_or(1.0) * static_cast<double>(startFaces)));
}

bool CheckReadable(const std::string& path)
{
    std::error_code error;
    // With an error code the call does not throw; a missing path gives false and is reported by
    // the open below.
    if (std::filesystem::is_directory(path, error))
    {
        Say("ERROR: Cannot read %s: it is a directory\n", path.c_str());
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::fclose(file);
    return true;
}

bool SimplifyJob::Load(const std::string& path, const QualityOptions& quality)
{
    if (!CheckReadable(path) || !LoadMesh(path, mesh_, ModelSize, &normalisation_))
        return false;
    if (mesh_.faces.empty())
    {
        Say("ERROR: Cannot read %s: it holds no faces\n", path.c_str());
        return false;
    }
    startFaces_ = mesh_.faces.size();
    startVertices_ = mesh_.vertices.size();
    // Rules without options change no collapse; they always run, so that every report can give
    // the error reached. They rank the edges, so they are in place before the first shrink.
    rules_.emplace(quality.InModelFrame(normalisation_, ModelSize));
    // The mesh points at rules held by this job, so they must remain in place while it shrinks.
    mesh_.collapseRules = &*rules_;
    return true;
}

bool SimplifyJob::ShrinkTo(unsigned target, Progress& progress)
{
    // The edges are ranked once; later calls continue with the same ranking.
    if (!ranked_)
    {
        mesh_.initializeEdgeCosts();
        ranked_ = true;
    }
    // A collapse can remove two faces, so the result may fall below the target: 101 faces with
    // target 100 can end at 99. A target at or above the current count changes nothing.
    while (mesh_.faces.size() > target)
    {
        if (!SimplifyStep(mesh_))
            return false;
        progress.update(mesh_.faces.size());
    }
    return true;
}

double SimplifyJob::errorReachedRelative() const
{
    return static_cast<double>(rules_->errorReached()) / ModelSize;
}

double SimplifyJob::errorReachedAbsolute() const
{
    // Undoes the scaling into the model: with a factor of 0.5, an error of 1 in the model is 2 in
    // the file's units.
    return static_cast<double>(rules_->errorReached()) / normalisation_.factor;
}

bool SimplifyJob::Write(const std::string& path, bool withSplits) const
{
    const PositionMap toFile = [this](const Vec3& p) { return normalisation_.ToFile(p); };
    if (withSplits)
        return WriteMeshText(mesh_, path, toFile, true);
    return WriteMeshFile(path, mesh_, toFile);
}
