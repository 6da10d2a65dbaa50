// Image decoding: every native sample layout into bitmaps, RLE with each
// segment count and malformed streams, the filters (and each switched
// off), streams that disagree with the attributes, the native frame
// decoder, the progress callback, runs of frames on threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charls/charls.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/modules.h"
#include "platform/codecs/j2k_codec.h"
#include "platform/codecs/jpeg_codec.h"
#include "platform/codecs/rle_codec.h"
#include "vdicom/dataset.h"

namespace {

// DICOM tags as one number, group in the upper and element in the lower 16 bits: (7FE0,0010) is
// Pixel Data and (FFFE,E000) an item.
constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr uint32_t kItem = 0xFFFEE000u;
using Bytes = std::vector<uint8_t>;

// Describes the image attributes of a test set; the defaults give one 8-bit grey pixel, so a test
// sets only what differs. A bitsStored of 0 stands for bitsAllocated and a highBit of -1 for one
// less than the bits stored; Attributes() fills both in.
struct Image {
    int rows = 1, columns = 1, bitsAllocated = 8, bitsStored = 0, highBit = -1, samples = 1, planar = 0, signedPixels = 0;
    std::string photometric = "MONOCHROME2";
    int frames = 1;
};

// The ASSERT in these void helpers returns from the helper only: the calling test is marked as
// failed but runs on.
void Number(VDicomDS &ds, uint32_t tag, int32_t v) { ASSERT_NE(ds.FindSetValue(nullptr, tag, &v, 1, DICOM_VALUE_LONG), nullptr); }
// DICOM values have even length, so an odd text gets a trailing space; the string is taken by
// value to allow that.
void Text(VDicomDS &ds, uint32_t tag, std::string t) {
    if (t.size() % 2) t += ' ';
    ASSERT_NE(ds.FindSetValue(nullptr, tag, t.data(), uint32_t(t.size()), DICOM_VALUE_CHAR), nullptr);
}

void Attributes(VDicomDS &ds, const Image &im) {
    Number(ds, 0x00280010, im.rows);
    Number(ds, 0x00280011, im.columns);
    Number(ds, 0x00280100, im.bitsAllocated);
    // With 16 bits allocated and 12 stored this gives 12 and a high bit of 11; with only 8
    // allocated it gives 8 and 7.
    const int stored = im.bitsStored ? im.bitsStored : im.bitsAllocated;
    Number(ds, 0x00280101, stored);
    Number(ds, 0x00280102, im.highBit >= 0 ? im.highBit : stored - 1);
    Number(ds, 0x00280002, im.samples);
    Number(ds, 0x00280103, im.signedPixels);
    // Planar Configuration is written only for several samples and Number of Frames only for
    // several frames, so the single-frame grey tests also cover sets that lack these attributes.
    if (im.samples > 1) Number(ds, 0x00280006, im.planar);
    if (im.frames > 1) Number(ds, 0x00280008, im.frames);
    Text(ds, 0x00280004, im.photometric);
}

// Writes uncompressed Pixel Data along with its attributes. The overload that takes a frame number
// goes the other way and reads a decoded frame. SetBinaryValue reports success as 1, while the
// image calls in these tests report it as 0.
_DICOMELEMENT *Native(VDicomDS &ds, const Image &im, const Bytes &bytes) {
    Attributes(ds, im);
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, kPixelData, DICOM_VR_CODE('O', 'B'), 0, 0);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(ds.SetBinaryValue(e, bytes.data(), uint32_t(bytes.size())), 1u);
    return e;
}

void SetSyntax(VDicomDS &ds, const char *uid) {
    std::string v = uid;
    // A UID is padded to even length with a zero byte, not with the space that Text() uses.
    if (v.size() % 2) v.push_back('\0');
    // Reusing an element that is already there keeps the set from getting a second Transfer Syntax
    // UID.
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x00020010, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, 0x00020010, DICOM_VR_CODE('U', 'I'), 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ds.SetBinaryValue(e, v.data(), uint32_t(v.size())), 1u);
}

// Encapsulated Pixel Data under the syntax: an empty offset table, one
// fragment per frame.
_DICOMELEMENT *Encapsulated(VDicomDS &ds, const Image &im, const char *syntax, const std::vector<Bytes> &frames) {
    Attributes(ds, im);
    SetSyntax(ds, syntax);
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, kPixelData, DICOM_VR_CODE('O', 'B'), 1, 0);
    EXPECT_NE(e, nullptr);
    // The first item is the offset table even when it is empty. It has to be added before the
    // fragments, and code that walks the items must step over it to reach frame 0.
    _DICOMELEMENT *table = ds.InsertElement(e, 1, kItem, 0, 0, DICOM_APPEND);
    EXPECT_NE(table, nullptr);
    for (const Bytes &f : frames) {
        _DICOMELEMENT *i = ds.InsertElement(e, 1, kItem, 0, 0, DICOM_APPEND);
        EXPECT_NE(i, nullptr);
        Bytes even = f;
        // Fragments must have even length, so an odd stream gets a zero byte at its end and the
        // decoders see that byte after the data.
        if (even.size() % 2) even.push_back(0);
        EXPECT_EQ(ds.SetBinaryValue(i, even.data(), uint32_t(even.size())), 1u);
    }
    return e;
}

// Receives a decoded image: it starts initialised but without pixels, GetImage allocates them, and
// the destructor frees them. Tests rely on the null pointer at the start to see that a failed load
// allocated nothing.
struct Bitmap {
    struct_VARO_Bitmap b{};
    Bitmap() { VARO_InitBitmap(&b, VARO_BITMAP_SIZE, 0, 0, 0); }
    ~Bitmap() { VARO_FreeBitmap(&b); }
    // Returns the full stored row with its padding, and checks that all of its bytes were
    // delivered.
    Bytes Row(int y) const {
        Bytes row(size_t(b.bytesPerLine));
        EXPECT_EQ(VARO_GetBitmapRow(&b, row.data(), y, b.bytesPerLine), b.bytesPerLine);
        return row;
    }
    // Puts a 16-bit pixel together from its low byte first: the bytes 00 08 give 0x0800. No sign
    // is extended, so signed samples show as their stored bits.
    uint16_t Word(int y, int x) const {
        Bytes r = Row(y);
        return uint16_t(r[2 * x] | r[2 * x + 1] << 8);
    }
    // Red, green, blue of a 24-bit pixel.
    std::vector<int> Rgb(int y, int x) const {
        // A 24-bit pixel is stored blue first, so the bytes are turned round here.
        Bytes r = Row(y);
        return {r[3 * x + 2], r[3 * x + 1], r[3 * x]};
    }
};

