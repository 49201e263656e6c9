#pragma once

#include <cstdio>
#include <functional>
#include <string>

// How a write through a temporary file ended.
enum class AtomicWriteStatus
{
    Written,
    CannotOpen,  // no temporary could be created beside the path; nothing was written
    Failed,      // writing, flushing, syncing, closing or the rename failed
};

struct AtomicWriteOutcome
{
    AtomicWriteStatus status = AtomicWriteStatus::Written;
    int error = 0;  // the errno of the failure, 0 when the write callback itself gave up
};

// Writes a file through a fresh temporary beside it, named "<path>.tmp" and six random
// characters and created with the permissions a plain create gives a file. The temporary is
// renamed over the path only once write returned true and the data was flushed, synced to disk
// and closed without error; then the directory is synced, so that the rename survives a crash.
// A failed write removes the temporary and leaves any earlier file at the path as it was (a
// failed sync of the directory comes after the rename: the new file is in place, but may not
// survive a crash). A temporary left by a killed write never stands in the way of a later one.
// Prints nothing.
AtomicWriteOutcome WriteThroughTemporary(const std::string& path,
                                         const std::function<bool(std::FILE*)>& write);

// The same write, printing one "ERROR: " line that names the path and the problem on failure.
// Returns whether the file was written.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write);
