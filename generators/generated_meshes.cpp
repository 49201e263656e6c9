/*
 * Builds meshes from formulas or by refining another mesh. FoldedGrid, DoubleCone and Strip add
 * all their vertices first and then name them by id in AddFace, so the numbering must be the same
 * in both passes. Subdivided instead copies its input into a triangle soup, refines it there and
 * builds a mesh only at the end.
 */
#include "generators/generated_meshes.h"

#include <cmath>

#include "generators/triangle_soup.h"

std::unique_ptr<Mesh> FoldedGrid(int n)
{
    auto mesh = std::make_unique<Mesh>();
    // Ids run row by row from 1: with n = 2 a row holds 3 vertices, so row 1, column 2 is id 6.
    const auto id = [n](int row, int column) { return 1 + row * (n + 1) + column; };
    for (int row = 0; row <= n; ++row)
    {
        for (int column = 0; column <= n; ++column)
        {
            mesh->AddVertex(static_cast<float>(column), static_cast<float>(row),
                            static_cast<float>(column % 2) + 0.5f * static_cast<float>(row % 2),
                            id(row, column));
        }
    }
    for (int row = 0; row < n; ++row)
    {
        for (int column = 0; column < n; ++column)
        {
            mesh->AddFace(id(row, column), id(row, column + 1), id(row + 1, column + 1));
            mesh->AddFace(id(row, column), id(row + 1, column + 1), id(row + 1, column));
        }
    }
    return mesh;
}

std::unique_ptr<Mesh> Subdivided(const Mesh& mesh, int levels)
{
    TriangleSoup soup = SoupOf(mesh);
    // Each level multiplies the faces by 4, so two levels turn 12 faces into 192; zero levels give
    // a copy renumbered from 1.
    for (int level = 0; level < levels; ++level) soup = Subdivide(soup);
    return MeshOf(soup);
}

std::unique_ptr<Mesh> DoubleCone(int spokes)
{
    auto mesh = std::make_unique<Mesh>();
    for (int k = 0; k < spokes; ++k)
    {
        const double angle = 2.0 * M_PI * k / spokes;
        mesh->AddVertex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)),
                        0.0f, k + 1);
    }
    const int top = spokes + 1;
    const int bottom = spokes + 2;
    mesh->AddVertex(0.0f, 0.0f, 1.0f, top);
    mesh->AddVertex(0.0f, 0.0f, -1.0f, bottom);
    for (int k = 0; k < spokes; ++k)
    {
        const int a = k + 1;
        // Closes the rim: with 6 spokes, k = 5 joins vertex 6 to vertex 1.
        const int b = (k + 1) % spokes + 1;
        mesh->AddFace(a, b, top);
        // The rim edge runs the other way than in the upper face, so that the lower one faces
        // outward too.
        mesh->AddFace(b, a, bottom);
    }
    return mesh;
}

std::unique_ptr<Mesh> Strip(int columns, int firstId, int step, int otherFirstId, int otherStep)
{
    auto mesh = std::make_unique<Mesh>();
    // The two id ranges must not meet, as faces find their corners by id alone.
    const auto lower = [&](int column) { return firstId + column * step; };
    const auto upper = [&](int column) { return otherFirstId + column * otherStep; };
    for (int column = 0; column < columns; ++column)
    {
        const auto x = static_cast<float>(column);
        const float z = 0.25f * static_cast<float>(column % 3);
        mesh->AddVertex(x, 0.0f, z, lower(column));
        mesh->AddVertex(x, 1.0f, -z, upper(column));
    }
    // A cell needs the next column as well: 4 columns give 8 vertices and 6 faces, 1 column gives
    // no face.
    for (int column = 0; column + 1 < columns; ++column)
    {
        mesh->AddFace(lower(column), lower(column + 1), upper(column + 1));
        mesh->AddFace(lower(column), upper(column + 1), upper(column));
    }
    return mesh;
}