// Returns the result code of GetImage, 0 for success. Frames count from 0, and no progress
// callback is given.
unsigned short Load(VDicomDS &ds, Bitmap &bm, uint32_t frame = 0, unsigned flags = 0) {
    return ds.GetImage(nullptr, &bm.b, VARO_BITMAP_SIZE, frame, 0, 0, flags, nullptr, nullptr);
}

// Asks twice: with no buffer GetNativeFrame only reports the size, then it fills a buffer of that
// size and describes the frame in format. If the first call fails, size stays 0 and the caller's
// comparison fails too.
Bytes Native(VDicomDS &ds, uint32_t frame, _DICOMNATIVEFRAME *format = nullptr) {
    uint32_t size = 0;
    EXPECT_EQ(ds.GetNativeFrame(nullptr, frame, nullptr, &size, nullptr), 0);
    Bytes out(size);
    _DICOMNATIVEFRAME f{};
    f.uStructSize = sizeof f;
    EXPECT_EQ(ds.GetNativeFrame(nullptr, frame, out.data(), &size, &f), 0);
    if (format) *format = f;
    return out;
}

TEST(DecodeNative, EightBitGreyPalettesFromTheWindow) {
    for (const char *photometric : {"MONOCHROME2", "MONOCHROME1"}) {
        VDicomDS ds;
        Image im;
        im.rows = 1, im.columns = 4, im.photometric = photometric;
        Native(ds, im, {0, 1, 128, 255});
        Bitmap bm;
        ASSERT_EQ(Load(ds, bm), 0);
        EXPECT_EQ(bm.b.bitsPerPixel, 8);
        // The stored sample is the same for both photometric interpretations; MONOCHROME1 is shown
        // inverted through the palette alone.
        EXPECT_EQ(bm.Row(0)[2], 128);
        VARO_RGBQUAD palette[256];
        ASSERT_EQ(VARO_GetBitmapPalette(&bm.b, 0, 256, palette), 1);
        // Index 10 is the last character of the name, the digit that tells MONOCHROME1 from
        // MONOCHROME2.
        const bool inverted = photometric[10] == '1';
        for (int i : {0, 100, 255}) EXPECT_EQ(palette[i].red, inverted ? 255 - i : i) << photometric << " " << i;
    }
}

TEST(DecodeNative, SixteenBitSignedKeepsTheStoredWordsAndRescales) {
    VDicomDS ds;
    Image im;
    im.rows = 1, im.columns = 3, im.bitsAllocated = 16, im.bitsStored = 12, im.signedPixels = 1;
    // -2048, -1, 2047 in 12 bits.
    Native(ds, im, {0x00, 0x08, 0xFF, 0x0F, 0xFF, 0x07});
    // Rescale Slope and Intercept. A plain load leaves them unused and gives the stored range;
    // only DICOM_LOAD_MODALITY applies them.
    double slope = 2, intercept = -1000;
    ds.FindSetValue(nullptr, 0x00281053, &slope, 1, DICOM_VALUE_DOUBLE);
    ds.FindSetValue(nullptr, 0x00281052, &intercept, 1, DICOM_VALUE_DOUBLE);
    Bitmap bm;
    ASSERT_EQ(Load(ds, bm), 0);
    EXPECT_EQ(bm.b.bitsPerPixel, 16);
    EXPECT_EQ(bm.b.lowBit, 0);
    EXPECT_EQ(bm.b.highBit, 11);
    EXPECT_TRUE(bm.b.flags & VARO_BITMAP_SIGNED);
    // The word for -2048 stays 0x0800 and is not widened to 0xF800; the signed flag and highBit
    // tell a reader how to take it.
    EXPECT_EQ(bm.Word(0, 0), 0x0800);
    EXPECT_EQ(bm.Word(0, 2), 0x07FF);
    EXPECT_EQ(bm.b.minValue, -2048);
    EXPECT_EQ(bm.b.maxValue, 2047);
    Bitmap rescaled;
    ASSERT_EQ(Load(ds, rescaled, 0, DICOM_LOAD_MODALITY), 0);
    // The range follows the rescaling: -2048 x 2 - 1000 = -5096, and 2047 x 2 - 1000 = 3094.
    EXPECT_EQ(rescaled.b.minValue, -2048 * 2 - 1000);
    EXPECT_EQ(rescaled.b.maxValue, 2047 * 2 - 1000);
}

TEST(DecodeNative, TwelveBitPackedCellsAndThirtyTwoBitScaling) {
    {
        VDicomDS ds;
        Image im;
        im.rows = 1, im.columns = 3, im.bitsAllocated = 12;
        // Cells 0xABC, 0x123, 0x456 (PS3.5 D.1), the last pair half used.
        _DICOMELEMENT *e = Native(ds, im, {0xBC, 0x3A, 0x12, 0x56, 0x04, 0x00});
        _DICOMIMAGE info{};
        ASSERT_EQ(ds.GetInfoImage(e, &info, 0), 0);
        EXPECT_EQ(ds.GetCountImage(nullptr), 1u);
        Bitmap bm;
        ASSERT_EQ(Load(ds, bm), 0);
        // Two cells share three bytes. From BC 3A 12, the first cell is BC with the low half of 3A
        // above it, 0xABC; the second is the high half of 3A with 12 above it, 0x123.
        EXPECT_EQ(bm.Word(0, 0), 0xABC);
        EXPECT_EQ(bm.Word(0, 1), 0x123);
        EXPECT_EQ(bm.Word(0, 2), 0x456);
    }
    {
        VDicomDS ds;
        Image im;
        im.rows = 1, im.columns = 3, im.bitsAllocated = 32;
        Native(ds, im, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0});
        Bitmap bm;
        ASSERT_EQ(Load(ds, bm), 0);
        EXPECT_EQ(bm.b.bitsPerPixel, 16);
        EXPECT_EQ(bm.Word(0, 0), 0);
        // The samples are 0, 65536 and 131072. A bitmap holds at most 16 bits of grey here, so
        // their range is spread over 0 to 65535, and the middle one comes to 32767.5, rounded up
        // to 32768.
        EXPECT_EQ(bm.Word(0, 1), 32768);
        EXPECT_EQ(bm.Word(0, 2), 65535);
        // The native frame keeps the 32-bit values.
        _DICOMNATIVEFRAME f{};
        EXPECT_EQ(Native(ds, 0, &f), Bytes({0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0}));
        EXPECT_EQ(f.bitsAllocated, 32u);
    }
}

