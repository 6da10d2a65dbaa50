// Entry points of the JPEG codec: header reading, and the choice between
// libjpeg-turbo and our own coder by process and precision.
#include "platform/codecs/jpeg_codec.h"

#include <new>

#include "platform/codecs/jpeg_internal.h"

namespace vdicom::codecs {

// Guards the decoders and encoders behind three noexcept functions that report failure through
// Result and let no exception out. JpegReadInfo and JpegDecode start with the same ParseHeaders
// call, and JpegDecode then weighs the frame size against the caller's limit and the data length
// before it picks a decoder by process and precision. JpegEncode picks its encoder by the
// requested mode alone. Catch blocks turn a failed allocation into kNoMemory and other exceptions
// into kLibraryError, since one that escaped a noexcept function would end the program.
Result JpegReadInfo(const uint8_t *data, size_t size, JpegInfo &info, uint32_t height_hint) noexcept {
  try {
    detail::StreamState state;
    return detail::ParseHeaders(data, size, height_hint, state, info);
  } catch (const std::bad_alloc &) {
    return Fail(Status::kNoMemory, "no memory for the JPEG headers");
  } catch (...) {
    return Fail(Status::kLibraryError, "unexpected failure reading JPEG headers");
  }
}

// The output holds a frame only when res.result is a success, and each failure leaves it empty.
// res.info stays filled when decoding fails after the headers were read. The input must not lie
// inside `out`, which is cleared first.
JpegDecodeResult JpegDecode(const uint8_t *data, size_t size, const JpegDecodeOptions &options,
                            std::vector<uint8_t> &out) noexcept {
  JpegDecodeResult res;
  try {
    out.clear();
    detail::StreamState state;
    res.result = detail::ParseHeaders(data, size, options.height_hint, state, res.info);
    if (!res.result) return res;
    const JpegInfo &info = res.info;
    const int bps = info.precision <= 8 ? 1 : 2;
    const uint64_t limit = options.max_output_bytes ? options.max_output_bytes : kDefaultMaxFrameBytes;
    // Widened before the first product: 65535 x 65535 x 4 components x 2 bytes is 34,358,689,800,
    // far past 32 bits.
    const uint64_t bytes = static_cast<uint64_t>(info.width) * info.height * info.components * bps;
    if (bytes > limit) {
      res.result = FailF(Status::kTooLarge, "JPEG frame of %llu bytes exceeds the bound of %llu",
                         static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(limit));
      return res;
    }
    res.bytes_per_sample = bps;
    const bool dct = info.process == JpegProcess::kBaseline || info.process == JpegProcess::kExtended ||
                     info.process == JpegProcess::kProgressive || info.process == JpegProcess::kArithmetic;
    if (dct && info.precision == 8) {
      if (info.process != JpegProcess::kProgressive) {
        // A sequential scan spends at least two bits on every block.
        uint64_t blocks = 0;
        // Partial blocks count as whole ones: a 17 x 9 component takes 3 x 2 = 6 blocks.
        for (int i = 0; i < state.frame.count; ++i)
          blocks += static_cast<uint64_t>((state.frame.comp[i].width + 7) / 8) * ((state.frame.comp[i].height + 7) / 8);
        // Two bits a block means four blocks a byte, plus 64 of slack: 1000 bytes may carry up to
        // 4064 blocks. Progressive frames are exempt because one end-of-band run can cover many
        // blocks.
        if (blocks > static_cast<uint64_t>(size) * 4 + 64) {
          res.result = Fail(Status::kTooLarge, "JPEG frame is larger than its data can hold");
          return res;
        }
      }
      res.result = detail::DecodeTurbo(data, size, options, info, state.declared_height, out, res.converted_to_rgb);
    } else if (info.process == JpegProcess::kLossless ||
               ((info.process == JpegProcess::kBaseline || info.process == JpegProcess::kExtended) &&
                info.precision == 12)) {
      res.result = detail::DecodeOwn(data, size, options, info, out, res.converted_to_rgb);
    } else if (dct && (info.precision == 12 || info.precision == 8)) {
      res.result = Fail(Status::kUnsupported, "12-bit progressive and arithmetic JPEG are not supported");
    } else if (dct) {
      res.result = FailF(Status::kCorrupt, "DCT JPEG with %d-bit samples", info.precision);
    } else {
      res.result = Fail(Status::kUnsupported, "hierarchical JPEG is not supported");
    }
    if (!res.result) out.clear();
  } catch (const std::bad_alloc &) {
    out.clear();
    res.result = Fail(Status::kNoMemory, "no memory for the decoded JPEG frame");
  } catch (...) {
    out.clear();
    res.result = Fail(Status::kLibraryError, "unexpected failure decoding JPEG");
  }
  return res;
}

Result JpegEncode(const RawImage &image, const JpegEncodeOptions &options, std::vector<uint8_t> &out) noexcept {
  try {
    out.clear();
    // Tested before the mode is looked at, so each encoder starts with a non-null pointer and a
    // non-empty image.
    if (!image.data || image.size < image.ExpectedSize() || image.width == 0 || image.height == 0)
      return Fail(Status::kBadParameter, "image data missing or shorter than its size");
    Result r;
    switch (options.mode) {
      case JpegEncodeMode::kBaseline8: r = detail::EncodeTurbo(image, options, out); break;
      case JpegEncodeMode::kExtended12: r = detail::EncodeExtended12(image, options, out); break;
      case JpegEncodeMode::kLossless: r = detail::EncodeLossless(image, options, out); break;
      default: r = Fail(Status::kBadParameter, "unknown JPEG encoding mode"); break;
    }
    if (!r) out.clear();
    return r;
  } catch (const std::bad_alloc &) {
    out.clear();
    return Fail(Status::kNoMemory, "no memory for the JPEG stream");
  } catch (...) {
    out.clear();
    return Fail(Status::kLibraryError, "unexpected failure encoding JPEG");
  }
}

}  // namespace vdicom::codecs
