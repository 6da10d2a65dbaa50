// A tour of the library on built-in data; it grows with the library.
#include <cstdio>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

int Run(int argc, char **argv) {
    (void)argc;
    (void)argv;
    std::printf("vdicom %s\n\n", V_DicomGetVersion());
    std::printf("Dictionaries loaded:\n");
    std::printf("  value representations: %u\n", static_cast<unsigned>(V_DicomGetCountVR()));
    _DICOMVR *ob = V_DicomFindVR(DICOM_VR_CODE('O', 'B'));
    if (ob) std::printf("  OB is \"%s\", unit size %u\n", ob->name, ob->unitSize);
    return 0;
}

const tool::Command kDemo{"demo", "", "show what the library does, on built-in data", Run};

}  // namespace

VDICOM_REGISTER_COMMAND(kDemo);
