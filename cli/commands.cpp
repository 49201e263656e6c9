/*
 * Carries out the simplify, lods, refine, convert and info commands, from checking names to
 * writing results and reports. Simplify and lods choose between three engines: the asset path,
 * which keeps attributes, the pipeline job, which works on geometry, and the viewer's job. The
 * asset path is tested first because it accepts outputs that the plain name check would refuse.
 * Within a command the order is load, resolve the face target against the loaded count, simplify
 * or refine, write the meshes, then write the report. The first step that fails ends the command
 * with the failure status, and files already written stay in place.
 */
#include "cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/asset_job.h"
#include "cli/mesh_stats.h"
#include "cli/pipeline_job.h"
#include "cli/progress.h"
#include "cli/serve.h"
#include "decimate/pm_asset.h"
#include "decimate/pm_text.h"
#include "io/asset_io.h"
#include "io/atomic_file.h"
#include "io/load_mesh.h"
#include "io/mesh_formats.h"
#include "io/read_file.h"
#include "mesh/messages.h"
#include "refine/vertex_split.h"

using Json = nlohmann::ordered_json;

namespace
{

// The Run functions return one of these two values.
constexpr int Success = 0;
constexpr int Failure = 1;

// Splits one run into consecutive stages. Reading the time once per lap, and using that reading
// both as the end of one stage and the start of the next, leaves no gap between them, so the laps
// add up to the whole.
class Stopwatch
{
public:
    // Seconds since the last call (or since construction).
    double lap()
    {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The pipeline engine also writes glTF (a geometry-only level through the asset writer); the
// viewer's method keeps to the mesh formats.
bool CheckOutputName(const std::string& path, Method method = Method::Viewer)
{
    if (IsWritableFormat(path))
        return true;
    const auto format = FormatOfName(path);
    // Reached only for names that the mesh writers do not take, so glTF is the one extra format
    // let through here, and only for the pipeline engine.
    if (method == Method::Quality && format && *format == MeshFormat::Gltf)
        return true;
    Say("ERROR: Cannot write %s: not a format for output (.obj, .ply, .stl, .off, .m, .pm%s)\n",
        path.c_str(), method == Method::Quality ? ", .gltf, .glb" : "");
    return false;
}

bool WriteJson(const std::string& path, const Json& json)
{
    // The text is built in full before the file is opened for writing. The callback reports a
    // short write as false, so that a partly written report counts as a failure.
    const std::string text = json.dump(2) + "\n";
    return WriteFileAtomically(
        path, [&text](std::FILE* file)
        { return std::fwrite(text.data(), 1, text.size(), file) == text.size(); });
}

Json VectorJson(const Vec3& p)
{
    return Json::array({p.x, p.y, p.z});
}

// Reads the file as it is, for the commands that do not simplify.
bool ReadPlain(const std::string& path, Mesh& mesh)
{
    return CheckReadable(path) && ReadMeshFile(path, mesh);
}

// The face count a mesh refines to once every record is replayed: each split re-creates one
// face per side of its edge.
std::size_t RefinedFaces(const Mesh& mesh)
{
    // A record with both side ids adds two faces and one at a border, where one id is -1, adds
    // one. A mesh of 100 faces with one record of each kind gives 103.
    std::size_t faces = mesh.faces.size();
    for (const VSplit* split : mesh.splits)
        faces += (split->leftId != -1 ? 1 : 0) + (split->rightId != -1 ? 1 : 0);
    return faces;
}

// The search resumes after the inserted value, so a value that contains the key is not replaced
// again. The key must not be empty: it would be found at every position and the loop would not
// end.
std::string ReplaceAll(std::string text, const std::string& key, const std::string& value)
{
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string FormatRatio(double ratio)
{
    // "%g" keeps six significant digits and drops trailing zeros, so 0.50 becomes "0.5" and
    // 0.1234567 becomes "0.123457". The longest such text fits the buffer with room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%g", ratio);
    return text;
}

Json QualityJson(const QualityOptions& quality)
{
    Json options;
    options["keepBorders"] = quality.keepBorders;
    options["noFlips"] = quality.noFlips;
    options["maxNormalChange"] = quality.maxNormalChange;
    options["accumulateQuadrics"] = quality.accumulateQuadrics;
    // A limit that was not given is written as null, so the key is present either way and a reader
    // can tell "no limit" from a limit of 0.
    options["maxError"] = quality.maxError ? Json(*quality.maxError) : Json();
    options["maxErrorAbs"] = quality.maxErrorAbs ? Json(*quality.maxErrorAbs) : Json();
    return options;
}

// Why the shrink to the target stopped and the largest collapse error on the way.
void AddOutcome(Json& json, const SimplifyJob& job, unsigned target)
{
    json["stopReason"] = StopReasonName(job.stopReason(target));
    json["errorReached"] = {{"relative", job.errorReachedRelative()},
                            {"absolute", job.errorReachedAbsolute()}};
}

const char* MethodName(Method method)
{
    return method == Method::Viewer ? "viewer" : "quality";
}

// The options as the pipeline engine applies them: it always accumulates the planes and always
// checks normals, so those two are on whatever was asked.
Json PipelineOptionsJson(const QualityOptions& quality)
{
    // Works on a copy, so that the command's own options stay as they were asked.
    QualityOptions applied = quality;
    applied.noFlips = true;
    applied.accumulateQuadrics = true;
    return QualityJson(applied);
}

// How the attributes were weighed, or that they were dropped.
Json AttributesJson(const QualityOptions& quality)
{
    const AttributeWeights& weights = quality.attributeWeights;
    return {
        {"ignored", quality.ignoreAttributes},
        {"weights", {{"normal", weights.normal}, {"uv", weights.uv}, {"color", weights.color}}}};
}

void AddPipelineOutcome(Json& json, const PipelineJob& job, unsigned target)
{
    json["stopReason"] = job.stopReason(target);
    json["errorReached"] = {{"relative", job.errorReachedRelative()},
                            {"absolute", job.errorReachedAbsolute()}};
}

// The start of a simplify report, the same for both methods: the files, the target and the
// counts before and after (input, output).
Json SimplifyReport(const SimplifyCommand& command, unsigned target, bool reached,
                    std::pair<std::size_t, std::size_t> faces,
                    std::pair<std::size_t, std::size_t> vertices, std::size_t collapses)
{
    // The JSON type keeps insertion order, so these keys open the report and whatever the caller
    // adds follows them. The key for the progressive mesh is left out when none was asked for.
    Json report;
    report["input"] = command.input;
    report["output"] = command.output;
    if (!command.progressiveMesh.empty())
        report["progressiveMesh"] = command.progressiveMesh;
    report["method"] = MethodName(command.method);
    report["targetFaces"] = target;
    report["reached"] = reached;
    report["faces"] = {{"input", faces.first}, {"output", faces.second}};
    report["vertices"] = {{"input", vertices.first}, {"output", vertices.second}};
    report["collapses"] = collapses;
    return report;
}

// Simplifies geometry with the pipeline engine. Threads and memory limits are set before the load,
// and the clock starts before both, so the read time includes the setup. The progress object lives
// in its own block and is gone before the simplify time is taken and the files are written.
int RunPipelineSimplify(const SimplifyCommand& command)
{
    Stopwatch clock;
    PipelineJob job;
    job.setThreads(command.threads);
    // The vertex splits of a progressive mesh or a stream keep the run in memory.
    job.setMemory(command.memoryLimit, command.tempDir,
                  !command.progressiveMesh.empty() || !command.stream.empty());
    if (!job.Load(command.input))
        return Failure;
    const double readSeconds = clock.lap();

    // A target can be a share of the input, so it is resolved only once the load has given the
    // face count.
    const unsigned target = command.target.Resolve(job.startFaces());
    {
        Progress progress(!command.quiet, job.startFaces(), target);
        job.Simplify(target, command.quality, progress);
    }
    const double simplifySeconds = clock.lap();

    // The main output goes first. If the progressive mesh or the stream then fails, the command
    // returns failure although the output file already exists.
    if (!job.Write(command.output))
        return Failure;
    if (!command.progressiveMesh.empty() && !job.Write(command.progressiveMesh, true))
        return Failure;
    if (!command.stream.empty() && !WriteProgressiveStream(job.mesh(), command.stream))
        return Failure;
    const double writeSeconds = clock.lap();

    if (!command.report.empty())
    {
        Json report =
            SimplifyReport(command, target, job.faces() <= target, {job.startFaces(), job.faces()},
                           {job.startVertices(), job.vertices()}, job.collapses());
        report["options"] = PipelineOptionsJson(command.quality);
        // On this path the attributes are reported only when the command asked to ignore them.
        if (command.quality.ignoreAttributes)
            report["attributes"] = AttributesJson(command.quality);
        AddPipelineOutcome(report, job, target);
        report["seconds"] = {
            {"read", readSeconds}, {"simplify", simplifySeconds}, {"write", writeSeconds}};
        if (!WriteJson(command.report, report))
            return Failure;
    }
    return Success;
}

// Whether simplify keeps the attributes: the pipeline engine, from a format that holds them to
// one that writes them, with no records asked for (the progressive files carry positions
// only) and either a glTF out or attributes in. Every other run is the geometry's as before.
bool WantsAssetPath(const SimplifyCommand& command)
{
    // The binary progressive asset (.mlpm) keeps the attributes too.
    const bool records = !command.progressiveMesh.empty() &&
                         !decimate::IsProgressiveAssetName(command.progressiveMesh);
    // One failed condition is enough to leave the path. Records block it unless the progressive
    // file is the binary asset kind, and a stream blocks it in any case.
    if (command.method != Method::Quality || command.quality.ignoreAttributes || records ||
        !command.stream.empty() || !IsAssetFormat(command.input) ||
        !IsWritableAssetFormat(command.output))
        return false;
    // The test that may open the input comes last and is skipped for glTF output. A PLY with only
    // x, y and z therefore takes the asset path to .glb but the geometry path to .obj.
    return FormatOfName(command.output) == MeshFormat::Gltf || HoldsAttributes(command.input);
}

// Simplifies a mesh together with its attributes. Unlike the geometry path it has no memory limit
// to set, and one run yields both the output mesh and, when a progressive file was asked for, its
// records.
int RunAssetSimplify(const SimplifyCommand& command)
{
    Stopwatch clock;
    AssetMesh asset;
    if (!CheckReadable(command.input) || !LoadAsset(command.input, asset))
        return Failure;
    const double readSeconds = clock.lap();
    // The count is taken now because the asset is moved into the simplifier below. After that the
    // report relies on the start counts kept in run.
    const unsigned target = command.target.Resolve(asset.triangles.size());
    decimate::AssetRun run;
    const bool keepRecords = !command.progressiveMesh.empty();
    {
        Progress progress(!command.quiet, asset.triangles.size(), target);
        if (!SimplifyAsset(command.input, std::move(asset), target, command.quality,
                           command.threads, keepRecords, progress, run))
            return Failure;
    }
    const double simplifySeconds = clock.lap();
    if (!WriteAssetFile(command.output, run.output))
        return Failure;
    // The records alone do not make up the progressive file: the material tables and the material
    // and part of the faces come from the same run.
    if (keepRecords &&
        !decimate::WriteProgressiveAsset(command.progressiveMesh, run.progressive,
                                         run.output.tables, run.faceMaterial, run.facePart))
        return Failure;
    const double writeSeconds = clock.lap();
    if (!command.report.empty())
    {
        const std::size_t faces = run.output.triangles.size();
        Json report =
            SimplifyReport(command, target, faces <= target, {run.startFaces, faces},
                           {run.startVertices, run.output.positions.size()}, run.collapses);
        report["options"] = PipelineOptionsJson(command.quality);
        report["attributes"] = AttributesJson(command.quality);
        report["wedges"] = {{"engine", run.engineWedges},
                            {"output", run.output.wedgeVertex.size()}};
        // Faces of skinned or morphed meshes, passed through as they were.
        report["keptFaces"] = run.keptFaces;
        // The final count decides first, so a run that reached the target reports "target"
        // whatever reason the engine gave. Only above the target is the error limit told apart
        // from running out of collapses.
        report["stopReason"] = faces <= target ? "target"
                               : run.stopReason == decimate::StopReason::ErrorLimit
                                   ? "error limit"
                                   : "no collapse left";
        // A mesh whose points all coincide has a diagonal of 0; the relative error is then given
        // as 0 instead of dividing. Otherwise an error of 0.02 on a diagonal of 4 gives 0.005.
        report["errorReached"] = {
            {"relative", run.diagonal > 0.0 ? run.errorReached / run.diagonal : 0.0},
            {"absolute", run.errorReached}};
        report["seconds"] = {
            {"read", readSeconds}, {"simplify", simplifySeconds}, {"write", writeSeconds}};
        if (!WriteJson(command.report, report))
            return Failure;
    }
    return Success;
}

// File names of the levels: {faces}, {level} and {ratio} replaced.
std::string LevelPath(const std::string& pattern, std::size_t faces, std::size_t index,
                      const std::string& ratio)
{
    // With 500 faces at index 2, "lod{level}_{faces}.obj" becomes "lod2_500.obj". The index counts
    // from 0 in the finest-first order, not in the order of the command line. For a level given as
    // a face count, {ratio} becomes nothing.
    std::string path = ReplaceAll(pattern, "{faces}", std::to_string(faces));
    path = ReplaceAll(path, "{level}", std::to_string(index));
    return ReplaceAll(path, "{ratio}", ratio);
}

}  // namespace

// Chooses the engine, and refuses output names that cannot be written before anything is loaded,
// so that a wrong name does not cost a whole run. The rest of the body is the viewer's method.
int RunSimplify(const SimplifyCommand& command)
{
    if (WantsAssetPath(command))
        return RunAssetSimplify(command);
    if (!CheckOutputName(command.output, command.method))
        return Failure;
    // The line format and the binary asset are told apart by name. The viewer's method cannot
    // produce the binary one, so it is refused here instead of being written with the wrong
    // contents.
    if (command.method == Method::Viewer &&
        decimate::IsProgressiveAssetName(command.progressiveMesh))
    {
        Say("ERROR: Cannot write %s: the viewer's method writes its progressive mesh in the line "
            "format (.pm)\n",
            command.progressiveMesh.c_str());
        return Failure;
    }
    if (command.method == Method::Quality)
        return RunPipelineSimplify(command);
    Stopwatch clock;
    SimplifyJob job;
    // The quality options go in with the load here, whereas the pipeline job takes them when it
    // simplifies.
    if (!job.Load(command.input, command.quality))
        return Failure;
    const double readSeconds = clock.lap();

    const unsigned target = command.target.Resolve(job.startFaces());
    bool reached = false;
    {
        Progress progress(!command.quiet, job.startFaces(), target);
        reached = job.ShrinkTo(target, progress);
    }
    const double simplifySeconds = clock.lap();

    if (!job.Write(command.output))
        return Failure;
    if (!command.progressiveMesh.empty() && !job.Write(command.progressiveMesh, true))
        return Failure;
    if (!command.stream.empty() && !WriteJobStream(job, command.stream))
        return Failure;
    const double writeSeconds = clock.lap();

    if (!command.report.empty())
    {
        // The number of collapses is read from the mesh as the number of split records it holds.
        Json report = SimplifyReport(
            command, target, reached, {job.startFaces(), job.mesh().faces.size()},
            {job.startVertices(), job.mesh().vertices.size()}, job.mesh().splits.size());
        report["options"] = QualityJson(command.quality);
        AddOutcome(report, job, target);
        report["seconds"] = {
            {"read", readSeconds}, {"simplify", simplifySeconds}, {"write", writeSeconds}};
        if (!WriteJson(command.report, report))
            return Failure;
    }
    return Success;
}

namespace
{

// One level of detail to write, with its target already resolved to a face count.
struct Level
{
    unsigned target;
    std::string ratio;  // as given, for the file name; empty for a face count
};

// The levels asked for, the finest first: one collapse sequence passes every one of them.
std::vector<Level> LevelsOf(const LodsCommand& command, std::size_t startFaces)
{
    std::vector<Level> levels;
    for (const double ratio : command.ratios)
        levels.push_back({FaceTarget{std::nullopt, ratio}.Resolve(startFaces), FormatRatio(ratio)});
    for (const unsigned faces : command.faces) levels.push_back({faces, {}});
    // Ratios are added before face counts, and the stable sort keeps that order between equal
    // targets. If two ratios resolve to 5000 and 1000 and a count of 2000 is given, the order is
    // 5000, 2000, 1000. Callers rely on the last entry being the coarsest.
    std::stable_sort(levels.begin(), levels.end(),
                     [](const Level& a, const Level& b) { return a.target > b.target; });
    return levels;
}

bool WriteLodsReport(const LodsCommand& command, std::size_t faces, std::size_t vertices,
                     const Json& options, const Json& written)
{
    // No report asked for counts as success, so callers can return this result directly as the
    // command's outcome.
    if (command.report.empty())
        return true;
    Json report;
    report["input"] = command.input;
    report["method"] = MethodName(command.method);
    report["faces"] = faces;
    report["vertices"] = vertices;
    report["options"] = options;
    report["levels"] = written;
    return WriteJson(command.report, report);
}

// Simplifies once, down to the coarsest level, and then moves the job to each level's target to
// write it. The levels thus come from one collapse sequence and cost one simplification, however
// many are asked for.
int RunPipelineLods(const LodsCommand& command)
{
    PipelineJob job;
    job.setThreads(command.threads);
    if (!job.Load(command.input))
        return Failure;
    const std::vector<Level> levels = LevelsOf(command, job.startFaces());
    {
        // With no levels the target is the full face count, and the loop below writes nothing.
        const unsigned last =
            levels.empty() ? static_cast<unsigned>(job.startFaces()) : levels.back().target;
        Progress progress(!command.quiet, job.startFaces(), last);
        job.Simplify(last, command.quality, progress);
    }
    Json written = Json::array();
    for (std::size_t index = 0; index < levels.size(); ++index)
    {
        const Level& level = levels[index];
        // Must come before the path is built and the entry filled in, since both read the job's
        // current face count.
        job.SeekTarget(level.target);
        const std::string path = LevelPath(command.pattern, job.faces(), index, level.ratio);
        if (!job.Write(path))
            return Failure;
        Json entry = {{"output", path},
                      {"targetFaces", level.target},
                      {"reached", job.faces() <= level.target},
                      {"faces", job.faces()},
                      {"vertices", job.vertices()}};
        AddPipelineOutcome(entry, job, level.target);
        written.push_back(entry);
    }
    return WriteLodsReport(command, job.startFaces(), job.startVertices(),
                           PipelineOptionsJson(command.quality), written)
               ? Success
               : Failure;
}

// Whether lods keeps the attributes: as simplify decides it (WantsAssetPath), for the pattern.
bool WantsAssetLevels(const LodsCommand& command)
{
    // The pattern stands in for the output name, because its ending already gives the format of
    // the level files.
    if (command.method != Method::Quality || command.quality.ignoreAttributes ||
        !IsAssetFormat(command.input) || !IsWritableAssetFormat(command.pattern))
        return false;
    return FormatOfName(command.pattern) == MeshFormat::Gltf || HoldsAttributes(command.input);
}

// One run of the asset to the coarsest level with its records, then each level the progressive
// asset's way, so that a level is the file simplify (or refine of the .mlpm) writes there.
int RunAssetLods(const LodsCommand& command)
{
    AssetMesh asset;
    if (!CheckReadable(command.input) || !LoadAsset(command.input, asset))
        return Failure;
    // Read before the asset is moved into the simplifier, like the levels that depend on it.
    const std::size_t startFaces = asset.triangles.size();
    const std::vector<Level> levels = LevelsOf(command, startFaces);
    decimate::AssetRun run;
    {
        const unsigned last =
            levels.empty() ? static_cast<unsigned>(startFaces) : levels.back().target;
        Progress progress(!command.quiet, startFaces, last);
        if (!SimplifyAsset(command.input, std::move(asset), last, command.quality, command.threads,
                           true, progress, run))
            return Failure;
    }
    // A reference into run, so the loop changes the run's own mesh while the tables and face data
    // beside it stay as the run left them.
    decimate::ProgressiveMesh& mesh = run.progressive;
    Json written = Json::array();
    for (std::size_t index = 0; index < levels.size(); ++index)
    {
        const Level& level = levels[index];
        // Every level starts again from the full mesh, so its result does not depend on the level
        // before it. Coarsening goes one record at a time and stops at the first count at or below
        // the target, or when no record could be applied.
        mesh.refine(mesh.splitCount());
        while (mesh.faceCount() > level.target && mesh.coarsen(1) == 1)
        {
        }
        const AssetMesh out =
            decimate::AssetOfLevel(mesh, run.output.tables, run.faceMaterial, run.facePart);
        // The name and the entry use the counts of the mesh actually written, which can differ
        // from the target.
        const std::string path =
            LevelPath(command.pattern, out.triangles.size(), index, level.ratio);
        if (!WriteAssetFile(path, out))
            return Failure;
        written.push_back({{"output", path},
                           {"targetFaces", level.target},
                           {"reached", out.triangles.size() <= level.target},
                           {"faces", out.triangles.size()},
                           {"vertices", out.positions.size()}});
    }
    Json options = PipelineOptionsJson(command.quality);
    options["attributes"] = AttributesJson(command.quality);
    return WriteLodsReport(command, run.startFaces, run.startVertices, options, written) ? Success
                                                                                         : Failure;
}

// Shrinks one mesh step by step, writing it at each level on the way. It never grows back between
// levels, which is why they must come finest first.
int RunViewerLods(const LodsCommand& command)
{
    SimplifyJob job;
    if (!job.Load(command.input, command.quality))
        return Failure;
    const std::vector<Level> levels = LevelsOf(command, job.startFaces());
    Json written = Json::array();
    // One progress object spans all levels, so its end is the coarsest target.
    Progress progress(!command.quiet, job.startFaces(),
                      levels.empty() ? job.startFaces() : levels.back().target);
    for (std::size_t index = 0; index < levels.size(); ++index)
    {
        const Level& level = levels[index];
        const bool reached = job.ShrinkTo(level.target, progress);
        const std::string path =
            LevelPath(command.pattern, job.mesh().faces.size(), index, level.ratio);
        if (!job.Write(path))
            return Failure;
        Json entry = {{"output", path},
                      {"targetFaces", level.target},
                      {"reached", reached},
                      {"faces", job.mesh().faces.size()},
                      {"vertices", job.mesh().vertices.size()}};
        AddOutcome(entry, job, level.target);
        written.push_back(entry);
    }
    // Ended by hand because the object lives until the function returns, and the report is still
    // to be written.
    progress.finish();
    return WriteLodsReport(command, job.startFaces(), job.startVertices(),
                           QualityJson(command.quality), written)
               ? Success
               : Failure;
}

}  // namespace

// Checks the name pattern and picks the engine for a set of levels, in the same order as simplify.
int RunLods(const LodsCommand& command)
{
    const std::size_t levelCount = command.ratios.size() + command.faces.size();
    const bool named = command.pattern.find("{faces}") != std::string::npos ||
                       command.pattern.find("{level}") != std::string::npos ||
                       command.pattern.find("{ratio}") != std::string::npos;
    // Without a placeholder, several levels would get the same name and each would replace the one
    // before. A single level may have a fixed name.
    if (levelCount > 1 && !named)
    {
        Say("ERROR: Cannot write %s: the pattern needs {faces}, {level} or {ratio} for %zu "
            "levels\n",
            command.pattern.c_str(), levelCount);
        return Failure;
    }
    if (WantsAssetLevels(command))
        return RunAssetLods(command);
    if (!CheckOutputName(command.pattern, command.method))
        return Failure;
    return command.method == Method::Quality ? RunPipelineLods(command) : RunViewerLods(command);
}

namespace
{

// A progressive asset (.mlpm) refined to the target and written with its attributes.
int RefineAsset(const RefineCommand& command)
{
    // Tested before the input is read, since reading it would be wasted on an output that cannot
    // be written.
    if (!IsWritableAssetFormat(command.output))
    {
        Say("ERROR: Cannot write %s: a progressive asset refines to .obj, .ply, .gltf or .glb\n",
            command.output.c_str());
        return Failure;
    }
    decimate::ProgressiveAsset asset;
    if (!CheckReadable(command.input) || !decimate::ReadProgressiveAsset(command.input, asset))
        return Failure;
    // The target is a share of the full mesh, not of the coarse one stored in the file. Refining
    // stops at the first count at or above it, or when the records run out.
    const unsigned target = command.target.Resolve(asset.mesh.fullFaceCount());
    while (asset.mesh.faceCount() < target && asset.mesh.refine(1) == 1)
    {
    }
    const AssetMesh level =
        decimate::AssetOfLevel(asset.mesh, asset.tables, asset.faceMaterial, asset.facePart);
    try
    {
        return WriteAssetFile(command.output, level) ? Success : Failure;
    }
    catch (const nlohmann::json::exception&)
    {
        // The reader checks what the writers index; a glTF document they cannot walk is left.
        Say("ERROR: Cannot refine %s: its glTF document does not fit its parts\n",
            command.input.c_str());
        return Failure;
    }
}

}  // namespace

// Handles three kinds of input: the binary asset, told by its name, the text form with face
// numbers, told by its contents, and other mesh files, whose split records are replayed on a plain
// mesh.
int RunRefine(const RefineCommand& command)
{
    if (decimate::IsProgressiveAssetName(command.input))
        return RefineAsset(command);
    if (!CheckOutputName(command.output))
        return Failure;
    std::string text;
    // Imported formats are ruled out before the file is read as text. A file that cannot be read,
    // or has no face numbers, falls through to the plain reader below.
    if (!IsImportedFormat(command.input) && ReadWholeFile(command.input, text) &&
        decimate::HasFaceNumbers(text))
    {
        // The pipeline engine's progressive mesh: every face comes back under its number.
        decimate::ProgressiveMesh progressive;
        // An empty result means success; otherwise it is the reason shown to the user.
        const std::string problem = decimate::ReadProgressiveText(text, progressive);
        if (!problem.empty())
        {
            Say("ERROR: Cannot refine %s: %s\n", command.input.c_str(), problem.c_str());
            return Failure;
        }
        // The text is fully parsed by now. Asking the string to give up its storage keeps the
        // file's contents from staying in memory beside the growing mesh.
        text.clear();
        text.shrink_to_fit();
        const unsigned target = command.target.Resolve(progressive.fullFaceCount());
        while (progressive.faceCount() < target && progressive.refine(1) == 1)
        {
        }
        return WriteProgressiveLevel(command.output, progressive, false) ? Success : Failure;
    }
    Mesh mesh;
    if (!ReadPlain(command.input, mesh))
        return Failure;
    // The records must still be complete here, because the full count is worked out from them.
    const unsigned target = command.target.Resolve(RefinedFaces(mesh));
    while (mesh.faces.size() < target && !mesh.splits.empty())
    {
        // Records remain when this is called, so a refusal means that one does not fit. The
        // command then fails without writing the partly refined mesh.
        if (!SplitVertex(mesh))
        {
            Say("ERROR: Cannot refine %s: a vertex-split record does not fit the mesh\n",
                command.input.c_str());
            return Failure;
        }
    }
    return WriteMeshFile(command.output, mesh) ? Success : Failure;
}

// Between the formats that hold attributes, and into glTF, a conversion keeps them; every
// other conversion goes through the plain mesh as before.
int ConvertAsset(const std::string& input, const std::string& output)
{
    AssetMesh asset;
    if (!CheckReadable(input))
        return Failure;
    if (IsAssetFormat(input))
    {
        // Imports directly instead of through LoadAsset, which would refuse a mesh without faces;
        // a conversion does not need any.
        if (!ImportAsset(input, asset))
            return Failure;
    }
    else
    {
        // Reached for inputs that the asset reader does not take, such as a plain mesh format
        // going to glTF.
        Mesh mesh;
        if (!ReadMeshFile(input, mesh))
            return Failure;
        asset = AssetOfMesh(mesh);
    }
    return WriteAssetFile(output, asset) ? Success : Failure;
}

int RunConvert(const std::string& input, const std::string& output)
{
    const auto format = FormatOfName(output);
    // Both ends must be able to hold attributes unless the output is glTF, which takes any input
    // this way.
    if (format == MeshFormat::Gltf ||
        (IsWritableAssetFormat(input) && IsWritableAssetFormat(output)))
        return ConvertAsset(input, output);
    // glTF output has already been dealt with, so the default rule for the viewer's formats is the
    // right one here.
    if (!CheckOutputName(output))
        return Failure;
    Mesh mesh;
    if (!ReadPlain(input, mesh))
        return Failure;
    return WriteMeshFile(output, mesh) ? Success : Failure;
}

// Prints the statistics of the mesh as stored, without replaying its split records; their number
// is shown as a figure of its own. Both forms go to standard output and are built from the same
// computed figures, so a new figure has to be added to each.
int RunInfo(const std::string& input, bool json)
{
    Mesh mesh;
    if (!ReadPlain(input, mesh))
        return Failure;
    const MeshStats stats = ComputeMeshStats(mesh);
    if (json)
    {
        Json info;
        info["file"] = input;
        info["vertices"] = stats.vertices;
        info["faces"] = stats.faces;
        info["edges"] = stats.edges;
        info["boundaryEdges"] = stats.boundaryEdges;
        info["nonManifoldEdges"] = stats.nonManifoldEdges;
        info["components"] = stats.components;
        info["eulerCharacteristic"] = stats.eulerCharacteristic;
        info["boundingBox"] = {{"min", VectorJson(stats.boxMin)},
                               {"max", VectorJson(stats.boxMax)}};
        info["splitRecords"] = stats.splitRecords;
        std::printf("%s\n", info.dump(2).c_str());
        return Success;
    }
    std::printf("file                  %s\n", input.c_str());
    std::printf("vertices              %zu\n", stats.vertices);
    std::printf("faces                 %zu\n", stats.faces);
    std::printf("edges                 %zu\n", stats.edges);
    std::printf("boundary edges        %zu\n", stats.boundaryEdges);
    std::printf("non-manifold edges    %zu\n", stats.nonManifoldEdges);
    std::printf("components            %zu\n", stats.components);
    std::printf("Euler characteristic  %lld\n", stats.eulerCharacteristic);
    std::printf("bounding box          %g %g %g .. %g %g %g\n", static_cast<double>(stats.boxMin.x),
                static_cast<double>(stats.boxMin.y), static_cast<double>(stats.boxMin.z),
                static_cast<double>(stats.boxMax.x), static_cast<double>(stats.boxMax.y),
                static_cast<double>(stats.boxMax.z));
    std::printf("split records         %zu\n", stats.splitRecords);
    return Success;
}
