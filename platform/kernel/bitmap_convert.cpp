// Bitmap conversions of the imaging kernel: turning a bitmap into view
// perspective 1, changing its grey depth, its colour resolution, and its
// size. Each builds a new bitmap and swaps it in only when complete, so a
// failure leaves the original as it was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "platform/kernel/bitmap.h"

namespace vdicom::kernel {
namespace {

// Conversions test this before touching any other field, because a record with another size may
// not have the layout read here. A null pointer also fails, so callers that report null as
// VARO_FAILED test for it first.
bool SizeOk(const struct_VARO_Bitmap *bitmap) { return bitmap && bitmap->uStructSize == VARO_BITMAP_SIZE; }

// Moves the fields that describe the image (not its storage) to a new
// bitmap of other dimensions or depth.
void TakeDescription(struct_VARO_Bitmap *to, const struct_VARO_Bitmap *from) {
    // Bit positions and value range are left out because they depend on the conversion, so each
    // caller sets them afterwards. The flags arrive with VARO_BITMAP_SIGNED included, and
    // conversions to unsigned values clear it after this call.
    to->flags = from->flags;
    to->xResolution = from->xResolution;
    to->yResolution = from->yResolution;
}

// Replaces bitmap by fresh (whose overlays stay with the original bitmap).
void SwapIn(struct_VARO_Bitmap *bitmap, struct_VARO_Bitmap *fresh) {
    // The overlay slots change hands before the old bitmap is freed, so that VARO_FreeBitmap does
    // not find them there. The record is then copied member by member, so storage owned by fresh
    // belongs to bitmap from here on and the caller must not free fresh.
    fresh->overlays = bitmap->overlays;
    bitmap->overlays = nullptr;
    VARO_FreeBitmap(bitmap);
    *bitmap = *fresh;
}

// The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and pure red gives
// (76245 + 500) / 1000 = 76.
uint8_t Luminance(const VARO_RGBQUAD &c) {
    // PS3.3 C.7.6.3.1.2 (ITU-R BT.601) weights, rounded.
    return static_cast<uint8_t>((299 * c.red + 587 * c.green + 114 * c.blue + 500) / 1000);
}

// Palette indices may be averaged like grey levels only when the palette is a grey ramp;
// ResizeBitmap relies on this to decide whether an 8-bit image can be filtered.
bool IsIdentityGrey(const struct_VARO_Bitmap *bitmap) {
    return bitmap->bitsPerPixel == 8 && VARO_IsGreyBitmap(bitmap) == VARO_GREY_RAMP;
}

}  // namespace

}  // namespace vdicom::kernel

using namespace vdicom::kernel;

