// DICOM RLE Lossless (PS3.5 Annex G): one frame is a 64-byte header of
// sixteen little-endian words (the segment count, then each segment's offset
// from the start of the frame) followed by PackBits-coded byte segments.
// Segments run per sample, most significant byte first (G.2), so a 16-bit
// grey frame has its high-byte segment first and 8-bit RGB has R, G, B.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/codec_result.h"

namespace vdicom::codecs {

// The frame as the data set declares it. Decoded samples are little-endian
// in `bytes_per_sample` bytes (Bits Allocated / 8: 1, 2 or 4), interleaved
// per pixel, or plane after plane when `planar` is set.
struct RleFrameLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int samples = 1;           // samples per pixel
  int bytes_per_sample = 1;  // 1, 2 or 4; samples x bytes at most 15 segments
  bool planar = false;

  uint64_t FrameBytes() const {
    return static_cast<uint64_t>(width) * height * static_cast<uint64_t>(samples) *
           static_cast<uint64_t>(bytes_per_sample);
  }
};

// Decodes one frame into `out` (resized to layout.FrameBytes()). Every
// offset and length is checked against the frame; a segment that decodes to
// fewer bytes than the frame needs fails, extra bytes at a segment's end
// (padding some encoders code as data) are ignored.
Result RleDecode(const uint8_t *frame, size_t size, const RleFrameLayout &layout,
                 std::vector<uint8_t> &out) noexcept;
// The same into a caller's buffer of at least layout.FrameBytes() bytes.
Result RleDecodeInto(const uint8_t *frame, size_t size, const RleFrameLayout &layout, uint8_t *out,
                     size_t out_size) noexcept;

enum class RlePacking {
  // Each row packed on its own, literal runs stop before a pair of equal
  // bytes, runs of up to 128 bytes, every segment padded to even length
  // (PS3.5 G.3).
  kStandard,
  // The segment packed as one byte string, replicate runs of at most 127,
  // literal runs of at most 126 that take in the first byte of the next pair
  // of equal bytes, every segment padded to even length: the exact framing
  // of the image layer's RLE frames (a 4x2 frame 1 1 1 2 / 3 4 5 5 gives
  // FE 01 03 02 03 04 05 00 05 and a pad byte).
  kContinuous,
};

struct RleEncodeOptions {
  RlePacking packing = RlePacking::kStandard;
};

// Encodes samples laid out as RleDecode delivers them.
Result RleEncode(const uint8_t *samples, size_t size, const RleFrameLayout &layout,
                 const RleEncodeOptions &options, std::vector<uint8_t> &out) noexcept;

}  // namespace vdicom::codecs
