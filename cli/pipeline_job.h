#pragma once

#include <cstddef>
#include <string>

#include "cli/quality_options.h"
#include "decimate/progressive.h"
#include "io/load_indexed.h"

class Progress;

// A mesh simplified by the pipeline engine in its own frame, with every collapse kept, so that
// each level of detail on the way is a prefix of one collapse sequence.
class PipelineJob
{
public:
    // Prints one "ERROR: " line naming the file and returns false when it cannot be read, holds
    // no face, or is a progressive mesh (its records would be lost).
    bool Load(const std::string& path);

    // Simplifies to the smallest of the targets the job will be asked for: collapses go on
    // while more faces than target are left and the error limit allows. Then the job stands at
    // that level.
    void Simplify(unsigned target, const QualityOptions& quality, Progress& progress);

    // Threads that simplify blocks of the mesh at the same time (0: one per core); the result
    // is the same for every count.
    void setThreads(unsigned threads) { threads_ = threads; }

    // Moves to the level a run to the target would end at: the fewest collapses of the sequence
    // that leave at most target faces, or all of them.
    void SeekTarget(unsigned target);

    // Writes the current level in the format of the name (.m in the engine's line form); with
    // splits, the progressive mesh in the line format whatever the name.
    bool Write(const std::string& path, bool withSplits = false) const;

    std::size_t startFaces() const { return startFaces_; }
    std::size_t startVertices() const { return startVertices_; }
    std::size_t faces() const { return mesh_.faceCount(); }
    std::size_t vertices() const { return mesh_.vertexCount(); }
    std::size_t collapses() const { return mesh_.splitCount() - mesh_.level(); }
    const decimate::ProgressiveMesh& mesh() const { return mesh_; }

    // Why the run to the target ended, at the current level.
    const char* stopReason(unsigned target) const;
    // The largest error of a collapse in force, in the input's units and relative to the
    // input's bounding-box diagonal.
    double errorReachedAbsolute() const;
    double errorReachedRelative() const;
    double diagonal() const { return diagonal_; }

private:
    LoadedMesh loaded_;
    decimate::ProgressiveMesh mesh_;
    decimate::StopReason stopReason_ = decimate::StopReason::NoCollapseLeft;
    std::size_t startFaces_ = 0;
    std::size_t startVertices_ = 0;
    double diagonal_ = 0.0;
    unsigned threads_ = 0;
};

// Writes the mesh's current level in the format of the name: .m in the engine's line form,
// .pm (or any name, with splits) as the progressive mesh with the collapses in force, the
// exchange formats through WriteIndexedMeshFile.
bool WriteProgressiveLevel(const std::string& path, const decimate::ProgressiveMesh& mesh,
                           bool withSplits);
