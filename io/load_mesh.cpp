/*
 * Fills a mesh from a named file, then moves it into the model frame. LoadMesh normalises only
 * after ReadMeshFile has succeeded, so a failed read leaves the caller's Normalisation as it was.
 */
#include "io/load_mesh.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "io/import_mesh.h"
#include "io/mesh_formats.h"
#include "io/mesh_reader.h"
#include "mesh/messages.h"

Vec3 Normalisation::ToFile(const Vec3& p) const
{
    // Rounding can carry a position of a mesh that spans nearly all of float just beyond it.
    static constexpr double Largest = std::numeric_limits<float>::max();
    // Undoes the steps in reverse, in double because factor is one. With prescale 0.5, centroid 3
    // and factor 2, a file coordinate 10 became (10 * 0.5 - 3) * 2 = 4, and 4 / 2 + 3 = 5, over
    // 0.5, gives 10 again.
    const auto back = [this](float value, float offset) {
        return static_cast<float>(
            std::clamp((value / factor + offset) / prescale, -Largest, Largest));
    };
    return {back(p.x, centroid.x), back(p.y, centroid.y), back(p.z, centroid.z)};
}

Normalisation Normalise(Mesh& mesh, float size)
{
    Normalisation applied;
    // Centring comes before scaling because ToFile divides by the factor first.
    const Centring centring = mesh.CenterAtOrigin();
    applied.prescale = centring.prescale;
    applied.centroid = centring.mean;
    applied.factor = mesh.ScaleToSize(size);
    return applied;
}

bool ReadMeshFile(const std::string& fileName, Mesh& mesh)
{
    if (IsImportedFormat(fileName))
        return ImportMesh(fileName, mesh);
    std::ifstream input(fileName);
    if (!input)
    {
        Say("Error opening file%s", fileName.c_str());
        return false;
    }
    return ReadMeshText(input, mesh);
}

bool LoadMesh(const std::string& fileName, Mesh& mesh, float size, Normalisation* applied)
{
    if (!ReadMeshFile(fileName, mesh))
        return false;
    const Normalisation normalisation = Normalise(mesh, size);
    if (applied != nullptr)
        *applied = normalisation;
    return true;
}
