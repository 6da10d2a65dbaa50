#include "platform/codecs/rle_codec.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace vdicom::codecs {
namespace {

uint32_t ReadU32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

Result CheckLayout(const RleFrameLayout &layout) {
  if (layout.width == 0 || layout.height == 0) return Fail(Status::kBadParameter, "RLE frame of no pixels");
  if (layout.bytes_per_sample != 1 && layout.bytes_per_sample != 2 && layout.bytes_per_sample != 4)
    return Fail(Status::kBadParameter, "RLE samples must be 1, 2 or 4 bytes");
  if (layout.samples < 1 || layout.samples * layout.bytes_per_sample > 15)
    return Fail(Status::kBadParameter, "RLE frames hold at most 15 byte segments");
  return {};
}

// Where byte `b` (0 = least significant) of sample `c` of pixel `p` lives.
struct Placement {
  size_t start, step;
};

Placement Place(const RleFrameLayout &layout, int segment) {
  const int bps = layout.bytes_per_sample;
  const int c = segment / bps;
  const int b = bps - 1 - segment % bps;  // G.2: most significant byte first
  const size_t pixels = static_cast<size_t>(layout.width) * layout.height;
  if (layout.planar) return {(static_cast<size_t>(c) * pixels) * bps + b, static_cast<size_t>(bps)};
  return {static_cast<size_t>(c) * bps + b, static_cast<size_t>(layout.samples) * bps};
}

// PackBits (G.3.1): n in 0..127 copies n + 1 bytes, n in -127..-1 repeats
// the next byte 1 - n times, -128 does nothing.
size_t Unpack(const uint8_t *in, size_t length, uint8_t *out, Placement place, size_t count) {
  size_t i = 0, produced = 0, at = place.start;
  while (i < length && produced < count) {
    const int8_t n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      size_t run = static_cast<size_t>(n) + 1;
      if (run > length - i) run = length - i;
      if (run > count - produced) run = count - produced;
      if (place.step == 1) {
        std::memcpy(out + at, in + i, run);
        at += run;
      } else {
        for (size_t k = 0; k < run; ++k, at += place.step) out[at] = in[i + k];
      }
      i += static_cast<size_t>(n) + 1;
      produced += run;
    } else if (n != -128) {
      if (i >= length) break;
      size_t run = static_cast<size_t>(1 - n);
      if (run > count - produced) run = count - produced;
      const uint8_t value = in[i++];
      if (place.step == 1) {
        std::memset(out + at, value, run);
        at += run;
      } else {
        for (size_t k = 0; k < run; ++k, at += place.step) out[at] = value;
      }
      produced += run;
    }
  }
  return produced;
}

void PackStandard(const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t j = i + 1;
    while (j < n && j - i < 128 && !(j + 1 < n && in[j] == in[j + 1])) ++j;
    out.push_back(static_cast<uint8_t>(j - i - 1));
    out.insert(out.end(), in + i, in + j);
    i = j;
  }
}

void PackContinuous(const uint8_t *in, size_t n, std::vector<uint8_t> &out) {
  size_t i = 0;
  while (i < n) {
    if (i + 1 < n && in[i] == in[i + 1]) {
      size_t run = 2;
      while (i + run < n && run < 127 && in[i + run] == in[i]) ++run;
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t k = i + 1;  // the literal ends at the first byte of the next pair
    while (k < n && k - i < 126 && !(k + 1 < n && in[k] == in[k + 1])) ++k;
    size_t end = k < n && k - i < 126 ? k + 1 : k;
    out.push_back(static_cast<uint8_t>(end - i - 1));
    out.insert(out.end(), in + i, in + end);
    i = end;
  }
}

}  // namespace

