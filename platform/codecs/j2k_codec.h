// JPEG 2000 (ISO 15444-1) decoding and encoding of single frames in memory
// through OpenJPEG 2.5. DICOM frames hold raw codestreams; JP2 files are
// read too, and can be written on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/codec_result.h"

namespace vdicom::codecs {

enum class J2kFormat { kCodestream, kJp2 };

struct J2kInfo {
  J2kFormat format = J2kFormat::kCodestream;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  int precision = 0;       // of the first component; all must agree to decode
  bool is_signed = false;
  bool subsampled = false;  // some component is subsampled (not decoded)
};

struct J2kDecodeOptions {
  uint64_t max_output_bytes = 0;  // 0 means kDefaultMaxFrameBytes
  int threads = 1;
  // A codestream cut short fails unless this is set; then OpenJPEG decodes
  // the packets that are there (a blurred or partly grey frame).
  bool allow_truncated = false;
  // Checked on the header, before anything is decoded: a non-zero answer
  // ends the call with Status::kBadParameter and the answer in
  // J2kDecodeResult::refusal.
  int (*accept)(const J2kInfo &info, void *user) = nullptr;
  void *accept_user = nullptr;
  // When set, the frame is written here (and out stays empty); a frame
  // larger than into_size fails with Status::kTooLarge.
  uint8_t *into = nullptr;
  size_t into_size = 0;
};

struct J2kDecodeResult {
  Result result;
  J2kInfo info;
  int bytes_per_sample = 0;
  int refusal = 0;
};

// Format by its signature: the SOC+SIZ markers of a codestream or the JP2
// signature box. False for neither.
bool J2kDetect(const uint8_t *data, size_t size, J2kFormat &format) noexcept;

Result J2kReadInfo(const uint8_t *data, size_t size, J2kInfo &info) noexcept;

// Decodes into RawImage layout: interleaved, one byte per sample up to 8
// bits, else two bytes little-endian; signed samples in two's complement.
J2kDecodeResult J2kDecode(const uint8_t *data, size_t size, const J2kDecodeOptions &options,
                          std::vector<uint8_t> &out) noexcept;

enum class J2kProgression { kLRCP = 0, kRLCP = 1, kRPCL = 2, kPCRL = 3, kCPRL = 4 };

struct J2kEncodeOptions {
  bool lossless = true;  // reversible 5/3 wavelet; otherwise irreversible 9/7
  // Lossy rate control: a compression ratio (10 means 10:1) when above 0,
  // else a target PSNR in dB when above 0, else ratio 10.
  float compression_ratio = 0;
  float quality_psnr = 0;
  bool colour_transform = true;  // RCT or ICT across 3 components
  int resolutions = 6;           // decomposition levels + 1; lowered for small images
  int code_block_width = 64, code_block_height = 64;
  J2kProgression progression = J2kProgression::kLRCP;
  uint32_t tile_width = 0, tile_height = 0;  // 0: the image is one tile
  uint32_t tile_x0 = 0, tile_y0 = 0;  // only 0 (OpenJPEG 2.5.0 damages other grids)
  uint32_t image_x0 = 0, image_y0 = 0;
  J2kFormat format = J2kFormat::kCodestream;
  int threads = 1;
};

Result J2kEncode(const RawImage &image, const J2kEncodeOptions &options, std::vector<uint8_t> &out) noexcept;

}  // namespace vdicom::codecs
