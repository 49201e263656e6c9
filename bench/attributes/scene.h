#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the attribute benchmark renders and measures: every primitive of a glTF scene placed in
// world space, merged into one list of vertices (a glTF vertex each, so seams stay as the file
// has them) and triangles, with the materials and their decoded images.

struct Image
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // sRGB, row 0 at the top, as PNG and glTF have it
};

struct SceneMaterial
{
    std::array<float, 4> baseColour{1.0f, 1.0f, 1.0f, 1.0f};  // linear
    int image = -1;                                           // into Scene::images
    // KHR_texture_transform of the base colour texture: uv' = offset + R(rotation) S uv.
    std::array<float, 2> uvOffset{0.0f, 0.0f};
    std::array<float, 2> uvScale{1.0f, 1.0f};
    float uvRotation = 0.0f;
};

struct Scene
{
    // Per vertex.
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;  // unit, or zero when the file had none
    std::vector<std::array<float, 2>> uvs;      // texture transform applied
    std::vector<std::array<float, 4>> colours;  // linear RGBA, white when the file had none
    std::vector<std::uint32_t> vertexMaterial;
    // Per triangle.
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::vector<std::uint32_t> faceMaterial;
    std::vector<SceneMaterial> materials;
    std::vector<Image> images;
    bool hasNormals = false;
    bool hasUvs = false;
    bool hasColours = false;
};

// Reads a .glb or .gltf: every triangle primitive of the default scene under its node's world
// transform (matrix or TRS, normals by the inverse transpose), accessors of any component type
// (normalised integers of KHR_mesh_quantization included), embedded or external buffers and PNG
// images. Prints one "ERROR: " line naming the file and returns false on what it cannot read.
bool ReadScene(const std::string& path, Scene& scene);

// The flat form the meshoptimizer script reads and writes ("MLAF"): u32 vertex count, u32 index
// count, then per vertex 13 floats (position, normal, uv, colour rgba, material), then the
// indices. Materials and images come from the original scene.
bool WriteFlat(const std::string& path, const Scene& scene);
bool ReadFlat(const std::string& path, const Scene& original, Scene& scene);

// PNG through libpng: 8-bit RGBA out, any PNG in (expanded to 8-bit RGBA).
bool DecodePng(const std::string& bytes, Image& image);
std::string EncodePng(const Image& image);
bool WritePng(const std::string& path, const Image& image);

float SrgbToLinearF(float srgb);
float LinearToSrgbF(float linear);
