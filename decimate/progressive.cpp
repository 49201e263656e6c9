/*
 * Steps a mesh between levels of detail in place by undoing and redoing a recorded list of edge
 * collapses. The list works as a stack: level_ counts the collapses undone, so level 0 is the
 * coarsest mesh, and refine undoes the newest collapse still in force while coarsen redoes the one
 * undone last. Both steps edit the same position, face and wedge arrays, and each split saves what
 * its collapse will need, so a record must be split before it can be collapsed and records can't
 * be skipped. Parts given to assemble are checked by replaying every split once before the mesh is
 * accepted.
 */
#include "decimate/progressive.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace decimate
{

// placed_ is sized from the member collapses_, not from the result that has been moved from, so
// collapses_ has to be initialized first. Its slots mean nothing until a split fills them.
ProgressiveMesh::ProgressiveMesh(Result result, std::vector<int> ids)
    : positions_(std::move(result.positions)),
      ids_(std::move(ids)),
      triangles_(std::move(result.triangles)),
      faceAlive_(std::move(result.faceAlive)),
      vertexAlive_(std::move(result.vertexAlive)),
      collapses_(std::move(result.collapses)),
      moved_(std::move(result.moved)),
      placed_(collapses_.size()),
      liveFaces_(result.liveFaces),
      liveVertices_(result.liveVertices)
{
    // Without corners the mesh carries no wedges and every wedge array stays empty. The test has
    // to come before the corners are moved out below.
    if (result.corners.empty())
        return;
    wedges_.stride = result.wedgeStride;
    wedges_.vertex = std::move(result.wedgeVertex);
    wedges_.values = std::move(result.wedgeValues);
    wedges_.corners = std::move(result.corners);
    wedges_.records = std::move(result.wedgeRecords);
    wedges_.pairs = std::move(result.wedgePairs);
    wedges_.keptWedges = std::move(result.keptWedges);
    wedges_.keptValues = std::move(result.keptValues);
    // Runs parallel to keptValues, one slot for each kept value. A split writes a slot before the
    // matching collapse reads it.
    placedValues_.assign(wedges_.keptValues.size(), 0.0f);
}

// Gets the face count of the finest level without replaying: the live faces plus those that the
// collapses still in force would bring back.
std::size_t ProgressiveMesh::fullFaceCount() const
{
    std::size_t faces = liveFaces_;
    // Records below size - level_ are still in force. With 10 records at level 3, indices 0 to 6
    // are counted; 7 to 9 are undone and their faces are already live.
    for (std::size_t index = 0; index + level_ < collapses_.size(); ++index)
    {
        const Collapse& record = collapses_[index];
        faces += (record.leftFace != None) + (record.rightFace != None);
    }
    return faces;
}

// A pair holds the removed vertex's wedge first and the kept vertex's second. Side 1 therefore
// looks up a kept wedge and returns the removed one, as split needs, and side 0 goes the other way
// for collapse. Returns None when the record doesn't pair the wedge.
std::uint32_t ProgressiveMesh::pairedWedge(std::size_t index, std::uint32_t wedge, int side) const
{
    for (std::size_t p = wedges_.records[index].pairBegin; p < pairEnd(index); ++p)
    {
        if (wedges_.pairs[p][side] == wedge)
            return wedges_.pairs[p][1 - side];
    }
    return None;
}

// A split saves the values the collapse gave the kept wedges and puts back those before it; a
// collapse puts the saved ones back.
void ProgressiveMesh::swapKeptValues(std::size_t index, bool splitting)
{
    const std::size_t stride = wedges_.stride;
    for (std::size_t k = wedges_.records[index].keptBegin; k < keptEnd(index); ++k)
    {
        // The live values are found by wedge number, the saved ones by place in the kept list, so
        // a wedge kept by several records has a separate slot for each.
        float* values = wedges_.values.data() + wedges_.keptWedges[k] * stride;
        float* placed = placedValues_.data() + k * stride;
        if (splitting)
        {
            // Save first, then overwrite: the values the collapse gave are held nowhere else once
            // the older ones are copied in.
            std::copy(values, values + stride, placed);
            std::copy(wedges_.keptValues.data() + k * stride,
                      wedges_.keptValues.data() + (k + 1) * stride, values);
        }
        else
        {
            std::copy(placed, placed + stride, values);
        }
    }
}

// Undoes collapse index: the removed vertex comes back where it was removed, the kept one goes
// back to where it stood, the faces that passed to the kept vertex return to the removed one
// (each corner from K's wedge to the R wedge paired with it) and the faces on the edge come
// back as they were removed.
void ProgressiveMesh::split(const Collapse& record, std::size_t index)
{
    // The record holds only the kept vertex's position before the collapse, so the one after it
    // must be saved here before the next line overwrites it.
    placed_[index] = positions_[record.kept];
    positions_[record.kept] = record.keptPosition;
    // Its position needs no restoring, since positions_ keeps a removed vertex's entry untouched.
    vertexAlive_[record.removed] = 1;
    ++liveVertices_;
    const bool wedged = hasWedges();
    for (std::size_t m = record.movedBegin; m < movedEnd(index); ++m)
    {
        Triangle& t = triangles_[moved_[m]];
        for (int c = 0; c < 3; ++c)
        {
            if (t[c] != record.kept)
                continue;
            // Replacing the corner in place keeps the face's winding: with kept 9 and removed 4,
            // face {5, 9, 2} becomes {5, 4, 2}.
            t[c] = record.removed;
            if (wedged)
            {
                std::uint32_t& corner = wedges_.corners[moved_[m]][c];
                corner = pairedWedge(index, corner, 1);
            }
        }
    }
    if (wedged)
        swapKeptValues(index, true);
    // These faces still hold the corners they had when removed, so setting the flag is enough. A
    // side is None where the collapse took no face there.
    for (const std::uint32_t f : {record.leftFace, record.rightFace})
    {
        if (f != None)
        {
            faceAlive_[f] = 1;
            ++liveFaces_;
        }
    }
}

// Exact inverse of split for the same index. It reads placed_ and the saved wedge values, so that
// split must have run before, and every later split must already be collapsed again.
void ProgressiveMesh::collapse(const Collapse& record, std::size_t index)
{
    positions_[record.kept] = placed_[index];
    vertexAlive_[record.removed] = 0;
    --liveVertices_;
    const bool wedged = hasWedges();
    for (std::size_t m = record.movedBegin; m < movedEnd(index); ++m)
    {
        Triangle& t = triangles_[moved_[m]];
        for (int c = 0; c < 3; ++c)
        {
            if (t[c] != record.removed)
                continue;
            t[c] = record.kept;
            if (wedged)
            {
                std::uint32_t& corner = wedges_.corners[moved_[m]][c];
                corner = pairedWedge(index, corner, 0);
            }
        }
    }
    if (wedged)
        swapKeptValues(index, false);
    for (const std::uint32_t f : {record.leftFace, record.rightFace})
    {
        if (f != None)
        {
            // Only the flag changes; the corners stay in triangles_ for the next split to bring
            // back.
            faceAlive_[f] = 0;
            --liveFaces_;
        }
    }
}

// Returns the number of splits made, which is less than count when the finest level is reached
// first.
std::size_t ProgressiveMesh::refine(std::size_t count)
{
    std::size_t made = 0;
    while (made < count && level_ < collapses_.size())
    {
        // The newest collapse in force: with 5 records, level 0 gives index 4 and level 1 gives
        // index 3.
        const std::size_t index = collapses_.size() - 1 - level_;
        split(collapses_[index], index);
        ++level_;
        ++made;
    }
    return made;
}

std::size_t ProgressiveMesh::coarsen(std::size_t count)
{
    std::size_t made = 0;
    while (made < count && level_ > 0)
    {
        // Lowering the level first makes the same formula name the record split last. With 5
        // records at level 2, the level drops to 1 and the index is 3, the one refine split when
        // going from 1 to 2.
        --level_;
        const std::size_t index = collapses_.size() - 1 - level_;
        collapse(collapses_[index], index);
        ++made;
    }
    return made;
}

// Ends at the coarsest level with at least the wanted number of faces, or at the finest if none
// has that many. This works because a split never takes a face away. Asking for 100 from 97 with
// two faces per split goes to 99, then 101, and stays there, as one step back would leave 99.
void ProgressiveMesh::seekFaces(std::size_t faces)
{
    while (liveFaces_ < faces && level_ < collapses_.size()) refine(1);
    // Back while the level below still has enough faces.
    while (level_ > 0)
    {
        // The record coarsen would redo next; its faces are live now, so the subtraction below
        // can't wrap.
        const Collapse& record = collapses_[collapses_.size() - level_];
        const std::size_t lost = (record.leftFace != None) + (record.rightFace != None);
        if (liveFaces_ - lost < faces)
            break;
        coarsen(1);
    }
}

// Copies the live part of the mesh into compact arrays and leaves the mesh itself unchanged.
IndexedMesh ProgressiveMesh::current() const
{
    // Vertices in ascending id, as the line writer orders them; equal ids keep their order.
    std::vector<std::uint32_t> order;
    order.reserve(liveVertices_);
    for (std::uint32_t v = 0; v < positions_.size(); ++v)
    {
        if (vertexAlive_[v])
            order.push_back(v);
    }
    if (!ids_.empty())
    {
        std::stable_sort(order.begin(), order.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return ids_[a] < ids_[b]; });
    }
    // Maps a vertex's index here to its place in the output. Live vertices 0, 2 and 5 with ids 30,
    // 10 and 20 are ordered 2, 5, 0, so face {0, 2, 5} is written as {2, 0, 1}. Removed vertices
    // keep None, which no live face refers to.
    std::vector<std::uint32_t> number(positions_.size(), None);
    IndexedMesh mesh;
    mesh.positions.reserve(order.size());
    mesh.ids.reserve(order.size());
    for (const std::uint32_t v : order)
    {
        number[v] = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(positions_[v]);
        mesh.ids.push_back(idOf(v));
    }
    mesh.triangles.reserve(liveFaces_);
    for (std::size_t f = 0; f < triangles_.size(); ++f)
    {
        if (!faceAlive_[f])
            continue;
        const Triangle& t = triangles_[f];
        mesh.triangles.push_back({number[t[0]], number[t[1]], number[t[2]]});
    }
    return mesh;
}

