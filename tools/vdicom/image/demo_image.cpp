// Demo section: a three-frame image built in memory, its image record and
// frame locations, one frame deleted, and a kernel bitmap made and read.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "vdicom/dataset.h"

namespace {

// Exercises the library's C-style calls on a tiny data set and prints what they return. SetNumber
// stores the image attributes, then Run adds pixel data, reads the image record, deletes a frame
// and checks which one took its place. The bitmap part afterwards uses the local pixel array, not
// the data set. Failures gather in ok, which skips the later steps and becomes the exit status.
bool SetNumber(VDicomDS *ds, uint32_t tag, int32_t value) {
    return V_DicomFindSetValue(ds, nullptr, tag, &value, 1, DICOM_VALUE_LONG) != nullptr;
}

int Run() {
    VDicomDS *ds = V_DicomCreateDS(nullptr);
    if (!ds) return 1;
    const char photometric[] = "MONOCHROME2";
    // The attributes must agree with the pixel array: 2 rows of 3 columns at 8 bits is 6 bytes a
    // frame, and 3 frames make 18.
    bool ok = SetNumber(ds, DICOM_TAG(0x0028, 0x0010), 2) && SetNumber(ds, DICOM_TAG(0x0028, 0x0011), 3) &&
              SetNumber(ds, DICOM_TAG(0x0028, 0x0100), 8) && SetNumber(ds, DICOM_TAG(0x0028, 0x0101), 8) &&
              SetNumber(ds, DICOM_TAG(0x0028, 0x0102), 7) && SetNumber(ds, DICOM_TAG(0x0028, 0x0008), 3) &&
              V_DicomFindSetValue(ds, nullptr, DICOM_TAG(0x0028, 0x0004), photometric, sizeof photometric - 1,
                                  DICOM_VALUE_CHAR);
    unsigned char pixels[18];
    // Frame f starts with the value f * 100, so its first byte identifies it: 0, 100 or 200. The
    // largest value, 205, still fits in a byte.
    for (unsigned i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<unsigned char>(i / 6 * 100 + i % 6);
    _DICOMELEMENT *data = V_DicomInsertElement(ds, nullptr, 0, DICOM_TAG(0x7FE0, 0x0010), DICOM_VR_CODE('O', 'B'), 0, 0);
    ok = ok && data && V_DicomSetBinaryValue(ds, data, pixels, sizeof pixels);
    _DICOMIMAGE image;
    ok = ok && V_DicomGetInfoImage(ds, data, &image, 0) == DICOM_RESULT_SUCCESS;
    if (ok) {
        std::printf("image: %" PRIu32 " x %" PRIu32 ", %s, %" PRIu32 " bits allocated, %" PRIu32
                    " frames, one bitmap of %" PRIu32 " bits per frame\n",
                    image.columns, image.rows, image.photometric, image.bitsAllocated, image.frames, image.bitsPerPixel);
        for (uint32_t f = 0; f < image.frames; ++f) {
            _DICOMFRAMELOCATION where;
            V_DicomGetFrameLocation(ds, data, f, &where);
            std::printf("  frame %" PRIu32 " at offset %" PRIu32 ", %" PRIu32 " bytes\n", f, where.offset, where.length);
        }
        // Frames count from 0, so this removes the middle one. The former third frame moves to
        // index 1, which is why the check below expects 200.
        ok = V_DicomDeleteImage(ds, data, 1, 1) == DICOM_RESULT_SUCCESS;
        unsigned char frame[6] = {};
        // Gives the size of the buffer, exactly one frame.
        uint32_t size = sizeof frame;
        ok = ok && V_DicomGetFrameBinaryData(ds, data, 1, frame, &size) == DICOM_RESULT_SUCCESS && frame[0] == 200;
        std::printf("frame 1 deleted: %" PRIu32 " frames left, the second now starts with %u\n",
                    V_DicomGetCountImage(ds, data), frame[0]);
    }
    // A kernel bitmap of the first frame: rows padded to four bytes.
    struct_VARO_Bitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    if (ok && VARO_AllocBitmap(&bitmap, VARO_BITMAP_SIZE, 3, 2, 8, VARO_ORDER_NONE) == VARO_OK) {
        // The source rows are packed 3 bytes apart, so row 1 starts at pixels + 3, while the
        // bitmap keeps its own padded rows.
        for (int32_t row = 0; row < 2; ++row) VARO_PutBitmapRow(&bitmap, pixels + 3 * row, row, 3);
        std::printf("bitmap: %" PRId32 " x %" PRId32 ", %" PRId32 " bytes per row, grey kind %d\n", bitmap.width,
                    bitmap.height, bitmap.bytesPerLine, VARO_IsGreyBitmap(&bitmap));
        VARO_FreeBitmap(&bitmap);
    } else {
        ok = false;
    }
    // No step after the creation returns early, so the data set is freed on failure too.
    V_DicomFreeDS(ds);
    return ok ? 0 : 1;
}

const tool::DemoSection kSection{45, "Image attributes and bitmaps", Run};

}  // namespace

VDICOM_REGISTER_DEMO(kSection);
