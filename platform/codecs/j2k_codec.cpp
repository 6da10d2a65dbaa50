/*
 * Decodes and encodes single JPEG 2000 frames held in memory by giving OpenJPEG callbacks over a
 * byte range or a growing vector. A decode checks the signature, sets up codec and stream, reads
 * the header, asks the caller's accept hook, applies the size bound, and only then decodes and
 * interleaves the component planes. An encode checks its options, spreads the interleaved samples
 * into planes and lets the library write through the sink. Session releases the library objects on
 * each return path, and exceptions inside the noexcept entry points end as kNoMemory.
 */
#include "platform/codecs/j2k_codec.h"

#include <openjpeg.h>

#include <cstring>
#include <new>
#include <string>

namespace vdicom::codecs {
namespace {

// The callbacks below keep pos at or below size, so size - pos cannot wrap. The stream holds a
// bare pointer to this struct, which therefore has to outlive it.
struct ReadSource {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

// Gives a short count near the end and -1 once nothing is left, which is how OpenJPEG learns of
// the end. With size 10 and pos 8, a request for 4 copies 2 bytes and the next call returns -1.
OPJ_SIZE_T ReadFn(void *buffer, OPJ_SIZE_T n, void *user) {
  ReadSource *s = static_cast<ReadSource *>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  const size_t take = n < s->size - s->pos ? n : s->size - s->pos;
  std::memcpy(buffer, s->data + s->pos, take);
  s->pos += take;
  return take;
}

// Answers the distance really moved: a forward skip stops at the end of the data, while a backward
// one past the start fails and leaves pos as it was.
OPJ_OFF_T ReadSkipFn(OPJ_OFF_T n, void *user) {
  ReadSource *s = static_cast<ReadSource *>(user);
  if (n < 0) {
    const size_t back = static_cast<size_t>(-n);
    if (back > s->pos) return -1;
    s->pos -= back;
    return n;
  }
  const size_t ahead = static_cast<size_t>(n) < s->size - s->pos ? static_cast<size_t>(n) : s->size - s->pos;
  s->pos += ahead;
  return static_cast<OPJ_OFF_T>(ahead);
}

// A seek to exactly size is accepted; the next read then reports the end.
OPJ_BOOL ReadSeekFn(OPJ_OFF_T n, void *user) {
  ReadSource *s = static_cast<ReadSource *>(user);
  if (n < 0 || static_cast<uint64_t>(n) > s->size) return OPJ_FALSE;
  s->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// The vector's size is the furthest end reached, and pos may lie before it after a seek back. The
// flag remembers a failed allocation, which the library would report only as a general failure.
struct WriteSink {
  std::vector<uint8_t> *out;
  size_t pos;
  bool failed;
};

// Grows the vector but does not shrink it, so going back to patch earlier bytes keeps what follows
// them. Exceptions stop here because they must not unwind through the C library that called the
// callback.
bool Reserve(WriteSink *s, size_t end) {
  try {
    if (end > s->out->size()) s->out->resize(end);
    return true;
  } catch (...) {
    s->failed = true;
    return false;
  }
}

OPJ_SIZE_T WriteFn(void *buffer, OPJ_SIZE_T n, void *user) {
  WriteSink *s = static_cast<WriteSink *>(user);
  if (!Reserve(s, s->pos + n)) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(s->out->data() + s->pos, buffer, n);
  s->pos += n;
  return n;
}

// Moves pos either way; a forward skip past the end leaves zero bytes in the gap.
OPJ_OFF_T WriteSkipFn(OPJ_OFF_T n, void *user) {
  WriteSink *s = static_cast<WriteSink *>(user);
  if (n < 0 && static_cast<size_t>(-n) > s->pos) return -1;
  // The sum is signed so that a negative n works: pos 100 and n -30 give 70. The check above rules
  // out a negative result.
  const size_t to = static_cast<size_t>(static_cast<OPJ_OFF_T>(s->pos) + n);
  if (!Reserve(s, to)) return -1;
  s->pos = to;
  return n;
}

OPJ_BOOL WriteSeekFn(OPJ_OFF_T n, void *user) {
  WriteSink *s = static_cast<WriteSink *>(user);
  if (n < 0 || !Reserve(s, static_cast<size_t>(n))) return OPJ_FALSE;
  s->pos = static_cast<size_t>(n);
  return OPJ_TRUE;
}

// Keeps OpenJPEG's first error text for the caller.
struct Messages {
  char text[200] = {};
};

void OnError(const char *msg, void *user) {
  Messages *m = static_cast<Messages *>(user);
  if (m->text[0]) return;
  // Copies at most 199 characters; the last byte stays zero from the initialiser, so a longer
  // message is cut but still terminated.
  std::strncpy(m->text, msg, sizeof m->text - 1);
  size_t n = std::strlen(m->text);
  while (n && (m->text[n - 1] == '\n' || m->text[n - 1] == '\r')) m->text[--n] = 0;
}

void Quiet(const char *, void *) {}

// Owns the OpenJPEG objects of one call.
struct Session {
  // Null until created, so the destructor can run after a return at any stage of the set-up.
  opj_codec_t *codec = nullptr;
  opj_stream_t *stream = nullptr;
  opj_image_t *image = nullptr;
  Messages messages;
  ~Session() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    if (image) opj_image_destroy(image);
  }
  // Call once codec exists and before its set-up, so that set-up errors are caught too. The
  // library keeps the address of messages, so a Session must not be moved afterwards.
  void Handlers() {
    opj_set_error_handler(codec, OnError, &messages);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_info_handler(codec, Quiet, nullptr);
  }
  // Joins the caller's text and the library's as "what: message", or gives the former alone when
  // no error was reported.
  Result Failure(Status status, const char *what) const {
    return messages.text[0] ? FailF(status, "%s: %s", what, messages.text) : Fail(status, what);
  }
};

// On success s holds an image with header data only, ready for J2kDecode to continue with
// opj_decode. The source belongs to the caller and is declared before s, so it is destroyed after
// the stream that points to it.
Result OpenForReading(const uint8_t *data, size_t size, ReadSource &source, Session &s, J2kInfo &info,
                      bool strict = true) {
  J2kFormat format;
  if (!J2kDetect(data, size, format)) return Fail(Status::kCorrupt, "not a JPEG 2000 codestream or JP2 file");
  info = J2kInfo{};
  info.format = format;
  s.codec = opj_create_decompress(format == J2kFormat::kJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  if (!s.codec) return Fail(Status::kNoMemory, "OpenJPEG decoder not created");
  s.Handlers();
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(s.codec, &params)) return s.Failure(Status::kLibraryError, "OpenJPEG decoder set-up failed");
  opj_decoder_set_strict_mode(s.codec, strict ? OPJ_TRUE : OPJ_FALSE);
  s.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (!s.stream) return Fail(Status::kNoMemory, "OpenJPEG stream not created");
  // No free function is given, because the stream does not own the source.
  opj_stream_set_user_data(s.stream, &source, nullptr);
  // The total length lets the library compare lengths stated in the codestream with the bytes
  // really left.
  opj_stream_set_user_data_length(s.stream, size);
  opj_stream_set_read_function(s.stream, ReadFn);
  opj_stream_set_skip_function(s.stream, ReadSkipFn);
  opj_stream_set_seek_function(s.stream, ReadSeekFn);
  if (!opj_read_header(s.stream, s.codec, &s.image) || !s.image)
    return s.Failure(Status::kCorrupt, "JPEG 2000 header not readable");
  const opj_image_t *im = s.image;
  // The extents are unsigned, so they are compared before the subtraction: x0 = 8 and x1 = 5 would
  // otherwise give a huge width.
  if (im->numcomps < 1 || im->x1 <= im->x0 || im->y1 <= im->y0)
    return Fail(Status::kCorrupt, "JPEG 2000 image has no samples");
  info.width = im->x1 - im->x0;
  info.height = im->y1 - im->y0;
  info.components = static_cast<int>(im->numcomps);
  info.precision = static_cast<int>(im->comps[0].prec);
  info.is_signed = im->comps[0].sgnd != 0;
  for (OPJ_UINT32 c = 0; c < im->numcomps; ++c)
    if (im->comps[c].dx != 1 || im->comps[c].dy != 1) info.subsampled = true;
  return {};
}

}  // namespace

// Leaves format untouched when it answers false. Each size test comes before its memcmp, so short
// input is not read past its end.
bool J2kDetect(const uint8_t *data, size_t size, J2kFormat &format) noexcept {
  static const uint8_t kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
  static const uint8_t kJp2[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  if (!data) return false;
  if (size >= sizeof kCodestream && std::memcmp(data, kCodestream, sizeof kCodestream) == 0) {
    format = J2kFormat::kCodestream;
    return true;
  }
  if (size >= sizeof kJp2 && std::memcmp(data, kJp2, sizeof kJp2) == 0) {
    format = J2kFormat::kJp2;
    return true;
  }
  return false;
}

// Subsampled images succeed here with info.subsampled set, though J2kDecode refuses them.
Result J2kReadInfo(const uint8_t *data, size_t size, J2kInfo &info) noexcept {
  try {
    ReadSource source{data, size, 0};
    Session s;
    return OpenForReading(data, size, source, s, info);
  } catch (...) {
    return Fail(Status::kNoMemory, "no memory for the JPEG 2000 header");
  }
}

J2kDecodeResult J2kDecode(const uint8_t *data, size_t size, const J2kDecodeOptions &options,
                          std::vector<uint8_t> &out) noexcept {
  J2kDecodeResult res;
  try {
    out.clear();
    ReadSource source{data, size, 0};
    Session s;
    res.result = OpenForReading(data, size, source, s, res.info, !options.allow_truncated);
    if (!res.result) return res;
    const J2kInfo &info = res.info;
    // Runs before the checks below, so the caller's own answer wins over the general statuses, and
    // res.info is already filled when it refuses.
    if (options.accept) {
      res.refusal = options.accept(info, options.accept_user);
      if (res.refusal) {
        res.result = Fail(Status::kBadParameter, "JPEG 2000 frame refused by the caller");
        return res;
      }
    }
    if (info.subsampled) {
      res.result = Fail(Status::kUnsupported, "JPEG 2000 with subsampled components");
      return res;
    }
    // One sample width and one clamping range serve the whole frame, so the components have to
    // agree.
    for (OPJ_UINT32 c = 0; c < s.image->numcomps; ++c) {
      if (static_cast<int>(s.image->comps[c].prec) != info.precision ||
          (s.image->comps[c].sgnd != 0) != info.is_signed) {
        res.result = Fail(Status::kUnsupported, "JPEG 2000 components of differing precision or sign");
        return res;
      }
    }
    if (info.precision < 1 || info.precision > 16) {
      res.result = FailF(Status::kUnsupported, "JPEG 2000 samples of %d bits", info.precision);
      return res;
    }
    const int bps = info.precision <= 8 ? 1 : 2;
    uint64_t limit = options.max_output_bytes ? options.max_output_bytes : kDefaultMaxFrameBytes;
    // The smaller bound holds. A buffer with into_size 0 gives a limit of 0 and so refuses the
    // frame.
    if (options.into && options.into_size < limit) limit = options.into_size;
    // The cast makes the product 64 bits wide: 50000 x 50000 x 3 components x 2 bytes is
    // 15,000,000,000, too much for 32.
    const uint64_t bytes = static_cast<uint64_t>(info.width) * info.height * info.components * bps;
    if (bytes > limit) {
      res.result = FailF(Status::kTooLarge, "JPEG 2000 frame of %llu bytes exceeds the bound of %llu",
                         static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(limit));
      return res;
    }
    if (options.threads > 1 && opj_has_thread_support()) opj_codec_set_threads(s.codec, options.threads);
    if (!opj_decode(s.codec, s.stream, s.image) || !opj_end_decompress(s.codec, s.stream)) {
      // The status goes by how far the source was read: all bytes consumed gives kTruncated, bytes
      // left over kCorrupt.
      res.result = s.Failure(source.pos >= size ? Status::kTruncated : Status::kCorrupt, "JPEG 2000 decoding failed");
      return res;
    }
    const opj_image_t *im = s.image;
    // JP2 palettes and channel definitions can change the components.
    if (static_cast<int>(im->numcomps) != info.components) {
      res.result = Fail(Status::kUnsupported, "JPEG 2000 file whose boxes change the components");
      return res;
    }
    // The copy below reads width x height samples from each plane, so a missing or smaller plane
    // has to be refused first.
    for (OPJ_UINT32 c = 0; c < im->numcomps; ++c) {
      if (static_cast<int>(im->comps[c].prec) != info.precision || !im->comps[c].data || im->comps[c].w != info.width || im->comps[c].h != info.height) {
        res.result = Fail(Status::kCorrupt, "JPEG 2000 component does not cover the image");
        return res;
      }
    }
    uint8_t *to = options.into;
    if (!to) {
      out.resize(bytes);
      to = out.data();
    }
    const size_t pixels = static_cast<size_t>(info.width) * info.height;
    const int n = info.components;
    // For 12 bits the range is -2048 to 2047 when signed and 0 to 4095 when not.
    const int32_t lo = info.is_signed ? -(1 << (info.precision - 1)) : 0;
    const int32_t hi = info.is_signed ? (1 << (info.precision - 1)) - 1 : (1 << info.precision) - 1;
    for (int c = 0; c < n; ++c) {
      const OPJ_INT32 *src = im->comps[c].data;
      // Component c starts c samples into the pixel and advances one whole pixel at a time: with 3
      // components of 2 bytes, component 1 starts at byte 2 and steps by 6.
      uint8_t *dst = to + static_cast<size_t>(c) * bps;
      const size_t step = static_cast<size_t>(n) * bps;
      for (size_t p = 0; p < pixels; ++p, dst += step) {
        int32_t v = src[p];
        // Clamping keeps an out-of-range value from wrapping: at 8 bits, 260 becomes 255 and not
        // 4.
        v = v < lo ? lo : v > hi ? hi : v;
        dst[0] = static_cast<uint8_t>(v);
        if (bps == 2) dst[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
      }
    }
    res.bytes_per_sample = bps;
  } catch (...) {
    out.clear();
    res.result = Fail(Status::kNoMemory, "no memory for the decoded JPEG 2000 frame");
  }
  return res;
}

Result J2kEncode(const RawImage &image, const J2kEncodeOptions &options, std::vector<uint8_t> &out) noexcept {
  try {
    out.clear();
    if (!image.data || image.width == 0 || image.height == 0 || image.size < image.ExpectedSize())
      return Fail(Status::kBadParameter, "image data missing or shorter than its size");
    if (image.components < 1 || image.components > 4)
      return Fail(Status::kBadParameter, "JPEG 2000 encoding takes 1 to 4 components");
    if (image.bits < 1 || image.bits > 16) return Fail(Status::kBadParameter, "JPEG 2000 samples of 1 to 16 bits");
    const int cbw = options.code_block_width, cbh = options.code_block_height;
    auto power_of_two = [](int v) { return v >= 4 && v <= 1024 && (v & (v - 1)) == 0; };
    // The lambda runs first and caps each side at 1024, so the product cannot overflow. 64 x 64
    // and 1024 x 4 pass, 128 x 64 is 8192 and fails.
    if (!power_of_two(cbw) || !power_of_two(cbh) || cbw * cbh > 4096)
      return Fail(Status::kBadParameter, "JPEG 2000 code-blocks are powers of two from 4, at most 4096 samples");
    if (static_cast<int>(options.progression) < 0 || static_cast<int>(options.progression) > 4)
      return Fail(Status::kBadParameter, "unknown JPEG 2000 progression order");

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // With a single quality layer, only index 0 of the rate and distortion arrays counts.
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    if (options.lossless) {
      p.irreversible = 0;
      // A rate of 0 sets no size limit, so no coding passes are dropped.
      p.tcp_rates[0] = 0;
    } else {
      p.irreversible = 1;
      if (options.compression_ratio > 0) {
        p.tcp_rates[0] = options.compression_ratio;
      } else if (options.quality_psnr > 0) {
        // Allocation by rate is switched off so that the PSNR target decides alone.
        p.cp_disto_alloc = 0;
        p.cp_fixed_quality = 1;
        p.tcp_distoratio[0] = options.quality_psnr;
      } else {
        p.tcp_rates[0] = 10;
      }
    }
    p.tcp_mct = (image.components == 3 && options.colour_transform) ? 1 : 0;
    p.cblockw_init = cbw;
    p.cblockh_init = cbh;
    p.prog_order = static_cast<OPJ_PROG_ORDER>(options.progression);
    p.image_offset_x0 = static_cast<int>(options.image_x0);
    p.image_offset_y0 = static_cast<int>(options.image_y0);
    uint32_t tw = image.width + options.image_x0, th = image.height + options.image_y0;
    // Both sides have to be set; if either is 0 the image is coded as one tile.
    if (options.tile_width && options.tile_height) {
      // The first tile has to contain the image origin: with tile_x0 0 and tile_width 640,
      // image_x0 700 is refused.
      if (options.tile_x0 > options.image_x0 || options.tile_y0 > options.image_y0 ||
          options.image_x0 >= options.tile_x0 + options.tile_width ||
          options.image_y0 >= options.tile_y0 + options.tile_height)
        return Fail(Status::kBadParameter, "JPEG 2000 tile origin must lie at or before the image origin, within a tile");
      // OpenJPEG 2.5.0 codes the last column and row of tiles wrongly when
      // the tile grid does not start at 0 (the decoded samples differ):
      // refused rather than written damaged.
      if (options.tile_x0 || options.tile_y0)
        return Fail(Status::kUnsupported, "JPEG 2000 tile grid offsets other than 0 are not supported");
      p.tile_size_on = OPJ_TRUE;
      p.cp_tdx = static_cast<int>(options.tile_width);
      p.cp_tdy = static_cast<int>(options.tile_height);
      p.cp_tx0 = static_cast<int>(options.tile_x0);
      p.cp_ty0 = static_cast<int>(options.tile_y0);
      tw = options.tile_width;
      th = options.tile_height;
    }
    // Each decomposition level halves the smallest tile side; OpenJPEG
    // refuses more levels than the tile can take.
    int resolutions = options.resolutions < 1 ? 1 : options.resolutions > 33 ? 33 : options.resolutions;
    const uint32_t side = tw < th ? tw : th;
    const uint32_t w = image.width, h = image.height;
    // The least of tile and image sides limits the levels. A 20 x 20 image asked for 6 resolutions
    // drops to 5, because 2^5 = 32 exceeds 20 and 2^4 = 16 does not.
    const uint32_t smallest = side < (w < h ? w : h) ? side : (w < h ? w : h);
    while (resolutions > 1 && (static_cast<uint64_t>(1) << (resolutions - 1)) > smallest) --resolutions;
    p.numresolution = resolutions;

    // Four entries suffice because more components were refused above.
    opj_image_cmptparm_t cp[4];
    std::memset(cp, 0, sizeof cp);
    for (int c = 0; c < image.components; ++c) {
      cp[c].dx = cp[c].dy = 1;
      cp[c].w = image.width;
      cp[c].h = image.height;
      cp[c].x0 = options.image_x0;
      cp[c].y0 = options.image_y0;
      cp[c].prec = static_cast<OPJ_UINT32>(image.bits);
      cp[c].sgnd = image.is_signed ? 1 : 0;
    }
    Session s;
    s.image = opj_image_create(static_cast<OPJ_UINT32>(image.components), cp,
                               image.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (!s.image) return Fail(Status::kNoMemory, "OpenJPEG image not created");
    // opj_image_create sizes the planes but leaves the image area on the reference grid to the
    // caller.
    s.image->x0 = options.image_x0;
    s.image->y0 = options.image_y0;
    s.image->x1 = options.image_x0 + image.width;
    s.image->y1 = options.image_y0 + image.height;
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    const int bps = image.BytesPerSample();
    const uint32_t mask = image.bits >= 32 ? 0xFFFFFFFFu : (1u << image.bits) - 1;
    const uint32_t sign = 1u << (image.bits - 1);
    for (int c = 0; c < image.components; ++c) {
      OPJ_INT32 *dst = s.image->comps[c].data;
      const uint8_t *src = image.data + static_cast<size_t>(c) * bps;
      const size_t step = static_cast<size_t>(image.components) * bps;
      for (size_t i = 0; i < pixels; ++i, src += step) {
        uint32_t v = bps == 1 ? src[0] : static_cast<uint32_t>(src[0] | src[1] << 8);
        // Drops bits stored above the precision: at 12 bits, 0xF123 becomes 0x123.
        v &= mask;
        // Sign extension from the image's own precision: at 12 bits 0xFFE has the sign bit 0x800
        // set, so 4094 - 4096 gives -2.
        dst[i] = image.is_signed && (v & sign) ? static_cast<int32_t>(v) - static_cast<int32_t>(sign << 1)
                                              : static_cast<int32_t>(v);
      }
    }
    s.codec = opj_create_compress(options.format == J2kFormat::kJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!s.codec) return Fail(Status::kNoMemory, "OpenJPEG encoder not created");
    s.Handlers();
    if (!opj_setup_encoder(s.codec, &p, s.image)) return s.Failure(Status::kBadParameter, "OpenJPEG refused the options");
    if (options.threads > 1 && opj_has_thread_support()) opj_codec_set_threads(s.codec, options.threads);
    WriteSink sink{&out, 0, false};
    s.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (!s.stream) return Fail(Status::kNoMemory, "OpenJPEG stream not created");
    opj_stream_set_user_data(s.stream, &sink, nullptr);
    opj_stream_set_write_function(s.stream, WriteFn);
    opj_stream_set_skip_function(s.stream, WriteSkipFn);
    opj_stream_set_seek_function(s.stream, WriteSeekFn);
    // The steps depend on each other in this order, and && stops at the first that fails.
    const bool ok = opj_start_compress(s.codec, s.image, s.stream) && opj_encode(s.codec, s.stream) &&
                    opj_end_compress(s.codec, s.stream);
    // The stream flushes its buffer when destroyed: do it before reading out.
    opj_stream_destroy(s.stream);
    // Nulling keeps ~Session from destroying the stream a second time, by when sink, declared
    // after s, would be gone.
    s.stream = nullptr;
    // Tested before ok, since a failed allocation also makes the library calls fail and would
    // otherwise be reported as kLibraryError.
    if (sink.failed) {
      out.clear();
      return Fail(Status::kNoMemory, "no memory for the JPEG 2000 codestream");
    }
    if (!ok) {
      out.clear();
      return s.Failure(Status::kLibraryError, "JPEG 2000 encoding failed");
    }
    return {};
  } catch (...) {
    out.clear();
    return Fail(Status::kNoMemory, "no memory for JPEG 2000 encoding");
  }
}

}  // namespace vdicom::codecs
