// Loading frames into kernel bitmaps (GetImage, GetImageList), the native
// frame of a frame (GetNativeFrame) and the decompression of encapsulated
// pixel data (DecompressImage), with their C functions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dataset/directory_keys.h"
#include "dataset/internals.h"
#include "dataset/value_storage.h"
#include "image/decode_transforms.h"
#include "image/transforms.h"
#include "image/frame_decoder.h"
#include "platform/imgproc/imgproc.h"

namespace vdicom::detail {
namespace {

// Turns the frames of DICOM Pixel Data into bitmaps or native bytes, or rewrites an encapsulated
// element as a native one. A request goes through PrepareDecode for a plan, a read of the stored
// bytes and DecodeStoredFrame for a native frame; for bitmaps, BuildBitmap then fills the rows and
// FinishBitmap applies overlays, modality and VOI. Work on the data set stays on the calling
// thread, while pool work reaches only what a RunContext points to. A non-zero result ends the
// request, and the VDicomDS methods turn bad_alloc into a result code.
constexpr uint32_t kPixelData = 0x7FE00010u;

// Reads sample s of pixel p of a native frame as its stored cell.
struct SampleReader {
    // Borrowed from the frame's byte vector, so a reader must not outlive that frame. size bounds
    // each read in Cell: a cell past the end gives 0, and a short frame shows as zero cells.
    const uint8_t *data;
    size_t size;
    uint32_t bitsAllocated, samples;
    bool planar;
    uint64_t pixels;
    uint32_t Cell(uint64_t p, uint32_t s) const {
        // With 100 pixels of 3 samples, sample 1 of pixel 2 is cell 102 when planar (100 + 2) and
        // cell 7 when interleaved (2 * 3 + 1).
        const uint64_t index = planar ? s * pixels + p : p * samples + s;
        switch (bitsAllocated) {
            case 1: {
                // One-bit cells are counted from the lowest bit of each byte: cell 10 is bit 2 of
                // byte 1.
                const uint64_t byte = index / 8;
                return byte < size ? (data[byte] >> (index % 8)) & 1u : 0;
            }
            case 8: return index < size ? data[index] : 0;
            case 12: {
                // PS3.5 8.1.1, D.1: two 12-bit cells in three bytes, the
                // first in byte 0 and the low half of byte 1.
                const uint64_t byte = index / 2 * 3;
                // An even cell needs bytes byte and byte + 1, an odd one also byte + 2, so the
                // limit is one byte looser for the even cell. In a 2-byte frame cell 0 is read and
                // cell 1 gives 0.
                if (byte + 2 >= size + (index % 2 ? 0 : 1)) return 0;
                // The bytes 0x34 0x12 0xAB hold 0x234 as the even cell and 0xAB1 as the odd one:
                // the middle byte gives its low half to the first and its high half to the second.
                if (index % 2 == 0) return data[byte] | (static_cast<uint32_t>(data[byte + 1] & 0x0F) << 8);
                return (data[byte + 1] >> 4) | (static_cast<uint32_t>(data[byte + 2]) << 4);
            }
            case 32: {
                const uint64_t at = index * 4;
                // The top byte is widened before its shift, because a byte from 0x80 up shifted by
                // 24 as an int would reach the sign bit.
                return at + 4 <= size ? data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<uint32_t>(data[at + 3]) << 24 : 0;
            }
            default: {
                // Depths without a case of their own are read as little-endian 16-bit cells, like
                // 16 itself.
                const uint64_t at = index * 2;
                return at + 2 <= size ? static_cast<uint32_t>(data[at] | data[at + 1] << 8) : 0;
            }
        }
    }
};

uint8_t Clamp255(long v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// PS3.3 C.7.6.3.1.2, YBR_FULL: the full-range conversion (no offset on
// luma, as JPEG's JFIF), rounded and clamped.
void YbrFullToRgb(int y, int cb, int cr, uint8_t *r, uint8_t *g, uint8_t *b) {
    // Chroma is centred on 128, so cb = cr = 128 gives a grey of level y. With y = 100, cb = 128
    // and cr = 228, v is 100 and the pixel becomes red 240, green 29, blue 100.
    const double u = cb - 128.0, v = cr - 128.0;
    *r = Clamp255(std::lround(y + 1.402 * v));
    *g = Clamp255(std::lround(y - 0.344136 * u - 0.714136 * v));
    *b = Clamp255(std::lround(y + 1.772 * u));
}

// The grey palette of an 8-bit grey bitmap from a window (centre 127.5 and
// width 255 without one), inverted for MONOCHROME1.
void GreyPalette(double m, double w, bool inverted, VARO_RGBQUAD *palette) {
    // lo and hi are the stored values where the ramp reaches 0 and 255. Centre 127.5 and width 255
    // give 0 and 255, and then each entry i gets level i.
    long lo = static_cast<long>(m - w / 2), hi = static_cast<long>(m + w / 2);
    long loC = std::clamp(lo, 0L, 255L), hiC = std::clamp(hi, 0L, 255L);
    // A window without width, such as centre 100 and width 0, has lo = hi = 100 and is replaced by
    // the full ramp. This also keeps hi - lo from being zero in the divisions below.
    if (hiC < 0 || lo >= hi || loC > hiC) lo = loC = 0, hi = hiC = 255;
    // s and e are the levels the unclipped ramp has at the clipped ends, so a window reaching past
    // 0 .. 255 keeps its slope. For lo = 200 and hi = 400 the ends are 200 and 255, s is 0 and e
    // is 71, not 255.
    const long s = std::clamp(255 + (loC - hi) * 255 / (hi - lo), 0L, 255L);
    const long e = std::clamp(255 + (hiC - hi) * 255 / (hi - lo), 0L, 255L);
    for (long i = 0; i < 256; ++i) {
        long level;
        const long span = hiC - loC;
        // Entries outside the ramp take the level of the nearer end, and the inverted case swaps
        // the ends. For a window from 50 to 150, entry 100 gets 50 * 255 / 100 = 127, or 255 - 127
        // = 128 when inverted.
        if (i < loC) level = inverted ? e : s;
        else if (i >= hiC) level = inverted ? s : e;
        else level = inverted ? e - (i - loC) * (e - s) / (span ? span : 1) : s + (i - loC) * (e - s) / (span ? span : 1);
        const uint8_t l = Clamp255(level);
        palette[i] = {l, l, l, 0};
    }
}

const char *CompressionName(uint32_t compression) {
    switch (compression) {
        case 0: return "None";
        case 1: return "Run Length";
        case 2: return "JPEG Lossless";
        case 3: return "JPEG Lossy";
        case 4: return "JPEG-LS Lossless";
        case 5: return "JPEG-LS";
        case 6: return "JPEG2000 Lossless";
        case 7: return "JPEG2000";
        case 9: return "HTJ2K";
        default: return "Unknown";
    }
}

// What a load needs beyond the plan, read from the data set once.
struct LoadSettings {
    // These defaults stand when the data set gives no window; GreyPalette makes the identity ramp
    // of them.
    double windowCentre = 127.5, windowWidth = 255;
    bool keepIntact = false;
};

void ReadSettings(VDicomDS &ds, _DICOMELEMENT *element, LoadSettings &settings) {
    double c, w;
    // c and w have no initial value and are read only when FirstWindow reports that it found a
    // window.
    if (FirstWindow(ds, element, &c, &w)) settings.windowCentre = c, settings.windowWidth = w;
    settings.keepIntact = (DataSetAccess::Flags(ds) & DICOM_DS_KEEP_PIXEL_DATA) != 0;
}

// The kind picks the branch that fills a row in BuildBitmap. kGrey8 and kPalette8 write one byte
// that is looked up in the bitmap's palette, kGrey16 two bytes, kOneBit one bit, and the others
// three bytes in the order blue, green, red.
enum class Kind { kGrey8, kGrey16, kOneBit, kPalette8, kPalette24, kRgb, kYbrFull, kYbr422, kCmyk, kArgb };

// The bitmap a decoded frame becomes.
struct Target {
    Kind kind;
    int32_t bits;
    int32_t order;
};

// Goes by the format the decoder returned, not by the attributes alone, since the two can differ.
// info is asked only whether the image was meant as colour and how large the palette is.
Target TargetOf(const _IMAGEINFO &info, const _DICOMNATIVEFRAME &f) {
    const char *p = f.photometric;
    // A one-component stream in a colour image is still shown as colour.
    if (f.samplesPerPixel == 1 && info.samplesPerPixel == 3) return {Kind::kRgb, 24, 1};
    if (f.samplesPerPixel == 1) {
        // Up to 256 entries fit the palette of an 8-bit bitmap, so pixels can stay indices. A
        // larger palette, say of 4096 entries, is looked up for each pixel and gives a 24-bit
        // bitmap.
        if (!std::strcmp(p, "PALETTE COLOR"))
            return info.paletteEntries <= 256 ? Target{Kind::kPalette8, 8, 0} : Target{Kind::kPalette24, 24, 1};
        if (f.bitsAllocated == 1 && !std::strcmp(p, "MONOCHROME2")) return {Kind::kOneBit, 1, 1};
        if (f.bitsAllocated > 8) return {Kind::kGrey16, 16, 2};
        return {Kind::kGrey8, 8, 0};
    }
    if (!std::strcmp(p, "CMYK")) return {Kind::kCmyk, 24, 1};
    if (!std::strcmp(p, "ARGB")) return {Kind::kArgb, 24, 1};
    if (!std::strcmp(p, "YBR_FULL")) return {Kind::kYbrFull, 24, 1};
    if (!std::strcmp(p, "YBR_FULL_422")) return {Kind::kYbr422, 24, 1};
    // With several samples per pixel, a photometric not matched above is taken as red, green, blue
    // in that order, without a conversion.
    return {Kind::kRgb, 24, 1};
}

// Palette data entry for a stored value, clamped to the colour's table.
uint32_t PaletteEntry(const uint16_t *data, uint32_t first, uint32_t entries, int64_t value) {
    if (!data || !entries) return 0;
    // The subtraction is done in 64 signed bits, so a value below first turns negative and is
    // clamped instead of wrapping. With first 100 and 50 entries, value 90 gives entry 0 and value
    // 170 gives entry 49.
    int64_t i = value - static_cast<int64_t>(first);
    if (i < 0) i = 0;
    if (i >= entries) i = entries - 1;
    return data[i];
}

struct Scale {
    // Both ends are inclusive: minimum maps to 0 and maximum to 255.
    int64_t minimum, maximum;
    uint8_t Level(int64_t v) const {
        // A flat range has no span to divide by, so the low 8 bits of the value serve as the
        // level.
        if (maximum == minimum) return static_cast<uint8_t>(v & 0xFF);
        if (v <= minimum) return 0;
        if (v >= maximum) return 255;
        // Truncates: in a range of 0 .. 65535 the value 32768 gives 8355840 / 65535, which is
        // level 127.
        return static_cast<uint8_t>((v * 255 - minimum * 255) / (maximum - minimum));
    }
};

Scale PaletteScale(const _IMAGEINFO &info) {
    // The start values are crossed so that the first entry seen can replace both. One range is
    // taken over the three tables together, because a range for each colour would change the
    // balance between them.
    int64_t lo = 0xFFFF, hi = 0;
    const uint16_t *data[3] = {info.redData, info.greenData, info.blueData};
    const uint32_t entries[3] = {info.redEntries, info.greenEntries, info.blueEntries};
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; data[c] && i < entries[c]; ++i) lo = std::min<int64_t>(lo, data[c][i]), hi = std::max<int64_t>(hi, data[c][i]);
    // Still crossed means that no table had an entry; a range of 0 .. 0 makes Level take its flat
    // branch.
    if (lo > hi) lo = hi = 0;
    return {lo, hi};
}

// Builds a bitmap from a decoded frame; the callback sees each row. The
// bitmap is allocated here; on a failure before the rows it is freed.
unsigned short BuildBitmap(const DecodePlan &plan, const LoadSettings &settings, const NativeFrame &frame,
                           struct_VARO_Bitmap *bitmap, uint32_t frameIndex, uint32_t fileSize,
                           V_DICOM_IMAGE_CALLBACK callback, void *user) {
    const _IMAGEINFO &info = plan.info;
    const _DICOMNATIVEFRAME &f = frame.format;
    const Target target = TargetOf(info, f);
    const int32_t width = static_cast<int32_t>(f.columns), height = static_cast<int32_t>(f.rows);
    if (!VARO_AllocBitmap(bitmap, VARO_BITMAP_SIZE, width, height, target.bits, target.order)) return DICOM_RESULT_BAD_IMAGE;
    // The resolution is replaced only when both axes are known; otherwise the bitmap keeps what
    // the allocation gave it.
    if (info.xResolution && info.yResolution) bitmap->xResolution = static_cast<int32_t>(info.xResolution),
                                              bitmap->yResolution = static_cast<int32_t>(info.yResolution);
    const bool mono1 = !std::strcmp(f.photometric, "MONOCHROME1");
    if (target.kind == Kind::kGrey8) {
        // The window goes into the palette while the rows carry the cells unchanged, so the stored
        // values of an 8-bit grey frame can still be read from the bitmap.
        VARO_RGBQUAD palette[256];
        GreyPalette(settings.windowCentre, settings.windowWidth, mono1, palette);
        VARO_SetBitmapPalette(bitmap, 0, 256, palette);
    }
    const Scale paletteScale = PaletteScale(info);
    if (target.kind == Kind::kPalette8) {
        VARO_RGBQUAD palette[256] = {};
        // Entry i stands for the stored value paletteFirst + i, matching the index the rows write.
        // Each colour subtracts its own first value in PaletteEntry. Entries past the palette's
        // end stay black from the initializer.
        for (uint32_t i = 0; i < info.paletteEntries && i < 256; ++i) {
            const int64_t v = static_cast<int64_t>(info.paletteFirst) + i;
            palette[i] = {paletteScale.Level(PaletteEntry(info.blueData, info.blueFirst, info.blueEntries, v)),
                          paletteScale.Level(PaletteEntry(info.greenData, info.greenFirst, info.greenEntries, v)),
                          paletteScale.Level(PaletteEntry(info.redData, info.redFirst, info.redEntries, v)), 0};
        }
        VARO_SetBitmapPalette(bitmap, 0, 256, palette);
    }

    const uint64_t pixels = static_cast<uint64_t>(f.rows) * f.columns;
    const SampleReader reader{frame.bytes.data(), frame.bytes.size(), f.bitsAllocated, f.samplesPerPixel,
                              f.planarConfiguration != 0, pixels};
    // Bits Stored 32 reads as 16 with High Bit 15 for the masks.
    uint32_t bitsStored = f.bitsStored ? f.bitsStored : f.bitsAllocated, highBit = f.highBit;
    if (bitsStored > f.bitsAllocated) bitsStored = f.bitsAllocated;
    // A High Bit that cannot hold Bits Stored is replaced by the right-aligned one: 12 bits stored
    // with High Bit 5 gives 11. Without this lowBit below would wrap, being unsigned.
    if (highBit + 1 < bitsStored || highBit >= f.bitsAllocated) highBit = bitsStored - 1;
    // For 10 bits stored with High Bit 11, lowBit is 2 and valueMask 0x3FF, so value() drops the
    // two bits below the sample and whatever lies above it.
    const uint32_t lowBit = highBit + 1 - bitsStored;
    const uint64_t valueMask = bitsStored >= 32 ? 0xFFFFFFFFull : (1ull << bitsStored) - 1;
    auto value = [&](uint64_t p, uint32_t s) -> uint32_t { return static_cast<uint32_t>((reader.Cell(p, s) >> lowBit) & valueMask); };
    // Colour samples deeper than 8 bits are shown by their top 8 bits.
    const uint32_t colourShift = bitsStored > 8 ? bitsStored - 8 : 0;

    // 32-bit grey cells do not fit a 16-bit bitmap: they are scaled from
    // their range onto 0 .. 65535.
    int64_t lo32 = 0, hi32 = 0;
    const bool signedCells = f.pixelRepresentation == 1;
    auto signedValue = [&](uint32_t v) -> int64_t {
        if (!signedCells || bitsStored >= 64) return v;
        // Flipping the sign bit and subtracting it extends the sign from bitsStored bits: for 12
        // bits, 0xFFF becomes 0x7FF - 0x800 = -1, and 0x001 stays 1.
        const uint64_t sign = 1ull << (bitsStored - 1);
        return static_cast<int64_t>((v ^ sign)) - static_cast<int64_t>(sign);
    };
    if (target.kind == Kind::kGrey16 && f.bitsAllocated == 32) {
        // A range given by the attributes is used only when both ends are present and in order;
        // otherwise an extra pass over the frame finds the true one. The row loop clamps to the
        // range, so pixels outside a given range become 0 or 65535.
        if (info.smallestPresent && info.largestPresent && info.smallestValue < info.largestValue) {
            lo32 = info.smallestValue, hi32 = info.largestValue;
        } else {
            lo32 = INT64_MAX, hi32 = INT64_MIN;
            for (uint64_t p = 0; p < pixels; ++p) {
                const int64_t v = signedValue(value(p, 0));
                lo32 = std::min(lo32, v), hi32 = std::max(hi32, v);
            }
        }
    }
    Scale cmyk{0, static_cast<int64_t>(valueMask)};
    if (target.kind == Kind::kCmyk) {
        // The range is taken over all four inks of the frame at once, so that their proportions
        // survive the stretch to 0 .. 255 and black can be added to each ink below.
        int64_t lo = static_cast<int64_t>(valueMask), hi = 0;
        for (uint64_t p = 0; p < pixels; ++p)
            for (uint32_t s = 0; s < 4; ++s) lo = std::min<int64_t>(lo, value(p, s)), hi = std::max<int64_t>(hi, value(p, s));
        cmyk = {lo, hi};
    }

    struct_VARO_FileInfo fileInfo{};
    fileInfo.format = target.kind == Kind::kGrey8 || target.kind == Kind::kGrey16 ? VARO_FORMAT_DICOM_GREY : VARO_FORMAT_DICOM_COLOUR;
    fileInfo.width = width;
    fileInfo.height = height;
    fileInfo.bitsPerPixel = target.bits;
    fileInfo.fileSize = fileSize;
    fileInfo.imageSize = static_cast<uint32_t>(static_cast<uint64_t>(height) * bitmap->bytesPerLine);
    // The struct was zeroed and one byte is held back, so the name stays terminated even when
    // strncpy cuts it.
    std::strncpy(fileInfo.compression, CompressionName(plan.native ? 0 : info.compression), sizeof fileInfo.compression - 1);
    fileInfo.images = 1;
    fileInfo.order = target.order;
    fileInfo.frame = frameIndex;
    fileInfo.frames = info.frames;
    fileInfo.xResolution = bitmap->xResolution;
    fileInfo.yResolution = bitmap->yResolution;

    std::vector<uint8_t> row;
    try {
        row.assign(static_cast<size_t>(bitmap->bytesPerLine), 0);
    } catch (const std::bad_alloc &) {
        // The bitmap was allocated above, so leaving here without freeing it would leak its
        // memory.
        VARO_FreeBitmap(bitmap);
        return DICOM_RESULT_NO_MEMORY;
    }
    // Paired with VARO_ReleaseBitmap on each way out of the row loop: a stop by the callback, a
    // failed put and the normal end. A new exit has to release it too.
    VARO_AccessBitmap(bitmap);
    for (int32_t y = 0; y < height; ++y) {
        // Needed for each row, since kOneBit only sets bits and kYbr422 leaves a pixel alone when
        // its bytes are missing. Without it the previous row would show through, also in the
        // padding bytes.
        std::fill(row.begin(), row.end(), 0);
        const uint64_t base = static_cast<uint64_t>(y) * f.columns;
        uint8_t *out = row.data();
        for (uint32_t x = 0; x < f.columns; ++x) {
            const uint64_t p = base + x;
            switch (target.kind) {
                case Kind::kGrey8: out[x] = static_cast<uint8_t>(reader.Cell(p, 0)); break;
                case Kind::kGrey16: {
                    // The whole cell is kept, not value(), because bits outside the sample may
                    // carry overlays that LoadOverlays reads from the bitmap later. lowBit and
                    // highBit, set after the rows, tell where the sample lies.
                    uint32_t word = reader.Cell(p, 0);
                    if (f.bitsAllocated == 32) {
                        const int64_t v = signedValue(value(p, 0));
                        // With a range of 0 .. 100000, the value 50000 gives 32767.5 and is
                        // rounded to 32768. A frame whose pixels are all equal has no span and
                        // becomes 0.
                        word = hi32 <= lo32 ? 0 : v >= hi32 ? 65535 : v <= lo32 ? 0
                               : static_cast<uint32_t>(std::llround(static_cast<double>(v - lo32) * 65535.0 / static_cast<double>(hi32 - lo32)));
                    }
                    out[2 * x] = static_cast<uint8_t>(word);
                    out[2 * x + 1] = static_cast<uint8_t>(word >> 8);
                    break;
                }
                case Kind::kOneBit:
                    // DICOM packs the first pixel in the lowest bit; the
                    // bitmap holds it in the highest.
                    if (reader.Cell(p, 0)) out[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                    break;
                case Kind::kPalette8: {
                    int64_t v = value(p, 0);
                    const int64_t first = info.paletteFirst, last = first + info.paletteEntries - 1;
                    // Makes the index relative to the first palette value. With first 10 and 200
                    // entries, the values 5, 60 and 500 give the indices 0, 50 and 199.
                    out[x] = static_cast<uint8_t>(std::clamp(v, first, last) - first);
                    break;
                }
                case Kind::kPalette24: {
                    const int64_t v = value(p, 0);
                    out[3 * x] = paletteScale.Level(PaletteEntry(info.blueData, info.blueFirst, info.blueEntries, v));
                    out[3 * x + 1] = paletteScale.Level(PaletteEntry(info.greenData, info.greenFirst, info.greenEntries, v));
                    out[3 * x + 2] = paletteScale.Level(PaletteEntry(info.redData, info.redFirst, info.redEntries, v));
                    break;
                }
                case Kind::kRgb:
                case Kind::kArgb: {
                    // Sample 0 of an ARGB pixel is the alpha value, which a 24-bit bitmap has no
                    // room for, so colour starts at sample 1.
                    const uint32_t first = target.kind == Kind::kArgb ? 1 : 0;
                    const uint32_t step = f.samplesPerPixel == 1 ? 0 : 1;  // grey samples fill all three
                    // Red goes to the last of the three bytes. The shift drops the low bits of
                    // deeper samples: a 12-bit 0xABC is shown as 0xAB.
                    out[3 * x + 2] = static_cast<uint8_t>(value(p, first) >> colourShift);
                    out[3 * x + 1] = static_cast<uint8_t>(value(p, first + step) >> colourShift);
                    out[3 * x] = static_cast<uint8_t>(value(p, first + 2 * step) >> colourShift);
                    break;
                }
                case Kind::kYbrFull:
                    YbrFullToRgb(static_cast<int>(value(p, 0) >> colourShift), static_cast<int>(value(p, 1) >> colourShift),
                                 static_cast<int>(value(p, 2) >> colourShift), &out[3 * x + 2], &out[3 * x + 1], &out[3 * x]);
                    break;
                case Kind::kYbr422: {
                    // PS3.3 C.7.6.3.1.2: Y0 Y1 Cb Cr for each pair of pixels
                    // of a row.
                    const uint64_t pair = p / 2;
                    // Pixel 5 belongs to pair 2, whose bytes are 8 .. 11; being odd, it takes its
                    // luma from byte 9 and shares the chroma in bytes 10 and 11 with pixel 4. The
                    // samples are read directly as bytes because this layout does not fit
                    // SampleReader's indexing.
                    const uint8_t *d = frame.bytes.data() + pair * 4;
                    if (pair * 4 + 4 <= frame.bytes.size())
                        YbrFullToRgb(d[p % 2], d[2], d[3], &out[3 * x + 2], &out[3 * x + 1], &out[3 * x]);
                    break;
                }
                case Kind::kCmyk: {
                    const int c = cmyk.Level(value(p, 0)), m = cmyk.Level(value(p, 1)), yy = cmyk.Level(value(p, 2)),
                              k = cmyk.Level(value(p, 3));
                    // Ink is subtractive and black counts towards each colour: c = 200 with k =
                    // 100 exceeds 255, is capped there and leaves red at 0.
                    out[3 * x + 2] = static_cast<uint8_t>(255 - std::min(255, c + k));
                    out[3 * x + 1] = static_cast<uint8_t>(255 - std::min(255, m + k));
                    out[3 * x] = static_cast<uint8_t>(255 - std::min(255, yy + k));
                    break;
                }
            }
        }
        if (callback) {
            unsigned int flags = DICOM_ROW_DATA | (y == 0 ? DICOM_ROW_FIRST : 0) | (y == height - 1 ? DICOM_ROW_LAST : 0);
            // The callback runs before the row is put. An answer other than 1 stops the load and
            // becomes its result, and the bitmap stays allocated with the rows put so far.
            const int answer = callback(&fileInfo, bitmap, row.data(), flags, y, 1, user);
            if (answer != 1) {
                VARO_ReleaseBitmap(bitmap);
                return static_cast<unsigned short>(answer);
            }
        }
        if (VARO_PutBitmapRow(bitmap, row.data(), y, bitmap->bytesPerLine) != bitmap->bytesPerLine) {
            VARO_ReleaseBitmap(bitmap);
            return DICOM_RESULT_BAD_IMAGE;
        }
    }
    VARO_ReleaseBitmap(bitmap);
    if (target.kind == Kind::kGrey16) {
        // Cells scaled from 32 bits fill all 16 bits, and the scaling has already placed negative
        // values in 0 .. 65535, so the signed flag is left out for them.
        if (f.bitsAllocated == 32) {
            bitmap->lowBit = 0, bitmap->highBit = 15;
        } else {
            bitmap->lowBit = static_cast<int32_t>(lowBit);
            bitmap->highBit = static_cast<int32_t>(highBit);
            if (f.pixelRepresentation == 1) bitmap->flags |= VARO_BITMAP_SIGNED;
        }
    }
    return DICOM_RESULT_SUCCESS;
}

// The grey-scale steps after the rows: value range, modality, VOI.
unsigned short FinishBitmap(VDicomDS &ds, _DICOMELEMENT *element, const DecodePlan &plan, const LoadSettings &settings,
                            uint32_t frame, unsigned int flags, struct_VARO_Bitmap *bitmap) {
    // When the data set is to keep its pixel data, the steps that would change grey values are
    // dropped, whatever the caller asked for. Overlays are not affected.
    if (settings.keepIntact) flags &= ~(DICOM_LOAD_MODALITY | DICOM_LOAD_VOI | DICOM_LOAD_LINEAR_OPTION10);
    unsigned short result = DICOM_RESULT_SUCCESS;
    // Overlays first, while the pixels still hold their stored bits: those
    // kept in unused bits are cut out of them (image/transforms.h).
    if (flags & DICOM_LOAD_OVERLAYS) result = LoadOverlays(ds, bitmap, VARO_BITMAP_SIZE, frame);
    // Decided after the overlay step, from the bitmap as it is by then; a bitmap with a palette is
    // left out of the modality step.
    const bool deepGrey = bitmap->bitsPerPixel == 16 && bitmap->palette == nullptr;
    auto minMax = reinterpret_cast<imgproc::GetMinMaxValFn>(DataSetAccess::Libraries(ds).getMinMaxVal);
    int32_t lo = 0, hi = 0;
    // Measured after the overlays have been dealt with, so that their bits do not count as pixel
    // values. The range is stored in the bitmap and also passed to the modality transform.
    if (!result && minMax && !minMax(bitmap, &lo, &hi)) lo = hi = 0;
    if (!result) bitmap->minValue = lo, bitmap->maxValue = hi;
    if (!result && deepGrey && (flags & DICOM_LOAD_MODALITY))
        result = ApplyModalityTransform(ds, bitmap, VARO_BITMAP_SIZE, &plan.info, lo, hi,
                                        (flags & DICOM_LOAD_LINEAR_OPTION10) != 0);
    // Copied after the modality step and before VOI, so the paint range follows the bit range the
    // bitmap has between the two.
    if (!result) bitmap->paintLowBit = bitmap->lowBit, bitmap->paintHighBit = bitmap->highBit;
    const bool deeper = bitmap->bitsPerPixel > 8 && bitmap->bitsPerPixel != 24;
    if (!result && deeper && (flags & DICOM_LOAD_VOI))
        result = ApplyVOITransform(ds, bitmap, VARO_BITMAP_SIZE, &plan.info);
    // On failure the pixels are freed here, so LoadOne can return the result without further
    // cleaning up.
    if (result) VARO_FreeBitmap(bitmap);
    return result;
}

// Resolves a frame counted over the set; false past the last frame.
bool ResolveSetFrame(VDicomDS &ds, uint32_t index, _DICOMELEMENT **element, uint32_t *local) {
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1)) {
        if (e->tag != kPixelData) continue;
        const uint32_t frames = ds.GetCountImage(e);
        if (index < frames) {
            *element = e;
            *local = index;
            return true;
        }
        // Frames of the elements already passed are taken off the index. With two elements of 10
        // and 5 frames, index 12 becomes local frame 2 of the second, and index 15 runs out and
        // gives false with both outputs untouched.
        index -= frames;
    }
    return false;
}

unsigned short LoadOne(VDicomDS &ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, uint32_t frame,
                       unsigned int flags, V_DICOM_IMAGE_CALLBACK callback, void *user) {
    DecodePlan plan;
    // Plan, settings and stored bytes are gathered before a bitmap exists, so a failure up to the
    // decode leaves the caller's bitmap unallocated.
    unsigned short result = PrepareDecode(ds, element, frame, true, plan);
    if (result) return result;
    LoadSettings settings;
    ReadSettings(ds, element, settings);
    StoredBytes stored;
    result = ReadStoredFrame(ds, element, frame, stored);
    if (result) return result;
    NativeFrame native;
    result = DecodeStoredFrame(plan, stored.data(), stored.size(), native);
    if (result) return result;
    const uint32_t fileSize = plan.info.frameElement ? plan.info.frameElement->length : 0;
    result = BuildBitmap(plan, settings, native, bitmap, frame, fileSize, callback, user);
    if (result) return result;
    return FinishBitmap(ds, element, plan, settings, frame, flags, bitmap);
}

// A run of frames decoded together.
struct RunContext {
    // The pointers are borrowed: what they point to must live, and the vectors keep their size,
    // until the pool's Wait has returned, because workers hold references to the elements.
    const DecodePlan *plan;
    const LoadSettings *settings;
    std::vector<StoredBytes> *stored;
    std::vector<NativeFrame> *native;
    std::vector<struct_VARO_Bitmap> *bitmaps;  // null: native frames only
    std::vector<unsigned short> *results;
    // Index i of the run is frame first + i of the element.
    uint32_t first;
    std::vector<StoredPlace> *places = nullptr;  // frames a worker reads itself
};

// Called by the pool with an index into the run. It writes only slot i of the vectors and reads
// the plan and settings, which the whole run shares; that is why no lock is needed.
void DecodeWork(uint32_t i, void *context) {
    RunContext &run = *static_cast<RunContext *>(context);
    unsigned short &result = (*run.results)[i];
    // A result already set comes from ReadRun: the stored bytes are missing, so there is nothing
    // to decode.
    if (result) return;
    NativeFrame &native = (*run.native)[i];
    StoredBytes &stored = (*run.stored)[i];
    // A descriptor of 0 or more marks a frame that ReadRun only located; its bytes are read here,
    // so that the reading is spread over the workers too.
    if (run.places && (*run.places)[i].descriptor >= 0) {
        result = ReadStoredPlace((*run.places)[i], stored);
        if (result) return;
    }
    result = DecodeStoredFrame(*run.plan, stored.data(), stored.size(), native);
    if (result || !run.bitmaps) return;
    struct_VARO_Bitmap &bitmap = (*run.bitmaps)[i];
    result = BuildBitmap(*run.plan, *run.settings, native, &bitmap, run.first + i, static_cast<uint32_t>(stored.size()),
                         nullptr, nullptr);
    // The swap gives the memory back at once, where clear() would keep the capacity. Otherwise a
    // run would hold each frame twice, as native bytes and as a bitmap.
    std::vector<uint8_t>().swap(native.bytes);
}

// Reads the stored bytes of frames first .. first + count - 1 of element
// on the calling thread, sizing the run's buffers; results[i] holds the
// failure of a frame that could not be read (and of every frame behind it).
unsigned short ReadRun(VDicomDS &ds, _DICOMELEMENT *element, uint32_t first, uint32_t count,
                       std::vector<StoredBytes> &stored, std::vector<NativeFrame> &native,
                       std::vector<struct_VARO_Bitmap> *bitmaps, std::vector<unsigned short> &results,
                       std::vector<StoredPlace> *places = nullptr) {
    try {
        // Places are reset for each run, since DecompressElement uses the same vector again and an
        // old descriptor would send a worker to the wrong bytes.
        if (places) places->assign(count, StoredPlace{});
        stored.resize(count);
        native.resize(count);
        results.assign(count, 0);
        if (bitmaps) {
            bitmaps->resize(count);
            // Makes every slot valid for VARO_FreeBitmap, also those of frames that are never
            // built; GetImageList frees the rest of a run after a failure.
            for (auto &b : *bitmaps) VARO_InitBitmap(&b, VARO_BITMAP_SIZE, 0, 0, 0);
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A located frame keeps result 0 and an unfilled stored slot, which DecodeWork fills. The
        // others are read here, because that needs the data set.
        if (places && LocateStoredFrame(ds, element, first + i, (*places)[i])) continue;
        results[i] = ReadStoredFrame(ds, element, first + i, stored[i]);
        if (results[i]) break;  // the frames behind a failure are not needed
    }
    // Spreads the first failure over the frames behind it, whose bytes were never read, so that
    // DecodeWork skips them. The return value reports only a lack of memory; read failures are
    // found in results.
    for (uint32_t i = 0; i < count; ++i)
        if (results[i])
            for (uint32_t k = i + 1; k < count; ++k) results[k] = results[i];
    return DICOM_RESULT_SUCCESS;
}

// Decodes frames first .. first + count - 1 of element: stored bytes are
// read on the calling thread, the decoding runs on the pool. Native frames
// (and bitmaps when asked) come back in frame order.
unsigned short DecodeRun(VDicomDS &ds, _DICOMELEMENT *element, uint32_t first, uint32_t count, FramePool &pool,
                         const DecodePlan &plan, const LoadSettings &settings, std::vector<StoredBytes> &stored,
                         std::vector<NativeFrame> &native, std::vector<struct_VARO_Bitmap> *bitmaps,
                         std::vector<unsigned short> &results) {
    const unsigned short result = ReadRun(ds, element, first, count, stored, native, bitmaps, results);
    if (result) return result;
    RunContext context{&plan, &settings, &stored, &native, bitmaps, &results, first};
    // context lives on this stack frame and the workers use it, so Wait has to come before the
    // return.
    pool.Start(count, DecodeWork, &context);
    pool.Wait();
    return DICOM_RESULT_SUCCESS;
}

}  // namespace

// Decodes every encapsulated frame of element into one native value.
unsigned short DecompressElement(VDicomDS &ds, _DICOMELEMENT *element, unsigned int flags) {
    // A defined length means that the value is already native, and there is nothing to do.
    if (element->length != DICOM_UNDEFINED_LENGTH) return DICOM_RESULT_SUCCESS;
    DecodePlan plan;
    unsigned short result = PrepareDecode(ds, element, 0, false, plan);
    if (result) return result;
    const uint32_t frames = plan.info.frames;
    LoadSettings settings;
    const bool oneThread = (flags & DICOM_LOAD_ONE_THREAD) != 0;
    // In runs of two frames per thread, so that a long multi-frame image is
    // not held twice over. Two sets of buffers, each serving every other
    // run: while the pool decodes one run, the calling thread reads the
    // stored bytes of the next.
    const uint32_t batch = oneThread ? 4 : std::clamp(2 * std::thread::hardware_concurrency(), 8u, 64u);
    struct Run {
        std::vector<StoredBytes> stored;
        std::vector<NativeFrame> native;
        std::vector<unsigned short> results;
        std::vector<StoredPlace> places;
    } runs[2];
    // The frames are decoded straight into the value, sized by the frame
    // the attributes describe; should the first frame come out of another
    // size, the value is sized again by it and the frames decoded so far
    // are copied in.
    ValueBlock value;
    size_t frameSize = 0;
    auto allocate = [&](size_t size) -> unsigned short {
        const uint64_t total = uint64_t{frames} * size;
        // The length has to fit 32 bits after padding and stay below 0xFFFFFFFF, which marks an
        // undefined length. Three frames of 5 bytes take 15 bytes and are padded to 16, with byte
        // 15 set to 0.
        if (total + total % 2 > 0xFFFFFFFEull) return DICOM_RESULT_BAD_VALUE;
        if (!value.Allocate(static_cast<size_t>(total + total % 2))) return DICOM_RESULT_NO_MEMORY;
        if (total % 2) value.data()[total] = 0;  // PS3.5 7.1.1: even length
        frameSize = size;
        return DICOM_RESULT_SUCCESS;
    };
    const _IMAGEINFO &info = plan.info;
    // Only whole-byte cells give a size that can be trusted in advance; other depths leave
    // expected at 0, and the value is then sized by the first decoded frame.
    const uint32_t cell = info.bitsAllocated == 8 || info.bitsAllocated == 16 || info.bitsAllocated == 32 ? info.bitsAllocated / 8 : 0;
    const uint64_t expected = uint64_t{info.rows} * info.columns * info.samplesPerPixel * cell;
    // Dividing the limit by the frame count avoids a product that could overflow. A size beyond
    // the limit is not refused here; allocate decides once the first frame is known.
    if (expected && expected <= 0xFFFFFFFEull / std::max(frames, 1u)) {
        result = allocate(static_cast<size_t>(expected));
        if (result) return result;
    }
    // Without workers Wait decodes the run before the next is read.
    FramePool pool(oneThread ? 0 : std::max(1u, std::thread::hardware_concurrency()));
    _DICOMNATIVEFRAME format{};
    // The first run has nothing to be read alongside, so it is read before the loop; each pass
    // then finds its own run already read.
    result = ReadRun(ds, element, 0, std::min(batch, frames), runs[0].stored, runs[0].native, nullptr, runs[0].results,
                     &runs[0].places);
    if (result) return result;
    for (uint32_t first = 0, k = 0; first < frames; first += batch, ++k) {
        Run &run = runs[k % 2], &next = runs[(k + 1) % 2];
        const uint32_t n = std::min(batch, frames - first);
        for (uint32_t i = 0; i < n; ++i) {
            // Set here and not when the run is read, because the first frame may have changed the
            // value's address and frame size in the meantime. Frame first + i starts at that many
            // frame sizes into the value, so workers never write to the same bytes.
            run.native[i].target = value.data() ? value.data() + (first + i) * frameSize : nullptr;
            run.native[i].targetSize = frameSize;
        }
        RunContext context{&plan, &settings, &run.stored, &run.native, nullptr, &run.results, first, &run.places};
        const uint32_t nextFirst = first + n;
        const uint32_t nextCount = nextFirst < frames ? std::min(batch, frames - nextFirst) : 0;
        unsigned short readResult = DICOM_RESULT_SUCCESS;
        // From here to Wait the workers own this run's buffers, and the calling thread touches
        // only those of the next run.
        pool.Start(n, DecodeWork, &context);
        try {
            if (nextCount)
                readResult = ReadRun(ds, element, nextFirst, nextCount, next.stored, next.native, nullptr, next.results,
                                     &next.places);
        } catch (...) {
            readResult = DICOM_RESULT_NO_MEMORY;  // the run is waited for before anything leaves
        }
        pool.Wait();
        for (uint32_t i = 0; i < n; ++i) {
            // Results are checked in frame order, so the earliest failing frame decides the
            // result. The element has not been touched yet, and the value block is simply dropped.
            if (run.results[i]) return run.results[i];
            const _DICOMNATIVEFRAME &f = run.native[i].format;
            if (first + i == 0) {
                // The first frame sets the format that the attributes will describe; later frames
                // are compared with it.
                format = f;
                if (!value.data() || f.size != frameSize) {
                    result = allocate(f.size);
                    if (result) return result;
                }
            } else if (f.samplesPerPixel != format.samplesPerPixel || f.bitsAllocated != format.bitsAllocated ||
                       std::strcmp(f.photometric, format.photometric) || f.size != format.size) {
                return DICOM_RESULT_BAD_IMAGE;  // frames that one set of attributes cannot describe
            }
            // Frames the decoder could not write in place, such as those decoded before the value
            // had its final size, are copied from their own buffer.
            if (!run.native[i].InTarget())
                std::memcpy(value.data() + (first + i) * frameSize, run.native[i].bytes.data(), frameSize);
        }
        // Looked at only after the current run has been checked, so that a bad frame in it is
        // reported before the failed read of the next.
        if (readResult) return readResult;
    }
    // The value replaces the items only once every frame is decoded.
    _DICOMELEMENT *parent = ds.GetParentElement(element);
    const unsigned short vr = format.bitsAllocated > 8 ? DICOM_VR_CODE('O', 'W') : DICOM_VR_CODE('O', 'B');
    // parent was fetched beforehand because element must not be used after this call. The new
    // element takes its place under the same parent, or at the top level without one.
    ds.DeleteElement(element);
    _DICOMELEMENT *pixels = ds.InsertElement(parent, parent ? 1 : 0, kPixelData, vr, 0, 0);
    // The decoded frames stay in memory as the value: a long multi-frame
    // image is not written to the temporary file only to be read back by
    // the save.
    if (!pixels || !AdoptValue(ds, pixels, value)) return DICOM_RESULT_WRITE_FAILED;
    SyncLinkOffset(ds, pixels);
    auto setU16 = [&](uint32_t tag, uint32_t v) {
        const int32_t x = static_cast<int32_t>(v);
        ds.FindSetValue(pixels, tag, &x, 1, DICOM_VALUE_LONG);
    };
    setU16(0x00280002u, format.samplesPerPixel);
    setU16(0x00280100u, format.bitsAllocated);
    setU16(0x00280101u, format.bitsStored);
    setU16(0x00280102u, format.highBit);
    setU16(0x00280103u, format.pixelRepresentation);
    // Planar Configuration has a meaning only with several samples per pixel, so a leftover one is
    // removed for single-sample frames.
    if (format.samplesPerPixel > 1) setU16(0x00280006u, format.planarConfiguration);
    else if (_DICOMELEMENT *planar = ds.FindFirstElement(pixels, 0x00280006u, 1)) ds.DeleteElement(planar);
    std::string photometric = format.photometric;
    // Text values have even length in DICOM and are padded with a space: MONOCHROME2 has 11
    // characters and is stored as 12.
    if (photometric.size() % 2) photometric += ' ';
    _DICOMELEMENT *text = ds.FindSetValue(pixels, 0x00280004u, nullptr, 0, DICOM_VALUE_LONG);
    if (!text || !ds.SetBinaryValue(text, photometric.data(), static_cast<uint32_t>(photometric.size())))
        return DICOM_RESULT_WRITE_FAILED;
    return DICOM_RESULT_SUCCESS;
}

}  // namespace vdicom::detail

