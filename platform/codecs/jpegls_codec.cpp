#include "platform/codecs/jpegls_codec.h"

#include <charls/charls.h>

#include <cstring>
#include <memory>
#include <new>

namespace vdicom::codecs {
namespace {

struct DecoderDeleter {
  void operator()(charls_jpegls_decoder *d) const { charls_jpegls_decoder_destroy(d); }
};
using Decoder = std::unique_ptr<charls_jpegls_decoder, DecoderDeleter>;

Result Open(const uint8_t *data, size_t size, Decoder &decoder, JlsInfo &info) {
  if (!data || size < 4) return Fail(Status::kTruncated, "JPEG-LS stream shorter than its markers");
  decoder.reset(charls_jpegls_decoder_create());
  if (!decoder) return Fail(Status::kNoMemory, "no memory for the JPEG-LS decoder");
  if (charls_jpegls_decoder_set_source_buffer(decoder.get(), data, size) != charls::jpegls_errc::success)
    return Fail(Status::kCorrupt, "JPEG-LS stream refused");
  const charls_jpegls_errc e = charls_jpegls_decoder_read_header(decoder.get());
  if (e != charls::jpegls_errc::success) return FailF(Status::kCorrupt, "JPEG-LS header: %s", charls_get_error_message(e));
  charls_frame_info frame{};
  if (charls_jpegls_decoder_get_frame_info(decoder.get(), &frame) != charls::jpegls_errc::success)
    return Fail(Status::kCorrupt, "JPEG-LS frame header unreadable");
  int32_t near = 0;
  if (charls_jpegls_decoder_get_near_lossless(decoder.get(), 0, &near) != charls::jpegls_errc::success) near = 0;
  info.width = frame.width;
  info.height = frame.height;
  info.components = frame.component_count;
  info.precision = frame.bits_per_sample;
  info.near_lossless = near;
  if (info.precision < 2 || info.precision > 16 || info.components < 1 || info.components > 4)
    return FailF(Status::kUnsupported, "JPEG-LS frame of %d components of %d bits", info.components, info.precision);
  return {};
}

}  // namespace

Result JlsReadInfo(const uint8_t *data, size_t size, JlsInfo &info) noexcept {
  try {
    Decoder decoder;
    return Open(data, size, decoder, info);
  } catch (...) {
    return Fail(Status::kNoMemory, "no memory for the JPEG-LS header");
  }
}

Result JlsDecodeInto(const uint8_t *data, size_t size, uint8_t *out, size_t out_size, JlsInfo &info) noexcept {
  try {
    Decoder decoder;
    Result r = Open(data, size, decoder, info);
    if (!r) return r;
    // CharLS 2.4 spends seconds on a stream cut short before it gives up:
    // a frame must end with its EOI marker (ISO 14495-1 C.1.1), at most
    // followed by the pad byte of an even-length fragment.
    size_t end = size;
    if (end > 2 && data[end - 1] == 0 && data[end - 2] != 0xFF) --end;
    if (end < 2 || data[end - 2] != 0xFF || data[end - 1] != 0xD9)
      return Fail(Status::kTruncated, "JPEG-LS stream without its EOI marker");
    const size_t bps = info.precision <= 8 ? 1 : 2;
    const size_t pixels = static_cast<size_t>(info.width) * info.height;
    const size_t bytes = pixels * info.components * bps;
    if (out_size < bytes) return Fail(Status::kTooLarge, "JPEG-LS frame larger than the output");
    charls_interleave_mode mode = charls::interleave_mode::none;
    if (charls_jpegls_decoder_get_interleave_mode(decoder.get(), &mode) != charls::jpegls_errc::success)
      return Fail(Status::kCorrupt, "JPEG-LS interleave mode unreadable");
    // Without interleaving CharLS delivers one plane after the other.
    const bool planar = mode == charls::interleave_mode::none && info.components > 1;
    std::unique_ptr<uint8_t[]> planes;
    uint8_t *target = out;
    if (planar) {
      planes.reset(new uint8_t[bytes]);
      target = planes.get();
    }
    const charls_jpegls_errc e = charls_jpegls_decoder_decode_to_buffer(decoder.get(), target, bytes, 0);
    if (e != charls::jpegls_errc::success) return FailF(Status::kCorrupt, "JPEG-LS data: %s", charls_get_error_message(e));
    if (planar) {
      const size_t c = static_cast<size_t>(info.components);
      for (size_t k = 0; k < c; ++k)
        for (size_t p = 0; p < pixels; ++p) std::memcpy(out + (p * c + k) * bps, target + (k * pixels + p) * bps, bps);
    }
    return {};
  } catch (...) {
    return Fail(Status::kNoMemory, "no memory for the JPEG-LS frame");
  }
}

}  // namespace vdicom::codecs
