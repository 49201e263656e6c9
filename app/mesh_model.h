#pragma once

#include <memory>
#include <string>

#include "mesh/mesh.h"

// The loaded model the viewer draws: it owns its mesh and carries the two drawing switches.
class MeshModel
{
public:
    explicit MeshModel(const std::string& fileName);

    // Replaces the mesh by a new one read from the file and normalised to a bounding-box
    // diagonal of ModelSize around the mean of its vertices. A file that cannot be opened
    // leaves an empty mesh and prints "Error opening file" followed by the name; a file too
    // large for memory leaves an empty mesh after the reader's message.
    void Load(const std::string& fileName);

    bool drawFaces = false;
    bool drawWireframe = false;
    std::unique_ptr<Mesh> mesh;
};

// The diagonal every loaded model is scaled to.
inline constexpr float ModelSize = 12.0f;

extern MeshModel* currentModel;
