/*
 * Builds a small data set in memory, prints it as an indented tree, reads one value back, deletes
 * an item and offers the whole run as a demo section. Run holds the data set from V_DicomCreateDS
 * to V_DicomFreeDS, and the element pointers handed to SetText and Print belong to it, so they
 * must not be used after the free. A failed step is noted in a flag instead of ending the run, so
 * the tree is still printed, and the two flags together decide between 0 and 1.
 */
#include <cstdio>
#include <cstring>

#include "command.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

// A null element gives false, so an insertion can be nested directly in the argument list. The
// length leaves out the terminating zero.
bool SetText(VDicomDS *ds, _DICOMELEMENT *element, const char *text) {
    return element && V_DicomSetBinaryValue(ds, element, text, static_cast<uint32_t>(std::strlen(text)));
}

void Print(VDicomDS *ds) {
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        unsigned level = V_DicomGetLevelElement(ds, e);
        std::printf("  %*s(%04X,%04X) %c%c", static_cast<int>(2 * level), "", static_cast<unsigned>(e->tag >> 16),
                    static_cast<unsigned>(e->tag & 0xFFFF), e->vr ? e->vr >> 8 : '-', e->vr ? e->vr & 0xFF : '-');
        // The undefined length is a marker and no byte count, so it has to be handled before the
        // value is read.
        if (e->length == DICOM_UNDEFINED_LENGTH) {
            std::printf(" (undefined length)\n");
            continue;
        }
        // One zero byte more than the 64 that can be copied keeps the text terminated: a 200-byte
        // value shows its first 64 bytes.
        char text[65] = {};
        uint32_t n = e->length < 64 ? e->length : 64;
        V_DicomGetBinaryValue(ds, e, text, n);
        std::printf(" %u bytes \"%s\"\n", static_cast<unsigned>(e->length), text);
    }
}

int Run() {
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    if (!ds) return 1;
    // Inserted out of order on purpose: each level keeps ascending tags.
    bool ok = SetText(ds, V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0010, 0x0020), 0, 0, 0), "PAT-0042") &&
              SetText(ds, V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0010, 0x0010), 0, 0, 0), "Doe^Jane") &&
              SetText(ds, V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0008, 0x0060), 0, 0, 0), "CT");
    _DICOMELEMENT *sequence = V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0008, 0x1115), 0, 1, 0);
    const char *series[] = {"1.2.826.0.1.3680043.10.7.1", "1.2.826.0.1.3680043.10.7.2"};
    for (const char *uid : series) {
        _DICOMELEMENT *item = V_DicomInsertElement(ds, sequence, 1, DICOM_TAG(0xFFFE, 0xE000), 0, 1, DICOM_APPEND);
        ok = ok && SetText(ds, V_DicomInsertElement(ds, item, 1, DICOM_TAG(0x0020, 0x000E), 0, 0, 0), uid);
    }
    // Refused: a duplicate and a group length.
    bool refused = !V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0010, 0x0010), 0, 0, 0) &&
                   !V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0010, 0x0000), 0, 0, 0);
    std::printf("data set with a sequence of two items:\n");
    Print(ds);

    _DICOMELEMENT *name = V_DicomFindFirstElement(ds, nullptr, DICOM_TAG(0x0010, 0x0010), 1);
    char back[16] = {};
    // Reading at most 15 of the 16 bytes leaves a terminating zero for strcmp and printf.
    ok = ok && V_DicomGetBinaryValue(ds, name, back, sizeof back - 1) && std::strcmp(back, "Doe^Jane") == 0;
    std::printf("read back (0010,0010): \"%s\"\n", back);
    _DICOMELEMENT *second = V_DicomFindLastElement(ds, nullptr, DICOM_TAG(0xFFFE, 0xE000), 0);
    std::printf("deleting the second item returns %s\n",
                V_DicomDeleteElement(ds, second) == V_DicomGetChildElement(ds, sequence, 1) ? "the first item" : "?");
    V_DicomFreeDS(ds);
    return ok && refused ? 0 : 1;
}

const tool::DemoSection kSection{30, "Data sets", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);
