// The imaging kernel's bitmap record: allocation, release, copies, rows,
// palettes, pixel access, and bitmap lists. Pixel blocks, palettes and
// display LUTs come from the kernel's first memory family.
#include "platform/kernel/bitmap.h"

#include <cstring>

#include "platform/kernel/memory.h"

namespace vdicom::kernel {
namespace {

// The kernel's memory family cannot hand out blocks of 4 GiB or more.
constexpr uint64_t kMaxBlock = 0xFFFFFFFFull;

// Null gives false too, so functions that report null and a wrong size differently test for null
// first.
bool SizeOk(const struct_VARO_Bitmap *bitmap) { return bitmap && bitmap->uStructSize == VARO_BITMAP_SIZE; }

// Null means either too large or out of memory. The size is tested before the cast to 32 bits,
// which would otherwise turn a request for 0x100000001 bytes into one for a single byte. Blocks
// come back zeroed, which is what leaves the row padding of a new bitmap at 0.
uint8_t *NewBlock(uint64_t bytes) {
    if (bytes > kMaxBlock) return nullptr;
    auto *block = static_cast<uint8_t *>(MemAlloc1(1, static_cast<uint32_t>(bytes)));
    if (block) std::memset(block, 0, bytes ? bytes : 1);
    return block;
}

// Two entries give 0 and 255, and 256 entries give level i at index i. A single entry is handled
// apart to avoid dividing by 0.
void GreyPalette(VARO_RGBQUAD *palette, uint32_t entries) {
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t level = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
        palette[i] = VARO_RGBQUAD{level, level, level, 0};
    }
}

// Row length in bytes, or 0 when it does not fit a 32-bit signed field.
uint64_t LineBytes(int32_t width, int storageBits) {
    // Rows are rounded up to whole 32-bit words: 10 pixels of 1 bit take 4 bytes, 5 pixels of 24
    // bits need 15 and take 16. The width must be positive, which both callers check, because the
    // cast would turn a negative one into a huge number.
    const uint64_t bytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(storageBits) + 31) / 32 * 4;
    return bytes > 0x7FFFFFFFull ? 0 : bytes;
}

}  // namespace

// Twelve-bit pixels occupy 16-bit words. The result 0 marks an unsupported depth, and
// VARO_AllocBitmap uses it to refuse one.
int StorageBits(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: return 1;
        case 8: return 8;
        case 12:
        case 16: return 16;
        case 24: return 24;
        case 32: return 32;
        default: return 0;
    }
}

// Eight bits is left out because those pixels are palette indices, not values with significant
// bits.
bool IsGreyDepth(int32_t bitsPerPixel) { return bitsPerPixel == 12 || bitsPerPixel == 16 || bitsPerPixel == 32; }

// The offset is computed in size_t because it can pass the 32-bit signed range: row 50000 of
// 65536-byte rows starts at byte 3,276,800,000.
uint8_t *RowPointer(struct_VARO_Bitmap *bitmap, int32_t row) {
    if (!bitmap || !bitmap->pixels || row < 0 || row >= bitmap->height) return nullptr;
    return bitmap->pixels + static_cast<size_t>(row) * static_cast<size_t>(bitmap->bytesPerLine);
}

// The cast only shares the bounds check with the other overload; nothing is written through it.
const uint8_t *RowPointer(const struct_VARO_Bitmap *bitmap, int32_t row) {
    return RowPointer(const_cast<struct_VARO_Bitmap *>(bitmap), row);
}

