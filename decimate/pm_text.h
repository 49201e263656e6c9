#pragma once

#include <string>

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

// True when the text carries the engine's "VFaces" lines.
bool HasFaceNumbers(const std::string& text);

// Reads a file written by WriteProgressiveText back at its coarsest level. Returns "" or the
// problem in words (a line that does not parse, numbers that do not fit together, a record
// that does not fit the mesh); then the mesh is left empty.
std::string ReadProgressiveText(const std::string& text, ProgressiveMesh& mesh);

}  // namespace decimate
