// vdicom info: how a DICOM file is encoded and what it holds, without its
// values.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/element_view.h"
#include "common/loaded_file.h"
#include "image/image_attributes.h"
#include "image/transformations.h"

namespace {

using namespace tool;

// Reads at most 256 bytes of the first match. An absent element, an empty value and one of nothing
// but padding all come back as an empty string, which Run reports as "none stated".
std::string Text(VDicomDS *ds, uint32_t tag) {
    _DICOMELEMENT *e = V_DicomFindFirstElement(ds, nullptr, tag, 1);
    if (!e) return {};
    std::string value = ValueBytes(ds, e, 256);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    return value;
}

// An empty UID is not looked up, and an entry without a name counts as unknown, so the result is
// never null and can go straight to printf.
const char *UIDName(const std::string &uid) {
    _DICOMUID *entry = uid.empty() ? nullptr : V_DicomFindUID(uid.c_str());
    return entry && entry->name ? entry->name : "unknown";
}

// The implicit flag is tested before the byte order. Explicit little endian has no test of its
// own; it is what remains when neither flag is set.
std::string Encoding(unsigned short flags) {
    std::string out;
    if (flags & DICOM_DS_IMPLICIT_VR) out = "implicit VR little endian";
    else if (flags & DICOM_DS_BIG_ENDIAN) out = "explicit VR big endian";
    else out = "explicit VR little endian";
    out += flags & DICOM_DS_META_INFORMATION ? ", preamble and meta information" : ", bare data set";
    return out;
}

// kInfo is defined below this function, so the usage line is printed directly. A file that fails
// to load sets the status to 1 and the next one is still described.
int Run(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vdicom info FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        LoadedFile file;
        if (!file.Load("info", argv[i])) {
            status = 1;
            continue;
        }
        VDicomDS *ds = file.ds();
        unsigned short flags = 0;
        uint32_t classCode = DICOM_CLASS_NONE;
        V_DicomGetInfoDS(ds, &classCode, &flags);
        uint32_t elements = 0, depth = 0;
        // The 0 lets the walk enter sequences, where the 1 used elsewhere stays on one level. That
        // is why items and nested elements are counted and a depth can be found.
        for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
            ++elements;
            uint32_t level = V_DicomGetLevelElement(ds, e);
            if (level > depth) depth = level;
        }
        std::string syntax = Text(ds, DICOM_TAG(0x0002, 0x0010));
        std::string sopClass = Text(ds, DICOM_TAG(0x0002, 0x0002));
        // A bare data set has no meta group, so its class is read from (0008,0016) instead.
        if (sopClass.empty()) sopClass = Text(ds, DICOM_TAG(0x0008, 0x0016));
        std::printf("file:            %s\n", argv[i]);
        std::printf("encoding:        %s (flags 0x%04x)\n", Encoding(flags).c_str(), flags);
        if (syntax.empty()) std::printf("transfer syntax: none stated\n");
        else std::printf("transfer syntax: %s (%s)\n", syntax.c_str(), UIDName(syntax));
        if (sopClass.empty()) std::printf("SOP class:       none stated\n");
        else std::printf("SOP class:       %s (%s)\n", sopClass.c_str(), UIDName(sopClass));
        std::printf("elements:        %" PRIu32 " (items included), nesting depth %" PRIu32 "\n", elements, depth);
        // One attribute block for each pixel element the helper returns; with none, nothing is
        // printed here.
        for (_DICOMELEMENT *pixels : PixelDataElements(ds)) PrintImageAttributes(stdout, ds, pixels, "");
        PrintTransformations(stdout, ds);
    }
    return status;
}

const tool::Command kInfo{"info", "FILE...", "encoding, transfer syntax, SOP class, element count, image attributes, windows, LUTs and overlays of DICOM files",
                          Run, ""};

}  // namespace

VDICOM_REGISTER_COMMAND(kInfo);
