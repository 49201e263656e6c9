/*
 * Turns a glTF 2.0 document into a triangle soup, attribute values per triangle corner, tables of
 * parts, materials and images, and a copy of the JSON to write back from. ReadGltfAsset makes one
 * GltfAssetReader, whose readDocument runs the stages in an order they depend on: buffers, then
 * images, materials and skins, then nodes, layout, parts and animations. On the way an accessor
 * number becomes an Accessor, a view of raw bytes, which floats and readIndices decode and carry
 * packs for the kept document. A failing stage records its reason in problem_ and returns false,
 * which stops the chain, while exceptions end in read.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/asset_gltf.h"
#include "io/asset_mesh.h"
#include "io/mesh_readers.h"

// glTF read straight from its JSON and buffers rather than through assimp: assimp turns
// materials into its own model (the JSON, extensions and texture references are gone), re-indexes
// the vertices and converts every attribute to float, so nothing could be written back as it
// came. Here every accessor is read as the file stores it and the JSON is kept whole.

namespace
{

using Json = nlohmann::json;

// An accessor without a buffer view holds zeros, which nothing in the file bounds: beyond this
// count it is refused, and so are such accessors beyond these bytes in all (each is made whole
// where it is carried or made dense, once).
constexpr std::uint64_t MaxViewlessCount = 1 << 24;
// One accessor of 1 << 24 float VEC3 takes 201,326,592 bytes and fits below this sum of
// 268,435,456; a second one like it does not.
constexpr std::uint64_t MaxViewlessBytes = 1 << 28;

// One accessor as the file stores it.
struct Accessor
{
    // A borrowed view into a buffer or into zeros_, good for as long as the reader lives. It may
    // run on past the last element, so its size says nothing about the count.
    std::string_view data;  // from the first element
    // Bytes from the start of one element to the next. It is 0 for an accessor without a buffer
    // view, so that any element number lands on the same single element of zeros.
    std::size_t stride = 0;
    std::uint64_t count = 0;
    int components = 0;
    int componentType = 0;
    bool normalized = false;

    // The bytes of one element, packed.
    std::size_t element() const
    {
        // A VEC3 of floats gives 3 * 4 = 12. The stride may be larger when attributes are
        // interleaved.
        return static_cast<std::size_t>(components) * ComponentSize(componentType);
    }
};

// Reads one little-endian value, the byte order of glTF. The bytes are copied out first because
// the address need not be aligned for T.
template <class T>
T Load(const char* at)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, at, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(raw, raw + sizeof(T));
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
}

// One component as glTF reads it: a normalised integer maps to 0..1 (or -1..1).
double ComponentValue(const char* at, int componentType, bool normalized)
{
    // Signed types have one more negative value than positive ones: -128 / 127.0 would be about
    // -1.008, so it is raised to -1.0. The unsigned ones need no such limit, 255 becoming exactly
    // 1.0.
    switch (componentType)
    {
        case ComponentByte:
            return normalized ? std::max(Load<std::int8_t>(at) / 127.0, -1.0)
                              : Load<std::int8_t>(at);
        case ComponentUnsignedByte:
            return normalized ? Load<std::uint8_t>(at) / 255.0 : Load<std::uint8_t>(at);
        case ComponentShort:
            return normalized ? std::max(Load<std::int16_t>(at) / 32767.0, -1.0)
                              : Load<std::int16_t>(at);
        case ComponentUnsignedShort:
            return normalized ? Load<std::uint16_t>(at) / 65535.0 : Load<std::uint16_t>(at);
        // A double holds every 32-bit integer exactly, so indices can go through this function
        // without being rounded. The normalized flag has no effect on this type.
        case ComponentUnsignedInt:
            return Load<std::uint32_t>(at);
        // Whatever is not listed above is read as a float, so a caller must have refused unknown
        // types first, as denseAccessor does when their size is 0.
        default:
            return Load<float>(at);
    }
}

// Component types an attribute may be stored in, for the reads of floats. KHR_mesh_quantization
// lets positions, texture coordinates and morph targets be integers, normalised or not, and
// normals normalised bytes and shorts; each is read as the float it stands for.
const std::vector<int> FloatOnly{ComponentFloat};
const std::vector<int> AnyComponent{ComponentFloat, ComponentByte, ComponentUnsignedByte,
                                    ComponentShort, ComponentUnsignedShort};
// COLOR_0 is read with this list too, whether or not the file is quantised.
const std::vector<int> NormalisedTexCoords{ComponentFloat, ComponentUnsignedByte,
                                           ComponentUnsignedShort};
const std::vector<int> QuantisedNormals{ComponentFloat, ComponentByte, ComponentShort};
constexpr std::string_view Quantisation = "KHR_mesh_quantization";

// glTF's own limit on the number of TEXCOORD_n a primitive may have in practice.
constexpr std::uint32_t MaxTexCoordSets = 8;

// The set n of "TEXCOORD_n", or MaxTexCoordSets for any other name.
std::uint32_t TexCoordSet(const std::string& name)
{
    // The start is held to the length of the name, since substr throws for a start beyond the end.
    // "TEXCOORD_3" leaves "3", and a short name such as "NORMAL" leaves nothing.
    const std::string_view digits =
        std::string_view(name).substr(std::min<std::size_t>(9, name.size()));
    if (!name.starts_with("TEXCOORD_") || digits.size() != 1 || digits[0] < '0' || digits[0] > '9')
        return MaxTexCoordSets;
    // The digits 8 and 9 both become 8, the value that stands for no set, so planLayout refuses
    // them just as it does "TEXCOORD_12", whose two digits fail the test above.
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(digits[0] - '0'), MaxTexCoordSets);
}

// One object reads one document: the members gather state from stage to stage and nothing clears
// them, so read is for a single call. The soup and the asset are the caller's and bytes_ is a
// view, so all three must outlive the object.
class GltfAssetReader
{
public:
    GltfAssetReader(const std::string& path, std::string_view bytes, MeshSoup& soup,
                    AssetSoup& asset)
        : path_(path), bytes_(bytes), soup_(soup), asset_(asset)
    {
    }

    bool read(std::string& problem)
    {
        try
        {
            // Fail copies the recorded reason out and returns false, so the expression is true
            // just when readDocument succeeds, and the caller's string is then left as it was.
            return readDocument() || Fail(problem, problem_);
        }
        catch (const Json::exception& error)
        {
            // A value of the wrong JSON type where a number, string or object must be.
            problem = "its JSON is malformed: " + std::string(error.what());
            return false;
        }
        catch (const std::exception& error)
        {
            // Standard exceptions end here, such as the one vector::at throws in placeNodes for a
            // child number beyond the nodes. Json::exception derives from std::exception as well,
            // so its handler has to come first.
            problem = "it cannot be read: " + std::string(error.what());
            return false;
        }
    }

private:
    static bool Fail(std::string& problem, const std::string& text)
    {
        problem = text;
        return false;
    }
    // Returns false so that a check can record its reason and leave the method in one statement.
    bool fail(const std::string& text)
    {
        problem_ = text;
        return false;
    }

    // The array of the document under the key, or an empty one.
    const Json& list(const char* key) const
    {
        // The result is a reference, so the empty list must outlive the call. A missing key and a
        // value that is no array look the same to callers: a list without items, in which index
        // finds nothing.
        static const Json Empty = Json::array();
        const auto found = json_.find(key);
        return found != json_.end() && found->is_array() ? *found : Empty;
    }

    // The index under the key of the object, checked against the size of the named list.
    bool index(const Json& object, const char* key, const char* listName, std::uint32_t& value)
    {
        // Negative numbers and numbers with a fraction are not unsigned in the parsed JSON and are
        // refused with the missing ones. The comparison is made in 64 bits before the value is
        // narrowed, so 4294967296 cannot pass as 0. On failure the caller's value is unchanged.
        const auto found = object.find(key);
        if (found == object.end() || !found->is_number_unsigned() ||
            found->get<std::uint64_t>() >= list(listName).size())
            return fail(std::string("a ") + key + " names no item of " + listName);
        value = found->get<std::uint32_t>();
        return true;
    }

    bool readDocument()
    {
        std::string_view text = bytes_;
        if (bytes_.starts_with("glTF"))
        {
            // For a binary file the call narrows text to the JSON chunk and sets binary_ to the
            // binary chunk. Without such a chunk binary_ keeps a null pointer, which loadBuffers
            // looks for.
            const std::string container = GlbChunks(bytes_, text, binary_);
            if (!container.empty())
                return fail(container);
        }
        // With exceptions switched off, text that does not parse gives a discarded value instead
        // of a throw.
        const auto parsed = Json::parse(text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object())
            return fail("its JSON does not parse to an object");
        json_ = parsed;
        const auto asset = json_.find("asset");
        if (asset == json_.end() || !asset->is_object() || !asset->contains("version") ||
            !(*asset)["version"].is_string() ||
            !(*asset)["version"].get_ref<const std::string&>().starts_with("2."))
            return fail("it is not glTF 2.0");
        // Being listed as used is enough: the file then gets the wider lists of component types,
        // even if it does not require the extension.
        for (const char* key : {"extensionsUsed", "extensionsRequired"})
            for (const Json& name : list(key))
                quantised_ = quantised_ || (name.is_string() && name == Quantisation);
        // An unknown extension is a reason to refuse only if it is among GeometryExtensions.
        // Others pass, and their JSON stays in the kept document.
        for (const Json& name : list("extensionsRequired"))
        {
            if (name.is_string() && name != Quantisation &&
                std::find(GeometryExtensions.begin(), GeometryExtensions.end(),
                          name.get_ref<const std::string&>()) != GeometryExtensions.end())
                return fail("it requires " + name.get<std::string>() + ", which is not read");
        }
        asset_.tables.texCoordOrigin = TexCoordOrigin::TopLeft;
        // The order matters. Views need the buffers, planLayout needs the parts placeNodes makes,
        // and readParts needs the finished layout for its stride. keepDocument is last because
        // skins, parts and animations all add to carried_.
        return loadBuffers() && readImages() && readMaterials() && carrySkins() && placeNodes() &&
               planLayout() && readParts() && carryAnimations() && keepDocument();
    }

    // The document as read, with the accessors that pass through packed under
    // CarriedAccessorsKey (see io/asset_gltf.h), so that the document alone carries them through
    // the progressive format and back to the writer.
    bool keepDocument()
    {
        // The copy leaves json_ as it was read. A key of this name that came with the file is
        // dropped first, so that the kept document holds just the accessors packed in this run.
        Json kept = json_;
        kept.erase(CarriedAccessorsKey);
        if (!carried_.empty())
            kept[CarriedAccessorsKey] = carried_;
        asset_.tables.gltfJson = kept.dump();
        return true;
    }

    // Packs the accessor's elements under its number for the kept document, each padded to four
    // bytes for vertex data (glTF aligns every vertex attribute's element so).
    bool carry(std::uint32_t number, int target = 0)
    {
        // The number is the key, so an accessor shared by several users is packed once. The first
        // call settles its target and padding; later ones return here.
        const std::string key = std::to_string(number);
        if (carried_.contains(key))
            return true;
        Accessor a;
        if (!accessor(number, a))
            return false;
        const std::size_t element = a.element();
        // Rounds up to a multiple of four: an element of 3 bytes takes 4, one of 6 takes 8 and one
        // of 12 stays at 12. Without the vertex target the elements are packed with no gaps.
        const std::size_t stride = target == ArrayBufferTarget ? (element + 3) / 4 * 4 : element;
        std::string bytes;
        bytes.reserve(a.count * stride);
        for (std::uint64_t i = 0; i < a.count; ++i)
        {
            // The source stride is applied here, so interleaved data comes out contiguous, and a
            // stride of 0 repeats the one element of zeros count times.
            bytes.append(a.data.substr(i * a.stride, element));
            bytes.append(stride - element, '\0');
        }
        // The description stays, but the keys that say where the data lies go: the bytes now
        // travel in the entry, and accessor has already worked the sparse values into them.
        Json object = list("accessors")[number];
        for (const char* view : {"bufferView", "byteOffset", "sparse"}) object.erase(view);
        Json entry = {{"accessor", object}, {"bytes", EncodeBase64(bytes)}};
        // Left out when the elements are packed without padding, so a reader of the entry must
        // take a missing stride as the element size.
        if (stride != element)
            entry["stride"] = stride;
        if (target != 0)
            entry["target"] = target;
        carried_[key] = std::move(entry);
        return true;
    }

    // Skins pass through whole: their joints name nodes, which the writers keep as they were,
    // and their inverse bind matrices are carried.
    bool carrySkins()
    {
        const Json& nodes = list("nodes");
        // The checks run over all skins, including those no placed node names, since the document
        // is kept whole. carryPrimitive relies on them when it takes the size of a skin's joints.
        for (std::size_t s = 0; s < list("skins").size(); ++s)
        {
            const Json& skin = list("skins")[s];
            const std::string name = "skin " + std::to_string(s);
            const auto joints = skin.find("joints");
            if (joints == skin.end() || !joints->is_array() || joints->empty())
                return fail(name + " has no joints");
            for (const Json& joint : *joints)
            {
                if (!joint.is_number_unsigned() || joint.get<std::uint64_t>() >= nodes.size())
                    return fail(name + " names a joint that is no node");
            }
            std::uint32_t number = 0;
            // The skeleton is optional, but one that is given must name a node. The number it
            // yields is not used further.
            if (skin.contains("skeleton") && !index(skin, "skeleton", "nodes", number))
                return false;
            // Matrices are optional too; glTF then takes the identity for each joint, and nothing
            // has to be carried.
            if (!skin.contains("inverseBindMatrices"))
                continue;
            // Filled just to have floats check the type and that the values are finite. What is
            // kept is the packed bytes from carry.
            std::vector<float> matrices;
            Accessor a;
            if (!index(skin, "inverseBindMatrices", "accessors", number) ||
                !floats(number, FloatOnly, matrices, a) || !carry(number))
                return false;
            // More matrices than joints are accepted, fewer are not: a skin of 20 joints needs a
            // count of at least 20.
            if (a.components != 16 || a.count < joints->size())
                return fail(name + "'s inverse bind matrices are not one MAT4 per joint");
        }
        return true;
    }

    // Animations are kept whole: they name nodes, which the writers keep as they were, never
    // vertices; the weights they animate belong to morph targets, which pass through.
    bool carryAnimations()
    {
        const Json& nodes = list("nodes");
        for (const Json& animation : list("animations"))
        {
            // The value calls give copies, with an empty list where the key is missing. An
            // animation without samplers therefore fails as soon as it has a channel.
            const Json samplers = animation.value("samplers", Json::array());
            for (const Json& channel : animation.value("channels", Json::array()))
            {
                const Json target = channel.value("target", Json::object());
                if (!target.contains("node") || !target["node"].is_number_unsigned() ||
                    target["node"].get<std::uint64_t>() >= nodes.size())
                    return fail("an animation channel names no node");
                if (!channel.contains("sampler") || !channel["sampler"].is_number_unsigned() ||
                    channel["sampler"].get<std::uint64_t>() >= samplers.size())
                    return fail("an animation channel names no sampler");
                // The node number was checked just above, so it can be used as an index here.
                if (target.value("path", "") == "weights" &&
                    !isMorphed(nodes[target["node"].get<std::size_t>()]))
                    return fail("an animation of morph weights names a node without them");
            }
            for (const Json& sampler : samplers)
                for (const char* key : {"input", "output"})
                {
                    // No target is passed to carry, so the keyframe data is packed without padding
                    // and its entry names no target.
                    std::uint32_t number = 0;
                    if (!index(sampler, key, "accessors", number) || !carry(number))
                        return false;
                }
        }
        return true;
    }

    // Whether the node places a mesh with morph targets.
    bool isMorphed(const Json& node) const
    {
        const auto mesh = node.find("mesh");
        if (mesh == node.end() || !mesh->is_number_unsigned() ||
            mesh->get<std::uint64_t>() >= list("meshes").size())
            return false;
        // The first primitive speaks for the mesh, as glTF asks all primitives of a mesh to have
        // the same number of morph targets. The test for an empty list must come first, since an
        // index beyond a constant JSON array is undefined.
        const Json primitives =
            list("meshes")[mesh->get<std::size_t>()].value("primitives", Json::array());
        return !primitives.empty() && primitives[0].is_object() &&
               primitives[0].contains("targets");
    }

    bool loadBuffers()
    {
        const Json& buffers = list("buffers");
        for (std::size_t b = 0; b < buffers.size(); ++b)
        {
            const Json& buffer = buffers[b];
            // A missing length, or one that is no number, throws and is reported by read.
            const std::uint64_t length = buffer.at("byteLength").get<std::uint64_t>();
            std::string_view data;
            if (!buffer.contains("uri"))
            {
                // Only the first buffer may do without a URI, and it then stands for the binary
                // chunk of the GLB file.
                if (b != 0 || binary_.data() == nullptr)
                    return fail("buffer " + std::to_string(b) + " has no data");
                data = binary_;
            }
            else
            {
                std::string bytes;
                std::string mime;
                if (!resource(buffer.at("uri").get<std::string>(), bytes, mime))
                    return false;
                // The string is moved to its final place before the view is taken. A short string
                // can hold its characters inside the object, so a view from before the move could
                // point at the emptied one.
                owned_.push_back(std::move(bytes));
                data = owned_.back();
            }
            if (data.size() < length)
                return fail("buffer " + std::to_string(b) + " is shorter than its byteLength");
            // Cut to the declared length, so padding after it is out of reach: a chunk of 12 bytes
            // with a byteLength of 10 gives 10. One view is added per buffer, which keeps the
            // numbers here equal to those in the document.
            buffers_.push_back(data.substr(0, length));
        }
        return true;
    }

    // The bytes a URI names: a base64 data URI or a regular file beside the document.
    bool resource(const std::string& uri, std::string& bytes, std::string& mime)
    {
        if (uri.starts_with("data:"))
        {
            if (!DecodeDataUri(uri, bytes, mime))
                return fail("a data URI is not base64");
            return true;
        }
        // The URI is percent-decoded before it becomes a path, so "my%20mesh.bin" finds a file
        // with a space in its name.
        const std::filesystem::path file =
            std::filesystem::path(path_).parent_path() / DecodePercent(uri);
        std::error_code error;
        std::ifstream input(file, std::ios::binary);
        if (!std::filesystem::is_regular_file(file, error) || !input)
            return fail("its file " + uri + " cannot be read");
        // Stream buffer iterators take the bytes as they are, where formatted reading would skip
        // white space.
        bytes.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        // Reaching the end of the file is expected and does not set the bad state; an error while
        // reading does.
        return !input.bad() || fail("its file " + uri + " cannot be read");
    }

    // Gives the bytes of a view and its stride. The view number must have been checked by index,
    // since it is used here without another test.
    bool bufferView(std::uint32_t view, std::string_view& data, std::size_t& stride)
    {
        const Json& object = list("bufferViews")[view];
        std::uint32_t buffer = 0;
        if (!index(object, "buffer", "buffers", buffer))
            return false;
        const std::uint64_t offset = object.value("byteOffset", std::uint64_t{0});
        const std::uint64_t length = object.at("byteLength").get<std::uint64_t>();
        // Written as a subtraction because the sum of two 64-bit numbers from the file could wrap
        // round. With a buffer of 100 bytes and an offset of 90, a length of 20 is compared with
        // the 10 that are left and refused.
        if (offset > buffers_[buffer].size() || length > buffers_[buffer].size() - offset)
            return fail("buffer view " + std::to_string(view) + " does not fit its buffer");
        data = buffers_[buffer].substr(offset, length);
        // A stride of 0 means that the file gives none; denseAccessor then puts the element size
        // in its place.
        stride = object.value("byteStride", std::uint64_t{0});
        return true;
    }

    // The two steps build on each other: the first describes the stored elements, or zeros, and
    // the second lays the sparse values over them. Callers use this one so that both kinds look
    // alike to them.
    bool accessor(std::uint32_t number, Accessor& out)
    {
        return denseAccessor(number, out) && applySparse(number, out);
    }

    // A sparse accessor's substitutions made on a dense copy of its elements: exporters store
    // morph targets so, which touch few vertices.
    bool applySparse(std::uint32_t number, Accessor& out)
    {
        const Json& object = list("accessors")[number];
        if (!object.contains("sparse"))
            return true;
        const std::size_t element = out.element();
        // Made once however many name it, so that uses do not multiply the memory.
        if (const auto made = sparseDense_.find(number); made != sparseDense_.end())
        {
            // The copy is packed, so the stride from the stored view must be replaced together
            // with the data.
            out.data = made->second;
            out.stride = element;
            return true;
        }
        const std::string name = "accessor " + std::to_string(number);
        const Json& sparse = object["sparse"];
        // These reads throw when a key is missing or has the wrong type, and read turns that into
        // its message.
        const std::uint64_t count = sparse.at("count").get<std::uint64_t>();
        const Json& indices = sparse.at("indices");
        const Json& values = sparse.at("values");
        const int indexType = indices.at("componentType").get<int>();
        if (count == 0 || count > out.count ||
            (indexType != ComponentUnsignedByte && indexType != ComponentUnsignedShort &&
             indexType != ComponentUnsignedInt))
            return fail(name + " has malformed sparse data");
        // Finds one of the two sparse blocks and makes sure that it holds count items. From 10
        // bytes at offset 2 with items of 4 bytes, 8 / 4 = 2 fit, so a count of 3 is refused. The
        // view's stride is ignored, as the items are read one right after the other.
        const auto section = [&](const Json& at, std::size_t size, std::string_view& data)
        {
            std::uint32_t view = 0;
            std::size_t stride = 0;
            if (!index(at, "bufferView", "bufferViews", view) || !bufferView(view, data, stride))
                return false;
            const std::uint64_t offset = at.value("byteOffset", std::uint64_t{0});
            if (offset > data.size() || (data.size() - offset) / size < count)
                return fail(name + "'s sparse data is shorter than its count");
            data = data.substr(offset);
            return true;
        };
        std::string_view indexData, valueData;
        if (!section(indices, ComponentSize(indexType), indexData) ||
            !section(values, element, valueData))
            return false;
        // Copying by element takes out the gaps of interleaved data and spreads a stride of 0 into
        // real zeros, so that single elements can be replaced afterwards.
        std::string dense;
        dense.reserve(out.count * element);
        for (std::uint64_t i = 0; i < out.count; ++i)
            dense.append(out.data.substr(i * out.stride, element));
        // Starting below zero lets index 0 pass. After that each index must be larger than the
        // last, so 2, 5, 9 is accepted, while 2, 2 and 5, 3 are refused.
        double last = -1.0;
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const double at =
                ComponentValue(indexData.data() + i * ComponentSize(indexType), indexType, false);
            if (at <= last || at >= static_cast<double>(out.count))
                return fail(name + " has sparse indices out of order or range");
            last = at;
            // The replaced piece and the new one have the same length, so the elements behind it
            // stay where they are.
            dense.replace(static_cast<std::size_t>(at) * element, element,
                          valueData.substr(i * element, element));
        }
        zeros_.push_back(std::move(dense));
        out.data = zeros_.back();
        out.stride = element;
        // Remembers the copy by accessor number, which the lookup at the top relies on. The view
        // stays valid because zeros_ is a deque that is never shortened.
        sparseDense_.emplace(number, out.data);
        return true;
    }

    bool denseAccessor(std::uint32_t number, Accessor& out)
    {
        const Json& object = list("accessors")[number];
        const std::string name = "accessor " + std::to_string(number);
        out.componentType = object.at("componentType").get<int>();
        out.normalized = object.value("normalized", false);
        out.count = object.at("count").get<std::uint64_t>();
        out.components = ComponentsOf(object.at("type").get<std::string>());
        // A size of 0 marks an unknown component type and 0 components an unknown shape. Both are
        // refused here, which also keeps the divisions by element size and stride from dividing by
        // zero.
        const int size = ComponentSize(out.componentType);
        if (out.components == 0 || size == 0)
            return fail(name + " has an unknown type or component type");
        const std::size_t element = static_cast<std::size_t>(out.components) * size;
        if (!object.contains("bufferView"))
        {
            // No view: all zeros, as glTF says. Nothing in the file bounds the count then.
            if (out.count > MaxViewlessCount)
                return fail(name + " has no data and too many elements");
            // The insertion succeeds just the first time a number is seen, so an accessor named by
            // many parts counts once towards the limit.
            if (viewless_.insert(number).second)
                viewlessBytes_ += out.count * element;
            if (viewlessBytes_ > MaxViewlessBytes)
                return fail("its accessors without data have too many elements in all");
            // A single element is stored however large the count is, and the stride of 0 makes
            // every read land on it.
            zeros_.emplace_back(element, '\0');
            out.data = zeros_.back();
            out.stride = 0;
            return true;
        }
        std::uint32_t view = 0;
        std::string_view data;
        if (!index(object, "bufferView", "bufferViews", view) ||
            !bufferView(view, data, out.stride))
            return false;
        // Must be settled before the length check, which divides by it.
        out.stride = out.stride == 0 ? element : out.stride;
        if (out.stride < element)
            return fail(name + " has a stride shorter than its element");
        // With a view of 40 bytes, an offset of 4 and packed elements of 12, (40 - 4 - 12) / 12 =
        // 2 steps remain after the first element: a count of 3 passes and 4 is refused. The last
        // element needs its own bytes but not a full stride.
        const std::uint64_t offset = object.value("byteOffset", std::uint64_t{0});
        // The check below uses count - 1, which would wrap round to a huge number for 0.
        if (out.count == 0)
            return fail(name + " has no elements");
        // offset + (count - 1) * stride + element <= size, without overflow.
        if (offset > data.size() || data.size() - offset < element ||
            (data.size() - offset - element) / out.stride < out.count - 1)
            return fail(name + " is shorter than its count");
        out.data = data.substr(offset);
        return true;
    }

    // The accessor's values as floats, count x components; refuses component types the
    // attribute may not have (integers must be normalised unless `integers`) and values that are
    // not finite.
    bool floats(std::uint32_t number, const std::vector<int>& types, std::vector<float>& values,
                Accessor& a, bool integers = false)
    {
        if (!accessor(number, a))
            return false;
        // Two separate refusals: a type missing from the list, and a plain integer where the
        // attribute has to be a float or a normalised integer.
        if (std::find(types.begin(), types.end(), a.componentType) == types.end() ||
            (a.componentType != ComponentFloat && !a.normalized && !integers))
            return fail("accessor " + std::to_string(number) +
                        " has a component type its attribute may not have");
        // The count has a bound by now, from the bytes of the view or, without one, from
        // MaxViewlessCount, so the file cannot ask for an arbitrary size.
        values.resize(a.count * a.components);
        const int size = ComponentSize(a.componentType);
        for (std::uint64_t i = 0; i < a.count; ++i)
            for (int k = 0; k < a.components; ++k)
            {
                // The component lies at i strides plus k component sizes. In a stride of 24 the
                // second float of element 2 is at 2 * 24 + 1 * 4 = 52, but it is stored without
                // gaps at 2 * components + 1.
                const float value = static_cast<float>(ComponentValue(
                    a.data.data() + i * a.stride + k * size, a.componentType, a.normalized));
                if (!std::isfinite(value))
                    return fail("accessor " + std::to_string(number) +
                                " has a value that is not finite");
                values[i * a.components + k] = value;
            }
        return true;
    }

    bool readImages()
    {
        for (const Json& image : list("images"))
        {
            AssetImage out;
            out.name = image.value("name", std::string());
            out.mimeType = image.value("mimeType", std::string());
            // An image comes from one of three places: a buffer view, a data URI or a file of its
            // own. The first two are marked as embedded. One with neither a view nor a URI throws
            // in the branch below.
            if (image.contains("bufferView"))
            {
                std::uint32_t view = 0;
                std::string_view data;
                std::size_t stride = 0;
                if (!index(image, "bufferView", "bufferViews", view) ||
                    !bufferView(view, data, stride))
                    return false;
                out.bytes = data;
                out.embedded = true;
            }
            else
            {
                out.uri = image.at("uri").get<std::string>();
                if (out.uri.starts_with("data:"))
                {
                    if (!DecodeDataUri(out.uri, out.bytes, out.mimeType))
                        return fail("a data URI of its images is not base64");
                    out.embedded = true;
                    // The decoded bytes now stand for the image, so the long text is not kept
                    // beside them.
                    out.uri.clear();
                }
                else
                {
                    // The path is put together but the file is not opened here. Nothing in this
                    // class sets sourceDirectory, so the caller has to fill it in before the read.
                    out.path = (std::filesystem::path(asset_.tables.sourceDirectory) /
                                DecodePercent(out.uri))
                                   .string();
                }
            }
            asset_.tables.images.push_back(std::move(out));
        }
        return true;
    }

    bool readMaterials()
    {
        const Json& textures = list("textures");
        for (const Json& material : list("materials"))
        {
            AssetMaterial out;
            out.name = material.value("name", std::string());
            // The material is kept as text in full, so extensions and texture references survive
            // although just a few values are picked out below.
            out.gltfJson = material.dump();
            const Json pbr = material.value("pbrMetallicRoughness", Json::object());
            const Json factor = pbr.value("baseColorFactor", Json::array({1, 1, 1, 1}));
            // A factor with fewer than four numbers leaves the remaining channels at the defaults
            // of AssetMaterial; numbers beyond the fourth are ignored.
            for (std::size_t k = 0; k < 4 && k < factor.size(); ++k)
                out.baseColour[k] = factor[k].get<float>();
            if (pbr.contains("baseColorTexture"))
            {
                const Json& info = pbr["baseColorTexture"];
                std::uint32_t texture = 0;
                if (!index(info, "index", "textures", texture))
                    return false;
                out.baseColourTexCoord = info.value("texCoord", 0u);
                // A texture may lack a source, for example when an extension supplies its image.
                // The image number then keeps its default.
                if (textures[texture].contains("source") &&
                    !index(textures[texture], "source", "images", out.baseColourImage))
                    return false;
            }
            const Json extras = material.value("extras", Json::object());
            // The lines must be an array of strings; anything else under the key throws and
            // refuses the file.
            if (extras.is_object() && extras.contains("mtl"))
                out.mtlLines = extras["mtl"].get<std::vector<std::string>>();
            asset_.tables.materials.push_back(std::move(out));
        }
        return true;
    }

    // Gives the node's transform to its parent, column by column, so the translation is in
    // elements 12 to 14. It is false for a list of the wrong length or, when put together from its
    // three pieces, a result that is not finite.
    static bool LocalMatrix(const Json& node, Matrix& m)
    {
        m = IdentityMatrix;
        // A matrix takes precedence over translation, rotation and scale. glTF stores it by
        // columns as well, so it is copied without reordering.
        if (node.contains("matrix"))
        {
            const auto values = node["matrix"].get<std::vector<double>>();
            if (values.size() != 16)
                return false;
            std::copy(values.begin(), values.end(), m.begin());
            return true;
        }
        const auto t = node.value("translation", std::vector<double>{0, 0, 0});
        const auto r = node.value("rotation", std::vector<double>{0, 0, 0, 1});
        const auto s = node.value("scale", std::vector<double>{1, 1, 1});
        if (t.size() != 3 || r.size() != 4 || s.size() != 3)
            return false;
        const double x = r[0], y = r[1], z = r[2], w = r[3];
        // The usual matrix of a unit quaternion x, y, z, w, written by columns. For a quarter turn
        // about z, with z and w about 0.7071, the first column is 0, 1, 0, so the x axis goes to
        // the y axis.
        const Matrix rotation{1 - 2 * (y * y + z * z),
                              2 * (x * y + z * w),
                              2 * (x * z - y * w),
                              0,
                              2 * (x * y - z * w),
                              1 - 2 * (x * x + z * z),
                              2 * (y * z + x * w),
                              0,
                              2 * (x * z + y * w),
                              2 * (y * z - x * w),
                              1 - 2 * (x * x + y * y),
                              0,
                              0,
                              0,
                              0,
                              1};
        const Matrix scale{s[0], 0, 0, 0, 0, s[1], 0, 0, 0, 0, s[2], 0, 0, 0, 0, 1};
        const Matrix translation{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
        // Scale acts first, then rotation, then translation. With a scale of 2, a quarter turn
        // about z and a shift of 5 along x, the point (1, 0, 0) goes to (2, 0, 0), (0, 2, 0) and
        // finally (5, 2, 0).
        m = Multiply(translation, Multiply(rotation, scale));
        return std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); });
    }

    // Every node of the scenes (or, without scenes, every node no other names as a child),
    // depth first, with its transform to the scene; each mesh primitive under a node is a part.
    bool placeNodes()
    {
        const Json& nodes = list("nodes");
        std::vector<std::uint32_t> roots;
        // The roots of all scenes are collected, not just those of the default one.
        for (const Json& scene : list("scenes"))
            for (const Json& root : scene.value("nodes", Json::array()))
                roots.push_back(root.get<std::uint32_t>());
        if (list("scenes").empty())
        {
            // Here at is used rather than plain indexing, since the child number comes straight
            // from the file; one beyond the nodes throws and ends the read.
            std::vector<bool> child(nodes.size());
            for (const Json& node : nodes)
                for (const Json& c : node.value("children", Json::array()))
                    child.at(c.get<std::uint32_t>()) = true;
            for (std::uint32_t n = 0; n < nodes.size(); ++n)
                if (!child[n])
                    roots.push_back(n);
        }
        std::vector<bool> placed(nodes.size());
        // The walk keeps its own stack, so a long chain of nodes does not use up the call stack.
        std::vector<std::pair<std::uint32_t, Matrix>> stack;
        for (const std::uint32_t root : roots)
        {
            if (root >= nodes.size())
                return fail("a scene names no node");
            // A root named by two scenes, or already placed below an earlier root, is left out
            // instead of being reported.
            if (placed[root])
                continue;
            stack.push_back({root, IdentityMatrix});
            while (!stack.empty())
            {
                // Copies, not references, because the entry is destroyed by the pop that follows.
                const auto [n, parent] = stack.back();
                stack.pop_back();
                // Two parents or a cycle lead here. With node 0 over 1 and 1 over 0, the second
                // arrival at 0 is refused, which is also what ends the walk.
                if (placed[n])
                    return fail("node " + std::to_string(n) + " is reached twice");
                placed[n] = true;
                const Json& node = nodes[n];
                Matrix local;
                if (!LocalMatrix(node, local))
                    return fail("node " + std::to_string(n) + " has a malformed transform");
                // The local transform is applied first and the parent's after it, so world goes
                // from the node's own frame to the scene.
                const Matrix world = Multiply(parent, local);
                if (node.contains("mesh") && !placeMesh(node, n, world))
                    return false;
                const Json children = node.value("children", Json::array());
                // The stack gives back the last entry first, so pushing the children in reverse
                // has them visited, and their parts added, in document order.
                for (auto c = children.rbegin(); c != children.rend(); ++c)
                {
                    const std::uint32_t child = c->get<std::uint32_t>();
                    if (child >= nodes.size())
                        return fail("node " + std::to_string(n) + " names no child");
                    stack.push_back({child, world});
                }
            }
        }
        // A mesh no node of the scenes places is not drawn, and not kept: say so.
        std::vector<bool> placedMesh(list("meshes").size());
        // The part numbers are valid mesh numbers because placeMesh had index check them.
        for (const AssetPart& part : asset_.tables.parts) placedMesh[part.mesh] = true;
        for (std::size_t m = 0; m < placedMesh.size(); ++m)
        {
            if (!placedMesh[m])
                asset_.notes.push_back("mesh " + std::to_string(m) + " (placed by no node)");
        }
        return true;
    }

    // Adds one part per primitive. A mesh named by two nodes is therefore placed twice, as
    // separate parts with transforms of their own.
    bool placeMesh(const Json& node, std::uint32_t n, const Matrix& world)
    {
        std::uint32_t mesh = 0;
        if (!index(node, "mesh", "meshes", mesh))
            return false;
        std::uint32_t skin = NoIndex;
        if (node.contains("skin") && !index(node, "skin", "skins", skin))
            return false;
        const Json& object = list("meshes")[mesh];
        const Json primitives = object.value("primitives", Json::array());
        for (std::uint32_t p = 0; p < primitives.size(); ++p)
        {
            AssetPart part{.name = object.value("name", std::string()),
                           .node = n,
                           .mesh = mesh,
                           .primitive = p,
                           .transform = world};
            const Json extras = primitives[p].value("extras", Json::object());
            // A group name in the primitive's extras wins over the mesh name, so primitives of one
            // mesh can have names of their own.
            if (extras.is_object() && extras.contains("group") && extras["group"].is_string())
                part.name = extras["group"].get<std::string>();
            // These three lists run in parallel and are indexed by part number, so an addition to
            // one needs an addition to the others.
            asset_.tables.parts.push_back(part);
            passedThrough_.push_back(IsPassedThrough(node, primitives[p]));
            skinOfPart_.push_back(skin);
        }
        return true;
    }

    const Json& primitiveOf(const AssetPart& part) const
    {
        // Needs no checks, since parts are made only from primitives that placeMesh found in the
        // document. The reference points into json_, which is not changed once the stages have
        // begun.
        return list("meshes")[part.mesh]["primitives"][part.primitive];
    }

    // The attributes every part has between them; a part without one gets defaults.
    bool planLayout()
    {
        AssetLayout& layout = asset_.tables.layout;
        // Stands for no colours seen yet.
        int colourType = -1;
        for (const AssetPart& part : asset_.tables.parts)
        {
            const Json& primitive = primitiveOf(part);
            // The position in the parts list is worked out from the address, as the loop runs over
            // references without a counter.
            const bool passed = passedThrough_[&part - asset_.tables.parts.data()] != 0;
            // Modes 4, 5 and 6 are triangles, strips and fans in glTF, and 4 applies when none is
            // given.
            const int mode = primitive.value("mode", 4);
            if (mode < 4 || mode > 6)
                return fail("mesh " + std::to_string(part.mesh) +
                            " has points or lines, which are not kept");
            // The order of the tests matters: valid sets are taken first, so a name that still
            // begins with "TEXCOORD_" further down, such as "TEXCOORD_8", is malformed or beyond
            // the limit.
            for (const auto& [name, value] : primitive.at("attributes").items())
            {
                if (name == "NORMAL")
                    layout.normals = true;
                else if (TexCoordSet(name) < MaxTexCoordSets)
                    layout.texCoordSets = std::max(layout.texCoordSets, TexCoordSet(name) + 1);
                else if (name == "COLOR_0")
                {
                    layout.colours = true;
                    std::uint32_t a = 0;
                    if (!index(primitive["attributes"], "COLOR_0", "accessors", a))
                        return false;
                    const Json& object = list("accessors")[a];
                    layout.colourAlpha = layout.colourAlpha || object.value("type", "") == "VEC4";
                    const int type = object.value("componentType", 0);
                    // The first type is kept as long as all colours agree. Bytes followed by bytes
                    // stay bytes; bytes followed by shorts become float, and float then stays
                    // whatever comes after.
                    colourType = colourType == -1 || colourType == type ? type : ComponentFloat;
                }
                else if (name.starts_with("TEXCOORD_"))
                    return fail(
                        "it has more than eight texture-coordinate sets or a malformed one");
                else if (name != "POSITION" && !passed)
                    noted_.push_back(name);
            }
        }
        // Float is also the answer when no part has colours.
        asset_.tables.colourSource = colourType == ComponentUnsignedByte    ? ColourSource::Unorm8
                                     : colourType == ComponentUnsignedShort ? ColourSource::Unorm16
                                                                            : ColourSource::Float;
        // Sorting comes first because unique drops equal names only where they are neighbours.
        // Each lost attribute is then reported once, however many parts have it.
        std::sort(noted_.begin(), noted_.end());
        noted_.erase(std::unique(noted_.begin(), noted_.end()), noted_.end());
        for (const std::string& name : noted_) asset_.notes.push_back("attribute " + name);
        return true;
    }

    bool readParts()
    {
        for (std::uint32_t p = 0; p < asset_.tables.parts.size(); ++p)
        {
            if (!readPart(p))
                return false;
        }
        return true;
    }

    // Appends one part to the soup and to the corner and face lists, all in the same triangle
    // order. Vertices are decoded once into rows of stride floats, and the rows are then copied
    // out per corner.
    bool readPart(std::uint32_t partIndex)
    {
        const AssetPart& part = asset_.tables.parts[partIndex];
        const Json& primitive = primitiveOf(part);
        const Json& attributes = primitive.at("attributes");
        const AssetLayout& layout = asset_.tables.layout;
        const std::uint32_t stride = layout.Stride();
        std::uint32_t number = 0;
        Accessor a;
        std::vector<float> positions;
        if (!index(attributes, "POSITION", "accessors", number) ||
            !floats(number, quantised_ ? AnyComponent : FloatOnly, positions, a, quantised_))
            return false;
        if (a.components != 3)
            return fail("accessor " + std::to_string(number) + " of positions is not VEC3");
        const std::uint64_t count = a.count;
        // With an exact identity the multiplication is skipped and the decoded floats are stored
        // unchanged.
        const bool identity = part.transform == IdentityMatrix;
        const Matrix& m = part.transform;
        // The primitive counts its vertices from 0, so this is added to its indices to find them
        // in the shared list.
        const auto base = static_cast<std::uint32_t>(soup_.positions.size());
        // Keeps base plus any index within 32 bits.
        if (soup_.positions.size() + count > UINT32_MAX)
            return fail("it has too many vertices");
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const float* q = positions.data() + 3 * i;
            Vec3 p{q[0], q[1], q[2]};
            if (!identity)
            {
                std::array<double, 3> w;
                // Element r of the result uses m[r], m[4 + r] and m[8 + r], as the matrix is
                // stored by columns, and m[12 + r] adds the translation. The sum is made in
                // double.
                for (int r = 0; r < 3; ++r)
                    w[r] = m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2] + m[12 + r];
                p = {static_cast<float>(w[0]), static_cast<float>(w[1]), static_cast<float>(w[2])};
                // Finite input is not enough here: a large scale can take a position beyond the
                // range of a float.
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                    return fail("a placed position is not finite");
            }
            soup_.positions.push_back(p);
        }

        // Per vertex of the primitive, its values.
        std::vector<float> values(count * stride, 0.0f);
        // Decodes one attribute into its place in the rows. A missing attribute counts as success
        // and leaves the defaults there, which is how parts with different attributes share one
        // layout.
        const auto fill = [&](const char* name, const std::vector<int>& types, int components,
                              std::uint32_t offset, bool colour, bool integers = false) -> bool
        {
            if (!attributes.contains(name))
                return true;
            std::vector<float> data;
            Accessor b;
            if (!index(attributes, name, "accessors", number) ||
                !floats(number, types, data, b, integers))
                return false;
            if (b.count != count)
                return fail(std::string("the ") + name +
                            " accessor's count differs from the positions'");
            // A colour of three components is accepted where four are planned; its alpha then
            // keeps the 1 set beforehand.
            if (b.components != components && !(colour && b.components == 3))
                return fail(std::string("the ") + name + " accessor has the wrong type");
            for (std::uint64_t i = 0; i < count; ++i)
                std::copy_n(data.data() + i * b.components, b.components,
                            values.data() + i * stride + offset);
            return true;
        };
        // Opaque white is the default and must be in place before the colours are read over it.
        // The other attributes default to the zeros the rows were made with.
        if (layout.colours)
            for (std::uint64_t i = 0; i < count; ++i)
                std::fill_n(values.data() + i * stride + layout.ColourOffset(), 4, 1.0f);
        if (layout.normals &&
            !fill("NORMAL", quantised_ ? QuantisedNormals : FloatOnly, 3, 0, false))
            return false;
        for (std::uint32_t set = 0; set < layout.texCoordSets; ++set)
        {
            const std::string name = "TEXCOORD_" + std::to_string(set);
            if (!fill(name.c_str(), quantised_ ? AnyComponent : NormalisedTexCoords, 2,
                      layout.TexCoordOffset(set), false, quantised_))
                return false;
        }
        if (layout.colours && !fill("COLOR_0", NormalisedTexCoords, 4, layout.ColourOffset(), true))
            return false;
        // Asked of the primitive and not of the layout: a part without normals in a file that has
        // some gets face normals below, which are already in the scene's frame and must not be
        // transformed again.
        const bool hasNormals = attributes.contains("NORMAL");
        if (layout.normals && hasNormals && !identity)
            PlaceNormals(m, values, count, stride);

        std::vector<std::uint32_t> indices;
        if (!readIndices(primitive, count, indices))
            return false;
        const int mode = primitive.value("mode", 4);
        // A negative determinant means that the transform mirrors, as a scale of -1, 1, 1 does,
        // and that turns the winding of the triangles round.
        const bool mirrored = Determinant3(m) < 0.0;
        std::vector<std::array<std::uint32_t, 3>> triangles;
        if (!Triangulate(mode, indices, triangles))
            return fail("mesh " + std::to_string(part.mesh) + " primitive " +
                        std::to_string(part.primitive) + " has indices that make no triangles");
        std::uint32_t material = NoIndex;
        if (primitive.contains("material") && !index(primitive, "material", "materials", material))
            return false;
        for (auto t : triangles)
        {
            // Swapping two corners, 0 1 2 to 0 2 1, restores the winding. It is done before the
            // values are copied so that they follow their corners.
            if (mirrored)
                std::swap(t[1], t[2]);
            soup_.triangles.push_back({base + t[0], base + t[1], base + t[2]});
            for (const std::uint32_t v : t)
            {
                // The row is addressed by the primitive's own vertex number, without base, because
                // values holds this primitive alone.
                const float* own = values.data() + std::size_t{v} * stride;
                asset_.cornerValues.insert(asset_.cornerValues.end(), own, own + stride);
            }
            // Comes after both additions, since it reads the latest triangle and writes over the
            // latest three rows.
            if (layout.normals && !hasNormals)
                FaceNormal(soup_, asset_.cornerValues, stride);
            // One entry per triangle, in step with the soup's triangles; NoIndex stands for no
            // material.
            asset_.faceMaterial.push_back(material);
            asset_.facePart.push_back(partIndex);
        }
        return !passedThrough_[partIndex] || carryPrimitive(partIndex, count);
    }

    // A primitive that passes through: every accessor it names is carried, after the checks
    // that what it says of its vertices holds (one element per vertex, joints its skin has,
    // finite weights and target offsets), since it is written back without being looked at.
    bool carryPrimitive(std::uint32_t partIndex, std::uint64_t count)
    {
        const AssetPart& part = asset_.tables.parts[partIndex];
        const Json& primitive = primitiveOf(part);
        const std::string name =
            "mesh " + std::to_string(part.mesh) + " primitive " + std::to_string(part.primitive);
        std::uint32_t number = 0;
        // The index values themselves were already checked by readIndices, which readPart runs
        // before it comes here.
        if (primitive.contains("indices") && (!index(primitive, "indices", "accessors", number) ||
                                              !carry(number, ElementArrayBufferTarget)))
            return false;
        const std::uint32_t skin = skinOfPart_[partIndex];
        // Without a skin the count is 0, but the joint loop below is then skipped, so nothing is
        // compared with it.
        const std::size_t joints = skin == NoIndex ? 0 : list("skins")[skin]["joints"].size();
        // Shared by the primitive's own attributes and its morph targets. Names that are neither
        // joints nor weights nor part of a target have just their count checked before they are
        // carried.
        const auto vertexData = [&](const Json& attributes, const std::string& key,
                                    bool morph) -> bool
        {
            Accessor a;
            if (!index(attributes, key.c_str(), "accessors", number) || !accessor(number, a))
                return false;
            if (a.count != count)
                return fail(name + "'s " + key + " accessor's count differs from the positions'");
            std::vector<float> values;
            if (key.starts_with("JOINTS_"))
            {
                if (a.components != 4 || a.normalized ||
                    (a.componentType != ComponentUnsignedByte &&
                     a.componentType != ComponentUnsignedShort))
                    return fail(name + "'s " + key + " accessor has the wrong type");
                const int size = ComponentSize(a.componentType);
                for (std::uint64_t i = 0; i < a.count && skin != NoIndex; ++i)
                    for (int k = 0; k < 4; ++k)
                    {
                        const double joint = ComponentValue(a.data.data() + i * a.stride + k * size,
                                                            a.componentType, false);
                        // All four joints of a vertex are checked, whatever their weights are: in
                        // a skin with 20 joints, 19 is the highest number accepted.
                        if (joint >= static_cast<double>(joints))
                            return fail(name + " names joint " +
                                        std::to_string(static_cast<std::uint32_t>(joint)) +
                                        " of a skin with " + std::to_string(joints));
                    }
            }
            else if (key.starts_with("WEIGHTS_") || morph)
            {
                // Run for its checks; the decoded values are dropped. Plain integers are let
                // through only for morph targets of a quantised file, so integer weights must be
                // normalised.
                if (!floats(number, AnyComponent, values, a, morph && quantised_))
                    return false;
                if (key.starts_with("WEIGHTS_") && a.components != 4)
                    return fail(name + "'s " + key + " accessor has the wrong type");
            }
            return carry(number, ArrayBufferTarget);
        };
        for (const auto& [key, value] : primitive.at("attributes").items())
        {
            if (!vertexData(primitive["attributes"], key, false))
                return false;
        }
        if (!primitive.contains("targets"))
            return true;
        // A key that is present has to hold at least one target; an empty list is refused and not
        // taken as no targets.
        const Json& targets = primitive["targets"];
        if (!targets.is_array() || targets.empty())
            return fail(name + " has malformed morph targets");
        for (const Json& target : targets)
        {
            if (!target.is_object())
                return fail(name + " has malformed morph targets");
            for (const auto& [key, value] : target.items())
            {
                if (!vertexData(target, key, true))
                    return false;
            }
        }
        return true;
    }

    // Normals go to the scene by the inverse transpose of the transform's linear part.
    static void PlaceNormals(const Matrix& m, std::vector<float>& values, std::uint64_t count,
                             std::uint32_t stride)
    {
        // For a scale of 2 along x, the normal (0.707, 0.707, 0) becomes (0.354, 0.707, 0), and
        // (0.447, 0.894, 0) at length 1. The plain transform would tilt it towards x instead.
        const std::array<double, 9> n = NormalMatrix(m);
        for (std::uint64_t i = 0; i < count; ++i)
        {
            float* v = values.data() + i * stride;
            std::array<double, 3> w{};
            for (int r = 0; r < 3; ++r) w[r] = n[r] * v[0] + n[3 + r] * v[1] + n[6 + r] * v[2];
            // A normal whose length comes out as zero or not finite keeps the value the file gave
            // it, as there is nothing to divide by.
            const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // Zeros without sign: what the writer turns back must come back the same.
            if (length > 0.0 && std::isfinite(length))
                for (int r = 0; r < 3; ++r) v[r] = static_cast<float>(w[r] / length) + 0.0f;
        }
    }

    // The normal of the soup's latest triangle for its three corners' values.
    static void FaceNormal(const MeshSoup& soup, std::vector<float>& cornerValues,
                           std::uint32_t stride)
    {
        // The positions in the soup are already placed and the corners already swapped for a
        // mirrored part, so the result needs no transform.
        const auto& t = soup.triangles.back();
        const Vec3 n =
            ComputeFaceNormal(soup.positions[t[0]], soup.positions[t[1]], soup.positions[t[2]]);
        for (int k = 0; k < 3; ++k)
        {
            // Counts back from the end: with a stride of 8 and 48 values, the rows of the three
            // corners begin at 24, 32 and 40. The normal takes the first three floats of a row.
            float* v = cornerValues.data() + cornerValues.size() - (3 - k) * std::size_t{stride};
            v[0] = n.x + 0.0f;
            v[1] = n.y + 0.0f;
            v[2] = n.z + 0.0f;
        }
    }

    bool readIndices(const Json& primitive, std::uint64_t count, std::vector<std::uint32_t>& out)
    {
        // Without indices the vertices are used in order, so 6 of them give 0 to 5.
        if (!primitive.contains("indices"))
        {
            out.resize(count);
            for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<std::uint32_t>(i);
            return true;
        }
        std::uint32_t number = 0;
        Accessor a;
        if (!index(primitive, "indices", "accessors", number) || !accessor(number, a))
            return false;
        if (a.components != 1 ||
            (a.componentType != ComponentUnsignedByte &&
             a.componentType != ComponentUnsignedShort && a.componentType != ComponentUnsignedInt))
            return fail("accessor " + std::to_string(number) + " of indices has the wrong type");
        out.resize(a.count);
        for (std::uint64_t i = 0; i < a.count; ++i)
        {
            const double value =
                ComponentValue(a.data.data() + i * a.stride, a.componentType, false);
            // Everything after this uses the numbers without another test, to address the rows
            // and, with base added, the soup's positions.
            if (value >= static_cast<double>(count))
                return fail("accessor " + std::to_string(number) + " has an index beyond its " +
                            std::to_string(count) + " vertices");
            out[i] = static_cast<std::uint32_t>(value);
        }
        return true;
    }

    // Gives the directory that buffer files are looked up in.
    std::string path_;
    std::string_view bytes_;
    MeshSoup& soup_;
    AssetSoup& asset_;
    // Set once in readDocument. The references that list and primitiveOf return point into it, so
    // it must not be assigned again while a stage runs.
    Json json_;
    std::string_view binary_;
    // Deques, not vectors: the views into them must stay valid as they grow.
    std::deque<std::string> owned_;
    // Holds the single zero elements of accessors without a view and also the dense copies of
    // sparse ones.
    std::deque<std::string> zeros_;
    std::map<std::uint32_t, std::string_view> sparseDense_;  // sparse accessors made dense
    std::set<std::uint32_t> viewless_;  // accessors without a view, counted in viewlessBytes_
    std::uint64_t viewlessBytes_ = 0;
    std::vector<std::string_view> buffers_;
    // Names of attributes that will be lost, gathered by planLayout and turned into notes there.
    std::vector<std::string> noted_;
    bool quantised_ = false;  // the file uses KHR_mesh_quantization
    // Per part: whether it passes through (IsPassedThrough), and the skin its node names.
    std::vector<std::uint8_t> passedThrough_;
    std::vector<std::uint32_t> skinOfPart_;
    // The accessors that pass through, as CarriedAccessorsKey holds them.
    Json carried_ = Json::object();
    std::string problem_;
};

}  // namespace

// The reader is a temporary, so its buffers and dense copies are gone when the call returns. When
// the result is false, the soup and the asset may already hold part of the file and should not be
// used.
bool ReadGltfAsset(const std::string& path, std::string_view bytes, MeshSoup& soup,
                   AssetSoup& asset, std::string& problem)
{
    return GltfAssetReader(path, bytes, soup, asset).read(problem);
}
