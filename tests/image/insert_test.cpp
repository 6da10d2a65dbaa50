// Inserting bitmaps as frames: round trips through every compression, the
// transfer syntax and attribute rules, the multi-frame attributes and the
// offset table, the keep flag, the JPEG 2000 options, and failures (a
// callback that stops, an encoder that fails through the module registry)
// that must leave the set as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "dataset/internals.h"
#include "foundation/modules.h"
#include "platform/codecs/filters.h"
#include "platform/codecs/jpeg_codec.h"
#include "vdicom/dataset.h"

namespace {

// Group 7FE0 in the high 16 bits and element 0010 in the low 16, as in the other tags written as
// numbers here.
constexpr uint32_t kPixelData = 0x7FE00010u;
using Bytes = std::vector<uint8_t>;

// Owns its pixels and frees them at the end of its scope. It must not be copied, as both copies
// would free the same memory.
struct Bitmap {
    struct_VARO_Bitmap b{};
    // An empty bitmap, used as the target of a load, which gives it its size and pixels.
    Bitmap() { VARO_InitBitmap(&b, VARO_BITMAP_SIZE, 0, 0, 0); }
    Bitmap(int w, int h, int bits) {
        VARO_InitBitmap(&b, VARO_BITMAP_SIZE, 0, 0, 0);
        // 24 and 1 bits take BGR, 16 bits GREY, and 8 bits no order.
        const int order = bits == 24 || bits == 1 ? VARO_ORDER_BGR : bits > 8 ? VARO_ORDER_GREY : VARO_ORDER_NONE;
        EXPECT_EQ(VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, w, h, bits, order), VARO_OK);
    }
    ~Bitmap() { VARO_FreeBitmap(&b); }
    // Returns the whole line with its padding. Comparisons of images go through Pixels, which
    // leaves the padding out.
    Bytes Row(int y) const {
        Bytes row(size_t(b.bytesPerLine));
        EXPECT_EQ(VARO_GetBitmapRow(&b, row.data(), y, b.bytesPerLine), b.bytesPerLine);
        return row;
    }
    // A row shorter than the line is filled up with zeros, so callers pass just the bytes that
    // matter, such as two bytes for nine 1-bit pixels.
    void Put(int y, const Bytes &row) {
        Bytes padded = row;
        padded.resize(size_t(b.bytesPerLine), 0);
        EXPECT_EQ(VARO_PutBitmapRow(&b, padded.data(), y, b.bytesPerLine), b.bytesPerLine);
    }
    // Every pixel row's used bytes.
    Bytes Pixels() const {
        Bytes all;
        // Used bytes per row: nine 1-bit pixels take (9 + 7) / 8 = 2, thirteen 16-bit pixels take
        // 26. Padding bytes carry no image and could differ between equal images.
        const int used = b.bitsPerPixel == 1 ? (b.width + 7) / 8 : b.width * ((b.bitsPerPixel + 7) / 8);
        for (int y = 0; y < b.height; ++y) {
            Bytes r = Row(y);
            all.insert(all.end(), r.begin(), r.begin() + used);
        }
        return all;
    }
};

// A smooth pattern with texture: grey values within bits, or colour.
void Fill(Bitmap &bm, int bits, int seed = 0) {
    // The value is shifted left by bits - 8, so bits must be at least 8. With 12 bits the largest
    // possible value is (255 << 4) + 6 = 4086, still below 4096. The seed moves the pattern, which
    // lets tests tell frames apart.
    const int w = bm.b.width, h = bm.b.height;
    for (int y = 0; y < h; ++y) {
        Bytes row;
        for (int x = 0; x < w; ++x) {
            // Gentle slopes (the lossy codecs' home ground) with a little
            // texture; below 2^bits for the sizes the tests use.
            const int v = (((x * 9 + y * 13 + seed * 5) & 255) << (bits - 8)) + (x * y) % 7;
            if (bm.b.bitsPerPixel == 24) {
                // Colour rows ignore bits, and the seed changes just the first of the three bytes.
                row.push_back(uint8_t(x * 9 + seed));
                row.push_back(uint8_t(y * 13));
                row.push_back(uint8_t((x + y) * 5));
            } else if (bm.b.bitsPerPixel == 8) {
                row.push_back(uint8_t(v));
            } else {
                // Low byte first, the order in which the round trip test puts 16-bit samples
                // together again.
                row.push_back(uint8_t(v));
                row.push_back(uint8_t(v >> 8));
            }
        }
        bm.Put(y, row);
    }
    // Declares the significant bits and the full range they allow, not the range the pixels really
    // have. Tests that depend on the range overwrite minValue and maxValue afterwards.
    if (bm.b.bitsPerPixel == 16) {
        bm.b.lowBit = 0;
        bm.b.highBit = bits - 1;
        bm.b.minValue = 0;
        bm.b.maxValue = (1 << bits) - 1;
    }
}

std::string Text(VDicomDS &ds, uint32_t tag, _DICOMELEMENT *level = nullptr) {
    _DICOMELEMENT *e = ds.FindFirstElement(level, tag, 1);
    if (!e) return "<none>";
    const char *t = ds.GetStringValue(e, 0, 1);
    return t ? t : "";
}

// Returns -1 when there is no value, which tests use to check that an attribute is absent. It
// therefore cannot tell a missing value from a stored -1.
int32_t Number(VDicomDS &ds, uint32_t tag) {
    int32_t v = -1;
    return ds.FindGetValue(nullptr, tag, &v, 0, 1, DICOM_VALUE_LONG) ? v : -1;
}

std::string Syntax(VDicomDS &ds) { return Text(ds, 0x00020010); }

// Frames count from 0. The null first argument addresses the image of the set itself and not one
// inside a sequence item.
unsigned short Load(VDicomDS &ds, Bitmap &bm, uint32_t frame = 0) {
    return ds.GetImage(nullptr, &bm.b, VARO_BITMAP_SIZE, frame, 0, 0, 0, nullptr, nullptr);
}

// Replaces the frames of the set, where Insert adds one. With bits at 0 the depth follows from the
// bitmap and the compression, as the tests on Bits Stored show.
unsigned short Set(VDicomDS &ds, Bitmap &bm, int compression, int photometric, int bits = 0, int quality = 90,
                   unsigned flags = 0) {
    return ds.SetImage(nullptr, &bm.b, compression, photometric, bits, quality, flags, nullptr, nullptr);
}

unsigned short Insert(VDicomDS &ds, Bitmap &bm, uint32_t index, int compression, int photometric) {
    return ds.InsertImage(nullptr, &bm.b, index, compression, photometric, 0, 90, 0, nullptr, nullptr);
}

