/*
 * Keeps a run's spill data on disk: a folder per run, files mapped read-only, and records appended
 * and read back whole. The process id in a folder's name links one run to the next, since a later
 * create() under the same parent reads it to find folders whose owner is gone. An empty path_
 * means that no folder is held, and a null data_ that nothing is mapped; both destructors rely on
 * this. Failures come back as return values, and create() and open() also print a line.
 */
#include "io/spill.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "mesh/messages.h"

namespace
{

constexpr const char* Prefix = "meshlod-spill-";

// How often the removal of a folder is tried while something still writes into it.
constexpr int RemoveAttempts = 500;

// True when the folder's name carries the id of a process that no longer runs.
bool LeftByDeadRun(const std::string& name)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(Prefix, 0) != 0)
        return false;
    // Parsing stops at the second dash: "meshlod-spill-4242-17" gives 4242.
    const long pid = std::strtol(name.c_str() + std::strlen(Prefix), nullptr, 10);
    // For kill, zero and negative ids mean process groups, so a name without a usable number stops
    // here.
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks that the process exists. A live process of another
    // user fails with EPERM instead, and its folder stays.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

SpillFolder::~SpillFolder()
{
    remove();
}

void SpillFolder::remove()
{
    if (path_.empty())
        return;
    // A process writing into the folder (a block's result, from a task of a run that failed
    // meanwhile) can add a file between the removal's listing and its last step, which then
    // fails: the removal is repeated until the folder is gone. Once it is, no file can be
    // made in it.
    std::error_code ignored;
    // With 10 ms between attempts, the pauses add up to about 5 seconds at most.
    for (int attempt = 0; attempt < RemoveAttempts; ++attempt)
    {
        std::filesystem::remove_all(path_, ignored);
        if (!std::filesystem::exists(path_, ignored))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    path_.clear();
}

bool SpillFolder::create(const std::string& parent)
{
    std::error_code error;
    const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(error)
                                                      : std::filesystem::path(parent);
    std::filesystem::create_directories(base, error);
    for (std::filesystem::directory_iterator it(base, error), end; !error && it != end;
         it.increment(error))
    {
        if (it->is_directory(error) && LeftByDeadRun(it->path().filename().string()))
        {
            // The loop's condition tests error, so a leftover that cannot be removed must not set
            // it and end the clean-up.
            std::error_code ignored;
            std::filesystem::remove_all(it->path(), ignored);
        }
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::string name =
            Prefix + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000);
        const std::filesystem::path candidate = base / name;
        // A name already taken returns false with no error set, and another number is drawn.
        if (std::filesystem::create_directory(candidate, error))
        {
            path_ = candidate.string();
            return true;
        }
    }
    Say("ERROR: Cannot make a spill folder in %s: %s\n", base.string().c_str(),
        error ? error.message().c_str() : "names taken");
    return false;
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        ::munmap(data_, size_);
}

bool MappedFile::open(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    bool ok = descriptor >= 0 && ::fstat(descriptor, &status) == 0;
    // mmap refuses a length of zero, so an empty file skips it and succeeds with data_ null.
    if (ok && status.st_size > 0)
    {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                              MAP_SHARED, descriptor, 0);
        ok = mapped != MAP_FAILED;
        if (ok)
        {
            data_ = static_cast<unsigned char*>(mapped);
            size_ = static_cast<std::size_t>(status.st_size);
        }
    }
    // Saved first because close may overwrite errno. The mapping itself outlasts the descriptor.
    const int error = errno;
    if (descriptor >= 0)
        ::close(descriptor);
    if (!ok)
        Say("ERROR: Cannot read %s: %s\n", path.c_str(), std::strerror(error));
    return ok;
}

bool AppendRecords(const std::string& path, const void* data, std::size_t bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file)
        return false;
    const bool written = std::fwrite(data, 1, bytes, file) == bytes;
    // fclose comes first in the condition so that it runs even after a short write; it also
    // flushes the buffer, so it can fail itself.
    return std::fclose(file) == 0 && written;
}

bool ReadRecords(const std::string& path, std::size_t size, std::vector<unsigned char>& out)
{
    out.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return errno == ENOENT;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long length = ok ? std::ftell(file) : -1;
    // With size 12, a file of 36 bytes passes and one of 40 fails. size must not be zero.
    ok = ok && length >= 0 && static_cast<std::size_t>(length) % size == 0 &&
         std::fseek(file, 0, SEEK_SET) == 0;
    if (ok)
    {
        out.resize(static_cast<std::size_t>(length));
        ok = std::fread(out.data(), 1, out.size(), file) == out.size();
    }
    std::fclose(file);
    return ok;
}

std::uint64_t ParseByteSize(const std::string& text)
{
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // The negated comparison turns away NaN along with zero and negative numbers.
    if (end == text.c_str() || !(number > 0.0) || !std::isfinite(number))
        return 0;
    // Whatever follows the number must be a unit exactly, so "4 G" with its space gives 0.
    std::string unit(end);
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    double scale = 1.0;
    if (unit == "" || unit == "b")
        scale = 1.0;
    else if (unit == "k" || unit == "kb" || unit == "kib")
        scale = 1024.0;
    else if (unit == "m" || unit == "mb" || unit == "mib")
        scale = 1024.0 * 1024.0;
    else if (unit == "g" || unit == "gb" || unit == "gib")
        scale = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "t" || unit == "tb" || unit == "tib")
        scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    else
        return 0;
    const double bytes = number * scale;
    // The limit lies just under 2^64 (about 1.845e19), beyond which the conversion is undefined.
    // "1.5GiB" gives 1610612736.
    return bytes < 1.8e19 ? static_cast<std::uint64_t>(bytes) : 0;
}

std::uint64_t PhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size)
               : 0;
}
