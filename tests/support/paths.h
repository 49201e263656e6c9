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
