#pragma once

#include <string>

// The models of the attribute benchmark, made at run time from a closed base mesh (a sample
// mesh Loop-subdivided twice, or a generated displaced sphere) and written as GLB:
// - "textured": charts grown as topological disks, each flattened by CGAL's LSCM and packed into
//   one atlas, with a checkerboard texture (one hue per chart) and smooth normals; every chart
//   border is a UV seam;
// - "coloured": vertex colours from a smooth function of position plus a few discs of one flat
//   colour each, whose borders are colour seams;
// - "materials": two materials split by a plane, with smooth normals, so the plane's cut is a
//   material border that must not open.
// `base` is a mesh file, or "blob" for the generated sphere ("blob:N" split N times instead of 6).
// Prints one "ERROR: " line and returns false when the base cannot be read or the file cannot be
// written.
bool MakeModel(const std::string& kind, const std::string& base, const std::string& out);
