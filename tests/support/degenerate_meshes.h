#pragma once

#include <iterator>
#include <memory>
#include <random>

#include "mesh/mesh.h"
#include "support/fixtures.h"

// The mesh spoilt at random the ways a file may spoil one: vertices with repeated ids,
// faces that repeat a corner, faces listed twice (so edges get three or four faces) and faces
// naming ids that are missing. The same seed gives the same mesh.
inline std::unique_ptr<Mesh> SpoiltMesh(std::unique_ptr<Mesh> mesh, unsigned seed)
{
    std::mt19937 random(seed);
    const int ids = static_cast<int>(mesh->vertices.size());
    std::uniform_int_distribution<int> anyId(1, ids + 1);
    std::uniform_int_distribution<int> extra(0, 4);
    for (int n = extra(random); n > 0; --n)
        mesh->AddVertex(0.1f * static_cast<float>(n), 0.2f, 0.3f, anyId(random));
    for (int n = extra(random) + static_cast<int>(seed % 3); n > 0; --n)
    {
        const int a = anyId(random);
        switch (random() % 4)
        {
            case 0:
                mesh->AddFace(a, a, anyId(random));
                break;
            case 1:
            {
                const Face* f = *std::next(mesh->faces.begin(), random() % mesh->faces.size());
                mesh->AddFace(f->vertices[0]->id, f->vertices[1]->id, f->vertices[2]->id);
                break;
            }
            default:
                mesh->AddFace(a, anyId(random), anyId(random));
                break;
        }
    }
    return mesh;
}

// A spoilt small grid or octahedron.
inline std::unique_ptr<Mesh> DegenerateMesh(unsigned seed)
{
    return SpoiltMesh(seed % 2 == 0 ? OpenGrid(3) : Octahedron(), seed);
}