// The target must be an initialised record, since its size is checked and its old contents are
// freed. For views 2 to 8 that happens only after the new bitmap is complete, so a failure there
// leaves the target as it was.
VDICOM_API int VARO_CopyBitmapTopLeft(struct_VARO_Bitmap *target, const struct_VARO_Bitmap *source) {
    if (!target || !source) return VARO_FAILED;
    if (!SizeOk(source) || target->uStructSize != VARO_BITMAP_SIZE) return VARO_BAD_STRUCT_SIZE;
    const int view = source->viewPerspective;
    // View 1 and values outside 1 to 8 need no turning: a plain copy is made and labelled as view
    // 1.
    if (view <= 1 || view > 8) {
        const int result = VARO_CopyBitmap(target, source);
        if (result == VARO_OK) target->viewPerspective = 1;
        return result;
    }
    if (target == source || !source->pixels) return VARO_FAILED;
    const int32_t w = source->width, h = source->height;
    // Views 5 to 8 exchange rows and columns, so a w x h source becomes an h x w result.
    const bool swap = view >= 5;
    struct_VARO_Bitmap fresh;
    std::memset(&fresh, 0, sizeof fresh);
    if (VARO_AllocBitmap(&fresh, VARO_BITMAP_SIZE, swap ? h : w, swap ? w : h, source->bitsPerPixel,
                         source->order) != VARO_OK)
        return VARO_FAILED;
    for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) {
            int32_t x = c, y = r;
            // Maps source column c and row r to their place in the result. With a source 3 wide
            // and 2 high in view 6, pixel (0, 0) goes to x = 2 - 1 - 0 = 1, y = 0, and pixel (2,
            // 1) goes to x = 0, y = 2, which fills a result 2 wide and 3 high.
            switch (view) {
                case 2: x = w - 1 - c; break;
                case 3: x = w - 1 - c; y = h - 1 - r; break;
                case 4: y = h - 1 - r; break;
                case 5: x = r; y = c; break;
                case 6: x = h - 1 - r; y = c; break;
                case 7: x = h - 1 - r; y = w - 1 - c; break;
                case 8: x = r; y = w - 1 - c; break;
                default: break;
            }
            SetPixelValue(&fresh, x, y, PixelValue(source, c, r));
        }
    }
    TakeDescription(&fresh, source);
    // The horizontal and vertical resolutions follow their axes when these are exchanged.
    if (swap) std::swap(fresh.xResolution, fresh.yResolution);
    // Depth and pixel values are unchanged, so the bit positions and value range of the source
    // still hold.
    fresh.lowBit = source->lowBit;
    fresh.highBit = source->highBit;
    fresh.paintLowBit = source->paintLowBit;
    fresh.paintHighBit = source->paintHighBit;
    fresh.minValue = source->minValue;
    fresh.maxValue = source->maxValue;
    bool ok = true;
    // Copies the smaller of the two entry counts, at four bytes an entry, so neither palette is
    // overrun.
    if (source->palette && fresh.palette)
        std::memcpy(fresh.palette, source->palette, std::min(fresh.paletteEntries, source->paletteEntries) * 4);
    if (source->displayLUT) ok = SetDisplayLUT(&fresh, source->displayLUT, source->displayLUTLength) == VARO_OK;
    // The source is const and keeps its overlays, so they are copied here rather than handed over
    // as SwapIn does.
    if (ok) ok = CopyOverlays(&fresh, source) == VARO_OK;
    if (!ok) {
        VARO_FreeBitmap(&fresh);
        return VARO_FAILED;
    }
    VARO_FreeBitmap(target);
    *target = fresh;
    return VARO_OK;
}

