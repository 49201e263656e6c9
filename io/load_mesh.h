#pragma once

#include <string>

#include "mesh/mesh.h"

// How a loaded mesh was moved into the model frame: each position p of the file became
// (p * prescale - centroid) * factor, rounded to float after each operation.
struct Normalisation
{
    float prescale = 1.0f;
    Vec3 centroid;
    double factor = 1.0;

    // The position in the file's frame of a position in the model frame, computed in double
    // and rounded once, so the way back adds at most a rounding of the result to the way there.
    Vec3 ToFile(const Vec3& p) const;
};

// Moves the mesh's mean to the origin and scales it about the origin to the bounding-box
// diagonal size (CenterAtOrigin, then ScaleToSize); returns what was applied. A mesh whose
// vertices all lie in one point keeps the factor 1.
Normalisation Normalise(Mesh& mesh, float size);

// Reads the named mesh file into the mesh, which should be empty, without normalising it.
// Names with the extension of another tool's format go to ImportMesh; every other name is read
// by the line reader, and when it cannot be opened the mesh stays as it was, "Error opening
// file" directly followed by the name is printed with no line end, and the result is false. A
// file too large for memory is reported by the reader and returns false with the lines read so
// far in the mesh.
bool ReadMeshFile(const std::string& fileName, Mesh& mesh);

// ReadMeshFile, then Normalise to the size when the file could be read.
bool LoadMesh(const std::string& fileName, Mesh& mesh, float size,
              Normalisation* applied = nullptr);
