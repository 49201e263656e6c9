#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimplifyJob;
namespace decimate
{
class ProgressiveMesh;
}

// The stream side of meshlod-cli: writing progressive-mesh streams (io/stream_format.h) and
// serving one to a browser. Each Run returns the process's exit status, 0 or 1, after one
// message on standard error naming the file on failure.

// True for a name with the stream's extension, .mlds, in any case.
bool IsStreamName(const std::string& path);

// The stream of a progressive mesh (or of any mesh file, which then has no splits) at the path.
bool StreamOfFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// `convert IN OUT.mlds`.
int RunConvertToStream(const std::string& input, const std::string& output);

// `simplify ... --stream FILE`: the stream of the job's progressive mesh with the positions as
// the line format writes them, so that it equals `convert` of the --pm file.
bool WriteJobStream(const SimplifyJob& job, const std::string& path);

// `simplify ... --stream FILE` with the pipeline engine: its progressive mesh at the current level
// with every collapse in force, positions exactly as its line file holds them, and with each
// split the error of the level it refines (the largest error of the collapses then in force).
bool WriteProgressiveStream(const decimate::ProgressiveMesh& mesh, const std::string& path);

struct ServeCommand
{
    std::string input;
    int port = 8080;
    // For tests: the stream goes out at no more than this many bytes per second (0: no limit).
    double throttle = 0.0;
    // The page's files; the three.js package is read from nodeModules.
    std::string webRoot;
    std::string nodeModules;
};
int RunServe(const ServeCommand& command);
