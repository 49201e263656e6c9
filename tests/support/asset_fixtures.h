#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "io/asset_gltf.h"
#include "io/asset_mesh.h"

// Small assets with attributes, as files, for the tests of the asset readers and writers and of
// `convert`. Every value is a multiple of a power of two, so that a texture coordinate flipped
// between conventions (v -> 1 - v) and a position moved by a node and back stay exact.

// A 2x2 RGB checkerboard, as PNG bytes.
inline std::string CheckerPng()
{
    const std::string hex =
        "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a730000001049444154789c63f8"
        "ffff3f030400590029e405fb5e20f74b0000000049454e44ae426082";
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Two unit quads side by side, each a group, sharing the edge x = 1, one textured material. The
// left quad maps to the left half of the image, the right one to the right quarter, so the
// shared edge is a UV seam: vertices 2 and 3 have two wedges each.
//   4---3---6
//   | L | R |
//   1---2---5
inline std::string SeamQuadObj()
{
    return "mtllib quad.mtl\n"
           "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
           "vt 0 0\nvt 0.5 0\nvt 0.5 1\nvt 0 1\nvt 0.75 0\nvt 1 0\nvt 1 1\nvt 0.75 1\n"
           "vn 0 0 1\n"
           "g left\nusemtl checker\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
           "g right\nf 2/5/1 5/6/1 6/7/1 3/8/1\n";
}

inline std::string SeamQuadMtl()
{
    return "# two statements the asset does not read, kept all the same\n"
           "newmtl checker\nKa 1 1 1\nKd 0.75 0.5 0.25\nillum 1\nmap_Kd checker.png\n";
}

// A cube of 8 corners whose 6 sides each have a colour of their own, in 8-bit sRGB with alpha:
// every corner has three wedges (a colour border on every edge). Text PLY.
inline std::string ColouredCubePly()
{
    static const int Sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    static const int Colours[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255}, {0, 0, 255, 128},
                                      {255, 255, 0, 255}, {1, 2, 3, 4},     {200, 100, 50, 0}};
    std::string text =
        "ply\nformat ascii 1.0\nelement vertex 24\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "property uchar alpha\nelement face 6\nproperty list uchar int vertex_indices\n"
        "end_header\n";
    for (int side = 0; side < 6; ++side)
        for (const int corner : Sides[side])
        {
            text += std::to_string(corner & 1) + " " + std::to_string(corner >> 1 & 1) + " " +
                    std::to_string(corner >> 2 & 1);
            for (const int c : Colours[side]) text.append(" ").append(std::to_string(c));
            text += "\n";
        }
    for (int side = 0; side < 6; ++side)
    {
        const int first = 4 * side;
        text += "4 " + std::to_string(first) + " " + std::to_string(first + 1) + " " +
                std::to_string(first + 2) + " " + std::to_string(first + 3) + "\n";
    }
    return text;
}

