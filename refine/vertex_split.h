#pragma once

class Mesh;
struct Face;

// Undoes the most recent collapse from the last record of the mesh's splits: the kept vertex
// goes back to its old position, the removed vertex is re-created under its id, the faces of
// the ring move back onto it, the one or two faces on the collapsed edge are re-created and the
// edges around that edge are ranked again. Clears fullyOptimized on success.
// The record is taken off the list and destroyed whatever the outcome. Returns false silently
// when there is no record; prints one "ERROR: " line and returns false, changing nothing else,
// when the kept vertex or both opposite vertices are missing, or when the removed id already
// names a vertex.
bool SplitVertex(Mesh& mesh);

// Takes the face out of the mesh and destroys it, together with every edge that only it used.
// Surviving edges lose the face from their slots and the cached quadrics of their ends. The
// cost queue is left alone: its entries name vertices, and the caller ranks them again.
void RemoveFace(Mesh& mesh, Face* face);