std::string ProgressiveMesh::assemble(std::vector<Vec3> positions, std::vector<int> ids,
                                      std::vector<Triangle> triangles,
                                      std::vector<std::uint8_t> faceAlive,
                                      std::vector<std::uint8_t> vertexAlive,
                                      std::vector<Collapse> collapses,
                                      std::vector<std::uint32_t> moved, ProgressiveWedges wedges)
{
    *this = ProgressiveMesh();
    // Taken now because the arrays are moved into members before the replay below, which still
    // needs the face count.
    const std::size_t vertices = positions.size();
    const std::size_t faces = triangles.size();
    if (faceAlive.size() != faces || vertexAlive.size() != vertices ||
        (!ids.empty() && ids.size() != vertices))
        return "the parts do not match";
    // Removed faces are checked too, since a split brings them back with these corners.
    for (const Triangle& t : triangles)
    {
        for (const std::uint32_t v : t)
        {
            if (v >= vertices)
                return "a face names a vertex that does not exist";
        }
    }
    for (std::size_t index = 0; index < collapses.size(); ++index)
    {
        const Collapse& record = collapses[index];
        // A record's moved faces run up to where the next record's begin, and the last one's to
        // the end of the list. Begins of 0, 3 and 7 with 9 entries give 0-2, 3-6 and 7-8.
        const std::size_t end =
            index + 1 < collapses.size() ? collapses[index + 1].movedBegin : moved.size();
        if (record.removed >= vertices || record.kept >= vertices ||
            record.removed == record.kept || record.movedBegin > end || end > moved.size())
            return "a split record names a vertex that does not exist";
        for (const std::uint32_t f : {record.leftFace, record.rightFace})
        {
            if (f != None && f >= faces)
                return "a split record names a face that does not exist";
        }
        if (record.leftFace == None && record.rightFace == None)
            return "a split record brings back no face";
        for (std::size_t m = record.movedBegin; m < end; ++m)
        {
            if (moved[m] >= faces)
                return "a split record moves a face that does not exist";
        }
    }
    positions_ = std::move(positions);
    ids_ = std::move(ids);
    triangles_ = std::move(triangles);
    faceAlive_ = std::move(faceAlive);
    vertexAlive_ = std::move(vertexAlive);
    collapses_ = std::move(collapses);
    moved_ = std::move(moved);
    placed_.assign(collapses_.size(), Vec3{});
    wedges_ = std::move(wedges);
    // Has to pass before the replay, because split uses the wedge numbers as indices without
    // checking them.
    if (const std::string wrong = checkWedges(); !wrong.empty())
    {
        *this = ProgressiveMesh();
        return wrong;
    }
    placedValues_.assign(wedges_.keptValues.size(), 0.0f);
    liveFaces_ = static_cast<std::size_t>(std::count(faceAlive_.begin(), faceAlive_.end(), 1));
    liveVertices_ =
        static_cast<std::size_t>(std::count(vertexAlive_.begin(), vertexAlive_.end(), 1));

    // Each split must find the faces it names where they should be: the kept vertex alive on
    // every face it moves, the removed one gone, the faces it brings back gone. Replayed to the
    // finest level and back, which leaves everything as it was.
    // Every live face on live vertices, at this level and at every level the splits reach.
    const auto onLiveVertices = [this](std::uint32_t f)
    {
        const Triangle& t = triangles_[f];
        return vertexAlive_[t[0]] && vertexAlive_[t[1]] && vertexAlive_[t[2]];
    };
    std::string problem;
    for (std::uint32_t f = 0; f < faces && problem.empty(); ++f)
    {
        if (faceAlive_[f] && !onLiveVertices(f))
            problem = "face " + std::to_string(f + 1) + " names a removed vertex";
    }
    // Starting at 0 skips the replay when a face has already failed.
    std::size_t index = problem.empty() ? collapses_.size() : 0;
    for (; index-- > 0;)
    {
        const Collapse& record = collapses_[index];
        // Naming one face on both sides would count it twice when it comes back. Two absent sides
        // were refused above.
        if (!vertexAlive_[record.kept] || vertexAlive_[record.removed] ||
            record.leftFace == record.rightFace)
        {
            problem = "split record " + std::to_string(index + 1) + " does not fit the mesh";
            break;
        }
        bool fits = true;
        for (const std::uint32_t f : {record.leftFace, record.rightFace})
            fits = fits && (f == None || !faceAlive_[f]);
        for (std::size_t m = record.movedBegin; m < movedEnd(index) && fits; ++m)
        {
            // The kept vertex must sit on exactly one corner and the removed one on none, so that
            // collapse finds the very corner split changed.
            const Triangle& t = triangles_[moved_[m]];
            fits = faceAlive_[moved_[m]] && std::count(t.begin(), t.end(), record.kept) == 1 &&
                   std::count(t.begin(), t.end(), record.removed) == 0;
            // The corner at K must name a K wedge that the record pairs with one of R.
            for (int c = 0; c < 3 && fits && hasWedges(); ++c)
                fits = t[c] != record.kept ||
                       pairedWedge(index, wedges_.corners[moved_[m]][c], 1) != None;
        }
        if (!fits)
        {
            problem = "split record " + std::to_string(index + 1) + " does not fit the mesh";
            break;
        }
        split(record, index);
        // Counted by hand because split is called directly; the coarsen after the loop relies on
        // it to undo exactly the splits made.
        ++level_;
        // Can only be tested after the split, when the removed vertex is alive again. Each
        // returning face must hold both ends of the edge once and have a live third corner.
        for (const std::uint32_t f : {record.leftFace, record.rightFace})
        {
            const Triangle* t = f == None ? nullptr : &triangles_[f];
            if (t != nullptr &&
                (std::count(t->begin(), t->end(), record.kept) != 1 ||
                 std::count(t->begin(), t->end(), record.removed) != 1 || !onLiveVertices(f)))
            {
                problem = "split record " + std::to_string(index + 1) + " does not fit the mesh";
                break;
            }
        }
        // The break above leaves only the loop over the two faces; this one ends the replay.
        if (!problem.empty())
            break;
    }
    coarsen(level_);
    if (!problem.empty())
        *this = ProgressiveMesh();
    return problem;
}

