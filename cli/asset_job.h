#pragma once

#include <cstddef>
#include <string>

#include "cli/quality_options.h"
#include "decimate/decimate.h"
#include "decimate/progressive.h"
#include "io/asset_mesh.h"

class Progress;

// simplify on an asset: the pipeline engine with the corners' attributes as wedges, so that
// texture coordinates, normals, colours and materials come through with their seams closed.

// True when the file holds what only the asset path keeps: any glTF or GLB, a PLY whose
// vertices carry more than x, y and z, an OBJ with texture coordinates, normals or materials.
// A file that cannot be opened holds nothing (the read that follows says why).
bool HoldsAttributes(const std::string& path);

// What a run on an asset gives: the simplified asset and the figures of the report.
struct AssetRun
{
    AssetMesh output;
    std::size_t startFaces = 0;
    std::size_t startVertices = 0;
    std::size_t collapses = 0;
    std::size_t engineWedges = 0;  // wedges after the split by material and part
    decimate::StopReason stopReason = decimate::StopReason::NoCollapseLeft;
    double errorReached = 0.0;  // in the input's units
    double diagonal = 0.0;
    // Asked for: keep the records, for a progressive asset. Then the run's progressive mesh at
    // its coarsest level, and each input face's material and part.
    bool keepRecords = false;
    decimate::ProgressiveMesh progressive;
    std::vector<std::uint32_t> faceMaterial;
    std::vector<std::uint32_t> facePart;
};

// Reads the asset with its attributes (ImportAsset); prints one "ERROR: " line naming the
// file and returns false when it cannot be read or holds no face.
bool LoadAsset(const std::string& path, AssetMesh& asset);

// Simplifies the asset read from path to the target with its attributes weighed as quality
// says, and keeps the result in run.output: the live faces in input order with their materials
// and parts, the live vertices and wedges numbered in the order the faces first name them
// (wedges of one vertex left with equal values are one), the tables as read. The engine's
// wedges split the asset's by material and part, so that faces of different materials never
// share one and their border stays closed. A large asset runs in blocks on threads threads (0:
// one per core) as a geometry run does, with the same result for every count. Prints one
// "ERROR: " line naming the file and returns false when its data cannot be simplified.
bool SimplifyAsset(const std::string& path, AssetMesh&& asset, unsigned target,
                   const QualityOptions& quality, unsigned threads, Progress& progress,
                   AssetRun& run);
