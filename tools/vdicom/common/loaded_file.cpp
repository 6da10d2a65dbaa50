/*
 * Loads a data set from standard input, a memory mapping or a file name, and saves one to a file
 * or to standard output, with failures reported on standard error. Load picks the source and keeps
 * the input buffer or the mapping in the object, since the set goes on reading from that memory.
 * After a successful load it also reports a body whose encoding differs from the declared transfer
 * syntax, which does not make the load fail. SaveFile reaches standard output by way of a
 * temporary file.
 */
#include "loaded_file.h"
#include "messages.h"
#include "verbosity.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tool {
namespace {

void PrintResult(const char *command, const char *path, const char *what, unsigned short result) {
    std::fprintf(stderr, "vdicom %s: %s: %s: %s\n", command, path, what, ResultWords(result).c_str());
}

// A write may take only part of the data, so the loop goes on from where it stopped and repeats a
// call interrupted by a signal. A return of 0 counts as failure, or the loop might never end.
bool WriteAll(int fd, const char *data, size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The UID (0002,0010) names, and whether the body was read in another
// encoding than that syntax's.
void ReportContradiction(const char *command, const char *path, VDicomDS *ds) {
    _DICOMELEMENT *ts = V_DicomFindFirstElement(ds, nullptr, 0x00020010u, 1);
    // A UID has at most 64 characters. The limit also keeps the read inside uid, whose zeroed
    // remainder terminates the string.
    if (!ts || ts->length == 0 || ts->length > 64 || ts->length == DICOM_UNDEFINED_LENGTH) return;
    char uid[66] = {};
    if (!V_DicomGetBinaryValue(ds, ts, uid, ts->length)) return;
    for (size_t n = std::strlen(uid); n && (uid[n - 1] == ' '); --n) uid[n - 1] = '\0';
    unsigned short named = 0, read = 0;
    // The first call translates the UID found in the file, the second asks for the syntax the set
    // was read in. If either has no answer, nothing is reported.
    if (!ds->GetTS(&named, nullptr, uid) || !ds->GetTS(&read, nullptr) || named == read) return;
    const char *body = read == 0x0014 ? "implicit VR" : read == 0x0024 ? "explicit VR little endian"
                                                                       : "explicit VR big endian";
    std::fprintf(stderr, "vdicom %s: %s: body is %s although (0002,0010) says %s\n", command, path, body, uid);
}

}  // namespace

// m_input is destroyed only after this body has run, so a set loaded from standard input is also
// freed before its buffer.
LoadedFile::~LoadedFile() {
    // The set reads values from the mapping until it is freed.
    V_DicomFreeDS(m_ds);
    if (m_map) munmap(m_map, m_mapSize);
}

// True means that a load was attempted, not that it succeeded; the outcome is in *result on every
// path. The bytes gather in m_input rather than in a local because the set needs them after the
// return.
bool LoadedFile::LoadStandardInput(unsigned short *result, unsigned short flags) {
    char piece[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *result = DICOM_RESULT_READ_FAILED;
            return false;
        }
        if (n == 0) break;
        m_input.append(piece, static_cast<size_t>(n));
        // Streams are 32-bit.
        if (m_input.size() > UINT32_MAX) {
            *result = DICOM_RESULT_READ_FAILED;
            return false;
        }
    }
    // An empty input holds no data set.
    if (m_input.empty()) {
        *result = DICOM_RESULT_BAD_FORMAT;
        return false;
    }
    *result = V_DicomLoadDSMemory(m_ds, reinterpret_cast<unsigned char *>(m_input.data()),
                                  static_cast<uint32_t>(m_input.size()), flags);
    return true;
}

bool LoadedFile::Load(const char *command, const char *path, bool mapped, unsigned short flags) {
    if (!m_ds) {
        std::fprintf(stderr, "vdicom %s: %s: out of memory\n", command, path);
        return false;
    }
    unsigned short result = DICOM_RESULT_OPEN_FAILED;
    bool loaded = false;
    if (std::strcmp(path, "-") == 0) {
        // Set even if reading fails, so that the load by file name further down is not tried with
        // a name that is no file.
        loaded = true;
        LoadStandardInput(&result, flags);
        path = "standard input";
    } else if (const std::string problem = PathProblem(path); !problem.empty()) {
        std::fprintf(stderr, "vdicom %s: %s: %s\n", command, path, problem.c_str());
        return false;
    } else if (mapped) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        // Streams are 32-bit: a larger file, an empty one or anything that
        // cannot be mapped goes through the file-name load.
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= UINT32_MAX) {
            void *map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                // Stored before the load, so the destructor removes the mapping even when the load
                // fails.
                m_map = map;
                m_mapSize = static_cast<size_t>(st.st_size);
                result = V_DicomLoadDSMemory(m_ds, static_cast<unsigned char *>(map),
                                             static_cast<uint32_t>(st.st_size), flags);
                loaded = true;
            }
        }
        // The mapping stays valid after its descriptor is closed.
        if (fd >= 0) close(fd);
    }
    // Reached when no mapping was asked for or none could be made. A mapped file that failed to
    // load is not tried again, because loaded is already true.
    if (!loaded) result = V_DicomLoadDS(m_ds, path, flags);
    if (result == DICOM_RESULT_SUCCESS) {
        ReportContradiction(command, path, m_ds);
        Note(command, "%s: read", path);
        return true;
    }
    PrintResult(command, path, "cannot load", result);
    return false;
}

bool SaveFile(const char *command, VDicomDS *ds, const char *path, unsigned short flags) {
    if (std::strcmp(path, "-") != 0) {
        const unsigned short result = V_DicomSaveDS(ds, path, flags);
        if (result == DICOM_RESULT_SUCCESS) {
            Note(command, "%s: written", path);
            return true;
        }
        PrintResult(command, path, "cannot write", result);
        return false;
    }
    // Standard output may be a file opened for appending, which a save by
    // name would replace: the file is written aside and copied.
    const char *folder = std::getenv("TMPDIR");
    std::string temp = std::string(folder && *folder ? folder : "/tmp") + "/vdicom-out.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        std::fprintf(stderr, "vdicom %s: standard output: cannot create a temporary file: %s\n", command,
                     std::strerror(errno));
        return false;
    }
    const unsigned short result = V_DicomSaveDS(ds, temp.c_str(), flags);
    bool ok = result == DICOM_RESULT_SUCCESS;
    if (!ok) PrintResult(command, "standard output", "cannot write", result);
    // Opened again by name, because the save may have put a new file in place of the one fd refers
    // to. The name is removed before the copy starts, so no temporary file stays behind if the
    // copy fails; the open descriptor keeps the data readable.
    const int in = ok ? ::open(temp.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    ::unlink(temp.c_str());
    ::close(fd);
    if (ok) {
        // The copy bypasses stdio, so text still in its buffer has to go out first to keep its
        // place.
        std::fflush(stdout);
        char piece[1 << 16];
        ssize_t n = 0;
        while (in >= 0 && (n = ::read(in, piece, sizeof piece)) > 0)
            if (!WriteAll(STDOUT_FILENO, piece, static_cast<size_t>(n))) break;
        // Only a read that reached the end leaves n at 0: a failed write breaks out with n above
        // 0, and a failed read leaves it negative.
        ok = in >= 0 && n == 0;
        if (!ok) std::fprintf(stderr, "vdicom %s: standard output: cannot write: %s\n", command, std::strerror(errno));
    }
    if (in >= 0) ::close(in);
    return ok;
}

}  // namespace tool