TEST(DecodeNative, ColourLayouts) {
    // Each case is two pixels side by side. With planar 1 the bytes hold all of one component
    // before the next, so the same two RGB pixels read 10 40 20 50 30 60.
    struct Case {
        const char *photometric;
        int samples, planar;
        Bytes bytes;
        std::vector<std::vector<int>> rgb;  // two pixels
    };
    // For the YBR_FULL pixel 76, 85, 255, red is 76 + 1.402 x 127 = 254, and green and blue come
    // to about 0. In CMYK, 0 means no ink, hence white. The 4:2:2 case needs 4 bytes for its two
    // pixels where full sampling needs 6.
    const Case cases[] = {
        {"RGB", 3, 0, {10, 20, 30, 40, 50, 60}, {{10, 20, 30}, {40, 50, 60}}},
        {"RGB", 3, 1, {10, 40, 20, 50, 30, 60}, {{10, 20, 30}, {40, 50, 60}}},
        // PS3.3 C.7.6.3.1.2 full range: the corners of the cube.
        {"YBR_FULL", 3, 0, {255, 128, 128, 0, 128, 128}, {{255, 255, 255}, {0, 0, 0}}},
        {"YBR_FULL", 3, 0, {76, 85, 255, 150, 44, 21}, {{254, 0, 0}, {0, 255, 1}}},
        {"YBR_FULL", 3, 1, {29, 226, 255, 0, 107, 149}, {{0, 0, 254}, {255, 255, 0}}},
        // Two luma, then one Cb and one Cr for the pair.
        {"YBR_FULL_422", 3, 0, {255, 0, 128, 128}, {{255, 255, 255}, {0, 0, 0}}},
        {"CMYK", 4, 0, {0, 0, 0, 0, 255, 255, 255, 255}, {{255, 255, 255}, {0, 0, 0}}},
        {"ARGB", 4, 0, {0, 1, 2, 3, 0, 4, 5, 6}, {{1, 2, 3}, {4, 5, 6}}},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        Image im;
        im.columns = 2, im.samples = c.samples, im.planar = c.planar, im.photometric = c.photometric;
        Native(ds, im, c.bytes);
        Bitmap bm;
        ASSERT_EQ(Load(ds, bm), 0) << c.photometric;
        ASSERT_EQ(bm.b.bitsPerPixel, 24);
        for (int x = 0; x < 2; ++x) {
            const std::vector<int> got = bm.Rgb(0, x);
            // One step of tolerance allows for rounding in the colour conversion.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.rgb[x][k], 1) << c.photometric << " planar " << c.planar << " pixel " << x;
        }
    }
}

TEST(DecodeNative, PaletteColour) {
    for (int entries : {256, 4096}) {
        VDicomDS ds;
        Image im;
        im.columns = 2, im.bitsAllocated = 16, im.photometric = "PALETTE COLOR";
        Native(ds, im, {0, 0, 0xFF, 0x00});
        // The descriptor holds the number of entries, the first pixel value mapped (0) and the
        // bits per entry (16).
        const int32_t descriptor[3] = {entries == 4096 ? 4096 : 256, 0, 16};
        Bytes red(size_t(entries) * 2, 0), green = red, blue = red;
        // Entry 255: red full, blue half; the others 0.
        red[510] = red[511] = 0xFF;
        blue[511] = 0x80;
        for (uint32_t tag : {0x00281101u, 0x00281102u, 0x00281103u})
            ASSERT_NE(ds.FindSetValue(nullptr, tag, descriptor, 3, DICOM_VALUE_LONG), nullptr);
        const Bytes *data[3] = {&red, &green, &blue};
        for (int c = 0; c < 3; ++c) {
            // The red, green and blue tables have consecutive tags, 0028,1201 to 0028,1203, so the
            // loop index picks both tag and data.
            _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, 0x00281201u + c, DICOM_VR_CODE('O', 'W'), 0, 0);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(ds.SetBinaryValue(e, data[c]->data(), uint32_t(data[c]->size())), 1u);
        }
        Bitmap bm;
        ASSERT_EQ(Load(ds, bm), 0);
        // A table of 256 entries fits an 8-bit bitmap's palette, so the pixels stay indexes. 4096
        // entries do not fit, and the pixels come out as 24-bit colours already looked up.
        if (entries == 256) {
            ASSERT_EQ(bm.b.bitsPerPixel, 8);
            EXPECT_EQ(bm.Row(0)[1], 255);
            VARO_RGBQUAD p[256];
            VARO_GetBitmapPalette(&bm.b, 0, 256, p);
            EXPECT_EQ(p[255].red, 255);
            EXPECT_EQ(p[255].blue, 127);
            EXPECT_EQ(p[0].red, 0);
        } else {
            ASSERT_EQ(bm.b.bitsPerPixel, 24);
            EXPECT_EQ(bm.Rgb(0, 1), (std::vector<int>{255, 0, 127}));
            EXPECT_EQ(bm.Rgb(0, 0), (std::vector<int>{0, 0, 0}));
        }
    }
}

// PS3.5 8.1.1: one-bit pixels run on across rows and frames.
TEST(DecodeNative, OneBitFramesOfOddSizes) {
    VDicomDS ds;
    Image im;
    im.rows = 3, im.columns = 3, im.bitsAllocated = 1, im.frames = 2;
    // Frame 0: a diagonal (bits 0, 4, 8); frame 1 (bits 9..17): its first row set.
    Bytes bits(4, 0);
    // Pixel Data counts its bits from the least significant end, the bitmap from the most
    // significant. Bit 4 is row 1, column 1 of frame 0 and must turn up as 0x40. Frame 1 begins at
    // bit 9, in the middle of the second byte, so no frame or row may be assumed to start on a
    // byte.
    for (int b : {0, 4, 8, 9, 10, 11}) bits[b / 8] |= uint8_t(1 << (b % 8));
    Native(ds, im, bits);
    ASSERT_EQ(ds.GetCountImage(nullptr), 2u);
    Bitmap f0, f1;
    ASSERT_EQ(Load(ds, f0, 0), 0);
    ASSERT_EQ(Load(ds, f1, 1), 0);
    EXPECT_EQ(f0.b.bitsPerPixel, 1);
    EXPECT_EQ(f0.Row(0)[0], 0x80);
    EXPECT_EQ(f0.Row(1)[0], 0x40);
    EXPECT_EQ(f0.Row(2)[0], 0x20);
    EXPECT_EQ(f1.Row(0)[0], 0xE0);
    EXPECT_EQ(f1.Row(1)[0], 0x00);
    VARO_RGBQUAD p[2];
    VARO_GetBitmapPalette(&f0.b, 0, 2, p);
    EXPECT_EQ(p[0].red, 0);
    EXPECT_EQ(p[1].red, 255);
}

