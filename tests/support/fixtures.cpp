/*
 * Builds small meshes in memory, adding the vertices first and then the faces that name them by
 * id, and hands each mesh to the caller as its owner. The octahedron and its holed variant come
 * from one face table in a local helper, so they differ in a single face. The grid works out ids
 * and heights from row and column.
 */
#include "support/fixtures.h"

#include <cmath>

std::unique_ptr<Mesh> LoneTriangle()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0, 0, 0, 1);
    mesh->AddVertex(1, 0, 0, 2);
    mesh->AddVertex(0, 1, 0, 3);
    mesh->AddFace(1, 2, 3);
    return mesh;
}

std::unique_ptr<Mesh> UnitSquare()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0, 0, 0, 1);
    mesh->AddVertex(1, 0, 0, 2);
    mesh->AddVertex(1, 1, 0, 3);
    mesh->AddVertex(0, 1, 0, 4);
    mesh->AddFace(1, 2, 3);
    mesh->AddFace(1, 3, 4);
    return mesh;
}

std::unique_ptr<Mesh> Tetrahedron()
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(0, 0, 0, 1);
    mesh->AddVertex(1, 0, 0, 2);
    mesh->AddVertex(0, 1, 0, 3);
    mesh->AddVertex(0, 0, 1, 4);
    // Neighbouring faces run their shared edge in opposite directions: 2 to 1 here, 1 to 2 in the
    // next face. Turning one face alone would break that.
    mesh->AddFace(1, 3, 2);
    mesh->AddFace(1, 2, 4);
    mesh->AddFace(2, 3, 4);
    mesh->AddFace(3, 1, 4);
    return mesh;
}

namespace
{

// The octahedron's faces, the one left out of the holed octahedron first.
std::unique_ptr<Mesh> OctahedronFaces(bool withFirst)
{
    auto mesh = std::make_unique<Mesh>();
    mesh->AddVertex(1, 0, 0, 1);
    mesh->AddVertex(-1, 0, 0, 2);
    mesh->AddVertex(0, 1, 0, 3);
    mesh->AddVertex(0, -1, 0, 4);
    mesh->AddVertex(0, 0, 1, 5);
    mesh->AddVertex(0, 0, -1, 6);
    const int faces[8][3] = {{1, 3, 5}, {3, 2, 5}, {2, 4, 5}, {4, 1, 5},
                             {3, 1, 6}, {2, 3, 6}, {4, 2, 6}, {1, 4, 6}};
    // Starting at 1 skips (1, 3, 5) alone. Its three edges each belong to another face as well, so
    // the holed mesh keeps all 6 vertices and 12 edges.
    for (int f = withFirst ? 0 : 1; f < 8; ++f)
        mesh->AddFace(faces[f][0], faces[f][1], faces[f][2]);
    return mesh;
}

}  // namespace

std::unique_ptr<Mesh> Octahedron()
{
    return OctahedronFaces(true);
}

std::unique_ptr<Mesh> OctahedronWithHole()
{
    return OctahedronFaces(false);
}

std::unique_ptr<Mesh> OpenGrid(int n)
{
    auto mesh = std::make_unique<Mesh>();
    const auto id = [n](int row, int column) { return 1 + row * (n + 1) + column; };
    for (int row = 0; row <= n; ++row)
    {
        for (int column = 0; column <= n; ++column)
        {
            // n must be at least 1: with 0 this would be 0 / 0.
            const float x = static_cast<float>(column) / static_cast<float>(n);
            const float y = static_cast<float>(row) / static_cast<float>(n);
            const float z = 0.25f * std::sin(3.0f * x) * std::cos(2.0f * y) + 0.1f * x * y;
            mesh->AddVertex(x, y, z, id(row, column));
        }
    }
    for (int row = 0; row < n; ++row)
    {
        for (int column = 0; column < n; ++column)
        {
            const int a = id(row, column);
            const int b = id(row, column + 1);
            const int c = id(row + 1, column + 1);
            const int d = id(row + 1, column);
            // Even cells are cut from a to c, odd ones from b to d. With n = 3 the first cell
            // gives (1, 2, 6) and (1, 6, 5), the next one (2, 3, 6) and (3, 7, 6).
            if ((row + column) % 2 == 0)
            {
                mesh->AddFace(a, b, c);
                mesh->AddFace(a, c, d);
            }
            else
            {
                mesh->AddFace(a, b, d);
                mesh->AddFace(b, c, d);
            }
        }
    }
    return mesh;
}

Edge* EdgeBetween(const Mesh& mesh, int a, int b)
{
    return mesh.FindEdge(mesh.FindVertex(a), mesh.FindVertex(b));
}
