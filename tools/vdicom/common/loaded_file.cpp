#include "loaded_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace tool {

LoadedFile::~LoadedFile() {
    // The set reads values from the mapping until it is freed.
    V_DicomFreeDS(m_ds);
    if (m_map) munmap(m_map, m_mapSize);
}

bool LoadedFile::Load(const char *command, const char *path, bool mapped) {
    if (!m_ds) {
        std::fprintf(stderr, "vdicom %s: %s: out of memory\n", command, path);
        return false;
    }
    unsigned short result = DICOM_RESULT_OPEN_FAILED;
    bool loaded = false;
    if (mapped) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        // Streams are 32-bit: a larger file, an empty one or anything that
        // cannot be mapped goes through the file-name load.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= UINT32_MAX) {
            void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                m_map = map;
                m_mapSize = static_cast<size_t>(st.st_size);
                result = V_DicomLoadDSMemory(m_ds, static_cast<unsigned char *>(map),
                                             static_cast<uint32_t>(st.st_size), 0);
                loaded = true;
            }
        }
        if (fd >= 0) close(fd);
    }
    if (!loaded) result = V_DicomLoadDS(m_ds, path, 0);
    if (result == DICOM_RESULT_SUCCESS) return true;
    const char *name = V_DicomGetResultName(result);
    std::fprintf(stderr, "vdicom %s: %s: cannot load: %u %s\n", command, path, static_cast<unsigned>(result),
                 name ? name : "(unknown result)");
    return false;
}

}  // namespace tool
