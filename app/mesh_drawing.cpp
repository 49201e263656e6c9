#define GL_GLEXT_PROTOTYPES
#include "app/mesh_drawing.h"

#include <GL/glext.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Faces and outlines in two passes, the same pixels as face by face.
//
// Drawn face by face with the depth test GL_LESS, a pixel ends up with the first fragment, in
// drawing order, of those with the least depth. Every triangle is drawn before its own outline,
// and an outline before every later face, so where an outline segment and a face tie in depth
// (along every shared edge, often) the one of the earlier face wins. All triangles first and
// all outlines after them would give such ties to the later face.
//
// Pass one draws the triangles in order into offscreen buffers; besides the colour it keeps, per
// pixel, the index and the depth of the winning face. The index comes with the corners, in the
// alpha of a colour that stands in for the diffuse material. Pass two draws the outline segments
// into the same colour and depth buffers in reverse order with GL_LEQUAL, so that among segments at
// equal depth the earliest is the last one written, as if drawn first under GL_LESS; a segment
// that ties with the winning face of a pixel is dropped there unless its face comes before that
// one. The colour buffer is then copied to the window.
//
// The window's framebuffer is stored top row first, and segments rasterise differently upside
// down: the offscreen buffers are flipped the same way (GL_MESA_framebuffer_flip_y), which stores
// their rows top first too. The depth test runs on 32-bit unsigned normalised depth, z * 2^32
// truncated, and the shader compares the same integers.

namespace
{

// A corner: position and the face's normal; beside it, in a buffer of its own, a colour that
// carries the face's index in its alpha.
constexpr GLsizei CornerStride = 6 * sizeof(GLfloat);
constexpr int NormalOffset = 3;
// The index, as index / 2^24, is exact in a float's mantissa up to this many faces.
constexpr GLsizei MaxPassesFaces = GLsizei{1} << 24;
// The default material's diffuse colour, which the corner colour stands in for.
constexpr GLfloat DefaultDiffuse[] = {0.8f, 0.8f, 0.8f};

constexpr const char* FacePassShader = R"(#version 330 compatibility
layout(location = 0) out vec4 colour;
layout(location = 1) out int face;
layout(location = 2) out float depth;
void main()
{
    colour = vec4(gl_Color.rgb, 1.0);
    face = int(gl_Color.a * 16777216.0);
    depth = gl_FragCoord.z;
}
)";

constexpr const char* OutlinePassShader = R"(#version 330 compatibility
uniform sampler2D faceDepth;
uniform isampler2D faceIndex;
uniform int height;
// The depth as the depth buffer stores it.
uint stored(float z)
{
    return z >= 1.0 ? 4294967295u : uint(max(z, 0.0) * 4294967296.0);
}
void main()
{
    ivec2 texel = ivec2(int(gl_FragCoord.x), height - 1 - int(gl_FragCoord.y));
    if (stored(gl_FragCoord.z) == stored(texelFetch(faceDepth, texel, 0).r) &&
        int(gl_Color.a * 16777216.0) >= texelFetch(faceIndex, texel, 0).r)
        discard;
    gl_FragColor = vec4(gl_Color.rgb, 1.0);
}
)";

// Pixels no face covers: a depth no fragment has and an index after every face.
constexpr GLfloat NoFaceDepth[] = {2.0f, 0.0f, 0.0f, 0.0f};
constexpr GLint NoFaceIndex[] = {INT_MAX, 0, 0, 0};