// RLE frames of every segment count our layouts use, against the native
// frame they came from; 16-bit grey also against a hand-made frame (high
// byte segment first).
TEST(DecodeRle, EverySegmentCount) {
    struct Case {
        int samples, bitsAllocated;
        const char *photometric;
    };
    const Case cases[] = {{1, 8, "MONOCHROME2"}, {1, 16, "MONOCHROME2"}, {3, 8, "RGB"}, {1, 32, "MONOCHROME2"},
                          {3, 16, "RGB"},        {4, 16, "CMYK"},        {3, 32, "RGB"}};
    for (const Case &c : cases) {
        for (int planar : {0, 1}) {
            // Planar Configuration has no meaning for a single sample, so grey runs once.
            if (c.samples == 1 && planar) continue;
            Image im;
            im.rows = 3, im.columns = 5, im.samples = c.samples, im.bitsAllocated = c.bitsAllocated, im.planar = planar;
            im.photometric = c.photometric;
            Bytes native(size_t(3 * 5 * c.samples * c.bitsAllocated / 8));
            // The values change from byte to byte, so swapped bytes, samples or segments show up
            // as a difference.
            for (size_t i = 0; i < native.size(); ++i) native[i] = uint8_t(i * 37 + (i / 4) * 3);
            vdicom::codecs::RleFrameLayout layout;
            layout.width = 5, layout.height = 3, layout.samples = c.samples, layout.bytes_per_sample = c.bitsAllocated / 8;
            layout.planar = planar;
            Bytes rle;
            ASSERT_TRUE(vdicom::codecs::RleEncode(native.data(), native.size(), layout, {}, rle).ok());
            // The first header byte is the number of segments, one for each byte of a pixel: 3
            // samples of 16 bits give 6, and 3 of 32 bits give 12.
            ASSERT_EQ(rle[0], c.samples * c.bitsAllocated / 8);
            VDicomDS ds;
            Encapsulated(ds, im, "1.2.840.10008.1.2.5", {rle});
            _DICOMNATIVEFRAME f{};
            EXPECT_EQ(Native(ds, 0, &f), native) << c.photometric << " " << c.bitsAllocated << " planar " << planar;
            EXPECT_EQ(f.planarConfiguration, uint32_t(planar));
            Bitmap bm;
            EXPECT_EQ(Load(ds, bm), 0);
        }
    }
    // Two pixels 0x1234, 0x5678: segment 1 holds 12 56, segment 2 34 78.
    Bytes frame(64, 0);
    // Offsets count from the start of the 64-byte header. Each segment below takes 4 bytes: the
    // control byte 1 for two literal bytes, the two bytes, and a zero to make it even. The
    // segments therefore start at 64 and 68.
    frame[0] = 2, frame[4] = 64, frame[8] = 68;
    for (uint8_t b : {1, 0x12, 0x56, 0, 1, 0x34, 0x78, 0}) frame.push_back(b);
    VDicomDS ds;
    Image im;
    im.columns = 2, im.bitsAllocated = 16;
    Encapsulated(ds, im, "1.2.840.10008.1.2.5", {frame});
    // The segments run from the high byte to the low one, but the native frame is little-endian,
    // so the two are exchanged for each pixel.
    EXPECT_EQ(Native(ds, 0), Bytes({0x34, 0x12, 0x78, 0x56}));
}

TEST(DecodeRle, MalformedFramesFailCleanly) {
    Image im;
    im.rows = 2, im.columns = 4;
    // Builds a 64-byte RLE header from little-endian words: the number of segments, then their
    // offsets, with the rest 0.
    auto header = [](std::vector<uint32_t> words) {
        Bytes f(64, 0);
        for (size_t i = 0; i < words.size(); ++i)
            for (int b = 0; b < 4; ++b) f[4 * i + b] = uint8_t(words[i] >> (8 * b));
        return f;
    };
    // The literal run itself is good and covers all 8 bytes of the frame; only the offset of 1000
    // points past the stream.
    Bytes pastEnd = header({1, 1000});
    pastEnd.insert(pastEnd.end(), {0x07, 1, 2, 3, 4, 5, 6, 7, 8});
    // Each 0xF9 repeats the next byte 257 - 249 = 8 times, exactly one segment of this frame, but
    // an 8-bit grey image has one segment and not three.
    Bytes wrongCount = header({3, 64, 66, 68});
    wrongCount.insert(wrongCount.end(), {0xF9, 1, 0xF9, 2, 0xF9, 3});
    // An offset of 40 falls inside the 64-byte header.
    Bytes overlapping = header({1, 40});
    overlapping.insert(overlapping.end(), {0xF9, 1});
    Bytes shortRun = header({1, 64});
    shortRun.insert(shortRun.end(), {0x02, 1, 2, 3});  // three of eight bytes
    // The control byte 0x7F announces 128 literal bytes, and two follow.
    Bytes literalPastInput = header({1, 64});
    literalPastInput.insert(literalPastInput.end(), {0x7F, 1, 2});
    for (const Bytes &bad : {pastEnd, wrongCount, overlapping, shortRun, literalPastInput, Bytes(10, 0)}) {
        VDicomDS ds;
        Encapsulated(ds, im, "1.2.840.10008.1.2.5", {bad});
        Bitmap bm;
        EXPECT_EQ(Load(ds, bm), DICOM_RESULT_BAD_IMAGE);
        // The frame has to be decoded before the bitmap is allocated, or cleaned up after, so that
        // a failed load leaves no pixels.
        EXPECT_EQ(bm.b.pixels, nullptr);
    }
    // A run longer than the frame is cut at the frame's end.
    Bytes longRun = header({1, 64});
    // The control byte 0x81 repeats the 9 for 257 - 129 = 128 bytes, of which the 2 x 4 frame
    // takes 8. Too much data is accepted, while too little, as in shortRun, is an error.
    longRun.insert(longRun.end(), {0x81, 9});
    VDicomDS ds;
    Encapsulated(ds, im, "1.2.840.10008.1.2.5", {longRun});
    EXPECT_EQ(Native(ds, 0), Bytes(8, 9));
}

// samples must hold width x height x components values, two bytes each above 8 bits, low byte
// first, as Ramp() makes them. This layout is shared by the three encoder helpers, which lets a
// test swap them.
Bytes JpegOf(const Bytes &samples, uint32_t w, uint32_t h, int components, int bits, vdicom::codecs::JpegEncodeMode mode) {
    vdicom::codecs::RawImage raw;
    raw.data = samples.data(), raw.size = samples.size(), raw.width = w, raw.height = h;
    raw.components = components, raw.bits = bits;
    vdicom::codecs::JpegEncodeOptions options;
    options.mode = mode;
    Bytes out;
    EXPECT_TRUE(vdicom::codecs::JpegEncode(raw, options, out).ok());
    return out;
}

// Uses the default options; the lossless tests depend on those giving the samples back exactly.
Bytes J2kOf(const Bytes &samples, uint32_t w, uint32_t h, int components, int bits) {
    vdicom::codecs::RawImage raw;
    raw.data = samples.data(), raw.size = samples.size(), raw.width = w, raw.height = h;
    raw.components = components, raw.bits = bits;
    Bytes out;
    EXPECT_TRUE(vdicom::codecs::J2kEncode(raw, {}, out).ok());
    return out;
}

