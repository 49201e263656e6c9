#pragma once

class Mesh;
struct Face;

// Undoes the most recent collapse from the last record of the mesh's splits. The record is
// consumed whatever the outcome. Returns false when there is no record or it does not match
// the mesh (with a message for the latter).
bool SplitVertex(Mesh& mesh);

// Takes the face out of the mesh and destroys it, together with every edge that only it used.
void RemoveFace(Mesh& mesh, Face* face);
