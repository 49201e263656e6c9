#pragma once

#include <cstddef>
#include <string>

#include "cli/quality_options.h"
#include "decimate/asset_simplify.h"
#include "io/asset_mesh.h"

class Progress;

// simplify on an asset: the pipeline engine with the corners' attributes as wedges, so that
// texture coordinates, normals, colours and materials come through with their seams closed.

// True when the file holds what only the asset path keeps: any glTF or GLB, a PLY whose
// vertices carry more than x, y and z, an OBJ with texture coordinates, normals or materials.
// A file that cannot be opened holds nothing (the read that follows says why).
bool HoldsAttributes(const std::string& path);

// Reads the asset with its attributes (ImportAsset); prints one "ERROR: " line naming the
// file and returns false when it cannot be read or holds no face.
bool LoadAsset(const std::string& path, AssetMesh& asset);

// decimate::SimplifyAssetMesh on the asset read from path, with the command line's quality
// options and progress; with records when keepRecords. Prints one "ERROR: " line naming the
// file and returns false when its data cannot be simplified.
bool SimplifyAsset(const std::string& path, AssetMesh&& asset, unsigned target,
                   const QualityOptions& quality, unsigned threads, bool keepRecords,
                   Progress& progress, decimate::AssetRun& run);
