// The image processing library's transformations and its entry in the
// module registry.
#include "platform/imgproc/imgproc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "foundation/modules.h"
#include "platform/kernel/bitmap.h"

namespace vdicom::imgproc {
namespace {

namespace k = vdicom::kernel;

// Display LUTs longer than this are refused (values of 32-bit bitmaps may
// span far more than any display needs).
constexpr int64_t kMaxDisplayEntries = int64_t(1) << 24;

// The size test comes before the other fields are read, because a record of another size may not
// have them at these places. Passing also guarantees at least one pixel, which GetMinMaxVal relies
// on.
bool Usable(const struct_VARO_Bitmap *bitmap) {
    return bitmap && bitmap->uStructSize == VARO_BITMAP_SIZE && bitmap->pixels && bitmap->width > 0 &&
           bitmap->height > 0;
}

bool DeepGrey(const struct_VARO_Bitmap *bitmap) { return Usable(bitmap) && k::IsGreyDepth(bitmap->bitsPerPixel); }

// Unlike DeepGrey, this also admits 8 bits. The VOI functions use it because they only store
// display levels, whereas the modality functions rewrite pixels through Remap and need DeepGrey.
bool Grey(const struct_VARO_Bitmap *bitmap) {
    return Usable(bitmap) && (k::IsGreyDepth(bitmap->bitsPerPixel) || bitmap->bitsPerPixel == 8);
}

// For 8 bits the whole byte is the value, a palette index, so lowBit, highBit and the signed flag
// play no part.
int32_t ValueAt(const struct_VARO_Bitmap *bitmap, int32_t x, int32_t y) {
    return bitmap->bitsPerPixel == 8 ? k::PixelValue(bitmap, x, y) : k::SignificantValue(bitmap, x, y);
}

// Rewrites every pixel through f into a new grey bitmap of 16 or 32 bits.
template <class F>
int Remap(struct_VARO_Bitmap *bitmap, int64_t lo, int64_t hi, int highBit, F f) {
    // Unsigned is preferred when both forms fit: 0 .. 100 becomes unsigned 16 bits, -1024 .. 3071
    // signed 16 bits, and -1 .. 40000 fits neither and takes 32 bits. The caller must pass a range
    // that covers every result of f, since SetPixelValue cuts a value to the word without a check.
    const bool unsigned16 = lo >= 0 && hi <= 65535;
    const bool signed16 = lo >= -32768 && hi <= 32767;
    const int bits = unsigned16 || signed16 ? 16 : 32;
    struct_VARO_Bitmap fresh;
    std::memset(&fresh, 0, sizeof fresh);
    // The result is built in a separate record, so a failed allocation leaves the caller's bitmap
    // as it was.
    if (VARO_AllocBitmap(&fresh, VARO_BITMAP_SIZE, bitmap->width, bitmap->height, bits, VARO_ORDER_GREY) != VARO_OK)
        return 0;
    for (int32_t y = 0; y < bitmap->height; ++y)
        for (int32_t x = 0; x < bitmap->width; ++x) k::SetPixelValue(&fresh, x, y, f(k::SignificantValue(bitmap, x, y)));
    // Flags and bit positions must be set before GetMinMaxVal runs below, because it decodes the
    // new pixels through them.
    fresh.flags = (bitmap->flags & ~VARO_BITMAP_SIGNED) | (unsigned16 ? 0 : VARO_BITMAP_SIGNED);
    fresh.viewPerspective = bitmap->viewPerspective;
    fresh.xResolution = bitmap->xResolution;
    fresh.yResolution = bitmap->yResolution;
    fresh.lowBit = 0;
    // A highBit of 0 means that the caller gave none, and the whole word counts. A 12-bit table
    // passes 11, so only bits 0 .. 11 are read back.
    fresh.highBit = unsigned16 && highBit > 0 ? highBit : bits - 1;
    fresh.paintLowBit = fresh.lowBit;
    fresh.paintHighBit = fresh.highBit;
    // Overlays stay with the image.
    fresh.overlays = bitmap->overlays;
    // Without this, VARO_FreeBitmap would release the overlays that fresh has just taken over.
    bitmap->overlays = nullptr;
    // This also frees the old display LUT. Its entries were indexed from the old minValue and
    // would not match the new values.
    VARO_FreeBitmap(bitmap);
    *bitmap = fresh;
    int32_t mn = 0, mx = 0;
    GetMinMaxVal(bitmap, &mn, &mx);
    bitmap->minValue = mn;
    bitmap->maxValue = mx;
    return 1;
}

// Stores display levels for the values minValue .. maxValue (8 bits: the
// palette of indices 0 .. 255).
template <class F>
int StoreLevels(struct_VARO_Bitmap *bitmap, bool invert, F level) {
    // The vector may throw; catching here turns lack of memory into the return value 0 that
    // callers expect.
    try {
        if (bitmap->bitsPerPixel == 8) {
            VARO_RGBQUAD palette[256];
            for (int i = 0; i < 256; ++i) {
                uint8_t l = level(i);
                if (invert) l = static_cast<uint8_t>(255 - l);
                palette[i] = VARO_RGBQUAD{l, l, l, 0};
            }
            // This fails unless the palette holds all 256 entries.
            return VARO_SetBitmapPalette(bitmap, 0, 256, palette) == VARO_OK ? 1 : 0;
        }
        // With 64 bits the difference cannot overflow even for the full 32-bit range. For minValue
        // -1024 and maxValue 3071 the table has 4096 entries, and value -1024 is entry 0. Pixels
        // outside that range take the first or last entry when DisplayColour looks them up.
        const int64_t lo = bitmap->minValue, hi = bitmap->maxValue;
        if (hi < lo || hi - lo + 1 > kMaxDisplayEntries) return 0;
        std::vector<uint8_t> levels(static_cast<size_t>(hi - lo + 1));
        for (int64_t v = lo; v <= hi; ++v) {
            uint8_t l = level(v);
            levels[static_cast<size_t>(v - lo)] = invert ? static_cast<uint8_t>(255 - l) : l;
        }
        return k::SetDisplayLUT(bitmap, levels.data(), static_cast<uint32_t>(levels.size())) == VARO_OK ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Rounds halves up and limits the result: 127.5 gives 128, -3 gives 0, 300 gives 255.
uint8_t Level(double y) { return static_cast<uint8_t>(std::clamp(std::floor(y + 0.5), 0.0, 255.0)); }

// With firstValue 100 and 3 entries, v = 50 reads data[0], 101 reads data[1] and 500 reads
// data[2]. At least one entry is required, which DescriptorOk checks; with none the upper limit
// would be index -1.
uint16_t LookUp(const uint16_t *data, const DICOMLUTDESCRIPTOR &d, int64_t v) {
    int64_t index = v - d.firstValue;
    if (index < 0) index = 0;
    if (index >= d.entries) index = d.entries - 1;
    return data[index];
}

// The lower limit on bits also keeps the divisor in ApplyVOILUT above 0.
bool DescriptorOk(const uint16_t *data, const DICOMLUTDESCRIPTOR *d) {
    return data && d && d->entries >= 1 && d->entries <= 65536 && d->bits >= 1 && d->bits <= 16;
}

// The display levels of a bitmap: its display LUT, or its palette's grey.
bool Levels(const struct_VARO_Bitmap *bitmap, std::vector<uint8_t> &levels, int64_t &base) {
    if (!Usable(bitmap)) return false;
    if (bitmap->bitsPerPixel <= 8) {
        if (!bitmap->palette || !bitmap->paletteEntries) return false;
        for (uint32_t i = 0; i < bitmap->paletteEntries; ++i) {
            const VARO_RGBQUAD &c = bitmap->palette[i];
            if (c.red != c.green || c.green != c.blue) return false;
            levels.push_back(c.red);
        }
        base = 0;
        return true;
    }
    if (!bitmap->displayLUT || !bitmap->displayLUTLength) return false;
    levels.assign(bitmap->displayLUT, bitmap->displayLUT + bitmap->displayLUTLength);
    base = bitmap->minValue;
    return true;
}

}  // namespace

int GetMinMaxVal(const struct_VARO_Bitmap *bitmap, int32_t *minimum, int32_t *maximum) {
    if (!Grey(bitmap) || !minimum || !maximum) return 0;
    // Starting from the opposite extremes lets the first pixel set both results.
    int32_t mn = INT32_MAX, mx = INT32_MIN;
    for (int32_t y = 0; y < bitmap->height; ++y)
        for (int32_t x = 0; x < bitmap->width; ++x) {
            const int32_t v = ValueAt(bitmap, x, y);
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
    *minimum = mn;
    *maximum = mx;
    return 1;
}

int ApplyLinearModalityLUT(struct_VARO_Bitmap *bitmap, double intercept, double slope, int option) {
    if (!DeepGrey(bitmap) || !std::isfinite(intercept) || !std::isfinite(slope)) return 0;
    int32_t mn = 0, mx = 0;
    if (!GetMinMaxVal(bitmap, &mn, &mx)) return 0;
    const bool clamp16 = (option & kModality16Bits) != 0;
    // The sum is formed in double and limited before the cast, so a product beyond the integer
    // range ends at the limit instead of overflowing.
    auto map = [&](int32_t v) -> int64_t {
        double y = std::floor(v * slope + intercept + 0.5);
        const double lo = clamp16 ? -32768.0 : static_cast<double>(INT32_MIN);
        const double hi = clamp16 ? 32767.0 : static_cast<double>(INT32_MAX);
        return static_cast<int64_t>(std::clamp(y, lo, hi));
    };
    // A linear map takes its extremes at the ends of the input, but a negative slope swaps them:
    // with slope -1 and intercept 100, values 0 .. 50 become 100 .. 50. Hence min and max are
    // taken again.
    int64_t lo = std::min(map(mn), map(mx)), hi = std::max(map(mn), map(mx));
    // A result that fits unsigned 16 bits but was asked as 16 bits stays
    // unsigned; the clamp keeps it in range either way.
    return Remap(bitmap, lo, hi, 0, [&](int32_t v) { return static_cast<int32_t>(map(v)); });
}

int ApplyModalityLUT(struct_VARO_Bitmap *bitmap, const uint16_t *data, const DICOMLUTDESCRIPTOR *descriptor,
                     int option) {
    if (!DeepGrey(bitmap) || !DescriptorOk(data, descriptor)) return 0;
    return Remap(bitmap, 0, 65535, static_cast<int>(descriptor->bits) - 1,
                 [&](int32_t v) { return static_cast<int32_t>(LookUp(data, *descriptor, v)); });
}

int ApplyLinearVOILUT(struct_VARO_Bitmap *bitmap, double centre, double width, int option) {
    if (!Grey(bitmap) || !std::isfinite(centre) || !std::isfinite(width)) return 0;
    const bool invert = (option & kVoiInvert) != 0;
    // Sigmoid is tested first, so it wins when both function bits are set. At v = centre it gives
    // 127.5, stored as 128.
    if (option & kVoiSigmoid) {
        if (width <= 0) return 0;
        return StoreLevels(bitmap, invert, [&](int64_t v) { return Level(255.0 / (1.0 + std::exp(-4.0 * (v - centre) / width))); });
    }
    if (option & kVoiLinearExact) {
        if (width <= 0) return 0;
        // With centre 50 and width 100, v = 0 gives 0, 25 gives 63.75 and so 64, and anything
        // above 100 gives 255.
        return StoreLevels(bitmap, invert, [&](int64_t v) {
            if (v <= centre - width / 2) return uint8_t(0);
            if (v > centre + width / 2) return uint8_t(255);
            return Level(((v - centre) / width + 0.5) * 255.0);
        });
    }
    // PS3.3 C.11.2.1.2.1: a LINEAR window needs a width of at least 1.
    if (width < 1) return 0;
    // With centre 2048 and width 4096 the ramp runs from 0 at v = 0 to 255 at v = 4095. With width
    // 1 both limits equal centre - 0.5, so one of the two early returns applies and the division
    // by width - 1 = 0 is not reached.
    return StoreLevels(bitmap, invert, [&](int64_t v) {
        if (v <= centre - 0.5 - (width - 1) / 2) return uint8_t(0);
        if (v > centre - 0.5 + (width - 1) / 2) return uint8_t(255);
        return Level(((v - (centre - 0.5)) / (width - 1) + 0.5) * 255.0);
    });
}

int ApplyVOILUT(struct_VARO_Bitmap *bitmap, const uint16_t *data, const DICOMLUTDESCRIPTOR *descriptor, int option) {
    if (!Grey(bitmap) || !DescriptorOk(data, descriptor)) return 0;
    // The divisor is the largest entry the descriptor's bits allow: for 12 bits it is 4095, so
    // entry 4095 becomes 255 and entry 2048 becomes 127.53, stored as 128.
    const double top = static_cast<double>((1u << descriptor->bits) - 1);
    return StoreLevels(bitmap, (option & kVoiInvert) != 0,
                       [&](int64_t v) { return Level(LookUp(data, *descriptor, v) * 255.0 / top); });
}

int GetLinearVOILUT(const struct_VARO_Bitmap *bitmap, double *centre, double *width) {
    if (!centre || !width) return 0;
    std::vector<uint8_t> levels;
    int64_t base = 0;
    try {
        if (!Levels(bitmap, levels, base)) return 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
    const size_t n = levels.size();
    const uint8_t first = levels[0], last = levels[n - 1];
    // A flat table has no direction and no ramp. Past this test the two searches below must stop
    // with a < b, so the width is at least 1, as ApplyLinearVOILUT requires.
    if (first == last) return 0;
    const bool rising = last > first;
    for (size_t i = 1; i < n; ++i)
        if (rising ? levels[i] < levels[i - 1] : levels[i] > levels[i - 1]) return 0;
    // Levels 0, 0, 128, 255, 255 with base 10 give a = 1 and b = 3, so width 13 - 11 = 2 and
    // centre (11 + 13 + 1) / 2 = 12.5. Applying that window gives the same five levels again.
    size_t a = 0;
    while (a + 1 < n && levels[a + 1] == first) ++a;
    size_t b = n - 1;
    while (b > 0 && levels[b - 1] == last) --b;
    const double va = static_cast<double>(base + static_cast<int64_t>(a));
    const double vb = static_cast<double>(base + static_cast<int64_t>(b));
    *width = vb - va;
    *centre = (va + vb + 1) / 2;
    return 1;
}

int CountLUTColors(const struct_VARO_Bitmap *bitmap, uint32_t *count) {
    if (!Usable(bitmap) || !count) return 0;
    if (bitmap->bitsPerPixel <= 8) {
        if (!bitmap->palette) return 0;
        try {
            // The three components are packed into one 24-bit key; the reserved byte does not
            // count as a difference.
            std::set<uint32_t> colours;
            for (uint32_t i = 0; i < bitmap->paletteEntries; ++i) {
                const VARO_RGBQUAD &c = bitmap->palette[i];
                colours.insert((uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue);
            }
            *count = static_cast<uint32_t>(colours.size());
        } catch (const std::bad_alloc &) {
            return 0;
        }
        return 1;
    }
    if (!bitmap->displayLUT || !bitmap->displayLUTLength) return 0;
    // Levels are bytes, so a table of 256 marks is enough whatever the LUT's length.
    bool seen[256] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < bitmap->displayLUTLength; ++i)
        if (!seen[bitmap->displayLUT[i]]) seen[bitmap->displayLUT[i]] = true, ++n;
    *count = n;
    return 1;
}

namespace {

// The template argument is named at each use so that the compiler checks the function against its
// published type before the type is erased. A caller must cast back to exactly that type before
// calling.
template <class F>
modules::Function Untyped(F f) {
    return reinterpret_cast<modules::Function>(f);
}

const modules::Export kExports[] = {
    {"V_ApplyModalityLUT", Untyped<ApplyModalityLUTFn>(ApplyModalityLUT)},
    {"V_ApplyLinearModalityLUT", Untyped<ApplyLinearModalityLUTFn>(ApplyLinearModalityLUT)},
    {"V_ApplyVOILUT", Untyped<ApplyVOILUTFn>(ApplyVOILUT)},
    {"V_ApplyLinearVOILUT", Untyped<ApplyLinearVOILUTFn>(ApplyLinearVOILUT)},
    {"V_GetMinMaxVal", Untyped<GetMinMaxValFn>(GetMinMaxVal)},
    {"V_GetLinearVOILUT", Untyped<GetLinearVOILUTFn>(GetLinearVOILUT)},
    {"V_CountLUTColors", Untyped<CountLUTColorsFn>(CountLUTColors)},
};
const modules::Table kTable = {kExports, sizeof kExports / sizeof kExports[0]};

// Registered when the library is loaded, like a shared object found by
// name; the registry's slots are constant-initialised, so the order of
// static constructors does not matter.
[[maybe_unused]] const bool kRegistered = (modules::Provide(modules::kImageProcessing, &kTable), true);

}  // namespace

}  // namespace vdicom::imgproc
