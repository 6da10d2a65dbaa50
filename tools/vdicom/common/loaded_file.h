// Loading a file for the commands that read one: a data set that is freed
// with the object, and the failure message they all print. "-" names
// standard input for reading and standard output for writing.
#pragma once

#include <string>

#include "vdicom/dataset.h"

namespace tool {

class LoadedFile {
public:
    LoadedFile() : m_ds(V_DicomCreateDS(nullptr)) {}
    ~LoadedFile();
    LoadedFile(const LoadedFile &) = delete;
    LoadedFile &operator=(const LoadedFile &) = delete;

    // Loads path; on failure prints "vdicom COMMAND: PATH: CODE NAME" on
    // stderr and returns false. mapped: map the file into memory and load
    // the mapping, for commands that read many values: each value is then
    // a copy from memory instead of two system calls, and pages that hold
    // no value read (the pixel data) are never touched. A body whose
    // encoding contradicts its (0002,0010) is reported on stderr. flags
    // are load flags of LoadDS (DICOM_DS_KEEP_GROUP_LENGTHS).
    bool Load(const char *command, const char *path, bool mapped = false, unsigned short flags = 0);
    VDicomDS *ds() const { return m_ds; }

private:
    bool LoadStandardInput(unsigned short *result, unsigned short flags);

    VDicomDS *m_ds;
    void *m_map = nullptr;
    size_t m_mapSize = 0;
    std::string m_input;  // standard input's bytes, which the set reads from
};

// Saves the set to path ("-": standard output) with the flags of SaveDS;
// on failure prints "vdicom COMMAND: PATH: cannot write: CODE NAME" on
// stderr and returns false.
bool SaveFile(const char *command, VDicomDS *ds, const char *path, unsigned short flags);

}  // namespace tool
