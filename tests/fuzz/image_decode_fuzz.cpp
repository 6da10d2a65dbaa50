// libFuzzer target over the frame decoders (RLE, JPEG, JPEG-LS, JPEG 2000,
// native layouts): the first 8 bytes are the frame record (codec, rows,
// columns, samples, bits allocated, bits stored, photometric, planar), the
// rest is one frame's stream. Each input is loaded as a bitmap and as a
// native frame; the native frame must be exactly as large as its format
// says, and a failed load must leave the bitmap empty.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vdicom/dataset.h"

namespace {

// Turns a fuzzer input into a data set, loads its pixels as a bitmap and as a native frame, and
// traps when the results break a rule. The header bytes are reduced to small ranges or table
// indexes, so any value is usable. They index these tables, so adding or reordering rows changes
// what a saved input means. The first syntax stores the stream directly; the others wrap it in an
// item.
const char *const kSyntaxes[] = {"1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.70",
                                 "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.80",
                                 "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91",
                                 "1.2.840.10008.1.2.4.201"};
const char *const kPhotometric[] = {"MONOCHROME2", "MONOCHROME1", "RGB",  "YBR_FULL",      "YBR_FULL_422",
                                    "PALETTE COLOR", "CMYK",       "ARGB", "YBR_RCT",       "YBR_ICT"};
const int kBits[] = {1, 8, 12, 16, 32};

void Number(VDicomDS &ds, uint32_t tag, int32_t v) { ds.FindSetValue(nullptr, tag, &v, 1, DICOM_VALUE_LONG); }
// Creates the element without a value first, then sets the bytes. Odd lengths are padded with a
// space, so "RGB" takes four bytes.
void Text(VDicomDS &ds, uint32_t tag, std::string t) {
    if (t.size() % 2) t += t == "" ? "" : " ";
    _DICOMELEMENT *e = ds.FindSetValue(nullptr, tag, nullptr, 0, DICOM_VALUE_LONG);
    if (e) ds.SetBinaryValue(e, t.data(), static_cast<uint32_t>(t.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Nine bytes are the header plus at least one byte of stream.
    if (size < 9 || size > 1u << 20) return 0;
    const size_t syntax = data[0] % (sizeof kSyntaxes / sizeof *kSyntaxes);
    const int rows = 1 + data[1] % 64, columns = 1 + data[2] % 64;
    const int samples = data[3] % 3 == 2 ? 4 : data[3] % 3 == 1 ? 3 : 1;
    const int bits = kBits[data[4] % 5];
    // Keeps the stored bits between 1 and the allocated bits: with 12 allocated, a byte of 25
    // gives 1 + 25 % 12 = 2. The high bit set below is then 1.
    const int stored = bits == 1 ? 1 : 1 + data[5] % bits;
    const char *photometric = kPhotometric[data[6] % 10];
    VDicomDS ds;
    Number(ds, 0x00280010, rows);
    Number(ds, 0x00280011, columns);
    Number(ds, 0x00280002, samples);
    Number(ds, 0x00280100, bits);
    Number(ds, 0x00280101, stored);
    Number(ds, 0x00280102, stored - 1);
    Number(ds, 0x00280103, data[7] & 1);
    if (samples > 1) Number(ds, 0x00280006, (data[7] >> 1) & 1);
    Text(ds, 0x00280004, photometric);
    // UIDs are padded with a NUL rather than a space: the first one has 19 characters and becomes
    // 20. Text then sees an even length and adds nothing.
    Text(ds, 0x00020010, std::string(kSyntaxes[syntax]) + (std::strlen(kSyntaxes[syntax]) % 2 ? std::string(1, '\0') : ""));
    std::vector<uint8_t> stream(data + 8, data + size);
    if (stream.size() % 2) stream.push_back(0);
    _DICOMELEMENT *pixels;
    if (syntax == 0) {
        pixels = ds.InsertElement(nullptr, 0, 0x7FE00010u, DICOM_VR_CODE('O', 'B'), 0, 0);
        if (!pixels || !ds.SetBinaryValue(pixels, stream.data(), static_cast<uint32_t>(stream.size()))) return 0;
    } else {
        pixels = ds.InsertElement(nullptr, 0, 0x7FE00010u, DICOM_VR_CODE('O', 'B'), 1, 0);
        // The first item of encapsulated pixel data is the offset table, left empty here; the
        // stream goes into the second.
        if (!pixels || !ds.InsertElement(pixels, 1, 0xFFFEE000u, 0, 0, DICOM_APPEND)) return 0;
        _DICOMELEMENT *item = ds.InsertElement(pixels, 1, 0xFFFEE000u, 0, 0, DICOM_APPEND);
        if (!item || !ds.SetBinaryValue(item, stream.data(), static_cast<uint32_t>(stream.size()))) return 0;
    }
    struct_VARO_Bitmap bitmap;
    VARO_InitBitmap(&bitmap, VARO_BITMAP_SIZE, 0, 0, 0);
    const unsigned short loaded = ds.GetImage(pixels, &bitmap, VARO_BITMAP_SIZE, 0, 0, 0,
                                              DICOM_LOAD_MODALITY | DICOM_LOAD_VOI, nullptr, nullptr);
    if (loaded && bitmap.pixels) __builtin_trap();
    VARO_FreeBitmap(&bitmap);
    uint32_t needed = 0;
    // A null buffer asks only for the size. Frames of 16 MiB or more are not decoded, which bounds
    // the allocation below.
    if (ds.GetNativeFrame(pixels, 0, nullptr, &needed, nullptr) == DICOM_RESULT_SUCCESS && needed < (1u << 24)) {
        // The extra byte is a guard: if it no longer holds 0xA5, the decoder wrote past the size
        // it had announced.
        std::vector<unsigned char> out(needed + 1, 0xA5);
        _DICOMNATIVEFRAME format{};
        format.uStructSize = sizeof format;
        uint32_t got = needed;
        if (ds.GetNativeFrame(pixels, 0, out.data(), &got, &format) == DICOM_RESULT_SUCCESS) {
            if (got != needed || out[needed] != 0xA5 || format.size != got) __builtin_trap();
        }
    }
    return 0;
}
