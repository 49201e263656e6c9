#include "app/mesh_model.h"

#include "io/load_mesh.h"

MeshModel* currentModel = nullptr;

MeshModel::MeshModel(const std::string& fileName)
{
    Load(fileName);
}

void MeshModel::Load(const std::string& fileName)
{
    // The new mesh is installed before the file is opened, so a failed open leaves an empty
    // mesh, never a stale one.
    mesh.reset();
    mesh = std::make_unique<Mesh>();
    // Part of a file too large for memory is no model to work on.
    if (!LoadMesh(fileName, *mesh, ModelSize))
        mesh = std::make_unique<Mesh>();
}
