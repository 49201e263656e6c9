#pragma once

class Mesh;
struct Edge;
struct Face;
struct Vertex;

// Undoes the most recent collapse from the last record of the mesh's splits: the kept vertex
// goes back to its old position, the removed vertex is re-created under its id, the faces of
// the ring move back onto it, the one or two faces on the collapsed edge are re-created and the
// edges around that edge are ranked again. Clears fullyOptimized on success.
// The record is taken off the list and destroyed whatever the outcome. Returns false silently
// when there is no record; prints one "ERROR: " line and returns false, changing nothing else,
// when the kept vertex or both opposite vertices are missing, or when the removed id already
// names a vertex.
bool SplitVertex(Mesh& mesh);

// SplitVertex up to the ranking: takes the last record and rebuilds the mesh from it, with the
// same refusals, but leaves the cost queue and fullyOptimized alone. On success removed is the
// re-created vertex and kept the one it was split from; the caller ranks their neighbourhood
// again (around the edge between them, or around both when the record did not fit the mesh and
// brought no such edge back). On failure both are none.
bool RestoreLastCollapse(Mesh& mesh, Vertex*& removed, Vertex*& kept);

// Takes the face out of the mesh and destroys it, together with every edge that only it used.
// Surviving edges lose the face from their slots and the cached quadrics of their ends. The
// cost queue is left alone: its entries name vertices, and the caller ranks them again.
void RemoveFace(Mesh& mesh, Face* face);
