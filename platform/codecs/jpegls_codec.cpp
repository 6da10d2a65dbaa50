/*
 * Reads, decodes and encodes JPEG-LS streams through the C interface of CharLS. JlsReadInfo and
 * JlsDecodeInto both start with Open, which creates a decoder, reads the header and fills JlsInfo;
 * decoding then continues on that same decoder. Pixels go in and come out interleaved by
 * component, with planar streams rearranged after decoding. Each call owns its CharLS object
 * through a unique_ptr, so early returns release it, and exceptions end as kNoMemory instead of
 * leaving the noexcept functions.
 */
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

// The order is fixed by CharLS: source buffer, then header, then the queries. data must stay valid
// for as long as the decoder is used, since decoding reads from it later.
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
  // A stream whose NEAR value cannot be queried is reported as lossless instead of being refused.
  if (charls_jpegls_decoder_get_near_lossless(decoder.get(), 0, &near) != charls::jpegls_errc::success) near = 0;
  info.width = frame.width;
  info.height = frame.height;
  info.components = frame.component_count;
  info.precision = frame.bits_per_sample;
  info.near_lossless = near;
  // JlsDecodeInto relies on these limits when it chooses one or two bytes per sample. info is
  // already filled in at this point, so it holds the refused values too.
  if (info.precision < 2 || info.precision > 16 || info.components < 1 || info.components > 4)
    return FailF(Status::kUnsupported, "JPEG-LS frame of %d components of %d bits", info.components, info.precision);
  return {};
}

}  // namespace

// Only the headers are examined. The EOI check belongs to JlsDecodeInto, so a stream cut off in
// its pixel data can still succeed here.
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
    // A stream ending in FF D9 00 loses its last byte and passes the test below. A final 00
    // directly after FF is kept, because those two bytes form a pair and not padding.
    if (end > 2 && data[end - 1] == 0 && data[end - 2] != 0xFF) --end;
    if (end < 2 || data[end - 2] != 0xFF || data[end - 1] != 0xD9)
      return Fail(Status::kTruncated, "JPEG-LS stream without its EOI marker");
    // Samples of up to 8 bits take one byte, deeper ones two.
    const size_t bps = info.precision <= 8 ? 1 : 2;
    const size_t pixels = static_cast<size_t>(info.width) * info.height;
    const size_t bytes = pixels * info.components * bps;
    // Tested before decoding starts. A larger buffer is accepted, and only its first bytes are
    // written.
    if (out_size < bytes) return Fail(Status::kTooLarge, "JPEG-LS frame larger than the output");
    charls_interleave_mode mode = charls::interleave_mode::none;
    if (charls_jpegls_decoder_get_interleave_mode(decoder.get(), &mode) != charls::jpegls_errc::success)
      return Fail(Status::kCorrupt, "JPEG-LS interleave mode unreadable");
    // Without interleaving CharLS delivers one plane after the other.
    const bool planar = mode == charls::interleave_mode::none && info.components > 1;
    // Planar data cannot be rearranged in place by the simple copy below, so it is decoded into a
    // temporary buffer first. Interleaved and single-component frames go straight to out.
    std::unique_ptr<uint8_t[]> planes;
    uint8_t *target = out;
    if (planar) {
      planes.reset(new uint8_t[bytes]);
      target = planes.get();
    }
    // Stride 0 tells CharLS that rows are packed without gaps, which the index arithmetic below
    // depends on.
    const charls_jpegls_errc e = charls_jpegls_decoder_decode_to_buffer(decoder.get(), target, bytes, 0);
    if (e != charls::jpegls_errc::success) return FailF(Status::kCorrupt, "JPEG-LS data: %s", charls_get_error_message(e));
    if (planar) {
      const size_t c = static_cast<size_t>(info.components);
      // Moves sample p of plane k to place k within pixel p. With 4 pixels of 3 one-byte
      // components, p = 1 and k = 2 copies offset 9 to offset 5.
      for (size_t k = 0; k < c; ++k)
        for (size_t p = 0; p < pixels; ++p) std::memcpy(out + (p * c + k) * bps, target + (k * pixels + p) * bps, bps);
    }
    return {};
  } catch (...) {
    return Fail(Status::kNoMemory, "no memory for the JPEG-LS frame");
  }
}

