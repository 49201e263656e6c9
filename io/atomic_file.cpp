#include "io/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "mesh/messages.h"

namespace
{

// A fresh random name is taken only by a file someone made on purpose; a few more tries get
// past that without looping for ever on a directory that refuses every name.
constexpr int TemporaryNameAttempts = 100;
constexpr int SuffixLength = 6;

// Large outputs are written in few system calls.
constexpr std::size_t BufferSize = 1 << 20;

std::string RandomSuffix()
{
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(::getpid())};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(Alphabet) - 2);
    std::string suffix(SuffixLength, ' ');
    for (char& c : suffix) c = Alphabet[pick(generator)];
    return suffix;
}

// Creates the temporary with O_EXCL, so that it never reuses a file someone else may be
// writing, and with mode 0666, so that the umask gives it what a plain create would give the
// file. Returns none, with errno set, when no name could be had.
std::FILE* OpenTemporary(const std::string& path, std::string& temporary)
{
    for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt)
    {
        temporary = path + ".tmp" + RandomSuffix();
        const int descriptor =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
        {
            if (std::FILE* file = ::fdopen(descriptor, "wb"))
                return file;
            const int error = errno;
            ::close(descriptor);
            std::remove(temporary.c_str());
            errno = error;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return nullptr;
}

// Makes the rename durable: a rename lives in the directory, which has to reach the disk too.
// A file system that cannot sync a directory (EINVAL) has nothing more to do.
bool SyncDirectoryOf(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string directory = parent.empty() ? std::string(".") : parent.string();
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;
    return ::close(descriptor) == 0 && synced;
}

}  // namespace

AtomicWriteOutcome WriteThroughTemporary(const std::string& path,
                                         const std::function<bool(std::FILE*)>& write)
{
    std::string temporary;
    std::FILE* file = OpenTemporary(path, temporary);
    if (file == nullptr)
        return {AtomicWriteStatus::CannotOpen, errno};

    std::vector<char> buffer(BufferSize);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    errno = 0;
    // The data must be on disk before the rename makes it the file, or a crash could leave an
    // empty file in place of the old one.
    bool written = write(file) && std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
    int problem = written ? 0 : errno;
    if (std::fclose(file) != 0 && written)
    {
        written = false;
        problem = errno;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        written = false;
        problem = errno;
    }
    if (!written)
    {
        std::remove(temporary.c_str());
        return {AtomicWriteStatus::Failed, problem};
    }
    if (!SyncDirectoryOf(path))
        return {AtomicWriteStatus::Failed, errno};
    return {};
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    const AtomicWriteOutcome outcome = WriteThroughTemporary(path, write);
    switch (outcome.status)
    {
        case AtomicWriteStatus::Written:
            return true;
        case AtomicWriteStatus::CannotOpen:
            Say("ERROR: Cannot open %s for writing: %s\n", path.c_str(),
                std::strerror(outcome.error));
            return false;
        case AtomicWriteStatus::Failed:
            break;
    }
    Say("ERROR: Failed writing %s: %s\n", path.c_str(),
        outcome.error != 0 ? std::strerror(outcome.error) : "write error");
    return false;
}
