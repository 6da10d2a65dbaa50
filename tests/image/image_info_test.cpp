// Image attributes of Pixel Data elements: the image record, frame counts
// and locations, raw frame bytes, deleting and inserting frames, the offset
// table, attributes from a bitmap, segmented palettes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/image_info.h"
#include "platform/kernel/bitmap.h"
#include "vdicom/dataset.h"

using vdicom::detail::_IMAGEINFO;
namespace d = vdicom::detail;

namespace {

constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr uint32_t kItem = 0xFFFEE000u;
constexpr unsigned short kOB = DICOM_VR_CODE('O', 'B');
constexpr unsigned short kOW = DICOM_VR_CODE('O', 'W');
using Bytes = std::vector<unsigned char>;

// The level is an element beside which the attribute is placed; null means the top of the set.
// ASSERT leaves only this helper, so after a failure the calling test carries on.
void SetNumber(VDicomDS &ds, uint32_t tag, int32_t value, _DICOMELEMENT *level = nullptr) {
    ASSERT_NE(ds.FindSetValue(level, tag, &value, 1, DICOM_VALUE_LONG), nullptr) << std::hex << tag;
}

void SetText(VDicomDS &ds, uint32_t tag, const std::string &text, _DICOMELEMENT *level = nullptr) {
    ASSERT_NE(ds.FindSetValue(level, tag, text.data(), uint32_t(text.size()), DICOM_VALUE_CHAR), nullptr);
}

// A set with the image pixel attributes; Pixel Data is added by the tests.
void Attributes(VDicomDS &ds, int rows, int columns, int bitsAllocated, int samples = 1,
                const char *photometric = "MONOCHROME2", _DICOMELEMENT *level = nullptr) {
    SetNumber(ds, 0x00280010, rows, level);
    SetNumber(ds, 0x00280011, columns, level);
    // Zero leaves Bits Allocated out altogether, while Bits Stored and High Bit are still written
    // as 0. A null photometric text is likewise left out, so tests can ask for an absent
    // attribute.
    if (bitsAllocated) SetNumber(ds, 0x00280100, bitsAllocated, level);
    SetNumber(ds, 0x00280101, bitsAllocated, level);
    SetNumber(ds, 0x00280102, bitsAllocated ? bitsAllocated - 1 : 0, level);
    SetNumber(ds, 0x00280002, samples, level);
    if (photometric) SetText(ds, 0x00280004, photometric, level);
}

// Adds Pixel Data of defined length at the top of the set. Tests with an odd number of bytes or
// byte-wise values pass OB instead of the default OW.
_DICOMELEMENT *Native(VDicomDS &ds, const Bytes &bytes, unsigned short vr = kOW) {
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, kPixelData, vr, 0, 0);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(ds.SetBinaryValue(e, bytes.data(), uint32_t(bytes.size())), 1u);
    return e;
}

// Encapsulated Pixel Data: items[0] is the Basic Offset Table.
_DICOMELEMENT *Encapsulated(VDicomDS &ds, unsigned short compression, const std::vector<Bytes> &items) {
    // The compression is recorded in the set's transfer syntax, not in the element. Frame lookup
    // depends on it: the same fragments can mean one frame or several under different codes.
    EXPECT_EQ(ds.SetTS(0x24, compression), 1u);
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, kPixelData, kOB, 1, 0);
    EXPECT_NE(e, nullptr);
    for (const Bytes &item : items) {
        // Each item is appended with a defined length, in the order given. A list without an empty
        // first entry therefore makes an element whose first item is already a fragment.
        _DICOMELEMENT *i = ds.InsertElement(e, 1, kItem, 0, 0, DICOM_APPEND);
        EXPECT_NE(i, nullptr);
        EXPECT_EQ(ds.SetBinaryValue(i, item.data(), uint32_t(item.size())), 1u);
    }
    return e;
}

// Writes offsets as 32-bit little-endian numbers, the form of a Basic Offset Table: 26 becomes 1A
// 00 00 00.
Bytes Table(const std::vector<uint32_t> &offsets) {
    Bytes out;
    for (uint32_t o : offsets)
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(o >> (8 * b)));
    return out;
}

// Opens with the JPEG start-of-image marker, so it can begin a frame; kTail has no marker and can
// only continue one. kSoc plays the same part for JPEG 2000. With their 8-byte item headers kSoi
// takes 14 bytes and kTail 12, which the offsets below rely on.
const Bytes kSoi = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2};
const Bytes kTail = {5, 6, 7, 8};
const Bytes kSoc = {0xFF, 0x4F, 0xFF, 0x51, 9, 9};

// Asks twice: a null buffer yields the size, then the bytes are fetched. The size is both input
// and output, so the result is trimmed to what the second call reports.
Bytes Frame(VDicomDS &ds, _DICOMELEMENT *e, int frame) {
    uint32_t size = 0;
    EXPECT_EQ(ds.GetFrameBinaryData(e, frame, nullptr, &size), 0);
    Bytes out(size);
    EXPECT_EQ(ds.GetFrameBinaryData(e, frame, out.data(), &size), 0);
    out.resize(size);
    return out;
}

