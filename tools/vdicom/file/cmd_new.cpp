// vdicom new: a skeleton Part 10 file of an IOD class, by code or name.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/iod_class.h"
#include "common/messages.h"
#include "common/new_uid.h"
#include "common/store_file.h"
#include "common/value_form.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

int Run(int argc, char **argv);
const tool::Command kNew{"new", "CLASS OUT [--required-only]",
                         "write a skeleton file of an IOD class (number, name, keyword such as CTImage, or SOP class UID)", Run, "--required-only"};

// Returns 2 for a class that is not known and 1 when the data set cannot be created or written.
// The class is resolved before anything else is done, so a misspelt name leaves OUT untouched.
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
    // PS3.10 7.1: a file's meta group names its instance, which therefore
    // needs a UID of its own.
    const std::string instance = tool::NewUid();
    // The skeleton may lack the element, so it is inserted when the search finds none.
    _DICOMELEMENT *uid = V_DicomFindFirstElement(ds, nullptr, 0x00080018u, 1);
    if (!uid) uid = ds->InsertElement(nullptr, 0, 0x00080018u, DICOM_VR_CODE('U', 'I'), 0, 0);
    std::string expected;
    // Clearing uid marks the failure: the save below is then skipped, and the data set is still
    // freed on the common path.
    if (uid && !tool::SetDicomValue(ds, uid, instance, &expected)) uid = nullptr;
    // Read back from the data set because the argument may have been a number, a name or a keyword
    // and not a UID.
    _DICOMELEMENT *cls = V_DicomFindFirstElement(ds, nullptr, 0x00080016u, 1);
    const char *classUid = cls ? V_DicomGetStringValue(ds, cls, 0, 1) : nullptr;
    // Starts as a failure so that any step that stops short of the save is reported instead of
    // passing for success.
    unsigned short result = DICOM_RESULT_NO_MEMORY;
    if (uid && classUid && tool::PutFileMeta(*ds, classUid, instance.c_str(), nullptr)) result = V_DicomSaveDS(ds, out, 0);
    V_DicomFreeDS(ds);
    if (result != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom new: %s: cannot write: %s\n", out, tool::ResultWords(result).c_str());
        return 1;
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kNew);
