#include "app/viewer.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstdlib>

#include "app/mesh_drawing.h"
#include "app/mesh_model.h"
#include "io/pm_writer.h"
#include "refine/vertex_split.h"
#include "simplify/simplify_step.h"

int windowWidth = 0;
int windowHeight = 0;
float eyeX = 0.0f;
float eyeY = 0.0f;
float eyeZ = 0.0f;
float zoom = 0.0f;
float rotX = 0.0f;
float rotY = 0.0f;
float rotZ = 0.0f;
double transX = 0.0;
double transY = 0.0;
double transZ = 0.0;
float lastX = 0.0f;
float lastY = 0.0f;
bool mouseDown[3] = {false, false, false};

namespace
{

constexpr double FieldOfViewDegrees = 70.0;
constexpr double NearPlane = 0.25;
constexpr double FarPlane = 150.0;

// A positional light where the eye is; it is placed after the camera and before the model
// transform in every frame, so it does not turn with the model.
constexpr GLfloat LightPosition[] = {0.0f, 0.0f, 10.0f, 1.0f};

// Built for currentModel's mesh on the first frame; the keys that change the mesh invalidate it.
MeshDrawing meshDrawing;

}  // namespace

void setupLighting()
{
    constexpr GLfloat Diffuse[] = {0.6f, 0.6f, 0.6f, 1.0f};
    constexpr GLfloat Ambient[] = {0.6f, 0.6f, 0.6f, 1.0f};
    constexpr GLfloat Specular[] = {0.8f, 0.8f, 0.8f, 1.0f};
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, Diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, Ambient);
    glLightfv(GL_LIGHT0, GL_SPECULAR, Specular);
    // The zoom scales the model-view matrix, which would scale the normals with it.
    glEnable(GL_NORMALIZE);
    glShadeModel(GL_FLAT);
}

void display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The model-view matrix is never loaded: each frame pushes the identity it starts from and
    // pops it at the end.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    gluLookAt(eyeX, eyeY, eyeZ, eyeX, eyeY, eyeZ - 1.0f, 0.0, 1.0, 0.0);
    glMatrixMode(GL_MODELVIEW);
    glLightfv(GL_LIGHT0, GL_POSITION, LightPosition);
    applyModelTransform();
    drawMesh();
    glPopMatrix();
    glutSwapBuffers();
}

void applyModelTransform()
{
    // Each call multiplies on the right: a vertex is turned about z, then y, then x, then
    // translated, then scaled.
    glScalef(zoom, zoom, zoom);
    glTranslatef(static_cast<float>(transX), static_cast<float>(transY),
                 static_cast<float>(transZ));
    glRotatef(rotX, 1.0f, 0.0f, 0.0f);
    glRotatef(rotY, 0.0f, 1.0f, 0.0f);
    glRotatef(rotZ, 0.0f, 0.0f, 1.0f);
}

void drawMesh()
{
    const Mesh* mesh = currentModel->mesh.get();
    if (mesh == nullptr)
        return;
    // The outlines set no normal of their own: they are lit with the current one, which is each
    // face's own when the faces are drawn too.
    meshDrawing.Draw(*mesh, currentModel->drawFaces, currentModel->drawWireframe);
}

void reshape(int width, int height)
{
    windowWidth = width;
    windowHeight = height;
    // A window of zero height would give an infinite aspect ratio; it is drawn as if it were one
    // pixel high.
    const double aspect =
        static_cast<double>(width) / static_cast<double>(height == 0 ? 1 : height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(FieldOfViewDegrees, aspect, NearPlane, FarPlane);
    glMatrixMode(GL_MODELVIEW);
    glViewport(0, 0, width, height);
}

void keyboard(unsigned char key, int, int)
{
    Mesh& mesh = *currentModel->mesh;
    switch (key)
    {
        case '1':
            currentModel->drawFaces = !currentModel->drawFaces;
            break;
        case '2':
            currentModel->drawWireframe = !currentModel->drawWireframe;
            break;
        case 'm':
        case 'M':
            std::printf("Mesh currently has %d faces\n", static_cast<int>(mesh.faces.size()));
            break;
        case 'q':
        case 'Q':
            std::exit(0);
        case 'r':
        case 'R':
            SimplifyStep(mesh);
            meshDrawing.Invalidate();
            break;
        case 's':
        case 'S':
            WriteProgressiveMesh(mesh);
            break;
        case 't':
        case 'T':
            SplitVertex(mesh);
            meshDrawing.Invalidate();
            break;
        case 'x':
        case 'X':
            Shrink(mesh, 1);
            meshDrawing.Invalidate();
            break;
        default:
            break;
    }
    glutPostRedisplay();
}

void mouse(int button, int state, int x, int y)
{
    if (state == GLUT_DOWN)
    {
        lastX = static_cast<float>(x);
        lastY = static_cast<float>(y);
    }
    // A press marks its own button alone; any release, and a press of a wheel or extra button,
    // clears all three.
    for (int i = 0; i < 3; ++i) mouseDown[i] = button == i && state == GLUT_DOWN;
}

void motion(int x, int y)
{
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    if (mouseDown[0])
    {
        rotX = rotX + (fy - lastY);
        rotY = rotY + (fx - lastX);
    }
    else if (mouseDown[2])
    {
        zoom = zoom + (fx - lastX) / 100.0f;
    }
    else
    {
        return;
    }
    lastX = fx;
    lastY = fy;
    glutPostRedisplay();
}