Result RleDecodeInto(const uint8_t *frame, size_t size, const RleFrameLayout &layout, uint8_t *out,
                     size_t out_size) noexcept {
  Result r = CheckLayout(layout);
  if (!r) return r;
  const uint64_t bytes = layout.FrameBytes();
  if (!out || out_size < bytes) return Fail(Status::kBadParameter, "RLE output buffer too small");
  if (!frame || size < 64) return Fail(Status::kTruncated, "RLE frame shorter than its 64-byte header");
  const uint32_t segments = ReadU32(frame);
  const uint32_t expected = static_cast<uint32_t>(layout.samples * layout.bytes_per_sample);
  if (segments != expected)
    return FailF(Status::kCorrupt, "RLE frame has %u segments where the image needs %u", segments, expected);
  const size_t pixels = static_cast<size_t>(layout.width) * layout.height;
  uint32_t offsets[16];
  for (uint32_t s = 0; s < segments; ++s) {
    offsets[s] = ReadU32(frame + 4 + 4 * s);
    if (offsets[s] < 64 || offsets[s] >= size)
      return FailF(Status::kCorrupt, "RLE segment %u offset %u lies outside the frame of %zu bytes", s, offsets[s], size);
    if (s && offsets[s] <= offsets[s - 1])
      return FailF(Status::kCorrupt, "RLE segment %u offset %u does not follow the previous one", s, offsets[s]);
  }
  for (uint32_t s = 0; s < segments; ++s) {
    const size_t end = s + 1 < segments ? offsets[s + 1] : size;
    const size_t length = end - offsets[s];
    // Two bytes of PackBits expand to at most 128.
    if (pixels > (length + 1) / 2 * 128)
      return FailF(Status::kTooLarge, "RLE segment %u of %zu bytes cannot hold %zu pixels", s, length, pixels);
  }
  // One byte per pixel and segment: the runs go straight into the frame.
  // Otherwise each segment is unpacked into a plane of its own, with whole
  // runs copied, and the planes are then woven into the samples.
  if (segments == 1) {
    const size_t produced = Unpack(frame + offsets[0], size - offsets[0], out, Place(layout, 0), pixels);
    if (produced < pixels) return FailF(Status::kTruncated, "RLE segment 0 decodes to %zu of %zu bytes", produced, pixels);
    return {};
  }
  // Every byte of the planes is written before it is read (or the frame
  // fails): a buffer kept per thread and never cleared, so that a run of
  // frames costs no allocation and no page faults per frame. Frames beyond
  // kKeptPlanes get a buffer of their own.
  constexpr size_t kKeptPlanes = size_t{16} << 20;
  thread_local std::unique_ptr<uint8_t[]> kept;
  thread_local size_t keptSize = 0;
  std::unique_ptr<uint8_t[]> own;
  uint8_t *planes = nullptr;
  const size_t need = pixels * segments;
  try {
    if (need <= kKeptPlanes) {
      if (keptSize < need) {
        kept.reset();
        keptSize = 0;
        kept.reset(new uint8_t[need]);
        keptSize = need;
      }
      planes = kept.get();
    } else {
      own.reset(new uint8_t[need]);
      planes = own.get();
    }
  } catch (...) {
    return Fail(Status::kNoMemory, "no memory for the RLE segments");
  }
  for (uint32_t s = 0; s < segments; ++s) {
    const size_t end = s + 1 < segments ? offsets[s + 1] : size;
    const size_t produced = Unpack(frame + offsets[s], end - offsets[s], planes + s * pixels, {0, 1}, pixels);
    if (produced < pixels)
      return FailF(Status::kTruncated, "RLE segment %u decodes to %zu of %zu bytes", s, produced, pixels);
  }
  if (segments == 2 && layout.samples == 1) {
    const uint8_t *high = planes, *low = planes + pixels;
    for (size_t p = 0; p < pixels; ++p) {
      out[2 * p] = low[p];
      out[2 * p + 1] = high[p];
    }
    return {};
  }
  for (uint32_t s = 0; s < segments; ++s) {
    const Placement place = Place(layout, static_cast<int>(s));
    const uint8_t *plane = planes + s * pixels;
    uint8_t *to = out + place.start;
    for (size_t p = 0; p < pixels; ++p) to[p * place.step] = plane[p];
  }
  return {};
}

Result RleDecode(const uint8_t *frame, size_t size, const RleFrameLayout &layout, std::vector<uint8_t> &out) noexcept {
  try {
    out.clear();
    Result r = CheckLayout(layout);
    if (!r) return r;
    // The header check comes before the allocation, so a frame that
    // promises more than it could hold costs nothing.
    if (!frame || size < 64) return Fail(Status::kTruncated, "RLE frame shorter than its 64-byte header");
    const uint64_t pixels = static_cast<uint64_t>(layout.width) * layout.height;
    if (pixels > static_cast<uint64_t>(size) * 64 + 128)
      return Fail(Status::kTooLarge, "RLE frame cannot hold the declared image");
    out.resize(layout.FrameBytes());
    r = RleDecodeInto(frame, size, layout, out.data(), out.size());
    if (!r) out.clear();
    return r;
  } catch (...) {
    out.clear();
    return Fail(Status::kNoMemory, "no memory for the decoded RLE frame");
  }
}

Result RleEncode(const uint8_t *samples, size_t size, const RleFrameLayout &layout, const RleEncodeOptions &options,
                 std::vector<uint8_t> &out) noexcept {
  try {
    out.clear();
    Result r = CheckLayout(layout);
    if (!r) return r;
    if (!samples || size < layout.FrameBytes()) return Fail(Status::kBadParameter, "RLE input shorter than the frame");
    const int segments = layout.samples * layout.bytes_per_sample;
    const size_t pixels = static_cast<size_t>(layout.width) * layout.height;
    std::vector<uint8_t> plane(pixels);
    // The worst case (all literals: one control byte per 126, and a pad
    // byte a segment), so that the segments never move while they grow.
    out.reserve(64 + static_cast<size_t>(segments) * (pixels + pixels / 126 + 4));
    out.assign(64, 0);
    WriteU32(out.data(), static_cast<uint32_t>(segments));
    for (int s = 0; s < segments; ++s) {
      if (out.size() > 0xFFFFFFFFu) return Fail(Status::kTooLarge, "RLE frame exceeds 4 GiB");
      WriteU32(out.data() + 4 + 4 * s, static_cast<uint32_t>(out.size()));
      const Placement place = Place(layout, s);
      for (size_t p = 0, at = place.start; p < pixels; ++p, at += place.step) plane[p] = samples[at];
      if (options.packing == RlePacking::kContinuous) {
        PackContinuous(plane.data(), pixels, out);
      } else {
        for (uint32_t y = 0; y < layout.height; ++y)
          PackStandard(plane.data() + static_cast<size_t>(y) * layout.width, layout.width, out);
      }
      // PS3.5 G.3.1: every segment is of even length, so the next one starts
      // on an even offset and the frame item is even (A.4).
      if (out.size() % 2) out.push_back(0);
    }
    return {};
  } catch (...) {
    out.clear();
    return Fail(Status::kNoMemory, "no memory for the RLE frame");
  }
}

}  // namespace vdicom::codecs
