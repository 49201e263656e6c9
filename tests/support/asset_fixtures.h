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

// The two-primitive scene with KHR_mesh_quantization required and the quad's positions in
// unsigned shorts, its normals in normalised bytes and its texture coordinates in normalised
// shorts (each element padded to four bytes, as glTF aligns vertex data): the same values as
// TwoPrimitiveGltf's floats, exactly.
inline std::string QuantisedPairGltf()
{
    nlohmann::json json = nlohmann::json::parse(TwoPrimitiveGltf(false));
    std::string buffer, mimeType;
    DecodeDataUri(json["buffers"][0]["uri"].get<std::string>(), buffer, mimeType);
    const auto add = [&](const std::vector<int>& values, int components, int size, int type,
                         bool normalized, const char* kind)
    {
        const std::size_t at = buffer.size();
        const int stride = (components * size + 3) / 4 * 4;
        for (std::size_t i = 0; i < values.size(); i += components)
        {
            for (int k = 0; k < components; ++k)
                for (int byte = 0; byte < size; ++byte)
                    buffer += static_cast<char>(values[i + k] >> (8 * byte) & 0xff);
            buffer.append(stride - components * size, '\0');
        }
        json["bufferViews"].push_back({{"buffer", 0},
                                       {"byteOffset", at},
                                       {"byteLength", buffer.size() - at},
                                       {"byteStride", stride}});
        nlohmann::json accessor = {{"bufferView", json["bufferViews"].size() - 1},
                                   {"componentType", type},
                                   {"count", values.size() / components},
                                   {"type", kind}};
        if (normalized)
            accessor["normalized"] = true;
        json["accessors"].push_back(accessor);
        return json["accessors"].size() - 1;
    };
    nlohmann::json& attributes = json["meshes"][0]["primitives"][0]["attributes"];
    attributes["POSITION"] =
        add({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 3, 2, ComponentUnsignedShort, false, "VEC3");
    json["accessors"].back()["min"] = {0, 0, 0};
    json["accessors"].back()["max"] = {1, 1, 0};
    attributes["NORMAL"] =
        add({0, 0, 127, 0, 0, 127, 0, 0, 127, 0, 0, 127}, 3, 1, ComponentByte, true, "VEC3");
    attributes["TEXCOORD_0"] =
        add({0, 65535, 65535, 65535, 65535, 0, 0, 0}, 2, 2, ComponentUnsignedShort, true, "VEC2");
    json["buffers"][0] = {{"byteLength", buffer.size()},
                          {"uri", "data:application/octet-stream;base64," + EncodeBase64(buffer)}};
    json["extensionsUsed"] = {"KHR_mesh_quantization"};
    json["extensionsRequired"] = {"KHR_mesh_quantization"};
    return json.dump();
}

// A rigged scene in text glTF: a ground of 6 x 6 textured quads (72 faces, node 0, to be
// simplified), an arm of 4 quads skinned to two joints (node 1, skin 0 of joints 2 and 3, with
// inverse bind matrices, its weights shared out along it), and a quad with one morph target
// stored sparse (node 4, mesh weight 0.5). One animation turns the elbow and plays the morph
// weight. The arm and the quad (10 faces) pass through every run.
// Accessors: 0-3 the ground (positions, normals, texture coordinates, indices), 4-8 the arm
// (positions, normals, JOINTS_0 as bytes, WEIGHTS_0, indices), 9 the inverse bind matrices,
// 10 the quad's positions, 11 its target (sparse: vertices 2 and 3), 12 its indices, 13-15 the
// animation (keys, rotations, weights).
inline std::string RiggedSceneGltf()
{
    using Json = nlohmann::json;
    std::string buffer;
    Json views = Json::array();
    const auto view = [&buffer, &views](const std::string& data)
    {
        buffer.resize((buffer.size() + 3) / 4 * 4, '\0');
        views.push_back(
            {{"buffer", 0}, {"byteOffset", buffer.size()}, {"byteLength", data.size()}});
        buffer += data;
        return views.size() - 1;
    };
    const auto put = [](std::string& data, const auto value)
    {
        unsigned char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        data.append(reinterpret_cast<const char*>(raw), sizeof value);
    };
    Json accessors = Json::array();
    const auto floats =
        [&](const std::vector<float>& values, const char* type, int components, bool bounds)
    {
        std::string data;
        for (const float v : values) put(data, v);
        Json accessor = {{"bufferView", view(data)},
                         {"componentType", ComponentFloat},
                         {"count", values.size() / components},
                         {"type", type}};
        if (bounds)
        {
            std::vector<float> low(values.begin(), values.begin() + components), high = low;
            for (std::size_t i = 0; i < values.size(); ++i)
            {
                low[i % components] = std::min(low[i % components], values[i]);
                high[i % components] = std::max(high[i % components], values[i]);
            }
            accessor["min"] = low;
            accessor["max"] = high;
        }
        accessors.push_back(accessor);
    };
    const auto shorts = [&](const std::vector<std::uint16_t>& values)
    {
        std::string data;
        for (const std::uint16_t v : values) put(data, v);
        accessors.push_back({{"bufferView", view(data)},
                             {"componentType", ComponentUnsignedShort},
                             {"count", values.size()},
                             {"type", "SCALAR"}});
    };
    // The ground: 7 x 7 vertices over [0, 3] x [0, 3] at z = 0.
    std::vector<float> positions, normals, uvs;
    std::vector<std::uint16_t> indices;
    for (int j = 0; j <= 6; ++j)
        for (int i = 0; i <= 6; ++i)
        {
            positions.insert(positions.end(), {i * 0.5f, j * 0.5f, 0.0f});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
            uvs.insert(uvs.end(), {i * 0.125f, 1.0f - j * 0.125f});
        }
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
        {
            const auto v = static_cast<std::uint16_t>(j * 7 + i);
            indices.insert(
                indices.end(),
                {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 8), v,
                 static_cast<std::uint16_t>(v + 8), static_cast<std::uint16_t>(v + 7)});
        }
    floats(positions, "VEC3", 3, true);
    floats(normals, "VEC3", 3, false);
    floats(uvs, "VEC2", 2, false);
    shorts(indices);
    // The arm: 5 x 2 vertices over [0, 4] x [0, 1] at z = 1, from joint 0 to joint 1.
    positions.clear();
    normals.clear();
    indices.clear();
    std::string joints;
    std::vector<float> weights;
    for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 4; ++i)
        {
            positions.insert(positions.end(), {i * 1.0f, j * 1.0f, 1.0f});
            normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
            // A joint of no weight is joint 0, as the validator wants it.
            joints += std::string(i == 0 ? "\0\0\0\0" : "\0\1\0\0", 4);
            weights.insert(weights.end(), {1.0f - i * 0.25f, i * 0.25f, 0.0f, 0.0f});
        }
    for (int i = 0; i < 4; ++i)
    {
        const auto v = static_cast<std::uint16_t>(i);
        indices.insert(indices.end(),
                       {v, static_cast<std::uint16_t>(v + 1), static_cast<std::uint16_t>(v + 6), v,
                        static_cast<std::uint16_t>(v + 6), static_cast<std::uint16_t>(v + 5)});
    }
    floats(positions, "VEC3", 3, true);
    floats(normals, "VEC3", 3, false);
    accessors.push_back({{"bufferView", view(joints)},
                         {"componentType", ComponentUnsignedByte},
                         {"count", 10},
                         {"type", "VEC4"}});
    floats(weights, "VEC4", 4, false);
    shorts(indices);
    floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0,  0, 0, 1,  //
            1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2, 0, 0, 1},
           "MAT4", 16, false);
    // The quad with its target, which lifts vertices 2 and 3 by 0.25.
    floats({0, 2, 2, 1, 2, 2, 1, 3, 2, 0, 3, 2}, "VEC3", 3, true);
    std::string sparseIndices("\2\3", 2), sparseValues;
    for (const float v : {0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.25f}) put(sparseValues, v);
    accessors.push_back(
        {{"componentType", ComponentFloat},
         {"count", 4},
         {"type", "VEC3"},
         {"min", {0, 0, 0}},
         {"max", {0, 0, 0.25}},
         {"sparse",
          {{"count", 2},
           {"indices",
            {{"bufferView", view(sparseIndices)}, {"componentType", ComponentUnsignedByte}}},
           {"values", {{"bufferView", view(sparseValues)}}}}}});
    shorts({0, 1, 2, 0, 2, 3});
    // The animation: the elbow a quarter turn about z, and the morph weight from 0 to 1.
    floats({0.0f, 1.0f}, "SCALAR", 1, true);
    floats({0, 0, 0, 1, 0, 0, 0.70710678f, 0.70710678f}, "VEC4", 4, false);
    floats({0.0f, 1.0f}, "SCALAR", 1, false);
    const Json gltf = {
        {"asset", {{"version", "2.0"}}},
        {"scene", 0},
        {"scenes", {{{"nodes", {0, 1, 2, 4}}}}},
        {"nodes",
         {{{"name", "ground"}, {"mesh", 0}},
          {{"name", "arm"}, {"mesh", 1}, {"skin", 0}},
          {{"name", "shoulder"}, {"children", {3}}},
          {{"name", "elbow"}, {"translation", {2, 0, 0}}},
          {{"name", "face"}, {"mesh", 2}}}},
        {"skins", {{{"joints", {2, 3}}, {"inverseBindMatrices", 9}, {"skeleton", 2}}}},
        {"meshes",
         {{{"name", "ground"},
           {"primitives",
            {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}}},
              {"indices", 3},
              {"material", 0}}}}},
          {{"name", "arm"},
           {"primitives",
            {{{"attributes", {{"POSITION", 4}, {"NORMAL", 5}, {"JOINTS_0", 6}, {"WEIGHTS_0", 7}}},
              {"indices", 8}}}}},
          {{"name", "face"},
           {"weights", {0.5}},
           {"primitives",
            {{{"attributes", {{"POSITION", 10}}},
              {"targets", {{{"POSITION", 11}}}},
              {"indices", 12}}}}}}},
        {"materials",
         {{{"name", "checker"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}}},
        {"textures", {{{"source", 0}}}},
        {"images", {{{"uri", "data:image/png;base64," + EncodeBase64(CheckerPng())}}}},
        {"animations",
         {{{"name", "wave"},
           {"samplers", {{{"input", 13}, {"output", 14}}, {{"input", 13}, {"output", 15}}}},
           {"channels",
            {{{"sampler", 0}, {"target", {{"node", 3}, {"path", "rotation"}}}},
             {{"sampler", 1}, {"target", {{"node", 4}, {"path", "weights"}}}}}}}}},
        {"buffers",
         {{{"byteLength", buffer.size()},
           {"uri", "data:application/octet-stream;base64," + EncodeBase64(buffer)}}}},
        {"bufferViews", views},
        {"accessors", accessors},
    };
    return gltf.dump();
}

