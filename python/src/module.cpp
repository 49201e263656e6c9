// The Python module meshlod._core: the pipeline engine, the readers and the writers on numpy
// arrays. The pure-Python package (python/meshlod) checks and converts the arguments and shapes
// the results; this file only moves arrays in and out and turns the core's messages into
// exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/asset_job.h"
#include "cli/pipeline_job.h"
#include "cli/progress.h"
#include "cli/simplify_job.h"
#include "decimate/asset_simplify.h"
#include "decimate/blocks.h"
#include "decimate/blocks_stream.h"
#include "decimate/decimate.h"
#include "decimate/pm_asset.h"
#include "decimate/pm_text.h"
#include "decimate/progressive.h"
#include "io/asset_io.h"
#include "io/load_indexed.h"
#include "io/load_mesh.h"
#include "io/mesh_formats.h"
#include "io/spill.h"
#include "mesh/bounds.h"
#include "mesh/indexed_mesh.h"
#include "mesh/mesh.h"
#include "mesh/messages.h"
#include "refine/vertex_split.h"

namespace py = pybind11;

namespace
{

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;
using IdArray = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

// The core reports through one process-wide sink. Each call into the core collects the
// messages of its own thread, so that calls running side by side with the GIL released never
// see each other's errors.
thread_local std::vector<std::string>* Collected = nullptr;

void InstallSink()
{
    SetMessageSink(
        [](std::string_view text)
        {
            if (Collected != nullptr)
                Collected->emplace_back(text);
            else if (text.starts_with("ERROR: ") || text.starts_with("WARN: "))
                std::fwrite(text.data(), 1, text.size(), stderr);
        });
}

std::string Trimmed(std::string text, std::string_view prefix)
{
    if (text.starts_with(prefix))
        text.erase(0, prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Collects the messages of the calls made while it lives; Raise turns the first "ERROR: "
// (or the fallback) into the package's exception, Warn hands the "WARN: " lines to Python.
class Messages
{
public:
    Messages() : previous_(Collected) { Collected = &lines_; }
    ~Messages() { Collected = previous_; }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

    [[noreturn]] void Raise(const std::string& fallback)
    {
        Collected = previous_;
        for (const std::string& line : lines_)
            if (line.starts_with("ERROR: "))
                throw std::runtime_error(Trimmed(line, "ERROR: "));
        throw std::runtime_error(fallback);
    }

    // Called with the GIL held.
    void Warn()
    {
        Collected = previous_;
        py::object warn = py::module_::import("warnings").attr("warn");
        py::object category = py::module_::import("meshlod._errors").attr("MeshlodWarning");
        for (const std::string& line : lines_)
            if (line.starts_with("WARN: "))
                warn(Trimmed(line, "WARN: "), category, 2);
        lines_.clear();
    }

private:
    std::vector<std::string> lines_;
    std::vector<std::string>* previous_;
};

// Runs the writer with the GIL released; a writer that fails raises its message (or "Cannot
// write PATH"), and its warnings become Python warnings.
template <class Writer>
void WriteReleased(const std::string& path, Writer write)
{
    Messages messages;
    bool written = false;
    {
        py::gil_scoped_release released;
        written = write();
    }
    if (!written)
        messages.Raise("Cannot write " + path);
    messages.Warn();
}

FloatArray PositionsArray(const std::vector<Vec3>& positions)
{
    FloatArray array({static_cast<py::ssize_t>(positions.size()), py::ssize_t{3}});
    float* out = array.mutable_data();
    for (const Vec3& p : positions)
    {
        *out++ = p.x;
        *out++ = p.y;
        *out++ = p.z;
    }
    return array;
}

IndexArray TrianglesArray(const std::vector<std::array<std::uint32_t, 3>>& triangles)
{
    IndexArray array({static_cast<py::ssize_t>(triangles.size()), py::ssize_t{3}});
    if (!triangles.empty())
        std::memcpy(array.mutable_data(), triangles.data(), triangles.size() * sizeof triangles[0]);
    return array;
}

IdArray IdsArray(const IndexedMesh& mesh)
{
    IdArray array(static_cast<py::ssize_t>(mesh.positions.size()));
    std::int32_t* out = array.mutable_data();
    for (std::size_t v = 0; v < mesh.positions.size(); ++v)
        out[v] = mesh.idOf(static_cast<std::uint32_t>(v));
    return array;
}

// The arrays as the core takes them; the package has checked shapes and dtypes already.
IndexedMesh MeshOf(const FloatArray& vertices, const IndexArray& faces,
                   const std::optional<IdArray>& ids)
{
    IndexedMesh mesh;
    const std::size_t vertexCount = static_cast<std::size_t>(vertices.shape(0));
    const std::size_t faceCount = static_cast<std::size_t>(faces.shape(0));
    mesh.positions.resize(vertexCount);
    const float* in = vertices.data();
    for (std::size_t v = 0; v < vertexCount; ++v, in += 3)
        mesh.positions[v] = {in[0], in[1], in[2]};
    mesh.triangles.resize(faceCount);
    if (faceCount > 0)
        std::memcpy(mesh.triangles.data(), faces.data(), faceCount * sizeof mesh.triangles[0]);
    if (ids)
        mesh.ids.assign(ids->data(), ids->data() + ids->size());
    return mesh;
}

py::tuple MeshTuple(const IndexedMesh& mesh)
{
    return py::make_tuple(PositionsArray(mesh.positions), TrianglesArray(mesh.triangles),
                          IdsArray(mesh));
}

// Writes the level in the format of the name, as meshlod-cli writes its outputs.
void SaveProgressive(const decimate::ProgressiveMesh& mesh, const std::string& path)
{
    WriteReleased(path, [&] { return WriteProgressiveLevel(path, mesh, false); });
}

py::tuple Load(const std::string& path)
{
    Messages messages;
    LoadedMesh loaded;
    bool read = false;
    {
        py::gil_scoped_release released;
        read = CheckReadable(path) && LoadIndexedMesh(path, loaded);
    }
    if (!read)
        messages.Raise("Cannot read " + path);
    messages.Warn();
    py::tuple arrays = MeshTuple(loaded.mesh);
    return py::make_tuple(arrays[0], arrays[1], arrays[2], loaded.splitRecords,
                          loaded.droppedFaces);
}

void Save(const std::string& path, const FloatArray& vertices, const IndexArray& faces,
          const std::optional<IdArray>& ids)
{
    const IndexedMesh mesh = MeshOf(vertices, faces, ids);
    WriteReleased(path, [&] { return WriteIndexedMeshFile(path, mesh); });
}

const char* StopName(decimate::StopReason reason)
{
    switch (reason)
    {
        case decimate::StopReason::Target:
            return "target";
        case decimate::StopReason::ErrorLimit:
            return "error limit";
        case decimate::StopReason::NoCollapseLeft:
            break;
    }
    return "no collapse left";
}

// Simplifies with the pipeline engine as meshlod-cli simplify does with --method quality:
// the target is the face count the package resolved, the error limit in the mesh's units.
// Returns the progressive mesh at the simplified level and the parts of the report the
// package cannot know.
py::tuple SimplifyQuality(const FloatArray& vertices, const IndexArray& faces,
                          const std::optional<IdArray>& ids, std::uint32_t target,
                          std::optional<double> maxErrorRelative,
                          std::optional<double> maxErrorAbsolute, bool keepBorders,
                          double maxNormalChange, unsigned threads)
{
    IndexedMesh mesh = MeshOf(vertices, faces, ids);
    auto progressive = std::make_unique<decimate::ProgressiveMesh>();
    std::string problem;
    double seconds = 0.0;
    double diagonal = 0.0;
    decimate::StopReason stop = decimate::StopReason::NoCollapseLeft;
    {
        py::gil_scoped_release released;
        problem = decimate::Validate(mesh);
        if (problem.empty())
        {
            const auto start = std::chrono::steady_clock::now();
            diagonal = BoundsOf(mesh.positions).diagonal();
            decimate::Options options;
            options.targetFaces = target;
            options.keepBorders = keepBorders;
            options.maxNormalChange = maxNormalChange;
            if (maxErrorAbsolute)
                options.maxError = *maxErrorAbsolute;
            else if (maxErrorRelative)
                options.maxError = *maxErrorRelative * diagonal;
            // The engine takes the arrays over, so a large mesh is not held twice; in blocks, on
            // the threads asked for, as the command line runs it.
            decimate::BlockOptions blocks;
            blocks.threads = threads;
            decimate::Result result = decimate::SimplifyInBlocks(std::move(mesh), options, blocks);
            stop = result.stopReason;
            std::vector<int> keptIds = std::move(mesh.ids);
            *progressive = decimate::ProgressiveMesh(std::move(result), std::move(keptIds));
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    if (!problem.empty())
        throw std::runtime_error("Cannot simplify the mesh: " + problem);
    float reached = 0.0f;
    for (const decimate::Collapse& collapse : progressive->collapses())
        reached = std::max(reached, collapse.error);
    const char* stopReason = progressive->faceCount() <= target ? "target" : StopName(stop);
    py::dict outcome;
    outcome["stopReason"] = stopReason;
    outcome["errorReached"] =
        py::dict(py::arg("relative") = diagonal > 0.0 ? reached / diagonal : 0.0,
                 py::arg("absolute") = static_cast<double>(reached));
    outcome["seconds"] = seconds;
    return py::make_tuple(std::move(progressive), outcome);
}

// The viewer's method as meshlod-cli simplify --method viewer runs it on a file (it loads and
// normalises the mesh as the viewer does; the package writes the arrays to an exact line file
// first). The job stays alive so that the result is written exactly as the tool writes it.
class ViewerJob
{
public:
    ViewerJob(const std::string& input, std::uint32_t target,
              std::optional<double> maxErrorRelative, std::optional<double> maxErrorAbsolute,
              bool keepBorders, bool noFlips, double maxNormalChange, bool accumulateQuadrics)
        : target_(target)
    {
        QualityOptions quality;
        quality.keepBorders = keepBorders;
        quality.noFlips = noFlips;
        quality.maxNormalChange = maxNormalChange;
        quality.accumulateQuadrics = accumulateQuadrics;
        quality.maxError = maxErrorRelative;
        quality.maxErrorAbs = maxErrorAbsolute;
        Messages messages;
        bool loaded = false;
        {
            py::gil_scoped_release released;
            loaded = job_.Load(input, quality);
            if (loaded)
            {
                const auto start = std::chrono::steady_clock::now();
                Progress progress(false, job_.startFaces(), target);
                reached_ = job_.ShrinkTo(target, progress);
                seconds_ =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        if (!loaded)
            messages.Raise("Cannot simplify " + input);
        messages.Warn();
    }

    // Writes the mesh as meshlod-cli writes its output (.pm: with the vertex-split records).
    void save(const std::string& path) const
    {
        WriteReleased(path, [&] { return job_.Write(path); });
    }

    py::dict outcome() const
    {
        py::dict outcome;
        outcome["reached"] = reached_;
        outcome["collapses"] = job_.mesh().splits.size();
        outcome["stopReason"] = StopReasonName(job_.stopReason(target_));
        outcome["errorReached"] = py::dict(py::arg("relative") = job_.errorReachedRelative(),
                                           py::arg("absolute") = job_.errorReachedAbsolute());
        outcome["seconds"] = seconds_;
        return outcome;
    }

private:
    SimplifyJob job_;
    std::uint32_t target_ = 0;
    bool reached_ = false;
    double seconds_ = 0.0;
};

std::unique_ptr<decimate::ProgressiveMesh> LoadProgressive(const std::string& path)
{
    Messages messages;
    auto mesh = std::make_unique<decimate::ProgressiveMesh>();
    std::string problem;
    {
        py::gil_scoped_release released;
        std::ifstream file(path, std::ios::binary);
        if (!file)
            problem = std::string("cannot open it: ") + std::strerror(errno);
        else
        {
            std::ostringstream text;
            text << file.rdbuf();
            const std::string whole = text.str();
            if (!decimate::HasFaceNumbers(whole))
                problem = "it holds no face numbers (not a progressive mesh of the quality method)";
            else
                problem = decimate::ReadProgressiveText(whole, *mesh);
        }
    }
    if (!problem.empty())
        throw std::runtime_error("Cannot read " + path + ": " + problem);
    return mesh;
}

// The viewer's progressive mesh, read back from the file the viewer's method wrote. A split
// replays the file's most recent record; a collapse goes back by reading the file again and
// replaying one split fewer, since the viewer's records undo collapses but cannot redo them.
class ViewerProgressive
{
public:
    explicit ViewerProgressive(std::string path) : path_(std::move(path)) { reload(0); }

    std::size_t splitCount() const { return splitCount_; }
    std::size_t level() const { return level_; }
    std::size_t faceCount() const { return mesh_->faces.size(); }
    std::size_t vertexCount() const { return mesh_->vertices.size(); }

    std::size_t refine(std::size_t count)
    {
        std::size_t made = 0;
        py::gil_scoped_release released;
        while (made < count && !mesh_->splits.empty())
        {
            Messages messages;
            if (!SplitVertex(*mesh_))
                messages.Raise("Cannot refine " + path_ + ": a record does not fit the mesh");
            ++made;
            ++level_;
        }
        return made;
    }

    std::size_t coarsen(std::size_t count)
    {
        const std::size_t made = std::min(count, level_);
        if (made > 0)
        {
            py::gil_scoped_release released;
            reload(level_ - made);
        }
        return made;
    }

    // Vertices ordered by id, as the exchange writers order them, and the faces on them.
    py::tuple arrays() const
    {
        IndexedMesh mesh = Indexed();
        return MeshTuple(mesh);
    }

    void save(const std::string& path) const
    {
        WriteReleased(path, [&] { return WriteMeshFile(path, *mesh_); });
    }

private:
    void reload(std::size_t level)
    {
        Messages messages;
        auto mesh = std::make_unique<Mesh>();
        if (!ReadMeshFile(path_, *mesh))
            messages.Raise("Cannot read " + path_);
        if (splitCount_ == 0)
            splitCount_ = mesh->splits.size();
        mesh_ = std::move(mesh);
        level_ = 0;
        for (std::size_t k = 0; k < level; ++k)
        {
            if (!SplitVertex(*mesh_))
                messages.Raise("Cannot refine " + path_ + ": a record does not fit the mesh");
            ++level_;
        }
    }

    IndexedMesh Indexed() const
    {
        std::vector<const Vertex*> byId;
        for (const Vertex* v : mesh_->vertices) byId.push_back(v);
        std::stable_sort(byId.begin(), byId.end(),
                         [](const Vertex* a, const Vertex* b) { return a->id < b->id; });
        IndexedMesh mesh;
        std::unordered_map<const Vertex*, std::uint32_t> index;
        for (const Vertex* v : byId)
        {
            index.emplace(v, static_cast<std::uint32_t>(mesh.positions.size()));
            mesh.positions.push_back(v->position);
            mesh.ids.push_back(v->id);
        }
        for (const Face* f : mesh_->faces)
            mesh.triangles.push_back(
                {index.at(f->vertices[0]), index.at(f->vertices[1]), index.at(f->vertices[2])});
        return mesh;
    }

    std::string path_;
    std::unique_ptr<Mesh> mesh_;
    std::size_t splitCount_ = 0;
    std::size_t level_ = 0;
};

// The engine's options for a streamed run and its blocks: the target the package resolved and
// the error limit already in the mesh's units (the client knows the diagonal, a block does not).
decimate::Options StreamedOptions(std::uint32_t target, std::optional<double> maxError,
                                  bool keepBorders, double maxNormalChange)
{
    decimate::Options options;
    options.targetFaces = target;
    options.maxError = maxError;
    options.keepBorders = keepBorders;
    options.maxNormalChange = maxNormalChange;
    options.record = false;
    return options;
}

// A mesh too large for memory, simplified as meshlod-cli simplify streams it (see
// decimate/blocks_stream.h): opened and cut into block files in a spill folder under the given
// parent; then either run() here, or share() the folder, have simplify_stream_block() run on
// each block wherever the folder is seen, and finish() here. close() removes the spill folder
// (so does the object's end).
class StreamedRun
{
public:
    StreamedRun(const std::string& path, std::uint64_t memoryLimit, const std::string& spillParent,
                unsigned threads)
        : run_(std::make_unique<decimate::StreamedSimplification>())
    {
        decimate::StreamOptions options;
        options.threads = threads;
        options.memoryLimit = memoryLimit > 0 ? memoryLimit : PhysicalMemory() / 2;
        options.tempDir = spillParent;
        Messages messages;
        bool opened = false;
        {
            py::gil_scoped_release released;
            opened = CheckReadable(path) && run_->open(path, options);
        }
        if (!opened)
        {
            run_.reset();
            messages.Raise("Cannot read " + path);
        }
        messages.Warn();
    }

    void share()
    {
        Messages messages;
        bool shared = false;
        {
            py::gil_scoped_release released;
            shared = live().share();
        }
        if (!shared)
            messages.Raise("Cannot write the spill files in " + live().folder());
    }

    void run(std::uint32_t target, std::optional<double> maxError, bool keepBorders,
             double maxNormalChange)
    {
        finishWith(
            target, [&](decimate::StreamedSimplification& run)
            { return run.run(StreamedOptions(target, maxError, keepBorders, maxNormalChange)); });
    }

    void finish(std::uint32_t target, std::optional<double> maxError, bool keepBorders,
                double maxNormalChange)
    {
        finishWith(target,
                   [&](decimate::StreamedSimplification& run) {
                       return run.finishFromFiles(
                           StreamedOptions(target, maxError, keepBorders, maxNormalChange));
                   });
    }

    void save(const std::string& path)
    {
        WriteReleased(path, [&] { return done_ && WriteIndexedMeshFile(path, live().mesh()); });
    }

    // The parts of the report the package cannot know, as meshlod-cli gives them.
    py::dict outcome() const
    {
        const decimate::StreamedSimplification& run = live();
        py::dict outcome;
        const std::size_t faces = done_ ? run.mesh().triangles.size() : 0;
        outcome["faces"] = faces;
        outcome["vertices"] = done_ ? run.mesh().positions.size() : 0;
        outcome["collapses"] = run.collapses();
        outcome["stopReason"] = faces <= target_ ? "target" : StopName(run.stopReason());
        const double diagonal = run.diagonal();
        outcome["errorReached"] =
            py::dict(py::arg("relative") = diagonal > 0.0 ? run.errorReached() / diagonal : 0.0,
                     py::arg("absolute") = run.errorReached());
        return outcome;
    }

    void close() { run_.reset(); }

    const decimate::StreamedSimplification& live() const
    {
        if (!run_)
            throw std::runtime_error("the streamed run is closed");
        return *run_;
    }
    decimate::StreamedSimplification& live()
    {
        if (!run_)
            throw std::runtime_error("the streamed run is closed");
        return *run_;
    }

private:
    template <typename Step>
    void finishWith(std::uint32_t target, const Step& step)
    {
        decimate::StreamedSimplification& run = live();
        Messages messages;
        {
            py::gil_scoped_release released;
            done_ = step(run);
        }
        if (!done_)
            messages.Raise("Cannot simplify " + run.folder());
        target_ = target;
        messages.Warn();
    }

    std::unique_ptr<decimate::StreamedSimplification> run_;
    std::uint32_t target_ = 0;
    bool done_ = false;
};

// One block of a shared spill folder, simplified into its result file (see
// decimate::SimplifyStreamBlockFile); what a cluster's task runs.
void SimplifyStreamBlock(const std::string& folder, std::uint32_t block, std::uint32_t target,
                         std::optional<double> maxError, bool keepBorders, double maxNormalChange)
{
    Messages messages;
    bool done = false;
    {
        py::gil_scoped_release released;
        done = decimate::SimplifyStreamBlockFile(
            folder, block, StreamedOptions(target, maxError, keepBorders, maxNormalChange));
    }
    if (!done)
        messages.Raise("Cannot simplify block " + std::to_string(block) + " of " + folder);
    messages.Warn();
}

// ---- Assets: positions with the attributes of every corner -------------------------------
//
// The package sees an asset as trimesh does: one row per wedge (its position, repeated along a
// seam, and its values), faces on the rows. Rows are ordered by vertex (a vertex's wedges in
// their order), so that welding the rows by position again numbers the vertices as the asset
// did, and an asset made from the rows simplifies exactly as the file it came from.

using MaterialArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The rows of the asset: (positions, faces on the rows, the vertex number + 1 of each row,
// values (rows, stride), layout (normals, texture-coordinate sets, colours, alpha), each face's
// material and part (-1 for none)).
py::tuple AssetRows(const AssetMesh& asset)
{
    const std::uint32_t stride = asset.tables.layout.Stride();
    const std::size_t wedgeCount = asset.wedgeVertex.size();
    std::vector<std::uint32_t> order(wedgeCount);
    for (std::uint32_t w = 0; w < wedgeCount; ++w) order[w] = w;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b)
                     { return asset.wedgeVertex[a] < asset.wedgeVertex[b]; });
    std::vector<std::uint32_t> rowOf(wedgeCount);
    FloatArray positions({static_cast<py::ssize_t>(wedgeCount), py::ssize_t{3}});
    FloatArray values({static_cast<py::ssize_t>(wedgeCount), static_cast<py::ssize_t>(stride)});
    IdArray ids(static_cast<py::ssize_t>(wedgeCount));
    float* p = positions.mutable_data();
    float* v = values.mutable_data();
    for (std::size_t row = 0; row < wedgeCount; ++row)
    {
        const std::uint32_t w = order[row];
        rowOf[w] = static_cast<std::uint32_t>(row);
        const Vec3& at = asset.positions[asset.wedgeVertex[w]];
        *p++ = at.x;
        *p++ = at.y;
        *p++ = at.z;
        std::copy_n(asset.Values(w), stride, v);
        v += stride;
        ids.mutable_data()[row] = static_cast<std::int32_t>(asset.wedgeVertex[w] + 1);
    }
    std::vector<std::array<std::uint32_t, 3>> corners(asset.corners.size());
    for (std::size_t f = 0; f < corners.size(); ++f)
        for (int k = 0; k < 3; ++k) corners[f][k] = rowOf[asset.corners[f][k]];
    const std::size_t faceCount = asset.triangles.size();
    MaterialArray material(static_cast<py::ssize_t>(faceCount));
    MaterialArray part(static_cast<py::ssize_t>(faceCount));
    for (std::size_t f = 0; f < faceCount; ++f)
    {
        const std::uint32_t m = f < asset.faceMaterial.size() ? asset.faceMaterial[f] : NoIndex;
        const std::uint32_t q = f < asset.facePart.size() ? asset.facePart[f] : NoIndex;
        material.mutable_data()[f] = m == NoIndex ? -1 : std::int64_t{m};
        part.mutable_data()[f] = q == NoIndex ? -1 : std::int64_t{q};
    }
    const AssetLayout& layout = asset.tables.layout;
    return py::make_tuple(
        positions, TrianglesArray(corners), ids, values,
        py::make_tuple(layout.normals, layout.texCoordSets, layout.colours, layout.colourAlpha),
        material, part);
}

// What an asset holds beside its faces (materials, images, the glTF scene), kept whole so that
// an asset read, simplified and written again comes out as the command line writes it.
struct Tables
{
    AssetTables tables;
};

// The names of the materials and parts, for the package's Mesh.
py::dict TablesInfo(const Tables& tables)
{
    py::list materials;
    for (const AssetMaterial& material : tables.tables.materials) materials.append(material.name);
    py::list parts;
    for (const AssetPart& part : tables.tables.parts) parts.append(part.name);
    py::dict info;
    info["materials"] = materials;
    info["parts"] = parts;
    info["uv_origin"] =
        tables.tables.texCoordOrigin == TexCoordOrigin::TopLeft ? "top-left" : "bottom-left";
    return info;
}

std::vector<std::uint32_t> FaceIndices(const MaterialArray& array, std::size_t faceCount,
                                       std::size_t limit, const char* what)
{
    std::vector<std::uint32_t> indices(faceCount, NoIndex);
    if (array.size() == 0)
        return indices;
    for (std::size_t f = 0; f < faceCount; ++f)
    {
        const std::int64_t value = array.data()[f];
        if (value < -1 || (value >= 0 && static_cast<std::uint64_t>(value) >= limit))
            throw py::value_error(std::string(what) + " " + std::to_string(value) + " of face " +
                                  std::to_string(f) + " names none of the " +
                                  std::to_string(limit));
        indices[f] = value < 0 ? NoIndex : static_cast<std::uint32_t>(value);
    }
    return indices;
}

// The asset of the rows, welded as the importers weld (rows at bitwise equal positions are one
// vertex, corners with equal values at one vertex one wedge); the tables given, or new ones of
// the layout with a material named "material<k>" for every material number used. The package
// has checked shapes; refusals raise ValueError or the core's message.
AssetMesh AssetOf(const FloatArray& rows, const IndexArray& faces, const FloatArray& values,
                  py::tuple layoutTuple, const MaterialArray& faceMaterial,
                  const MaterialArray& facePart, const Tables* given)
{
    AssetLayout layout;
    layout.normals = layoutTuple[0].cast<bool>();
    layout.texCoordSets = layoutTuple[1].cast<std::uint32_t>();
    layout.colours = layoutTuple[2].cast<bool>();
    layout.colourAlpha = layoutTuple[3].cast<bool>();
    const std::uint32_t stride = layout.Stride();
    const std::size_t rowCount = static_cast<std::size_t>(rows.shape(0));
    const std::size_t faceCount = static_cast<std::size_t>(faces.shape(0));
    MeshSoup soup;
    soup.positions.resize(rowCount);
    for (std::size_t r = 0; r < rowCount; ++r)
        soup.positions[r] = {rows.data()[3 * r], rows.data()[3 * r + 1], rows.data()[3 * r + 2]};
    soup.triangles.resize(faceCount);
    if (faceCount > 0)
        std::memcpy(soup.triangles.data(), faces.data(), faceCount * sizeof soup.triangles[0]);
    AssetSoup attributes;
    if (given != nullptr)
        attributes.tables = given->tables;
    attributes.tables.layout = layout;
    attributes.cornerValues.resize(faceCount * 3 * stride);
    for (std::size_t f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            std::copy_n(values.data() + std::size_t{soup.triangles[f][k]} * stride, stride,
                        attributes.cornerValues.data() + (3 * f + k) * stride);
    if (given == nullptr)
    {
        std::int64_t most = -1;
        for (py::ssize_t f = 0; f < faceMaterial.size(); ++f)
            most = std::max(most, faceMaterial.data()[f]);
        for (std::int64_t m = 0; m <= most; ++m)
            attributes.tables.materials.push_back(
                AssetMaterial::Named("material" + std::to_string(m)));
    }
    attributes.faceMaterial =
        FaceIndices(faceMaterial, faceCount, attributes.tables.materials.size(), "face_material");
    attributes.facePart =
        FaceIndices(facePart, faceCount, attributes.tables.parts.size(), "face_part");
    AssetMesh asset;
    const std::size_t dropped = BuildAssetMesh(soup, std::move(attributes), asset);
    if (dropped > 0)
        throw std::runtime_error("Cannot simplify the mesh: " + std::to_string(dropped) +
                                 " faces name one vertex twice (rows at equal positions are "
                                 "one vertex)");
    const std::string problem = CheckAssetMesh(asset);
    if (!problem.empty())
        throw std::runtime_error("Cannot simplify the mesh: " + problem);
    return asset;
}

// An asset's progressive mesh: the records with the wedges and the asset's tables; its levels
// come out as rows, and are written as assets or as a progressive asset (.mlpm).
class AssetProgressive
{
public:
    explicit AssetProgressive(decimate::ProgressiveAsset asset) : asset_(std::move(asset)) {}

    decimate::ProgressiveMesh& mesh() { return asset_.mesh; }
    const decimate::ProgressiveMesh& mesh() const { return asset_.mesh; }

    AssetMesh level() const
    {
        return decimate::AssetOfLevel(asset_.mesh, asset_.tables, asset_.faceMaterial,
                                      asset_.facePart);
    }

    py::tuple arrays() const { return AssetRows(level()); }

    Tables tables() const { return Tables{asset_.tables}; }

    // .mlpm: the progressive asset from the current level on; an asset format: the level.
    void save(const std::string& path) const
    {
        WriteReleased(path,
                      [&]
                      {
                          if (decimate::IsProgressiveAssetName(path))
                              return decimate::WriteProgressiveAsset(
                                  path, asset_.mesh, asset_.tables, asset_.faceMaterial,
                                  asset_.facePart);
                          if (IsWritableAssetFormat(path))
                              return WriteAssetFile(path, level());
                          Say("ERROR: Cannot write %s: a mesh with attributes is written as OBJ, "
                              "PLY, glTF/GLB or a progressive asset (.mlpm)\n",
                              path.c_str());
                          return false;
                      });
    }

private:
    decimate::ProgressiveAsset asset_;
};

// The file as an asset with its attributes, when it holds any (or always, when asked): what
// meshlod-cli simplify keeps. None when the file holds none.
py::object LoadAssetRows(const std::string& path, bool always)
{
    Messages messages;
    AssetMesh asset;
    bool read = false;
    {
        py::gil_scoped_release released;
        if (!always && (!IsAssetFormat(path) || !HoldsAttributes(path)))
            return py::none();
        read = CheckReadable(path) && ImportAsset(path, asset);
    }
    if (!read)
        messages.Raise("Cannot read " + path);
    messages.Warn();
    py::tuple rows = AssetRows(asset);
    return py::make_tuple(rows, Tables{std::move(asset.tables)});
}

void SaveAsset(const std::string& path, const FloatArray& rows, const IndexArray& faces,
               const FloatArray& values, py::tuple layout, const MaterialArray& faceMaterial,
               const MaterialArray& facePart, const Tables* tables)
{
    const AssetMesh asset = AssetOf(rows, faces, values, layout, faceMaterial, facePart, tables);
    WriteReleased(path, [&] { return WriteAssetFile(path, asset); });
}

// Simplifies the asset of the rows as meshlod-cli simplify does an asset file, keeping the
// records; returns the progressive asset at the simplified level and the parts of the report
// the package cannot know.
py::tuple SimplifyAssetRows(const FloatArray& rows, const IndexArray& faces,
                            const FloatArray& values, py::tuple layout,
                            const MaterialArray& faceMaterial, const MaterialArray& facePart,
                            const Tables* tables, std::uint32_t target,
                            std::optional<double> maxError, std::optional<double> maxErrorAbs,
                            bool keepBorders, double maxNormalChange,
                            std::optional<std::array<double, 3>> weights, unsigned threads)
{
    AssetMesh asset = AssetOf(rows, faces, values, layout, faceMaterial, facePart, tables);
    decimate::AssetSimplifyOptions options;
    options.targetFaces = target;
    options.maxError = maxError;
    options.maxErrorAbs = maxErrorAbs;
    options.keepBorders = keepBorders;
    options.maxNormalChange = maxNormalChange;
    if (weights)
        options.weights = {(*weights)[0], (*weights)[1], (*weights)[2]};
    options.threads = threads;
    options.record = true;
    Messages messages;
    decimate::AssetRun run;
    decimate::ProgressiveAsset progressive;
    bool done = false;
    double seconds = 0.0;
    {
        py::gil_scoped_release released;
        const auto start = std::chrono::steady_clock::now();
        progressive.tables = asset.tables;
        done =
            decimate::SimplifyAssetMesh(std::move(asset), options, "Cannot simplify the mesh", run);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!done)
        messages.Raise("Cannot simplify the mesh");
    messages.Warn();
    progressive.faceMaterial = std::move(run.faceMaterial);
    progressive.facePart = std::move(run.facePart);
    progressive.mesh = std::move(run.progressive);
    const std::size_t faceCount = run.output.triangles.size();
    py::dict outcome;
    outcome["collapses"] = run.collapses;
    outcome["startVertices"] = run.startVertices;
    outcome["stopReason"] = faceCount <= target ? "target" : StopName(run.stopReason);
    outcome["errorReached"] =
        py::dict(py::arg("relative") = run.diagonal > 0.0 ? run.errorReached / run.diagonal : 0.0,
                 py::arg("absolute") = run.errorReached);
    outcome["wedges"] = py::dict(py::arg("engine") = run.engineWedges,
                                 py::arg("output") = run.output.wedgeVertex.size());
    outcome["keptFaces"] = run.keptFaces;
    outcome["weights"] =
        py::dict(py::arg("normal") = options.weights.normal, py::arg("uv") = options.weights.uv,
                 py::arg("color") = options.weights.color);
    outcome["seconds"] = seconds;
    return py::make_tuple(std::make_unique<AssetProgressive>(std::move(progressive)), outcome);
}

std::unique_ptr<AssetProgressive> LoadProgressiveAsset(const std::string& path)
{
    Messages messages;
    decimate::ProgressiveAsset asset;
    bool read = false;
    {
        py::gil_scoped_release released;
        read = decimate::ReadProgressiveAsset(path, asset);
    }
    if (!read)
        messages.Raise("Cannot read " + path);
    return std::make_unique<AssetProgressive>(std::move(asset));
}

}  // namespace

PYBIND11_MODULE(_core, module)
{
    module.doc() = "meshlod's engine on numpy arrays; use the meshlod package, not this module.";
    InstallSink();
    // The package's exception: every refusal of the core arrives as a RuntimeError with the
    // core's message, which the package re-raises as MeshlodError.
    module.def("load", &Load, py::arg("path"));
    module.def("save", &Save, py::arg("path"), py::arg("vertices"), py::arg("faces"),
               py::arg("ids") = py::none());
    module.def("simplify_quality", &SimplifyQuality, py::arg("vertices"), py::arg("faces"),
               py::arg("ids"), py::arg("target"), py::arg("max_error"), py::arg("max_error_abs"),
               py::arg("keep_borders"), py::arg("max_normal_change"), py::arg("threads") = 0u);
    py::class_<ViewerJob>(module, "ViewerJob")
        .def(py::init<const std::string&, std::uint32_t, std::optional<double>,
                      std::optional<double>, bool, bool, double, bool>(),
             py::arg("input"), py::arg("target"), py::arg("max_error"), py::arg("max_error_abs"),
             py::arg("keep_borders"), py::arg("no_flips"), py::arg("max_normal_change"),
             py::arg("accumulate_quadrics"))
        .def("save", &ViewerJob::save, py::arg("path"))
        .def("outcome", &ViewerJob::outcome);
    module.def("load_progressive", &LoadProgressive, py::arg("path"));
    module.def("streams_under_limit", &decimate::StreamsUnderLimit, py::arg("path"),
               py::arg("memory_limit"));
    module.def("parse_byte_size", &ParseByteSize, py::arg("text"));
    py::class_<StreamedRun>(module, "StreamedRun")
        .def(py::init<const std::string&, std::uint64_t, const std::string&, unsigned>(),
             py::arg("path"), py::arg("memory_limit"), py::arg("spill_parent"), py::arg("threads"))
        .def("share", &StreamedRun::share)
        .def("run", &StreamedRun::run, py::arg("target"), py::arg("max_error"),
             py::arg("keep_borders"), py::arg("max_normal_change"))
        .def("finish", &StreamedRun::finish, py::arg("target"), py::arg("max_error"),
             py::arg("keep_borders"), py::arg("max_normal_change"))
        .def("save", &StreamedRun::save, py::arg("path"))
        .def("outcome", &StreamedRun::outcome)
        .def("close", &StreamedRun::close)
        .def_property_readonly("faces", [](const StreamedRun& r) { return r.live().faces(); })
        .def_property_readonly("vertices", [](const StreamedRun& r) { return r.live().vertices(); })
        .def_property_readonly("diagonal", [](const StreamedRun& r) { return r.live().diagonal(); })
        .def_property_readonly("blocks", [](const StreamedRun& r) { return r.live().blocks(); })
        .def_property_readonly("folder", [](const StreamedRun& r) { return r.live().folder(); });
    module.def("simplify_stream_block", &SimplifyStreamBlock, py::arg("folder"), py::arg("block"),
               py::arg("target"), py::arg("max_error"), py::arg("keep_borders"),
               py::arg("max_normal_change"));

    py::class_<decimate::ProgressiveMesh>(module, "ProgressiveMesh")
        .def("refine",
             [](decimate::ProgressiveMesh& mesh, std::size_t count)
             {
                 py::gil_scoped_release released;
                 return mesh.refine(count);
             })
        .def("coarsen",
             [](decimate::ProgressiveMesh& mesh, std::size_t count)
             {
                 py::gil_scoped_release released;
                 return mesh.coarsen(count);
             })
        .def("seek_faces",
             [](decimate::ProgressiveMesh& mesh, std::size_t faces)
             {
                 py::gil_scoped_release released;
                 mesh.seekFaces(faces);
             })
        .def("arrays",
             [](const decimate::ProgressiveMesh& mesh) { return MeshTuple(mesh.current()); })
        .def("save", &SaveProgressive, py::arg("path"))
        .def_property_readonly("split_count", &decimate::ProgressiveMesh::splitCount)
        .def_property_readonly("level", &decimate::ProgressiveMesh::level)
        .def_property_readonly("face_count", &decimate::ProgressiveMesh::faceCount)
        .def_property_readonly("vertex_count", &decimate::ProgressiveMesh::vertexCount)
        .def_property_readonly("full_face_count", &decimate::ProgressiveMesh::fullFaceCount);

    py::class_<ViewerProgressive>(module, "ViewerProgressiveMesh")
        .def(py::init<std::string>())
        .def("refine", &ViewerProgressive::refine)
        .def("coarsen", &ViewerProgressive::coarsen)
        .def("arrays", &ViewerProgressive::arrays)
        .def("save", &ViewerProgressive::save, py::arg("path"))
        .def_property_readonly("split_count", &ViewerProgressive::splitCount)
        .def_property_readonly("level", &ViewerProgressive::level)
        .def_property_readonly("face_count", &ViewerProgressive::faceCount)
        .def_property_readonly("vertex_count", &ViewerProgressive::vertexCount);

    py::class_<Tables>(module, "AssetTables").def("info", &TablesInfo);
    module.def("load_asset", &LoadAssetRows, py::arg("path"), py::arg("always"));
    module.def("save_asset", &SaveAsset, py::arg("path"), py::arg("rows"), py::arg("faces"),
               py::arg("values"), py::arg("layout"), py::arg("face_material"), py::arg("face_part"),
               py::arg("tables").none(true));
    module.def("simplify_asset", &SimplifyAssetRows, py::arg("rows"), py::arg("faces"),
               py::arg("values"), py::arg("layout"), py::arg("face_material"), py::arg("face_part"),
               py::arg("tables").none(true), py::arg("target"), py::arg("max_error"),
               py::arg("max_error_abs"), py::arg("keep_borders"), py::arg("max_normal_change"),
               py::arg("weights"), py::arg("threads"));
    module.def("load_progressive_asset", &LoadProgressiveAsset, py::arg("path"));
    module.def("default_attribute_weights",
               []
               {
                   const decimate::AttributeWeights& weights = decimate::DefaultAttributeWeights;
                   return py::dict(py::arg("normal") = weights.normal, py::arg("uv") = weights.uv,
                                   py::arg("color") = weights.color);
               });
    py::class_<AssetProgressive>(module, "AssetProgressiveMesh")
        .def("refine",
             [](AssetProgressive& mesh, std::size_t count)
             {
                 py::gil_scoped_release released;
                 return mesh.mesh().refine(count);
             })
        .def("coarsen",
             [](AssetProgressive& mesh, std::size_t count)
             {
                 py::gil_scoped_release released;
                 return mesh.mesh().coarsen(count);
             })
        .def("seek_faces",
             [](AssetProgressive& mesh, std::size_t faces)
             {
                 py::gil_scoped_release released;
                 mesh.mesh().seekFaces(faces);
             })
        .def("arrays", &AssetProgressive::arrays)
        .def("tables", &AssetProgressive::tables)
        .def("save", &AssetProgressive::save, py::arg("path"))
        .def_property_readonly("split_count",
                               [](const AssetProgressive& m) { return m.mesh().splitCount(); })
        .def_property_readonly("level", [](const AssetProgressive& m) { return m.mesh().level(); })
        .def_property_readonly("face_count",
                               [](const AssetProgressive& m) { return m.mesh().faceCount(); })
        .def_property_readonly("vertex_count",
                               [](const AssetProgressive& m) { return m.mesh().vertexCount(); })
        .def_property_readonly("full_face_count",
                               [](const AssetProgressive& m) { return m.mesh().fullFaceCount(); });
}
