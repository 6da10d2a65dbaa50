// vdicom dict uid: looks a UID up in the UID dictionary, or lists the
// entries whose UID or name contains a text.
#include <cctype>
#include <cstdio>
#include <string>

#include "command.h"
#include "vdicom/dictionary.h"

namespace {

const char *TypeName(int type) {
    switch (type) {
        case DICOM_UID_OTHER: return "other";
        case DICOM_UID_TRANSFER_SYNTAX: return "transfer syntax";
        case DICOM_UID_COMPRESSED_TRANSFER_SYNTAX: return "compressed transfer syntax";
        case DICOM_UID_SOP_CLASS: return "SOP class";
        case DICOM_UID_META_SOP_CLASS: return "meta SOP class";
        case DICOM_UID_SOP_INSTANCE: return "SOP instance";
        case DICOM_UID_APPLICATION_CONTEXT: return "application context";
        default: return "?";
    }
}

void Print(const _DICOMUID &record) {
    std::printf("%-32s %-27s %s\n", record.uid, TypeName(record.type), record.name);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F can be.
std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

int Run(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vdicom dict uid UID|TEXT\n");
        return 2;
    }
    std::string text = argv[1];
    // Words are joined with single spaces, so a name can be typed without quotes: the arguments CT
    // and Image are searched as "CT Image".
    for (int i = 2; i < argc; ++i) text += std::string(" ") + argv[i];
    // The exact lookup goes first because one UID can be the start of another: 1.2.840.10008.1.2
    // is also contained in 1.2.840.10008.1.2.1, and the substring search would list both.
    if (_DICOMUID *record = V_DicomFindUID(text.c_str())) {
        Print(*record);
        return 0;
    }
    const std::string needle = Lower(text);
    int found = 0;
    for (_DICOMUID *record = V_DicomGetFirstUID(); record; record = V_DicomGetNextUID(record)) {
        // An entry is skipped only if neither field contains the lowered text. An empty text is
        // found at position 0 of any string, so it lists the whole table.
        if (Lower(record->uid).find(needle) == std::string::npos &&
            Lower(record->name).find(needle) == std::string::npos)
            continue;
        Print(*record);
        ++found;
    }
    if (!found) {
        std::printf("no UID or name contains \"%s\"\n", text.c_str());
        // Exit status 1 means nothing matched, which scripts can tell from 2, the usage error.
        return 1;
    }
    return 0;
}

const tool::Command kDictUid{"dict uid", "UID|TEXT", "look a UID up, or list the UIDs and names that contain TEXT",
                             Run, ""};

}  // namespace

VDICOM_REGISTER_COMMAND(kDictUid);
