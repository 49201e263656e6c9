#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/check_mesh.h"
#include "mesh/mesh.h"

// What two meshes must share to count as the same mesh, by vertex id: the positions, the faces
// as id triples turned to start at their smallest id (a rotation keeps the orientation), and the
// edges as id pairs. Memory order (list order, edge directions) is left out: a split re-creates
// faces at the end of the face list, and a file read back builds its edges afresh.
struct MeshSnapshot
{
    std::map<int, Vec3> positions;
    std::multiset<std::array<int, 3>> faces;
    std::multiset<std::pair<int, int>> edges;
    std::size_t vertexCount = 0;  // the vertices list, which may hold vertices no id reaches
};

MeshSnapshot TakeSnapshot(const Mesh& mesh);

// How far positions may be off. The default demands equal bits; otherwise each coordinate of
// the expected position, passed through map, may differ by absolute + relative * |coordinate|.
struct PositionTolerance
{
    double absolute = 0.0;
    double relative = 0.0;
    std::function<Vec3(const Vec3&)> map = [](const Vec3& p) { return p; };
};

// The first difference between the two meshes, or "" when they are the same mesh: first in the
// counts, ids, faces and edges, then in the positions.
std::string MeshDifference(const MeshSnapshot& expected, const MeshSnapshot& actual,
                           const PositionTolerance& tolerance = {});

// The corner ids of each face, in the order of the face list.
std::vector<std::array<int, 3>> FaceCorners(const Mesh& mesh);

// Every record of the mesh in memory order, with position bits and the link counts: equal text
// means the same lists, the same edge directions and the same floats, bit for bit.
std::string DescribeRecords(const Mesh& mesh);

// A split record with its position bits, ids and ring.
std::string DescribeSplit(const VSplit& split);

// Splits records off until none is left. With checkEvery 0 nothing is checked and a split that
// fails is passed over; otherwise a failed split is a problem and check runs after every
// checkEvery-th split and at the end. Returns the first problem, or "".
std::string SplitAll(Mesh& mesh, std::size_t checkEvery,
                     const std::function<std::string(const Mesh&)>& check = CheckMesh);
