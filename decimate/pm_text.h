#pragma once

#include <string>
#include <utility>
#include <vector>

#include "decimate/progressive.h"

namespace decimate
{

// The engine's progressive mesh in the line format, which the viewer and every line reader
// read like any other: "Vertex" lines for the vertices of the current level in ascending id,
// "Face n a b c" lines for its faces in input order, n being the face's number in the input,
// and one "VSplit" line per collapse in force, oldest first. Each "VSplit" line is followed by
// a "VFaces L l R r m..." line, which other readers skip: the input numbers of the left and the
// right face the split brings back (0 for none), the place of the kept vertex among each one's
// corners, and the numbers of the faces it moves back to the removed vertex. With those a split
// gives every face back its number and its corners in their order. Positions are written as the
// shortest decimal that reads back to the same float, so a replay restores them exactly.
//
// Writes the file atomically; prints one "ERROR: " line naming it and returns false on failure.
bool WriteProgressiveText(const std::string& path, const ProgressiveMesh& mesh);

// Writes the current level alone ("Vertex" and "Face" lines, no records) the same way.
bool WriteLevelText(const std::string& path, const ProgressiveMesh& mesh);

// The vertex-split records of the collapses in force at the mesh's level, as the "VSplit" lines
// give them: ids (-1 for none), positions and the ring, each pair the smaller id first, sorted
// and each once.
class SplitRecords
{
public:
    struct Record
    {
        Vec3 removedPosition;
        Vec3 keptPosition;
        int removedId = 0;
        int keptId = 0;
        int leftId = -1;
        int rightId = -1;
        std::vector<std::pair<int, int>> ring;
    };

    // Walks the records back from the level once, for the rings; the mesh must outlive this.
    explicit SplitRecords(const ProgressiveMesh& mesh);

    std::size_t size() const { return inForce_; }
    // Record index (oldest first) into record; may be called from several threads at once.
    void get(std::size_t index, Record& record) const;

private:
    const ProgressiveMesh& mesh_;
    std::size_t inForce_ = 0;
    // The other corners of each moved face as its split finds them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> others_;
};

// True when the text carries the engine's "VFaces" lines.
bool HasFaceNumbers(const std::string& text);

// Reads a file written by WriteProgressiveText back at its coarsest level. Returns "" or the
// problem in words (a line that does not parse, numbers that do not fit together, a record
// that does not fit the mesh); then the mesh is left empty.
std::string ReadProgressiveText(const std::string& text, ProgressiveMesh& mesh);

}  // namespace decimate
