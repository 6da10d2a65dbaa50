// Loading a file for the commands that read one: a data set that is freed
// with the object, and the failure message they all print.
#pragma once

#include "vdicom/dataset.h"

namespace tool {

class LoadedFile {
public:
    LoadedFile() : m_ds(V_DicomCreateDS(nullptr)) {}
    ~LoadedFile() { V_DicomFreeDS(m_ds); }
    LoadedFile(const LoadedFile &) = delete;
    LoadedFile &operator=(const LoadedFile &) = delete;

    // Loads path; on failure prints "vdicom COMMAND: PATH: CODE NAME" on
    // stderr and returns false.
    bool Load(const char *command, const char *path);
    VDicomDS *ds() const { return m_ds; }

private:
    VDicomDS *m_ds;
};

}  // namespace tool
