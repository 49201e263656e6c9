#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decimate/decimate.h"
#include "mesh/indexed_mesh.h"

namespace decimate
{

// The wedges of a progressive mesh (see Wedges and WedgeRecord in decimate.h): every wedge's
// vertex and values as they stand, every face's corners on wedges (a dead face's as it was
// removed), and per collapse what its vertex split gives back. Empty when the mesh has no
// wedges.
struct ProgressiveWedges
{
    std::uint32_t stride = 0;
    std::vector<std::uint32_t> vertex;
    std::vector<float> values;
    std::vector<Triangle> corners;
    std::vector<WedgeRecord> records;  // one per collapse
    std::vector<std::array<std::uint32_t, 2>> pairs;
    std::vector<std::uint32_t> keptWedges;
    std::vector<float> keptValues;
};

// A simplified mesh with its collapses, which moves between its levels: a vertex split undoes
// the most recent collapse still in force, a collapse makes the oldest split undone again. Level
// 0 is the coarsest mesh, level splitCount() the mesh that was simplified. Faces keep their
// input numbers throughout, so every level lists its faces in the input's order.
class ProgressiveMesh
{
public:
    ProgressiveMesh() = default;
    // The simplification's result at its coarsest level; ids as the input had them. With
    // wedges, every level moves the corners and values with the positions, so that the finest
    // level has the input's corners and values bit for bit.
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

    // Read access for the writers. wedges() holds the corners and values of this level.
    bool hasWedges() const { return !wedges_.corners.empty(); }
    const ProgressiveWedges& wedges() const { return wedges_; }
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
    std::size_t pairEnd(std::size_t record) const
    {
        return record + 1 < collapses_.size() ? wedges_.records[record + 1].pairBegin
                                              : wedges_.pairs.size();
    }
    std::size_t keptEnd(std::size_t record) const
    {
        return record + 1 < collapses_.size() ? wedges_.records[record + 1].keptBegin
                                              : wedges_.keptWedges.size();
    }

    // Builds a progressive mesh from its parts as a reader found them, at their coarsest level,
    // checking that they fit together; "" on success, else the problem in words (nothing usable
    // is left then). With wedges (corners given), every index must name what exists, every
    // corner a wedge of its own vertex, every record's pairs a wedge of its removed vertex and
    // one of its kept vertex, one-to-one, covering every corner its split moves, its kept wedges
    // wedges of its kept vertex, and every value finite.
    std::string assemble(std::vector<Vec3> positions, std::vector<int> ids,
                         std::vector<Triangle> triangles, std::vector<std::uint8_t> faceAlive,
                         std::vector<std::uint8_t> vertexAlive, std::vector<Collapse> collapses,
                         std::vector<std::uint32_t> moved, ProgressiveWedges wedges = {});

private:
    void split(const Collapse& record, std::size_t index);
    void collapse(const Collapse& record, std::size_t index);
    // The wedge paired with the given one in the record's pairs (side 0: R's wedge, 1: K's),
    // None when there is none.
    std::uint32_t pairedWedge(std::size_t index, std::uint32_t wedge, int side) const;
    void swapKeptValues(std::size_t index, bool splitting);
    std::string checkWedges() const;

    std::vector<Vec3> positions_;
    std::vector<int> ids_;
    std::vector<Triangle> triangles_;
    std::vector<std::uint8_t> faceAlive_;
    std::vector<std::uint8_t> vertexAlive_;
    std::vector<Collapse> collapses_;
    std::vector<std::uint32_t> moved_;
    // Where each split record's kept vertex stood after its collapse, filled by the split.
    std::vector<Vec3> placed_;
    ProgressiveWedges wedges_;
    // Where each kept wedge's values stood after its collapse, filled by the split.
    std::vector<float> placedValues_;
    std::size_t level_ = 0;
    std::size_t liveFaces_ = 0;
    std::size_t liveVertices_ = 0;
};

}  // namespace decimate
