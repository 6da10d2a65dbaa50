/*
 * Prints the number of value representations and the entry for OB as a demo section, returning 1
 * if OB is not found.
 */
#include <cstdio>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

int Run() {
    std::printf("value representations: %u\n", static_cast<unsigned>(V_DicomGetCountVR()));
    _DICOMVR *ob = V_DicomFindVR(DICOM_VR_CODE('O', 'B'));
    if (!ob) return 1;
    std::printf("  OB is \"%s\", unit size %u\n", ob->name, ob->unitSize);
    return 0;
}

const tool::DemoSection kSection{10, "Dictionaries", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);