Bytes JlsOf(const Bytes &samples, uint32_t w, uint32_t h, int components, int bits) {
    charls_jpegls_encoder *encoder = charls_jpegls_encoder_create();
    charls_frame_info frame{w, h, bits, components};
    EXPECT_EQ(charls_jpegls_encoder_set_frame_info(encoder, &frame), charls::jpegls_errc::success);
    // Colour samples come pixel by pixel, so the encoder is told to interleave by sample; a single
    // component needs no setting.
    if (components > 1) EXPECT_EQ(charls_jpegls_encoder_set_interleave_mode(encoder, charls::interleave_mode::sample), charls::jpegls_errc::success);
    // The stream's size is known only after encoding, so the buffer starts larger than the raw
    // samples and is cut to the bytes written at the end.
    Bytes out(samples.size() * 2 + 1024);
    EXPECT_EQ(charls_jpegls_encoder_set_destination_buffer(encoder, out.data(), out.size()), charls::jpegls_errc::success);
    EXPECT_EQ(charls_jpegls_encoder_encode_from_buffer(encoder, samples.data(), samples.size(), 0), charls::jpegls_errc::success);
    size_t written = 0;
    EXPECT_EQ(charls_jpegls_encoder_get_bytes_written(encoder, &written), charls::jpegls_errc::success);
    charls_jpegls_encoder_destroy(encoder);
    out.resize(written);
    return out;
}

// n counts samples, not bytes. The step of 97 wraps at the depth, so the whole range gets used: at
// 12 bits sample 43 is 4171 - 4096 = 75, stored as the bytes 75 and 0.
Bytes Ramp(size_t n, int bits) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = uint32_t(i * 97 % (1u << bits));
        out.push_back(uint8_t(v));
        if (bits > 8) out.push_back(uint8_t(v >> 8));
    }
    return out;
}

// Lossless streams give the stored values back exactly, under every syntax
// that holds them.
TEST(DecodeFilters, LosslessStreamsGiveTheStoredValues) {
    struct Case {
        const char *syntax;
        int bits, components;
        // A plain function pointer, so that J2kOf and JlsOf fit as they are. The lambda below
        // captures nothing, and the unary plus turns it into such a pointer.
        Bytes (*make)(const Bytes &, uint32_t, uint32_t, int, int);
    };
    auto lossless = [](const Bytes &s, uint32_t w, uint32_t h, int c, int b) {
        return JpegOf(s, w, h, c, b, vdicom::codecs::JpegEncodeMode::kLossless);
    };
    const Case cases[] = {
        {"1.2.840.10008.1.2.4.70", 16, 1, +lossless},
        {"1.2.840.10008.1.2.4.57", 12, 1, +lossless},
        {"1.2.840.10008.1.2.4.70", 8, 3, +lossless},
        {"1.2.840.10008.1.2.4.90", 16, 1, J2kOf},
        {"1.2.840.10008.1.2.4.90", 8, 3, J2kOf},
        // High-Throughput JPEG 2000 syntaxes reach the same decoder.
        {"1.2.840.10008.1.2.4.201", 12, 1, J2kOf},
        {"1.2.840.10008.1.2.4.80", 16, 1, JlsOf},
        {"1.2.840.10008.1.2.4.80", 8, 3, JlsOf},
        {"1.2.840.10008.1.2.4.80", 12, 1, JlsOf},
    };
    for (const Case &c : cases) {
        const uint32_t w = 9, h = 7;
        const Bytes samples = Ramp(size_t(w) * h * c.components, c.bits);
        Image im;
        im.rows = int(h), im.columns = int(w), im.samples = c.components;
        im.bitsAllocated = c.bits > 8 ? 16 : 8, im.bitsStored = c.bits;
        im.photometric = c.components == 3 ? "RGB" : "MONOCHROME2";
        im.frames = 2;
        VDicomDS ds;
        // Both frames are equal, and the second one is read back, so finding a later fragment is
        // tested along with the decoding.
        Encapsulated(ds, im, c.syntax, {c.make(samples, w, h, c.components, c.bits), c.make(samples, w, h, c.components, c.bits)});
        ASSERT_EQ(ds.GetCountImage(nullptr), 2u) << c.syntax;
        _DICOMNATIVEFRAME f{};
        EXPECT_EQ(Native(ds, 1, &f), samples) << c.syntax << " " << c.bits;
        EXPECT_EQ(f.samplesPerPixel, uint32_t(c.components));
        EXPECT_STREQ(f.photometric, im.photometric.c_str());
        Bitmap bm;
        EXPECT_EQ(Load(ds, bm, 1), 0) << c.syntax;
        // A 12-bit stream lands in a 16-bit bitmap; colour gives 24 bits.
        EXPECT_EQ(bm.b.bitsPerPixel, c.components == 3 ? 24 : c.bits > 8 ? 16 : 8);
    }
}

TEST(DecodeFilters, YbrJpegBecomesRgb) {
    const uint32_t w = 16, h = 8;
    Bytes rgb;
    // One flat colour: halving the chroma resolution then loses nothing at edges, and what differs
    // is rounding and JPEG loss, for which the tolerance of 4 allows.
    for (uint32_t i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {200, 30, 60});
    vdicom::codecs::RawImage raw;
    raw.data = rgb.data(), raw.size = rgb.size(), raw.width = w, raw.height = h, raw.components = 3, raw.bits = 8;
    vdicom::codecs::JpegEncodeOptions options;
    options.quality = 95;
    options.subsample_422 = true;
    Bytes stream;
    ASSERT_TRUE(vdicom::codecs::JpegEncode(raw, options, stream).ok());
    Image im;
    im.rows = int(h), im.columns = int(w), im.samples = 3, im.photometric = "YBR_FULL_422";
    VDicomDS ds;
    Encapsulated(ds, im, "1.2.840.10008.1.2.4.50", {stream});
    _DICOMNATIVEFRAME f{};
    const Bytes native = Native(ds, 0, &f);
    // The set says YBR_FULL_422, but the decoder hands out converted samples, and the frame
    // description has to name what the bytes now are.
    EXPECT_STREQ(f.photometric, "RGB");
    ASSERT_EQ(native.size(), rgb.size());
    for (size_t i = 0; i < native.size(); ++i) EXPECT_NEAR(native[i], rgb[i], 4) << i;
    Bitmap bm;
    ASSERT_EQ(Load(ds, bm), 0);
    const std::vector<int> px = bm.Rgb(3, 5);
    EXPECT_NEAR(px[0], 200, 4);
    EXPECT_NEAR(px[1], 30, 4);
    EXPECT_NEAR(px[2], 60, 4);
}

Bytes Truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

