#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A folder of its own for the spill files of one run, "meshlod-spill-<pid>-<random>" under a
// parent folder, removed with everything in it when the object goes. A run killed before that
// leaves its folder behind; the next run that makes one removes every such folder whose process
// is gone, so leftovers never stand in its way nor pile up.
class SpillFolder
{
public:
    SpillFolder() = default;
    ~SpillFolder();
    SpillFolder(const SpillFolder&) = delete;
    SpillFolder& operator=(const SpillFolder&) = delete;

    // Makes the folder under parent (the system's temporary folder when empty), after clearing
    // the leftovers of dead runs there. Prints one "ERROR: " line naming the parent and returns
    // false when it cannot be made.
    bool create(const std::string& parent);
    // Removes the folder now, with what it holds.
    void remove();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file mapped read-only into memory while the object lives, so that processes reading the
// same file share its pages.
class MappedFile
{
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Prints one "ERROR: " line naming the file and returns false when it cannot be opened or
    // mapped. An empty file maps to no bytes.
    bool open(const std::string& path);
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Appends the records to the named file; false (with errno set) when the write fails.
bool AppendRecords(const std::string& path, const void* data, std::size_t bytes);

// Reads the whole named file of records of size bytes each into out (empty when there is no
// such file); false when it cannot be read or its size is not a multiple of size.
bool ReadRecords(const std::string& path, std::size_t size, std::vector<unsigned char>& out);

// A size such as "4G", "512M", "1.5GiB", "300k" or a plain number of bytes; 0 when the text is
// not one.
std::uint64_t ParseByteSize(const std::string& text);

// The machine's physical memory in bytes, 0 when unknown.
std::uint64_t PhysicalMemory();