// The whole set as the bytes it would be written as, to compare states.
Bytes Serialised(VDicomDS &ds) {
    // mkstemp replaces the X characters in place and creates the file, so the array must be
    // writable. The descriptor is closed because SaveDS works with the path.
    char path[] = "/tmp/vdicom_insert_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ds.SaveDS(path, 0), 0);
    Bytes out;
    if (FILE *f = std::fopen(path, "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
        std::fclose(f);
    }
    std::remove(path);
    return out;
}

// Returns the frame as it is stored, so for a compressed set the encoded stream. The first call,
// without a buffer, yields the size for the second.
Bytes Stored(VDicomDS &ds, uint32_t frame) {
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
    uint32_t size = 0;
    EXPECT_EQ(ds.GetFrameBinaryData(pixels, int(frame), nullptr, &size), 0);
    Bytes out(size);
    EXPECT_EQ(ds.GetFrameBinaryData(pixels, int(frame), out.data(), &size), 0);
    return out;
}

// ---- Round trips ---------------------------------------------------------

struct RoundTrip {
    const char *name;
    // 0 is native, 1 RLE, 2 lossless JPEG, 3 lossy JPEG, 6 lossless and 7 lossy JPEG 2000, as the
    // syntaxes in the table below show.
    int compression;
    int bits;         // of the bitmap (significant bits for 16)
    int bitmapDepth;  // 8, 16 or 24
    // 0 asks for MONOCHROME1, 1 for MONOCHROME2, 2 for PALETTE COLOR and 3 for colour.
    int photometric;
    // Otherwise the largest root mean square error, in units of the sample: 160 for 12-bit samples
    // is about 4 percent of 4095.
    int tolerance;    // 0: exact
    const char *syntax;
};

class InsertRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(InsertRoundTrip, ReadsBackTheSamePixels) {
    const RoundTrip &t = GetParam();
    VDicomDS ds;
    // 13 x 7 is awkward on purpose of the checks: 8-bit grey gives 91 bytes, an odd count although
    // DICOM values have even length, and neither side fills whole 8 x 8 JPEG blocks.
    Bitmap in(13, 7, t.bitmapDepth);
    Fill(in, t.bits);
    ASSERT_EQ(Set(ds, in, t.compression, t.photometric), 0);
    EXPECT_EQ(Syntax(ds), t.syntax);
    EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
    Bitmap out;
    ASSERT_EQ(Load(ds, out), 0);
    ASSERT_EQ(out.b.width, 13);
    ASSERT_EQ(out.b.height, 7);
    const Bytes a = in.Pixels(), b = out.Pixels();
    ASSERT_EQ(a.size(), b.size());
    if (t.tolerance == 0) {
        EXPECT_EQ(a, b);
    } else {
        // 16-bit samples are compared as numbers and not byte by byte: 255 and 256 differ by 1,
        // but both of their bytes differ strongly.
        const int step = t.bitmapDepth == 16 ? 2 : 1;
        // Root mean square error of the samples.
        double sum = 0;
        size_t n = 0;
        for (size_t i = 0; i + step <= a.size(); i += step, ++n) {
            // The shift binds tighter than the or, so each value is low byte | (high byte << 8).
            const int va = step == 2 ? a[i] | a[i + 1] << 8 : a[i], vb = step == 2 ? b[i] | b[i + 1] << 8 : b[i];
            sum += double(va - vb) * (va - vb);
        }
        EXPECT_LE(std::sqrt(sum / double(n)), t.tolerance);
    }
}

// The syntax depends on depth as well as on compression: lossy JPEG is 4.50 for 8-bit samples and
// 4.51 for 12-bit ones. The name becomes part of the test name, so it must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Compressions, InsertRoundTrip,
    ::testing::Values(RoundTrip{"NativeGrey8", 0, 8, 8, 1, 0, "1.2.840.10008.1.2.1"},
                      RoundTrip{"NativeGrey12", 0, 12, 16, 1, 0, "1.2.840.10008.1.2.1"},
                      RoundTrip{"NativeRgb", 0, 8, 24, 3, 0, "1.2.840.10008.1.2.1"},
                      RoundTrip{"RleGrey8", 1, 8, 8, 1, 0, "1.2.840.10008.1.2.5"},
                      RoundTrip{"RleGrey16", 1, 16, 16, 1, 0, "1.2.840.10008.1.2.5"},
                      RoundTrip{"RleRgb", 1, 8, 24, 3, 0, "1.2.840.10008.1.2.5"},
                      RoundTrip{"JpegLosslessGrey8", 2, 8, 8, 1, 0, "1.2.840.10008.1.2.4.70"},
                      RoundTrip{"JpegLosslessGrey16", 2, 16, 16, 1, 0, "1.2.840.10008.1.2.4.70"},
                      RoundTrip{"JpegLosslessRgb", 2, 8, 24, 3, 0, "1.2.840.10008.1.2.4.70"},
                      RoundTrip{"J2kLosslessGrey8", 6, 8, 8, 1, 0, "1.2.840.10008.1.2.4.90"},
                      RoundTrip{"J2kLosslessGrey16", 6, 16, 16, 1, 0, "1.2.840.10008.1.2.4.90"},
                      RoundTrip{"J2kLosslessRgb", 6, 8, 24, 3, 0, "1.2.840.10008.1.2.4.90"},
                      RoundTrip{"JpegLossyGrey8", 3, 8, 8, 1, 12, "1.2.840.10008.1.2.4.50"},
                      RoundTrip{"JpegLossyGrey12", 3, 12, 16, 1, 160, "1.2.840.10008.1.2.4.51"},
                      RoundTrip{"JpegLossyRgb", 3, 8, 24, 3, 12, "1.2.840.10008.1.2.4.50"},
                      RoundTrip{"J2kLossyGrey8", 7, 8, 8, 1, 12, "1.2.840.10008.1.2.4.91"},
                      RoundTrip{"J2kLossyRgb", 7, 8, 24, 3, 12, "1.2.840.10008.1.2.4.91"}),
    [](const ::testing::TestParamInfo<RoundTrip> &i) { return std::string(i.param.name); });

// ---- Edge cases ------------------------------------------------------------

TEST(InsertImage, SixteenBitGreyAsLossyJpegStoresTwelveBits) {
    VDicomDS ds;
    Bitmap in(8, 8, 16);
    Fill(in, 16);
    // Lossy JPEG holds at most 12 bits per sample in these syntaxes, so the 16-bit values are
    // reduced. Bits Stored becomes 12 and High Bit 11, while Bits Allocated stays 16.
    ASSERT_EQ(Set(ds, in, 3, 1), 0);
    EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.4.51");
    EXPECT_EQ(Number(ds, 0x00280101), 12);
    EXPECT_EQ(Number(ds, 0x00280102), 11);
    EXPECT_EQ(Number(ds, 0x00280100), 16);
    // Lossy Image Compression must be marked "01" once information has been lost.
    EXPECT_EQ(Text(ds, 0x00282110), "01");
    Bitmap out;
    ASSERT_EQ(Load(ds, out), 0);
    EXPECT_EQ(out.b.highBit, 11);
}