GLuint LinkFragmentProgram(const char* source)
{
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (compiled != GL_TRUE || linked != GL_TRUE)
    {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

bool HasExtension(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
        if (extension != nullptr && std::strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

GLint WindowAttachment(GLenum attachment, GLenum parameter)
{
    GLint value = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, parameter, &value);
    return value;
}

// The passes need the shaders and the flip, and reproduce only a window whose depth and colour
// they store alike: 32-bit normalised depth and 8 bits per colour channel.
bool CanDrawInPasses()
{
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major < 3 || (major == 3 && minor < 3) || !HasExtension("GL_MESA_framebuffer_flip_y"))
        return false;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return WindowAttachment(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE) == 32 &&
           WindowAttachment(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE) ==
               GL_UNSIGNED_NORMALIZED &&
           WindowAttachment(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE) == 8 &&
           WindowAttachment(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE) == 8 &&
           WindowAttachment(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE) == 8;
}

void EmitCorners(const Face& face)
{
    for (const Vertex* corner : face.vertices)
        glVertex3f(corner->position.x, corner->position.y, corner->position.z);
}

const void* Offset(int floats)
{
    return reinterpret_cast<const void*>(static_cast<std::size_t>(floats) * sizeof(GLfloat));
}

// The corner colours as the diffuse material: the same diffuse colour, so the same lit colour,
// and the lit alpha is the diffuse alpha, which carries the face index to the fragment shader
// unchanged (flat shading, and an alpha in [0, 1] that no clamp touches).
void EnableIndexColours(GLuint colours)
{
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnableClientState(GL_COLOR_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, colours);
    glColorPointer(4, GL_FLOAT, 0, nullptr);
}

}  // namespace

// The offscreen side of drawing in two passes: the programs, and framebuffers of the window's
// size whose colour and depth the outline pass shares with the face pass.
struct MeshDrawing::Passes
{
    GLuint facePass = 0;
    GLuint outlinePass = 0;
    GLint heightUniform = -1;

    GLsizei width = 0;
    GLsizei height = 0;
    GLuint colour = 0;     // RGBA8
    GLuint faceIndex = 0;  // R32I: the winning face of each pixel
    GLuint faceDepth = 0;  // R32F: its depth
    GLuint depth = 0;      // 32-bit normalised, like the window's
    GLuint faceFramebuffer = 0;
    GLuint outlineFramebuffer = 0;

    bool Link()
    {
        facePass = LinkFragmentProgram(FacePassShader);
        outlinePass = LinkFragmentProgram(OutlinePassShader);
        if (facePass == 0 || outlinePass == 0)
            return false;
        glUseProgram(outlinePass);
        glUniform1i(glGetUniformLocation(outlinePass, "faceDepth"), 0);
        glUniform1i(glGetUniformLocation(outlinePass, "faceIndex"), 1);
        heightUniform = glGetUniformLocation(outlinePass, "height");
        glUseProgram(0);
        return true;
    }

    void DropTargets()
    {
        glDeleteFramebuffers(1, &faceFramebuffer);
        glDeleteFramebuffers(1, &outlineFramebuffer);
        const GLuint textures[] = {colour, faceIndex, faceDepth, depth};
        glDeleteTextures(4, textures);
        colour = faceIndex = faceDepth = depth = faceFramebuffer = outlineFramebuffer = 0;
        width = height = 0;
    }

    static GLuint Texture(GLenum internalFormat, GLenum format, GLenum type, GLsizei w, GLsizei h)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, format, type,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }

    static bool Complete(GLuint framebuffer)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return complete;
    }

    // Framebuffers of the given size; false when they cannot be made.
    bool Fit(GLsizei w, GLsizei h)
    {
        if (w == width && h == height && faceFramebuffer != 0)
            return true;
        DropTargets();
        if (w <= 0 || h <= 0)
            return false;
        colour = Texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h);
        faceIndex = Texture(GL_R32I, GL_RED_INTEGER, GL_INT, w, h);
        faceDepth = Texture(GL_R32F, GL_RED, GL_FLOAT, w, h);
        depth = Texture(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, w, h);

        glGenFramebuffers(1, &faceFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, faceFramebuffer);
        glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_MESA, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, faceIndex, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT2, GL_TEXTURE_2D, faceDepth, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
        constexpr GLenum FaceOutputs[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                          GL_COLOR_ATTACHMENT2};
        glDrawBuffers(3, FaceOutputs);

        glGenFramebuffers(1, &outlineFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, outlineFramebuffer);
        glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_MESA, GL_TRUE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        if (!Complete(faceFramebuffer) || !Complete(outlineFramebuffer))
        {
            DropTargets();
            return false;
        }
        width = w;
        height = h;
        return true;
    }
};

void DrawFaceByFace(const Mesh& mesh)
{
    for (const Face* face : mesh.faces)
    {
        glBegin(GL_TRIANGLES);
        glNormal3f(face->normal.x, face->normal.y, face->normal.z);
        EmitCorners(*face);
        glEnd();
        glBegin(GL_LINE_LOOP);
        EmitCorners(*face);
        glEnd();
    }
}

MeshDrawing::MeshDrawing() = default;

MeshDrawing::~MeshDrawing() = default;

