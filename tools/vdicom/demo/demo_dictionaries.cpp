/*
 * Looks up one entry in each of three built-in dictionaries, VRs, tags and UIDs, and prints it
 * after the table's size; a missing entry fails the section.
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

    std::printf("tags: %u\n", static_cast<unsigned>(V_DicomGetCountTag()));
    // Overlay groups repeat, so 6002 has to be matched by the 60xx entry.
    _DICOMTAG *overlay = V_DicomFindTag(DICOM_TAG(0x6002, 0x0010));
    if (!overlay) return 1;
    // A VR code packs two characters, the first in the high byte.
    std::printf("  (6002,0010) is \"%s\", VR %c%c (repeating group 60xx)\n", overlay->name, overlay->vr >> 8,
                overlay->vr & 0xFF);

    std::printf("UIDs: %u\n", static_cast<unsigned>(V_DicomGetCountUID()));
    _DICOMUID *ts = V_DicomFindUID("1.2.840.10008.1.2.4.70");
    if (!ts) return 1;
    std::printf("  1.2.840.10008.1.2.4.70 is \"%s\"\n", ts->name);
    return 0;
}

const tool::DemoSection kSection{10, "Dictionaries", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);
