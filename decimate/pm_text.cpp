/*
 * Writes a progressive mesh as lines of text and reads such text back. A level is its live
 * vertices and faces, followed in the full form by one "VSplit" and one "VFaces" line for each
 * collapse in force, oldest first. SplitRecords rebuilds the neighbourhood of each removed vertex
 * once, after which several threads can format records from it. The reader collects all lines
 * first, then numbers vertices by id, places the faces by their numbers and hands the arrays to
 * assemble. Both sides count faces from one and use 0 for no face.
 */
#include "decimate/pm_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/atomic_file.h"
#include "io/text_out.h"

namespace decimate
{
namespace
{

// Records whose lines are made at a time, and the most threads that make them.
constexpr std::size_t RecordsPerBatch = std::size_t{1} << 16;
constexpr std::size_t MaxWriterThreads = 16;

// The live vertices in ascending id; equal ids keep their order.
std::vector<std::uint32_t> VerticesById(const ProgressiveMesh& mesh)
{
    // Vertices that are not alive are skipped. Those removed by a collapse in force get their id
    // and position from its "VSplit" line instead.
    std::vector<std::uint32_t> order;
    for (std::uint32_t v = 0; v < mesh.positions().size(); ++v)
    {
        if (mesh.vertexAlive()[v])
            order.push_back(v);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&mesh](std::uint32_t a, std::uint32_t b)
                     { return mesh.idOf(a) < mesh.idOf(b); });
    return order;
}

TextOut& operator<<(TextOut& out, const Vec3& p)
{
    return out << p.x << " " << p.y << " " << p.z;
}

std::int64_t Id(const ProgressiveMesh& mesh, std::uint32_t vertex)
{
    return mesh.idOf(vertex);
}

bool WriteLevel(TextOut& out, const ProgressiveMesh& mesh)
{
    for (const std::uint32_t v : VerticesById(mesh))
    {
        out << "Vertex " << Id(mesh, v) << " " << mesh.positions()[v] << "\n";
        // Called after each line so that the buffered text stays small. A false result ends the
        // writing at once and is passed up to the caller.
        if (!out.flushIfLarge())
            return false;
    }
    for (std::size_t f = 0; f < mesh.triangles().size(); ++f)
    {
        if (!mesh.faceAlive()[f])
            continue;
        const Triangle& t = mesh.triangles()[f];
        // The number is the face's place in the whole array plus one, not a running count over
        // live faces: if face 1 of 0 to 2 is dead, the numbers are 1 and 3. The missing numbers
        // turn up in the "VFaces" lines.
        out << "Face " << std::uint64_t{f + 1} << " " << Id(mesh, t[0]) << " " << Id(mesh, t[1])
            << " " << Id(mesh, t[2]) << "\n";
        if (!out.flushIfLarge())
            return false;
    }
    return true;
}

// The corner of the face other than the two vertices.
std::uint32_t Third(const Triangle& t, std::uint32_t a, std::uint32_t b)
{
    // Gives None when each corner is one of the two vertices.
    for (const std::uint32_t v : t)
    {
        if (v != a && v != b)
            return v;
    }
    return None;
}

std::uint64_t Slot(const Triangle& t, std::uint32_t vertex)
{
    // Answers 2 without looking at the last corner, so the vertex must be known to be on the face.
    return t[0] == vertex ? 0 : t[1] == vertex ? 1 : 2;
}

// The "VSplit" and "VFaces" lines of one record.
void WriteRecord(TextOut& out, const ProgressiveMesh& mesh, const SplitRecords& records,
                 std::size_t index, SplitRecords::Record& line)
{
    // The caller passes the same line again and again; get clears its ring but keeps the memory,
    // which saves an allocation per record.
    records.get(index, line);
    out << "VSplit " << line.removedPosition << " " << line.keptPosition << " "
        << std::int64_t{line.removedId} << " " << std::int64_t{line.keptId} << " "
        << std::int64_t{line.leftId} << " " << std::int64_t{line.rightId} << " ";
    for (const auto& [a, b] : line.ring)
        out << "| " << std::int64_t{a} << " " << std::int64_t{b} << " ";
    // Relies on a removed face still holding the corners it had when its edge collapsed, with the
    // kept and the removed vertex among them.
    const Collapse& record = mesh.collapses()[index];
    const Triangle* left = record.leftFace == None ? nullptr : &mesh.triangles()[record.leftFace];
    const Triangle* right =
        record.rightFace == None ? nullptr : &mesh.triangles()[record.rightFace];
    // A left face at index 6 with the kept vertex at corner 1 gives "7 1". A missing face gives "0
    // 0", so the slot means something only beside a number other than 0.
    out << "\nVFaces " << std::uint64_t{left ? record.leftFace + 1u : 0u} << " "
        << std::uint64_t{left ? Slot(*left, record.kept) : 0} << " "
        << std::uint64_t{right ? record.rightFace + 1u : 0u} << " "
        << std::uint64_t{right ? Slot(*right, record.kept) : 0};
    for (std::size_t m = record.movedBegin; m < mesh.movedEnd(index); ++m)
        out << " " << std::uint64_t{mesh.moved()[m] + 1u};
    out << "\n";
}

bool WriteRecords(TextOut& out, const ProgressiveMesh& mesh)
{
    // Built once, before any thread starts; the threads then share it through the const get.
    const SplitRecords records(mesh);
    const std::size_t inForce = records.size();
    // The lines are made in batches, each cut among threads and written in order, so the text
    // in memory stays small and the file is the same whatever the number of threads.
    const std::size_t threads =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MaxWriterThreads);
    std::vector<TextOut> pieces;
    for (std::size_t begin = 0; begin < inForce; begin += RecordsPerBatch)
    {
        const std::size_t end = std::min(inForce, begin + RecordsPerBatch);
        // One piece per started 1024 records, so short batches do not start idle threads. With 8
        // threads and 2500 records, (2500 + 1023) / 1024 gives 3 pieces: records 0 to 832, 833 to
        // 1665 and 1666 to 2499. The loop condition makes the batch non-empty, so count is at
        // least 1 and the division in make is sound.
        const std::size_t count = std::min(threads, (end - begin + 1023) / 1024);
        // The pieces have no file behind them and just collect text. The vector must not change
        // size while threads write to its elements.
        pieces.assign(count, TextOut(nullptr));
        const auto make = [&](std::size_t piece)
        {
            // Each thread needs its own line, as get overwrites it.
            SplitRecords::Record line;
            const std::size_t from = begin + (end - begin) * piece / count;
            const std::size_t to = begin + (end - begin) * (piece + 1) / count;
            for (std::size_t index = from; index < to; ++index)
                WriteRecord(pieces[piece], mesh, records, index, line);
        };
        std::vector<std::thread> workers;
        for (std::size_t piece = 1; piece < count; ++piece) workers.emplace_back(make, piece);
        // The calling thread makes the first piece itself. All others must be joined before any
        // piece is read below.
        make(0);
        for (std::thread& worker : workers) worker.join();
        for (const TextOut& piece : pieces)
        {
            out << piece.text();
            if (!out.flushIfLarge())
                return false;
        }
    }
    return true;
}

