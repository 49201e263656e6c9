#include "io/pm_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "mesh/mesh.h"

namespace
{

// How many temporary names a save tries before it gives up; a name is taken only by another
// save running at the same time or by one that was killed before it could clean up.
constexpr int TemporaryNameAttempts = 100;

void report(const char* format, const std::string& path)
{
    std::printf(format, path.c_str());
    std::fflush(stdout);
}

// Creates a temporary file beside the path that no one else is writing ("x": the open fails
// rather than reuse an existing file). Returns none when no such file can be created.
std::FILE* openTemporary(const std::string& path, std::string& temporary)
{
    for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt)
    {
        temporary = path + ".tmp" + std::to_string(attempt);
        if (std::FILE* file = std::fopen(temporary.c_str(), "wx"))
            return file;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

// Writes the whole text; false as soon as the stream reports an error.
bool writeText(std::FILE* file, const Mesh& mesh)
{
    for (const auto& [id, vertex] : mesh.vertexIndex)
    {
        const Vec3& p = vertex->position;
        if (std::fprintf(file, "Vertex %d  %f %f %f\n", id, static_cast<double>(p.x),
                         static_cast<double>(p.y), static_cast<double>(p.z)) < 0)
            return false;
    }

    int number = 0;
    for (const Face* face : mesh.faces)
    {
        if (std::fprintf(file, "Face %d %d %d %d\n", ++number, face->vertices[0]->id,
                         face->vertices[1]->id, face->vertices[2]->id) < 0)
            return false;
    }

    for (const VSplit* split : mesh.splits)
    {
        const Vec3& r = split->removedPosition;
        const Vec3& k = split->keptPosition;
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

void WriteProgressiveMesh(const Mesh& mesh)
{
    WriteProgressiveMesh(mesh, ProgressiveMeshFile);
}

void WriteProgressiveMesh(const Mesh& mesh, const std::string& path)
{
    std::string temporary;
    std::FILE* file = openTemporary(path, temporary);
    if (file == nullptr)
    {
        report("ERROR: Cannot open %s for writing\n", path);
        return;
    }

    // The data must be on disk before the rename makes it the file, or a crash could leave an
    // empty file in place of the old one.
    bool written = writeText(file, mesh) && std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    written = std::fclose(file) == 0 && written;
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0)
        return;

    std::remove(temporary.c_str());
    report("ERROR: Failed writing %s\n", path);
}
