// vdicom new: a skeleton Part 10 file of an IOD class, by code or name.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

std::string Folded(const char *text) {
    std::string out;
    for (; text && *text; ++text)
        if (std::isalnum(static_cast<unsigned char>(*text)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    return out;
}

// A class code, a class name (case and punctuation aside) or a SOP class
// UID of a class's description.
bool FindClass(const char *text, uint32_t *code) {
    char *end = nullptr;
    unsigned long number = std::strtoul(text, &end, 10);
    if (*text && end && *end == '\0') {
        if (!V_DicomFindClassIOD(static_cast<uint32_t>(number))) return false;
        *code = static_cast<uint32_t>(number);
        return true;
    }
    const std::string wanted = Folded(text);
    for (_DICOMIOD *c = V_DicomGetFirstIOD(nullptr, 1); c; c = V_DicomGetNextIOD(c, 1)) {
        if (c->type != DICOM_IOD_CLASS) continue;
        bool uid = false;
        if (c->description) {
            std::string d = std::string("\\") + c->description + "\\";
            uid = d.find(std::string("\\") + text + "\\") != std::string::npos;
        }
        if (uid || Folded(c->name) == wanted) {
            *code = c->code;
            return true;
        }
    }
    return false;
}

int Run(int argc, char **argv);
const tool::Command kNew{"new", "CLASS OUT [--required-only]",
                         "write a skeleton file of an IOD class (code, name or SOP class UID)", Run, "--required-only"};

int Run(int argc, char **argv) {
    const char *className = nullptr;
    const char *out = nullptr;
    bool requiredOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--required-only") == 0) requiredOnly = true;
        else if (!className) className = argv[i];
        else if (!out) out = argv[i];
        else return tool::UsageError(kNew, "too many arguments");
    }
    if (!className || !out) return tool::UsageError(kNew, "a class and an output file are needed");
    uint32_t code = 0;
    if (!FindClass(className, &code)) {
        std::fprintf(stderr, "vdicom new: %s: no such IOD class (see vdicom dict iod)\n", className);
        return 2;
    }
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    if (!ds) return 1;
    V_DicomInitDS(ds, code, requiredOnly ? DICOM_DS_MANDATORY_ONLY : 0);
    const unsigned short result = V_DicomSaveDS(ds, out, 0);
    V_DicomFreeDS(ds);
    if (result != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom new: %s: cannot write: %u\n", out, result);
        return 1;
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kNew);
