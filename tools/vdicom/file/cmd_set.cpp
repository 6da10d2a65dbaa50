// vdicom set: edit top-level values from display text and save the file
// (or a new one) atomically.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "common/loaded_file.h"
#include "common/tag_argument.h"

namespace {

using namespace tool;

struct Edit {
    uint32_t tag;
    std::string text;
};

// Text VRs hold one value whatever backslashes they contain.
bool SingleText(unsigned short vr) {
    return vr == DICOM_VR_CODE('L', 'T') || vr == DICOM_VR_CODE('S', 'T') || vr == DICOM_VR_CODE('U', 'T') ||
           vr == DICOM_VR_CODE('U', 'R');
}

int Run(int argc, char **argv);
const tool::Command kSet{"set", "FILE TAG=VALUE... [-o OUT]",
                         "set top-level values from text (dates as MM/DD/YYYY, times hh:mm:ss) and save", Run};

int Run(int argc, char **argv) {
    const char *file = nullptr;
    const char *out = nullptr;
    std::vector<Edit> edits;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0) {
            if (++i == argc) return UsageError(kSet, "-o needs a file");
            out = argv[i];
        } else if (!file) {
            file = argv[i];
        } else {
            const char *eq = std::strchr(argv[i], '=');
            uint32_t tag = 0;
            if (!eq || !ParseTagArgument(std::string(argv[i], static_cast<size_t>(eq - argv[i])), &tag)) {
                std::fprintf(stderr, "vdicom set: %s: not TAG=VALUE with a tag or a known name\n", argv[i]);
                return 2;
            }
            edits.push_back({tag, eq + 1});
        }
    }
    if (!file || edits.empty()) return UsageError(kSet, "a file and at least one TAG=VALUE are needed");
    LoadedFile loaded;
    if (!loaded.Load("set", file)) return 1;
    VDicomDS *ds = loaded.ds();
    for (const Edit &edit : edits) {
        _DICOMELEMENT *e = V_DicomFindFirstElement(ds, nullptr, edit.tag, 1);
        if (!e) e = V_DicomInsertElement(ds, nullptr, 0, edit.tag, DICOM_VR_CODE('U', 'N'), 0, 0);
        if (!e || e->length == DICOM_UNDEFINED_LENGTH) {
            std::fprintf(stderr, "vdicom set: %s: cannot hold a value here\n", TagLabel(edit.tag).c_str());
            return 1;
        }
        uint32_t count = 0;
        if (!edit.text.empty()) {
            count = 1;
            if (!SingleText(e->vr))
                for (char c : edit.text) count += c == '\\';
        }
        if (!V_DicomSetConvertValue(ds, e, edit.text.c_str(), count)) {
            std::fprintf(stderr, "vdicom set: %s: cannot set \"%s\"\n", TagLabel(edit.tag).c_str(), edit.text.c_str());
            return 1;
        }
    }
    const char *target = out ? out : file;
    const unsigned short result = V_DicomSaveDS(ds, target, 0);
    if (result != DICOM_RESULT_SUCCESS) {
        std::fprintf(stderr, "vdicom set: %s: cannot write: %u\n", target, result);
        return 1;
    }
    return 0;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kSet);
