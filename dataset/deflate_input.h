// The body of a deflated explicit VR little endian file (PS3.5 A.5),
// inflated into the data set's temporary file so that the reader and the
// values read it there like any other stream.
#pragma once

#include <cstdint>

#include "dataset/reader_input.h"
#include "vdicom/dataset.h"

namespace vdicom::detail {

// Inflates from the cursor's position to the end of its stream and appends
// the result to the set's temporary file; *start receives where it begins.
// DICOM_RESULT_BAD_FORMAT for data that is not deflate, READ_FAILED and
// WRITE_FAILED for the streams, NO_MEMORY.
uint16_t InflateToTemporary(VDicomDS &ds, InputCursor &input, uint32_t *start);

}  // namespace vdicom::detail
