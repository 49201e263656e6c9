#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decimate/progressive.h"
#include "io/asset_mesh.h"

// Progressive meshes that keep an asset's attributes: the level of a progressive mesh (or of a
// simplification's result) as an asset, and the binary file `.mlpm` that holds a progressive
// mesh with its wedges, its records and the asset's tables (layout in README.md, "Progressive
// asset format").
namespace decimate
{

// The level as an asset: the tables as given; the live vertices in input order (a vertex of no
// face included, as the import keeps one); the live faces in input order with their material
// and part (faceMaterial and facePart hold one per input face); and the wedges their corners
// use, numbered in the order the corners first use them, two wedges of one vertex with bitwise
// equal values made one (as BuildAssetMesh welds them, so a caller that split a wedge between
// materials gets it back whole). Without wedges, each vertex gets one wedge with no values.
// Assumes the tables' layout has the wedges' stride (0 without wedges).
AssetMesh AssetOfLevel(const ProgressiveMesh& mesh, const AssetTables& tables,
                       const std::vector<std::uint32_t>& faceMaterial,
                       const std::vector<std::uint32_t>& facePart);
AssetMesh AssetOfLevel(const Result& result, const AssetTables& tables,
                       const std::vector<std::uint32_t>& faceMaterial,
                       const std::vector<std::uint32_t>& facePart);

// What a `.mlpm` file holds.
struct ProgressiveAsset
{
    AssetTables tables;
    std::vector<std::uint32_t> faceMaterial;  // per input face, NoIndex for none
    std::vector<std::uint32_t> facePart;      // per input face, NoIndex for none
    ProgressiveMesh mesh;                     // at its coarsest level
};

// The file's bytes for the mesh at its current level and the collapses in force there (so that
// its coarsest level is this one and its finest the input), with the asset's tables and each
// input face's material and part. Assumes the tables fit the mesh (as AssetOfLevel does).
std::string EncodeProgressiveAsset(const ProgressiveMesh& mesh, const AssetTables& tables,
                                   const std::vector<std::uint32_t>& faceMaterial,
                                   const std::vector<std::uint32_t>& facePart);

// Reads the bytes into the asset (overwritten), checking every length against the bytes left
// before it takes room and every index against what it names; "" on success, else the problem
// in words (the asset is then empty). Bytes after the last record are refused.
std::string DecodeProgressiveAsset(std::string_view bytes, ProgressiveAsset& asset);

// Writes the file atomically; one "ERROR: " line naming it and false on failure.
bool WriteProgressiveAsset(const std::string& path, const ProgressiveMesh& mesh,
                           const AssetTables& tables,
                           const std::vector<std::uint32_t>& faceMaterial,
                           const std::vector<std::uint32_t>& facePart);

// Reads the file; one "ERROR: Cannot read PATH: ..." line and false when it cannot be read or is
// not a sound progressive asset.
bool ReadProgressiveAsset(const std::string& path, ProgressiveAsset& asset);

// True when the name ends in ".mlpm", in any case.
bool IsProgressiveAssetName(const std::string& path);

}  // namespace decimate
