#pragma once

#include <cstddef>
#include <istream>
#include <span>
#include <string_view>
#include <utility>

#include "mesh/vec3.h"

class Mesh;

// What the lines of a mesh text build, in file order: the viewer's mesh, or the flat arrays of
// the pipeline engine.
class LineTarget
{
public:
    virtual ~LineTarget() = default;
    virtual void addVertex(const Vec3& position, int id) = 0;
    virtual void addFace(int a, int b, int c) = 0;
    // The ring's pairs come sorted, each once, the smaller id first (equal ids for a
    // one-id element).
    virtual void addSplit(const Vec3& removed, const Vec3& kept, const int ids[4],
                          std::span<const std::pair<int, int>> ring) = 0;
    // Told before each batch of lines how many faces and vertices it holds.
    virtual void reserveFor(std::size_t faces, std::size_t vertices)
    {
        (void)faces;
        (void)vertices;
    }
};

// How ReadMeshText spreads its work; the mesh it builds is the same whatever they are.
struct ReadOptions
{
    // Threads that parse; 0 takes the machine's cores, at most 8.
    unsigned threads = 0;
    // Text parsed at a time before it is applied to the mesh: the memory the reader needs on
    // top of the mesh is about twice this, whatever the file holds. From a line longer than
    // this on, the rest of the file is read on one thread.
    std::size_t batchBytes = std::size_t{8} << 20;
    // A batch is split among threads only into chunks of at least this much text.
    std::size_t minChunkBytes = std::size_t{256} << 10;
};

// Reads a mesh text file line by line to its end and applies every line to the mesh: "Vertex",
// "Face" and "VSplit" lines build it, "#" comments and all other lines are skipped without a
// message. Only the first 255 characters of a line are parsed, except on "VSplit" lines, which
// are read whole however long they are (their ring has one pair per face of the removed vertex,
// and a record cut short would refine into a broken mesh). A line is what remains after white
// space (line ends included) is skipped; after those 255 characters at most 9999 more are
// discarded up to and including the line feed, so reading resumes in the middle of a line that
// is longer still. A NUL byte ends the text of its line. Lines are parsed on several threads and
// applied to the mesh in file order. Leaves the stream at its end with eofbit set; a stream that
// is not good on entry is not read.
// When memory runs out it prints "ERROR: The mesh file is too large for memory; it was read
// only in part", sets failbit and returns false, leaving the lines read so far in the mesh;
// otherwise it returns true.
bool ReadMeshText(std::istream& input, Mesh& mesh, const ReadOptions& options = {});

// The same reading with every line applied to the target instead of a mesh.
bool ReadLineText(std::istream& input, LineTarget& target, const ReadOptions& options = {});

// Applies one line (without its line end; text beyond 255 characters is cut off except on a
// "VSplit" line, and a NUL byte ends it) to the mesh. Leading white space is skipped. Numbers are
// read as the C scanning functions read "%d" and "%g", partly formed ones such as "1e+" included.
// - "Vertex id x y z": AddVertex; a field that cannot be read keeps its default (id 0,
//   coordinate 0) and ends the scan. A coordinate that is not finite ("nan", "inf", overflow)
//   makes the line ignored.
// - "Face n a b c": tokens separated by white space, each an optionally signed decimal integer;
//   reading stops at the first other token or after four. Four read: AddFace(a, b, c); fewer:
//   the line is ignored.
// - "VSplit" with six numbers, four integers and "| a b" pairs: AddSplitRecord with the ring of
//   the pairs; fewer than ten readable numbers, or a position that is not finite: no record.
// An integer that does not fit in 32 bits makes its line ignored, whatever the kind of line.
void ParseLine(Mesh& mesh, std::string_view line);
