#include <cstdio>

#include "app/mesh_model.h"

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::printf("usage: meshlod.exe meshFile [shinkToFaces]\n");
        return 1;
    }
    currentModel = new MeshModel(argv[1]);
    return 0;
}
