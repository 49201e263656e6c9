#pragma once

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/asset_mesh.h"

// The writers behind WriteAssetFile (asset_io.h), and what they share. Each writes the files
// its format needs and prints one "ERROR: " line on failure.

bool WriteAssetObj(const std::string& path, const AssetMesh& mesh);
bool WriteAssetPly(const std::string& path, const AssetMesh& mesh);
bool WriteAssetGltf(const std::string& path, const AssetMesh& mesh, bool binary);

// The absolute directory the output path is in.
std::string OutputDirectory(const std::string& path);

// How a file written beside the output refers to an image file: its path relative to the
// output's directory (absolute when there is no relative one), unescaped.
std::string ImageReference(const AssetTables& tables, const AssetImage& image,
                           const std::string& outputDirectory);

// The file name extension for an image's media type ("png", "jpg", else "bin").
std::string ImageExtension(const AssetImage& image);

// Writes each embedded image to "<stem>_<n>.<ext>" beside the output and returns, per image,
// the reference a file beside the output uses for it (ImageReference for the others); false
// after an "ERROR: " line when one cannot be written.
bool WriteImageFiles(const std::string& path, const AssetTables& tables,
                     std::vector<std::string>& references);

// Names the materials uniquely (an OBJ library needs that): empty names become "material<n>",
// repeated ones get "_<n>" appended.
std::vector<std::string> UniqueMaterialNames(const AssetTables& tables);

// The texture coordinate v in the convention of a format with the given origin.
inline float TexCoordV(const AssetTables& tables, TexCoordOrigin format, float v)
{
    return tables.texCoordOrigin == format ? v : 1.0f - v;
}

// Appends the value's bytes in little-endian order, whatever the machine.
template <class T>
void PutLittle(std::string& bytes, T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(raw, raw + sizeof(T));
    bytes.append(reinterpret_cast<const char*>(raw), sizeof(T));
}

// The shortest decimal text that reads back as the same float.
void AppendFloat(std::string& text, float value);
