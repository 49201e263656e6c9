// Bytes that describe a small mesh (positions on a coarse lattice, faces on any vertices,
// non-manifold ones included) whose corners pick one of a few value sets of their vertex (a
// normal along an axis, texture coordinates and a colour on a lattice), so that seams, seam
// ends, crossings and seams on borders come often; simplified by the pipeline engine with both
// checkers after every collapse, and its records undone back to the input bit for bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "decimate/check.h"
#include "decimate/decimate.h"
#include "fuzz_support.h"
#include "support/wedge_records.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    IndexedMesh mesh;
    mesh.positions = FuzzGridPositions(input);
    const std::size_t vertices = mesh.positions.size();
    decimate::Options options;
    options.keepBorders = input.byte() % 4 == 0;
    options.maxNormalChange = 10.0 + input.below(171);
    const bool normals = input.byte() % 2 == 0;
    decimate::Wedges wedges;
    wedges.stride = normals ? 9 : 2;
    wedges.normalOffset = normals ? 0 : decimate::None;
    for (std::uint32_t j = 0; j < wedges.stride; ++j)
        wedges.weights.push_back(static_cast<float>(input.below(4)));
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> number;
    const std::size_t faces = input.below(80);
    while (mesh.triangles.size() < faces && !input.empty())
    {
        const auto a = static_cast<std::uint32_t>(input.below(vertices));
        const auto b = static_cast<std::uint32_t>(input.below(vertices));
        const auto c = static_cast<std::uint32_t>(input.below(vertices));
        if (a == b || b == c || a == c)
            continue;
        // Most corners take their vertex's first value set.
        const std::uint8_t pick = input.byte();
        decimate::Triangle corners{};
        const decimate::Triangle t{a, b, c};
        for (int k = 0; k < 3; ++k)
        {
            const std::uint32_t variant = (pick >> (2 * k) & 3) == 3 ? 1 + (pick >> 6) % 2 : 0;
            const auto [at, added] = number.try_emplace(
                {t[k], variant}, static_cast<std::uint32_t>(wedges.vertex.size()));
            if (added)
            {
                wedges.vertex.push_back(t[k]);
                if (normals)
                {
                    std::array<float, 3> n{0, 0, 0};
                    n[variant % 3] = variant == 2 ? -1.0f : 1.0f;
                    wedges.values.insert(wedges.values.end(), n.begin(), n.end());
                }
                const Vec3& p = mesh.positions[t[k]];
                wedges.values.push_back(p.x / 4 + 0.5f * static_cast<float>(variant));
                wedges.values.push_back(p.y / 4);
                if (normals)
                {
                    for (const float channel : {p.z, 0.5f, static_cast<float>(variant) / 2, 1.0f})
                        wedges.values.push_back(channel);
                }
            }
            corners[k] = at->second;
        }
        mesh.triangles.push_back(t);
        wedges.corners.push_back(corners);
    }
    if (mesh.triangles.empty() || !decimate::Validate(mesh).empty())
        return 0;
    if (std::string problem = decimate::ValidateWedges(mesh, wedges); !problem.empty())
        FuzzFailure("the wedges made", problem);
    options.targetFaces = static_cast<std::uint32_t>(input.below(mesh.triangles.size() + 1));
    options.wedges = &wedges;

    const decimate::InputShape shape = decimate::ShapeOf(mesh);
    const decimate::WedgeShape wedgeShape = decimate::ShapeOfWedges(mesh, wedges);
    options.afterCollapse = [&](const decimate::Result& state)
    {
        if (std::string violation = decimate::CheckResult(state, shape); !violation.empty())
            FuzzFailure("a collapse", violation);
        if (std::string violation = decimate::CheckWedges(state, wedgeShape); !violation.empty())
            FuzzFailure("a collapse's wedges", violation);
    };
    decimate::Result result = decimate::Simplify(mesh, options);
    if (std::string violation = decimate::CheckWedges(result, wedgeShape); !violation.empty())
        FuzzFailure("the result's wedges", violation);
    UndoWedgeRecords(result);
    if (result.triangles != mesh.triangles || result.corners != wedges.corners ||
        result.positions != mesh.positions || result.wedgeValues != wedges.values)
        FuzzFailure("undoing the records", "the input did not come back");
    return 0;
}