TEST(ImageRecord, SizesOfThePublicRecords) {
    // The record sizes are part of the binary interface. A field added or reordered carelessly
    // stops the build here instead of upsetting callers that use the old layout.
    static_assert(sizeof(_DICOMIMAGE) == 152);
    static_assert(sizeof(DICOMLUTDESCRIPTOR) == 16);
    EXPECT_EQ(VARO_BITMAP_SIZE, sizeof(struct_VARO_Bitmap));
}

// The grey flag depends on the sample count as well as the text: YBR_FULL with one sample is grey,
// with three it is colour. Grey of 12 or 32 allocated bits is shown as 16, and colour as 24
// whatever its sample depth.
TEST(ImageRecord, PhotometricTable) {
    struct Case {
        const char *text;
        int samples, bitsAllocated;
        uint32_t code, bits, grey;
    } cases[] = {
        {nullptr, 1, 8, 0, 8, 1},           // absent reads as MONOCHROME1
        {"MONOCHROME1", 1, 8, 0, 8, 1},      {"MONOCHROME2", 1, 8, 1, 8, 1},
        {"MONOCHROME2", 1, 12, 1, 16, 1},    {"MONOCHROME1", 1, 16, 0, 16, 1},
        {"MONOCHROME2", 1, 32, 1, 16, 1},    {"PALETTE COLOR", 1, 8, 2, 8, 0},
        {"RGB", 3, 8, 3, 24, 0},             {"RGB", 3, 16, 3, 24, 0},
        {"ARGB", 4, 8, 4, 24, 0},            {"CMYK", 4, 8, 5, 24, 0},
        {"YBR_FULL_422", 3, 8, 6, 24, 0},    {"YBR_FULL_422", 1, 8, 6, 8, 1},
        {"YBR_FULL", 3, 8, 7, 24, 0},        {"YBR_FULL", 1, 16, 7, 16, 1},
        {"YBR_RCT", 3, 8, 8, 24, 0},         {"YBR_ICT", 3, 8, 9, 24, 0},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        Attributes(ds, 2, 2, c.bitsAllocated, c.samples, c.text);
        // Rounds a sample up to whole bytes, so 12 allocated bits take two and the 2 x 2 frame has
        // 8 bytes. The value holds one frame in each row of the table.
        _DICOMELEMENT *e = Native(ds, Bytes(2 * 2 * c.samples * ((c.bitsAllocated + 7) / 8)));
        _DICOMIMAGE image;
        ASSERT_EQ(ds.GetInfoImage(e, &image, 0), 0) << (c.text ? c.text : "absent");
        EXPECT_EQ(image.photometricCode, c.code) << (c.text ? c.text : "absent");
        EXPECT_EQ(image.bitsPerPixel, c.bits) << (c.text ? c.text : "absent") << " " << c.bitsAllocated;
        EXPECT_EQ(image.grey, c.grey) << (c.text ? c.text : "absent");
        EXPECT_EQ(image.frames, 1u);
    }
}

