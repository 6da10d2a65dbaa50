// What image decoding and insertion call to move a data set's grey-scale
// transformations and overlays onto a decoded kernel bitmap and back.
//
// Decoding one frame of a grey image, in this order:
//   1. LoadOverlays (load flag 0x1) while the pixels still hold their
//      stored bits: overlays in unused pixel bits are cut out of them;
//   2. ApplyModalityTransform (load flag 0x2; clamp16 with flag 0x8);
//   3. ApplyVOITransform (load flag 0x4) on the modality output.
// Every function returns 0 or a result code of vdicom/frame.h; a bitmap
// is left as it was when a step fails before touching it.
#pragma once

#include <cstdint>

#include "image/image_info.h"
#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace vdicom::detail {

// The modality transformation of the top level (PS3.3 C.11.1) applied to
// a grey bitmap through the image processing module: Rescale Slope and
// Intercept (skipped when they are 1 and 0) or the first item of the
// Modality LUT Sequence. Without one the bitmap's minValue and maxValue
// become minimum and maximum (the range found while decoding).
// DICOM_RESULT_NULL_STRUCT for a null bitmap or info,
// DICOM_RESULT_BAD_STRUCT_SIZE_SET for a bitmap record of another size,
// DICOM_RESULT_IMAGE_PROCESSING_MISSING, DICOM_RESULT_BAD_VALUE for a
// slope of 0 or values that are not finite (no pixel is touched), the
// LUT's read results, DICOM_RESULT_CONVERSION_FAILED when the module
// refuses the bitmap.
unsigned short ApplyModalityTransform(VDicomDS &ds, struct_VARO_Bitmap *bitmap, uint32_t size,
                                      const _IMAGEINFO *info, int32_t minimum, int32_t maximum, bool clamp16);

// Which VOI transformation to apply (PS3.3 C.11.2).
struct VoiChoice {
    enum Kind {
        kDefault,  // window 0, else VOI LUT 0, else the bitmap's min .. max; one that cannot be read: nothing
        kWindow,   // window index (GetWindow)
        kLUT,      // VOI LUT index (GetVOILUT)
        kMinMax,   // centre and width from the bitmap's minValue .. maxValue
    } kind = kDefault;
    uint32_t index = 0;
};

// The VOI transformation as the bitmap's display LUT, for MONOCHROME1
// (inverted) and MONOCHROME2 images; VOI LUT Function (0028,1056)
// LINEAR_EXACT and SIGMOID are honoured for windows.
// DICOM_RESULT_NULL_STRUCT, DICOM_RESULT_BAD_STRUCT_SIZE_SET,
// DICOM_RESULT_IMAGE_PROCESSING_MISSING, DICOM_RESULT_BAD_PARAMETER for
// another photometric interpretation; with an explicit choice, the read
// results of that window or LUT; DICOM_RESULT_CONVERSION_FAILED.
unsigned short ApplyVOITransform(VDicomDS &ds, struct_VARO_Bitmap *bitmap, uint32_t size, const _IMAGEINFO *info,
                                 VoiChoice choice = {});

// Frame frame of overlay index as a new one-bit bitmap (the record is
// overwritten; set bits are overlay, flagged VARO_BITMAP_OVERLAY).
unsigned short ReadOverlayFrame(VDicomDS &ds, uint32_t index, uint32_t frame, struct_VARO_Bitmap *bitmap);

// Appends to the bitmap's overlay slots every overlay of the data set that
// has a plane for image frame imageFrame (GetOverlayFrameOfImage), shown
// white: overlays with Overlay Data as the overlay frame's bitmap, overlays
// in unused pixel bits cut out of the pixels. DICOM_RESULT_NULL_STRUCT,
// DICOM_RESULT_BAD_STRUCT_SIZE, DICOM_RESULT_NO_MEMORY when the kernel
// refuses, the overlay reads' results.
unsigned short LoadOverlays(VDicomDS &ds, struct_VARO_Bitmap *bitmap, uint32_t size, uint32_t imageFrame);

// Replaces the data set's overlays by the bitmap's slots (group s for slot
// s, at most 16), each as an overlay with Overlay Data. A bitmap without
// slots leaves the overlays alone. DICOM_RESULT_NULL_STRUCT,
// DICOM_RESULT_BAD_PARAMETER when the kernel refuses, the writes' results.
unsigned short SaveOverlays(VDicomDS &ds, struct_VARO_Bitmap *bitmap);

// Deletes every overlay of the top level.
void DeleteAllOverlays(VDicomDS &ds);

}  // namespace vdicom::detail