// The stream's header is checked against the attributes before a byte is
// written.
TEST(DecodeFilters, StreamsThatDisagreeWithTheAttributes) {
    const Bytes grey12 = Ramp(8 * 8, 12);
    const Bytes jpeg12 = JpegOf(grey12, 8, 8, 1, 12, vdicom::codecs::JpegEncodeMode::kLossless);
    const Bytes rgb = Ramp(8 * 8 * 3, 8);
    // bits is the depth expected of a load that succeeds; the cases that fail leave it at 0 and do
    // not look at it.
    struct Case {
        const char *name, *syntax;
        Image im;
        Bytes stream;
        unsigned short result;
        int bits;
    };
    Image grey8;
    grey8.rows = 8, grey8.columns = 8;
    Image wide = grey8;
    // The stream given with this has 8 columns where the attributes say 16.
    wide.columns = 16;
    Image rgb8 = grey8;
    rgb8.samples = 3, rgb8.photometric = "RGB";
    Image tall16 = grey8;
    // Bit depth and columns agree with the 12-bit stream, so the 4 rows against its 8 are the one
    // thing that can make it fail.
    tall16.rows = 4, tall16.bitsAllocated = 16, tall16.bitsStored = 12;
    const Case cases[] = {
        {"12-bit JPEG where Bits Allocated is 8", "1.2.840.10008.1.2.4.70", grey8, jpeg12, DICOM_RESULT_BAD_IMAGE, 0},
        {"JPEG of other columns", "1.2.840.10008.1.2.4.70", wide, JpegOf(Ramp(64, 8), 8, 8, 1, 8, vdicom::codecs::JpegEncodeMode::kLossless), DICOM_RESULT_BAD_IMAGE, 0},
        {"JPEG 2000 of other rows", "1.2.840.10008.1.2.4.90", tall16, J2kOf(grey12, 8, 8, 1, 12), DICOM_RESULT_BAD_IMAGE, 0},
        // A colour stream in a grey image is shown as colour.
        {"3-component J2K for a grey image", "1.2.840.10008.1.2.4.90", grey8, J2kOf(rgb, 8, 8, 3, 8), 0, 24},
        {"3-component JPEG for a grey image", "1.2.840.10008.1.2.4.70", grey8, JpegOf(rgb, 8, 8, 3, 8, vdicom::codecs::JpegEncodeMode::kLossless), 0, 24},
        {"1-component JPEG for an RGB image", "1.2.840.10008.1.2.4.70", rgb8, JpegOf(Ramp(64, 8), 8, 8, 1, 8, vdicom::codecs::JpegEncodeMode::kLossless), 0, 24},
        {"corrupt JPEG", "1.2.840.10008.1.2.4.70", grey8, Bytes{0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 8, 0, 8}, DICOM_RESULT_BAD_IMAGE, 0},
        {"corrupt J2K", "1.2.840.10008.1.2.4.91", grey8, Bytes{0xFF, 0x4F, 0xFF, 0x51, 0, 0x29, 0, 0}, DICOM_RESULT_BAD_IMAGE, 0},
        {"truncated JPEG-LS", "1.2.840.10008.1.2.4.80", grey8, Truncated(JlsOf(Ramp(64, 8), 8, 8, 1, 8), 30), DICOM_RESULT_BAD_IMAGE, 0},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        Encapsulated(ds, c.im, c.syntax, {c.stream});
        Bitmap bm;
        EXPECT_EQ(Load(ds, bm), c.result) << c.name;
        // A refused stream leaves no pixels. The accepted ones all give 24 bits, also the grey
        // JPEG in a set that says RGB.
        if (c.result) EXPECT_EQ(bm.b.pixels, nullptr) << c.name;
        else EXPECT_EQ(bm.b.bitsPerPixel, c.bits) << c.name;
    }
}

