// Helpers shared by the data set tests: a scratch folder, a text form of a
// set's tree, and a few element shortcuts.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset/internals.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace dstest {

constexpr uint32_t kItem = 0xFFFEE000u;
constexpr unsigned short kSQ = DICOM_VR_CODE('S', 'Q');
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr unsigned short kOB = DICOM_VR_CODE('O', 'B');
constexpr unsigned short kLO = DICOM_VR_CODE('L', 'O');
constexpr unsigned short kPN = DICOM_VR_CODE('P', 'N');
constexpr unsigned short kUI = DICOM_VR_CODE('U', 'I');

// A folder made with mkdtemp, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vdicom-ds-XXXXXX";
        const char *made = mkdtemp(pattern);
        m_path = made ? made : "";
    }
    ~TempDir() {
        if (m_path.empty()) return;
        if (DIR *d = opendir(m_path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") unlink((m_path + "/" + name).c_str());
            }
            closedir(d);
        }
        rmdir(m_path.c_str());
    }
    const char *c_str() const { return m_path.c_str(); }
    std::string operator/(const std::string &name) const { return m_path + "/" + name; }
    size_t Count() const {
        size_t n = 0;
        if (DIR *d = opendir(m_path.c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
            closedir(d);
        }
        return n;
    }

private:
    std::string m_path;
};

inline std::string TagText(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X,%04X", tag >> 16, tag & 0xFFFF);
    return text;
}

// The tree as text: siblings separated by spaces, children in brackets:
// "0008,0010 0040,0275[FFFE,E000[0010,0010] FFFE,E000]".
inline std::string Dump(_DICOMLINK *first) {
    std::string text;
    for (_DICOMLINK *p = first; p; p = p->pNext) {
        if (!text.empty()) text += ' ';
        text += TagText(reinterpret_cast<_DICOMELEMENT *>(p)->tag);
        if (p->pFirstChild) text += "[" + Dump(p->pFirstChild) + "]";
    }
    return text;
}

inline std::string Dump(VDicomDS &ds) { return Dump(vdicom::detail::DataSetAccess::Tree(ds).GetFirst(nullptr, 1)); }

inline _DICOMELEMENT *Top(VDicomDS &ds, uint32_t tag, unsigned short vr = 0) {
    return ds.InsertElement(nullptr, 0, tag, vr, 0, 0);
}

inline _DICOMELEMENT *Sequence(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag) {
    return ds.InsertElement(parent, 1, tag, kSQ, 1, 0);
}

inline _DICOMELEMENT *Item(VDicomDS &ds, _DICOMELEMENT *sequence, uint32_t index = DICOM_APPEND) {
    return ds.InsertElement(sequence, 1, kItem, 0, 1, index);
}

inline std::vector<unsigned char> Value(VDicomDS &ds, _DICOMELEMENT *element) {
    std::vector<unsigned char> bytes(element->length);
    if (!bytes.empty() && !ds.GetBinaryValue(element, bytes.data(), element->length)) bytes.assign(1, 0xEE);
    return bytes;
}


// The name of a locale that writes 1.5 as "1,5", or null. Where the system
// has none, de_DE.UTF-8 is compiled once per process with localedef (package
// locales) into a temporary folder that LOCPATH then names. Load it with
// setlocale: glibc's newlocale leaks its search path when LOCPATH is set.
inline const char *CommaLocale() {
    struct Made {
        std::string folder;
        const char *name = nullptr;
        Made() {
            auto works = [] {
                const char *current = std::setlocale(LC_NUMERIC, nullptr);
                const std::string saved = current ? current : "C";
                if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return false;
                char printed[8];
                std::snprintf(printed, sizeof printed, "%.1f", 1.5);
                std::setlocale(LC_NUMERIC, saved.c_str());
                return std::string(printed) == "1,5";
            };
            if (works()) {
                name = "de_DE.UTF-8";
                return;
            }
            char pattern[] = "/tmp/vdicom-locale-XXXXXX";
            if (!mkdtemp(pattern)) return;
            folder = pattern;
            const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return;
            setenv("LOCPATH", folder.c_str(), 1);
            if (works()) name = "de_DE.UTF-8";
        }
        ~Made() {
            std::error_code ignored;
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        }
    };
    static Made made;
    return made.name;
}

}  // namespace dstest