// Checks sizes and ranges before anything is used as an index, so each later step can rely on the
// earlier ones. Returns an empty string when the parts fit.
std::string ProgressiveMesh::checkWedges() const
{
    const ProgressiveWedges& w = wedges_;
    if (w.corners.empty())
    {
        const bool none = w.vertex.empty() && w.values.empty() && w.records.empty() &&
                          w.pairs.empty() && w.keptWedges.empty() && w.keptValues.empty();
        return none ? "" : "the wedge parts do not match";
    }
    // Held in 64 bits so that the products with the stride below are computed in 64 bits.
    const std::uint64_t count = w.vertex.size();
    if (w.corners.size() != triangles_.size() || w.records.size() != collapses_.size() ||
        w.values.size() != count * w.stride ||
        w.keptValues.size() != std::uint64_t{w.keptWedges.size()} * w.stride)
        return "the wedge parts do not match";
    if (!std::all_of(w.values.begin(), w.values.end(), [](float v) { return std::isfinite(v); }) ||
        !std::all_of(w.keptValues.begin(), w.keptValues.end(),
                     [](float v) { return std::isfinite(v); }))
        return "a wedge value is not finite";
    for (const std::uint32_t v : w.vertex)
    {
        if (v >= positions_.size())
            return "a wedge names a vertex that does not exist";
    }
    for (std::size_t f = 0; f < triangles_.size(); ++f)
    {
        for (int c = 0; c < 3; ++c)
        {
            // Every corner's wedge must belong to the vertex at that corner. Pairs are held to the
            // same rule below, so a split or collapse that changes both together keeps it true.
            if (w.corners[f][c] >= count || w.vertex[w.corners[f][c]] != triangles_[f][c])
                return "face " + std::to_string(f + 1) + " has a corner on no wedge of its vertex";
        }
    }
    // Holds the number, from 1, of the last record that paired each wedge, so it needs no clearing
    // between records. A wedge marked 1 by the first record is free for the second, which looks
    // for 2; 0 means not yet paired.
    std::vector<std::uint32_t> paired(count, 0);
    for (std::size_t index = 0; index < collapses_.size(); ++index)
    {
        const Collapse& record = collapses_[index];
        const auto wrong = [index]
        { return "split record " + std::to_string(index + 1) + " names wedges that do not fit"; };
        const WedgeRecord& at = w.records[index];
        if (at.pairBegin > pairEnd(index) || pairEnd(index) > w.pairs.size() ||
            at.keptBegin > keptEnd(index) || keptEnd(index) > w.keptWedges.size())
            return wrong();
        for (std::size_t p = at.pairBegin; p < pairEnd(index); ++p)
        {
            const auto [r, k] = w.pairs[p];
            if (r >= count || k >= count || w.vertex[r] != record.removed ||
                w.vertex[k] != record.kept)
                return wrong();
            // One-to-one: no other pair of the record shares either end. A wedge belongs to
            // one vertex, so the marks of R's and K's wedges never meet in one array.
            if (paired[r] == index + 1 || paired[k] == index + 1)
                return wrong();
            paired[r] = paired[k] = static_cast<std::uint32_t>(index + 1);
        }
        for (std::size_t k = at.keptBegin; k < keptEnd(index); ++k)
        {
            // A split overwrites the values of these wedges, so they may belong only to the
            // record's kept vertex.
            if (w.keptWedges[k] >= count || w.vertex[w.keptWedges[k]] != record.kept)
                return wrong();
        }
    }
    return "";
}

}  // namespace decimate