// A glTF scene with one node, moved by (0.5, 0, 0.25), holding one mesh of two primitives: a
// textured quad with normals and texture coordinates (the checkerboard embedded: a data URI in
// text, a buffer view in GLB), and a triangle with 8-bit colours and a plain material.
inline std::string TwoPrimitiveGltf(bool binary)
{
    using Json = nlohmann::json;
    std::string buffer;
    const auto floats = [&buffer](std::initializer_list<float> values)
    {
        const std::size_t at = buffer.size();
        for (const float v : values)
        {
            unsigned char raw[4];
            std::memcpy(raw, &v, 4);
            buffer.append(reinterpret_cast<const char*>(raw), 4);
        }
        return Json{{"buffer", 0}, {"byteOffset", at}, {"byteLength", buffer.size() - at}};
    };
    const auto bytes = [&buffer](const std::string& data)
    {
        const std::size_t at = buffer.size();
        buffer += data;
        buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
        return Json{{"buffer", 0}, {"byteOffset", at}, {"byteLength", data.size()}};
    };
    Json views = Json::array();
    views.push_back(floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
    views.push_back(floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}));
    views.push_back(floats({0, 1, 1, 1, 1, 0, 0, 0}));
    views.push_back(bytes(std::string("\0\0\1\0\2\0\0\0\2\0\3\0", 12)));
    views.push_back(floats({1, 0, 0, 2, 0, 0, 1, 1, 0}));
    views.push_back(bytes(std::string("\xff\0\0\xff\0\xff\0\x80\0\0\xff\x40", 12)));
    Json images = Json::array();
    if (binary)
    {
        views.push_back(bytes(CheckerPng()));
        images.push_back({{"bufferView", 6}, {"mimeType", "image/png"}});
    }
    else
    {
        images.push_back({{"uri", "data:image/png;base64," + EncodeBase64(CheckerPng())}});
    }
    Json gltf = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0}}}}},
        {"nodes", {{{"mesh", 0}, {"name", "pair"}, {"translation", {0.5, 0, 0.25}}}}},
        {"meshes",
         {{{"name", "pair"},
           {"primitives",
            {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
              {"indices", 3},
              {"material", 0}},
             {{"attributes", {{"POSITION", 4}, {"COLOR_0", 5}}}, {"material", 1}}}}}}},
        {"materials",
         {{{"name", "checker"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}},
          {{"name", "plain"},
           {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.25, 1, 1}}}},
           {"doubleSided", true}}}},
        {"textures", {{{"source", 0}, {"sampler", 0}}}},
        {"samplers", {{{"magFilter", 9728}}}},
        {"images", images},
        {"buffers", {{{"byteLength", buffer.size()}}}},
        {"bufferViews", views},
        {"accessors",
         {{{"bufferView", 0},
           {"componentType", ComponentFloat},
           {"count", 4},
           {"type", "VEC3"},
           {"min", {0, 0, 0}},
           {"max", {1, 1, 0}}},
          {{"bufferView", 1}, {"componentType", ComponentFloat}, {"count", 4}, {"type", "VEC3"}},
          {{"bufferView", 2}, {"componentType", ComponentFloat}, {"count", 4}, {"type", "VEC2"}},
          {{"bufferView", 3},
           {"componentType", ComponentUnsignedShort},
           {"count", 6},
           {"type", "SCALAR"}},
          {{"bufferView", 4},
           {"componentType", ComponentFloat},
           {"count", 3},
           {"type", "VEC3"},
           {"min", {1, 0, 0}},
           {"max", {2, 1, 0}}},
          {{"bufferView", 5},
           {"componentType", ComponentUnsignedByte},
           {"normalized", true},
           {"count", 3},
           {"type", "VEC4"}}}},
    };
    if (!binary)
    {
        gltf["buffers"][0]["uri"] = "data:application/octet-stream;base64," + EncodeBase64(buffer);
        return gltf.dump();
    }
    std::string json = gltf.dump();
    json.resize((json.size() + 3) / 4 * 4, ' ');
    buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
    const auto word = [](std::uint32_t w)
    {
        std::string text;
        for (int k = 0; k < 4; ++k) text += static_cast<char>(w >> (8 * k) & 0xff);
        return text;
    };
    return "glTF" + word(2) + word(static_cast<std::uint32_t>(28 + json.size() + buffer.size())) +
           word(static_cast<std::uint32_t>(json.size())) + "JSON" + json +
           word(static_cast<std::uint32_t>(buffer.size())) + std::string("BIN\0", 4) + buffer;
}

// The two-primitive scene with its node animated: a translation over two keys (linear) and a
// rotation over the same keys as normalised shorts (step), the keys shared by both samplers.
// The animation's data is a second buffer, so the scene's first stays as TwoPrimitiveGltf has
// it. Text glTF only.
inline std::string AnimatedPairGltf()
{
    using Json = nlohmann::json;
    std::string data;
    const auto put = [&data](const auto value)
    {
        unsigned char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        data.append(reinterpret_cast<const char*>(raw), sizeof value);
    };
    for (const float v : {0.0f, 1.5f, 0.5f, 0.0f, 0.25f, 0.5f, 2.0f, -0.75f}) put(v);
    for (const std::int16_t v : {0, 0, 0, 32767, 0, 23170, 0, 23170}) put(v);
    Json gltf = Json::parse(TwoPrimitiveGltf(false));
    const std::size_t views = gltf["bufferViews"].size();
    const std::size_t accessors = gltf["accessors"].size();
    gltf["buffers"].push_back(
        {{"byteLength", data.size()},
         {"uri", "data:application/octet-stream;base64," + EncodeBase64(data)}});
    gltf["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 0}, {"byteLength", 8}});
    gltf["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 8}, {"byteLength", 24}});
    gltf["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 32}, {"byteLength", 16}});
    gltf["accessors"].push_back({{"bufferView", views},
                                 {"componentType", ComponentFloat},
                                 {"count", 2},
                                 {"type", "SCALAR"},
                                 {"min", {0.0}},
                                 {"max", {1.5}}});
    gltf["accessors"].push_back({{"bufferView", views + 1},
                                 {"componentType", ComponentFloat},
                                 {"count", 2},
                                 {"type", "VEC3"}});
    gltf["accessors"].push_back({{"bufferView", views + 2},
                                 {"componentType", ComponentShort},
                                 {"normalized", true},
                                 {"count", 2},
                                 {"type", "VEC4"}});
    gltf["animations"] = {
        {{"name", "walk"},
         {"samplers",
          {{{"input", accessors}, {"output", accessors + 1}},
           {{"input", accessors}, {"output", accessors + 2}, {"interpolation", "STEP"}}}},
         {"channels",
          {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}},
           {{"sampler", 1}, {"target", {{"node", 0}, {"path", "rotation"}}}}}}}};
    return gltf.dump();
}
