// Any bytes as the engine's progressive-mesh file: the reader either refuses them or gives a
// progressive mesh whose every level can be reached both ways and written and read back the
// same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "decimate/pm_text.h"
#include "decimate/progressive.h"
#include "fuzz_support.h"
#include "io/read_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    decimate::ProgressiveMesh mesh;
    if (!decimate::ReadProgressiveText(text, mesh).empty())
        return 0;
    const IndexedMesh coarse = mesh.current();
    const std::size_t splits = mesh.splitCount();
    if (mesh.refine(splits) != splits || mesh.coarsen(splits) != splits)
        FuzzFailure("moving between levels", "not every split was made");
    if (mesh.current().triangles != coarse.triangles)
        FuzzFailure("moving between levels", "the coarse level changed");
    const std::string path = (FuzzScratch::Path() / "read.pm").string();
    if (!decimate::WriteProgressiveText(path, mesh))
        FuzzFailure("the write", "not written");
    std::string written;
    ReadWholeFile(path, written);
    decimate::ProgressiveMesh again;
    if (std::string problem = decimate::ReadProgressiveText(written, again); !problem.empty())
        FuzzFailure("reading the written file", problem);
    if (again.current().triangles != coarse.triangles ||
        again.current().positions != coarse.positions || again.splitCount() != splits)
        FuzzFailure("reading the written file", "it differs");
    return 0;
}
