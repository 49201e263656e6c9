#pragma once

#include <string>

class Mesh;

// Saves the mesh to the path with WriteProgressiveMesh, reads the file back and returns the
// first difference as text, or an empty string when the file gives the mesh back whole:
// - every line of the file is a "Vertex", "Face" or "VSplit" line and the reader takes each
//   one (no line is ignored);
// - the same vertex ids, each at the position its written text gives (the writer keeps six
//   decimals), and no other vertices;
// - the same faces in the same order, with the same corner ids in the same order;
// - the same split records in the same order, with the same ids and ring, and the positions
//   their text gives. A ring element without ids has no written form and is not compared.
// The saved file is left in place.
std::string CheckRoundTrip(const Mesh& mesh, const std::string& path);
