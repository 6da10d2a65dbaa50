/*
 * Walks the dictionary's value representations from first to next until null and prints one row
 * for each, turning the packed restriction field into two words on the way.
 */
#include <cstdio>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

const char *KindName(unsigned short restriction) {
    // The restriction packs two codes: the high byte holds the kind, read here, and the low byte
    // the length rule, read by RuleName. Without the mask a set low byte would keep the cases from
    // matching.
    switch (restriction & 0xFF00) {
        case DICOM_VR_KIND_BINARY: return "binary";
        case DICOM_VR_KIND_STRING: return "string";
        case DICOM_VR_KIND_TEXT: return "text";
        default: return "none";
    }
}

const char *RuleName(unsigned short restriction) {
    switch (restriction & 0x00FF) {
        case DICOM_VR_LENGTH_FIXED: return "fixed";
        case DICOM_VR_LENGTH_MAXIMUM: return "maximum";
        case DICOM_VR_LENGTH_PER_GROUP: return "per group";
        case DICOM_VR_LENGTH_ANY: return "any";
        case DICOM_VR_LENGTH_NOT_APPLICABLE: return "n/a";
        default: return "?";
    }
}

int Run(int argc, char **argv) {
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "vdicom vr: takes no arguments\n");
        return 2;
    }
    std::printf("VR  %-60s %10s  %-9s %-6s unit\n", "name", "length", "rule", "kind");
    for (_DICOMVR *vr = V_DicomGetFirstVR(); vr; vr = V_DicomGetNextVR(vr)) {
        // The code holds its two letters in one number, first letter in the high byte: 0x4441
        // prints as "DA".
        std::printf("%c%c  %-60s %10u  %-9s %-6s %u\n", vr->code >> 8, vr->code & 0xFF, vr->name,
                    static_cast<unsigned>(vr->length), RuleName(vr->restriction), KindName(vr->restriction),
                    vr->unitSize);
    }
    return 0;
}

const tool::Command kVr{"vr", "", "print the value representation table", Run, ""};

}  // namespace

VDICOM_REGISTER_COMMAND(kVr);