// Gives the stored word without regard to lowBit and highBit; SignificantValue applies those. A
// position outside the bitmap yields 0, which a caller cannot tell from a stored 0.
int32_t PixelValue(const struct_VARO_Bitmap *bitmap, int32_t x, int32_t y) {
    const uint8_t *row = RowPointer(bitmap, y);
    if (!row || x < 0 || x >= bitmap->width) return 0;
    switch (bitmap->bitsPerPixel) {
        // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted down by
        // 5.
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 8: return row[x];
        case 12:
        case 16: {
            // Copying the bytes avoids reading the byte buffer through a pointer of another type.
            // The sign is that of the full 16-bit word, so 0xFFFF is -1 or 65535 depending on the
            // flag.
            uint16_t word;
            std::memcpy(&word, row + 2 * static_cast<size_t>(x), 2);
            return (bitmap->flags & VARO_BITMAP_SIGNED) ? static_cast<int16_t>(word) : word;
        }
        case 24: {
            const uint8_t *p = row + 3 * static_cast<size_t>(x);
            // The first byte in memory becomes the lowest 8 bits. SetPixelValue and DisplayColour
            // split the number in the same order, so the three must change together.
            return (p[2] << 16) | (p[1] << 8) | p[0];
        }
        case 32: {
            int32_t value;
            std::memcpy(&value, row + 4 * static_cast<size_t>(x), 4);
            return value;
        }
        default: return 0;
    }
}

// Counterpart of PixelValue: it writes the whole storage unit, including bits outside lowBit ..
// highBit, and drops value bits that do not fit. A position outside the bitmap is ignored.
void SetPixelValue(struct_VARO_Bitmap *bitmap, int32_t x, int32_t y, int32_t value) {
    uint8_t *row = RowPointer(bitmap, y);
    if (!row || x < 0 || x >= bitmap->width) return;
    switch (bitmap->bitsPerPixel) {
        case 1: {
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            if (value & 1) row[x >> 3] |= bit;
            else row[x >> 3] &= static_cast<uint8_t>(~bit);
            break;
        }
        case 8: row[x] = static_cast<uint8_t>(value); break;
        case 12:
        case 16: {
            const uint16_t word = static_cast<uint16_t>(value);
            std::memcpy(row + 2 * static_cast<size_t>(x), &word, 2);
            break;
        }
        case 24: {
            uint8_t *p = row + 3 * static_cast<size_t>(x);
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
            break;
        }
        case 32: std::memcpy(row + 4 * static_cast<size_t>(x), &value, 4); break;
        default: break;
    }
}

// Cuts the bits lowBit .. highBit out of the stored word and extends their sign when the bitmap is
// signed. With bits 0 .. 11 and the signed flag, 0x0800 gives -2048 and 0xF7FF gives 2047, because
// the upper four bits are ignored. The bitmap must not be null.
int32_t SignificantValue(const struct_VARO_Bitmap *bitmap, int32_t x, int32_t y) {
    const int32_t raw = PixelValue(bitmap, x, y);
    if (!IsGreyDepth(bitmap->bitsPerPixel)) return raw;
    const int storage = StorageBits(bitmap->bitsPerPixel);
    // Bit positions that make no sense are replaced rather than refused: a negative lowBit by 0, a
    // highBit outside the storage by its top bit, and a lowBit above highBit by 0.
    int low = bitmap->lowBit < 0 ? 0 : bitmap->lowBit;
    int high = bitmap->highBit < 0 || bitmap->highBit >= storage ? storage - 1 : bitmap->highBit;
    if (low > high) low = 0;
    const int width = high - low + 1;
    // Must come before the masks below, since shifting a 32-bit number by 32 is undefined.
    if (width >= 32) return raw;
    const uint32_t field = (static_cast<uint32_t>(raw) >> low) & ((1u << width) - 1);
    // The field's top bit is its sign. Setting all bits above the field makes 0xFFF of a 12-bit
    // field into 0xFFFFFFFF, which is -1.
    if ((bitmap->flags & VARO_BITMAP_SIGNED) && (field >> (width - 1)) & 1)
        return static_cast<int32_t>(field | ~((1u << width) - 1));
    return static_cast<int32_t>(field);
}

