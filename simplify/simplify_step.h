#pragma once

class Mesh;
struct Edge;
struct VSplit;

// One edge collapse: takes the cheapest collapsible candidate off the cost queue, records a
// VSplit for it, collapses it and refreshes the queue around it. Returns true when an edge was
// collapsed; every refusal prints one line on standard output and returns false. Under the
// mesh's collapseRules it also skips the candidates they refuse, and stops with the notice
// "Error limit reached." when the cheapest one's error is above their limit.
bool SimplifyStep(Mesh& mesh);

// Runs SimplifyStep until the mesh has at most target faces or a step fails, then prints one
// summary line with the face count reached.
void Shrink(Mesh& mesh, unsigned int target);

// The ids of the vertices opposite the edge in its faces, vl and vr of the drawing at VSplit
// (mesh/mesh.h), -1 for a side without a face. face0 is the right face FR when it runs v0 then
// v1 (R then K) and the left face FL otherwise; face1 takes the other side whatever its order.
// A face that does not show both ends in two slots gives -1 for its side and prints
// "ERROR: Edge->GetVertex broken!"; a broken face0 leaves face1 on the right.
void GetVertex(const Edge& edge, int& left, int& right);

// Appends to the mesh's splits the record from which a vertex split undoes the collapse of the
// edge (its v0 removed, its v1 kept), taken from the mesh as it stands before the collapse.
VSplit* RecordCollapse(Mesh& mesh, const Edge& edge);