TEST(DecodeFilters, ModulesSwitchedOffGiveTheMissingResults) {
    namespace m = vdicom::modules;
    const Bytes grey = Ramp(16, 8);
    struct Case {
        m::ModuleId module;
        const char *syntax;
        Bytes stream;
        unsigned short result;
    };
    const Case cases[] = {
        {m::kCompressedFormatFilter, "1.2.840.10008.1.2.4.70", JpegOf(grey, 4, 4, 1, 8, vdicom::codecs::JpegEncodeMode::kLossless), DICOM_RESULT_JPEG_FILTER_MISSING},
        {m::kCompressedFormatFilter, "1.2.840.10008.1.2.4.80", JlsOf(grey, 4, 4, 1, 8), DICOM_RESULT_JPEG_FILTER_MISSING},
        {m::kJpeg2000Filter, "1.2.840.10008.1.2.4.90", J2kOf(grey, 4, 4, 1, 8), DICOM_RESULT_J2K_FILTER_MISSING},
        {m::kImageProcessing, "1.2.840.10008.1.2.4.90", J2kOf(grey, 4, 4, 1, 8), DICOM_RESULT_IMAGE_PROCESSING_MISSING},
    };
    for (const Case &c : cases) {
        // The switch is shared by the whole process, so the former state is kept and put back
        // after each case. The checks in between are EXPECTs, which do not leave the loop, so the
        // restoring call is reached after a mismatch too.
        const bool was = m::SetEnabled(c.module, false);
        {
            VDicomDS ds;
            Image im;
            im.rows = im.columns = 4;
            Encapsulated(ds, im, c.syntax, {c.stream});
            Bitmap bm;
            EXPECT_EQ(Load(ds, bm), c.result) << c.syntax;
            EXPECT_EQ(bm.b.pixels, nullptr);
        }
        m::SetEnabled(c.module, was);
    }
    // Video cannot be decoded.
    VDicomDS ds;
    Image im;
    // The modules are back in their former state here, so this result comes from the transfer
    // syntax and not from a missing filter.
    Encapsulated(ds, im, "1.2.840.10008.1.2.4.102", {Bytes{0, 0, 1, 0xB3}});
    Bitmap bm;
    EXPECT_EQ(Load(ds, bm), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
}

// Passed to GetImage as the user pointer and filled by OnRow: the flags and index of each call, in
// order, and the last file information seen. A stopAt of -1 matches no row, so by default the load
// runs to its end.
struct Progress {
    std::vector<unsigned> flags;
    std::vector<int> rows;
    int stopAt = -1;
    struct_VARO_FileInfo info{};
};

// Called once for each row. Returning 1 lets the load go on; any other value, here 2 at stopAt,
// ends it and becomes the result of GetImage.
int OnRow(struct_VARO_FileInfo *info, struct_VARO_Bitmap *, unsigned char *row, unsigned int flags, int index, int lines,
          void *user) {
    auto &p = *static_cast<Progress *>(user);
    p.flags.push_back(flags);
    p.rows.push_back(index);
    p.info = *info;
    EXPECT_NE(row, nullptr);
    EXPECT_EQ(lines, 1);
    return index == p.stopAt ? 2 : 1;
}

TEST(DecodeLoad, ProgressCallbackAndStop) {
    VDicomDS ds;
    Image im;
    im.rows = 3, im.columns = 2, im.bitsAllocated = 16, im.frames = 2;
    // 3 rows x 2 columns x 2 bytes x 2 frames = 24 bytes, each 1, so a stored pixel would read
    // 0x0101.
    Native(ds, im, Bytes(24, 1));
    Progress p;
    Bitmap bm;
    ASSERT_EQ(ds.GetImage(nullptr, &bm.b, VARO_BITMAP_SIZE, 1, 0, 0, 0, OnRow, &p), 0);
    // The first and last rows carry an extra flag beside DICOM_ROW_DATA, and the middle row has
    // none.
    EXPECT_EQ(p.flags, (std::vector<unsigned>{DICOM_ROW_DATA | DICOM_ROW_FIRST, DICOM_ROW_DATA, DICOM_ROW_DATA | DICOM_ROW_LAST}));
    EXPECT_EQ(p.rows, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.info.format, VARO_FORMAT_DICOM_GREY);
    EXPECT_EQ(p.info.width, 2);
    EXPECT_EQ(p.info.height, 3);
    EXPECT_EQ(p.info.bitsPerPixel, 16);
    EXPECT_EQ(p.info.frame, 1u);
    EXPECT_EQ(p.info.frames, 2u);
    EXPECT_EQ(p.info.images, 1);
    EXPECT_STREQ(p.info.compression, "None");
    EXPECT_EQ(p.info.imageSize, uint32_t(3 * bm.b.bytesPerLine));

    Progress stop;
    stop.stopAt = 0;
    Bitmap stopped;
    // The callback's 2 comes back unchanged. The row it was shown is not stored, so the pixel
    // below is still 0 and not 0x0101.
    EXPECT_EQ(ds.GetImage(nullptr, &stopped.b, VARO_BITMAP_SIZE, 0, 0, 0, 0, OnRow, &stop), 2);
    EXPECT_NE(stopped.b.pixels, nullptr);  // allocated, no row stored
    EXPECT_EQ(stopped.Word(0, 0), 0);

    Bitmap wrong;
    EXPECT_EQ(ds.GetImage(nullptr, &wrong.b, VARO_BITMAP_SIZE - 4, 0, 0, 0, 0, nullptr, nullptr), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    // The set has frames 0 and 1, so frame 2 is the first one out of range.
    EXPECT_EQ(Load(ds, wrong, 2), DICOM_RESULT_BAD_IMAGE);
}

// Runs of frames come back in frame order whether decoded on threads or
// not, and equal the frames loaded one by one.
TEST(DecodeLoad, ImageListsOnThreadsInFrameOrder) {
    const uint32_t w = 12, h = 10, frames = 11;
    std::vector<Bytes> streams;
    std::vector<Bytes> samples;
    for (uint32_t f = 0; f < frames; ++f) {
        Bytes s;
        // The high byte of each sample is the frame number, and the low byte changes at a rate of
        // its own, so a frame in the wrong place cannot match.
        for (uint32_t i = 0; i < w * h; ++i) s.push_back(uint8_t(i * (f + 1))), s.push_back(uint8_t(f));
        samples.push_back(s);
        streams.push_back(JpegOf(s, w, h, 1, 16, vdicom::codecs::JpegEncodeMode::kLossless));
    }
    Image im;
    im.rows = int(h), im.columns = int(w), im.bitsAllocated = 16, im.frames = int(frames);
    VDicomDS ds;
    Encapsulated(ds, im, "1.2.840.10008.1.2.4.70", streams);
    for (unsigned flags : {0u, DICOM_LOAD_ONE_THREAD}) {
        VARO_BITMAPLIST *list = VARO_CreateBitmapList();
        // A count larger than what is left is cut: from frame 2 of 11, nine frames come back. List
        // entry i is therefore frame i + 2.
        ASSERT_EQ(ds.GetImageList(nullptr, list, 2, 0xFFFFFFFFu, 0, 0, flags), 0);
        ASSERT_EQ(VARO_GetBitmapListCount(list), frames - 2);
        for (uint32_t i = 0; i < frames - 2; ++i) {
            const struct_VARO_Bitmap *b = VARO_GetBitmapList(list, i);
            Bytes row(size_t(b->bytesPerLine));
            VARO_GetBitmapRow(b, row.data(), 1, b->bytesPerLine);
            // Row 1 of a frame is bytes 24 to 47, at 12 columns of 2 bytes; only those are
            // compared, not any padding behind them.
            EXPECT_EQ(Bytes(row.begin(), row.begin() + 2 * w), Bytes(samples[i + 2].begin() + 2 * w, samples[i + 2].begin() + 4 * w))
                << "frame " << i + 2 << " flags " << flags;
        }
        VARO_DestroyBitmapList(list);
    }
    // A failing frame ends the list there; the frames before it stay.
    _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
    _DICOMELEMENT *item = ds.GetChildElement(pixels, 1);
    // The first child is the empty offset table, so one step reaches frame 0 and six steps reach
    // frame 5. Spoiling that one must leave frames 0 to 4 in the list, five in all.
    for (int i = 0; i < 6; ++i) item = ds.GetNextElement(item, 1, 1);
    const Bytes junk(20, 0x11);
    ASSERT_EQ(ds.SetBinaryValue(item, junk.data(), uint32_t(junk.size())), 1u);
    VARO_BITMAPLIST *list = VARO_CreateBitmapList();
    EXPECT_EQ(ds.GetImageList(nullptr, list, 0, frames, 0, 0, 0), DICOM_RESULT_BAD_IMAGE);
    EXPECT_EQ(VARO_GetBitmapListCount(list), 5u);
    VARO_DestroyBitmapList(list);
}

TEST(DecodeLoad, DecompressImageWritesNativeAttributes) {
    const Bytes samples = Ramp(6 * 4 * 3, 8);
    Image im;
    im.rows = 4, im.columns = 6, im.samples = 3, im.photometric = "YBR_RCT", im.frames = 2;
    VDicomDS ds;
    Encapsulated(ds, im, "1.2.840.10008.1.2.4.90", {J2kOf(samples, 6, 4, 3, 8), J2kOf(samples, 6, 4, 3, 8)});
    // Changes the set itself: the fragments give way to one native value, and the attributes are
    // rewritten to fit it. YBR_RCT described the compressed form only, so it must become RGB.
    ASSERT_EQ(ds.DecompressImage(nullptr, 0), 0);
    _DICOMIMAGE info{};
    ASSERT_EQ(ds.GetInfoImage(ds.FindFirstElement(nullptr, kPixelData, 1), &info, 1), 0);
    EXPECT_EQ(info.compression, 0u);
    EXPECT_STREQ(info.photometric, "RGB");
    EXPECT_EQ(info.frames, 2u);
    EXPECT_EQ(Native(ds, 1), samples);
}

}  // namespace

namespace {

// The decompressed value is kept in memory by the set, not in its
// temporary file: it must read, save, take edits and survive a reset of
// another set exactly like any value. Frames of 3 x 3 x 8 bits: an odd
// value padded to even length.
TEST(DecodeLoad, DecompressedValueReadsSavesAndTakesEdits) {
    const uint32_t w = 3, h = 3, frames = 5;
    Image im;
    im.rows = int(h), im.columns = int(w), im.frames = int(frames);
    std::vector<Bytes> rle;
    Bytes all;
    for (uint32_t f = 0; f < frames; ++f) {
        Bytes native(w * h);
        for (size_t i = 0; i < native.size(); ++i) native[i] = uint8_t(f * 40 + i * 3);
        vdicom::codecs::RleFrameLayout layout;
        layout.width = w, layout.height = h, layout.samples = 1, layout.bytes_per_sample = 1;
        Bytes stream;
        ASSERT_TRUE(vdicom::codecs::RleEncode(native.data(), native.size(), layout, {}, stream).ok());
        rle.push_back(stream);
        all.insert(all.end(), native.begin(), native.end());
    }
    char path[] = "/tmp/vdicom-decompressed-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        VDicomDS ds;
        Encapsulated(ds, im, "1.2.840.10008.1.2.5", rle);
        ASSERT_EQ(ds.DecompressImage(nullptr, DICOM_LOAD_ONE_THREAD), 0);
        _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
        ASSERT_NE(pixels, nullptr);
        // Five frames of 9 bytes make 45, so the element is 46 long with a zero at the end.
        ASSERT_EQ(pixels->length, all.size() + 1);  // PS3.5 7.1.1: padded
        Bytes value(pixels->length);
        ASSERT_EQ(ds.GetBinaryValue(pixels, value.data(), 0, pixels->length), 1u);
        EXPECT_EQ(Bytes(value.begin(), value.end() - 1), all);
        EXPECT_EQ(value.back(), 0);
        // Saved before the edit below, so the file read back at the end must hold the frames
        // without the inserted bytes.
        ASSERT_EQ(ds.SaveDS(path, DICOM_DS_META_INFORMATION | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR), 0);
        // An edit of the kept value goes to the temporary file like any.
        const uint8_t patch[2] = {0xAB, 0xCD};
        // Inserting at offset 1 moves the rest up by two: the old byte 1 is then found at index 3.
        // The element's length changes too, which is why the buffer is sized again before reading.
        ASSERT_EQ(ds.InsertBinaryValue(pixels, patch, 1, 2), 1u);
        value.resize(pixels->length);
        ASSERT_EQ(ds.GetBinaryValue(pixels, value.data(), 0, pixels->length), 1u);
        EXPECT_EQ(value[0], all[0]);
        EXPECT_EQ(value[1], 0xAB);
        EXPECT_EQ(value[2], 0xCD);
        EXPECT_EQ(value[3], all[1]);
        ds.ResetDS();
        EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, 1), nullptr);
    }
    VDicomDS loaded;
    ASSERT_EQ(loaded.LoadDS(path, 0), 0);
    // The first and last frames are compared; the end of all leaves out the padding byte, so the
    // last frame must be found from the frame size and not from the end of the value.
    EXPECT_EQ(Native(loaded, 0), Bytes(all.begin(), all.begin() + w * h));
    EXPECT_EQ(Native(loaded, frames - 1), Bytes(all.end() - w * h, all.end()));
    std::remove(path);
}