// Resolves a pixel to what is shown: 24 bits directly, up to 8 bits through the palette, deeper
// grey through the display LUT or, without one, by scaling minValue .. maxValue to 0 .. 255. The
// bitmap must not be null. A position outside it is treated as a pixel of value 0.
VARO_RGBQUAD DisplayColour(const struct_VARO_Bitmap *bitmap, int32_t x, int32_t y) {
    const int32_t value = PixelValue(bitmap, x, y);
    if (bitmap->bitsPerPixel == 24)
        return VARO_RGBQUAD{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), 0};
    if (bitmap->bitsPerPixel <= 8) {
        // An index beyond the palette falls through to plain grey below, where a set 1-bit pixel
        // is white.
        if (bitmap->palette && static_cast<uint32_t>(value) < bitmap->paletteEntries) return bitmap->palette[value];
        const uint8_t level = bitmap->bitsPerPixel == 1 ? (value ? 255 : 0) : static_cast<uint8_t>(value);
        return VARO_RGBQUAD{level, level, level, 0};
    }
    const int32_t v = SignificantValue(bitmap, x, y);
    uint8_t level;
    if (bitmap->displayLUT && bitmap->displayLUTLength) {
        // Entry 0 belongs to minValue: with minValue -1024, value 0 reads entry 1024. Values
        // outside the table take its nearest end. This is the layout that the image processing
        // library writes, so a change of minValue alone shifts the picture.
        int64_t index = static_cast<int64_t>(v) - bitmap->minValue;
        if (index < 0) index = 0;
        if (index >= bitmap->displayLUTLength) index = bitmap->displayLUTLength - 1;
        level = bitmap->displayLUT[index];
    } else if (bitmap->maxValue > bitmap->minValue) {
        // The product needs 64 bits for wide ranges. Division truncates: with range 0 .. 4095,
        // value 2048 gives 127.
        int64_t scaled = (static_cast<int64_t>(v) - bitmap->minValue) * 255 /
                         (static_cast<int64_t>(bitmap->maxValue) - bitmap->minValue);
        level = static_cast<uint8_t>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
    } else {
        // Without a range there is nothing to scale by, so minValue serves as a threshold.
        level = v > bitmap->minValue ? 255 : 0;
    }
    return VARO_RGBQUAD{level, level, level, 0};
}

// Null levels or a count of 0 removes the LUT. The bitmap keeps its own copy, so the caller's
// array may go away afterwards.
int SetDisplayLUT(struct_VARO_Bitmap *bitmap, const uint8_t *levels, uint32_t count) {
    if (!SizeOk(bitmap)) return bitmap ? VARO_BAD_STRUCT_SIZE : VARO_FAILED;
    uint8_t *copy = nullptr;
    if (levels && count) {
        copy = NewBlock(count);
        if (!copy) return VARO_FAILED;
        std::memcpy(copy, levels, count);
    }
    // The old table is released only once the copy exists. A failed allocation therefore leaves
    // the old one in place, and levels may even point into it.
    MemFree1(bitmap->displayLUT);
    bitmap->displayLUT = copy;
    bitmap->displayLUTLength = copy ? count : 0;
    return VARO_OK;
}

}  // namespace vdicom::kernel

using namespace vdicom::kernel;

// Overwrites the record without releasing anything, so it must not be used on a bitmap that still
// owns blocks. No pixels are allocated. For an unsupported depth or a width below 1, bytesPerLine
// stays 0 and the call still succeeds.
VDICOM_API int VARO_InitBitmap(struct_VARO_Bitmap *bitmap, uint32_t size, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
    if (!bitmap) return VARO_FAILED;
    if (size != VARO_BITMAP_SIZE) return VARO_BAD_STRUCT_SIZE;
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->uStructSize = size;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->viewPerspective = 1;
    bitmap->lowBit = 0;
    bitmap->highBit = bitsPerPixel > 0 ? bitsPerPixel - 1 : 0;
    const int storage = StorageBits(bitsPerPixel);
    if (storage && width > 0) bitmap->bytesPerLine = static_cast<int32_t>(LineBytes(width, storage));
    return VARO_OK;
}

