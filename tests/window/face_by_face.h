#pragma once

#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "x_server.h"

// One frame of meshlod's window as its view state and model give it.
struct ViewOf
{
    const Mesh* mesh = nullptr;
    float rotX = 0.0f;
    float rotY = 0.0f;
    float zoom = 1.0f;
    bool faces = true;
    bool outlines = true;
};

// The frames meshlod's window showed for these views, one after the other, when it drew every
// face in immediate mode: the triangle with its normal, then its outline as a line loop. Drawn
// by a child process in a window of the program's size and display mode on the given display,
// with the program's start-up, lighting, projection and frame code. Empty on failure.
std::vector<Frame> DrawFaceByFace(const std::string& displayName, const std::vector<ViewOf>& views);
