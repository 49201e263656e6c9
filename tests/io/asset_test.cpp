/*
 * Writes small OBJ, PLY and glTF files into a scratch directory, reads them with ImportAsset and
 * checks the AssetMesh that comes out against known counts and values, or against another asset
 * with AssetDifference. The round-trip tests pass that mesh through WriteAssetFile and import it
 * again, so reader and writer are checked together. The refusal tests spoil a fixture's JSON or
 * bytes and compare the printed message whole. The helpers share one directory, and a file and
 * whatever it names must be written there before it is imported.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "io/asset_io.h"
#include "io/asset_mesh.h"
#include "io/import_mesh.h"
#include "mesh/mesh.h"
#include "support/asset_fixtures.h"
#include "support/scratch_directory.h"

namespace
{

// Googletest builds a new object of this class for each test, so a test writes the files it needs
// itself and cannot count on what an earlier one left.
class AssetTest : public testing::Test
{
protected:
    // Returns the full path, so that a call can stand as the argument of ImportAsset.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the caller gets the path. Binary mode keeps the PNG and GLB bytes free of newline
        // translation.
        std::ofstream(directory_.file(name), std::ios::binary) << bytes;
        return directory_.file(name);
    }
    std::string Path(const std::string& name) { return directory_.file(name); }

    // The fixture files, by the name of the main one.
    void WriteFixtures()
    {
        // quad.obj's material names checker.png and quad.mtl holds that material, so these
        // companions are written here with it, before any import.
        Write("checker.png", CheckerPng());
        Write("quad.obj", SeamQuadObj());
        Write("quad.mtl", SeamQuadMtl());
        Write("cube.ply", ColouredCubePly());
        Write("pair.gltf", TwoPrimitiveGltf(false));
        Write("pair.glb", TwoPrimitiveGltf(true));
    }

    // Reads a file and checks the mesh's own consistency, where "" from CheckAssetMesh means no
    // problem. ASSERT macros need a function that returns void, so a failure here is only recorded
    // and the caller goes on with the mesh as it stands.
    AssetMesh Import(const std::string& name)
    {
        AssetMesh mesh;
        EXPECT_TRUE(ImportAsset(Path(name), mesh)) << name;
        EXPECT_EQ(CheckAssetMesh(mesh), "") << name;
        return mesh;
    }

    ScratchDirectory directory_;
};

// Comparing bits is stricter than ==: 0.0 and -0.0 differ, while a NaN equals itself if its
// payload is the same.
std::uint32_t Bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// What can differ between two assets that should hold the same: positions, triangles and each
// corner's values bit for bit (texture coordinates compared in one convention), the faces'
// materials and the materials' colours and images. Returns the first difference, "" for none.
// Colours, normals or materials are compared only when both sides have them, the materials'
// colours only when asked (PLY holds a material's image only).
std::string AssetDifference(const AssetMesh& a, const AssetMesh& b, bool materialColours = true)
{
    // Triangles are compared as index lists, so both sides must number vertices and order faces
    // alike. Equal sizes here also let the loops below index b with a's counts.
    if (a.positions.size() != b.positions.size() || a.triangles != b.triangles)
        return "vertices or triangles differ";
    for (std::size_t v = 0; v < a.positions.size(); ++v)
    {
        const Vec3& p = a.positions[v];
        const Vec3& q = b.positions[v];
        if (Bits(p.x) != Bits(q.x) || Bits(p.y) != Bits(q.y) || Bits(p.z) != Bits(q.z))
            return "position " + std::to_string(v) + " differs";
    }
    // Each side keeps its own layout, because one may have normals or colours that the other
    // lacks, which moves the offsets of the values behind them.
    const AssetLayout& la = a.tables.layout;
    const AssetLayout& lb = b.tables.layout;
    if (la.texCoordSets != lb.texCoordSets)
        return "texture-coordinate sets differ";
    for (std::size_t f = 0; f < a.triangles.size(); ++f)
        for (int k = 0; k < 3; ++k)
        {
            // Values are reached through the corners, so two assets may number their wedges
            // differently, or split them differently, and still count as equal.
            const float* va = a.Values(a.corners[f][k]);
            const float* vb = b.Values(b.corners[f][k]);
            const std::string corner =
                "corner " + std::to_string(k) + " of face " + std::to_string(f);
            // The test for normals stands in the loop's condition, so the loop does not run at all
            // when either side has none. Normals come first in a wedge's values, hence no offset.
            for (int c = 0; la.normals && lb.normals && c < 3; ++c)
                if (Bits(va[c]) != Bits(vb[c]))
                    return "the normal of " + corner + " differs";
            for (std::uint32_t set = 0; set < la.texCoordSets; ++set)
            {
                const float* ua = va + la.TexCoordOffset(set);
                const float* ub = vb + lb.TexCoordOffset(set);
                // Both sides are brought to a bottom-left origin before the comparison: a v of
                // 0.25 counted from the top is compared as 0.75. Only v depends on the origin; u
                // is compared as it is.
                const float vaBottom =
                    a.tables.texCoordOrigin == TexCoordOrigin::BottomLeft ? ua[1] : 1.0f - ua[1];
                const float vbBottom =
                    b.tables.texCoordOrigin == TexCoordOrigin::BottomLeft ? ub[1] : 1.0f - ub[1];
                if (Bits(ua[0]) != Bits(ub[0]) || Bits(vaBottom) != Bits(vbBottom))
                    return "the texture coordinates of " + corner + " differ";
            }
            for (int c = 0; la.colours && lb.colours && c < 4; ++c)
                if (Bits(va[la.ColourOffset() + c]) != Bits(vb[lb.ColourOffset() + c]))
                    return "the colour of " + corner + " differs";
        }
    // Either side having no materials ends the comparison as equal, before faceMaterial or the
    // materialColours flag is looked at.
    if (a.tables.materials.empty() || b.tables.materials.empty())
        return "";
    if (a.faceMaterial != b.faceMaterial || a.tables.materials.size() != b.tables.materials.size())
        return "the faces' materials differ";
    for (std::size_t m = 0; m < a.tables.materials.size(); ++m)
    {
        const AssetMaterial& ma = a.tables.materials[m];
        const AssetMaterial& mb = b.tables.materials[m];
        // Only whether a material has an image is compared, not its index or content, since the
        // two assets may keep their images in different tables.
        if ((materialColours && ma.baseColour != mb.baseColour) ||
            (ma.baseColourImage == NoIndex) != (mb.baseColourImage == NoIndex))
            return "material " + std::to_string(m) + " differs";
    }
    return "";
}

// Checks the counts for each format first, then single values that show how each reader converts
// what it reads.
TEST_F(AssetTest, ReadersKeepSeamsColoursMaterialsAndParts)
{
    WriteFixtures();
    struct Case
    {
        std::string file;
        std::size_t vertices, faces, wedges, materials, parts;
        bool normals;
        std::uint32_t texCoordSets;
        bool colours;
    };
    // The quad's seam: 6 vertices, 8 wedges. The cube: 8 corners, 24 wedges (three colours
    // each). The pair: 4 + 3 corners moved by the node, two of them on one place.
    const Case cases[] = {
        {"quad.obj", 6, 4, 8, 1, 2, true, 1, false},
        {"cube.ply", 8, 12, 24, 0, 0, false, 0, true},
        {"pair.gltf", 5, 3, 7, 2, 2, true, 1, true},
        {"pair.glb", 5, 3, 7, 2, 2, true, 1, true},
    };
    // Both forms of the pair must give the same row of the table: text glTF and binary GLB differ
    // in packing, not in content.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const AssetMesh mesh = Import(c.file);
        EXPECT_EQ(mesh.positions.size(), c.vertices);
        EXPECT_EQ(mesh.triangles.size(), c.faces);
        EXPECT_EQ(mesh.WedgeCount(), c.wedges);
        EXPECT_EQ(mesh.tables.materials.size(), c.materials);
        EXPECT_EQ(mesh.tables.parts.size(), c.parts);
        EXPECT_EQ(mesh.tables.layout.normals, c.normals);
        EXPECT_EQ(mesh.tables.layout.texCoordSets, c.texCoordSets);
        EXPECT_EQ(mesh.tables.layout.colours, c.colours);
    }

    const AssetMesh quad = Import("quad.obj");
    EXPECT_EQ(quad.tables.materials[0].baseColour, (std::array<float, 4>{0.75f, 0.5f, 0.25f, 1}));
    // The image is fetched with at, so a material left without one raises an exception here
    // instead of reading past the table.
    EXPECT_EQ(quad.tables.images.at(quad.tables.materials[0].baseColourImage).uri, "checker.png");
    EXPECT_EQ(quad.tables.materials[0].mtlLines.size(), 4u);

    // The node's translation is in the positions; the 8-bit colour is linear k / 255.
    const AssetMesh pair = Import("pair.glb");
    // The second primitive's first two corners are on the first's, with other values.
    EXPECT_EQ(pair.positions[4].x, 2.5f);
    // The quad takes positions 0 to 3 and the second primitive shares two of its three corners
    // with it, so 4 is the one position that the second primitive adds.
    EXPECT_EQ(pair.positions[4].z, 0.25f);
    // Faces 0 and 1 are the quad's, so face 2 is the second primitive's only triangle; the pointer
    // is to the colour of its second corner.
    const float* colour = pair.Values(pair.corners[2][1]) + pair.tables.layout.ColourOffset();
    EXPECT_EQ(colour[1], 1.0f);
    // The comparison is exact: the importer has to arrive at the same float as 128 / 255 worked
    // out in double and rounded once.
    EXPECT_EQ(colour[3], static_cast<float>(128 / 255.0));
    EXPECT_EQ(pair.tables.images[0].bytes, CheckerPng());
    EXPECT_EQ(pair.tables.colourSource, ColourSource::Unorm8);

    // The cube's sRGB bytes came in as the linear values of their codes.
    const AssetMesh cube = Import("cube.ply");
    // With two triangles to a side, face 8 is the first of side 4, counting sides from 0.
    const float* side4 = cube.Values(cube.corners[8][0]) + cube.tables.layout.ColourOffset();
    EXPECT_EQ(side4[0], SrgbToLinear(1));
    // Alpha is not sRGB-coded: byte 4 becomes plain 4 / 255, while red above goes through
    // SrgbToLinear.
    EXPECT_EQ(side4[3], 4.0f / 255.0f);
}

// The PLY round trips rest on this: a byte turned into a linear float must give the same byte when
// it is written.
TEST_F(AssetTest, SrgbCodesComeBackExactly)
{
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int code = 0; code < 256; ++code)
    {
        const float linear = SrgbToLinear(static_cast<std::uint8_t>(code));
        EXPECT_EQ(SrgbByte(linear), code);
        EXPECT_TRUE(IsSrgbByteValue(linear));
    }
    // 0.5 falls between two codes (it encodes to about 187.5), so it is the exact linear value of
    // neither.
    EXPECT_FALSE(IsSrgbByteValue(0.5f));
    // Values outside 0..1 are held at the end codes rather than wrapped.
    EXPECT_EQ(SrgbByte(-1.0f), 0);
    EXPECT_EQ(SrgbByte(2.0f), 255);
}

// Every fixture through every writer and back: what both formats can hold comes back bit for
// bit, and writing what was read back gives the same bytes again.
TEST_F(AssetTest, EveryFormatRoundTripsWhatItHolds)
{
    WriteFixtures();
    // Sixteen pairs in all, including a format written back to itself. The names once and twice
    // are reused, so each pass overwrites the files of the one before with the same extension.
    for (const std::string input : {"quad.obj", "cube.ply", "pair.gltf", "pair.glb"})
        for (const std::string extension : {"obj", "ply", "gltf", "glb"})
        {
            SCOPED_TRACE(input + " -> " + extension);
            const AssetMesh original = Import(input);
            const std::string once = Path("once." + extension);
            ASSERT_TRUE(WriteAssetFile(once, original));
            const AssetMesh back = Import("once." + extension);
            // PLY at either end rules out comparing material colours, as it keeps only a
            // material's image.
            const bool ply = input.ends_with(".ply") || extension == "ply";
            EXPECT_EQ(AssetDifference(original, back, !ply), "");
            // The second file is written from what was read back, not from the original: the first
            // write may drop what the format cannot hold, but after that nothing more may change.
            const std::string twice = Path("twice." + extension);
            ASSERT_TRUE(WriteAssetFile(twice, back));
            // The stems differ, so both texts are brought to one stem before they are compared.
            // Only a stem followed by a dot is matched and the dot stays, so once.mtl and
            // twice.mtl both become stem.mtl. A replaced place no longer matches, so searching
            // again from the same position moves on.
            std::string first = ReadFileBytes(once);
            std::string second = ReadFileBytes(twice);
            // The files name their companions (library, buffer) by their own stem.
            for (std::string* text : {&first, &second})
                for (const std::string stem : {"once", "twice"})
                    for (std::size_t at = text->find(stem + "."); at != std::string::npos;
                         at = text->find(stem + ".", at))
                        text->replace(at, stem.size(), "stem");
            EXPECT_EQ(first, second);
        }
}

// Chains across formats keep what every format on the way holds.
TEST_F(AssetTest, ChainsAcrossFormatsKeepAttributes)
{
    WriteFixtures();
    struct Case
    {
        // The first name is a fixture; each later one is written from the mesh read out of the
        // file before it.
        std::vector<std::string> chain;
        bool materialColours;
    };
    // The checks after the loop read b.mtl, which the first chain leaves by writing b.obj, and
    // c.ply from the third. Another chain using those names would overwrite them. The cube's chain
    // ends in PLY with the flag true, which makes no difference: the cube has no materials to
    // compare.
    const Case cases[] = {
        {{"quad.obj", "a.gltf", "b.obj"}, true},
        {{"quad.obj", "a.glb", "b.ply", "c.obj"}, false},
        {{"cube.ply", "a.glb", "b.gltf", "c.ply"}, true},
        {{"pair.glb", "a.gltf", "b.glb"}, true},
        {{"pair.gltf", "a.obj", "b.gltf"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.chain.front() + " -> " + c.chain.back());
        const AssetMesh original = Import(c.chain.front());
        // The last mesh is compared with the original and not with the one before it, so small
        // losses at several steps cannot go unnoticed.
        AssetMesh current = original;
        for (std::size_t k = 1; k < c.chain.size(); ++k)
        {
            ASSERT_TRUE(WriteAssetFile(Path(c.chain[k]), current));
            current = Import(c.chain[k]);
        }
        EXPECT_EQ(AssetDifference(original, current, c.materialColours), "");
    }
    // The OBJ's material library comes back statement for statement through glTF.
    EXPECT_EQ(ReadFileBytes(Path("b.mtl")),
              "# meshlod\n" + SeamQuadMtl().substr(SeamQuadMtl().find("newmtl")));
    // PLY bytes come back from glTF's linear floats.
    EXPECT_EQ(ReadFileBytes(Path("c.ply")).find("property uchar red") != std::string::npos, true);
}

TEST_F(AssetTest, BadAttributeDataIsRefusedWithOneMessage)
{
    Write("checker.png", CheckerPng());
    // The fixture's JSON with an edit made.
    const auto editing = [](const std::string& gltf)
    {
        // The inner function keeps its own copy of the text, as it outlives the argument, and
        // parses it anew on each call, so one case's edit does not reach the next.
        return [gltf](const std::function<void(nlohmann::json&)>& edit)
        {
            nlohmann::json json = nlohmann::json::parse(gltf);
            edit(json);
            return json.dump();
        };
    };
    const auto edited = editing(TwoPrimitiveGltf(false));
    const auto rigged = editing(RiggedSceneGltf());
    struct Case
    {
        std::string name;
        std::string bytes;
        // Only the part after the path; the loop below builds the rest of the line.
        std::string message;
    };
    // Line numbers in the messages count from 1. In vn.obj the face is the fifth line, and its
    // normal -2 counts back past the only vn; in nan.obj the vn is the fourth.
    const Case cases[] = {
        {"vt.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n",
         "a face names texture coordinate 2 of 1"},
        {"vn.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//-2\n", "malformed line 5"},
        {"nan.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn nan 0 1\nf 1//1 2//1 3//1\n",
         "malformed line 4"},
        {"colour.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 1 2 3\n1 0 0 1 2 300\n0 1 0 1 2 3\n3 0 1 2\n",
         "vertex 1 has a colour beyond 0..255"},
        {"normal.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 0 0 1\n1 0 0 0 0 nan\n0 1 0 0 0 1\n3 0 1 2\n",
         "vertex 1 has an attribute that is not finite"},
        {"short.gltf", edited([](nlohmann::json& j) { j["accessors"][1]["count"] = 5; }),
         "accessor 1 is shorter than its count"},
        {"index.gltf",
         edited(
             [](nlohmann::json& j)
             {
                 // The second primitive is made to take its indices from accessor 3. It has 3
                 // vertices, so only 0 to 2 are allowed, and the accessor holds a larger one.
                 j["accessors"][3]["count"] = 6;
                 j["meshes"][0]["primitives"][1]["indices"] = 3;
             }),
         "accessor 3 has an index beyond its 3 vertices"},
        {"weights.gltf",
         edited(
             [](nlohmann::json& j)
             {
                 j["animations"] = {
                     {{"samplers", {{{"input", 0}, {"output", 1}}}},
                      {"channels",
                       {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}}}}}};
             }),
         "an animation of morph weights names a node without them"},
        // Zeros the file does not bound: a gigabyte from a few bytes of JSON.
        {"zeros.gltf",
         edited(
             [](nlohmann::json& j)
             {
                 // In glTF an accessor without a bufferView stands for zeros. This one claims 2^24
                 // matrices of 16 four-byte floats, which is 2^30 bytes, so it has to be refused
                 // by its count before memory is taken for it.
                 j["accessors"].push_back(
                     {{"componentType", 5126}, {"count", 1 << 24}, {"type", "MAT4"}});
                 j["animations"] = {
                     {{"samplers", {{{"input", 0}, {"output", 6}}}},
                      {"channels",
                       {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "scale"}}}}}}}};
             }),
         "its accessors without data have too many elements in all"},
        // What passes through unread is checked against the vertices it names.
        {"joints.gltf", rigged([](nlohmann::json& j) { j["accessors"][6]["count"] = 11; }),
         "accessor 6 is shorter than its count"},
        {"joint.gltf", rigged([](nlohmann::json& j) { j["skins"][0]["joints"] = {2}; }),
         "mesh 1 primitive 0 names joint 1 of a skin with 1"},
        {"target.gltf", rigged([](nlohmann::json& j) { j["accessors"][11]["count"] = 5; }),
         "mesh 2 primitive 0's POSITION accessor's count differs from the positions'"},
        {"sparse.gltf",
         rigged(
             [](nlohmann::json& j)
             {
                 // Taken by reference so that the edit lands in j. Sparse indices must strictly
                 // increase; read from the bytes of the values they come out as 0, 0, which
                 // repeats.
                 nlohmann::json& sparse = j["accessors"][11]["sparse"];
                 sparse["indices"]["bufferView"] = sparse["values"]["bufferView"];  // 0, 0
             }),
         "accessor 11 has sparse indices out of order or range"},
        {"bind.gltf", rigged([](nlohmann::json& j) { j["accessors"][9]["count"] = 1; }),
         "skin 0's inverse bind matrices are not one MAT4 per joint"},
        {"skin.gltf", rigged([](nlohmann::json& j) { j["nodes"][1]["skin"] = 1; }),
         "a skin names no item of skins"},
        {"unanimated.gltf",
         edited(
             [](nlohmann::json& j)
             {
                 // The pair has a single node, so node 7 is past the end.
                 j["animations"] = {
                     {{"samplers", {{{"input", 0}, {"output", 1}}}},
                      {"channels",
                       {{{"sampler", 0}, {"target", {{"node", 7}, {"path", "scale"}}}}}}}};
             }),
         "an animation channel names no node"},
        {"keyless.gltf",
         edited(
             [](nlohmann::json& j)
             {
                 j["accessors"][0]["count"] = 9;
                 j["animations"] = {
                     {{"samplers", {{{"input", 0}, {"output", 1}}}},
                      {"channels",
                       {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "scale"}}}}}}}};
             }),
         "accessor 0 is shorter than its count"},
        {"draco.gltf",
         edited([](nlohmann::json& j)
                { j["extensionsRequired"] = {"KHR_draco_mesh_compression"}; }),
         "it requires KHR_draco_mesh_compression, which is not read"},
        {"lines.gltf",
         edited([](nlohmann::json& j) { j["meshes"][0]["primitives"][1]["mode"] = 1; }),
         "mesh 0 has points or lines, which are not kept"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AssetMesh mesh;
        // Both streams are captured so that the comparison below covers everything printed: a
        // second message or a stray warning fails the case too.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ImportAsset(Write(c.name, c.bytes), mesh));
        // Fetching the text also ends the capture, which has to happen in every pass because
        // googletest allows one capture of a stream at a time.
        const std::string out =
            testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "ERROR: Cannot read " + Path(c.name) + ": " + c.message + "\n");
    }
}

// A node that mirrors its mesh turns the faces' fronts round (glTF draws them clockwise then):
// in the scene the corners are turned so that each face still faces along its normals, and
// written back they are turned again.
TEST_F(AssetTest, MirroringNodeKeepsFacesFront)
{
    nlohmann::json json = nlohmann::json::parse(TwoPrimitiveGltf(false));
    // A scale of -1 along one axis has a negative determinant, which is what turns the winding
    // round.
    json["nodes"][0]["scale"] = {-1, 1, 1};
    Write("mirrored.gltf", json.dump());
    const AssetMesh mesh = Import("mirrored.gltf");
    // Only the quad's two faces are checked. The normal is the first of a corner's values, so [2]
    // is its z, and a positive product means that the face and its normal point to the same side.
    for (std::size_t f = 0; f < 2; ++f)
    {
        const auto& t = mesh.triangles[f];
        const Vec3 n =
            ComputeFaceNormal(mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]);
        EXPECT_GT(n.z * mesh.Values(mesh.corners[f][0])[2], 0.0f) << f;
    }
    // glTF applies a node's scale before its translation, so this is the translation minus the
    // vertex's own x.
    EXPECT_EQ(mesh.positions[1].x, -0.5f);
    ASSERT_TRUE(WriteAssetFile(Path("back.gltf"), mesh));
    EXPECT_EQ(AssetDifference(Import("mirrored.gltf"), Import("back.gltf")), "");
    const nlohmann::json back = nlohmann::json::parse(ReadFileBytes(Path("back.gltf")));
    // The writer must keep the node's transform and put the positions back into the node's frame;
    // with the mirroring baked in, the accessor's min would change. The JSON library compares
    // numbers by value, so -1 and -1.0 are equal.
    EXPECT_EQ(back["nodes"][0]["scale"], json["nodes"][0]["scale"]);
    EXPECT_EQ(back["accessors"][0]["min"], json["accessors"][0]["min"]);
}

// Faces the simplifier may leave without a part (none of the input's primitives) are written
// under a root node of their own, in the scene's frame, and nothing else moves.
TEST_F(AssetTest, FacesOfNoPartGetANodeOfTheirOwn)
{
    Write("pair.gltf", TwoPrimitiveGltf(false));
    AssetMesh mesh = Import("pair.gltf");
    // Face 2 is the second primitive's only triangle, so that part is left without faces while the
    // first keeps its two.
    mesh.facePart[2] = NoIndex;
    ASSERT_TRUE(WriteAssetFile(Path("loose.gltf"), mesh));
    const AssetMesh back = Import("loose.gltf");
    EXPECT_EQ(AssetDifference(mesh, back), "");
    const nlohmann::json json = nlohmann::json::parse(ReadFileBytes(Path("loose.gltf")));
    EXPECT_EQ(json["nodes"].size(), 2u);
    // Both nodes are listed as roots. As a child of node 0 the new one would have that node's
    // translation applied to positions that are already in the scene's frame.
    EXPECT_EQ(json["scenes"][0]["nodes"], nlohmann::json({0, 1}));
}

// KHR_mesh_quantization: the pair with its quad in integers reads as the same asset as with
// floats; written, it is floats again, and the extension is gone.
TEST_F(AssetTest, QuantisedGltfReadsAsItsFloats)
{
    Write("pair.gltf", TwoPrimitiveGltf(false));
    Write("quantised.gltf", QuantisedPairGltf());
    const AssetMesh quantised = Import("quantised.gltf");
    EXPECT_EQ(AssetDifference(Import("pair.gltf"), quantised), "");
    ASSERT_TRUE(WriteAssetFile(Path("back.gltf"), quantised));
    const nlohmann::json back = nlohmann::json::parse(ReadFileBytes(Path("back.gltf")));
    // The keys must be missing altogether; an empty list would fail here as well.
    EXPECT_FALSE(back.contains("extensionsRequired"));
    EXPECT_FALSE(back.contains("extensionsUsed"));
    EXPECT_EQ(back["accessors"][0]["componentType"], ComponentFloat);
}

TEST_F(AssetTest, MeshPlacedByNoNodeIsNotKeptAndSaysSo)
{
    nlohmann::json json = nlohmann::json::parse(TwoPrimitiveGltf(false));
    // The copy becomes mesh 1, and the nodes still name only mesh 0.
    json["meshes"].push_back(json["meshes"][0]);
    AssetMesh mesh;
    testing::internal::CaptureStderr();
    // The import succeeds with a warning, and the count below stays at 3 rather than 6.
    ASSERT_TRUE(ImportAsset(Write("unplaced.gltf", json.dump()), mesh));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARN: " + Path("unplaced.gltf") + ": mesh 1 (placed by no node) not kept\n");
    EXPECT_EQ(mesh.triangles.size(), 3u);
}

TEST_F(AssetTest, NaNInAGltfAccessorIsRefused)
{
    std::string bytes = TwoPrimitiveGltf(true);
    // The first normal's x, in the binary chunk: positions take 48 bytes before it.
    const std::size_t json = bytes.find("BIN") + 4;
    // A GLB's binary chunk type is BIN and a zero byte, so 4 past the match is the first byte of
    // data, as long as the JSON before it does not contain BIN. Four positions of three floats
    // take the 48 bytes.
    const float nan = std::nanf("");
    // Copied as bytes, since a place inside a string need not be aligned for a float.
    std::memcpy(bytes.data() + json + 48, &nan, 4);
    AssetMesh mesh;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ImportAsset(Write("nan.glb", bytes), mesh));
    EXPECT_EQ(
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(),
        "ERROR: Cannot read " + Path("nan.glb") + ": accessor 1 has a value that is not finite\n");
}

// The geometry import still drops what it always dropped, with its warning, and gives the same
// vertices as the asset's.
TEST_F(AssetTest, GeometryImportIsUnchanged)
{
    WriteFixtures();
    Mesh mesh;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ImportMesh(Path("quad.obj"), mesh));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARN: " + Path("quad.obj") + ": texture coordinates, normals not kept\n");
    const AssetMesh asset = Import("quad.obj");
    // Equal sizes are required before the loop, which indexes the asset's positions by the mesh's
    // ids.
    ASSERT_EQ(mesh.vertices.size(), asset.positions.size());
    // Vertex ids start at 1 and positions at 0, so the vertex with id 1 is compared with position
    // 0.
    for (const Vertex* v : mesh.vertices) EXPECT_EQ(v->position.x, asset.positions[v->id - 1].x);
}

}  // namespace