// Like VARO_InitBitmap it overwrites what the record held, so release an old bitmap first. Both
// blocks are obtained before the record is touched; on failure it is unchanged.
VDICOM_API int VARO_AllocBitmap(struct_VARO_Bitmap *bitmap, uint32_t size, int32_t width, int32_t height,
                                int32_t bitsPerPixel, int32_t order) {
    if (!bitmap) return VARO_FAILED;
    if (size != VARO_BITMAP_SIZE) return VARO_BAD_STRUCT_SIZE;
    const int storage = StorageBits(bitsPerPixel);
    if (!storage || width < 1 || height < 1) return VARO_FAILED;
    const uint64_t line = LineBytes(width, storage);
    // Both factors are below 2^31, so the 64-bit product cannot overflow before it is compared.
    if (!line || line * static_cast<uint64_t>(height) > kMaxBlock) return VARO_FAILED;
    uint8_t *pixels = NewBlock(line * static_cast<uint64_t>(height));
    if (!pixels) return VARO_FAILED;
    VARO_RGBQUAD *palette = nullptr;
    // One bit gives 2 entries and 8 bits give 256; deeper bitmaps carry no palette.
    const uint32_t entries = bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
    if (entries) {
        palette = reinterpret_cast<VARO_RGBQUAD *>(NewBlock(entries * sizeof(VARO_RGBQUAD)));
        if (!palette) {
            MemFree1(pixels);
            return VARO_FAILED;
        }
        GreyPalette(palette, entries);
    }
    VARO_InitBitmap(bitmap, size, width, height, bitsPerPixel);
    bitmap->pixels = pixels;
    bitmap->palette = palette;
    bitmap->paletteEntries = entries;
    bitmap->order = order;
    // For 24 bits this replaces the 23 set by VARO_InitBitmap, since each of the three samples has
    // 8 bits.
    bitmap->highBit = bitsPerPixel == 24 ? 7 : bitsPerPixel - 1;
    bitmap->paintHighBit = bitmap->highBit;
    // For 32 bits maxValue stays 0, so until a range is set DisplayColour shows values above 0
    // white and the others black.
    if (bitsPerPixel == 1 || bitsPerPixel == 8) bitmap->maxValue = static_cast<int32_t>(entries - 1);
    else if (bitsPerPixel == 12) bitmap->maxValue = 4095;
    else if (bitsPerPixel == 16) bitmap->maxValue = 65535;
    return VARO_OK;
}

VDICOM_API int VARO_FreeBitmap(struct_VARO_Bitmap *bitmap) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    FreeOverlays(bitmap);
    MemFree1(bitmap->pixels);
    MemFree1(bitmap->palette);
    MemFree1(bitmap->displayLUT);
    // The size survives the clearing so that the record still passes SizeOk and can serve as the
    // target of VARO_CopyBitmap.
    const uint32_t size = bitmap->uStructSize;
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->uStructSize = size;
    return VARO_OK;
}

VDICOM_API int VARO_ClearBitmap(struct_VARO_Bitmap *bitmap) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (!bitmap->pixels) return VARO_FAILED;
    // Only pixels change; palette, display LUT and overlays stay. An 8-bit image then shows
    // palette entry 0 throughout.
    std::memset(bitmap->pixels, 0, static_cast<size_t>(bitmap->bytesPerLine) * static_cast<size_t>(bitmap->height));
    return VARO_OK;
}