void MeshDrawing::Build(const Mesh& mesh)
{
    std::vector<GLfloat> corners;
    std::vector<GLfloat> colours;
    corners.reserve(mesh.faces.size() * 3 * 6);
    colours.reserve(mesh.faces.size() * 3 * 4);
    std::uint32_t index = 0;
    for (const Face* face : mesh.faces)
    {
        const GLfloat code = std::ldexp(static_cast<GLfloat>(index++), -24);
        for (const Vertex* corner : face->vertices)
        {
            corners.insert(corners.end(),
                           {corner->position.x, corner->position.y, corner->position.z,
                            face->normal.x, face->normal.y, face->normal.z});
            colours.insert(colours.end(),
                           {DefaultDiffuse[0], DefaultDiffuse[1], DefaultDiffuse[2], code});
        }
    }
    faceCount_ = static_cast<GLsizei>(mesh.faces.size());
    if (faceCount_ > 0)
        lastNormal_ = mesh.faces.back()->normal;

    // Segment k of face f joins corners k and (k + 1) % 3 of that face, in that direction, as the
    // line loop does; the direction decides which pixels the segment covers.
    const auto segmentCount = static_cast<std::size_t>(faceCount_) * 3;
    std::vector<GLuint> segments;
    segments.reserve(segmentCount * 2);
    for (std::size_t s = segmentCount; s-- > 0;)
    {
        const auto first = static_cast<GLuint>(s);
        segments.push_back(first);
        segments.push_back(s % 3 == 2 ? first - 2 : first + 1);
    }

    if (corners_ == 0)
    {
        glGenBuffers(1, &corners_);
        glGenBuffers(1, &colours_);
        glGenBuffers(1, &segments_);
    }
    glBindBuffer(GL_ARRAY_BUFFER, corners_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(corners.size() * sizeof(GLfloat)),
                 corners.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, colours_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(colours.size() * sizeof(GLfloat)),
                 colours.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, segments_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(segments.size() * sizeof(GLuint)),
                 segments.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    built_ = true;
}

void MeshDrawing::DrawFaces(bool withIndex) const
{
    glBindBuffer(GL_ARRAY_BUFFER, corners_);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, CornerStride, nullptr);
    glNormalPointer(GL_FLOAT, CornerStride, Offset(NormalOffset));
    if (withIndex)
        EnableIndexColours(colours_);
    glDrawArrays(GL_TRIANGLES, 0, faceCount_ * 3);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void MeshDrawing::DrawOutlines(bool forPasses) const
{
    // Last segment first under GL_LEQUAL: at equal depth the earliest segment is written last,
    // which is what GL_LESS in order keeps.
    glDepthFunc(GL_LEQUAL);
    glBindBuffer(GL_ARRAY_BUFFER, corners_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, segments_);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, CornerStride, nullptr);
    if (forPasses)
    {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, CornerStride, Offset(NormalOffset));
        EnableIndexColours(colours_);
    }
    glDrawElements(GL_LINES, faceCount_ * 6, GL_UNSIGNED_INT, nullptr);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDepthFunc(GL_LESS);
}

void MeshDrawing::DrawFacesAndOutlines(const Mesh& mesh)
{
    if (!passesTried_)
    {
        passesTried_ = true;
        if (CanDrawInPasses())
        {
            passes_ = std::make_unique<Passes>();
            if (!passes_->Link())
                passes_.reset();
        }
    }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (passes_ == nullptr || faceCount_ > MaxPassesFaces || viewport[0] != 0 || viewport[1] != 0 ||
        !passes_->Fit(viewport[2], viewport[3]))
    {
        DrawFaceByFace(mesh);
        return;
    }
    Passes& p = *passes_;
    // The colour material changes the material and the current colour: both come back after.
    glPushAttrib(GL_LIGHTING_BIT | GL_CURRENT_BIT);

    GLfloat clearColour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glBindFramebuffer(GL_FRAMEBUFFER, p.faceFramebuffer);
    glClearBufferfv(GL_COLOR, 0, clearColour);
    glClearBufferiv(GL_COLOR, 1, NoFaceIndex);
    glClearBufferfv(GL_COLOR, 2, NoFaceDepth);
    glClear(GL_DEPTH_BUFFER_BIT);
    glUseProgram(p.facePass);
    DrawFaces(true);

    glBindFramebuffer(GL_FRAMEBUFFER, p.outlineFramebuffer);
    glUseProgram(p.outlinePass);
    glUniform1i(p.heightUniform, p.height);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, p.faceIndex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.faceDepth);
    DrawOutlines(true);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glPopAttrib();

    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.outlineFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, p.width, p.height, 0, 0, p.width, p.height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void MeshDrawing::Draw(const Mesh& mesh, bool faces, bool outlines)
{
    if (!built_)
        Build(mesh);
    if (faceCount_ == 0 || !(faces || outlines))
        return;
    if (faces && outlines)
        DrawFacesAndOutlines(mesh);
    else if (faces)
        DrawFaces(false);
    else
        DrawOutlines(false);
    // Face by face, every triangle set the current normal; the outlines alone set none.
    if (faces)
        glNormal3f(lastNormal_.x, lastNormal_.y, lastNormal_.z);
}
