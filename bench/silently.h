#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// Runs fn with standard output sent to /dev/null, so that what a shrink prints does not
// interleave with the report.
template <class Fn>
void Silently(Fn fn)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int sink = open("/dev/null", O_WRONLY);
    dup2(sink, STDOUT_FILENO);
    close(sink);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}
