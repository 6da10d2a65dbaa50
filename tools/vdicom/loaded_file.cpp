/*
 * Loads a file into the data set the object holds and turns a failure into one line on stderr.
 */
#include "loaded_file.h"

#include <cstdio>

namespace tool {

bool LoadedFile::Load(const char *command, const char *path) {
    // A data set that could not be created in the constructor is reported here.
    if (!m_ds) {
        std::fprintf(stderr, "vdicom %s: %s: out of memory\n", command, path);
        return false;
    }
    unsigned short result = V_DicomLoadDS(m_ds, path, 0);
    if (result == DICOM_RESULT_SUCCESS) return true;
    const char *name = V_DicomGetResultName(result);
    std::fprintf(stderr, "vdicom %s: %s: cannot load: %u %s\n", command, path, static_cast<unsigned>(result),
                 name ? name : "(unknown result)");
    return false;
}

}  // namespace tool
