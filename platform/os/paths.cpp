/*
 * Resolves paths and lists folders through POSIX calls, turning a failed allocation into a false
 * result because both functions are noexcept.
 */
#include "platform/os/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace vdicom::os {

bool ShortPathName(const char *path, std::string &out) noexcept {
    if (!path || !*path) return false;
    // Given a null buffer, realpath allocates the result itself, which is why it is freed below
    // even when the assignment fails.
    char *resolved = ::realpath(path, nullptr);
    if (!resolved) return false;
    bool ok = true;
    try {
        out.assign(resolved);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    std::free(resolved);
    return ok;
}

bool ListDirectory(const char *folder, std::vector<DirectoryEntry> &out) noexcept {
    out.clear();
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // On success the stream takes over the descriptor, and closedir closes it. Until then fd
    // remains usable for fstatat.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    try {
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            // Only "." and ".." are dropped; a name such as ".hidden" is kept.
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems leave the type to a stat of the entry
                // itself, never of what a link leads to.
                struct stat st;
                // An entry that cannot be examined, for instance one removed since readdir
                // returned it, is left out without failing the listing.
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            if (type != DT_REG && type != DT_DIR) continue;
            out.push_back(DirectoryEntry{name, type == DT_DIR});
        }
        std::sort(out.begin(), out.end(),
                  [](const DirectoryEntry &a, const DirectoryEntry &b) { return a.name < b.name; });
    } catch (const std::bad_alloc &) {
        // A partial listing is never handed out.
        out.clear();
        ok = false;
    }
    ::closedir(dir);
    return ok;
}

}  // namespace vdicom::os