// Makes a deep copy in a local record and replaces the target only when every part has succeeded,
// so a failure leaves the target intact. The target must be an initialised record, because its old
// blocks are released.
VDICOM_API int VARO_CopyBitmap(struct_VARO_Bitmap *target, const struct_VARO_Bitmap *source) {
    if (!target || !source) return VARO_FAILED;
    if (!SizeOk(source) || target->uStructSize != VARO_BITMAP_SIZE) return VARO_BAD_STRUCT_SIZE;
    if (target == source || !source->pixels) return VARO_FAILED;
    struct_VARO_Bitmap copy = *source;
    // The structure copy also brought the source's pointers. They must be cleared before anything
    // can fail, or VARO_FreeBitmap(&copy) would release the source's blocks, and SetDisplayLUT
    // would free the source's LUT as the old one.
    copy.pixels = nullptr;
    copy.palette = nullptr;
    copy.displayLUT = nullptr;
    copy.overlays = nullptr;
    // Accesses are counted per record, so those open on the source do not carry over.
    copy.accessCount = 0;
    const uint64_t bytes = static_cast<uint64_t>(source->bytesPerLine) * static_cast<uint64_t>(source->height);
    copy.pixels = NewBlock(bytes);
    bool ok = copy.pixels != nullptr;
    if (ok) std::memcpy(copy.pixels, source->pixels, bytes);
    if (ok && source->palette && source->paletteEntries) {
        copy.palette = reinterpret_cast<VARO_RGBQUAD *>(NewBlock(source->paletteEntries * sizeof(VARO_RGBQUAD)));
        ok = copy.palette != nullptr;
        if (ok) std::memcpy(copy.palette, source->palette, source->paletteEntries * sizeof(VARO_RGBQUAD));
    }
    if (ok && source->displayLUT) ok = SetDisplayLUT(&copy, source->displayLUT, source->displayLUTLength) == VARO_OK;
    if (ok) ok = CopyOverlays(&copy, source) == VARO_OK;
    if (!ok) {
        VARO_FreeBitmap(&copy);
        return VARO_FAILED;
    }
    VARO_FreeBitmap(target);
    *target = copy;
    return VARO_OK;
}

VDICOM_API int VARO_AccessBitmap(struct_VARO_Bitmap *bitmap) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (!bitmap->pixels) return VARO_FAILED;
    ++bitmap->accessCount;
    return VARO_OK;
}

VDICOM_API int VARO_ReleaseBitmap(struct_VARO_Bitmap *bitmap) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    // A release without a matching access fails instead of wrapping the count below 0.
    if (!bitmap->accessCount) return VARO_FAILED;
    --bitmap->accessCount;
    return VARO_OK;
}

// Returns the number of bytes copied, at most bytesPerLine with its padding. A result of 0 covers
// wrong arguments, a row outside the bitmap and a request for 0 bytes.
VDICOM_API int32_t VARO_GetBitmapRow(const struct_VARO_Bitmap *bitmap, void *buffer, int32_t row, int32_t bytes) {
    if (!SizeOk(bitmap) || !buffer || bytes < 0) return 0;
    const uint8_t *line = RowPointer(bitmap, row);
    if (!line) return 0;
    const int32_t n = bytes < bitmap->bytesPerLine ? bytes : bitmap->bytesPerLine;
    std::memcpy(buffer, line, static_cast<size_t>(n));
    return n;
}

VDICOM_API int32_t VARO_PutBitmapRow(struct_VARO_Bitmap *bitmap, const void *buffer, int32_t row, int32_t bytes) {
    if (!SizeOk(bitmap) || !buffer || bytes < 0) return 0;
    uint8_t *line = RowPointer(bitmap, row);
    if (!line) return 0;
    // A short buffer replaces only the start of the row; the rest keeps its old content.
    const int32_t n = bytes < bitmap->bytesPerLine ? bytes : bitmap->bytesPerLine;
    std::memcpy(line, buffer, static_cast<size_t>(n));
    // The padding at the end of a row stays 0.
    const int32_t used = static_cast<int32_t>(
        (static_cast<int64_t>(bitmap->width) * StorageBits(bitmap->bitsPerPixel) + 7) / 8);
    // For 10 pixels of 1 bit, used is 2 of the 4 bytes in the row, so a full write clears bytes 2
    // and 3.
    if (n > used) std::memset(line + used, 0, static_cast<size_t>(n - used));
    // The last byte may hold fewer than 8 pixels: at width 10 the mask is 0xC0 and keeps the top
    // two bits. The test on n skips this when that byte was not written.
    if (bitmap->bitsPerPixel == 1 && (bitmap->width & 7) && n >= used)
        line[used - 1] &= static_cast<uint8_t>(0xFF << (8 - (bitmap->width & 7)));
    return n;
}

