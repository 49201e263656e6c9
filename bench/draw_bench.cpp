// Frame time of the window: one redraw of a large model, face by face in immediate mode as the
// viewer drew before, against MeshDrawing, in the window's size, display mode, lighting and view.
// The models are made at run time: the bundled bunny subdivided four times (940,544 faces) and,
// when the shared samples are there, fandisk subdivided three times (828,544 faces). Each round
// times one frame of each kind, interleaved, up to the buffer swap; the first MeshDrawing frame,
// which builds the buffers, is reported apart. Both kinds must give the same pixels.
//
// Needs an X display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/meshlod_draw_bench

#include <GL/glut.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/mesh_drawing.h"
#include "app/mesh_model.h"
#include "app/viewer.h"
#include "generators/triangle_soup.h"

namespace
{
constexpr int Width = 800;
constexpr int Height = 450;
constexpr int Rounds = 5;

using Clock = std::chrono::steady_clock;

// Every face split in four at its edge midpoints, as often as asked, and normalised again.
std::unique_ptr<Mesh> Subdivided(const std::string& path, int rounds)
{
    MeshModel model(path);
    TriangleSoup soup = SoupOf(*model.mesh);
    for (int round = 0; round < rounds; ++round) soup = Subdivide(soup);
    auto mesh = MeshOf(soup);
    mesh->CenterAtOrigin();
    mesh->ScaleToSize(ModelSize);
    return mesh;
}

void SetUpLikeTheViewer()
{
    glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    setupLighting();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(70.0, static_cast<double>(Width) / Height, 0.25, 150.0);
    glMatrixMode(GL_MODELVIEW);
    glViewport(0, 0, Width, Height);
}

// One redraw of the start view, swap included; its seconds. The frame's pixels, read before the
// swap and outside the timing, go to pixels.
template <class DrawModel>
double TimeFrame(DrawModel drawModel, std::vector<unsigned char>& pixels)
{
    glFinish();
    const auto start = Clock::now();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    gluLookAt(0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 9.0f, 0.0, 1.0, 0.0);
    constexpr GLfloat LightPosition[] = {0.0f, 0.0f, 10.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, LightPosition);
    glRotatef(-std::numbers::pi_v<float> * 0.5f, 0.0f, 1.0f, 0.0f);
    drawModel();
    glPopMatrix();
    glFinish();
    const auto drawn = Clock::now();
    pixels.resize(std::size_t{Width} * Height * 4);
    glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const auto read = Clock::now();
    glutSwapBuffers();
    glFinish();
    return std::chrono::duration<double>(drawn - start + (Clock::now() - read)).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(Width, Height);
    glutCreateWindow("draw bench");
    SetUpLikeTheViewer();

    std::vector<std::pair<std::string, int>> models = {
        {std::string(MESHLOD_DATA_DIR) + "/bunny.m", 4}};
    const std::string fandisk = std::string(MESHLOD_SHARED_MESHES) + "/fandisk.m";
    if (std::filesystem::exists(fandisk))
        models.insert(models.begin(), {fandisk, 3});

    std::printf("%-12s %9s  %16s  %16s  %14s  %s\n", "model", "faces", "face by face [s]",
                "MeshDrawing [s]", "first, with build [s]", "pixels");
    int status = 0;
    for (const auto& [path, rounds] : models)
    {
        const std::unique_ptr<Mesh> mesh = Subdivided(path, rounds);
        MeshDrawing drawing;
        std::vector<unsigned char> expected, shown;
        const double first = TimeFrame([&] { drawing.Draw(*mesh, true, true); }, shown);
        std::vector<double> before, after;
        bool same = true;
        for (int round = 0; round < Rounds; ++round)
        {
            before.push_back(TimeFrame([&] { DrawFaceByFace(*mesh); }, expected));
            after.push_back(TimeFrame([&] { drawing.Draw(*mesh, true, true); }, shown));
            same = same && shown == expected;
        }
        std::printf("%-12s %9zu  %16.3f  %16.3f  %21.3f  %s\n",
                    std::filesystem::path(path).stem().c_str(), mesh->faces.size(), Median(before),
                    Median(after), first, same ? "identical" : "DIFFERENT");
        if (!same)
            status = 1;
    }
    return status;
}
