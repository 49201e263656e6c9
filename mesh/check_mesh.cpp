/*
 * Tests a mesh's cross-references against sets and tallies built from its owning lists alone.
 * Construction walks the lists to record which addresses are live and how often faces and edges
 * refer to each other; run then takes the mesh through four checks that share one output stream. A
 * check writes a message and returns false at its first violation, which ends the run. The order
 * counts, since later checks rely on what earlier ones have established. The mesh itself is left
 * unchanged.
 */
#include "mesh/check_mesh.h"

#include <algorithm>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "mesh/mesh.h"

namespace
{

class Checker
{
public:
    explicit Checker(const Mesh& mesh) : mesh_(mesh)
    {
        for (const Vertex* v : mesh.vertices) liveVertices_.insert(v);
        for (const Edge* e : mesh.edges) liveEdges_.insert(e);
        for (const Face* f : mesh.faces)
        {
            liveFaces_.insert(f);
            // The pointer serves only as a map key and is not followed, so an address that is in
            // no list can still be tallied. A face holding one edge in two of its slots counts
            // twice, just as AddFace raises faceCount once per side.
            for (const Edge* e : f->edges) ++holders_[e];
        }
        for (const Edge* e : mesh.edges)
        {
            for (const Face* f : {e->face0, e->face1})
                if (f != nullptr)
                    ++links_[f];
        }
    }

    std::string run()
    {
        std::ostringstream out;
        // checkCounts has to come first: EdgeIndex::find reads the ends of edges it meets, so
        // checkEdges may search the index only once its entries are known to be live.
        // checkVertices reads the ids at the far ends of edges, which checkEdges has by then found
        // live.
        if (checkCounts(out) && checkEdges(out) && checkFaces(out) && checkVertices(out))
            return {};
        return out.str();
    }

private:
    static std::string name(const Vertex* v)
    {
        return v == nullptr ? std::string("none") : std::to_string(v->id);
    }

    static std::string name(const Edge* e)
    {
        return "edge (" + name(e->v0) + ", " + name(e->v1) + ")";
    }

    static std::string name(const Face* f)
    {
        return "face (" + name(f->vertices[0]) + ", " + name(f->vertices[1]) + ", " +
               name(f->vertices[2]) + ")";
    }

    template <class List, class T>
    static bool holds(const List& list, const T* item)
    {
        return std::find(list.begin(), list.end(), item) != list.end();
    }

    bool checkCounts(std::ostringstream& out)
    {
        if (mesh_.vertexCount != static_cast<int>(mesh_.vertices.size()))
        {
            out << "vertexCount " << mesh_.vertexCount << " but " << mesh_.vertices.size()
                << " live vertices";
            return false;
        }
        for (const auto& [id, v] : mesh_.vertexIndex)
        {
            // The live test must stay on the left: it compares addresses only, and v->id is read
            // just for a vertex that passes it.
            if (!liveVertices_.count(v) || v->id != id)
            {
                out << "vertexIndex entry " << id << " names no live vertex of that id";
                return false;
            }
        }
        bool fine = true;
        // forEach returns nothing, so the outcome travels out through fine; returning false from
        // the visitor only stops the walk at the first bad entry.
        mesh_.edgeIndex.forEach(
            [&](const Edge* e)
            {
                if (liveEdges_.count(e))
                    return true;
                out << "edgeIndex entry names no live edge";
                fine = false;
                return false;
            });
        return fine;
    }

    bool checkEdges(std::ostringstream& out)
    {
        std::uint64_t lastSerial = 0;
        bool first = true;
        for (const Edge* e : mesh_.edges)
        {
            if (!liveVertices_.count(e->v0) || !liveVertices_.count(e->v1))
            {
                out << name(e) << " has an end that is not a live vertex";
                return false;
            }
            // Serials must rise strictly, but gaps are allowed: 0, 3, 7 passes and 0, 3, 3 does
            // not. The first flag is needed because serials start at 0, and that edge would
            // otherwise fail as 0 <= 0.
            if (!first && e->serial <= lastSerial)
            {
                out << name(e) << " breaks the creation order of the edges list";
                return false;
            }
            first = false;
            lastSerial = e->serial;
            // The search uses the directed pair, unlike Mesh::FindEdge, which also tries the
            // reverse. An edge entered only as (v1, v0) therefore fails, as does a second edge
            // with the same directed ends, for which the first is found.
            if (mesh_.edgeIndex.find({e->v0, e->v1}) != e)
            {
                out << name(e) << " is not in edgeIndex under its ends";
                return false;
            }
            if (!holds(e->v0->edges, e) || !holds(e->v1->edges, e))
            {
                out << name(e) << " is missing from the edges list of an end";
                return false;
            }
            if (e->face0 == nullptr)
            {
                out << name(e) << " has no face0";
                return false;
            }
            // An edge that no face holds has no entry in the map, where at would throw, so it
            // counts as 0.
            const int holders = holders_.count(e) ? holders_.at(e) : 0;
            if (e->faceCount != holders)
            {
                out << name(e) << " has faceCount " << e->faceCount << " but " << holders
                    << " faces hold it";
                return false;
            }
            if (e->faceCount == 1 && e->face1 != nullptr)
            {
                out << name(e) << " has one face but face1 is set";
                return false;
            }
            for (const Face* f : {e->face0, e->face1})
            {
                if (f == nullptr)
                    continue;
                if (!liveFaces_.count(f) ||
                    std::find(std::begin(f->edges), std::end(f->edges), e) == std::end(f->edges))
                {
                    out << name(e) << " refers to a face that does not hold it";
                    return false;
                }
            }
        }
        // Each edge is found under its ends, so a further entry is one that no lookup reaches: an
        // edge entered twice, or left under ends it no longer has.
        if (mesh_.edgeIndex.size() != mesh_.edges.size())
        {
            out << "edgeIndex holds " << mesh_.edgeIndex.size() << " entries for "
                << mesh_.edges.size() << " edges";
            return false;
        }
        return true;
    }

