/*
 * Starts the command-line program and other outside tools for the tests and gathers what they
 * print and how they end. RunCli sends the child's output and error to files and reads them back
 * after the wait, while RunCliOnTerminal gives the child a pseudo-terminal and reads it until it
 * hangs up. Both build their argument list from the same words before they fork. The remaining
 * helpers adjust arguments, look for optional tools and run the glTF validator through a shell.
 */
#include "cli/cli_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "support/scratch_directory.h"

namespace
{

// The program's path goes first because both callers use argv[0] as the file for execv.
std::vector<std::string> CommandLine(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{MESHLOD_CLI};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

}  // namespace

CliRun RunCli(const std::filesystem::path& workingDirectory,
              const std::vector<std::string>& arguments)
{
    // The captured streams live apart from the working directory, whose files the tests list.
    ScratchDirectory streams;
    const std::string outPath = streams.file("out");
    const std::string errPath = streams.file("err");
    std::vector<std::string> words = CommandLine(arguments);
    // The pointers lead into the strings of words, so words must not change or go away before
    // execv.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string directory = workingDirectory.string();

    CliRun run;
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The output files are opened before chdir, so the change of directory cannot affect their
        // paths. Any failed step ends the child with 127, as does a failed execv.
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(directory.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // Without a child to wait for, the run keeps its status of -1 and empty texts.
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return run;
    // A child killed by signal 11, for instance, gives 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFileBytes(outPath);
    run.err = ReadFileBytes(errPath);
    return run;
}

std::string RunCliOnTerminal(const std::filesystem::path& workingDirectory,
                             const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = CommandLine(arguments);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string directory = workingDirectory.string();

    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0)
    {
        if (chdir(directory.c_str()) == 0)
            execv(argv[0], argv.data());
        _exit(127);
    }
    std::string text;
    if (pid < 0)
        return text;
    // Reading ends with an error once the program has gone and the terminal hangs up.
    char buffer[4096];
    // Reading comes before waitpid because a child that fills the terminal's buffer would block
    // and never exit.
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

std::vector<std::string> WithViewerMethod(std::vector<std::string> arguments)
{
    // Only the first match counts: simplify a.obj becomes simplify --method viewer a.obj.
    const auto command =
        std::find_if(arguments.begin(), arguments.end(),
                     [](const std::string& word) { return word == "simplify" || word == "lods"; });
    if (command != arguments.end())
        arguments.insert(command + 1, {"--method", "viewer"});
    return arguments;
}

std::string GltfpackPath()
{
    return std::filesystem::exists(MESHLOD_GLTFPACK) ? MESHLOD_GLTFPACK : "";
}

bool GltfValidatorInstalled()
{
    const std::filesystem::path validator = MESHLOD_GLTF_VALIDATOR;
    return std::filesystem::exists(validator.parent_path() / "node_modules" / "gltf-validator");
}

int RunGltfValidator(const std::string& quotedFiles, std::string& report)
{
    // Nothing separates the script from quotedFiles, so that text must begin with a blank.
    const std::string command =
        "node '" + std::string(MESHLOD_GLTF_VALIDATOR) + "'" + quotedFiles + " 2>&1";
    report.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        report.append(buffer, n);
    return pclose(pipe);
}
