/*
 * Starts a child program with its standard output on a pipe, then gathers its text and exit status
 * by polling. The constructor forks and leaves the parent the non-blocking read end. Reading and
 * waiting append to or fill in state that stays, so both can be repeated, and the destructor uses
 * the stored status to tell whether a child is left to kill.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace
{

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Remaining(Clock::time_point deadline)
{
    // Cut to whole milliseconds, so 0.9 ms left already counts as 0.
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

ProgramRun::ProgramRun(const std::string& executable, const std::vector<std::string>& arguments,
                       const std::filesystem::path& workingDirectory,
                       const std::map<std::string, std::string>& environment)
{
    // Everything the child needs is built before the fork: after it only plain system calls.
    std::vector<std::string> words{std::filesystem::path(executable).filename().string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers go into the strings of words, which must not change from here on.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string_view text(*variable);
        // An inherited "DISPLAY=:0" is dropped when environment names DISPLAY, so no name comes
        // twice.
        if (!environment.contains(std::string(text.substr(0, text.find('=')))))
            variables.emplace_back(text);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string directory = workingDirectory.string();
    int pipeEnds[2];
    // Both ends close at execve; the copy dup2 makes on standard output stays open.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl would send no death signal; the changed parent id
        // reveals that.
        if (getppid() != parent || chdir(directory.c_str()) != 0 ||
            dup2(pipeEnds[1], STDOUT_FILENO) < 0)
            _exit(127);
        execve(executable.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
    // Lets Read stop at an empty pipe instead of blocking.
    fcntl(output_, F_SETFL, O_NONBLOCK);
}

ProgramRun::~ProgramRun()
{
    // With a status stored the child is already reaped, and its id may belong to another process.
    if (pid_ > 0 && !status_)
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
        close(output_);
}

void ProgramRun::Read()
{
    char buffer[4096];
    ssize_t n = 0;
    while (output_ >= 0 && (n = read(output_, buffer, sizeof buffer)) > 0)
        text_.append(buffer, static_cast<std::size_t>(n));
}

const std::string& ProgramRun::output()
{
    Read();
    return text_;
}

std::optional<int> ProgramRun::WaitForExit(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    while (!status_)
    {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (Remaining(deadline).count() == 0)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Takes in what was written before the exit.
    output();
    return status_;
}
