#pragma once

#include <filesystem>
#include <string>

// Where the sample meshes are. The shared ones may be absent; tests that need them skip.
inline std::string BundledMesh(const std::string& name)
{
    return std::string(MESHLOD_DATA_DIR) + "/" + name;
}

inline std::string SharedMesh(const std::string& name)
{
    return std::string(MESHLOD_SHARED_MESHES) + "/" + name;
}

inline bool HaveSharedMesh(const std::string& name)
{
    return std::filesystem::exists(SharedMesh(name));
}

// A sample by file name: the bundled copy where there is one, else the shared one.
inline std::string SampleMesh(const std::string& name)
{
    const std::string bundled = BundledMesh(name);
    return std::filesystem::exists(bundled) ? bundled : SharedMesh(name);
}

inline bool HaveSampleMesh(const std::string& name)
{
    return std::filesystem::exists(SampleMesh(name));
}
