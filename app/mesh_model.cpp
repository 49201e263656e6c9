#include "app/mesh_model.h"

#include <cstdio>
#include <fstream>

#include "io/mesh_reader.h"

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

    std::ifstream input(fileName);
    if (!input)
    {
        std::printf("Error opening file%s", fileName.c_str());
        std::fflush(stdout);
        return;
    }
    ReadMeshText(input, *mesh);
    mesh->CenterAtOrigin();
    mesh->ScaleToSize(ModelSize);
}