TEST(InsertImage, ImplicitSetWithRleAskedStoresNative) {
    // A set can be implicit by its flags or by its Transfer Syntax UID, and both must lead to the
    // same result.
    for (bool byFlags : {false, true}) {
        VDicomDS ds;
        if (byFlags) {
            vdicom::detail::DataSetAccess::Flags(ds) = DICOM_DS_IMPLICIT_VR | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_BARE;
        } else {
            const char uid[] = "1.2.840.10008.1.2";
            _DICOMELEMENT *ts = ds.InsertElement(nullptr, 0, 0x00020010, DICOM_VR_CODE('U', 'I'), 0, 0);
            // sizeof counts the closing NUL, which brings the 17 characters of the UID to the even
            // length that DICOM asks for.
            ASSERT_EQ(ds.SetBinaryValue(ts, uid, sizeof uid), 1u);
        }
        Bitmap in(4, 2, 8);
        Fill(in, 8);
        // Compressed pixel data needs an explicit VR syntax. The call succeeds all the same and
        // stores the 4 x 2 = 8 bytes natively, leaving the syntax of the set as it is.
        ASSERT_EQ(Set(ds, in, 1, 1), 0) << byFlags;
        EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2") << byFlags;
        _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(pixels->length, 8u);
        EXPECT_EQ(Stored(ds, 0), in.Pixels());
    }
}

TEST(InsertImage, BigEndianSetStoresNativeWords) {
    VDicomDS ds;
    vdicom::detail::DataSetAccess::Flags(ds) = DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR | DICOM_DS_META_INFORMATION;
    Bitmap in(5, 3, 16);
    Fill(in, 12);
    // Lossless JPEG is asked for, but the syntax of a big endian set wins and the words are stored
    // natively.
    ASSERT_EQ(Set(ds, in, 2, 1), 0);
    EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.2");
    Bitmap out;
    ASSERT_EQ(Load(ds, out), 0);
    EXPECT_EQ(out.Pixels(), in.Pixels());
    // Saved and read again, the words keep their values.
    char path[] = "/tmp/vdicom_insert_be_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Writing and reading involve a byte order of their own, so equal pixels in memory do not yet
    // prove that the file is right.
    ASSERT_EQ(ds.SaveDS(path, 0), 0);
    VDicomDS again;
    ASSERT_EQ(again.LoadDS(path, 0), 0);
    Bitmap reread;
    ASSERT_EQ(Load(again, reread), 0);
    EXPECT_EQ(reread.Pixels(), in.Pixels());
    std::remove(path);
}

// A native set of three 4 x 4 frames made by the inserts.
void ThreeFrames(VDicomDS &ds, int compression = 0) {
    // The seeds 0, 1 and 2 make each frame recognisable later. An ASSERT that fails here leaves
    // just this helper, not the test that called it.
    for (int i = 0; i < 3; ++i) {
        Bitmap f(4, 4, 8);
        Fill(f, 8, i);
        ASSERT_EQ(Insert(ds, f, DICOM_APPEND, compression, 1), 0);
    }
    ASSERT_EQ(ds.GetCountImage(nullptr), 3u);
}

TEST(InsertImage, IndexPastTheEndAppends) {
    for (int compression : {0, 1}) {
        VDicomDS ds;
        ThreeFrames(ds, compression);
        Bitmap f(4, 4, 8);
        Fill(f, 8, 9);
        // With three frames, index 10 does not leave a gap: the new frame becomes number 3 and
        // Number of Frames 4.
        ASSERT_EQ(Insert(ds, f, 10, compression, 1), 0);
        EXPECT_EQ(ds.GetCountImage(nullptr), 4u);
        EXPECT_EQ(Number(ds, 0x00280008), 4);
        Bitmap out;
        ASSERT_EQ(Load(ds, out, 3), 0);
        EXPECT_EQ(out.Pixels(), f.Pixels()) << compression;
    }
}

TEST(InsertImage, IntoTheMiddleKeepsTheOrderAndTheOffsetTable) {
    for (int compression : {0, 1, 2, 6}) {
        VDicomDS ds;
        ThreeFrames(ds, compression);
        Bitmap f(4, 4, 8);
        Fill(f, 8, 9);
        // The frames were filled with seeds 0, 1, 2. After inserting seed 9 at index 1 the order
        // must be 0, 9, 1, 2, which the loop below works out from the frame number.
        ASSERT_EQ(Insert(ds, f, 1, compression, 1), 0);
        ASSERT_EQ(ds.GetCountImage(nullptr), 4u);
        for (uint32_t frame = 0; frame < 4; ++frame) {
            Bitmap expected(4, 4, 8), out;
            Fill(expected, 8, frame == 1 ? 9 : frame == 0 ? 0 : int(frame) - 1);
            ASSERT_EQ(Load(ds, out, frame), 0);
            EXPECT_EQ(out.Pixels(), expected.Pixels()) << compression << " frame " << frame;
        }
        if (compression) {
            _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
            // In compressed pixel data the first item is the offset table, with one 32-bit offset
            // per frame, so 4 x 4 = 16 bytes.
            _DICOMELEMENT *table = ds.GetChildElement(pixels, 1);
            ASSERT_EQ(table->length, 16u);
            uint32_t offsets[4];
            ASSERT_EQ(ds.GetBinaryValue(table, offsets, 16), 1u);
            // Offsets count from the start of the first item after the table. An item takes 8
            // bytes for tag and length plus its content, so a first item of 74 bytes puts the
            // second at 82. The loop expects one item per frame.
            uint32_t position = 0, k = 0;
            for (_DICOMELEMENT *item = ds.GetNextElement(table, 1, 1); item; item = ds.GetNextElement(item, 1, 1)) {
                EXPECT_EQ(offsets[k++], position);
                EXPECT_EQ(item->length % 2, 0u);
                position += 8 + item->length;
            }
        }
    }
}

TEST(InsertImage, RleSegmentIsPaddedToEvenLength) {
    VDicomDS ds;
    Bitmap in(4, 2, 8);
    in.Put(0, {1, 1, 1, 2});
    in.Put(1, {3, 4, 5, 5});
    ASSERT_EQ(Set(ds, in, 1, 1), 0);
    const Bytes item = Stored(ds, 0);
    // 64 bytes of header, 9 bytes of coded pixels and one zero to make the length even.
    ASSERT_EQ(item.size(), 74u);
    Bytes header(64, 0);
    // The header holds 32-bit little endian words: the first says one segment, the second that it
    // starts at byte 64, directly after the header. The other words are zero.
    header[0] = 1;
    header[4] = 64;
    EXPECT_EQ(Bytes(item.begin(), item.begin() + 64), header);
    EXPECT_EQ(Bytes(item.begin() + 64, item.end()), (Bytes{0xFE, 0x01, 0x03, 0x02, 0x03, 0x04, 0x05, 0x00, 0x05, 0x00}));
}

TEST(InsertImage, OtherSizeIsResizedToTheFrames) {
    VDicomDS ds;
    ThreeFrames(ds);
    Bitmap big(8, 8, 8);
    Fill(big, 8);
    // The frames of a set share one Rows and one Columns value, so the 8 x 8 bitmap must be scaled
    // to 4 x 4 and the attributes must not change.
    ASSERT_EQ(Insert(ds, big, DICOM_APPEND, 0, 1), 0);
    EXPECT_EQ(ds.GetCountImage(nullptr), 4u);
    EXPECT_EQ(Number(ds, 0x00280010), 4);
    EXPECT_EQ(Number(ds, 0x00280011), 4);
    Bitmap out;
    ASSERT_EQ(Load(ds, out, 3), 0);
    EXPECT_EQ(out.b.width, 4);
    EXPECT_EQ(out.b.height, 4);
}

