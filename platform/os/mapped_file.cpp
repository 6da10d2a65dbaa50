/*
 * Brings a regular, non-empty file of limited size into memory, either as a mapping or as a
 * complete read into a reusable buffer. Both ways check the size on the open descriptor, and close
 * it before returning.
 */
#include "platform/os/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace vdicom::os {

MappedFile::~MappedFile() {
    if (m_data) ::munmap(m_data, m_size);
}

bool MappedFile::Open(const char *path, size_t maxSize) noexcept {
    // The old mapping goes first, so pointers from data() end here and a failed Open leaves the
    // object empty.
    if (m_data) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<unsigned long long>(st.st_size) > maxSize) {
        ::close(fd);
        return false;
    }
    // A private mapping allows writing although the file is opened read-only. It stays valid after
    // the descriptor is closed.
    void *p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    m_data = static_cast<unsigned char *>(p);
    m_size = static_cast<size_t>(st.st_size);
    return true;
}

bool ReadSmallFile(const char *path, size_t maxSize, std::vector<unsigned char> &buffer) noexcept {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<unsigned long long>(st.st_size) <= maxSize;
    if (ok) {
        try {
            buffer.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    // A read may return fewer bytes than asked, so it repeats until the buffer is full. On failure
    // the buffer can hold partial data.
    for (size_t done = 0; ok && done < buffer.size();) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;  // the file shrank, or a read error
        else done += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace vdicom::os
