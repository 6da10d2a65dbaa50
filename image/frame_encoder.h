// Encoding of one frame from the values a native Pixel Data value holds
// (the counterpart of the frame decoder), shared by the bitmap inserts and
// the syntax change. It touches neither the data set nor any shared state,
// so runs of frames can be encoded on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vdicom/image.h"

namespace vdicom::detail {

struct EncodeOptions {
    // 1 RLE, 2 JPEG lossless, 3 JPEG lossy, 4 JPEG-LS lossless,
    // 5 JPEG-LS near-lossless, 6 JPEG 2000 lossless, 7 JPEG 2000 lossy.
    uint16_t compression = 0;
    int32_t quality = 0;            // JPEG lossy: 2 .. 255 (0: the encoder's default)
    int32_t predictor = 1;          // JPEG lossless: 1 .. 7 (1 is SV1)
    bool extended12 = false;        // JPEG lossy: SOF1 with 12-bit precision
    int32_t nearLossless = 0;       // JPEG-LS near-lossless: the NEAR bound
    float j2kRate = 0;              // JPEG 2000 lossy: compression ratio (0: from quality)
    const uint8_t *j2kOptions = nullptr;  // the set's 140-byte JPEG 2000 options (null: defaults)
    uint32_t jpegOption = 0;        // 0x800000 while the JPEG encoder option is on: RGB as YCbCr 4:2:2
};

// Encodes frame (size bytes laid out as format describes, i.e. as one frame
// of a native Pixel Data value) into out. 0; DICOM_RESULT_BAD_IMAGE when
// the encoder fails or the frame does not fit format;
// DICOM_RESULT_UNSUPPORTED_COMPRESSION for a code or image the target
// cannot hold; DICOM_RESULT_WRITE_FAILED when the JPEG encoder is missing;
// DICOM_RESULT_J2K_FILTER_MISSING; DICOM_RESULT_NO_MEMORY.
unsigned short EncodeNativeFrame(const uint8_t *frame, size_t size, const _DICOMNATIVEFRAME &format,
                                 const EncodeOptions &options, std::vector<uint8_t> &out) noexcept;

// The default JPEG 2000 options record (DICOM_J2K_OPTIONS_SIZE bytes).
void DefaultJ2kOptions(uint8_t *record);

}  // namespace vdicom::detail
