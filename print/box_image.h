// The pixel data of an image box (PS3.4 H.4.3.1 and H.4.3.2): frame 0 of a
// native source as the item of a Basic Grayscale or Basic Color Image
// Sequence.
#pragma once

#include "print/print_request.h"

namespace vdicom::print {

// Fills item with the image module elements and Pixel Data. 0, or
// DICOM_RESULT_BAD_IMAGE (no usable Pixel Data), the image record's
// failures, DICOM_RESULT_UNSUPPORTED_COMPRESSION (encapsulated source),
// DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC, DICOM_RESULT_NO_MEMORY.
int AddBoxImage(RequestSet &request, _DICOMELEMENT *item, VDicomDS &source, bool grayscale);

}  // namespace vdicom::print