namespace vdicom::kernel {

// Grey to grey works on the stored values; other combinations go through the displayed level. The
// original is read throughout and replaced only by SwapIn at the end.
int ChangeBitsPerPixel(struct_VARO_Bitmap *bitmap, int32_t bits) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (!bitmap->pixels || !(bits == 1 || bits == 8 || IsGreyDepth(bits))) return VARO_FAILED;
    const int32_t w = bitmap->width, h = bitmap->height;
    const bool greySource = IsGreyDepth(bitmap->bitsPerPixel);
    struct_VARO_Bitmap fresh;
    std::memset(&fresh, 0, sizeof fresh);
    if (VARO_AllocBitmap(&fresh, VARO_BITMAP_SIZE, w, h, bits,
                         bits == 1 ? VARO_ORDER_BGR : IsGreyDepth(bits) ? VARO_ORDER_GREY : VARO_ORDER_NONE) != VARO_OK)
        return VARO_FAILED;
    TakeDescription(&fresh, bitmap);
    if (IsGreyDepth(bits) && greySource) {
        // Grey to grey keeps the values while they fit the new depth, else
        // maps the value range onto it.
        const bool isSigned = (bitmap->flags & VARO_BITMAP_SIGNED) != 0;
        // These are the limits a value must lie in to be kept. A 12-bit target is unsigned even
        // for a signed source, so one negative pixel is enough to cause scaling.
        int64_t targetLo = 0, targetHi = bits == 12 ? 4095 : bits == 16 ? 65535 : 0x7FFFFFFF;
        if (bits == 16 && isSigned) targetLo = -32768, targetHi = 32767;
        if (bits == 32) targetLo = INT32_MIN;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Reads only bits lowBit to highBit, so the measured range is not affected by
                // other bits stored in the same word.
                const int64_t v = SignificantValue(bitmap, x, y);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        const bool fits = lo >= targetLo && hi <= targetHi;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                int64_t v = SignificantValue(bitmap, x, y);
                // Scales lo to hi onto the target range in 64-bit integers, truncating: with 0 to
                // 8190 going to 12 bits, 4095 becomes 4095 * 4095 / 8190 = 2047 and 8190 becomes
                // 4095. An image of one single value has hi equal to lo and takes targetLo, which
                // avoids a division by zero. Targets of 32 bits do not get here, as an int32 value
                // fits them.
                if (!fits) v = hi > lo ? targetLo + (std::clamp(v, lo, hi) - lo) * (targetHi - targetLo) / (hi - lo) : targetLo;
                SetPixelValue(&fresh, x, y, static_cast<int32_t>(v));
            }
        if (isSigned && bits != 12) fresh.flags |= VARO_BITMAP_SIGNED;
        else fresh.flags &= ~VARO_BITMAP_SIGNED;
        // The values were written shifted down to bit 0, so only their width matters: bits 4 to 15
        // are 12 significant bits and become 0 to 11. Scaled values use the full target depth
        // instead.
        const int significant = bitmap->highBit - (bitmap->lowBit < 0 ? 0 : bitmap->lowBit) + 1;
        fresh.lowBit = 0;
        fresh.highBit = fits ? std::min(significant, bits) - 1 : bits - 1;
        fresh.minValue = fits ? static_cast<int32_t>(lo) : static_cast<int32_t>(targetLo);
        fresh.maxValue = fits ? static_cast<int32_t>(hi) : static_cast<int32_t>(targetHi);
        // The display LUT is indexed from minValue: it stays valid only
        // where the values and their base do.
        if (fits && bitmap->displayLUT) {
            // Puts back the source's own range in place of the measured one, because the first LUT
            // entry belongs to the source's minValue.
            fresh.minValue = bitmap->minValue;
            fresh.maxValue = bitmap->maxValue;
            SetDisplayLUT(&fresh, bitmap->displayLUT, bitmap->displayLUTLength);
        }
    } else {
        // Everything else goes through the level each pixel is shown at.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // DisplayColour applies the palette or display LUT first, so the result matches
                // what is seen rather than what is stored.
                const uint8_t level = Luminance(DisplayColour(bitmap, x, y));
                SetPixelValue(&fresh, x, y, bits == 1 ? (level >= 128 ? 1 : 0) : level);
            }
        fresh.flags &= ~VARO_BITMAP_SIGNED;
        if (IsGreyDepth(bits)) {
            // The levels run from 0 to 255 and fill eight bits, even in a 12, 16 or 32-bit target;
            // the value range says so to keep the display mapping right.
            fresh.lowBit = 0;
            fresh.highBit = 7;
            fresh.minValue = 0;
            fresh.maxValue = 255;
        }
    }
    fresh.paintLowBit = fresh.lowBit;
    fresh.paintHighBit = fresh.highBit;
    SwapIn(bitmap, &fresh);
    return VARO_OK;
}