VDICOM_API int VARO_SetBitmapPalette(struct_VARO_Bitmap *bitmap, uint32_t first, uint32_t count,
                                     const VARO_RGBQUAD *colours) {
    if (!bitmap || !colours) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    // The count is compared with what remains after first because first + count could wrap: 10 +
    // 0xFFFFFFFF is 9 in 32 bits and would pass.
    if (!bitmap->palette || first > bitmap->paletteEntries || count > bitmap->paletteEntries - first)
        return VARO_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        bitmap->palette[first + i] = colours[i];
        bitmap->palette[first + i].reserved = 0;
    }
    return VARO_OK;
}

VDICOM_API int VARO_GetBitmapPalette(const struct_VARO_Bitmap *bitmap, uint32_t first, uint32_t count,
                                     VARO_RGBQUAD *colours) {
    if (!bitmap || !colours) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (!bitmap->palette || first > bitmap->paletteEntries || count > bitmap->paletteEntries - first)
        return VARO_FAILED;
    std::memcpy(colours, bitmap->palette + first, count * sizeof(VARO_RGBQUAD));
    return VARO_OK;
}

namespace {

// Classifies a table of levels (a palette's grey entries or a display
// LUT): a ramp from 0 to 255 rising with the index, the same falling, or
// some other grey.
int ClassifyLevels(const uint8_t *levels, uint32_t count) {
    // Fewer than two levels cannot rise or fall, and count - 1 is the divisor below.
    if (count < 2) return VARO_GREY_OTHER;
    bool rising = true, falling = true;
    for (uint32_t i = 0; i < count; ++i) {
        // This is the formula of GreyPalette, so a new bitmap's palette counts as a ramp. The
        // match is exact: one level off by 1 makes the table VARO_GREY_OTHER.
        const uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(i) * 255 / (count - 1));
        if (levels[i] != expected) rising = false;
        // Reading from the end compares the reversed table with the same ramp; for 256 entries
        // index 255 must hold 0 and index 0 must hold 255.
        if (levels[count - 1 - i] != expected) falling = false;
    }
    return rising ? VARO_GREY_RAMP : falling ? VARO_GREY_INVERTED_RAMP : VARO_GREY_OTHER;
}

}  // namespace

// The result can also be VARO_BAD_STRUCT_SIZE, so callers must tell that apart from the grey
// classes.
VDICOM_API int VARO_IsGreyBitmap(const struct_VARO_Bitmap *bitmap) {
    if (!bitmap) return VARO_NOT_GREY;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (bitmap->bitsPerPixel == 24) return VARO_NOT_GREY;
    if (IsGreyDepth(bitmap->bitsPerPixel)) {
        // Without a LUT DisplayColour scales the values linearly, which is a rising ramp.
        if (!bitmap->displayLUT || !bitmap->displayLUTLength) return VARO_GREY_RAMP;
        // A display LUT is a ramp when it rises (falls) steadily from 0 to
        // 255 over its length, as a linear window over the value range.
        const uint8_t *lut = bitmap->displayLUT;
        const uint32_t n = bitmap->displayLUTLength;
        // This is looser than ClassifyLevels, because a window narrower than the value range has
        // flat ends: 0, 0, 128, 255, 255 still counts as a ramp. A table starting at 10 does not,
        // and neither does one with a single entry.
        bool rising = lut[0] == 0 && lut[n - 1] == 255, falling = lut[0] == 255 && lut[n - 1] == 0;
        for (uint32_t i = 1; i < n && (rising || falling); ++i) {
            if (lut[i] < lut[i - 1]) rising = false;
            if (lut[i] > lut[i - 1]) falling = false;
        }
        return rising ? VARO_GREY_RAMP : falling ? VARO_GREY_INVERTED_RAMP : VARO_GREY_OTHER;
    }
    if (!bitmap->palette || !bitmap->paletteEntries) return VARO_NOT_GREY;
    uint8_t levels[256];
    // Limits the loop to the size of the local array; palette entries past 256 are not examined.
    const uint32_t n = bitmap->paletteEntries > 256 ? 256 : bitmap->paletteEntries;
    for (uint32_t i = 0; i < n; ++i) {
        const VARO_RGBQUAD &c = bitmap->palette[i];
        if (c.red != c.green || c.green != c.blue) return VARO_NOT_GREY;
        levels[i] = c.red;
    }
    return ClassifyLevels(levels, n);
}