TEST(InsertImage, KeepFlagKeepsMonochrome1AndTheBits) {
    VDicomDS ds;
    Bitmap first(6, 5, 16);
    Fill(first, 10);
    // Fill sets highBit to 9, which is where the Bits Stored value of 10 comes from. Photometric 0
    // makes the set MONOCHROME1.
    ASSERT_EQ(Set(ds, first, 0, 0), 0);
    ASSERT_EQ(Text(ds, 0x00280004), "MONOCHROME1");
    ASSERT_EQ(Number(ds, 0x00280101), 10);
    // Set before the load, so the flag covers both reading the pixels and writing them back.
    ds.SetKeepPixelDataIntactFlag(1);
    EXPECT_EQ(ds.GetKeepPixelDataIntactFlag(), 1u);
    Bitmap raw;
    ASSERT_EQ(Load(ds, raw), 0);
    // Photometric 1 would normally make the set MONOCHROME2. With the flag on, the set keeps its
    // own interpretation and depth, and only the compression changes.
    ASSERT_EQ(ds.SetImage(nullptr, &raw.b, 2, 1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Syntax(ds), "1.2.840.10008.1.2.4.70");
    EXPECT_EQ(Text(ds, 0x00280004), "MONOCHROME1");
    EXPECT_EQ(Number(ds, 0x00280101), 10);
    EXPECT_EQ(Number(ds, 0x00280102), 9);
    EXPECT_EQ(Number(ds, 0x00280008), 1);
    Bitmap back;
    ASSERT_EQ(Load(ds, back), 0);
    EXPECT_EQ(back.Pixels(), first.Pixels());
    ds.SetKeepPixelDataIntactFlag(0);
    EXPECT_EQ(ds.GetKeepPixelDataIntactFlag(), 0u);
}

TEST(InsertImage, MultiFrameAttributes) {
    VDicomDS ds;
    const int32_t slices[] = {1, 2};
    // A vector with a value for each of two frames. It no longer fits once the set holds a single
    // frame, so the insert must remove it.
    ASSERT_NE(ds.FindSetValue(nullptr, 0x00540080, slices, 2, DICOM_VALUE_LONG), nullptr);
    Bitmap f(4, 4, 8);
    ASSERT_EQ(Insert(ds, f, 0, 0, 1), 0);
    EXPECT_EQ(Number(ds, 0x00280008), 1);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00540080, 1), nullptr);

    // PS3.3 A.8.3: the single bit secondary capture frames are paged.
    VDicomDS sc;
    const char uid[] = "1.2.840.10008.5.1.4.1.1.7.1";
    // Here the closing NUL is left out of the count, as the value is passed as characters.
    ASSERT_NE(sc.FindSetValue(nullptr, 0x00080016, uid, sizeof uid - 1, DICOM_VALUE_CHAR), nullptr);
    for (int i = 0; i < 3; ++i) {
        Bitmap page(9, 3, 1);
        Bytes row = {0xA5, 0x80};
        page.Put(0, row);
        ASSERT_EQ(Insert(sc, page, DICOM_APPEND, 0, 1), 0);
    }
    EXPECT_EQ(Number(sc, 0x00280008), 3);
    // The Frame Increment Pointer holds a tag as its value: it names the Page Number Vector
    // (0018,2001), read next, with pages counted from 1.
    EXPECT_EQ(Number(sc, 0x00280009), 0x00182001);
    int32_t pages[3] = {};
    ASSERT_EQ(sc.FindGetValue(nullptr, 0x00182001, pages, 0, 3, DICOM_VALUE_LONG), 3u);
    EXPECT_EQ(pages[0], 1);
    EXPECT_EQ(pages[2], 3);
    EXPECT_EQ(Number(sc, 0x00280100), 1);
    // One-bit frames follow each other bit by bit (PS3.5 8.1.1).
    _DICOMELEMENT *pixels = sc.FindFirstElement(nullptr, kPixelData, 1);
    EXPECT_EQ(pixels->length, 12u);  // 81 bits, even length
    Bitmap out;
    // Each frame has 9 x 3 = 27 bits, so frame 2 starts at bit 54, the seventh bit of byte 6.
    // Loading it has to shift bits and cannot copy bytes.
    ASSERT_EQ(Load(sc, out, 2), 0);
    EXPECT_EQ(out.Row(0)[0], 0xA5);
    // Just the top bit of the second byte belongs to the ninth pixel, so the rest is masked out.
    EXPECT_EQ(out.Row(0)[1] & 0x80, 0x80);
}

TEST(InsertImage, OneBitCompressedIsRefused) {
    VDicomDS ds;
    Bitmap page(9, 3, 1);
    EXPECT_EQ(Set(ds, page, 1, 1), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    Bitmap grey(9, 3, 8);
    // The bitmap has 8 bits, but the bits argument asks for 1, and this must be refused just like
    // a 1-bit bitmap.
    EXPECT_EQ(Set(ds, grey, 2, 1, 1), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, 1), nullptr);
}

