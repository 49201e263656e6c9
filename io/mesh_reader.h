#pragma once

#include <istream>
#include <string_view>

class Mesh;

// Reads a mesh text file line by line to its end and applies every line to the mesh: "Vertex",
// "Face" and "VSplit" lines build it, "#" comments and all other lines are skipped without a
// message. Only the first 255 characters of a line are parsed, except on "VSplit" lines, which
// are read whole however long they are (their ring has one pair per face of the removed vertex,
// and a record cut short would refine into a broken mesh). A line is what remains after white
// space (line ends included) is skipped; after those 255 characters at most 9999 more are
// discarded up to and including the line feed, so reading resumes in the middle of a line that
// is longer still. A NUL byte ends the text of its line. Leaves the stream at its end with
// eofbit set; a stream that is not good on entry is not read.
void ReadMeshText(std::istream& input, Mesh& mesh);

// Applies one line (without its line end; text beyond 255 characters is cut off except on a
// "VSplit" line, and a NUL byte ends it) to the mesh. Leading white space is skipped. Numbers are read as the C
// scanning functions read "%d" and "%g", partly formed ones such as "1e+" included.
// - "Vertex id x y z": AddVertex; a field that cannot be read keeps its default (id 0,
//   coordinate 0) and ends the scan. A coordinate that is not finite ("nan", "inf", overflow)
//   makes the line ignored.
// - "Face n a b c": tokens separated by white space, each an optionally signed decimal integer;
//   reading stops at the first other token or after four. Four read: AddFace(a, b, c); fewer:
//   the line is ignored.
// - "VSplit" with six numbers, four integers and "| a b" pairs: AddSplitRecord with the ring of
//   the pairs; fewer than ten readable numbers: no record.
// An integer that does not fit in 32 bits makes its line ignored, whatever the kind of line.
void ParseLine(Mesh& mesh, std::string_view line);