// A cursor over the fields of one line.
class Fields
{
public:
    // Holds a view into the caller's text, which must stay alive while fields are read.
    explicit Fields(std::string_view line) : rest_(line) {}

    template <class T>
    bool next(T& value)
    {
        skipBlanks();
        const char* begin = rest_.data();
        const char* end = begin + rest_.size();
        // from_chars does not accept a leading plus sign, so it is stepped over here.
        if (begin != end && *begin == '+')
            ++begin;
        const auto [stop, error] = std::from_chars(begin, end, value);
        // A number must be followed by a blank or the end of the line. "12x" is refused, and so is
        // "1.5" for an integer field, where reading stops at the point.
        if (error != std::errc() || (stop != end && *stop != ' ' && *stop != '\t' && *stop != '\r'))
            return false;
        rest_.remove_prefix(static_cast<std::size_t>(stop - rest_.data()));
        return true;
    }
    // from_chars also reads words such as "inf" and "nan", so the coordinates are tested for being
    // finite after they are read.
    bool next(Vec3& p)
    {
        return next(p.x) && next(p.y) && next(p.z) && std::isfinite(p.x) && std::isfinite(p.y) &&
               std::isfinite(p.z);
    }
    bool atEnd()
    {
        skipBlanks();
        return rest_.empty();
    }

private:
    void skipBlanks()
    {
        // A carriage return counts as a blank, so lines that end in CR LF read the same as those
        // that end in LF.
        while (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t' || rest_[0] == '\r'))
            rest_.remove_prefix(1);
    }
    std::string_view rest_;
};

// A "VSplit" line as read (its ring is not needed: the "VFaces" line names the moved faces),
// with its "VFaces" line.
struct ReadSplit : SplitRecords::Record
{
    // The face numbers as they stand in the text, counted from one with 0 for no face; the slots
    // are the corner of the kept vertex, 0 to 2.
    std::uint64_t left = 0, leftSlot = 0, right = 0, rightSlot = 0;
    // Where this record's numbers start in the reader's movedNumbers; they run up to the start of
    // the next record.
    std::size_t movedBegin = 0;
    // Set once the record's "VFaces" line has been read, so that a missing or a second one can be
    // told.
    bool numbered = false;
};

}  // namespace

