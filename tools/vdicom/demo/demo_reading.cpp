// Demo section: a small Part 10 data set held in memory is read, and its
// elements are listed with their nesting and the lengths their headers state.
#include <cstdio>
#include <cstring>

#include "command.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

// Preamble and "DICM" are added at run time; then the meta group and a
// body in explicit VR little endian, a sequence of undefined length with
// one item of defined length among them.
const unsigned char kBody[] = {
    0x02, 0x00, 0x10, 0x00, 'U', 'I', 0x14, 0x00, '1', '.', '2', '.', '8', '4', '0', '.', '1', '0', '0', '0',
    '8', '.', '1', '.', '2', '.', '1', 0x00,                                                   // (0002,0010)
    0x08, 0x00, 0x60, 0x00, 'C', 'S', 0x02, 0x00, 'O', 'T',                                    // (0008,0060)
    0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,                      // (0008,1115)
    0xFE, 0xFF, 0x00, 0xE0, 0x10, 0x00, 0x00, 0x00,                                            //   item, 16 bytes
    0x20, 0x00, 0x0E, 0x00, 'U', 'I', 0x08, 0x00, '1', '.', '2', '.', '3', '.', '4', 0x00,     //   (0020,000E)
    0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00,                                            // delimiter
    0x10, 0x00, 0x10, 0x00, 'P', 'N', 0x08, 0x00, 'D', 'o', 'e', '^', 'J', 'a', 'n', 'e',     // (0010,0010)
    0x28, 0x00, 0x10, 0x00, 'U', 'S', 0x02, 0x00, 0x00, 0x02,                                  // (0028,0010)
};

int Run() {
    static unsigned char file[132 + sizeof kBody];
    std::memset(file, 0, 128);
    std::memcpy(file + 128, "DICM", 4);
    std::memcpy(file + 132, kBody, sizeof kBody);
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    if (!ds) return 1;
    unsigned short result = V_DicomLoadDSMemory(ds, file, sizeof file, 0);
    unsigned short flags = 0;
    V_DicomGetInfoDS(ds, nullptr, &flags);
    std::printf("LoadDSMemory of %u bytes: %s, flags 0x%04x\n", static_cast<unsigned>(sizeof file),
                V_DicomGetResultName(result), flags);
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        unsigned level = V_DicomGetLevelElement(ds, e);
        uint32_t stated = V_DicomGetHeaderLength(ds, e);
        std::printf("  %*s(%04X,%04X) %c%c ", static_cast<int>(2 * level), "", static_cast<unsigned>(e->tag >> 16),
                    static_cast<unsigned>(e->tag & 0xFFFF), e->tag == 0xFFFEE000u ? '-' : e->vr >> 8,
                    e->tag == 0xFFFEE000u ? '-' : e->vr & 0xFF);
        if (stated == DICOM_UNDEFINED_LENGTH) std::printf("undefined length");
        else std::printf("%u bytes", static_cast<unsigned>(stated));
        if (e->length != DICOM_UNDEFINED_LENGTH && e->vr != DICOM_VR_CODE('U', 'S')) {
            char text[65] = {};
            V_DicomGetBinaryValue(ds, e, text, e->length < 64 ? e->length : 64);
            std::printf(" \"%s\"", text);
        } else if (e->vr == DICOM_VR_CODE('U', 'S')) {
            uint16_t rows = 0;
            V_DicomGetBinaryValue(ds, e, &rows, 2);
            std::printf(" %u", rows);
        }
        std::printf("\n");
    }
    V_DicomFreeDS(ds);
    return result == DICOM_RESULT_SUCCESS ? 0 : 1;
}

const tool::DemoSection kSection{40, "Reading a data set", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);