// The elements of a glTF accessor packed, without padding, as the file stores them (a sparse
// one made dense), for comparing the bytes of two files; the buffers are the file's, in order.
inline std::string GltfAccessorBytes(const nlohmann::json& gltf,
                                     const std::vector<std::string>& buffers, std::size_t number)
{
    const nlohmann::json& accessor = gltf["accessors"][number];
    const std::size_t element =
        static_cast<std::size_t>(ComponentsOf(accessor["type"].get<std::string>())) *
        ComponentSize(accessor["componentType"].get<int>());
    const std::size_t count = accessor["count"];
    const auto section = [&](const nlohmann::json& at, std::size_t& stride)
    {
        const nlohmann::json& view = gltf["bufferViews"][at["bufferView"].get<std::size_t>()];
        stride = view.value("byteStride", std::size_t{0});
        return buffers[view.value("buffer", std::size_t{0})].substr(
            view.value("byteOffset", std::size_t{0}) + at.value("byteOffset", std::size_t{0}));
    };
    std::string dense(count * element, '\0');
    if (accessor.contains("bufferView"))
    {
        std::size_t stride = 0;
        const std::string data = section(accessor, stride);
        stride = stride == 0 ? element : stride;
        for (std::size_t i = 0; i < count; ++i)
            dense.replace(i * element, element, data.substr(i * stride, element));
    }
    if (accessor.contains("sparse"))
    {
        const nlohmann::json& sparse = accessor["sparse"];
        std::size_t stride = 0;
        const std::string indices = section(sparse["indices"], stride);
        const std::string values = section(sparse["values"], stride);
        const int size = ComponentSize(sparse["indices"]["componentType"].get<int>());
        for (std::size_t i = 0; i < sparse["count"].get<std::size_t>(); ++i)
        {
            std::size_t at = 0;
            for (int k = size - 1; k >= 0; --k)
                at = at << 8 | static_cast<unsigned char>(indices[i * size + k]);
            dense.replace(at * element, element, values.substr(i * element, element));
        }
    }
    return dense;
}

