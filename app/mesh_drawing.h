#pragma once

#include <GL/gl.h>

#include <memory>

#include "mesh/mesh.h"

// The drawing as it was, and MeshDrawing's fallback: for each face in list order, the lit
// triangle with the face's normal and then its outline, two primitives sent corner by corner.
void DrawFaceByFace(const Mesh& mesh);

// Draws a mesh as the viewer always has, face by face in list order: the lit triangle with the
// face's normal, then its outline, a closed loop of three segments lit with the current normal.
// Nothing is sent vertex by vertex: the corners live in buffers that are built on the first draw
// after Invalidate. With both faces and outlines on, the picture depends on that interleaving
// wherever an outline and a later face meet at the same depth; two passes into offscreen buffers
// reproduce it (see the source). Needs the GL context current on every call. Without GLSL 3.30 or
// GL_MESA_framebuffer_flip_y, with a window whose depth is not 32-bit normalised or whose colour
// is not 8 bits a channel, or beyond 2^24 faces, that case is drawn face by face as before.
// The GL objects are never deleted: they go with the context, which lasts as long as the process.
class MeshDrawing
{
public:
    MeshDrawing();
    MeshDrawing(const MeshDrawing&) = delete;
    MeshDrawing& operator=(const MeshDrawing&) = delete;
    ~MeshDrawing();

    // The mesh has changed: its buffers are rebuilt on the next draw.
    void Invalidate() { built_ = false; }

    // Draws with the current matrices, lighting, viewport and depth test, leaving the current
    // normal where drawing face by face would leave it.
    void Draw(const Mesh& mesh, bool faces, bool outlines);

private:
    struct Passes;

    void Build(const Mesh& mesh);
    // The face index goes with the corners for the two passes, the normals for the outlines too.
    void DrawFaces(bool withIndex) const;
    void DrawOutlines(bool forPasses) const;
    void DrawFacesAndOutlines(const Mesh& mesh);

    bool built_ = false;
    GLuint corners_ = 0;   // per face its three corners: position and the face's normal
    GLuint colours_ = 0;   // the corners' diffuse colour, with the face's index as alpha
    GLuint segments_ = 0;  // corner pairs of every outline segment, last segment first
    GLsizei faceCount_ = 0;
    Vec3 lastNormal_;  // the normal of the last face, which the triangles leave current
    std::unique_ptr<Passes> passes_;  // none until first needed, or when unavailable
    bool passesTried_ = false;
};
