// JPEG-LS (ISO 14495-1) decoding and encoding of single frames through
// CharLS, lossless and near-lossless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/codec_result.h"

namespace vdicom::codecs {

struct JlsInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  int precision = 0;
  int near_lossless = 0;
};

Result JlsReadInfo(const uint8_t *data, size_t size, JlsInfo &info) noexcept;

// Decodes into interleaved samples, one byte each up to 8 bits, else two
// bytes little-endian, into a caller's buffer of at least the frame's size.
Result JlsDecodeInto(const uint8_t *data, size_t size, uint8_t *out, size_t out_size, JlsInfo &info) noexcept;

// Encodes `image` (RawImage layout, 1 to 4 components of 2 to 16 bits,
// unsigned) with the NEAR bound given (0: lossless); colour frames are
// sample-interleaved, as DICOM readers expect.
Result JlsEncode(const RawImage &image, int near_lossless, std::vector<uint8_t> &out) noexcept;

}  // namespace vdicom::codecs
