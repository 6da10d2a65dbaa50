/*
 * Builds a data set in memory, prints it as an indented tree, reads values back and deletes an
 * item. Run creates and frees the data set, and the helpers work on it in between. Most steps feed
 * one success flag, and the section also requires that two forbidden insertions are refused.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "command.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"

namespace {

// A null element gives false, so the result of an insertion can be passed straight in and a
// refused one counts as a failed store. The terminating NUL is not part of the stored length.
bool SetText(VDicomDS *ds, _DICOMELEMENT *element, const char *text) {
    return element && V_DicomSetBinaryValue(ds, element, text, static_cast<uint32_t>(std::strlen(text)));
}

// Walks the whole tree in order, nested elements included, and takes the indentation from each
// element's level.
void Print(VDicomDS *ds) {
    for (_DICOMELEMENT *e = V_DicomGetFirstElement(ds, nullptr, 0, 1); e; e = V_DicomGetNextElement(ds, e, 0, 1)) {
        unsigned level = V_DicomGetLevelElement(ds, e);
        // The empty string printed with width 2 * level makes the indent: level 2 gives four
        // spaces. The tag splits into group (high 16 bits) and element (low 16 bits), and a VR of
        // 0 prints as "--".
        std::printf("  %*s(%04X,%04X) %c%c", static_cast<int>(2 * level), "", static_cast<unsigned>(e->tag >> 16),
                    static_cast<unsigned>(e->tag & 0xFFFF), e->vr ? e->vr >> 8 : '-', e->vr ? e->vr & 0xFF : '-');
        // This length is a marker and not a byte count, so it must not reach the value read below.
        if (e->length == DICOM_UNDEFINED_LENGTH) {
            std::printf(" (undefined length)\n");
            continue;
        }
        // One byte more than is ever read, and zeroed, so the text stays terminated. A 100-byte
        // value shows its first 64 bytes but still reports 100.
        char text[65] = {};
        uint32_t n = e->length < 64 ? e->length : 64;
        V_DicomGetBinaryValue(ds, e, text, n);
        std::printf(" %u bytes \"%s\"\n", static_cast<unsigned>(e->length), text);
    }
}

// A date, a decimal string and a multi-valued code string set as typed
// values and read back from their stored text.
bool TypedValues(VDicomDS *ds) {
    const _VALUEDATE date = {2005, 12, 8};
    const double window[] = {40.5, 1.0 / 3};
    // Three strings back to back, each ended by a NUL; the count of 3 passed below tells the
    // library where to stop.
    const char kinds[] = "ORIGINAL\0PRIMARY\0AXIAL";
    _DICOMELEMENT *studyDate = V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0008, 0x0020), 0, 0, 0);
    _DICOMELEMENT *center = V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0028, 0x1050), 0, 0, 0);
    _DICOMELEMENT *imageType = V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0008, 0x0008), 0, 0, 0);
    if (!V_DicomSetDateValue(ds, studyDate, &date, 1) || !V_DicomSetDoubleValue(ds, center, window, 2) ||
        !V_DicomSetStringValue(ds, imageType, kinds, 3))
        return false;
    std::printf("typed values as stored:\n");
    for (_DICOMELEMENT *e : {studyDate, center, imageType}) {
        char text[65] = {};
        V_DicomGetBinaryValue(ds, e, text, e->length < 64 ? e->length : 64);
        std::printf("  (%04X,%04X) \"%s\" (%u bytes)\n", static_cast<unsigned>(e->tag >> 16),
                    static_cast<unsigned>(e->tag & 0xFFFF), text, static_cast<unsigned>(e->length));
    }
    const _VALUEDATE *d = V_DicomGetDateValue(ds, studyDate, 0, 1);
    const double *c = V_DicomGetDoubleValue(ds, center, 0, 2);
    const uint32_t count = V_DicomGetCountValue(ds, imageType);
    // Indexes start at 0, so 2 picks "AXIAL".
    const char *third = V_DicomGetStringValue(ds, imageType, 2, 1);
    if (!d || !c || !third) return false;
    std::printf("read back: date %04u-%02u-%02u, window centres %g and %.14f, %u image types, the third %s\n",
                d->year, d->month, d->day, c[0], c[1], static_cast<unsigned>(count), third);
    // c[1] is printed but not compared: 1/3 has no finite decimal form, so its stored text can
    // only be a rounding.
    return d->year == 2005 && d->day == 8 && c[0] == 40.5 && count == 3 && std::strcmp(third, "AXIAL") == 0;
}

int Run() {
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    if (!ds) return 1;
    // Inserted out of order on purpose: each level keeps ascending tags.
    bool ok = SetText(ds, V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0010, 0x0020), 0, 0, 0), "PAT-0042") &&
              SetText(ds, V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0010, 0x0010), 0, 0, 0), "Doe^Jane") &&
              SetText(ds, V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0008, 0x0060), 0, 0, 0), "CT");
    // Inserted after (0010,0010) and (0010,0020), yet listed before them because of its lower tag.
    _DICOMELEMENT *sequence = V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x0008, 0x1115), 0, 1, 0);
    const char *series[] = {"1.2.826.0.1.3680043.10.7.1", "1.2.826.0.1.3680043.10.7.2"};
    for (const char *uid : series) {
        // Items all carry the tag (FFFE,E000), so DICOM_APPEND puts each one after the last and
        // the second UID lands in the second item.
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
    // Reading one byte less than the buffer keeps the final zero for strcmp. "Doe^Jane" has 8
    // characters, an even length, so no padding disturbs the comparison.
    ok = ok && V_DicomGetBinaryValue(ds, name, back, sizeof back - 1) && std::strcmp(back, "Doe^Jane") == 0;
    std::printf("read back (0010,0010): \"%s\"\n", back);
    ok = ok && TypedValues(ds);
    _DICOMELEMENT *second = V_DicomFindLastElement(ds, nullptr, DICOM_TAG(0xFFFE, 0xE000), 0);
    // The deletion hands back a neighbouring element, here compared with the sequence's first
    // child. The outcome is only printed and does not change the section's result.
    std::printf("deleting the second item returns %s\n",
                V_DicomDeleteElement(ds, second) == V_DicomGetChildElement(ds, sequence, 1) ? "the first item" : "?");
    V_DicomFreeDS(ds);
    return ok && refused ? 0 : 1;
}

const tool::DemoSection kSection{30, "Data sets", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);
