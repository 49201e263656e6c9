/*
 * Saves a mesh as lines of text in a fixed order: vertices, faces and then, if asked for, the
 * vertex-split records with their rings. The two WriteProgressiveMesh overloads end in
 * WriteMeshText, which hands WriteThroughTemporary a callback that runs WriteText on the open
 * stream, then turns the outcome into a message and a bool. AsWrittenInText puts a position
 * through the same number format, so that a caller can learn what the saved text will give back.
 */
#include "io/pm_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io/atomic_file.h"
#include "mesh/mesh.h"
#include "mesh/messages.h"

namespace
{

// Writes the whole text; false as soon as the stream reports an error.
bool WriteText(std::FILE* file, const Mesh& mesh, const PositionMap& map, bool withSplits)
{
    // An empty std::function throws when called, so the map is tested before it is used.
    const auto moved = [&map](const Vec3& p) { return map ? map(p) : p; };
    for (const auto& [id, vertex] : mesh.vertexIndex)
    {
        const Vec3 p = moved(vertex->position);
        if (std::fprintf(file, "Vertex %d  %f %f %f\n", id, static_cast<double>(p.x),
                         static_cast<double>(p.y), static_cast<double>(p.z)) < 0)
            return false;
    }

    // The number is a running count from 1 in the order of mesh.faces; nothing of the face itself
    // goes into it.
    int number = 0;
    for (const Face* face : mesh.faces)
    {
        if (std::fprintf(file, "Face %d %d %d %d\n", ++number, face->vertices[0]->id,
                         face->vertices[1]->id, face->vertices[2]->id) < 0)
            return false;
    }

    if (!withSplits)
        return true;
    for (const VSplit* split : mesh.splits)
    {
        // Both positions go through the map, as the vertices did, so that the records stay in the
        // same frame as the lines above.
        const Vec3 r = moved(split->removedPosition);
        const Vec3 k = moved(split->keptPosition);
        if (std::fprintf(file, "VSplit %f %f %f %f %f %f %d %d %d %d ", static_cast<double>(r.x),
                         static_cast<double>(r.y), static_cast<double>(r.z),
                         static_cast<double>(k.x), static_cast<double>(k.y),
                         static_cast<double>(k.z), split->removedId, split->keptId, split->leftId,
                         split->rightId) < 0)
            return false;
        for (const RingElement& element : split->ring)
        {
            // A one-id element (a face that repeated a corner) is written with its id twice,
            // which reads back as the same one-id element. An empty element (a face whose
            // corners were all the removed vertex) has no written form and is left out.
            if (element.empty())
                continue;
            if (std::fprintf(file, "| %d %d ", *element.begin(), *element.rbegin()) < 0)
                return false;
        }
        if (std::fputs("\n", file) < 0)
            return false;
    }
    return true;
}

}  // namespace

bool WriteProgressiveMesh(const Mesh& mesh)
{
    return WriteProgressiveMesh(mesh, ProgressiveMeshFile);
}

bool WriteProgressiveMesh(const Mesh& mesh, const std::string& path)
{
    return WriteMeshText(mesh, path, {}, true);
}

bool WriteMeshText(const Mesh& mesh, const std::string& path, const PositionMap& map,
                   bool withSplits)
{
    const AtomicWriteOutcome outcome = WriteThroughTemporary(
        path, [&](std::FILE* file) { return WriteText(file, mesh, map, withSplits); });
    switch (outcome.status)
    {
        case AtomicWriteStatus::Written:
            return true;
        case AtomicWriteStatus::CannotOpen:
            Say("ERROR: Cannot open %s for writing\n", path.c_str());
            return false;
        case AtomicWriteStatus::Failed:
            break;
    }
    Say("ERROR: Failed writing %s\n", path.c_str());
    return false;
}

Vec3 AsWrittenInText(const Vec3& p)
{
    // Six decimals are kept: 0.1234567 comes back as 0.123457 and 0.0000001 as 0. The longest
    // finite text, a sign, 39 digits, the point and six decimals, is 47 characters and fits the
    // buffer.
    const auto written = [](float value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
        return std::strtof(text, nullptr);
    };
    return {written(p.x), written(p.y), written(p.z)};
}