namespace {
struct EncoderDeleter {
  void operator()(charls_jpegls_encoder *e) const { charls_jpegls_encoder_destroy(e); }
};
}  // namespace

// out is empty after every failure: it is cleared at the start, and again on the error paths that
// follow its resizing.
Result JlsEncode(const RawImage &image, int near_lossless, std::vector<uint8_t> &out) noexcept {
  try {
    out.clear();
    if (!image.data || image.width == 0 || image.height == 0 || image.size < image.ExpectedSize())
      return Fail(Status::kBadParameter, "image data missing or shorter than its size");
    if (image.components < 1 || image.components > 4 || image.bits < 2 || image.bits > 16 || image.is_signed)
      return FailF(Status::kBadParameter, "JPEG-LS takes 1 to 4 unsigned components of 2 to 16 bits, not %d of %d",
                   image.components, image.bits);
    // NEAR may be at most half the largest sample value: 127 for 8 bits, 1 for 2 bits. The shift
    // relies on the range of bits checked just above.
    if (near_lossless < 0 || near_lossless > ((1 << image.bits) - 1) / 2)
      return FailF(Status::kBadParameter, "JPEG-LS NEAR %d out of range for %d bits", near_lossless, image.bits);
    std::unique_ptr<charls_jpegls_encoder, EncoderDeleter> encoder(charls_jpegls_encoder_create());
    if (!encoder) return Fail(Status::kNoMemory, "no memory for the JPEG-LS encoder");
    charls_frame_info frame{image.width, image.height, image.bits, image.components};
    // Each later step runs only if e still shows success, so the message reports the first
    // failure.
    charls_jpegls_errc e = charls_jpegls_encoder_set_frame_info(encoder.get(), &frame);
    if (e == charls::jpegls_errc::success) e = charls_jpegls_encoder_set_near_lossless(encoder.get(), near_lossless);
    // The input holds whole pixels, which corresponds to sample interleaving. A single component
    // keeps the default of none, the only mode JPEG-LS has for it.
    if (e == charls::jpegls_errc::success && image.components > 1)
      e = charls_jpegls_encoder_set_interleave_mode(encoder.get(), charls::interleave_mode::sample);
    if (e != charls::jpegls_errc::success)
      return FailF(Status::kBadParameter, "JPEG-LS encoder: %s", charls_get_error_message(e));
    size_t bound = 0;
    e = charls_jpegls_encoder_get_estimated_destination_size(encoder.get(), &bound);
    if (e != charls::jpegls_errc::success) return FailF(Status::kLibraryError, "JPEG-LS encoder: %s", charls_get_error_message(e));
    // Reserves CharLS's estimate for the whole stream. The encoder writes directly into this
    // storage, so out must not be resized again until encoding has finished.
    out.resize(bound);
    e = charls_jpegls_encoder_set_destination_buffer(encoder.get(), out.data(), out.size());
    if (e == charls::jpegls_errc::success) e = charls_jpegls_encoder_encode_from_buffer(encoder.get(), image.data, image.ExpectedSize(), 0);
    size_t written = 0;
    if (e == charls::jpegls_errc::success) e = charls_jpegls_encoder_get_bytes_written(encoder.get(), &written);
    if (e != charls::jpegls_errc::success) {
      out.clear();
      return FailF(Status::kLibraryError, "JPEG-LS encoder: %s", charls_get_error_message(e));
    }
    // Cuts the estimate down to the bytes actually produced.
    out.resize(written);
    return {};
  } catch (...) {
    out.clear();
    return Fail(Status::kNoMemory, "no memory for the JPEG-LS stream");
  }
}

}  // namespace vdicom::codecs
