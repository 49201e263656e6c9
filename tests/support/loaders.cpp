// Kept apart from the built-in fixtures so that test programs that only build meshes in memory
// do not link the reader.
#include <fstream>
#include <sstream>

#include "app/mesh_model.h"
#include "io/mesh_reader.h"
#include "support/fixtures.h"

std::unique_ptr<Mesh> ReadMeshFile(const std::string& path)
{
    auto mesh = std::make_unique<Mesh>();
    std::ifstream input(path);
    ReadMeshText(input, *mesh);
    return mesh;
}

std::unique_ptr<Mesh> LoadModelFile(const std::string& path)
{
    MeshModel model(path);
    return std::move(model.mesh);
}

std::unique_ptr<Mesh> MeshFromText(const std::string& text)
{
    auto mesh = std::make_unique<Mesh>();
    std::istringstream input(text);
    ReadMeshText(input, *mesh);
    return mesh;
}
