// The grey-scale transformations and overlays that a load applies on
// request (DICOM_LOAD_MODALITY, DICOM_LOAD_VOI, DICOM_LOAD_OVERLAYS), each
// behind one function so that the LUT and overlay code can take them over.
// For now they do the simplest correct thing with the image processing
// module: the rescale slope and intercept, the first window as LINEAR (or
// the value range when there is none), and no overlays.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace vdicom::detail {

// The first Window Center and Width (0028,1050/1051) at the element's level
// or above; false when there is none or the width is below 1.
bool FirstWindow(VDicomDS &ds, _DICOMELEMENT *element, double *centre, double *width);

// Modality rescale of a grey bitmap deeper than 8 bits (PS3.3 C.11.1).
// option10 asks the linear rescale for option 10 instead of 2. 0 or a result.
unsigned short ApplyDecodeModality(VDicomDS &ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, bool option10);

// VOI of a grey bitmap deeper than 8 bits (PS3.3 C.11.2), inverted for
// MONOCHROME1. 0 or a result.
unsigned short ApplyDecodeVoi(VDicomDS &ds, _DICOMELEMENT *element, struct_VARO_Bitmap *bitmap, bool monochrome1);

// Overlays of the frame into the bitmap (PS3.3 C.9). 0 or a result.
unsigned short LoadDecodeOverlays(VDicomDS &ds, _DICOMELEMENT *element, uint32_t frame, struct_VARO_Bitmap *bitmap);

}  // namespace vdicom::detail
