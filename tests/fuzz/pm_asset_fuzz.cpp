// Any bytes as a progressive asset (.mlpm). What reads must be sound at every level: every
// level an asset the asset checker passes, and the walk to the finest level and back leaves
// every array as it was, so that the bytes written of it are the bytes read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "decimate/pm_asset.h"
#include "fuzz_support.h"

namespace
{

void ExpectSoundLevel(const decimate::ProgressiveAsset& asset, const char* after)
{
    const std::string problem = CheckAssetMesh(
        decimate::AssetOfLevel(asset.mesh, asset.tables, asset.faceMaterial, asset.facePart));
    if (!problem.empty())
        FuzzFailure(after, problem);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    decimate::ProgressiveAsset asset;
    if (!decimate::DecodeProgressiveAsset(bytes, asset).empty())
        return 0;
    const auto encoded = [&asset]
    {
        return decimate::EncodeProgressiveAsset(asset.mesh, asset.tables, asset.faceMaterial,
                                                asset.facePart);
    };
    if (encoded() != bytes)
        FuzzFailure("reading", "the bytes written of what was read differ from those read");
    ExpectSoundLevel(asset, "reading");
    while (asset.mesh.refine(1) == 1) ExpectSoundLevel(asset, "a vertex split");
    asset.mesh.coarsen(asset.mesh.splitCount());
    ExpectSoundLevel(asset, "collapsing again");
    // Written at the coarsest level again, the whole walk must have left nothing changed.
    if (encoded() != bytes)
        FuzzFailure("refining and coarsening", "the arrays are not as they were read");
    return 0;
}
