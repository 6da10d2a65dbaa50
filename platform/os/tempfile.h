// Temporary files: uniquely named, created in a given folder or the
// system's, with the name prefix "DIC".
#pragma once

#include <cstddef>

namespace vdicom::os {

// The folder for temporary files when the caller names none: $TMPDIR when
// set and not empty, else /tmp.
const char *SystemTempDirectory();

// Creates a new file "<dir>/DICxxxxxx" (dir null or empty: the system's)
// opened read-write with mode 0600. Writes the path (NUL-terminated) into
// path[pathSize] and returns the descriptor, or -1 (path then empty).
int CreateTempFile(const char *dir, char *path, size_t pathSize);

// Like CreateTempFile, but in the folder of target, for a file that is
// renamed over target once complete.
int CreateSiblingTempFile(const char *target, char *path, size_t pathSize);

// Flushes the folder holding target to the disk (fsync), so that a file
// renamed there survives a crash; false if that failed.
bool SyncParentFolder(const char *target);

}  // namespace vdicom::os