namespace {

// Orders colours by their packed value, so the palette built from a map of these keys ascends,
// with red weighing most.
struct ColourKey {
    uint32_t value;
    bool operator<(const ColourKey &o) const { return value < o.value; }
};

// Uses the 0x00RRGGBB layout of 24-bit pixel values, so the result can go straight to
// SetPixelValue.
uint32_t Pack(const VARO_RGBQUAD &c) { return (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue; }

// Compares squared distances in red, green and blue. A tie keeps the lowest index because only a
// smaller distance replaces the best, and an exact match ends the search. The index is returned in
// a byte, so entries must not exceed 256.
uint8_t Nearest(const VARO_RGBQUAD &c, const VARO_RGBQUAD *palette, uint32_t entries) {
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (uint32_t i = 0; i < entries; ++i) {
        const int64_t dr = int(c.red) - palette[i].red, dg = int(c.green) - palette[i].green,
                      db = int(c.blue) - palette[i].blue;
        const int64_t d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) bestDistance = d, best = i;
        if (!d) break;
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

// Both targets start from DisplayColour, so grey, palette and colour sources are treated alike.
// For 8 bits a palette is settled first, then each pixel is matched to it.
int ColourResolution(struct_VARO_Bitmap *bitmap, int32_t bits, uint32_t option, const VARO_RGBQUAD *palette) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (!bitmap->pixels || (bits != 24 && bits != 8)) return VARO_FAILED;
    if ((option & kColourGivenPalette) && !palette) return VARO_FAILED;
    const int32_t w = bitmap->width, h = bitmap->height;
    struct_VARO_Bitmap fresh;
    std::memset(&fresh, 0, sizeof fresh);
    if (VARO_AllocBitmap(&fresh, VARO_BITMAP_SIZE, w, h, bits, bits == 24 ? VARO_ORDER_BGR : VARO_ORDER_NONE) != VARO_OK)
        return VARO_FAILED;
    TakeDescription(&fresh, bitmap);
    // Palette indices and packed colours are unsigned, so the flag taken over from a signed grey
    // source must go.
    fresh.flags &= ~VARO_BITMAP_SIGNED;
    try {
        if (bits == 24) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    SetPixelValue(&fresh, x, y, static_cast<int32_t>(Pack(DisplayColour(bitmap, x, y))));
        } else {
            std::vector<VARO_RGBQUAD> colours;
            if (option & kColourGivenPalette) {
                // Reads 256 entries whatever the caller supplied, so a shorter palette would be
                // read past its end.
                colours.assign(palette, palette + 256);
            } else {
                std::map<ColourKey, int> seen;
                // Counting stops at the 257th distinct colour, which already proves that an exact
                // palette is impossible and bounds the map for true-colour images.
                for (int32_t y = 0; y < h && seen.size() <= 256; ++y)
                    for (int32_t x = 0; x < w && seen.size() <= 256; ++x)
                        seen.emplace(ColourKey{Pack(DisplayColour(bitmap, x, y))}, 0);
                if (seen.size() <= 256) {
                    for (const auto &entry : seen)
                        colours.push_back(VARO_RGBQUAD{uint8_t(entry.first.value), uint8_t(entry.first.value >> 8),
                                                       uint8_t(entry.first.value >> 16), 0});
                } else {
                    // Six steps of 51 reach from 0 to 255 on each axis, giving 216 colours; the 40
                    // greys below bring the total to exactly 256.
                    for (int r = 0; r < 6; ++r)
                        for (int g = 0; g < 6; ++g)
                            for (int b = 0; b < 6; ++b)
                                colours.push_back(VARO_RGBQUAD{uint8_t(b * 51), uint8_t(g * 51), uint8_t(r * 51), 0});
                    for (int i = 0; i < 40; ++i) {
                        // Spreads the ramp over the full range: step 0 is 0, step 1 is 255 / 39 =
                        // 6 and step 39 is 255.
                        const uint8_t l = static_cast<uint8_t>(i * 255 / 39);
                        colours.push_back(VARO_RGBQUAD{l, l, l, 0});
                    }
                }
            }
            // Pads a short exact palette with black, since 256 entries are set and searched below.
            // The padding is not picked, as each image colour has its exact match at a lower
            // index.
            colours.resize(256, VARO_RGBQUAD{0, 0, 0, 0});
            VARO_SetBitmapPalette(&fresh, 0, 256, colours.data());
            // Remembers the index found for each colour, so the 256-entry search runs once per
            // distinct colour instead of once per pixel.
            std::map<uint32_t, uint8_t> cache;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const VARO_RGBQUAD c = DisplayColour(bitmap, x, y);
                    auto [it, added] = cache.emplace(Pack(c), 0);
                    if (added) it->second = Nearest(c, colours.data(), 256);
                    SetPixelValue(&fresh, x, y, it->second);
                }
        }
    } catch (const std::bad_alloc &) {
        // Running out of memory frees only the unfinished bitmap; the original has not been
        // changed yet.
        VARO_FreeBitmap(&fresh);
        return VARO_FAILED;
    }
    SwapIn(bitmap, &fresh);
    return VARO_OK;
}

