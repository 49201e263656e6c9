#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/quality_options.h"
#include "cli/simplify_job.h"

// Which simplification runs: the pipeline engine (sound by default), or exactly the viewer's
// collapses.
enum class Method
{
    Quality,
    Viewer,
};

// The subcommands of meshlod-cli. Each returns the process's exit status: 0 on success, 1 when
// an input or output failed, after one message on standard error naming the file.

struct SimplifyCommand
{
    std::string input;
    std::string output;
    FaceTarget target;
    std::string progressiveMesh;  // also write the progressive mesh here, when set
    std::string stream;           // also write the progressive mesh as a stream, when set
    std::string report;           // JSON report, when set
    QualityOptions quality;
    Method method = Method::Quality;
    bool quiet = false;
    unsigned threads = 0;           // 0: one per core
    std::uint64_t memoryLimit = 0;  // bytes; 0: half the machine's memory
    std::string tempDir;            // where a mesh too large for the limit spills
};
int RunSimplify(const SimplifyCommand& command);

struct LodsCommand
{
    std::string input;
    std::string pattern;  // {faces}, {level} and {ratio} are replaced per level
    std::vector<double> ratios;
    std::vector<unsigned> faces;
    std::string report;
    QualityOptions quality;
    Method method = Method::Quality;
    bool quiet = false;
    unsigned threads = 0;  // 0: one per core
};
int RunLods(const LodsCommand& command);

struct RefineCommand
{
    std::string input;
    std::string output;
    FaceTarget target;  // a ratio is a share of the fully refined face count
};
int RunRefine(const RefineCommand& command);

int RunConvert(const std::string& input, const std::string& output);

int RunInfo(const std::string& input, bool json);

struct CompareCommand
{
    std::string first;
    std::string second;
    unsigned samples = 100000;
    unsigned seed = 1;
    bool json = false;
};
int RunCompare(const CompareCommand& command);
