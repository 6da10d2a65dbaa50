// A file mapped into memory for reading: its pages are read when touched,
// so a loader that parses the headers of a large file reads little of it.
#pragma once

#include <cstddef>
#include <vector>

namespace vdicom::os {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // A regular, non-empty file of at most maxSize bytes; false otherwise
    // (the caller reads it another way). Writes to the mapping stay private.
    bool Open(const char *path, size_t maxSize) noexcept;
    unsigned char *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    unsigned char *m_data = nullptr;
    size_t m_size = 0;
};

// The whole of a regular file of at most maxSize bytes into buffer (its
// capacity kept for the next file); false for a larger file or an error.
bool ReadSmallFile(const char *path, size_t maxSize, std::vector<unsigned char> &buffer) noexcept;

}  // namespace vdicom::os
