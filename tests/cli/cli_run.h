#pragma once

#include <filesystem>
#include <string>
#include <vector>

// One run of meshlod-cli to its end, in the given working directory, as a user runs it: its
// standard output and standard error are collected (standard error is not a terminal, so no
// progress is drawn).
struct CliRun
{
    int status = -1;  // the exit status, 128 + the signal when a signal ended it
    std::string out;
    std::string err;
};

CliRun RunCli(const std::filesystem::path& workingDirectory,
              const std::vector<std::string>& arguments);

// The same run with standard input, output and error on a terminal of its own; returns all it
// wrote there.
std::string RunCliOnTerminal(const std::filesystem::path& workingDirectory,
                             const std::vector<std::string>& arguments);

// The arguments with "--method viewer" after a "simplify" or "lods" subcommand, for the tests
// that pin the viewer's collapses.
std::vector<std::string> WithViewerMethod(std::vector<std::string> arguments);

// gltfpack as npm ci installed it in bench/peers, or "" when it is not there.
std::string GltfpackPath();

// Whether npm ci installed the Khronos glTF Validator of tools/gltf-validator.
bool GltfValidatorInstalled();

// Runs the validator on the files, given as they go on a shell's command line (each quoted);
// returns its exit status, 0 when no file has an error, and puts what it printed in report.
int RunGltfValidator(const std::string& quotedFiles, std::string& report);