SplitRecords::SplitRecords(const ProgressiveMesh& mesh)
    : mesh_(mesh), inForce_(mesh.splitCount() - mesh.level())
{
    // With no collapse in force, inForce_ - 1 below would wrap.
    if (inForce_ == 0)
        return;
    // Each split's ring holds the other corners of the removed vertex's faces as they stood
    // just after its collapse: walking the records back from the current level gives them.
    others_.resize(mesh.movedEnd(inForce_ - 1));
    // A copy, because the walk puts removed vertices back into the triangles while the mesh itself
    // stays as it is.
    std::vector<Triangle> state(mesh.triangles());
    for (std::size_t index = inForce_; index-- > 0;)
    {
        const Collapse& record = mesh.collapses()[index];
        for (std::size_t m = record.movedBegin; m < mesh.movedEnd(index); ++m)
        {
            Triangle& t = state[mesh.moved()[m]];
            // For a triangle (5, K, 9) the slot is 1, the others are (9, 5), and the triangle
            // becomes (5, R, 9). Putting R back is what lets the next older record find its own
            // kept vertex in the right corner, so the records must be visited from newest to
            // oldest.
            const std::uint64_t slot = Slot(t, record.kept);
            others_[m] = {t[(slot + 1) % 3], t[(slot + 2) % 3]};
            t[slot] = record.removed;
        }
    }
}

// The index must be below the number of collapses in force, as others_ covers no moved faces
// beyond those. Everything is read through const access, so threads may call it at once with lines
// of their own.
void SplitRecords::get(std::size_t index, Record& line) const
{
    const Collapse& record = mesh_.collapses()[index];
    // A side without a face has no third vertex, and its id is written as -1.
    const auto id = [this](std::uint32_t v) { return v == None ? -1 : mesh_.idOf(v); };
    const Triangle* left = record.leftFace == None ? nullptr : &mesh_.triangles()[record.leftFace];
    const Triangle* right =
        record.rightFace == None ? nullptr : &mesh_.triangles()[record.rightFace];
    const std::uint32_t vl = left ? Third(*left, record.kept, record.removed) : None;
    const std::uint32_t vr = right ? Third(*right, record.kept, record.removed) : None;
    line.removedPosition = mesh_.positions()[record.removed];
    line.keptPosition = record.keptPosition;
    line.removedId = id(record.removed);
    line.keptId = id(record.kept);
    line.leftId = id(vl);
    line.rightId = id(vr);
    line.ring.clear();
    // Given temporaries, std::minmax returns a pair of references to them, which last until the
    // end of the statement. The pair must therefore be copied into the ring right there and not
    // kept in an auto variable.
    for (std::size_t m = record.movedBegin; m < mesh_.movedEnd(index); ++m)
        line.ring.push_back(std::minmax(id(others_[m].first), id(others_[m].second)));
    // The faces on the collapsed edge are not among the moved ones. In such a face the side
    // opposite the removed vertex joins the kept vertex to the third corner, and that side closes
    // the ring.
    for (const std::uint32_t v : {vl, vr})
    {
        if (v != None)
            line.ring.push_back(std::minmax(id(record.kept), id(v)));
    }
    // With the smaller id first in each pair, sorting and removing repeats makes the ring
    // independent of the order of the moved faces: (9, 5) and (5, 9) end up as one (5, 9).
    std::sort(line.ring.begin(), line.ring.end());
    line.ring.erase(std::unique(line.ring.begin(), line.ring.end()), line.ring.end());
}

bool WriteProgressiveText(const std::string& path, const ProgressiveMesh& mesh)
{
    return WriteFileAtomically(path,
                               [&mesh](std::FILE* file)
                               {
                                   // The final flush belongs to the success value: text still in
                                   // the buffer would otherwise be missing from a file reported as
                                   // written.
                                   TextOut out(file);
                                   return WriteLevel(out, mesh) && WriteRecords(out, mesh) &&
                                          out.flush();
                               });
}

