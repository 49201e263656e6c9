#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/quality_options.h"
#include "decimate/progressive.h"
#include "io/load_indexed.h"

class Progress;
namespace decimate
{
class StreamedSimplification;
}

// A mesh simplified by the pipeline engine in its own frame, with every collapse kept, so that
// each level of detail on the way is a prefix of one collapse sequence.
class PipelineJob
{
public:
    PipelineJob();
    ~PipelineJob();
    PipelineJob(const PipelineJob&) = delete;
    PipelineJob& operator=(const PipelineJob&) = delete;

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

    // The memory the run may take (0: half the machine's) and where it spills: a job that
    // keeps no records and whose file would not fit is streamed from the file in blocks (see
    // decimate/blocks_stream.h), which holds no levels but the last. Set before Load.
    void setMemory(std::uint64_t limit, const std::string& tempDir, bool recordsWanted);
    bool streamed() const { return streamed_ != nullptr; }

    // Moves to the level a run to the target would end at: the fewest collapses of the sequence
    // that leave at most target faces, or all of them.
    void SeekTarget(unsigned target);

    // Writes the current level in the format of the name (.m in the engine's line form); with
    // splits, the progressive mesh in the line format whatever the name.
    bool Write(const std::string& path, bool withSplits = false) const;

    std::size_t startFaces() const { return startFaces_; }
    std::size_t startVertices() const { return startVertices_; }
    std::size_t faces() const;
    std::size_t vertices() const;
    std::size_t collapses() const;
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
    std::uint64_t memoryLimit_ = 0;
    std::string tempDir_;
    bool recordsWanted_ = true;
    std::unique_ptr<decimate::StreamedSimplification> streamed_;
    bool streamedOk_ = false;
};

// Writes the mesh's current level in the format of the name: .m in the engine's line form,
// .pm (or any name, with splits) as the progressive mesh with the collapses in force, the
// exchange formats through WriteIndexedMeshFile.
bool WriteProgressiveLevel(const std::string& path, const decimate::ProgressiveMesh& mesh,
                           bool withSplits);