TEST(InsertImage, ArgumentsRefused) {
    VDicomDS ds;
    Bitmap f(4, 4, 8);
    // 4 is no valid photometric value here, and 4 and 8 are no supported compressions.
    EXPECT_EQ(Set(ds, f, 0, 4), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(Set(ds, f, 4, 1), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    EXPECT_EQ(Set(ds, f, 8, 1), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    EXPECT_EQ(ds.SetImage(nullptr, nullptr, 0, 1, 0, 0, 0, nullptr, nullptr), DICOM_RESULT_NULL_STRUCT);
    _DICOMELEMENT *rows = ds.FindSetValue(nullptr, 0x00280010, nullptr, 0, DICOM_VALUE_LONG);
    ASSERT_NE(rows, nullptr);
    // The element handed over as the place for the pixels is Rows, not Pixel Data. The last check
    // makes sure that no refused call left a transfer syntax behind.
    EXPECT_EQ(ds.InsertImage(rows, &f.b, 0, 0, 1, 0, 0, 0, nullptr, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00020010, 1), nullptr);
}

TEST(InsertImage, ColourJpeg2000TakesTheColourTransform) {
    for (int compression : {6, 7}) {
        VDicomDS ds;
        Bitmap in(8, 8, 24);
        Fill(in, 8);
        ASSERT_EQ(Set(ds, in, compression, 3), 0);
        // The lossless codec uses the reversible transform and the lossy one the irreversible, and
        // the photometric interpretation must name the one used.
        EXPECT_EQ(Text(ds, 0x00280004), compression == 6 ? "YBR_RCT" : "YBR_ICT");
        _tagFILEJ2KOPTIONS options;
        ASSERT_EQ(ds.GetJ2KOptions(&options, sizeof options), 0);
        // Without the transform the components are coded as they are, so the label must be RGB.
        // The options stay with the set, so the next Set picks them up.
        options.colourTransform = 0;
        ASSERT_EQ(ds.SetJ2KOptions(&options), 0);
        ASSERT_EQ(Set(ds, in, compression, 3), 0);
        EXPECT_EQ(Text(ds, 0x00280004), "RGB");
        Bitmap out;
        ASSERT_EQ(Load(ds, out), 0);
        // Lossy pixels are not expected to match exactly, so only the lossless case is compared.
        if (compression == 6) EXPECT_EQ(out.Pixels(), in.Pixels());
    }
}

TEST(InsertImage, DisplaySettingsOfGreyImages) {
    VDicomDS ds;
    Bitmap in(8, 8, 16);
    Fill(in, 12);
    in.b.minValue = 100;
    in.b.maxValue = 3000;
    // The flag adds an identity rescale (slope 1, intercept 0) and one window to the image.
    ASSERT_EQ(Set(ds, in, 0, 1, 0, 0, DICOM_INSERT_DISPLAY), 0);
    EXPECT_EQ(Text(ds, 0x00281054), "UNSPECIFIED");
    // Both start with a value other than the expected one, so a read that succeeds without writing
    // them would be noticed.
    double slope = 0, intercept = 5;
    ASSERT_EQ(ds.FindGetValue(nullptr, 0x00281053, &slope, 0, 1, DICOM_VALUE_DOUBLE), 1u);
    ASSERT_EQ(ds.FindGetValue(nullptr, 0x00281052, &intercept, 0, 1, DICOM_VALUE_DOUBLE), 1u);
    EXPECT_EQ(slope, 1.0);
    EXPECT_EQ(intercept, 0.0);
    uint32_t windows = 0;
    ASSERT_EQ(ds.GetWindowCount(&windows), 0);
    EXPECT_EQ(windows, 1u);
    EXPECT_EQ(Text(ds, 0x00280004), "MONOCHROME2");
}

TEST(InsertImage, ValueRangeWrittenUnlessAskedNot) {
    for (unsigned flags : {0u, unsigned(DICOM_INSERT_NO_VALUE_RANGE)}) {
        VDicomDS ds;
        Bitmap in(8, 8, 16);
        Fill(in, 12);
        in.b.minValue = 10;
        in.b.maxValue = 2000;
        ASSERT_EQ(Set(ds, in, 0, 1, 0, 0, flags), 0);
        // -1 is what Number returns for a missing attribute. Otherwise the smallest and largest
        // pixel value are written, and a window centre halfway: (10 + 2000) / 2 = 1005.
        EXPECT_EQ(Number(ds, 0x00280106), flags ? -1 : 10);
        EXPECT_EQ(Number(ds, 0x00280107), flags ? -1 : 2000);
        EXPECT_EQ(Number(ds, 0x00281050), flags ? -1 : 1005);
    }
    // Quality 0 is the encoder's default, not the coarsest.
    VDicomDS coarse, usual;
    Bitmap in(16, 16, 24);
    Fill(in, 8);
    // Quality 2 is very coarse and gives a short stream. If 0 were taken literally, the stream
    // would be no longer than this one.
    ASSERT_EQ(Set(coarse, in, 3, 3, 0, 2), 0);
    ASSERT_EQ(Set(usual, in, 3, 3, 0, 0), 0);
    EXPECT_GT(Stored(usual, 0).size(), Stored(coarse, 0).size());
}

TEST(InsertImage, OverlaysOfTheBitmap) {
    Bitmap plane(8, 8, 1);
    plane.Put(0, {0xFF});
    plane.b.flags |= VARO_BITMAP_OVERLAY;
    OVERLAYATTRIBUTES a{};
    // The caller fills in the structure size before passing the structure on.
    a.uStructSize = DICOM_OVERLAY_ATTRIBUTES_SIZE;
    a.rows = 8;
    a.columns = 8;
    std::strcpy(a.type, "G");
    a.frames = 1;
    VDicomDS target;
    Bitmap grey(8, 8, 8);
    ASSERT_EQ(Set(target, grey, 0, 1), 0);
    ASSERT_EQ(target.SetOverlayAttributes(0, &a, 0), 0);
    ASSERT_EQ(target.SetOverlayBitmap(0, &plane.b, 0), 0);
    Bitmap loaded;
    // The flag makes the loaded bitmap carry the overlays with it, and the insert below takes them
    // from there. The new set receives no overlay by any other call.
    ASSERT_EQ(target.GetImage(nullptr, &loaded.b, VARO_BITMAP_SIZE, 0, 0, 0, DICOM_LOAD_OVERLAYS, nullptr, nullptr), 0);
    VDicomDS fresh;
    ASSERT_EQ(fresh.SetImage(nullptr, &loaded.b, 0, 1, 0, 0, DICOM_INSERT_OVERLAYS, nullptr, nullptr), 0);
    uint32_t count = 0;
    ASSERT_EQ(fresh.GetOverlayCount(&count), 0);
    EXPECT_EQ(count, 1u);
    Bitmap back;
    ASSERT_EQ(fresh.GetOverlayBitmap(0, &back.b, VARO_BITMAP_SIZE, 0), 0);
    EXPECT_EQ(back.Row(0)[0], 0xFF);
}

TEST(InsertImage, PaletteColourKeepsIndicesAndPalette) {
    VDicomDS ds;
    Bitmap in(6, 4, 8);
    VARO_RGBQUAD colours[256];
    // The three channels differ for an index such as 10, which gives blue 10, green 245 and red 5,
    // so exchanged channels would show up below.
    for (int i = 0; i < 256; ++i) colours[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    ASSERT_EQ(VARO_SetBitmapPalette(&in.b, 0, 256, colours), VARO_OK);
    Fill(in, 8);
    ASSERT_EQ(Set(ds, in, 1, 2), 0);
    EXPECT_EQ(Text(ds, 0x00280004), "PALETTE COLOR");
    Bitmap out;
    ASSERT_EQ(Load(ds, out), 0);
    // The pixels are indices into the palette. They must come back unchanged, since a neighbouring
    // index can stand for an entirely different colour.
    EXPECT_EQ(out.Pixels(), in.Pixels());
    VARO_RGBQUAD back[256];
    ASSERT_EQ(VARO_GetBitmapPalette(&out.b, 0, 256, back), VARO_OK);
    EXPECT_EQ(back[10].blue, 10);
    EXPECT_EQ(back[10].green, 245);
    EXPECT_EQ(back[10].red, 5);
    // PS3.3 C.7.6.3.1.5: no lossy compression of palette indices.
    VDicomDS lossy;
    EXPECT_EQ(Set(lossy, in, 7, 2), DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC);
    EXPECT_EQ(lossy.FindFirstElement(nullptr, 0x00280004, 1), nullptr);
}

TEST(InsertImage, SignedGreyRoundTrips) {
    for (int compression : {0, 1, 2, 6}) {
        VDicomDS ds;
        Bitmap in(9, 5, 16);
        for (int y = 0; y < 5; ++y) {
            Bytes row;
            for (int x = 0; x < 9; ++x) {
                // The values run from -1000 to 348, so both signs occur.
                const int16_t v = int16_t(-1000 + x * 150 + y * 37);
                row.push_back(uint8_t(v));
                // The cast to unsigned makes the shift bring in zeros instead of copies of the
                // sign bit.
                row.push_back(uint8_t(uint16_t(v) >> 8));
            }
            in.Put(y, row);
        }
        // Put copies raw bytes, so the sign has to be declared separately. It becomes Pixel
        // Representation 1 in the set.
        in.b.flags |= VARO_BITMAP_SIGNED;
        in.b.lowBit = 0;
        in.b.highBit = 15;
        in.b.minValue = -1000;
        in.b.maxValue = 500;
        ASSERT_EQ(Set(ds, in, compression, 1), 0) << compression;
        EXPECT_EQ(Number(ds, 0x00280103), 1);
        Bitmap out;
        ASSERT_EQ(Load(ds, out), 0);
        EXPECT_EQ(out.Pixels(), in.Pixels()) << compression;
    }
}

TEST(InsertImage, ViewPerspectiveIsTurnedToTopLeft) {
    VDicomDS ds;
    Bitmap in(3, 2, 8);
    in.Put(0, {1, 2, 3});
    in.Put(1, {4, 5, 6});
    in.b.viewPerspective = 4;  // shown flipped: row 0 at the bottom
    // Native frames are stored from the top row as displayed. Row 1 of the bitmap is shown on top,
    // so 4, 5, 6 come first.
    ASSERT_EQ(Set(ds, in, 0, 1), 0);
    EXPECT_EQ(Stored(ds, 0), (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST(InsertImage, LossyColourJpegIsLabelledAsItsStream) {
    for (unsigned flags : {0u, unsigned(DICOM_INSERT_JPEG_OPTION)}) {
        VDicomDS ds;
        Bitmap in(16, 8, 24);
        Fill(in, 8);
        ASSERT_EQ(Set(ds, in, 3, 3, 0, 90, flags), 0);
        const Bytes stream = Stored(ds, 0);
        vdicom::codecs::JpegInfo info;
        ASSERT_TRUE(bool(vdicom::codecs::JpegReadInfo(stream.data(), stream.size(), info, 8)));
        // The expected label is taken from the encoded stream itself and not from the flag, so the
        // test holds whichever colour form the encoder chose.
        const std::string expected = info.colour == vdicom::codecs::JpegColour::kRGB ? "RGB"
                                     : info.subsampled                                ? "YBR_FULL_422"
                                                                                      : "YBR_FULL";
        EXPECT_EQ(Text(ds, 0x00280004), expected) << flags;
        Bitmap out;
        ASSERT_EQ(Load(ds, out), 0);
        // Byte 5 is the third byte of the second pixel, which Fill sets to (1 + 3) * 5 = 20. An
        // error of up to 16 is allowed for the loss. A wrong label would lead to a wrong colour
        // conversion on loading.
        EXPECT_NEAR(out.Row(3)[5], in.Row(3)[5], 16) << flags;
    }
}

TEST(InsertImage, SetImageKeepsTheIconsPixels) {
    VDicomDS ds;
    // Builds an icon by hand: a sequence, an item in it, and in the item its own Rows, Columns,
    // Bits Allocated and Pixel Data.
    _DICOMELEMENT *icon = ds.InsertElement(nullptr, 0, 0x00880200, DICOM_VR_CODE('S', 'Q'), 1, 0);
    _DICOMELEMENT *item = ds.InsertElement(icon, 1, 0xFFFEE000, 0, 1, DICOM_APPEND);
    for (uint32_t tag : {0x00280010u, 0x00280011u}) {
        const int32_t two = 2;
        ASSERT_NE(ds.FindSetValue(ds.InsertElement(item, 1, tag, 0, 0, 0), tag, &two, 1, DICOM_VALUE_LONG), nullptr);
    }
    const int32_t eight = 8;
    ASSERT_NE(ds.FindSetValue(ds.InsertElement(item, 1, 0x00280100, 0, 0, 0), 0x00280100, &eight, 1, DICOM_VALUE_LONG),
              nullptr);
    _DICOMELEMENT *iconPixels = ds.InsertElement(item, 1, kPixelData, DICOM_VR_CODE('O', 'B'), 0, 0);
    ASSERT_EQ(ds.SetBinaryValue(iconPixels, "\1\2\3\4", 4), 1u);
    Bitmap in(4, 4, 8);
    // The set has Pixel Data inside the icon but none at the top level. The image must get a new
    // element there and not replace the icon's.
    ASSERT_EQ(Set(ds, in, 0, 1), 0);
    // The pointer taken before the call must still name an element of the set.
    EXPECT_TRUE(ds.ExistsElement(iconPixels));
    EXPECT_EQ(iconPixels->length, 4u);
    EXPECT_NE(ds.FindFirstElement(nullptr, kPixelData, 1), nullptr);
    // An icon of a compressed set stays native (PS3.3 F.7).
    VDicomDS rle;
    Bitmap big(4, 4, 8);
    ASSERT_EQ(Set(rle, big, 1, 1), 0);
    _DICOMELEMENT *sequence = rle.InsertElement(nullptr, 0, 0x00880200, DICOM_VR_CODE('S', 'Q'), 1, 0);
    _DICOMELEMENT *iconItem = rle.InsertElement(sequence, 1, 0xFFFEE000, 0, 1, DICOM_APPEND);
    _DICOMELEMENT *own = rle.InsertElement(iconItem, 1, kPixelData, DICOM_VR_CODE('O', 'B'), 0, 0);
    Bitmap small(2, 2, 8);
    small.Put(0, {7, 8});
    small.Put(1, {9, 10});
    // RLE is asked for, but the element passed in lies inside the icon item. Its 2 x 2 pixels are
    // stored as 4 plain bytes, and the syntax of the set remains RLE.
    ASSERT_EQ(rle.SetImage(own, &small.b, 1, 1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(own->length, 4u);
    EXPECT_EQ(Syntax(rle), "1.2.840.10008.1.2.5");
    Bitmap loaded;
    ASSERT_EQ(rle.GetImage(own, &loaded.b, VARO_BITMAP_SIZE, 0, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(loaded.Pixels(), small.Pixels());
}

// ---- Failures leave the set as it was -------------------------------------

int StopAtRow(struct_VARO_Bitmap *, unsigned char *, unsigned int row, unsigned int reserved, void *user) {
    EXPECT_EQ(reserved, 0u);
    ++*static_cast<int *>(user);
    return row == 2 ? 7 : 1;
}

// A plain 0 also stops, but it would read as success if passed on, so the caller must see
// DICOM_RESULT_CONVERSION_FAILED instead.
int StopWithZero(struct_VARO_Bitmap *, unsigned char *, unsigned int, unsigned int, void *) { return 0; }

TEST(InsertImageFailure, CallbackThatStops) {
    for (int compression : {0, 1, 2}) {
        VDicomDS ds;
        ThreeFrames(ds, compression);
        const Bytes before = Serialised(ds);
        Bitmap f(4, 4, 8);
        int rows = 0;
        EXPECT_EQ(ds.InsertImage(nullptr, &f.b, 1, compression, 1, 0, 0, 0, StopAtRow, &rows), 7);
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(Serialised(ds), before) << compression;
        // SetImage would replace the frames and possibly the syntax too, so far more has to be
        // restored than after a failed insert.
        EXPECT_EQ(ds.SetImage(nullptr, &f.b, 1, 1, 0, 0, 0, StopWithZero, nullptr), DICOM_RESULT_CONVERSION_FAILED);
        EXPECT_EQ(Serialised(ds), before) << compression;
    }
    VDicomDS empty;
    const Bytes before = Serialised(empty);
    Bitmap f(4, 4, 16);
    Fill(f, 12);
    int rows = 0;
    // On an empty set, undoing means removing what was created on the way: the size attributes,
    // the rescale values asked for by the flag, and the pixels.
    EXPECT_EQ(empty.SetImage(nullptr, &f.b, 2, 1, 0, 0, DICOM_INSERT_DISPLAY, StopAtRow, &rows), 7);
    EXPECT_EQ(empty.FindFirstElement(nullptr, kPixelData, 1), nullptr);
    EXPECT_EQ(empty.FindFirstElement(nullptr, 0x00280010, 1), nullptr);
    EXPECT_EQ(empty.FindFirstElement(nullptr, 0x00281052, 1), nullptr);
    EXPECT_EQ(Serialised(empty), before);
}

// CountingSave is called through a plain function pointer and gets no user data, so its state
// lives in these globals. FailingJpegEncoder sets them up, so just one such object may be alive at
// a time.
int g_saves = 0;
int g_failAt = 0;
vdicom::filters::SaveBufferFn g_realSave = nullptr;

// Passes calls on to the real encoder except for the chosen one, counted from 1. That call leaves
// five junk bytes in out, so a caller that stored the output despite the error would change the
// serialised set.
int CountingSave(const uint8_t *samples, uint64_t size, const vdicom::filters::FilterFrame *frame,
                 const vdicom::filters::FilterSave *save, std::vector<uint8_t> *out) {
    if (++g_saves == g_failAt) {
        out->assign(5, 0xAA);
        return vdicom::filters::kFilterCorrupt;
    }
    return g_realSave(samples, size, frame, save, out);
}

// Replaces the JPEG encoder by one that fails on its failAt-th call.
struct FailingJpegEncoder {
    // The table that was in force before, put back by the destructor.
    const vdicom::modules::Table *saved;
    vdicom::modules::Export exports[2];
    // The registry is given the address of this member, so the object must stay alive and in place
    // as long as its table is provided.
    vdicom::modules::Table table;
    explicit FailingJpegEncoder(int failAt) {
        namespace m = vdicom::modules;
        saved = m::Open(m::kCompressedFormatFilter);
        // Must be looked up before the new table is provided. Afterwards the same name leads to
        // CountingSave, which would call itself without end.
        g_realSave = reinterpret_cast<vdicom::filters::SaveBufferFn>(m::Find(saved, "fltSaveBuffer"));
        // Loading still goes to the real decoder, so just the encoding fails.
        exports[0] = {"fltLoadBuffer", m::Find(saved, "fltLoadBuffer")};
        exports[1] = {"fltSaveBuffer", reinterpret_cast<m::Function>(&CountingSave)};
        table = {exports, 2};
        g_saves = 0;
        g_failAt = failAt;
        m::Provide(m::kCompressedFormatFilter, &table);
    }
    ~FailingJpegEncoder() { vdicom::modules::Provide(vdicom::modules::kCompressedFormatFilter, saved); }
};

TEST(InsertImageFailure, EncoderThatFailsThroughTheRegistry) {
    VDicomDS ds;
    ThreeFrames(ds, 2);
    const Bytes before = Serialised(ds);
    Bitmap f(4, 4, 8);
    Fill(f, 8, 4);
    {
        // The block limits the failure to this one call. The real encoder is back before the set
        // is checked.
        FailingJpegEncoder failing(1);
        EXPECT_EQ(Insert(ds, f, 1, 2, 1), DICOM_RESULT_BAD_IMAGE);
    }
    EXPECT_EQ(Serialised(ds), before);
    EXPECT_EQ(ds.GetCountImage(nullptr), 3u);

    // SetImage over native frames: the old frames and syntax come back.
    VDicomDS native;
    ThreeFrames(native, 0);
    const Bytes nativeBefore = Serialised(native);
    {
        FailingJpegEncoder failing(1);
        // The set is native and lossless JPEG is asked for, so a failure halfway could leave the
        // syntax and the frames contradicting each other.
        EXPECT_EQ(Set(native, f, 2, 1), DICOM_RESULT_BAD_IMAGE);
    }
    EXPECT_EQ(Serialised(native), nativeBefore);
    Bitmap out;
    ASSERT_EQ(Load(native, out, 2), 0);

    // A list is all or nothing.
    VARO_BITMAPLIST *list = VARO_CreateBitmapList();
    for (int i = 0; i < 3; ++i) {
        // Freed at the end of each pass, while the list is used after the loop, so the list must
        // not depend on this object's pixels.
        Bitmap item(4, 4, 8);
        Fill(item, 8, i);
        ASSERT_EQ(VARO_AppendBitmapList(list, &item.b), VARO_OK);
    }
    {
        // The first two bitmaps are encoded successfully and the third fails, so frames that were
        // already done must be undone as well.
        FailingJpegEncoder failing(3);
        EXPECT_EQ(ds.InsertImageList(nullptr, list, 0, 2, 1, 0, 0, 0), DICOM_RESULT_BAD_IMAGE);
    }
    EXPECT_EQ(Serialised(ds), before);
    // The same list with the real encoder: inserting adds three frames to the three present, and
    // SetImageList then replaces all six by three.
    ASSERT_EQ(ds.InsertImageList(nullptr, list, 0, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(ds.GetCountImage(nullptr), 6u);
    ASSERT_EQ(ds.SetImageList(nullptr, list, 2, 1, 0, 0, 0), 0);
    EXPECT_EQ(ds.GetCountImage(nullptr), 3u);
    VARO_DestroyBitmapList(list);
}

TEST(InsertImageFailure, FiltersSwitchedOff) {
    namespace m = vdicom::modules;
    VDicomDS ds;
    Bitmap f(4, 4, 8);
    ASSERT_TRUE(m::SetEnabled(m::kCompressedFormatFilter, false));
    // An EXPECT, so that a failure still reaches the line that switches the module on again. With
    // an ASSERT the module would stay off for later tests.
    EXPECT_EQ(Set(ds, f, 2, 1), DICOM_RESULT_WRITE_FAILED);
    m::SetEnabled(m::kCompressedFormatFilter, true);
    ASSERT_TRUE(m::SetEnabled(m::kJpeg2000Filter, false));
    // The two filters report their absence differently: JPEG 2000 has a result of its own, while
    // the other gives a general write failure.
    EXPECT_EQ(Set(ds, f, 6, 1), DICOM_RESULT_J2K_FILTER_MISSING);
    m::SetEnabled(m::kJpeg2000Filter, true);
    EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, 1), nullptr);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00020010, 1), nullptr);
}

// ---- JPEG 2000 options --------------------------------------------------------

TEST(J2KOptions, DefaultsAndConstraints) {
    // Serves twice: its fields are checked against the expected defaults, and the cases below
    // start from copies of it.
    _tagFILEJ2KOPTIONS d;
    ASSERT_EQ(VDicomDS::GetDefaultJ2KOptions(&d, sizeof d), 0);
    EXPECT_EQ(d.uStructSize, DICOM_J2K_OPTIONS_SIZE);
    EXPECT_EQ(d.colourTransform, 1u);
    EXPECT_EQ(d.compressionControl, 3u);
    EXPECT_EQ(d.option16, 15.0f);
    EXPECT_EQ(d.option20, 10240u);
    EXPECT_EQ(d.tileWidth, 640u);
    EXPECT_EQ(d.tileHeight, 480u);
    EXPECT_EQ(d.options48[5], 1u);
    EXPECT_EQ(d.decompositionLevels, 5u);
    EXPECT_EQ(d.codeBlockWidth, 64u);
    EXPECT_EQ(d.guardBits, 2u);
    EXPECT_EQ(d.option100, 8u);
    EXPECT_EQ(d.option120, 0.5f);
    EXPECT_EQ(VDicomDS::GetDefaultJ2KOptions(nullptr, 140), -13);
    EXPECT_EQ(VDicomDS::GetDefaultJ2KOptions(&d, 0), -13);

    struct Case {
        const char *name;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*change)(_tagFILEJ2KOPTIONS &);
        bool accepted;
    };
    // The accepted and refused pairs mark the limits. Code block sides are powers of two of at
    // least 4 with an area of at most 4096: 4 x 1024 just fits, 128 x 64 = 8192 does not. With 5
    // levels a tile side needs 2^6 = 64. An image offset of 479 still lies in the first tile,
    // which is 480 high.
    const Case cases[] = {
        {"defaults", [](_tagFILEJ2KOPTIONS &) {}, true},
        {"code block 128 x 64", [](_tagFILEJ2KOPTIONS &o) { o.codeBlockWidth = 128; }, false},
        {"code block 64 x 32", [](_tagFILEJ2KOPTIONS &o) { o.codeBlockHeight = 32; }, true},
        {"code block 4 x 1024", [](_tagFILEJ2KOPTIONS &o) { o.codeBlockWidth = 4, o.codeBlockHeight = 1024; }, true},
        {"code block 2 wide", [](_tagFILEJ2KOPTIONS &o) { o.codeBlockWidth = 2; }, false},
        {"code block not a power", [](_tagFILEJ2KOPTIONS &o) { o.codeBlockWidth = 48; }, false},
        {"size 136", [](_tagFILEJ2KOPTIONS &o) { o.uStructSize = 136; }, false},
        {"compression control 4", [](_tagFILEJ2KOPTIONS &o) { o.compressionControl = 4; }, false},
        {"tile below 2^(levels+1)", [](_tagFILEJ2KOPTIONS &o) { o.tileWidth = 63; }, false},
        {"tile at 2^(levels+1)", [](_tagFILEJ2KOPTIONS &o) { o.tileWidth = 64, o.tileHeight = 64; }, true},
        {"levels 40", [](_tagFILEJ2KOPTIONS &o) { o.decompositionLevels = 40; }, false},
        {"tile offset past image offset", [](_tagFILEJ2KOPTIONS &o) { o.tileOffsetX = 1; }, false},
        {"image offset inside first tile", [](_tagFILEJ2KOPTIONS &o) { o.imageOffsetY = 479; }, true},
        {"image offset past first tile", [](_tagFILEJ2KOPTIONS &o) { o.imageOffsetY = 480; }, false},
        {"progression 4", [](_tagFILEJ2KOPTIONS &o) { o.progressionOrder = 4; }, true},
        {"progression 5", [](_tagFILEJ2KOPTIONS &o) { o.progressionOrder = 5; }, false},
        {"guard bits 8", [](_tagFILEJ2KOPTIONS &o) { o.guardBits = 8; }, false},
        {"option 96 2048", [](_tagFILEJ2KOPTIONS &o) { o.option96 = 2048; }, false},
        {"option 100 17", [](_tagFILEJ2KOPTIONS &o) { o.option100 = 17; }, false},
    };
    for (const Case &c : cases) {
        // A new set for each case, so options accepted earlier cannot hide that a later change was
        // kept by mistake.
        VDicomDS ds;
        _tagFILEJ2KOPTIONS o = d;
        c.change(o);
        o.option88 = 77;  // a word without constraint, to see what was kept
        EXPECT_EQ(ds.SetJ2KOptions(&o), c.accepted ? 0 : DICOM_RESULT_BAD_PARAMETER) << c.name;
        _tagFILEJ2KOPTIONS now;
        ASSERT_EQ(ds.GetJ2KOptions(&now, sizeof now), 0);
        // A refused call must keep nothing at all, not even the valid field: option88 then still
        // has its default of 0.
        EXPECT_EQ(now.option88, c.accepted ? 77u : 0u) << c.name;
    }
}

TEST(J2KOptions, PerSetCopiesAndDefaultsAgain) {
    VDicomDS a, b;
    _tagFILEJ2KOPTIONS o;
    ASSERT_EQ(a.GetJ2KOptions(&o, sizeof o), 0);
    o.guardBits = 5;
    ASSERT_EQ(a.SetJ2KOptions(&o), 0);
    _tagFILEJ2KOPTIONS seen;
    ASSERT_EQ(b.GetJ2KOptions(&seen, sizeof seen), 0);
    // Changing one set must not reach another: b still has the default of 2 guard bits.
    EXPECT_EQ(seen.guardBits, 2u);
    // A short copy says how much was asked for.
    uint32_t words[4] = {0, 0, 0, 0xEEEEEEEE};
    // 12 bytes cover the first three words. The structure size in the first word is then 12, and
    // the marker in the fourth word must survive, or the copy has run past the size given.
    ASSERT_EQ(a.GetJ2KOptions(reinterpret_cast<_tagFILEJ2KOPTIONS *>(words), 12), 0);
    EXPECT_EQ(words[0], 12u);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], 0xEEEEEEEEu);
    EXPECT_EQ(a.GetJ2KOptions(nullptr, 140), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(a.GetJ2KOptions(&seen, 0), DICOM_RESULT_BAD_PARAMETER);
    a.ResetDS();
    ASSERT_EQ(a.GetJ2KOptions(&seen, sizeof seen), 0);
    EXPECT_EQ(seen.guardBits, 5u);  // the options belong to the set, not to its content
    // A null pointer is a valid argument here and returns the set to the defaults, unlike in
    // GetJ2KOptions, where it is refused.
    ASSERT_EQ(a.SetJ2KOptions(nullptr), 0);
    ASSERT_EQ(a.GetJ2KOptions(&seen, sizeof seen), 0);
    EXPECT_EQ(seen.guardBits, 2u);
}

}  // namespace
