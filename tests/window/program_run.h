#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One run of a program in a given working directory, with the test program's environment
// changed by the given variables, and with its standard output on a pipe that the test reads.
// Its standard error stays the test program's, so that sanitizer reports show up in the test
// log. A run still going when the object goes is killed.
class ProgramRun
{
public:
    ProgramRun(const std::string& executable, const std::vector<std::string>& arguments,
               const std::filesystem::path& workingDirectory,
               const std::map<std::string, std::string>& environment);
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;
    ~ProgramRun();

    bool started() const { return pid_ > 0; }

    // Everything the program has written so far.
    const std::string& output();
    // The exit status once the program has ended, 128 + the signal when a signal ended it;
    // none when it is still running after the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

private:
    // Takes in what the pipe holds now.
    void Read();

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
    std::optional<int> status_;
};
