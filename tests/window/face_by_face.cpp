/*
 * Renders views of a mesh with plain OpenGL calls, one face at a time, and returns the pictures as
 * frames. The drawing happens in a forked child, which opens a GLUT window on the given display
 * and sends raw pixels through a pipe. The parent collects the bytes until the child closes its
 * end, checks the exit status and the total size, and then unpacks them. The result is all or
 * nothing: a failure at any of these steps gives an empty list.
 */
#include "face_by_face.h"

#include <GL/glut.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace
{

constexpr int Width = 800;
constexpr int Height = 450;
constexpr std::size_t FrameBytes = std::size_t{Width} * Height * 4;

void EmitCorners(const Face& face)
{
    for (const Vertex* corner : face.vertices)
        glVertex3f(corner->position.x, corner->position.y, corner->position.z);
}

void Draw(const ViewOf& view)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    gluLookAt(0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 10.0f - 1.0f, 0.0, 1.0, 0.0);
    // OpenGL transforms a light position by the modelview matrix current at this call. Set after
    // the camera and before the zoom and rotations, the light stays at the eye while the model
    // turns.
    constexpr GLfloat LightPosition[] = {0.0f, 0.0f, 10.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, LightPosition);
    // The transformations reach a vertex in reverse order: it is turned about y, then about x, and
    // scaled last.
    glScalef(view.zoom, view.zoom, view.zoom);
    glTranslatef(0.0f, 0.0f, 0.0f);
    glRotatef(view.rotX, 1.0f, 0.0f, 0.0f);
    glRotatef(view.rotY, 0.0f, 1.0f, 0.0f);
    glRotatef(0.0f, 0.0f, 0.0f, 1.0f);
    for (const Face* face : view.mesh->faces)
    {
        if (view.faces)
        {
            glBegin(GL_TRIANGLES);
            glNormal3f(face->normal.x, face->normal.y, face->normal.z);
            EmitCorners(*face);
            glEnd();
        }
        if (view.outlines)
        {
            // The outline sets no normal of its own, so it is lit with the current one, which is
            // the face's own when faces are drawn too.
            glBegin(GL_LINE_LOOP);
            EmitCorners(*face);
            glEnd();
        }
    }
    glPopMatrix();
}

// The child: renders each view into the back buffer and writes its pixels, bottom row first.
[[noreturn]] void RenderViews(const std::string& displayName, const std::vector<ViewOf>& views,
                              int output)
{
    // glutInit takes writable arguments in the form main gets them, hence the local strings. The
    // count of 3 leaves out the closing null.
    std::string program = "face_by_face";
    std::string option = "-display";
    std::string display = displayName;
    char* argv[] = {program.data(), option.data(), display.data(), nullptr};
    int argc = 3;
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(Width, Height);
    glutInitWindowPosition(200, 200);
    glutCreateWindow("face by face");
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    constexpr GLfloat Diffuse[] = {0.6f, 0.6f, 0.6f, 1.0f};
    constexpr GLfloat Ambient[] = {0.6f, 0.6f, 0.6f, 1.0f};
    constexpr GLfloat Specular[] = {0.8f, 0.8f, 0.8f, 1.0f};
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, Diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, Ambient);
    glLightfv(GL_LIGHT0, GL_SPECULAR, Specular);
    // The zoom scales normals along with the vertices; without renormalising, the brightness would
    // change with it.
    glEnable(GL_NORMALIZE);
    glShadeModel(GL_FLAT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The cast keeps the aspect ratio at about 1.78; integer division would make it 1.
    gluPerspective(70.0, static_cast<double>(Width) / Height, 0.25, 150.0);
    glMatrixMode(GL_MODELVIEW);
    glViewport(0, 0, Width, Height);

    std::vector<unsigned char> pixels(FrameBytes);
    for (const ViewOf& view : views)
    {
        Draw(view);
        glFinish();
        // In a double-buffered window reading takes the back buffer by default, so the buffers
        // need no swap.
        glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        for (std::size_t done = 0; done < pixels.size();)
        {
            // A write to a pipe may take only part of the data, so the loop carries on from what
            // was accepted. An error ends the child with status 1, which makes the parent drop
            // every frame.
            const ssize_t n = write(output, pixels.data() + done, pixels.size() - done);
            if (n <= 0)
                _exit(1);
            done += static_cast<std::size_t>(n);
        }
    }
    // Straight out: the driver's buffers are left to the exit, and a sanitizer build would
    // report them as leaks.
    _exit(0);
}

}  // namespace

std::vector<Frame> DrawFaceByFace(const std::string& displayName, const std::vector<ViewOf>& views)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        close(ends[0]);
        RenderViews(displayName, views, ends[1]);
    }
    // The parent must close its own write end, or the read loop below would never see the end of
    // the data.
    close(ends[1]);
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    ssize_t n = 0;
    // The pipe is drained before waiting for the child: a frame is 1,440,000 bytes, far more than
    // a pipe normally holds, so a child nobody reads from would block in write and never exit.
    while (child > 0 && (n = read(ends[0], buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    close(ends[0]);
    int status = 1;
    // A zero status means a normal exit with code 0; a child killed by a signal leaves another
    // value.
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0 ||
        bytes.size() != FrameBytes * views.size())
        return {};

    std::vector<Frame> frames(views.size());
    for (std::size_t k = 0; k < views.size(); ++k)
    {
        Frame& frame = frames[k];
        frame.width = Width;
        frame.height = Height;
        frame.pixels.resize(std::size_t{Width} * Height);
        const unsigned char* rgba = bytes.data() + k * FrameBytes;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
            {
                // OpenGL delivers the bottom row first and a frame starts at the top, so y = 0
                // reads row 449.
                const unsigned char* p =
                    rgba + (static_cast<std::size_t>(Height - 1 - y) * Width + x) * 4;
                // Packs red, green and blue as 0xRRGGBB and drops alpha: 255, 128, 0 becomes
                // 0xFF8000.
                frame.pixels[static_cast<std::size_t>(y) * Width + x] =
                    std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
            }
    }
    return frames;
}
