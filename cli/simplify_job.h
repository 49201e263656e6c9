#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/quality_options.h"
#include "io/load_mesh.h"
#include "mesh/mesh.h"
#include "simplify/collapse_rules.h"

class Progress;

// How far to simplify: a face count, or a share of the faces the mesh starts with (the count
// is that share of the faces, rounded down).
struct FaceTarget
{
    std::optional<unsigned> faces;
    std::optional<double> ratio;

    unsigned Resolve(std::size_t startFaces) const;
};

// A mesh loaded the way the viewer loads it (read, centred, scaled to the model size; its edges
// ranked once, by the first ShrinkTo), shrunk by the viewer's collapses and written back in its
// file's own frame. Every front end that simplifies goes through ShrinkTo, so a level of detail
// taken on the way is the mesh a separate run to that level ends with.
class SimplifyJob
{
public:
    // Prints one "ERROR: " line naming the file and returns false when it cannot be read or
    // holds no face. The quality options rank the edges and decide every collapse after.
    bool Load(const std::string& path, const QualityOptions& quality = {});

    // Runs SimplifyStep until the mesh has at most target faces or a step fails, as Shrink does
    // but without its summary line. True when the target was reached.
    bool ShrinkTo(unsigned target, Progress& progress);

    // Writes the mesh in the format of the name, positions back in the file's frame; with
    // splits, writes the progressive mesh in the line format whatever the name.
    bool Write(const std::string& path, bool withSplits = false) const;

    const Mesh& mesh() const { return mesh_; }
    // How the file's positions were moved into the mesh's frame.
    const Normalisation& normalisation() const { return normalisation_; }
    std::size_t startFaces() const { return startFaces_; }
    std::size_t startVertices() const { return startVertices_; }

    // Why the last shrink to the target ended.
    StopReason stopReason(unsigned target) const { return rules_->stopReason(mesh_, target); }
    // The largest error of a collapse made so far, relative to the bounding-box diagonal and
    // in the input's units.
    double errorReachedRelative() const;
    double errorReachedAbsolute() const;

private:
    Mesh mesh_;
    Normalisation normalisation_;
    std::optional<CollapseRules> rules_;
    std::size_t startFaces_ = 0;
    std::size_t startVertices_ = 0;
    bool ranked_ = false;
};

// False, after one "ERROR: " line naming the file and the problem, when the path names
// nothing that can be opened for reading as a file.
bool CheckReadable(const std::string& path);
