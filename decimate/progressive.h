#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decimate/decimate.h"
#include "mesh/indexed_mesh.h"

namespace decimate
{

// A simplified mesh with its collapses, which moves between its levels: a vertex split undoes
// the most recent collapse still in force, a collapse makes the oldest split undone again. Level
// 0 is the coarsest mesh, level splitCount() the mesh that was simplified. Faces keep their
// input numbers throughout, so every level lists its faces in the input's order.
class ProgressiveMesh
{
public:
    ProgressiveMesh() = default;
    // The simplification's result at its coarsest level; ids as the input had them.
    ProgressiveMesh(Result result, std::vector<int> ids);

    std::size_t splitCount() const { return collapses_.size(); }
    std::size_t level() const { return level_; }
    std::size_t faceCount() const { return liveFaces_; }
    std::size_t vertexCount() const { return liveVertices_; }
    // Faces at the finest level.
    std::size_t fullFaceCount() const;

    // Undo up to count collapses (vertex splits), or redo up to count; each returns how many
    // it made.
    std::size_t refine(std::size_t count);
    std::size_t coarsen(std::size_t count);
    // The level whose face count is the smallest at or above faces (the finest when none is),
    // reached by splits or collapses.
    void seekFaces(std::size_t faces);

    // The mesh at this level: live vertices in input order, their ids, the live faces in
    // input order on those vertices.
    IndexedMesh current() const;

    // Read access for the writers.
    const std::vector<Vec3>& positions() const { return positions_; }
    const std::vector<Triangle>& triangles() const { return triangles_; }
    const std::vector<std::uint8_t>& faceAlive() const { return faceAlive_; }
    const std::vector<std::uint8_t>& vertexAlive() const { return vertexAlive_; }
    const std::vector<Collapse>& collapses() const { return collapses_; }
    const std::vector<std::uint32_t>& moved() const { return moved_; }
    const std::vector<int>& ids() const { return ids_; }
    int idOf(std::uint32_t vertex) const
    {
        return ids_.empty() ? static_cast<int>(vertex) + 1 : ids_[vertex];
    }
    std::size_t movedEnd(std::size_t record) const
    {
        return record + 1 < collapses_.size() ? collapses_[record + 1].movedBegin : moved_.size();
    }

    // Builds a progressive mesh from its parts as a reader found them, checking that they fit
    // together; "" on success, else the problem in words (nothing usable is left then).
    std::string assemble(std::vector<Vec3> positions, std::vector<int> ids,
                         std::vector<Triangle> triangles, std::vector<std::uint8_t> faceAlive,
                         std::vector<std::uint8_t> vertexAlive, std::vector<Collapse> collapses,
                         std::vector<std::uint32_t> moved);

private:
    void split(const Collapse& record, std::size_t index);
    void collapse(const Collapse& record, std::size_t index);

    std::vector<Vec3> positions_;
    std::vector<int> ids_;
    std::vector<Triangle> triangles_;
    std::vector<std::uint8_t> faceAlive_;
    std::vector<std::uint8_t> vertexAlive_;
    std::vector<Collapse> collapses_;
    std::vector<std::uint32_t> moved_;
    // Where each split record's kept vertex stood after its collapse, filled by the split.
    std::vector<Vec3> placed_;
    std::size_t level_ = 0;
    std::size_t liveFaces_ = 0;
    std::size_t liveVertices_ = 0;
};

}  // namespace decimate