using namespace vdicom::detail;

// With an element, frame counts within it; without one, it counts over all Pixel Data elements of
// the set and is resolved to an element and a local frame.
unsigned short VDicomDS::GetImage(_DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, uint32_t size, uint32_t frame,
                                  int32_t, int32_t, unsigned int flags, V_DICOM_IMAGE_CALLBACK callback, void *user) {
    if (RejectElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    if (!bitmap) return DICOM_RESULT_NULL_STRUCT;
    if (size != VARO_BITMAP_SIZE) return DICOM_RESULT_BAD_STRUCT_SIZE_SET;
    bitmap->uStructSize = VARO_BITMAP_SIZE;
    if (!m_libraries.getMinMaxVal) return DICOM_RESULT_IMAGE_PROCESSING_MISSING;
    uint32_t local = frame;
    if (!element && !ResolveSetFrame(*this, frame, &element, &local)) return DICOM_RESULT_BAD_IMAGE;
    // Also catches an element that does not belong to this set, before anything is read from it.
    if (!ExistsElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    try {
        return LoadOne(*this, element, bitmap, local, flags, callback, user);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
}

unsigned short VDicomDS::GetImageList(_DICOMELEMENT *element, VARO_BITMAPLIST *list, uint32_t first, uint32_t count,
                                      int32_t, int32_t, unsigned int flags) {
    if (RejectElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    if (!list) return DICOM_RESULT_NULL_STRUCT;
    if (!m_libraries.getMinMaxVal) return DICOM_RESULT_IMAGE_PROCESSING_MISSING;
    if (!element) element = FindFirstElement(nullptr, kPixelData, 1);
    if (!element || !ExistsElement(element)) return DICOM_RESULT_BAD_IMAGE;
    try {
        const uint32_t frames = GetCountImage(element);
        // Asking for no frames succeeds even when first lies past the end. A count reaching too
        // far is cut instead of refused: with 10 frames, first 8 and count 5 load two.
        if (first >= frames) return count ? DICOM_RESULT_BAD_IMAGE : DICOM_RESULT_SUCCESS;
        if (count > frames - first) count = frames - first;
        DecodePlan plan;
        unsigned short result = PrepareDecode(*this, element, first, true, plan);
        if (result) return result;
        LoadSettings settings;
        ReadSettings(*this, element, settings);
        const uint32_t batch = 32;
        // One thread leaves the pool without workers, and the calling thread decodes alone. With 8
        // threads and 3 frames the pool gets 2 workers, since more would find nothing to do.
        const uint32_t threads = flags & DICOM_LOAD_ONE_THREAD ? 1 : std::max(1u, std::thread::hardware_concurrency());
        // The calling thread helps with every run.
        FramePool pool(std::min({threads, batch, std::max(count, 1u)}) - 1);
        for (uint32_t start = 0; start < count; start += batch) {
            const uint32_t n = std::min(batch, count - start);
            // Made anew for each batch, so that at most 32 frames of stored bytes and unfinished
            // bitmaps are held at a time.
            std::vector<StoredBytes> stored;
            std::vector<NativeFrame> native;
            std::vector<struct_VARO_Bitmap> bitmaps;
            std::vector<unsigned short> results;
            result = DecodeRun(*this, element, first + start, n, pool, plan, settings, stored,
                               native, &bitmaps, results);
            if (result) return result;
            for (uint32_t i = 0; i < n; ++i) {
                result = results[i];
                // Runs here and not in the workers, because overlays and the transforms read the
                // data set. It also keeps the list in frame order.
                if (!result) result = FinishBitmap(*this, element, plan, settings, first + start + i, flags, &bitmaps[i]);
                if (!result && !VARO_AppendBitmapList(list, &bitmaps[i])) result = DICOM_RESULT_NO_MEMORY;
                if (result) {
                    // Bitmaps from i on are not in the list and are freed here. Those appended
                    // earlier stay in the list, so after a failure it can hold the first part of
                    // the range.
                    for (uint32_t k = i; k < n; ++k) VARO_FreeBitmap(&bitmaps[k]);
                    return result;
                }
            }
        }
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// size is read as the buffer's capacity and written as the frame's length. A null buffer serves to
// ask for the length and format, though the frame is still decoded in full for it.
unsigned short VDicomDS::GetNativeFrame(_DICOMELEMENT *element, uint32_t frame, unsigned char *buffer, uint32_t *size,
                                        _DICOMNATIVEFRAME *format) {
    if (RejectElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    if (!size) return DICOM_RESULT_BAD_PARAMETER;
    if (format && format->uStructSize != sizeof(_DICOMNATIVEFRAME)) return DICOM_RESULT_BAD_STRUCT_SIZE;
    uint32_t local = frame;
    if (!element && !ResolveSetFrame(*this, frame, &element, &local)) return DICOM_RESULT_BAD_IMAGE;
    if (!ExistsElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    try {
        DecodePlan plan;
        unsigned short result = PrepareDecode(*this, element, local, false, plan);
        if (result) return result;
        StoredBytes stored;
        result = ReadStoredFrame(*this, element, local, stored);
        if (result) return result;
        NativeFrame native;
        result = DecodeStoredFrame(plan, stored.data(), stored.size(), native);
        if (result) return result;
        if (format) *format = native.format;
        if (buffer) {
            // A buffer that is too small gets nothing and size keeps the caller's value, but
            // format has already been filled in.
            if (*size < native.bytes.size()) return DICOM_RESULT_BAD_PARAMETER;
            std::memcpy(buffer, native.bytes.data(), native.bytes.size());
        }
        *size = static_cast<uint32_t>(native.bytes.size());
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

unsigned short VDicomDS::DecompressImage(_DICOMELEMENT *element, unsigned int flags) {
    if (RejectElement(element)) return DICOM_RESULT_BAD_PARAMETER;
    try {
        // The elements are collected before any is changed, because DecompressElement deletes and
        // inserts elements, which would pull the ground from under the walk.
        std::vector<_DICOMELEMENT *> targets;
        if (element) {
            if (!ExistsElement(element) || element->tag != kPixelData) return DICOM_RESULT_BAD_PARAMETER;
            targets.push_back(element);
        } else {
            for (_DICOMELEMENT *e = GetFirstElement(nullptr, 0, 1); e; e = GetNextElement(e, 0, 1))
                if (e->tag == kPixelData && e->length == DICOM_UNDEFINED_LENGTH) targets.push_back(e);
        }
        // Every frame is decoded before the first element changes.
        for (_DICOMELEMENT *e : targets) {
            // A first pass that only prepares a plan for each target: one that PrepareDecode
            // refuses ends the call while the whole set is still as it was.
            DecodePlan plan;
            const unsigned short result = PrepareDecode(*this, e, 0, false, plan);
            if (result) return result;
        }
        for (_DICOMELEMENT *e : targets) {
            const unsigned short result = DecompressElement(*this, e, flags);
            if (result) return result;
        }
        const char uid[] = "1.2.840.10008.1.2.1";
        _DICOMELEMENT *ts = FindFirstElement(nullptr, 0x00020010u, 1);
        // The UID is that of Explicit VR Little Endian, the syntax of the native values. sizeof
        // counts the terminating null, which makes the 19 characters an even 20, as DICOM pads
        // UIDs. A set without this element is left without it.
        if (ts && !SetBinaryValue(ts, uid, sizeof uid)) return DICOM_RESULT_WRITE_FAILED;
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return DICOM_RESULT_SUCCESS;
}

// The C functions pass their arguments on to the method, which does the checking; ds itself is
// used as it comes and has to point to a live data set.
VDICOM_API unsigned short V_DicomGetImage(VDicomDS *ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, uint32_t size,
                                          uint32_t frame, int32_t bitsPerPixel, int32_t order, unsigned int flags,
                                          V_DICOM_IMAGE_CALLBACK callback, void *user) {
    return ds->GetImage(element, bitmap, size, frame, bitsPerPixel, order, flags, callback, user);
}
VDICOM_API unsigned short V_DicomGetImageList(VDicomDS *ds, _DICOMELEMENT *element, VARO_BITMAPLIST *list, uint32_t first,
                                              uint32_t count, int32_t bitsPerPixel, int32_t order, unsigned int flags) {
    return ds->GetImageList(element, list, first, count, bitsPerPixel, order, flags);
}
VDICOM_API unsigned short V_DicomGetNativeFrame(VDicomDS *ds, _DICOMELEMENT *element, uint32_t frame, unsigned char *buffer,
                                                uint32_t *size, _DICOMNATIVEFRAME *format) {
    return ds->GetNativeFrame(element, frame, buffer, size, format);
}
VDICOM_API unsigned short V_DicomDecompressImage(VDicomDS *ds, _DICOMELEMENT *element, unsigned int flags) {
    return ds->DecompressImage(element, flags);
}