// Long enough for several runs on the pool: frames read from a saved file
// by the workers, and frames that come out of another size than the
// attributes promise (a colour J2K labelled grey) still land in order.
TEST(DecodeLoad, DecompressImageOfAFileOnThreads) {
    const uint32_t w = 16, h = 8, frames = 150;
    char path[] = "/tmp/vdicom-decompress-threads-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        const char *name, *syntax;
        int components;
    } cases[] = {{"RLE", "1.2.840.10008.1.2.5", 1}, {"colour JPEG 2000 labelled grey", "1.2.840.10008.1.2.4.90", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image im;
        // samples stays 1 in both cases, which is what makes the three-component JPEG 2000 streams
        // disagree with the attributes.
        im.rows = int(h), im.columns = int(w), im.frames = int(frames);
        std::vector<Bytes> streams;
        Bytes all;
        for (uint32_t f = 0; f < frames; ++f) {
            Bytes native(size_t(w) * h * c.components);
            for (size_t i = 0; i < native.size(); ++i) native[i] = uint8_t(f * 7 + i * 3 + i / 5);
            Bytes stream;
            if (c.components == 1) {
                vdicom::codecs::RleFrameLayout layout;
                layout.width = w, layout.height = h, layout.samples = 1, layout.bytes_per_sample = 1;
                ASSERT_TRUE(vdicom::codecs::RleEncode(native.data(), native.size(), layout, {}, stream).ok());
            } else {
                stream = J2kOf(native, w, h, 3, 8);
            }
            streams.push_back(stream);
            all.insert(all.end(), native.begin(), native.end());
        }
        {
            // The set goes out of scope once saved, so the decoding below works from the file and
            // not from values still in memory.
            VDicomDS ds;
            Encapsulated(ds, im, c.syntax, streams);
            ASSERT_EQ(ds.SaveDS(path, DICOM_DS_META_INFORMATION), 0);
        }
        // Both ways start from a fresh load, because decompressing replaces the set's Pixel Data.
        for (unsigned flags : {0u, unsigned(DICOM_LOAD_ONE_THREAD)}) {
            VDicomDS ds;
            ASSERT_EQ(ds.LoadDS(path, 0), 0);
            ASSERT_EQ(ds.DecompressImage(nullptr, flags), 0);
            _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
            ASSERT_NE(pixels, nullptr);
            // A frame is 128 bytes, or 384 when it turns out to be colour, so the total is even
            // and no padding is added. For the colour case the value is three times what the
            // attributes promised.
            ASSERT_EQ(pixels->length, all.size());
            Bytes value(pixels->length);
            ASSERT_EQ(ds.GetBinaryValue(pixels, value.data(), 0, pixels->length), 1u);
            EXPECT_TRUE(value == all);
            int32_t samples = 0;
            // Samples per Pixel was saved as 1 and has to follow the decoded frames, so it reads 3
            // for the colour streams.
            ASSERT_EQ(ds.FindGetValue(nullptr, 0x00280002, &samples, 0, 1, DICOM_VALUE_LONG), 1u);
            EXPECT_EQ(samples, c.components);
        }
    }
    std::remove(path);
}

}  // namespace
