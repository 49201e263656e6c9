#pragma once

#include <istream>
#include <string_view>

class Mesh;

// Reads a mesh text file line by line to its end and applies every line to the mesh: "Vertex",
// "Face" and "VSplit" lines build it, "#" comments and all other lines are skipped without a
// message. Only the first 255 characters of a line are parsed.
void ReadMeshText(std::istream& input, Mesh& mesh);

// Applies one line (at most 255 characters, without its line end) to the mesh.
void ParseLine(Mesh& mesh, std::string_view line);
