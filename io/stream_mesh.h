#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mesh/vec3.h"

// A mesh file read piece by piece, so that a file larger than memory can be taken in: the
// positions are kept (they are the small part), the faces are handed out one triangle at a time
// as often as asked, read from the file again each time. Binary PLY (either byte order), OBJ and
// the line format; the vertices are not welded (each vertex of the file is one vertex).
class MeshStream
{
public:
    using Triangle = std::array<std::uint32_t, 3>;

    MeshStream() = default;
    ~MeshStream();
    MeshStream(const MeshStream&) = delete;
    MeshStream& operator=(const MeshStream&) = delete;

    // True for the names this reads: .ply (binary only: a text PLY is refused by open), .obj,
    // and every name the line reader takes (.m, or no known extension).
    static bool Streams(const std::string& path);

    // Opens the file and reads its positions (and, in the line format, its ids). Prints one
    // "ERROR: " line naming the file and returns false when it cannot be read or is malformed.
    bool open(const std::string& path);

    const std::vector<Vec3>& positions() const { return positions_; }
    // The line format's vertex ids, in the order of the positions; empty for 1..n.
    const std::vector<int>& ids() const { return ids_; }
    std::vector<Vec3>& positions() { return positions_; }

    // Reads the faces from the start of the file: each polygon as a fan of triangles from its
    // first corner, in file order, to sink. A face naming a vertex that does not exist or one
    // vertex twice is left out and counted in droppedFaces. Prints one "ERROR: " line naming
    // the file and returns false when the file is malformed or cut short.
    bool forEachTriangle(const std::function<void(const Triangle&)>& sink);
    std::uint64_t droppedFaces() const { return dropped_; }

private:
    enum class Kind
    {
        Ply,
        Obj,
        Line,
    };
    struct PlyProperty
    {
        bool isList = false;
        int countType = 0;
        int type = 0;
        std::string name;
    };
    struct PlyElement
    {
        std::string name;
        std::uint64_t count = 0;
        std::vector<PlyProperty> properties;
    };

    bool fail(const std::string& problem);
    bool openPly();
    bool readPlyVertices(std::uint64_t count, const PlyElement& element);
    bool skipPlyElement(const PlyElement& element);
    bool readPlyFaces(const PlyElement& element, const std::function<void(const Triangle&)>& sink);
    bool readText(bool faces, const std::function<void(const Triangle&)>& sink);
    bool readBytes(void* to, std::size_t size);
    bool plyValue(int type, double& value);
    bool listSize(const PlyProperty& property, std::uint64_t& size);
    void emitPolygon(const std::vector<std::int64_t>& corners,
                     const std::function<void(const Triangle&)>& sink);

    std::string path_;
    std::FILE* file_ = nullptr;
    Kind kind_ = Kind::Line;
    bool bigEndian_ = false;
    std::vector<PlyElement> elements_;
    long dataStart_ = 0;
    std::vector<unsigned char> buffer_;
    std::size_t at_ = 0;
    std::uint64_t dataBytes_ = 0;
    std::vector<Vec3> positions_;
    std::vector<int> ids_;
    // Line format: the place of each id when the ids are not simply 1..n.
    std::vector<std::uint32_t> placeOfId_;
    int lowestId_ = 0;
    std::uint64_t dropped_ = 0;
};
