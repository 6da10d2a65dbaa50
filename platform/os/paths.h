// Paths and folder listings. Linux has no short (8.3) names: the short
// form of a path is its canonical absolute form. Listings are sorted by
// name, never follow symbolic links and hold regular files and folders
// only, so a walk over them cannot loop and stays inside the folder.
#pragma once

#include <string>
#include <vector>

namespace vdicom::os {

// The canonical absolute path (realpath); false for a path that does not
// exist or cannot be resolved.
bool ShortPathName(const char *path, std::string &out) noexcept;

struct DirectoryEntry {
    std::string name;
    bool folder;
};

// The entries of a folder other than "." and "..", sorted by name (bytes):
// regular files and folders that are not reached through a symbolic link.
// False when the folder cannot be opened or memory is short.
bool ListDirectory(const char *folder, std::vector<DirectoryEntry> &out) noexcept;

}  // namespace vdicom::os
