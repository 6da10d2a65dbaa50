/*
 * Creates temporary files, if wanted beside a target, and flushes the target's folder. To replace
 * a file, create the sibling, write and close it, rename it over the target, then call
 * SyncParentFolder.
 */
#include "platform/os/tempfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vdicom::os {

const char *SystemTempDirectory() {
    const char *dir = getenv("TMPDIR");
    return (dir && *dir) ? dir : "/tmp";
}

int CreateTempFile(const char *dir, char *path, size_t pathSize) {
    if (!path || pathSize == 0) return -1;
    path[0] = '\0';
    if (!dir || !*dir) dir = SystemTempDirectory();
    size_t dirLen = std::strlen(dir);
    while (dirLen > 1 && dir[dirLen - 1] == '/') --dirLen;
    // Trailing slashes are dropped, so "/tmp/" gives "/tmp/DICXXXXXX". The six X must end the
    // name, as mkostemp replaces them; a truncated name is therefore refused.
    int n = std::snprintf(path, pathSize, "%.*s/DICXXXXXX", static_cast<int>(dirLen), dir);
    if (n < 0 || static_cast<size_t>(n) >= pathSize) {
        path[0] = '\0';
        return -1;
    }
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0) path[0] = '\0';
    return fd;
}

namespace {

// "a/b" gives "a", "b" gives "." and "/b" gives "/". A folder that does not fit with its NUL is
// refused.
bool ParentFolder(const char *target, char (&dir)[4096]) {
    const char *slash = std::strrchr(target, '/');
    if (!slash) {
        std::strcpy(dir, ".");
        return true;
    }
    size_t len = static_cast<size_t>(slash - target);
    if (len == 0) len = 1;  // "/file"
    if (len >= sizeof dir) return false;
    std::memcpy(dir, target, len);
    dir[len] = '\0';
    return true;
}

}  // namespace

int CreateSiblingTempFile(const char *target, char *path, size_t pathSize) {
    if (!target || !*target || !path || pathSize == 0) return -1;
    char dir[4096];
    if (!ParentFolder(target, dir)) return -1;
    return CreateTempFile(dir, path, pathSize);
}

bool SyncParentFolder(const char *target) {
    char dir[4096];
    if (!target || !*target || !ParentFolder(target, dir)) return false;
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = ::fsync(fd) == 0;
    // Closing comes first in the expression, so the descriptor is released even when fsync failed.
    return ::close(fd) == 0 && synced;
}

}  // namespace vdicom::os
