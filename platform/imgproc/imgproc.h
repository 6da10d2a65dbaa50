// The image processing library: grey-scale transformations of kernel
// bitmaps. It is a module of the registry (foundation/modules.h,
// kImageProcessing); a data set looks its functions up by these names and
// casts them to the types below. Every function returns 1 on success and 0
// on failure (a null or foreign bitmap, one that is not grey, bad
// arguments, or memory).
//
// Grey bitmaps are those of 12, 16 and 32 bits (values in the bits lowBit
// .. highBit, signed with VARO_BITMAP_SIGNED) and 8-bit bitmaps, whose
// values are the palette indices.
#pragma once

#include <cstdint>

#include "vdicom/image.h"

namespace vdicom::imgproc {

// Modality options (PS3.3 C.11.1).
constexpr int kModalityUpdate = 0x2;   // results replace the pixels, minimum and maximum follow
constexpr int kModality16Bits = 0x8;   // results clamped to 16 bits instead of widening to 32

// VOI options (PS3.3 C.11.2).
constexpr int kVoiInvert = 0x2;        // MONOCHROME1: the highest value is shown black
constexpr int kVoiLinearExact = 0x10;  // VOI LUT Function (0028,1056) LINEAR_EXACT
constexpr int kVoiSigmoid = 0x20;      // VOI LUT Function SIGMOID

// "V_GetMinMaxVal": the smallest and largest value of the significant bits
// (palette indices for 8 bits).
using GetMinMaxValFn = int (*)(const struct_VARO_Bitmap *bitmap, int32_t *minimum, int32_t *maximum);

// "V_ApplyLinearModalityLUT": every value v becomes round(v x slope +
// intercept). The result is unsigned 16-bit when the range fits 0 .. 65535,
// signed 16-bit when it fits -32768 .. 32767, else a signed 32-bit bitmap
// (with kModality16Bits: clamped to signed 16 bits). Significant bits
// become the whole word; minimum and maximum are the result's; a display
// LUT is dropped.
using ApplyLinearModalityLUTFn = int (*)(struct_VARO_Bitmap *bitmap, double intercept, double slope, int option);

// "V_ApplyModalityLUT": every value v becomes data[clamp(v - first, 0,
// entries - 1)] (PS3.3 C.11.1.2.1), an unsigned 16-bit result whose high
// bit is the descriptor's bits - 1.
using ApplyModalityLUTFn = int (*)(struct_VARO_Bitmap *bitmap, const uint16_t *data,
                                   const DICOMLUTDESCRIPTOR *descriptor, int option);

// "V_ApplyLinearVOILUT": the window of PS3.3 C.11.2.1.2 onto display levels
// 0 .. 255: LINEAR (default; width at least 1): v <= c - 0.5 - (w - 1) / 2
// gives 0, v > c - 0.5 + (w - 1) / 2 gives 255, else ((v - (c - 0.5)) / (w
// - 1) + 0.5) x 255; LINEAR_EXACT (width above 0): v <= c - w / 2 gives 0,
// v > c + w / 2 gives 255, else ((v - c) / w + 0.5) x 255; SIGMOID (width
// above 0): 255 / (1 + exp(-4 (v - c) / w)). Levels are rounded to the
// nearest integer. The levels become the bitmap's display LUT over minValue
// .. maxValue (for 8 bits: its grey palette), so the bitmap shows as an
// 8-bit display image while its values stay.
using ApplyLinearVOILUTFn = int (*)(struct_VARO_Bitmap *bitmap, double centre, double width, int option);

// "V_ApplyVOILUT": the VOI LUT of PS3.3 C.11.2.1.1: v maps to data[clamp(v
// - first, 0, entries - 1)], scaled from 0 .. 2^bits - 1 to 0 .. 255;
// stored as by V_ApplyLinearVOILUT.
using ApplyVOILUTFn = int (*)(struct_VARO_Bitmap *bitmap, const uint16_t *data, const DICOMLUTDESCRIPTOR *descriptor,
                              int option);

// "V_GetLinearVOILUT": the LINEAR window that gives the bitmap's display
// ramp (display LUT, or the grey palette of 8 bits): with a the last value
// still at the first level and b the first value at the last level, width b
// - a and centre (a + b + 1) / 2. Fails without a ramp.
using GetLinearVOILUTFn = int (*)(const struct_VARO_Bitmap *bitmap, double *centre, double *width);

// "V_CountLUTColors": the number of distinct display levels (display LUT)
// or colours (palette).
using CountLUTColorsFn = int (*)(const struct_VARO_Bitmap *bitmap, uint32_t *count);

int GetMinMaxVal(const struct_VARO_Bitmap *bitmap, int32_t *minimum, int32_t *maximum);
int ApplyLinearModalityLUT(struct_VARO_Bitmap *bitmap, double intercept, double slope, int option);
int ApplyModalityLUT(struct_VARO_Bitmap *bitmap, const uint16_t *data, const DICOMLUTDESCRIPTOR *descriptor,
                     int option);
int ApplyLinearVOILUT(struct_VARO_Bitmap *bitmap, double centre, double width, int option);
int ApplyVOILUT(struct_VARO_Bitmap *bitmap, const uint16_t *data, const DICOMLUTDESCRIPTOR *descriptor, int option);
int GetLinearVOILUT(const struct_VARO_Bitmap *bitmap, double *centre, double *width);
int CountLUTColors(const struct_VARO_Bitmap *bitmap, uint32_t *count);

}  // namespace vdicom::imgproc
