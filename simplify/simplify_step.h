#pragma once

class Mesh;
struct Edge;
struct VSplit;

// One edge collapse: takes the cheapest collapsible candidate off the cost queue, records a
// VSplit for it, collapses it and refreshes the queue around it. Returns true when an edge was
// collapsed; every refusal prints one line on standard output and returns false.
bool SimplifyStep(Mesh& mesh);

// Runs SimplifyStep until the mesh has at most target faces or a step fails, then prints one
// summary line with the face count reached.
void Shrink(Mesh& mesh, unsigned int target);

// The ids of the vertices opposite the edge in its faces, -1 for a side without a face.
void GetVertex(const Edge& edge, int& left, int& right);

// Appends to the mesh's splits the record from which a vertex split undoes the collapse of the
// edge (its v0 removed, its v1 kept), taken from the mesh as it stands before the collapse.
VSplit* RecordCollapse(Mesh& mesh, const Edge& edge);
