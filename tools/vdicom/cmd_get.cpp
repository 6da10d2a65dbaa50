// vdicom get: top-level values of a DICOM file as display text.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "loaded_file.h"
#include "tag_argument.h"

namespace {

using namespace tool;

int Run(int argc, char **argv);

const tool::Command kGet{"get", "FILE TAG...",
                         "values of top-level elements as text (tags as (gggg,eeee), gggg,eeee or names)", Run};

int Run(int argc, char **argv) {
    if (argc < 3) return UsageError(kGet, "a file and at least one tag are needed");
    std::vector<uint32_t> tags;
    for (int i = 2; i < argc; ++i) {
        uint32_t tag = 0;
        if (!ParseTagArgument(argv[i], &tag)) {
            std::fprintf(stderr, "vdicom get: %s: not a tag or a known name\n", argv[i]);
            return 2;
        }
        tags.push_back(tag);
    }
    LoadedFile file;
    if (!file.Load("get", argv[1])) return 1;
    VDicomDS *ds = file.ds();
    int status = 0;
    for (uint32_t tag : tags) {
        _DICOMELEMENT *e = V_DicomFindFirstElement(ds, nullptr, tag, 1);
        if (!e) {
            std::fprintf(stderr, "vdicom get: %s: not in the file\n", TagLabel(tag).c_str());
            status = 1;
            continue;
        }
        std::string text;
        if (e->length == DICOM_UNDEFINED_LENGTH) {
            text = "(sequence)";
        } else if (uint32_t size = V_DicomGetConvertValue(ds, e, nullptr)) {
            text.assign(size, '\0');
            V_DicomGetConvertValue(ds, e, &text[0]);
            text.resize(size - 1);
        }
        std::printf("%s = %s\n", TagLabel(tag).c_str(), text.c_str());
    }
    return status;
}

}  // namespace

VDICOM_REGISTER_COMMAND(kGet);