    bool checkFaces(std::ostringstream& out)
    {
        for (const Face* f : mesh_.faces)
        {
            for (int k = 0; k < 3; ++k)
            {
                const Vertex* a = f->vertices[k];
                const Vertex* b = f->vertices[(k + 1) % 3];
                const Edge* e = f->edges[k];
                // Corner b needs no live test here: it is only compared by address in this turn,
                // and it takes its own turn as a, corner 0 being the b of k = 2.
                if (!liveVertices_.count(a))
                {
                    out << name(f) << " has a corner that is not a live vertex";
                    return false;
                }
                // Either direction is accepted because neighbouring faces share one edge: AddFace
                // finds it through FindEdge even when the second face runs it from b to a.
                if (!liveEdges_.count(e) ||
                    !((e->v0 == a && e->v1 == b) || (e->v0 == b && e->v1 == a)))
                {
                    out << name(f) << " edge " << k << " does not join corners " << k << " and "
                        << (k + 1) % 3;
                    return false;
                }
                if (!holds(a->faces, f))
                {
                    out << name(f) << " is missing from the faces list of corner " << k;
                    return false;
                }
                // With faces F1, F2 and F3 added to one edge in that order, its slots end up
                // holding F1 and F3. F2 is then in neither, so the test applies only up to two
                // faces.
                if (e->faceCount <= 2 && e->face0 != f && e->face1 != f)
                {
                    out << name(f) << " is not referred to by its " << name(e);
                    return false;
                }
            }
            // A third face on an edge overwrites the second slot, so the faces of an edge with
            // more than two faces cannot keep an exact link count.
            const bool crowded = f->edges[0]->faceCount > 2 || f->edges[1]->faceCount > 2 ||
                                 f->edges[2]->faceCount > 2;
            const int links = links_.count(f) ? links_.at(f) : 0;
            if (!crowded && f->linkCount != links)
            {
                out << name(f) << " has linkCount " << f->linkCount << " but " << links
                    << " edge slots refer to it";
                return false;
            }
        }
        return true;
    }

    bool checkVertices(std::ostringstream& out)
    {
        for (const Vertex* v : mesh_.vertices)
        {
            for (const Edge* e : v->edges)
            {
                if (!liveEdges_.count(e) || (e->v0 != v && e->v1 != v))
                {
                    out << "vertex " << v->id << " lists an edge that does not end at it";
                    return false;
                }
            }
            for (const Face* f : v->faces)
            {
                if (!liveFaces_.count(f) ||
                    std::find(std::begin(f->vertices), std::end(f->vertices), v) ==
                        std::end(f->vertices))
                {
                    out << "vertex " << v->id << " lists a face that does not use it";
                    return false;
                }
            }
            // A cache not marked valid is ignored, since sortedNeighbourIds rebuilds it before
            // use.
            if (v->neighbourIdsValid &&
                std::vector<int>(v->neighbourIds.begin(), v->neighbourIds.end()) != neighbourIds(v))
            {
                out << "vertex " << v->id << " has a stale cache of its neighbour ids";
                return false;
            }
        }
        return true;
    }

    // Works the ids out afresh from the edges, because sortedNeighbourIds would hand back the very
    // cache being tested. Sorting comes first as unique drops only adjacent repeats: far ends 7,
    // 3, 7 become 3, 7, 7 and then 3, 7.
    static std::vector<int> neighbourIds(const Vertex* v)
    {
        std::vector<int> ids;
        for (const Edge* e : v->edges) ids.push_back(e->otherEnd(v)->id);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    }

    const Mesh& mesh_;
    // These sets and the tallies below are a snapshot from construction, so the mesh must not
    // change before run has finished.
    std::unordered_set<const Vertex*> liveVertices_;
    std::unordered_set<const Edge*> liveEdges_;
    std::unordered_set<const Face*> liveFaces_;
    std::unordered_map<const Edge*, int> holders_;
    std::unordered_map<const Face*, int> links_;
};

}  // namespace

std::string CheckMesh(const Mesh& mesh)
{
    return Checker(mesh).run();
}