// ---- Bitmap lists ----

struct VARO_BITMAPLIST {
    // The list owns the array, each record it points to and the blocks inside those records.
    // Entries 0 .. count - 1 are non-null.
    struct_VARO_Bitmap **items;
    uint32_t count;
    uint32_t capacity;
};

VDICOM_API VARO_BITMAPLIST *VARO_CreateBitmapList(void) {
    auto *list = static_cast<VARO_BITMAPLIST *>(MemAlloc1(1, sizeof(VARO_BITMAPLIST)));
    if (list) *list = VARO_BITMAPLIST{nullptr, 0, 0};
    return list;
}

// Each entry is released in two steps, first its blocks and then the record itself, since
// VARO_FreeBitmap does not free the record. Pointers obtained from VARO_GetBitmapList are invalid
// afterwards.
VDICOM_API void VARO_DestroyBitmapList(VARO_BITMAPLIST *list) {
    if (!list) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        VARO_FreeBitmap(list->items[i]);
        MemFree1(list->items[i]);
    }
    MemFree1(list->items);
    MemFree1(list);
}

VDICOM_API uint32_t VARO_GetBitmapListCount(const VARO_BITMAPLIST *list) { return list ? list->count : 0; }

// Moves the bitmap into the list rather than copying it: on success the list owns the blocks and
// the caller's record is empty. On failure the caller still owns everything.
VDICOM_API int VARO_AppendBitmapList(VARO_BITMAPLIST *list, struct_VARO_Bitmap *bitmap) {
    if (!list || !bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (list->count == list->capacity) {
        // Capacity goes 8, 16, 32 and so on. With 8-byte pointers the limit keeps the byte count
        // below 2^31, so the 32-bit product in the next call cannot wrap.
        const uint32_t capacity = list->capacity ? list->capacity * 2 : 8;
        if (capacity > 0x0FFFFFFFu) return VARO_FAILED;
        // The result goes into a local first, so that a failure does not overwrite the list's
        // pointer to its entries.
        void *items = MemRealloc1(list->items, capacity * static_cast<uint32_t>(sizeof(struct_VARO_Bitmap *)));
        if (!items) return VARO_FAILED;
        list->items = static_cast<struct_VARO_Bitmap **>(items);
        list->capacity = capacity;
    }
    // Each record has its own block, so pointers given out by VARO_GetBitmapList stay valid when
    // the array grows.
    auto *held = static_cast<struct_VARO_Bitmap *>(MemAlloc1(1, sizeof(struct_VARO_Bitmap)));
    if (!held) return VARO_FAILED;
    *held = *bitmap;
    held->accessCount = 0;
    // Leaves one owner of the blocks. Otherwise a later VARO_FreeBitmap by the caller would
    // release what the list holds. The size is put back so that the record can be used again.
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->uStructSize = VARO_BITMAP_SIZE;
    list->items[list->count++] = held;
    return VARO_OK;
}

// The pointer is lent; the list keeps ownership, so the caller must not free the record itself.
VDICOM_API struct_VARO_Bitmap *VARO_GetBitmapList(VARO_BITMAPLIST *list, uint32_t index) {
    return list && index < list->count ? list->items[index] : nullptr;
}

// Replaces the contents of an entry and takes them from the caller's record, as appending does.
// The entry's record stays at the same address, so pointers obtained earlier now show the new
// image.
VDICOM_API int VARO_SetBitmapList(VARO_BITMAPLIST *list, uint32_t index, struct_VARO_Bitmap *bitmap) {
    if (!list || !bitmap || index >= list->count) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    // Putting an entry onto itself must stop here, because the next step would release the very
    // blocks that are to be stored.
    if (bitmap == list->items[index]) return VARO_OK;
    VARO_FreeBitmap(list->items[index]);
    *list->items[index] = *bitmap;
    list->items[index]->accessCount = 0;
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->uStructSize = VARO_BITMAP_SIZE;
    return VARO_OK;
}
