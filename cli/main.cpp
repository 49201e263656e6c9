/*
 * Turns the command line into one filled command structure and hands it to the function that runs
 * it. Options bind directly to local structures in main, so parsing writes their values in place,
 * and the Add helpers register groups of options that several subcommands share. Checks that need
 * more than one option wait until parsing has read them, either in a subcommand's callback or
 * after the parse. Parse errors end the run with status 1, and otherwise the result of the chosen
 * Run function becomes the exit status.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/serve.h"
#include "io/spill.h"
#include "mesh/messages.h"

namespace
{

// Exactly one of --faces and --ratio, which the command then requires unless an error limit
// (of quality, when given) ends the shrink instead; without a target it goes as far as it can.
void AddFaceTarget(CLI::App& command, FaceTarget& target, const std::string& ratioOf,
                   const QualityOptions* quality = nullptr)
{
    // CLI11 keeps a reference to the bound variable and writes to it during parsing, so the target
    // must outlive the app's parse.
    auto* faces = command.add_option("--faces", target.faces, "Target face count");
    auto* ratio = command.add_option("--ratio", target.ratio, "Target share of " + ratioOf)
                      ->check(CLI::Range(0.0, 1.0));
    // Giving both options is a parse error, so the callback below sees at most one of them.
    faces->excludes(ratio);
    // The callback runs once the subcommand's options are read, so limitsError sees error limits
    // even though those options are registered after this one. It holds references to the command
    // and the target and a copy of the quality pointer, all of which must still be valid at that
    // time.
    command.callback(
        [&command, &target, quality]
        {
            if (target.faces || target.ratio)
                return;
            // A null quality means the command has no error limit to stop it, so a target is then
            // mandatory. With one, "--max-error 0.01" can stand in for the target if limitsError
            // reports a limit.
            if (quality == nullptr || !quality->limitsError())
                throw CLI::RequiredError(command.get_name() + ": --faces or --ratio");
            target.faces = 0;
        });
}

// A number that is not negative and not NaN (which the library's range checks let through).
const CLI::Validator LengthLimit(
    [](const std::string& text)
    {
        double value = 0.0;
        // Every comparison with NaN is false, so the negated test rejects it, while "value < 0.0"
        // would let it pass. Thus "0" is accepted, and "-0.5", "nan" and text that is not a number
        // are refused.
        if (!CLI::detail::lexical_cast(text, value) || !(value >= 0.0))
            return std::string("must be a number not below 0");
        // CLI11 takes an empty string from a validator as acceptance and any other text as the
        // error message.
        return std::string();
    },
    "NONNEGATIVE");

// "normal=W,uv=W,color=W" as --attribute-weights reads it, each weight in its shortest form.
std::string WeightsText(const AttributeWeights& weights)
{
    // The fixed text takes 18 characters and %g at most 13 for a double, as in -1.23457e-308, so
    // the longest result of 57 fits with its terminator.
    char text[128];
    std::snprintf(text, sizeof text, "normal=%g,uv=%g,color=%g", weights.normal, weights.uv,
                  weights.color);
    return text;
}

void AddMethod(CLI::App& command, Method& method)
{
    // The transformer keeps its own copy of this map, which may therefore end with the function.
    // It replaces a name such as "Viewer", matched without regard to case, by its enum value
    // before the option is converted.
    const std::map<std::string, Method> names = {{"quality", Method::Quality},
                                                 {"viewer", Method::Viewer}};
    command
        .add_option("--method", method,
                    "quality (default): the pipeline engine, sound whatever the options; "
                    "viewer: exactly the viewer's collapses")
        ->transform(CLI::CheckedTransformer(names, CLI::ignore_case));
}

void AddThreads(CLI::App& command, unsigned& threads)
{
    // The range starts at 1, so the 0 that stands for one thread per core comes only from the
    // field's default and can't be typed.
    command
        .add_option("--threads", threads,
                    "Threads for --method quality (default: one per core); the output is the "
                    "same for every count")
        ->check(CLI::Range(1u, 1024u));
}

void AddQualityOptions(CLI::App& command, QualityOptions& quality)
{
    command.add_flag("--keep-borders", quality.keepBorders,
                     "Never move or remove a vertex of a border (or non-manifold) edge");
    command.add_flag("--no-flips", quality.noFlips,
                     "Refuse collapses that turn a face by more than --max-normal-change "
                     "(always on with --method quality)");
    // The link to --no-flips depends on the chosen method, so main checks it after parsing. Tying
    // the two options together here would also refuse this one with --method quality, which
    // doesn't need the flag.
    command
        .add_option("--max-normal-change", quality.maxNormalChange,
                    "Largest turn of a face normal, in degrees (default 90); with --method "
                    "viewer it needs --no-flips")
        ->check(CLI::Range(0.0, 180.0));
    command.add_flag("--accumulate-quadrics", quality.accumulateQuadrics,
                     "Let every vertex keep the planes of all the faces merged into it, and "
                     "place it near its edge (always on with --method quality)");
    auto* relative = command
                         .add_option("--max-error", quality.maxError,
                                     "Stop before a collapse whose error exceeds this share of "
                                     "the bounding-box diagonal")
                         ->check(LengthLimit);
    auto* absolute = command
                         .add_option("--max-error-abs", quality.maxErrorAbs,
                                     "Stop before a collapse whose error exceeds this distance "
                                     "in the input's units")
                         ->check(LengthLimit);
    // The two limits use different units, a share of the diagonal and a plain distance, so only
    // one may be given.
    relative->excludes(absolute);
}

void AddAttributeOptions(CLI::App& command, QualityOptions& quality)
{
    // The value goes through a function because one argument carries three weights. The default in
    // the help text is built from the constant itself, so the two can't drift apart.
    command.add_option_function<std::string>(
        "--attribute-weights",
        [&quality](const std::string& text)
        {
            // An empty result means the text was read. Anything else is the reason it was refused,
            // and throwing it as a CLI11 error gives it the same handling as a failed built-in
            // check.
            const std::string problem = ParseAttributeWeights(text, quality.attributeWeights);
            if (!problem.empty())
                throw CLI::ValidationError("--attribute-weights", problem);
        },
        "With an OBJ, PLY or glTF in and out, the weights of the attributes in the error "
        "(default " +
            WeightsText(decimate::DefaultAttributeWeights) +
            "): a difference of 1 in a value across a face costs as much as W times the "
            "bounding-box diagonal off the face's plane; 0 carries a kind along unweighed");
    command.add_flag("--ignore-attributes", quality.ignoreAttributes,
                     "Simplify the geometry alone, as for a file of positions, and drop "
                     "texture coordinates, normals, colours and materials");
}

}  // namespace

int main(int argc, char** argv)
{
    // Declared before the sink, which holds a reference to it: the flag is set later, during
    // parsing, and each message reads its current value.
    bool quiet = false;
    // The core's messages go to standard error, which leaves standard output to the reports.
    // Quiet keeps only warnings and errors.
    SetMessageSink(
        [&quiet](std::string_view text)
        {
            if (quiet && !text.starts_with("ERROR: ") && !text.starts_with("WARN: "))
                return;
            // A string_view need not end in a null character, so the length is passed explicitly.
            std::fwrite(text.data(), 1, text.size(), stderr);
        });

    CLI::App app(
        "Simplify triangle meshes by quadric-error edge collapses, record every collapse "
        "as a progressive mesh, and take levels of detail from it.",
        "meshlod-cli");
    // Exactly one subcommand must be given, which the chain of tests at the end of main relies on.
    app.require_subcommand(1);
    // Options of the tool itself, such as -q, may also follow the subcommand.
    app.fallthrough();
    app.add_flag("-q,--quiet", quiet, "No progress and no notices on standard error");

    SimplifyCommand simplify;
    CLI::App* simplifyApp =
        app.add_subcommand("simplify", "Simplify a mesh, written in its own frame");
    simplifyApp->add_option("input", simplify.input, "Mesh file")->required();
    simplifyApp->add_option("-o,--output", simplify.output, "Simplified mesh file")->required();
    // Passing the quality options lets an error limit replace the face target. Only their address
    // is taken here, so their options may be registered afterwards.
    AddFaceTarget(*simplifyApp, simplify.target, "the input's faces", &simplify.quality);
    AddMethod(*simplifyApp, simplify.method);
    AddQualityOptions(*simplifyApp, simplify.quality);
    AddThreads(*simplifyApp, simplify.threads);
    AddAttributeOptions(*simplifyApp, simplify.quality);
    simplifyApp
        ->add_option_function<std::string>(
            "--memory-limit",
            [&simplify](const std::string& text)
            {
                simplify.memoryLimit = ParseByteSize(text);
                // Zero is how the parser reports bad text, and it is also the field's mark for the
                // default limit. Refusing it keeps a mistyped size from silently running with the
                // default.
                if (simplify.memoryLimit == 0)
                    throw CLI::ValidationError("--memory-limit", "not a size: " + text);
            },
            "Memory the run may take, such as 4G or 512M (default: half the machine's); a "
            "mesh that would not fit is streamed from its file in blocks (binary PLY, OBJ, "
            "line format; not with --pm)")
        ->type_name("SIZE");
    simplifyApp->add_option("--temp-dir", simplify.tempDir,
                            "Folder for the blocks of a streamed run (default: the system's)");
    simplifyApp->add_option("--pm", simplify.progressiveMesh,
                            "Also write the progressive mesh here: line format, or .mlpm (binary, "
                            "with the attributes)");
    simplifyApp->add_option("--report", simplify.report, "Write a JSON report here");
    simplifyApp->add_option("--stream", simplify.stream,
                            "Also write the progressive mesh as a stream (.mlds) here");

    LodsCommand lods;
    CLI::App* lodsApp =
        app.add_subcommand("lods", "Write levels of detail taken from one collapse sequence");
    lodsApp->add_option("input", lods.input, "Mesh file")->required();
    lodsApp
        ->add_option("-o,--output", lods.pattern,
                     "Output name pattern; {faces}, {level} and {ratio} are replaced")
        ->required();
    // With the comma as delimiter, "0.5,0.25" becomes two entries, and the range check applies to
    // each one.
    auto* ratios = lodsApp->add_option("--ratios", lods.ratios, "Shares of the input's faces")
                       ->delimiter(',')
                       ->check(CLI::Range(0.0, 1.0));
    auto* counts = lodsApp->add_option("--faces", lods.faces, "Face counts")->delimiter(',');
    lodsApp->callback(
        [&]
        {
            // Unlike the face target of simplify, both lists may be given together, and an error
            // limit doesn't replace them.
            if (ratios->count() == 0 && counts->count() == 0)
                throw CLI::RequiredError("lods: --ratios or --faces");
        });
    lodsApp->add_option("--report", lods.report, "Write a JSON report here");
    AddMethod(*lodsApp, lods.method);
    AddQualityOptions(*lodsApp, lods.quality);
    AddAttributeOptions(*lodsApp, lods.quality);
    AddThreads(*lodsApp, lods.threads);

    RefineCommand refine;
    CLI::App* refineApp =
        app.add_subcommand("refine", "Replay a progressive mesh's vertex splits up to a size");
    refineApp->add_option("input", refine.input, "Progressive mesh file")->required();
    refineApp
        ->add_option("-o,--output", refine.output,
                     "Refined mesh file (from a .mlpm: .obj, .ply, .gltf or .glb, with the "
                     "attributes)")
        ->required();
    // No quality options are passed, so refine fails to parse without --faces or --ratio.
    AddFaceTarget(*refineApp, refine.target, "the fully refined faces");

    std::string infoInput;
    bool infoJson = false;
    CLI::App* infoApp = app.add_subcommand("info", "Describe a mesh");
    infoApp->add_option("input", infoInput, "Mesh file")->required();
    infoApp->add_flag("--json", infoJson, "Print JSON");

    std::string convertInput;
    std::string convertOutput;
    CLI::App* convertApp = app.add_subcommand("convert", "Write a mesh in another format");
    convertApp->add_option("input", convertInput, "Mesh file")->required();
    convertApp
        ->add_option("output", convertOutput, "Output file, format by extension (.mlds: a stream)")
        ->required();

    // Streams to a browser: the page, three.js and the stream, on 127.0.0.1 only.
    ServeCommand serve;
    // Both folders are set before parsing, so they act as defaults that --web-root and
    // --node-modules overwrite when given.
    serve.webRoot = MESHLOD_WEB_ROOT;
    serve.nodeModules = MESHLOD_NODE_MODULES;
    CLI::App* serveApp =
        app.add_subcommand("serve", "Serve a progressive mesh to a browser on 127.0.0.1");
    serveApp->add_option("input", serve.input, "Stream (.mlds), progressive mesh or mesh file")
        ->required();
    serveApp->add_option("--port", serve.port, "Port on 127.0.0.1 (0: any free one)")
        ->check(CLI::Range(0, 65535));
    // For the browser tests: a slow connection, and the page from another checkout.
    serveApp->add_option("--throttle", serve.throttle, "")->group("");
    // An empty group name hides an option from the help while it still parses as usual.
    serveApp->add_option("--web-root", serve.webRoot, "")->group("");
    serveApp->add_option("--node-modules", serve.nodeModules, "")->group("");

    CompareCommand compare;
    CLI::App* compareApp = app.add_subcommand(
        "compare", "Distances between two surfaces, by sampling (Hausdorff, mean, RMS)");
    compareApp->add_option("a", compare.first, "Reference mesh file")->required();
    compareApp->add_option("b", compare.second, "Compared mesh file")->required();
    compareApp->add_option("--samples", compare.samples, "Sample points per surface")
        ->check(CLI::Range(1u, 100000000u));
    compareApp->add_option("--seed", compare.seed, "Seed of the sampling");
    compareApp->add_flag("--json", compare.json, "Print JSON");

    try
    {
        // The callbacks run inside this call, so what they throw is caught below like any other
        // parse error.
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // Help is a success; every other parse error is a usage error with status 1.
        const int status = app.exit(error);
        // CLI11 gives each kind of error its own code, such as 106 for a missing required option.
        // Those collapse to 1 here, after app.exit has printed the help or the message.
        return status == 0 ? 0 : 1;
    }

    // Copied only now because the flag has its final value after parsing.
    simplify.quiet = lods.quiet = quiet;
    // The viewer's method checks normals only when asked to.
    for (CLI::App* command : {simplifyApp, lodsApp})
    {
        const bool viewer = command == simplifyApp ? simplify.method == Method::Viewer
                                                   : lods.method == Method::Viewer;
        const bool noFlips =
            command == simplifyApp ? simplify.quality.noFlips : lods.quality.noFlips;
        // The count tells whether the option was typed, which its value can't, since a user may
        // type the default of 90. So "simplify --method viewer --max-normal-change 60" ends with
        // status 1, while adding --no-flips or leaving out the method lets it run. The parsed test
        // skips the subcommand that wasn't chosen.
        if (command->parsed() && viewer && !noFlips && command->count("--max-normal-change") > 0)
        {
            std::fprintf(stderr, "--max-normal-change requires --no-flips\n");
            return 1;
        }
    }
    if (simplifyApp->parsed())
        return RunSimplify(simplify);
    if (lodsApp->parsed())
        return RunLods(lods);
    if (refineApp->parsed())
        return RunRefine(refine);
    if (infoApp->parsed())
        return RunInfo(infoInput, infoJson);
    // This narrower test must come before the general convert below, which would otherwise take
    // stream names too.
    if (convertApp->parsed() && IsStreamName(convertOutput))
        return RunConvertToStream(convertInput, convertOutput);
    if (convertApp->parsed())
        return RunConvert(convertInput, convertOutput);
    if (serveApp->parsed())
        return RunServe(serve);
    // One subcommand is certain to have been parsed and the others have returned by now, so this
    // one is compare.
    return RunCompare(compare);
}
