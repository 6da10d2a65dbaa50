// JPEG (ISO 10918-1) decoding and encoding of single frames held in memory.
//
// 8-bit DCT streams (baseline, extended, progressive, arithmetic) go through
// libjpeg-turbo. Debian's libjpeg-turbo handles 8-bit samples only, so the
// 12-bit extended process (SOF1, Huffman, sequential) and the lossless process
// (SOF3, Huffman, any predictor, 2 to 16 bits) are decoded and encoded by our
// own code. Decoded frames are RawImage layout: interleaved samples, one byte
// per sample up to 8 bits, else 16-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/codec_result.h"

namespace vdicom::codecs {

enum class JpegProcess {
  kBaseline,     // SOF0
  kExtended,     // SOF1, sequential DCT, 8 or 12 bits
  kProgressive,  // SOF2
  kLossless,     // SOF3
  kArithmetic,   // SOF9 to SOF11 (8-bit only, through libjpeg-turbo)
  kOther,        // hierarchical and other frames: not decoded
};

// How the stream's three components relate to RGB, read as libjpeg does: a
// JFIF marker means YCbCr; an Adobe APP14 marker gives it by its transform
// flag; otherwise component ids 'R' 'G' 'B' mean RGB and anything else YCbCr.
enum class JpegColour { kGrey, kYCbCr, kRGB, kOther };

struct JpegInfo {
  uint32_t width = 0;
  uint32_t height = 0;  // from the frame header, or DNL, or the caller's hint
  int components = 0;
  int precision = 0;
  JpegProcess process = JpegProcess::kOther;
  JpegColour colour = JpegColour::kOther;
  bool jfif_marker = false;
  bool adobe_marker = false;
  int adobe_transform = -1;  // -1 when there is no Adobe marker
  int predictor = 0;         // lossless selection value of the first scan
  int point_transform = 0;   // lossless point transform of the first scan
  uint32_t restart_interval = 0;
  bool subsampled = false;   // the components do not all share the sampling factors
};

// What to do with the samples of a 3-component DCT stream. DICOM's
// Photometric Interpretation is the authority: YBR_FULL and YBR_FULL_422
// frames are YCbCr whatever the markers say, RGB frames hold RGB (some
// encoders write component ids that JPEG readers take for YCbCr).
enum class JpegColourConversion {
  kAsSignalled,  // YCbCr to RGB when JpegInfo::colour is kYCbCr
  kAlways,       // the samples are YCbCr: convert
  kNever,        // deliver the samples as stored
};

struct JpegDecodeOptions {
  // Lossless streams are never converted.
  JpegColourConversion colour = JpegColourConversion::kAsSignalled;
  // Upper bound on the decoded size in bytes; 0 means kDefaultMaxFrameBytes.
  // The image layer passes the frame size that the data set declares.
  uint64_t max_output_bytes = 0;
  // Rows to assume when the frame header says 0 and no DNL marker follows.
  uint32_t height_hint = 0;
  // Lossless predictor 6 as some old 16-bit encoders formed it: Ra - Rc
  // held in a signed 16-bit number (so a step of 32768 or more wraps) before
  // the shift. Streams from them decode wrongly without this; dcmtk's
  // dcmdjpeg +w6 reads them the same way.
  bool predictor6_wraps = false;
};

struct JpegDecodeResult {
  Result result;
  JpegInfo info;
  bool converted_to_rgb = false;  // samples were turned from YCbCr into RGB
  int bytes_per_sample = 0;       // 1 or 2 in the output
};

// Reads the headers up to the first scan. Works for every process.
Result JpegReadInfo(const uint8_t *data, size_t size, JpegInfo &info,
                    uint32_t height_hint = 0) noexcept;

// Decodes one frame into `out` (resized to width x height x components x
// bytes per sample).
JpegDecodeResult JpegDecode(const uint8_t *data, size_t size, const JpegDecodeOptions &options,
                            std::vector<uint8_t> &out) noexcept;

enum class JpegEncodeMode {
  kBaseline8,   // SOF0, 8 bits, libjpeg-turbo
  kExtended12,  // SOF1, 9 to 12 bits (written as 12-bit precision), our encoder
  kLossless,    // SOF3, 2 to 16 bits, our encoder
};

struct JpegEncodeOptions {
  JpegEncodeMode mode = JpegEncodeMode::kBaseline8;
  int quality = 75;  // 1 to 100, IJG scale, lossy modes only
  // Lossy 3-component images: convert RGB to YCbCr (JFIF-style, full range)
  // and signal it; off keeps RGB and signals it with an Adobe marker.
  bool rgb_to_ycbcr = true;
  // Lossy 3-component images with YCbCr: horizontal 2:1 chroma subsampling
  // (YBR_FULL_422). Off: 4:4:4.
  bool subsample_422 = false;
  int predictor = 1;        // lossless selection value 1 to 7 (DICOM's SV1 is 1)
  int point_transform = 0;  // lossless point transform
  uint32_t restart_interval = 0;  // MCUs; 0 for none
  // Writes predictor 6 the way JpegDecodeOptions::predictor6_wraps reads it
  // (to reproduce such streams; never wanted otherwise).
  bool predictor6_wraps = false;
};

// Encodes `image` (RawImage layout; 1 or 3 components; 1 to 4 for lossless)
// into a complete JPEG stream (SOI to EOI) in `out`.
Result JpegEncode(const RawImage &image, const JpegEncodeOptions &options,
                  std::vector<uint8_t> &out) noexcept;

}  // namespace vdicom::codecs