bool WriteLevelText(const std::string& path, const ProgressiveMesh& mesh)
{
    return WriteFileAtomically(path,
                               [&mesh](std::FILE* file)
                               {
                                   TextOut out(file);
                                   return WriteLevel(out, mesh) && out.flush();
                               });
}

bool HasFaceNumbers(const std::string& text)
{
    // The leading newline ties the match to the start of a line. A "VFaces" line at the very start
    // of the text does not count, and the reader would refuse it as following no split record.
    return text.find("\nVFaces ") != std::string::npos;
}

std::string ReadProgressiveText(const std::string& text, ProgressiveMesh& mesh)
{
    // Emptied first, so an early return with a problem leaves no old mesh behind.
    mesh = ProgressiveMesh();
    std::vector<std::pair<int, Vec3>> vertices;
    std::vector<std::pair<std::uint64_t, std::array<int, 3>>> faces;
    std::vector<ReadSplit> splits;
    std::vector<std::uint64_t> movedNumbers;

    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();)
    {
        // On a last line without a newline find gives npos, and min turns that into the end of the
        // text.
        const std::size_t feed = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, feed - at);
        at = feed + 1;
        ++lineNumber;
        const auto bad = [lineNumber]
        { return "line " + std::to_string(lineNumber) + " is malformed"; };
        // Lines that start with none of the four words are passed over but still counted, so the
        // numbers in messages match the file.
        if (line.starts_with("Vertex "))
        {
            Fields fields(line.substr(7));
            std::pair<int, Vec3> vertex;
            if (!fields.next(vertex.first) || !fields.next(vertex.second))
                return bad();
            vertices.push_back(vertex);
        }
        else if (line.starts_with("Face "))
        {
            Fields fields(line.substr(5));
            std::pair<std::uint64_t, std::array<int, 3>> face;
            if (!fields.next(face.first) || !fields.next(face.second[0]) ||
                !fields.next(face.second[1]) || !fields.next(face.second[2]))
                return bad();
            faces.push_back(face);
        }
        else if (line.starts_with("VSplit "))
        {
            Fields fields(line.substr(7));
            ReadSplit split;
            if (!fields.next(split.removedPosition) || !fields.next(split.keptPosition) ||
                !fields.next(split.removedId) || !fields.next(split.keptId) ||
                !fields.next(split.leftId) || !fields.next(split.rightId))
                return bad();
            // The moved faces arrive with the "VFaces" line, so the present size is where they
            // will start. This holds because a record left without its line before the next
            // "VSplit" is refused further down.
            split.movedBegin = movedNumbers.size();
            splits.push_back(split);
        }
        else if (line.starts_with("VFaces "))
        {
            Fields fields(line.substr(7));
            if (splits.empty() || splits.back().numbered)
                return "line " + std::to_string(lineNumber) + " follows no split record";
            ReadSplit& split = splits.back();
            // A slot is later used as a corner index, so anything above 2 is refused here.
            if (!fields.next(split.left) || !fields.next(split.leftSlot) ||
                !fields.next(split.right) || !fields.next(split.rightSlot) || split.leftSlot > 2 ||
                split.rightSlot > 2)
                return bad();
            split.numbered = true;
            std::uint64_t number = 0;
            while (!fields.atEnd())
            {
                if (!fields.next(number))
                    return bad();
                movedNumbers.push_back(number);
            }
        }
    }

    // Every vertex that ever lives, numbered in ascending id.
    std::vector<std::pair<int, Vec3>> all = vertices;
    // The vertices removed by the collapses join the live ones. With live ids 7 and 3 and removed
    // id 5, the sorted ids are 3, 5, 7 at indices 0, 1, 2, and vertexAlive becomes 1, 0, 1.
    for (const ReadSplit& split : splits)
    {
        if (!split.numbered)
            return "a split record has no VFaces line";
        all.push_back({split.removedId, split.removedPosition});
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::unordered_map<int, std::uint32_t> indexOf;
    indexOf.reserve(all.size());
    std::vector<Vec3> positions;
    std::vector<int> ids;
    positions.reserve(all.size());
    ids.reserve(all.size());
    for (const auto& [id, position] : all)
    {
        // Catches an id on two "Vertex" lines, one removed by two records, and one that is both
        // live and removed.
        if (!indexOf.emplace(id, static_cast<std::uint32_t>(positions.size())).second)
            return "vertex id " + std::to_string(id) + " is given twice";
        positions.push_back(position);
        ids.push_back(id);
    }
    std::vector<std::uint8_t> vertexAlive(positions.size(), 0);
    for (const auto& vertex : vertices) vertexAlive[indexOf.at(vertex.first)] = 1;

    std::size_t faceCount = faces.size();
    // Each face is either live or was removed by one collapse, on its left or right side. Two live
    // faces and one record with both sides give 4 faces, which must carry the numbers 1 to 4.
    for (const ReadSplit& split : splits) faceCount += (split.left != 0) + (split.right != 0);
    std::vector<Triangle> triangles(faceCount, Triangle{None, None, None});
    std::vector<std::uint8_t> faceAlive(faceCount, 0);
    std::vector<std::uint8_t> numberTaken(faceCount, 0);
    const auto take = [&](std::uint64_t number) -> bool
    {
        // Zero is tested first, since number - 1 would wrap. Each number can be taken once, so no
        // two lines can fill the same triangle.
        if (number == 0 || number > faceCount || numberTaken[number - 1])
            return false;
        numberTaken[number - 1] = 1;
        return true;
    };
    const auto vertexOf = [&indexOf](int id, std::uint32_t& index) -> bool
    {
        const auto found = indexOf.find(id);
        if (found == indexOf.end())
            return false;
        index = found->second;
        return true;
    };
    for (const auto& [number, corners] : faces)
    {
        if (!take(number))
            return "face number " + std::to_string(number) + " is out of range or repeated";
        Triangle& t = triangles[number - 1];
        for (int k = 0; k < 3; ++k)
        {
            if (!vertexOf(corners[k], t[k]))
                return "face " + std::to_string(number) + " names an unknown vertex";
        }
        faceAlive[number - 1] = 1;
    }

    std::vector<Collapse> collapses;
    collapses.reserve(splits.size());
    for (std::size_t index = 0; index < splits.size(); ++index)
    {
        const ReadSplit& split = splits[index];
        const std::string problem =
            "split record " + std::to_string(index + 1) + " is inconsistent";
        // The text carries no error for a collapse, so that field keeps its default.
        Collapse record;
        if (!vertexOf(split.removedId, record.removed) || !vertexOf(split.keptId, record.kept))
            return problem;
        record.keptPosition = split.keptPosition;
        record.movedBegin = static_cast<std::uint32_t>(split.movedBegin);
        // The faces on the edge, on their corners in their order: FL = (K, R, vl) and
        // FR = (R, K, vr), turned so that K stands at its slot.
        for (const bool isLeft : {true, false})
        {
            const std::uint64_t number = isLeft ? split.left : split.right;
            if (number == 0)
                continue;
            std::uint32_t third = None;
            if (!take(number) || !vertexOf(isLeft ? split.leftId : split.rightId, third))
                return problem;
            // For slot 1 a left face becomes (vl, K, R) and a right face (R, K, vr). Starting at
            // the stored slot restores the corners in the positions they had when written, not
            // just in the same cyclic order.
            const std::uint64_t slot = isLeft ? split.leftSlot : split.rightSlot;
            Triangle& t = triangles[number - 1];
            t[slot] = record.kept;
            t[(slot + 1) % 3] = isLeft ? record.removed : third;
            t[(slot + 2) % 3] = isLeft ? third : record.removed;
            (isLeft ? record.leftFace : record.rightFace) = static_cast<std::uint32_t>(number - 1);
        }
        collapses.push_back(record);
    }
    std::vector<std::uint32_t> moved;
    moved.reserve(movedNumbers.size());
    // These numbers do not go through take, because a face may be moved by several collapses and
    // is already claimed as live or removed.
    for (const std::uint64_t number : movedNumbers)
    {
        if (number == 0 || number > faceCount)
            return "a moved face number is out of range";
        moved.push_back(static_cast<std::uint32_t>(number - 1));
    }
    if (std::find(numberTaken.begin(), numberTaken.end(), 0) != numberTaken.end())
        return "the face numbers leave a gap";
    return mesh.assemble(std::move(positions), std::move(ids), std::move(triangles),
                         std::move(faceAlive), std::move(vertexAlive), std::move(collapses),
                         std::move(moved));
}

}  // namespace decimate
