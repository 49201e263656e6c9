/*
 * Loads a mesh file into flat arrays by one of two routes, chosen by the file name. Formats of
 * other tools are read as a soup and welded, which leaves the ids empty; other names go through
 * the line reader, which hands the parsed lines to an IndexedTarget in file order. The target
 * turns the file's ids into array indices as it goes, so a face finds only vertices from earlier
 * lines.
 */
#include "io/load_indexed.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "io/import_mesh.h"
#include "io/mesh_formats.h"
#include "io/mesh_reader.h"
#include "io/mesh_soup.h"
#include "mesh/messages.h"

namespace
{

// The lines of a mesh text as flat arrays.
class IndexedTarget : public LineTarget
{
public:
    explicit IndexedTarget(LoadedMesh& loaded) : loaded_(loaded) {}

    void addVertex(const Vec3& position, int id) override
    {
        const auto index = static_cast<std::uint32_t>(loaded_.mesh.positions.size());
        loaded_.mesh.positions.push_back(position);
        loaded_.mesh.ids.push_back(id);
        // emplace keeps the first entry, so a second vertex with id 5 is stored in the arrays, but
        // faces on 5 still go to the first.
        indexOf_.emplace(id, index);
    }
    void addFace(int a, int b, int c) override
    {
        std::array<std::uint32_t, 3> t{};
        const int ids[3] = {a, b, c};
        for (int k = 0; k < 3; ++k)
        {
            const auto found = indexOf_.find(ids[k]);
            if (found == indexOf_.end())
            {
                ++loaded_.droppedFaces;
                return;
            }
            t[k] = found->second;
        }
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
        {
            ++loaded_.droppedFaces;
            return;
        }
        loaded_.mesh.triangles.push_back(t);
    }
    void addSplit(const Vec3&, const Vec3&, const int[4],
                  std::span<const std::pair<int, int>>) override
    {
        ++loaded_.splitRecords;
    }
    void reserveFor(std::size_t faces, std::size_t vertices) override
    {
        // The counts cover only the lines about to be added, so they go on top of what is already
        // held.
        IndexedMesh& mesh = loaded_.mesh;
        mesh.triangles.reserve(mesh.triangles.size() + faces);
        mesh.positions.reserve(mesh.positions.size() + vertices);
        mesh.ids.reserve(mesh.ids.size() + vertices);
        indexOf_.reserve(indexOf_.size() + vertices);
    }

private:
    LoadedMesh& loaded_;
    std::unordered_map<int, std::uint32_t> indexOf_;
};

}  // namespace

bool LoadIndexedMesh(const std::string& path, LoadedMesh& loaded)
{
    // A reused object would otherwise keep its old counters and vertices, since IndexedTarget only
    // adds to them.
    loaded = LoadedMesh();
    if (IsImportedFormat(path))
    {
        MeshSoup soup;
        if (!ImportSoup(path, soup))
            return false;
        loaded.droppedFaces = WeldSoup(soup, loaded.mesh);
        WarnOfImport(path, soup, loaded.droppedFaces);
        return true;
    }
    std::ifstream input(path, std::ios::binary);
    if (!input)
    {
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    IndexedTarget target(loaded);
    return ReadLineText(input, target);
}