namespace {

// Weights of the source samples that make up each target sample along one
// axis.
struct Tap {
    // Position of the source sample along the axis, kept within 0 to from - 1 by AxisWeights.
    int32_t index;
    double weight;
};

// Returns one list of taps per target sample, computed once per axis and reused for every row or
// column. The weights of a list add up to 1 apart from rounding, so flat areas keep their value.
// Both lengths must be at least 1.
std::vector<std::vector<Tap>> AxisWeights(int32_t from, int32_t to, bool filtered) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(to));
    const double scale = static_cast<double>(from) / to;
    for (int32_t i = 0; i < to; ++i) {
        auto &t = taps[static_cast<size_t>(i)];
        if (!filtered || from == to) {
            // Takes the source sample under the centre of the target sample: from 4 to 2 the scale
            // is 2, so targets 0 and 1 take samples 1 and 3. With equal lengths each sample maps
            // to itself.
            int32_t s = static_cast<int32_t>((i + 0.5) * scale);
            t.push_back({std::min(s, from - 1), 1.0});
        } else if (to < from) {
            // Area averaging: the target sample covers [i, i + 1) x scale.
            const double start = i * scale, end = (i + 1) * scale;
            // From 5 to 2 the scale is 2.5: target 0 covers 0 to 2.5 and weighs samples 0, 1 and 2
            // by 0.4, 0.4 and 0.2, and target 1 weighs samples 2, 3 and 4 by 0.2, 0.4 and 0.4.
            for (int32_t s = static_cast<int32_t>(start); s < from && s < end; ++s) {
                const double overlap = std::min<double>(end, s + 1) - std::max<double>(start, s);
                // Drops slivers that come from rounding in start and end rather than from real
                // coverage.
                if (overlap > 1e-12) t.push_back({s, overlap / scale});
            }
        } else {
            // Bilinear: sample centres aligned, edges held.
            double position = (i + 0.5) * scale - 0.5;
            position = std::clamp(position, 0.0, static_cast<double>(from - 1));
            const int32_t s = static_cast<int32_t>(position);
            const double f = position - s;
            t.push_back({s, 1.0 - f});
            if (f > 0 && s + 1 < from) t.push_back({s + 1, f});
        }
    }
    return taps;
}

}  // namespace