// How accessor `to` of one glTF differs from accessor `from` of another, "" when it does not:
// the same object but for where its bytes are (bufferView, byteOffset, sparse), and the same
// elements (GltfAccessorBytes).
inline std::string GltfAccessorDifference(const nlohmann::json& a,
                                          const std::vector<std::string>& aBuffers,
                                          std::size_t from, const nlohmann::json& b,
                                          const std::vector<std::string>& bBuffers, std::size_t to)
{
    nlohmann::json left = a["accessors"][from], right = b["accessors"][to];
    for (nlohmann::json* object : {&left, &right})
        for (const char* key : {"bufferView", "byteOffset", "sparse"}) object->erase(key);
    if (left != right)
        return "accessor " + std::to_string(to) + " is " + right.dump() + ", not " + left.dump();
    if (GltfAccessorBytes(a, aBuffers, from) != GltfAccessorBytes(b, bBuffers, to))
        return "accessor " + std::to_string(to) + " holds other bytes than " + std::to_string(from);
    return "";
}

// The differences of the primitives of mesh m of one glTF file and mesh n of another (m by
// default), which pass through: the same attributes, indices and morph targets, each accessor
// as GltfAccessorDifference sees it.
inline std::string PassedPrimitiveDifference(const nlohmann::json& a,
                                             const std::vector<std::string>& aBuffers,
                                             const nlohmann::json& b,
                                             const std::vector<std::string>& bBuffers,
                                             std::size_t m, std::size_t n = SIZE_MAX)
{
    const nlohmann::json& left = a["meshes"][m]["primitives"];
    const nlohmann::json& right = b["meshes"][n == SIZE_MAX ? m : n]["primitives"];
    if (left.size() != right.size())
        return "mesh " + std::to_string(m) + " has other primitives";
    std::string difference;
    const auto compare = [&](const nlohmann::json& from, const nlohmann::json& to)
    {
        if (!from.is_object() || !to.is_object() || from.size() != to.size())
            difference += to.dump() + " differs from " + from.dump() + "\n";
        for (const auto& [name, number] : from.items())
        {
            if (!to.contains(name) || !number.is_number_unsigned())
                continue;
            difference += GltfAccessorDifference(a, aBuffers, number, b, bBuffers, to[name]);
        }
    };
    for (std::size_t p = 0; p < left.size(); ++p)
    {
        const nlohmann::json& from = left[p];
        const nlohmann::json& to = right[p];
        if (from.size() != to.size() || from.value("material", -1) != to.value("material", -1) ||
            from.value("mode", 4) != to.value("mode", 4))
            difference += "primitive " + std::to_string(p) + " differs\n";
        compare(from["attributes"], to["attributes"]);
        compare({{"indices", from.value("indices", 0)}}, {{"indices", to.value("indices", 0)}});
        for (std::size_t t = 0; t < from.value("targets", nlohmann::json::array()).size(); ++t)
            compare(from["targets"][t], to["targets"][t]);
    }
    return difference;
}