TEST(ImageRecord, OneBitImagesAndFailures) {
    {
        VDicomDS ds;
        Attributes(ds, 3, 3, 1);
        _DICOMELEMENT *e = Native(ds, Bytes(4));
        _DICOMIMAGE image;
        ASSERT_EQ(ds.GetInfoImage(e, &image, 0), 0);
        EXPECT_EQ(image.bitsPerPixel, 1u);
        // One-bit images are not flagged grey, even with a MONOCHROME2 text.
        EXPECT_EQ(image.grey, 0u);
        EXPECT_EQ(image.frames, 3u);  // 27 of the 32 bits
    }
    // Each row breaks one attribute and keeps the others valid, so the result code can be traced
    // to it. The lower-case row shows that the photometric text is compared exactly.
    struct Case {
        const char *name;
        int rows, columns, bitsAllocated, samples;
        const char *photometric;
        unsigned short result;
    } cases[] = {
        {"no Bits Allocated", 2, 2, 0, 1, "MONOCHROME2", DICOM_RESULT_BAD_VALUE},
        {"no rows", 0, 2, 8, 1, "MONOCHROME2", DICOM_RESULT_BAD_VALUE},
        {"no columns", 2, 0, 8, 1, "MONOCHROME2", DICOM_RESULT_BAD_VALUE},
        {"grey of 24 bits", 2, 2, 24, 1, "MONOCHROME2", DICOM_RESULT_BAD_IMAGE},
        {"unknown photometric", 2, 2, 8, 1, "MONOCHROME3", DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC},
        {"lower case", 2, 2, 8, 1, "monochrome2", DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        Attributes(ds, c.rows, c.columns, c.bitsAllocated, c.samples, c.photometric);
        _DICOMELEMENT *e = Native(ds, Bytes(64));
        _DICOMIMAGE image;
        EXPECT_EQ(ds.GetInfoImage(e, &image, 0), c.result) << c.name;
        if (c.result == DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) {
            // The count needs only the sizes: 64 bytes in frames of 2 x 2 give 16. The unknown
            // text is also handed back, so a caller can report it.
            EXPECT_EQ(image.frames, 16u) << "frames are still counted";
            EXPECT_STREQ(image.photometric, c.photometric);
        }
    }
    VDicomDS ds;
    Attributes(ds, 2, 2, 8);
    // An element other than Pixel Data and a null element give the same result as a damaged image.
    _DICOMELEMENT *other = ds.FindSetValue(nullptr, 0x00100010, "A", 1, DICOM_VALUE_CHAR);
    _DICOMIMAGE image;
    EXPECT_EQ(ds.GetInfoImage(other, &image, 0), DICOM_RESULT_BAD_IMAGE);
    EXPECT_EQ(ds.GetInfoImage(nullptr, &image, 0), DICOM_RESULT_BAD_IMAGE);
}

TEST(ImageRecord, ResolutionSignAndExtremes) {
    VDicomDS ds;
    Attributes(ds, 2, 2, 16);
    SetNumber(ds, 0x00280103, 1);
    // Pixel Spacing is in millimetres, row spacing first, and is turned into dots per inch: 25.4 /
    // 0.5 = 50.8 rounds to 51 for y, and 25.4 / 0.25 = 101.6 to 102 for x.
    const double spacing[2] = {0.5, 0.25};
    ASSERT_NE(ds.FindSetValue(nullptr, 0x00280030, spacing, 2, DICOM_VALUE_DOUBLE), nullptr);
    // The element is written as US although Pixel Representation says signed. The pixel
    // representation has to win, so FFF6 is read as 65526 - 65536 = -10 and not as 65526.
    _DICOMELEMENT *smallest = ds.InsertElement(nullptr, 0, 0x00280106, DICOM_VR_CODE('U', 'S'), 0, 0);
    const short raw = short(0xFFF6);  // -10 as a signed 16-bit number
    ds.SetShortValue(smallest, &raw, 1);
    _DICOMELEMENT *e = Native(ds, Bytes(8));
    _DICOMIMAGE image;
    ASSERT_EQ(ds.GetInfoImage(e, &image, 0), 0);
    EXPECT_EQ(image.yResolution, 51u);
    EXPECT_EQ(image.xResolution, 102u);
    EXPECT_EQ(image.smallestPresent, 1u);
    EXPECT_EQ(image.smallestValue, -10);
    // Absence is told by the flag, not by the value, as 0 would be a valid extreme.
    EXPECT_EQ(image.largestPresent, 0u);
    EXPECT_EQ(image.pixelRepresentation, 1u);
}

TEST(NativeFrames, CountOffsetsAndBytes) {
    VDicomDS ds;
    Attributes(ds, 2, 2, 8);
    Bytes value;
    for (int i = 0; i < 5 * 4 + 3; ++i) value.push_back(uint8_t(i));  // 5 frames and 3 bytes
    _DICOMELEMENT *e = Native(ds, value, kOB);
    EXPECT_EQ(ds.GetCountImage(e), 5u);
    _DICOMFRAMELOCATION where;
    ASSERT_EQ(ds.GetFrameLocation(e, 3, &where), 0);
    EXPECT_EQ(where.offset, 12u);
    EXPECT_EQ(where.length, 4u);
    EXPECT_EQ(Frame(ds, e, 3), (Bytes{12, 13, 14, 15}));
    _DICOMIMAGE image;
    EXPECT_EQ(ds.GetInfoImage(e, &image, 5), DICOM_RESULT_BAD_IMAGE);  // the partial frame is none
    // The given size limits the copy: two bytes of the four-byte frame 1 arrive and the call still
    // succeeds. A short buffer is not an error.
    uint32_t size = 2;
    Bytes two(2);
    ASSERT_EQ(ds.GetFrameBinaryData(e, 1, two.data(), &size), 0);
    EXPECT_EQ(two, (Bytes{4, 5}));
    // A frame cannot be larger than the value.
    VDicomDS shortSet;
    Attributes(shortSet, 4, 4, 8);
    // A 4 x 4 frame needs 16 bytes and the value has 10, so the count is 0 rather than one partial
    // frame.
    EXPECT_EQ(shortSet.GetCountImage(Native(shortSet, Bytes(10), kOB)), 0u);
}

TEST(NativeFrames, OneBitFramesRunOnBitByBit) {
    // PS3.5 8.1.1: frame f of a 3 x 3 one-bit image starts at bit 9 f.
    VDicomDS ds;
    Attributes(ds, 3, 3, 1);
    SetNumber(ds, 0x00280008, 3);
    // Frame 0 all set, frame 1 pixels 0 and 8 set, frame 2 empty.
    uint32_t bits = 0x1FF | (1u << 9) | (1u << 17);
    Bytes value = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    _DICOMELEMENT *e = Native(ds, value, kOB);
    _DICOMFRAMELOCATION where;
    ASSERT_EQ(ds.GetFrameLocation(e, 1, &where), 0);
    // Bit 9 is bit 1 of byte 1. Nine bits from there end in byte 2, hence a length of two bytes.
    EXPECT_EQ(where.offset, 1u);
    EXPECT_EQ(where.bitOffset, 1u);
    EXPECT_EQ(where.length, 2u);
    EXPECT_EQ(Frame(ds, e, 0), (Bytes{0xFF, 0x01}));
    // Frame bytes are handed out shifted to bit 0, so the caller needs no bit offset: pixels 0 and
    // 8 become 01 01.
    EXPECT_EQ(Frame(ds, e, 1), (Bytes{0x01, 0x01}));
    EXPECT_EQ(Frame(ds, e, 2), (Bytes{0x00, 0x00}));
    // Deleting frame 0 moves the others to bit 0.
    ASSERT_EQ(ds.DeleteImage(e, 0, 1), 0);
    // 18 bits left, padded to 4 bytes: Number of Frames keeps the padding
    // from counting as a frame.
    EXPECT_EQ(ds.GetCountImage(e), 2u);
    EXPECT_EQ(Frame(ds, e, 0), (Bytes{0x01, 0x01}));
    EXPECT_EQ(Frame(ds, e, 1), (Bytes{0x00, 0x00}));
    // Inserting a frame in front of them: rows padded to four bytes.
    const Bytes rows = {0x05, 0, 0, 0, 0x00, 0, 0, 0, 0x02, 0, 0, 0};  // pixels 0, 2 and 7
    ASSERT_EQ(V_DicomInsertUncompressedFrame(&ds, e, rows.data(), 12, 0), 1u);
    EXPECT_EQ(ds.GetCountImage(e), 3u);
    // The row padding is dropped and the nine pixels are packed together: bits 0, 2 and 7 make 01
    // + 04 + 80 = 85. The old frame 0 now starts at bit 9 again.
    EXPECT_EQ(Frame(ds, e, 0), (Bytes{0x85, 0x00}));
    EXPECT_EQ(Frame(ds, e, 1), (Bytes{0x01, 0x01}));
}

TEST(NativeFrames, DeleteCutsAtTheLastFrame) {
    VDicomDS ds;
    Attributes(ds, 1, 2, 8);
    SetNumber(ds, 0x00280008, 5);
    _DICOMELEMENT *e = Native(ds, Bytes{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, kOB);
    // A count beyond the end is cut: from frame 2 three frames remain to delete, not 100, and the
    // call succeeds.
    ASSERT_EQ(ds.DeleteImage(e, 2, 100), 0);
    EXPECT_EQ(ds.GetCountImage(e), 2u);
    EXPECT_EQ(Frame(ds, e, 1), (Bytes{1, 1}));
    // Number of Frames is rewritten along with the value. If it kept 5, it would contradict the
    // two frames left.
    int32_t frames = 0;
    ds.FindGetValue(nullptr, 0x00280008, &frames, 0, 1, DICOM_VALUE_LONG);
    EXPECT_EQ(frames, 2);
    ASSERT_EQ(ds.DeleteImage(e, 0, 1), 0);
    ASSERT_EQ(ds.DeleteImage(e, 0, 1), 0);  // the last frame takes the element with it
    EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, 1), nullptr);
}

