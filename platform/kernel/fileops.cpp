/*
 * Provides file access through integer handles on top of POSIX descriptors. FileOpen translates
 * the caller's open flags, allocates a small record and returns its address as the handle; the
 * other calls turn the handle back into that record. FileClose ends the record's life, so a handle
 * must not be used after it, nor closed twice. Transfer and seek calls report failure as
 * 0xFFFFFFFF.
 */
#include "platform/kernel/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vdicom::kernel {
namespace {

// What a handle points at: the descriptor, and the path to remove on close
// for files opened as temporary.
struct OpenFile {
    int fd;
    // Owned by the record and null for files not opened as temporary, which tells FileClose
    // whether to remove anything.
    char *unlinkPath;
};

// Filters out only zero and kInvalidHandle; any other value is taken as the address of a live
// record.
OpenFile *FromHandle(uintptr_t handle) {
    if (handle == kInvalidHandle || handle == 0) return nullptr;
    return reinterpret_cast<OpenFile *>(handle);
}

}  // namespace

bool TranslateOpenFlags(int rtFlags, int rtPermission, int *posixFlags, unsigned *posixMode) {
    int flags = 0;
    switch (rtFlags & 0x3) {
        case kRtReadOnly: flags = O_RDONLY; break;
        case kRtWriteOnly: flags = O_WRONLY; break;
        case kRtReadWrite: flags = O_RDWR; break;
        default: return false;
    }
    if (rtFlags & kRtAppend) flags |= O_APPEND;
    if (rtFlags & kRtCreate) flags |= O_CREAT;
    if (rtFlags & kRtTruncate) flags |= O_TRUNC;
    if (rtFlags & kRtExclusive) flags |= O_EXCL;
    // Keeps the descriptor from being inherited by programs the process starts with exec.
    flags |= O_CLOEXEC;
    unsigned mode = 0;
    if (rtFlags & kRtTemporary) {
        // A file that disappears on close is nobody else's business.
        mode = S_IRUSR | S_IWUSR;
    } else {
        // Read and write permission are granted to user, group and others alike; the process umask
        // then narrows them when a file is created.
        if (rtPermission & kRtPermRead) mode |= S_IRUSR | S_IRGRP | S_IROTH;
        if (rtPermission & kRtPermWrite) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    }
    *posixFlags = flags;
    *posixMode = mode;
    return true;
}

uintptr_t FileOpen(const char *name, int flags, int permission, void *) {
    if (!name || !*name) return kInvalidHandle;
    int posixFlags = 0;
    unsigned mode = 0;
    if (!TranslateOpenFlags(flags, permission, &posixFlags, &mode)) return kInvalidHandle;
    auto *file = static_cast<OpenFile *>(std::calloc(1, sizeof(OpenFile)));
    if (!file) return kInvalidHandle;
    if (flags & kRtTemporary) {
        // The path is copied before the file is opened, so running out of memory cannot leave a
        // temporary file behind that nobody removes.
        file->unlinkPath = strdup(name);
        if (!file->unlinkPath) {
            std::free(file);
            return kInvalidHandle;
        }
    }
    file->fd = ::open(name, posixFlags, mode);
    if (file->fd < 0) {
        std::free(file->unlinkPath);
        std::free(file);
        return kInvalidHandle;
    }
    return reinterpret_cast<uintptr_t>(file);
}

// Repeats short reads until count bytes or the end of the file, so a result below count means the
// end or an error after some data. An error before any data gives 0xFFFFFFFF.
uint32_t FileRead(uintptr_t handle, void *buffer, uint32_t count, void *) {
    OpenFile *file = FromHandle(handle);
    if (!file || (!buffer && count)) return 0xFFFFFFFFu;
    uint32_t done = 0;
    auto *out = static_cast<unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::read(file->fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? done : 0xFFFFFFFFu;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint32_t FileWrite(uintptr_t handle, const void *buffer, uint32_t count, void *) {
    OpenFile *file = FromHandle(handle);
    if (!file || (!buffer && count)) return 0xFFFFFFFFu;
    uint32_t done = 0;
    auto *in = static_cast<const unsigned char *>(buffer);
    while (done < count) {
        ssize_t n = ::write(file->fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already written are reported in preference to the error, so callers must
            // compare the result with count.
            return done ? done : 0xFFFFFFFFu;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

uint32_t FileSeek(uintptr_t handle, int32_t offset, int origin, void *) {
    OpenFile *file = FromHandle(handle);
    if (!file) return 0xFFFFFFFFu;
    int whence;
    switch (origin) {
        case 0: whence = SEEK_SET; break;
        case 1: whence = SEEK_CUR; break;
        case 2: whence = SEEK_END; break;
        default: return 0xFFFFFFFFu;
    }
    off_t pos = ::lseek(file->fd, offset, whence);
    // The largest 32-bit value marks failure, so the highest position that can be returned is one
    // below it.
    if (pos < 0 || pos > 0xFFFFFFFEll) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(pos);
}

int FileClose(uintptr_t handle, void *) {
    OpenFile *file = FromHandle(handle);
    if (!file) return -1;
    // The descriptor is gone whatever close(2) says (EINTR included), so it
    // is never closed twice; its result is the last word on the writes.
    int rc = ::close(file->fd);
    // A temporary file is removed even when close reported an error, and the result of unlink does
    // not affect the return value.
    if (file->unlinkPath) {
        ::unlink(file->unlinkPath);
        std::free(file->unlinkPath);
    }
    std::free(file);
    return rc == 0 ? 0 : -1;
}

// The descriptor still belongs to the handle, so a caller that closes it would break the later
// FileClose.
int FileDescriptor(uintptr_t handle) {
    OpenFile *file = FromHandle(handle);
    return file ? file->fd : -1;
}

}  // namespace vdicom::kernel
