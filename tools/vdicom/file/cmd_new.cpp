// vdicom new: a skeleton Part 10 file of an IOD class, by code or name.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/iod_class.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

int Run(int argc, char **argv);
const tool::Command kNew{"new", "CLASS OUT [--required-only]",
                         "write a skeleton file of an IOD class (number, name, keyword such as CTImage, or SOP class UID)", Run, "--required-only"};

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
    if (!tool::FindIodClass(className, &code)) {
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