// Filters in two passes, columns first and rows second, which costs far less than weighing a whole
// rectangle for each pixel. Nearest neighbour runs through the same passes with single taps of
// weight 1.
int ResizeBitmap(struct_VARO_Bitmap *bitmap, int32_t width, int32_t height, int32_t mode) {
    if (!bitmap) return VARO_FAILED;
    if (!SizeOk(bitmap)) return VARO_BAD_STRUCT_SIZE;
    if (!bitmap->pixels || width < 1 || height < 1) return VARO_FAILED;
    if (width == bitmap->width && height == bitmap->height) return VARO_OK;
    // An average of palette indices would name an unrelated colour, and a 1-bit image has no
    // levels in between, so these fall back to nearest neighbour.
    const bool filtered = mode != 0 && (bitmap->bitsPerPixel == 24 || IsGreyDepth(bitmap->bitsPerPixel) ||
                                        IsIdentityGrey(bitmap));
    struct_VARO_Bitmap fresh;
    std::memset(&fresh, 0, sizeof fresh);
    if (VARO_AllocBitmap(&fresh, VARO_BITMAP_SIZE, width, height, bitmap->bitsPerPixel, bitmap->order) != VARO_OK)
        return VARO_FAILED;
    try {
        const auto xs = AxisWeights(bitmap->width, width, filtered);
        const auto ys = AxisWeights(bitmap->height, height, filtered);
        const int channels = bitmap->bitsPerPixel == 24 ? 3 : 1;
        const bool isSigned = (bitmap->flags & VARO_BITMAP_SIGNED) != 0;
        // Limits for the final clamp, chosen by storage depth. They keep the rounded double inside
        // the range of the integer it is cast to.
        double lo = 0, hi = 255;
        if (bitmap->bitsPerPixel == 16 || bitmap->bitsPerPixel == 12) lo = isSigned ? -32768 : 0, hi = isSigned ? 32767 : 65535;
        if (bitmap->bitsPerPixel == 32) lo = INT32_MIN, hi = INT32_MAX;
        if (bitmap->bitsPerPixel == 1) hi = 1;
        // Rows of the source filtered horizontally, then combined vertically.
        std::vector<double> rows(static_cast<size_t>(bitmap->height) * width * channels);
        for (int32_t y = 0; y < bitmap->height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int ch = 0; ch < channels; ++ch) {
                    double sum = 0;
                    for (const Tap &t : xs[static_cast<size_t>(x)]) {
                        int32_t v = PixelValue(bitmap, t.index, y);
                        // Splits a packed 24-bit value into its bytes: channel 0 is blue, 1 green
                        // and 2 red. The second pass packs them again in the same order.
                        if (channels == 3) v = (v >> (8 * ch)) & 0xFF;
                        sum += t.weight * v;
                    }
                    rows[(static_cast<size_t>(y) * width + x) * channels + ch] = sum;
                }
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                int32_t packed = 0;
                for (int ch = 0; ch < channels; ++ch) {
                    double sum = 0;
                    for (const Tap &t : ys[static_cast<size_t>(y)])
                        sum += t.weight * rows[(static_cast<size_t>(t.index) * width + x) * channels + ch];
                    // Adding 0.5 before floor rounds halves upward for negative values too, so
                    // -2.5 becomes -2.
                    const double v = std::clamp(std::floor(sum + 0.5), lo, hi);
                    if (channels == 3) packed |= static_cast<int32_t>(v) << (8 * ch);
                    else packed = static_cast<int32_t>(static_cast<int64_t>(v));
                }
                SetPixelValue(&fresh, x, y, packed);
            }
    } catch (const std::bad_alloc &) {
        VARO_FreeBitmap(&fresh);
        return VARO_FAILED;
    }
    TakeDescription(&fresh, bitmap);
    fresh.viewPerspective = bitmap->viewPerspective;
    // Depth and value scale do not change, so the bit positions and value range are carried over
    // as they are.
    fresh.lowBit = bitmap->lowBit;
    fresh.highBit = bitmap->highBit;
    fresh.paintLowBit = bitmap->paintLowBit;
    fresh.paintHighBit = bitmap->paintHighBit;
    fresh.minValue = bitmap->minValue;
    fresh.maxValue = bitmap->maxValue;
    if (bitmap->palette && fresh.palette)
        std::memcpy(fresh.palette, bitmap->palette, std::min(fresh.paletteEntries, bitmap->paletteEntries) * 4);
    // The LUT is copied before the swap, so a failure here can still drop the new bitmap and leave
    // the original intact.
    if (bitmap->displayLUT && SetDisplayLUT(&fresh, bitmap->displayLUT, bitmap->displayLUTLength) != VARO_OK) {
        VARO_FreeBitmap(&fresh);
        return VARO_FAILED;
    }
    SwapIn(bitmap, &fresh);
    return VARO_OK;
}

}  // namespace vdicom::kernel
