#include <GL/glut.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "app/mesh_model.h"
#include "app/viewer.h"
#include "simplify/simplify_step.h"

namespace
{

constexpr const char* WindowTitle = "Quadric Error Metrics - Brevant";
constexpr int WindowLeft = 200;
constexpr int WindowTop = 200;

// The face count of the command line, read like atoi: leading white space, an optional sign and
// the digits after it, the rest ignored, 0 without digits. A number outside int is clamped.
int ParseFaceCount(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv)
{
    // Whoever reads the output, a person or a script behind a pipe, sees every message the
    // moment it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    windowWidth = 800;
    windowHeight = 450;
    // GLUT takes its own options out of the arguments before the program reads them.
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(windowWidth, windowHeight);
    glutInitWindowPosition(WindowLeft, WindowTop);
    glutCreateWindow(WindowTitle);
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);

    eyeX = 0.0f;
    eyeY = 0.0f;
    eyeZ = 10.0f;
    zoom = 1.0f;
    rotX = 0.0f;
    // A quarter turn in radians, applied as degrees like every angle of the view: the model
    // starts turned by about 1.57 degrees.
    rotY = -std::numbers::pi_v<float> * 0.5f;
    setupLighting();

    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);

    if (argc < 2)
    {
        // "shinkToFaces" is verbatim: the usage line is frozen, and callers match it byte for byte.
        std::printf("usage: meshlod.exe meshFile [shinkToFaces]\n");
        std::exit(1);
    }
    currentModel = new MeshModel(argv[1]);
    currentModel->drawFaces = true;
    currentModel->drawWireframe = true;
    currentModel->mesh->initializeEdgeCosts();
    // The count applies only as the last of exactly two arguments; with more, nothing shrinks.
    if (argc == 3)
    {
        // A negative count wraps to a huge target, which asks for no step.
        Shrink(*currentModel->mesh, static_cast<unsigned int>(ParseFaceCount(argv[2])));
    }
    glutMainLoop();
    return 0;
}
