#pragma once

#include <cstddef>

#include "mesh/mesh.h"

// What `info` reports about a mesh, as it is read from its file.
struct MeshStats
{
    std::size_t vertices = 0;
    std::size_t faces = 0;
    std::size_t edges = 0;
    std::size_t boundaryEdges = 0;      // edges of one face
    std::size_t nonManifoldEdges = 0;   // edges of three faces or more
    std::size_t components = 0;         // sets of vertices joined by edges, lone vertices included
    long long eulerCharacteristic = 0;  // vertices - edges + faces
    std::size_t splitRecords = 0;
    Vec3 boxMin;  // zero for a mesh without vertices
    Vec3 boxMax;
};

MeshStats ComputeMeshStats(const Mesh& mesh);
