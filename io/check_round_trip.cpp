/*
 * Saves a mesh, reads the file back and reports the first difference as text, or an empty string
 * when there is none. CheckRoundTrip first matches the file's line counts against what the reader
 * took, then compares vertices, faces and splits. The helpers share one stream: whichever fails
 * writes its message there and returns false, which stops the later checks.
 */
#include "io/check_round_trip.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "io/mesh_reader.h"
#include "io/pm_writer.h"
#include "mesh/mesh.h"

namespace
{

// Bitwise equality, so that NaN is compared like any other value.
bool Same(const Vec3& a, const Vec3& b)
{
    // By their bits 0 and -0 differ, so a lost sign of zero counts as a difference.
    const auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z);
}

std::string Text(const Vec3& p)
{
    std::ostringstream out;
    // Nine significant digits tell any two different floats apart, so two unequal positions do not
    // print alike in a message.
    out.precision(9);
    out << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    return out.str();
}

// The form in which a ring is expected back: its empty elements are left out, and a ring of only
// empty elements becomes an empty ring.
Ring WrittenRing(const Ring& ring)
{
    Ring kept;
    for (const RingElement& element : ring)
    {
        if (!element.empty())
            kept.insert(element);
    }
    return kept;
}

// Counts the lines of each kind; false with a message for a line of any other kind.
bool CountLines(const std::string& path, std::size_t counts[3], std::ostringstream& out)
{
    // Adds to the caller's counts, which must start at zero. Binary mode keeps the line ends as
    // they are in the file.
    std::ifstream input(path, std::ios::binary);
    std::string line;
    std::size_t number = 0;
    while (std::getline(input, line))
    {
        ++number;
        const char* const kinds[3] = {"Vertex ", "Face ", "VSplit "};
        bool known = false;
        for (int k = 0; k < 3 && !known; ++k)
        {
            // The trailing space is part of the prefix, so a longer word that merely starts with
            // "Face" does not match. An empty line matches no kind and is reported, while the
            // newline ending the last line does not produce one.
            if (line.starts_with(kinds[k]))
            {
                ++counts[k];
                known = true;
            }
        }
        if (!known)
        {
            out << "line " << number << " of the saved file is of no known kind: " << line;
            return false;
        }
    }
    return true;
}

bool CompareVertices(const Mesh& mesh, const Mesh& loaded, std::ostringstream& out)
{
    // With equal sizes, finding every saved id in the loop below also shows that the loaded mesh
    // has no extra one.
    if (loaded.vertexIndex.size() != mesh.vertexIndex.size())
    {
        out << mesh.vertexIndex.size() << " vertices saved but " << loaded.vertexIndex.size()
            << " read back";
        return false;
    }
    for (const auto& [id, vertex] : mesh.vertexIndex)
    {
        const Vertex* copy = loaded.FindVertex(id);
        if (copy == nullptr)
        {
            out << "vertex " << id << " is not read back";
            return false;
        }
        // The expected value is the position passed through AsWrittenInText, not the one in
        // memory, so a change made by that step is not reported as a difference.
        if (!Same(copy->position, AsWrittenInText(vertex->position)))
        {
            out << "vertex " << id << " at " << Text(vertex->position) << " is read back at "
                << Text(copy->position);
            return false;
        }
    }
    return true;
}

bool CompareFaces(const Mesh& mesh, const Mesh& loaded, std::ostringstream& out)
{
    // The loop below tests only the saved list's end, so the lists must be equally long before
    // both iterators advance together.
    if (loaded.faces.size() != mesh.faces.size())
    {
        out << mesh.faces.size() << " faces saved but " << loaded.faces.size() << " read back";
        return false;
    }
    std::size_t number = 0;
    for (auto a = mesh.faces.begin(), b = loaded.faces.begin(); a != mesh.faces.end(); ++a, ++b)
    {
        ++number;
        for (int k = 0; k < 3; ++k)
        {
            const Vertex* corner = (*a)->vertices[k];
            const Vertex* copy = (*b)->vertices[k];
            // Order matters, both of the faces and of the corners within one: a face saved as 1,
            // 2, 3 and read back as 2, 3, 1 fails at corner 0.
            if (copy->id != corner->id || !Same(copy->position, AsWrittenInText(corner->position)))
            {
                out << "face " << number << " corner " << k << " is vertex " << corner->id << " at "
                    << Text(corner->position) << " but reads back as vertex " << copy->id << " at "
                    << Text(copy->position);
                return false;
            }
        }
    }
    return true;
}

// Compares the records pairwise in list order, so the same records in another order fail.
bool CompareSplits(const Mesh& mesh, const Mesh& loaded, std::ostringstream& out)
{
    if (loaded.splits.size() != mesh.splits.size())
    {
        out << mesh.splits.size() << " split records saved but " << loaded.splits.size()
            << " read back";
        return false;
    }
    std::size_t number = 0;
    for (auto a = mesh.splits.begin(), b = loaded.splits.begin(); a != mesh.splits.end(); ++a, ++b)
    {
        ++number;
        const VSplit& s = **a;
        const VSplit& t = **b;
        // Ids must match exactly, while positions and the ring are compared with their expected
        // written forms.
        if (!Same(t.removedPosition, AsWrittenInText(s.removedPosition)) ||
            !Same(t.keptPosition, AsWrittenInText(s.keptPosition)) || t.removedId != s.removedId ||
            t.keptId != s.keptId || t.leftId != s.leftId || t.rightId != s.rightId ||
            t.ring != WrittenRing(s.ring))
        {
            out << "split record " << number << " (removing " << s.removedId << ", keeping "
                << s.keptId << ") does not read back the same";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string CheckRoundTrip(const Mesh& mesh, const std::string& path)
{
    std::ostringstream out;
    WriteProgressiveMesh(mesh, path);

    Mesh loaded;
    {
        // The block closes this stream before CountLines opens the file again.
        std::ifstream input(path);
        if (!input)
            return "the saved file " + path + " cannot be opened";
        ReadMeshText(input, loaded);
    }

    std::size_t counts[3] = {0, 0, 0};
    if (!CountLines(path, counts, out))
        return out.str();
    // Catches lines the reader passed over: 8 "Vertex " lines with only 7 vertices loaded are
    // reported here, before any comparison with the original mesh.
    if (counts[0] != loaded.vertices.size() || counts[1] != loaded.faces.size() ||
        counts[2] != loaded.splits.size())
    {
        out << "the file holds " << counts[0] << " vertex, " << counts[1] << " face and "
            << counts[2] << " split lines but the reader took " << loaded.vertices.size() << ", "
            << loaded.faces.size() << " and " << loaded.splits.size();
        return out.str();
    }
    // The && chain stops at the first failure, so the stream holds a single message.
    if (CompareVertices(mesh, loaded, out) && CompareFaces(mesh, loaded, out) &&
        CompareSplits(mesh, loaded, out))
        return {};
    return out.str();
}
