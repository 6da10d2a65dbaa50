// 8-bit DCT JPEG through libjpeg-turbo. libjpeg reports fatal errors by
// longjmp: each call into it sits in a function whose locals need no
// destruction, so the jump skips nothing that C++ must unwind.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/codecs/jpeg_internal.h"

namespace vdicom::codecs::detail {
namespace {

// pub has to stay the first member: libjpeg passes back a pointer to it, and the handlers cast
// that to ErrorManager.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

// Replaces libjpeg's default, which ends the process. libjpeg does not expect error_exit to
// return, so control goes to the setjmp in RunDecompress or RunCompress. The text is formatted
// first, while cinfo is still intact.
void OnError(j_common_ptr cinfo) {
  ErrorManager *e = reinterpret_cast<ErrorManager *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}

// Level -1 marks a warning; higher levels are trace messages and are dropped. Decoding carries on
// after a warning, so DecodeTurbo has to look at truncated even when the run succeeds. Only the
// first such message is kept.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  ErrorManager *e = reinterpret_cast<ErrorManager *>(cinfo->err);
  // Both warnings mean that entropy-coded data is missing; libjpeg would
  // fill the rest of the image with grey, which a DICOM reader must not show.
  const int code = cinfo->err->msg_code;
  if ((code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) && !e->truncated) {
    e->truncated = true;
    (*cinfo->err->format_message)(cinfo, e->message);
  }
}

// jpeg_std_error fills in all the default handlers, so the two replacements must come after it.
// jump is not armed here; that is the job of the Run functions, before their first libjpeg call.
void InitErrors(ErrorManager &e) {
  std::memset(&e, 0, sizeof e);
  jpeg_std_error(&e.pub);
  e.pub.error_exit = OnError;
  e.pub.emit_message = OnMessage;
}

// Returns 0 on success, 1 on a libjpeg error, 2 when the output colour space
// or size is not what the caller prepared for.
int RunDecompress(const uint8_t *data, size_t size, int colour_hint, JpegColourConversion mode, uint8_t *out,
                  size_t out_size, ErrorManager &err, bool &converted) {
  jpeg_decompress_struct cinfo;
  // Zeroed before setjmp, so that the destroy call finds no memory manager if creation itself
  // fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &err.pub;
  // OnError comes back here with a nonzero value. By then err.message holds the reason, and
  // converted may already be true.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  // Ties libjpeg's working memory to the expected output: 3,000,000 bytes of pixels allow
  // 28,777,216. The memory manager exists only after jpeg_create_decompress.
  cinfo.mem->max_memory_to_use = static_cast<long>(out_size * 4 + (16l << 20));
  jpeg_mem_src(&cinfo, const_cast<unsigned char *>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // These overrides belong between jpeg_read_header, which sets libjpeg's own guess, and
  // jpeg_start_decompress, which acts on it. The caller's mode comes after the hint and so wins
  // over it.
  if (cinfo.num_components == 3 && colour_hint != JCS_UNKNOWN)
    cinfo.jpeg_color_space = static_cast<J_COLOR_SPACE>(colour_hint);
  if (cinfo.num_components == 3 && mode == JpegColourConversion::kAlways) cinfo.jpeg_color_space = JCS_YCbCr;
  if (cinfo.num_components == 3 && mode == JpegColourConversion::kNever) cinfo.jpeg_color_space = JCS_RGB;
  if (cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3) {
    cinfo.out_color_space = JCS_RGB;
    converted = true;
  } else {
    // Equal input and output spaces make libjpeg pass the samples through unconverted.
    cinfo.out_color_space = cinfo.jpeg_color_space;
  }
  jpeg_start_decompress(&cinfo);
  const size_t row_bytes = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
  // Has to precede the first row: the loop below writes to out without further bounds checks.
  if (row_bytes * cinfo.output_height != out_size) {
    jpeg_destroy_decompress(&cinfo);
    return 2;
  }
  // libjpeg advances output_scanline as it delivers rows, so the row pointer follows from it.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + static_cast<size_t>(cinfo.output_scanline) * row_bytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// buffer and length live in the caller, so they survive a jump. jpeg_mem_dest allocates the output
// with malloc, and the caller frees it whether the run succeeds or fails.
int RunCompress(const RawImage &image, const JpegEncodeOptions &options, ErrorManager &err,
                unsigned char **buffer, unsigned long *length) {
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 1;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, length);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = image.components;
  cinfo.in_color_space = image.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // Needs in_color_space to be set already. For RGB input it picks YCbCr, so the colour space is
  // set explicitly afterwards. Both calls reset the sampling factors, which is why the loop comes
  // last.
  jpeg_set_defaults(&cinfo);
  const bool ycbcr = image.components == 3 && options.rgb_to_ycbcr;
  if (image.components == 3) jpeg_set_colorspace(&cinfo, ycbcr ? JCS_YCbCr : JCS_RGB);
  for (int i = 0; i < cinfo.num_components; ++i) {
    // A factor of 2 on the first component alone gives the other two half the width. RGB output
    // keeps full resolution even if subsampling was requested.
    cinfo.comp_info[i].h_samp_factor = (i == 0 && ycbcr && options.subsample_422) ? 2 : 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  // TRUE limits the quantiser values to 8 bits, as baseline JPEG demands.
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  cinfo.restart_interval = options.restart_interval;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t row_bytes = static_cast<size_t>(image.width) * image.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg only reads the row, but its interface takes non-const pointers. Rows must follow
    // each other without padding.
    JSAMPROW row = const_cast<uint8_t *>(image.data) + static_cast<size_t>(cinfo.next_scanline) * row_bytes;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

// Position of the frame header's height field, or 0.
size_t SofHeightOffset(const uint8_t *data, size_t size) {
  // Walks from segment to segment by length, so payload bytes that resemble a marker are not
  // mistaken for one. A frame header directly after SOI has its marker at offsets 2 and 3, and its
  // height at 7.
  MarkerReader reader(data, size);
  reader.set_pos(2);
  uint8_t marker;
  while (reader.NextMarker(marker)) {
    // pos() is at the length field; two length bytes and the precision byte precede the height.
    if (marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != kJPG && marker != kDAC)
      return reader.pos() + 3 <= size ? reader.pos() + 3 : 0;
    if (marker == kSOS || marker == kEOI) return 0;
    if (reader.pos() + 2 > size) return 0;
    reader.set_pos(reader.pos() + (static_cast<size_t>(data[reader.pos()]) << 8 | data[reader.pos() + 1]));
  }
  return 0;
}

}  // namespace

Result DecodeTurbo(const uint8_t *data, size_t size, const JpegDecodeOptions &options, const JpegInfo &info,
                   uint32_t sof_height, std::vector<uint8_t> &out, bool &converted_to_rgb) {
  // Declared out here because data may point into it until RunDecompress has returned.
  std::vector<uint8_t> patched;
  if (sof_height == 0) {
    // libjpeg does not read DNL markers: give it the height in the header.
    size_t at = SofHeightOffset(data, size);
    if (at == 0 || at + 2 > size) return Fail(Status::kCorrupt, "JPEG frame header not found");
    patched.assign(data, data + size);
    patched[at] = static_cast<uint8_t>(info.height >> 8);
    patched[at + 1] = static_cast<uint8_t>(info.height);
    data = patched.data();
  }
  // Sized from the parsed headers; RunDecompress compares this with libjpeg's own dimensions
  // before writing.
  out.resize(static_cast<size_t>(info.width) * info.height * info.components);
  int hint = JCS_UNKNOWN;
  // The colour decided by ParseHeaders replaces libjpeg's guess; anything other than RGB counts as
  // YCbCr.
  if (info.components == 3) hint = info.colour == JpegColour::kRGB ? JCS_RGB : JCS_YCbCr;
  ErrorManager err;
  InitErrors(err);
  converted_to_rgb = false;
  int rc = RunDecompress(data, size, hint, options.colour, out.data(), out.size(), err, converted_to_rgb);
  if (rc == 1) {
    const bool memory = err.pub.msg_code == JERR_OUT_OF_MEMORY;
    return FailF(memory ? Status::kNoMemory : Status::kCorrupt, "libjpeg: %s", err.message);
  }
  if (rc == 2) return Fail(Status::kUnsupported, "libjpeg decodes this stream to another layout");
  // libjpeg reports success here, but part of the image is filler, so the call fails nevertheless.
  if (err.truncated) return FailF(Status::kTruncated, "libjpeg: %s", err.message);
  return {};
}

Result EncodeTurbo(const RawImage &image, const JpegEncodeOptions &options, std::vector<uint8_t> &out) {
  if (image.bits > 8) return Fail(Status::kBadParameter, "baseline JPEG takes samples of at most 8 bits");
  if (image.components != 1 && image.components != 3)
    return Fail(Status::kBadParameter, "baseline JPEG encoding takes 1 or 3 components");
  // 65500 is libjpeg's own limit; checking it here reports a bad parameter instead of a library
  // error.
  if (image.width > 65500 || image.height > 65500)
    return Fail(Status::kBadParameter, "JPEG images are at most 65500 pixels on a side");
  ErrorManager err;
  InitErrors(err);
  unsigned char *buffer = nullptr;
  unsigned long length = 0;
  int rc = RunCompress(image, options, err, &buffer, &length);
  Result result;
  if (rc != 0) {
    result = FailF(err.pub.msg_code == JERR_OUT_OF_MEMORY ? Status::kNoMemory : Status::kLibraryError,
                   "libjpeg: %s", err.message);
  } else {
    // The exception is caught here so that control still reaches the free below.
    try {
      out.assign(buffer, buffer + length);
    } catch (...) {
      result = Fail(Status::kNoMemory, "no memory for the JPEG stream");
    }
  }
  // buffer is still null if the run failed before allocating, and free accepts that.
  std::free(buffer);
  return result;
}

}  // namespace vdicom::codecs::detail