TEST(NativeFrames, InsertUncompressedFrame) {
    VDicomDS ds;
    Attributes(ds, 2, 3, 8);
    _DICOMELEMENT *e = Native(ds, Bytes{1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3}, kOB);
    const Bytes frame = {2, 2, 2, 2, 2, 2};
    ASSERT_EQ(V_DicomInsertUncompressedFrame(&ds, e, frame.data(), 6, 1), 1u);
    EXPECT_EQ(ds.GetCountImage(e), 3u);
    EXPECT_EQ(Frame(ds, e, 1), frame);
    EXPECT_EQ(Frame(ds, e, 2), (Bytes{3, 3, 3, 3, 3, 3}));
    // Rows padded to four bytes as the kernel lays them out.
    const Bytes padded = {4, 5, 6, 0, 7, 8, 9, 0};
    // An index beyond the end appends, so 99 makes this frame 3. Eight bytes are accepted because
    // each three-byte row may be padded to four; the pads are not stored.
    ASSERT_EQ(V_DicomInsertUncompressedFrame(&ds, e, padded.data(), 8, 99), 1u);
    EXPECT_EQ(Frame(ds, e, 3), (Bytes{4, 5, 6, 7, 8, 9}));
    // Seven bytes are neither the packed size of 6 nor the padded size of 8. The C function
    // answers 1 or 0, while the member returns 0 for success or a result code, so their zeros have
    // opposite meanings.
    EXPECT_EQ(V_DicomInsertUncompressedFrame(&ds, e, padded.data(), 7, 0), 0u);
    EXPECT_EQ(ds.InsertUncompressedFrame(e, padded.data(), 7, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetCountImage(e), 4u);
}

TEST(EncapsulatedFrames, HowFramesAreTold) {
    const Bytes a = kSoi, b = kTail;
    // Each row gives the fragments and the source expected to have divided them. Tables count from
    // the first fragment's item: kSoi and kTail together take 26 bytes, so three such frames start
    // at 0, 26 and 52, and a frame of one kSoi and two kTail ends at 38. The extended table holds
    // the same offsets in 64 bits.
    struct Case {
        const char *name;
        unsigned short compression;
        int numberOfFrames;  // 0: absent
        std::vector<Bytes> items;
        Bytes extended;      // (7FE0,0001) when not empty
        uint32_t source;
        std::vector<uint32_t> fragments;  // per frame
    } cases[] = {
        {"markers", 2, 3, {{}, a, b, a, b, a, b}, {}, DICOM_FRAMES_MARKERS, {2, 2, 2}},
        {"filled table", 2, 3, {Table({0, 26, 52}), a, b, a, b, a, b}, {}, DICOM_FRAMES_BASIC_OFFSET_TABLE, {2, 2, 2}},
        {"table of uneven frames", 3, 2, {Table({0, 38}), a, b, b, a}, {}, DICOM_FRAMES_BASIC_OFFSET_TABLE, {3, 1}},
        {"extended table", 2, 2,
         {{}, a, b, b, a},
         {0, 0, 0, 0, 0, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0},
         DICOM_FRAMES_EXTENDED_OFFSET_TABLE,
         {3, 1}},
        {"one per fragment", 2, 3, {{}, b, b, b}, {}, DICOM_FRAMES_ONE_PER_FRAGMENT, {1, 1, 1}},
        {"RLE, count absent", 1, 0, {{}, b, b}, {}, DICOM_FRAMES_ONE_PER_FRAGMENT, {1, 1}},
        {"one frame of two fragments", 3, 0, {{}, a, b}, {}, DICOM_FRAMES_SINGLE_FRAME, {2}},
        {"JPEG 2000 continued", 7, 2, {{}, kSoc, b, kSoc}, {}, DICOM_FRAMES_MARKERS, {2, 1}},
        {"JPEG 2000 one frame", 6, 0, {{}, kSoc, b}, {}, DICOM_FRAMES_SINGLE_FRAME, {2}},
        {"table not on a fragment", 2, 3, {Table({0, 5}), a, b, a, b, a, b}, {}, DICOM_FRAMES_MARKERS, {2, 2, 2}},
        {"no table item", 2, 0, {a}, {}, DICOM_FRAMES_SINGLE_FRAME, {1}},
        {"3 bytes only", 2, 0, {{1, 2, 3}}, {}, 0, {}},
        {"table only", 2, 0, {{}}, {}, 0, {}},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        Attributes(ds, 2, 2, 8);
        if (c.numberOfFrames) SetNumber(ds, 0x00280008, c.numberOfFrames);
        _DICOMELEMENT *e = Encapsulated(ds, c.compression, c.items);
        // The extended table is a separate element beside Pixel Data, not one of its items, so it
        // is added after the item list is built.
        if (!c.extended.empty()) {
            _DICOMELEMENT *x = ds.InsertElement(nullptr, 0, 0x7FE00001u, DICOM_VR_CODE('O', 'V'), 0, 0);
            ASSERT_NE(x, nullptr);
            ds.SetBinaryValue(x, c.extended.data(), uint32_t(c.extended.size()));
        }
        // The two rows without frames end here: the loop below has nothing to visit. Three stray
        // bytes or a lone empty table must not count as a frame.
        ASSERT_EQ(ds.GetCountImage(e), c.fragments.size()) << c.name;
        for (size_t f = 0; f < c.fragments.size(); ++f) {
            _DICOMFRAMELOCATION where;
            ASSERT_EQ(ds.GetFrameLocation(e, uint32_t(f), &where), 0) << c.name;
            EXPECT_EQ(where.items, c.fragments[f]) << c.name << " frame " << f;
            // The source matters because several methods can divide the fragments alike. An offset
            // of 5 points into the middle of a fragment, so that table is passed over and the
            // start markers decide.
            EXPECT_EQ(where.source, c.source) << c.name;
        }
    }
}

TEST(EncapsulatedFrames, FrameBytesAreTheFragmentsJoined) {
    VDicomDS ds;
    // An uncompressed frame would be 4096 bytes and the stored ones are 10 and 6, so a size worked
    // out from rows and columns would show at once.
    Attributes(ds, 64, 64, 8);  // frames far larger uncompressed than stored
    SetNumber(ds, 0x00280008, 2);
    _DICOMELEMENT *e = Encapsulated(ds, 3, {{}, kSoi, kTail, kSoi});
    Bytes joined = kSoi;
    joined.insert(joined.end(), kTail.begin(), kTail.end());
    EXPECT_EQ(Frame(ds, e, 0), joined);
    EXPECT_EQ(Frame(ds, e, 1), kSoi);
    // A buffer smaller than the frame gets what fits, nothing more.
    uint32_t size = 8;
    Bytes part(16, 0xEE);
    // The frame has 10 bytes and the caller allows 8. Byte 8 keeping its EE proves that nothing
    // was written past the limit, although the vector itself is longer.
    ASSERT_EQ(ds.GetFrameBinaryData(e, 0, part.data(), &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(part[8], 0xEE);
    // JPEG-LS frames are not handed out.
    VDicomDS ls;
    Attributes(ls, 2, 2, 8);
    _DICOMELEMENT *x = Encapsulated(ls, 4, {{}, kSoi});
    EXPECT_EQ(ls.GetFrameBinaryData(x, 0, nullptr, &size), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
}

TEST(EncapsulatedFrames, ChildThatIsNoItemOfDefinedLength) {
    VDicomDS ds;
    Attributes(ds, 2, 2, 8);
    _DICOMELEMENT *e = Encapsulated(ds, 2, {{}, kSoi});
    ASSERT_NE(ds.InsertElement(e, 1, kItem, 0, 1, DICOM_APPEND), nullptr);  // an item of undefined length
    _DICOMIMAGE image;
    // One child of undefined length spoils the whole element. The good fragment before it is not
    // counted either, so callers never see part of a damaged image.
    EXPECT_EQ(ds.GetInfoImage(e, &image, 0), DICOM_RESULT_BAD_IMAGE);
    EXPECT_EQ(ds.GetCountImage(e), 0u);
}

TEST(EncapsulatedFrames, RefreshWritesOneEntryPerFrame) {
    VDicomDS ds;
    Attributes(ds, 2, 2, 8);
    SetNumber(ds, 0x00280008, 3);
    _DICOMELEMENT *e = Encapsulated(ds, 2, {{}, kSoi, kTail, kSoi, kTail, kTail, kSoi});
    // The table starts out empty and the frames are found by their markers; this call writes down
    // what was found so that later lookups need not search.
    ASSERT_EQ(d::RefreshImage(ds, e), 0);
    _DICOMELEMENT *table = ds.GetChildElement(e, 1);
    ASSERT_EQ(table->length, 12u);
    Bytes bytes(12);
    // The frames have two, three and one fragments: the second starts at 14 + 12 = 26 and the
    // third at 26 + 14 + 12 + 12 = 64.
    ds.GetBinaryValue(table, bytes.data(), 12);
    // Fragment items are 8 + 6 and 8 + 4 bytes long.
    EXPECT_EQ(bytes, Table({0, 26, 64}));
    _DICOMFRAMELOCATION where;
    ASSERT_EQ(ds.GetFrameLocation(e, 1, &where), 0);
    // The lookup now reports the table as its source, which shows that the entries written are
    // accepted and give the same division.
    EXPECT_EQ(where.source, uint32_t(DICOM_FRAMES_BASIC_OFFSET_TABLE));
    EXPECT_EQ(where.items, 3u);
    // Not Pixel Data, and an element left without fragments.
    EXPECT_EQ(d::RefreshImage(ds, table), DICOM_RESULT_BAD_PARAMETER);
    VDicomDS empty;
    Attributes(empty, 2, 2, 8);
    _DICOMELEMENT *none = Encapsulated(empty, 2, {{}});
    // An element with a table but no fragments has no image left. It is removed and the call still
    // succeeds, so the pointer to it must not be used afterwards.
    ASSERT_EQ(d::RefreshImage(empty, none), 0);
    EXPECT_EQ(empty.FindFirstElement(nullptr, kPixelData, 1), nullptr);
    // A lone fragment is kept, with an empty table put in front.
    VDicomDS lone;
    Attributes(lone, 2, 2, 8);
    _DICOMELEMENT *one = Encapsulated(lone, 2, {kSoi});
    ASSERT_EQ(d::RefreshImage(lone, one), 0);
    // Without the new table in front, the fragment would sit in the place where a table is
    // expected.
    ASSERT_EQ(lone.GetCountImage(one), 1u);
    EXPECT_EQ(Frame(lone, one, 0), kSoi);
}

TEST(EncapsulatedFrames, DeleteAndInsert) {
    VDicomDS ds;
    Attributes(ds, 2, 2, 8);
    SetNumber(ds, 0x00280008, 3);
    // Differs from kSoi in its marker and its data, so the test can tell that frame 0 went and
    // this one moved into its place, rather than the last one being cut.
    const Bytes second = {0xFF, 0xD8, 0xFF, 0xDB, 2, 2};
    _DICOMELEMENT *e = Encapsulated(ds, 2, {{}, kSoi, kTail, second, kTail, kSoi, kTail});
    ASSERT_EQ(ds.DeleteImage(e, 0, 1), 0);
    ASSERT_EQ(ds.GetCountImage(e), 2u);
    Bytes joined = second;
    joined.insert(joined.end(), kTail.begin(), kTail.end());
    EXPECT_EQ(Frame(ds, e, 0), joined);
    int32_t frames = 0;
    ds.FindGetValue(nullptr, 0x00280008, &frames, 0, 1, DICOM_VALUE_LONG);
    EXPECT_EQ(frames, 2);
    // Native bytes cannot join compressed frames; nothing is lost.
    const Bytes raw(4, 1);
    EXPECT_EQ(ds.InsertUncompressedFrame(e, raw.data(), 4, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(V_DicomInsertUncompressedFrame(&ds, e, raw.data(), 4, 0), 0u);
    EXPECT_EQ(ds.GetCountImage(e), 2u);
    EXPECT_EQ(Frame(ds, e, 0), joined);
}

TEST(ImageCount, WholeSetAndForeignElements) {
    VDicomDS ds;
    Attributes(ds, 1, 2, 8);
    // An icon image in a sequence item (PS3.3 C.7.6.1.1.6) with its own attributes.
    _DICOMELEMENT *icon = ds.InsertElement(nullptr, 0, 0x00880200u, DICOM_VR_CODE('S', 'Q'), 1, 0);
    _DICOMELEMENT *item = ds.InsertElement(icon, 1, kItem, 0, 1, DICOM_APPEND);
    _DICOMELEMENT *nested = ds.InsertElement(item, 1, kPixelData, kOB, 0, 0);
    ASSERT_NE(nested, nullptr);
    // Passing the nested Pixel Data as the level puts these attributes into the icon's item. Its 1
    // x 1 size then differs from the 1 x 2 of the top level, and a lookup at the wrong level would
    // give another count.
    Attributes(ds, 1, 1, 8, 1, "MONOCHROME2", nested);
    const Bytes three = {1, 2, 3};
    ds.SetBinaryValue(nested, three.data(), 3);
    _DICOMELEMENT *top = Native(ds, Bytes(6), kOB);
    EXPECT_EQ(ds.GetCountImage(nested), 3u);
    EXPECT_EQ(ds.GetCountImage(top), 3u);
    // A null element means the whole set, nested images included: three icon frames and three at
    // the top.
    EXPECT_EQ(ds.GetCountImage(nullptr), 6u);
    // Set-wide deletion: frame 4 is the top-level element's frame 1.
    ASSERT_EQ(ds.DeleteImage(nullptr, 4, 1), 0);
    EXPECT_EQ(ds.GetCountImage(nested), 3u);
    EXPECT_EQ(ds.GetCountImage(top), 2u);

    VDicomDS other;
    Attributes(other, 1, 2, 8);
    _DICOMELEMENT *foreign = Native(other, Bytes(2), kOB);
    EXPECT_EQ(ds.GetCountImage(foreign), 0u);
    // Static because the callback below is a lambda without captures, as a plain function pointer
    // requires, and can reach no local variable.
    static uint32_t reported = 0;
    ds.SetDebugDS([](_DICOMELEMENT *, unsigned short code, void *) -> unsigned int { return reported = code; }, nullptr);
    _DICOMIMAGE image;
    EXPECT_EQ(ds.GetInfoImage(foreign, &image, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(reported, uint32_t(DICOM_DEBUG_FOREIGN_ELEMENT));
    // An element of another set is refused before anything changes; the count taken through its
    // own set confirms it.
    EXPECT_EQ(ds.DeleteImage(foreign, 0, 1), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(other.GetCountImage(foreign), 1u);
}

TEST(Palettes, PlainAndSegmentedData) {
    struct Case {
        const char *name;
        int entries;
        uint32_t bits;
    } cases[] = {{"256 entries", 256, 8}, {"4096 entries", 4096, 24}};
    for (const Case &c : cases) {
        VDicomDS ds;
        Attributes(ds, 1, 1, 16, 1, "PALETTE COLOR");
        for (uint32_t colour = 0; colour < 3; ++colour) {
            // The descriptor holds the number of entries, the first value mapped and the bits per
            // entry.
            const int32_t descriptor[3] = {c.entries, 0, 16};
            ds.FindSetValue(nullptr, 0x00281101u + colour, descriptor, 3, DICOM_VALUE_LONG);
            std::vector<short> data(size_t(c.entries));
            // Scales each colour differently, so a mix-up shows: entry 100 is 100 in red, 200 in
            // green and 300 in blue.
            for (int i = 0; i < c.entries; ++i) data[size_t(i)] = short(i * (colour + 1));
            ds.FindSetValue(nullptr, 0x00281201u + colour, data.data(), uint32_t(data.size()), DICOM_VALUE_SHORT);
        }
        _DICOMELEMENT *e = Native(ds, Bytes(2));
        _IMAGEINFO info;
        ASSERT_EQ(d::ReadInfoImage(ds, e, 0, true, &info), 0) << c.name;
        // A palette of 256 entries keeps an 8-bit image, while 4096 entries cannot be indexed by a
        // byte and lead to 24 bits.
        EXPECT_EQ(info.bitsPerPixel, c.bits) << c.name;
        EXPECT_EQ(info.paletteEntries, uint32_t(c.entries));
        ASSERT_NE(info.blueData, nullptr);
        EXPECT_EQ(info.blueData[100], 300);
        // Releases the palette arrays and clears the pointers, so the record does not keep
        // addresses of freed memory.
        d::FreeInfoImage(&info);
        EXPECT_EQ(info.redData, nullptr);
    }
    // Segmented data for all three colours, and descriptors of 8 bits refused.
    for (uint32_t bits : {16u, 8u}) {
        VDicomDS ds;
        Attributes(ds, 1, 1, 8, 1, "PALETTE COLOR");
        // The first segment gives two values as they are. The second adds two values on a line
        // from the last one, 20, to 40, so 30 and 40 complete the four entries the descriptor
        // announces.
        const short segments[] = {0, 2, 10, 20, 1, 2, 40};  // discrete 10 20, linear to 40
        for (uint32_t colour = 0; colour < 3; ++colour) {
            const int32_t descriptor[3] = {4, 0, int32_t(bits)};
            ds.FindSetValue(nullptr, 0x00281101u + colour, descriptor, 3, DICOM_VALUE_LONG);
            _DICOMELEMENT *s = ds.InsertElement(nullptr, 0, 0x00281221u + colour, kOW, 0, 0);
            ds.SetShortValue(s, segments, 7);
        }
        _DICOMELEMENT *e = Native(ds, Bytes(2));
        _IMAGEINFO info;
        const unsigned short result = d::ReadInfoImage(ds, e, 0, true, &info);
        if (bits == 16) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(std::vector<int>(info.greenData, info.greenData + 4), (std::vector<int>{10, 20, 30, 40}));
        } else {
            EXPECT_EQ(result, DICOM_RESULT_BAD_VALUE);
            EXPECT_EQ(info.redData, nullptr);
        }
        // Called after the refusal too, so releasing a record without palette data has to work.
        d::FreeInfoImage(&info);
    }
}

// Linear segments start from the value before them: four steps from 100 to 200 add 25 each.
// Indirect ones repeat earlier segments, named by a count and a byte offset, low word first.
// Offset 14 is just past the seven words of its input and is refused, and so is an indirect
// segment that leads to another, which could otherwise repeat itself without end.
TEST(Palettes, SegmentExpansion) {
    struct Case {
        const char *name;
        std::vector<uint16_t> input;
        uint32_t entries;
        unsigned short result;
        std::vector<uint16_t> output;
    } cases[] = {
        {"discrete", {0, 3, 5, 6, 7}, 3, 0, {5, 6, 7}},
        {"discrete cut at the entries", {0, 3, 5, 6, 7}, 2, 0, {5, 6}},
        {"linear from the last value", {0, 1, 100, 1, 4, 200}, 5, 0, {100, 125, 150, 175, 200}},
        {"linear falling", {0, 1, 200, 1, 2, 100}, 3, 0, {200, 150, 100}},
        // Indirect: two segments found at byte offset 0 (the first two).
        {"indirect", {0, 1, 7, 1, 1, 9, 2, 2, 0, 0}, 4, 0, {7, 9, 7, 9}},
        {"indirect with a 32-bit offset", {0, 1, 7, 2, 1, 0, 0}, 2, 0, {7, 7}},
        {"unknown opcode", {0, 1, 7, 3, 1}, 4, DICOM_RESULT_BAD_ITEM, {}},
        {"indirect off the end", {0, 1, 7, 2, 1, 14, 0}, 4, DICOM_RESULT_BAD_PARAMETER, {}},
        {"indirect to an indirect", {2, 1, 0, 0}, 4, DICOM_RESULT_BAD_ITEM, {}},
    };
    for (const Case &c : cases) {
        // Filled with a value that no row expects, so an entry the expansion leaves unwritten
        // fails the comparison.
        std::vector<uint16_t> out(c.entries, 0xEEEE);
        EXPECT_EQ(d::ExpandSegmentedPalette(c.input.data(), uint32_t(c.input.size()), out.data(), c.entries), c.result)
            << c.name;
        if (!c.result) EXPECT_EQ(out, c.output) << c.name;
    }
}

TEST(SetInfoImage, AttributesFromBitmaps) {
    struct_VARO_Bitmap b;
    std::memset(&b, 0, sizeof b);
    ASSERT_EQ(VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, 3, 2, 16, VARO_ORDER_GREY), VARO_OK);
    b.flags |= VARO_BITMAP_SIGNED;
    // Bits 0 to 11 inside 16 allocated ones must come out as 12 stored bits. The frame size still
    // counts whole words: 3 x 2 x 2 = 12 bytes.
    b.lowBit = 0;
    b.highBit = 11;
    b.minValue = b.maxValue = -7;  // a flat image
    {
        VDicomDS ds;
        _IMAGEINFO info;
        ASSERT_EQ(d::SetInfoImage(ds, nullptr, &info, &b, DICOM_PHOTOMETRIC_MONOCHROME2, true, 0), 0);
        EXPECT_EQ(info.bitsAllocated, 16u);
        EXPECT_EQ(info.bitsStored, 12u);
        EXPECT_EQ(info.pixelRepresentation, 1u);
        EXPECT_EQ(info.frameSize, 12u);
        double width = 0;
        ASSERT_EQ(ds.FindGetValue(nullptr, 0x00281051, &width, 0, 1, DICOM_VALUE_DOUBLE), 1u);
        // Both extremes are -7, so their difference would give a window width of 0, which could
        // not be used to scale grey values.
        EXPECT_EQ(width, 1.0);  // never 0
        int32_t smallest = 0;
        ds.FindGetValue(nullptr, 0x00280106, &smallest, 0, 1, DICOM_VALUE_LONG);
        EXPECT_EQ(smallest, -7);
        // Planar Configuration has a meaning only with more than one sample per pixel, so a grey
        // image must not carry it.
        EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00280006, 1), nullptr);
        char text[32] = {};
        ds.FindGetValue(nullptr, 0x00280004, text, 0, 31, DICOM_VALUE_CHAR);
        EXPECT_STREQ(text, "MONOCHROME2");
    }
    // The first bitmap is freed before the same record is allocated again; otherwise its memory
    // would be lost.
    VARO_FreeBitmap(&b);
    ASSERT_EQ(VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, 2, 2, 8, 0), VARO_OK);
    // The members are in the order blue, green, red, so the third one makes this entry pure red.
    const VARO_RGBQUAD red = {0, 0, 255, 0};
    VARO_SetBitmapPalette(&b, 1, 1, &red);
    {
        VDicomDS ds;
        _IMAGEINFO info;
        ASSERT_EQ(d::SetInfoImage(ds, nullptr, &info, &b, DICOM_PHOTOMETRIC_PALETTE_COLOR, true, 0), 0);
        int32_t descriptor[3] = {};
        ASSERT_EQ(ds.FindGetValue(nullptr, 0x00281101, descriptor, 0, 3, DICOM_VALUE_LONG), 3u);
        // All 256 entries of the 8-bit bitmap are written, not just the one set here, and each has
        // 16 bits.
        EXPECT_EQ(descriptor[0], 256);
        EXPECT_EQ(descriptor[2], 16);
        int32_t redData[2] = {};
        ds.FindGetValue(nullptr, 0x00281201, redData, 0, 2, DICOM_VALUE_LONG);
        // Palette values are widened from 8 to 16 bits so that full intensity stays full: 255 x
        // 257 = 65535, where a plain shift would stop at 65280.
        EXPECT_EQ(redData[1], 65535);
        // A window applies to grey values, so none is written for a palette image.
        EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00281050, 1), nullptr);
    }
    VARO_FreeBitmap(&b);
}

}  // namespace
