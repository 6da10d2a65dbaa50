// The imaging kernel's bitmap operations beyond the public ones of
// vdicom/image.h: depth and colour conversion, resizing, pixel access, and
// the overlay slots a bitmap carries. Every call returns VARO_OK,
// VARO_FAILED or VARO_BAD_STRUCT_SIZE unless it says otherwise.
#pragma once

#include <cstdint>

#include "vdicom/image.h"

namespace vdicom::kernel {

// Bits of storage per pixel (12-bit pixels live in 16 bits); 0 for a depth
// the kernel does not know.
int StorageBits(int32_t bitsPerPixel);
bool IsGreyDepth(int32_t bitsPerPixel);  // 12, 16 and 32 bits

// Pointer to a row, or null outside the bitmap.
uint8_t *RowPointer(struct_VARO_Bitmap *bitmap, int32_t row);
const uint8_t *RowPointer(const struct_VARO_Bitmap *bitmap, int32_t row);

// The value of a pixel: a palette index for 1 and 8 bits, the grey word
// (sign-extended with VARO_BITMAP_SIGNED) for 12 and 16 bits, the int32 for
// 32 bits, 0x00RRGGBB for 24 bits.
int32_t PixelValue(const struct_VARO_Bitmap *bitmap, int32_t x, int32_t y);
void SetPixelValue(struct_VARO_Bitmap *bitmap, int32_t x, int32_t y, int32_t value);
// The significant value of a grey pixel: bits lowBit .. highBit, signed
// with VARO_BITMAP_SIGNED.
int32_t SignificantValue(const struct_VARO_Bitmap *bitmap, int32_t x, int32_t y);
// The colour a pixel is shown in, through palette or display LUT; grey
// bitmaps without a display LUT map minValue .. maxValue linearly.
VARO_RGBQUAD DisplayColour(const struct_VARO_Bitmap *bitmap, int32_t x, int32_t y);

// Replaces the display LUT (a copy of count levels); null or 0 removes it.
int SetDisplayLUT(struct_VARO_Bitmap *bitmap, const uint8_t *levels, uint32_t count);

// Converts a bitmap in place to 1, 8 (grey palette), 12, 16 or 32 bits of
// grey. Grey sources keep their values (deeper to shallower through the
// display LUT when there is one, else minValue .. maxValue scaled); colour
// sources become their luminance (PS3.3 C.7.6.3.1.2 weights 0.299, 0.587,
// 0.114); 1 bit is the display level at or above 128.
int ChangeBitsPerPixel(struct_VARO_Bitmap *bitmap, int32_t bits);

// Colour resolution options. Without a palette option the 8-bit palette is
// built from the image: exact when it holds at most 256 colours, else the
// 6 x 6 x 6 colour cube plus a 40-step grey ramp.
constexpr uint32_t kColourNearest = 0x04;       // each pixel takes the nearest palette colour
constexpr uint32_t kColourGivenPalette = 0x10;  // use the palette passed (256 entries)
// Converts in place to 24 bits (bits 24) or to 8 bits with a palette (bits
// 8). The documented options are 6 (image palette, nearest colour) and
// 0x14 (given palette, nearest colour).
int ColourResolution(struct_VARO_Bitmap *bitmap, int32_t bits, uint32_t option, const VARO_RGBQUAD *palette);

// Resize modes: 0 nearest neighbour; any other mode filters each axis,
// averaging the covered area when it shrinks and interpolating linearly
// when it grows. Palette images other than grey ramps, and 1-bit ones, are
// resized by nearest neighbour whatever the mode.
int ResizeBitmap(struct_VARO_Bitmap *bitmap, int32_t width, int32_t height, int32_t mode);

// ---- Overlay slots ----
// A bitmap carries any number of overlay slots, each with the attributes
// of an overlay and optionally its one-bit bitmap. Attribute masks select
// fields of tagOVERLAYATTRIBUTES:
constexpr uint32_t kOverlayOrigin = 0x01;       // origin row and column
constexpr uint32_t kOverlayColour = 0x02;       // display colour
constexpr uint32_t kOverlayFlags = 0x04;        // flag word
constexpr uint32_t kOverlayBitPosition = 0x08;  // bit position
constexpr uint32_t kOverlayRest = 0x10;         // rows, columns, type, texts, ROI, frames
constexpr uint32_t kOverlayAll = 0x1F;

// The overlay attributes record (packed, 283 bytes).
#pragma pack(push, 1)
struct OverlayAttributes {
    uint32_t uStructSize;
    int32_t originColumn;
    int32_t originRow;
    uint32_t colour;  // 0x00BBGGRR
    uint32_t flags;   // 0x4: held in unused bits of the pixels
    uint16_t bitPosition;
    uint16_t rows;
    uint16_t columns;
    char type[17];
    uint16_t bitsAllocated;
    char description[65];
    char subtype[65];
    char label[65];
    int32_t roiArea;
    double roiMean;
    double roiDeviation;
    uint32_t frames;
    uint16_t imageFrameOrigin;
    char activationLayer[17];
};
#pragma pack(pop)
static_assert(sizeof(OverlayAttributes) == 283);
constexpr uint32_t kOverlayInPixelBits = 0x4;

uint32_t OverlayCount(const struct_VARO_Bitmap *bitmap);
// Sets the masked fields of slot (slot == count appends a slot).
int SetOverlayAttributes(struct_VARO_Bitmap *bitmap, uint32_t slot, const OverlayAttributes *attributes,
                         uint32_t mask);
int GetOverlayAttributes(const struct_VARO_Bitmap *bitmap, uint32_t slot, OverlayAttributes *attributes,
                         uint32_t mask);
// The slot takes the overlay bitmap over (the caller's record is emptied).
int SetOverlayBitmap(struct_VARO_Bitmap *bitmap, uint32_t slot, struct_VARO_Bitmap *overlay);
// The slot's bitmap, owned by the slot; null when it has none.
struct_VARO_Bitmap *GetOverlayBitmap(struct_VARO_Bitmap *bitmap, uint32_t slot);
// Overlays held in unused pixel bits: mode 1 copies the bit at the slot's
// bit position of every grey pixel into the slot's bitmap (made when
// missing, origin applied); mode 2 does the same and clears that bit in the
// pixels.
int UpdateOverlayBits(struct_VARO_Bitmap *bitmap, uint32_t slot, int mode);
void FreeOverlays(struct_VARO_Bitmap *bitmap);
int CopyOverlays(struct_VARO_Bitmap *target, const struct_VARO_Bitmap *source);

}  // namespace vdicom::kernel
