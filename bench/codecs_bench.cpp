// Decode and encode speed of the pixel-data codecs on a 512 x 512 frame
// with CT-like content (smooth regions, noise, edges).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/codecs/j2k_codec.h"
#include "platform/codecs/jpeg_codec.h"
#include "platform/codecs/rle_codec.h"

namespace vc = vdicom::codecs;

namespace {

// Each case builds one synthetic frame with Frame, wraps it with View where the codec takes a
// RawImage, and runs the codec in the timed loop. Decode cases encode once before the loop, so
// only decoding is on the clock; encode cases repeat the encoding into one vector. Throughput is
// counted in raw frame bytes in both directions, never in compressed bytes, so the rates of
// different codecs can be compared.
constexpr uint32_t kSide = 512;

// Samples are interleaved by component and take one byte up to 8 bits, two above. 12 bits and one
// component give 512 * 512 * 2 = 524288 bytes; 8 bits and three components give 786432.
std::vector<uint8_t> Frame(int bits, int components) {
  const int bps = bits <= 8 ? 1 : 2;
  std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * components * bps);
  uint32_t state = 12345;
  size_t at = 0;
  const double top = (1 << bits) - 1;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x)
      for (int c = 0; c < components; ++c) {
        // The seed is fixed and the unsigned product wraps modulo 2^32, so equal arguments give
        // the same frame on every call.
        state = state * 1664525 + 1013904223;
        const double dx = x - 256.0, dy = y - 256.0;
        const double r = std::sqrt(dx * dx + dy * dy);
        // A disc of radius 200 swings between 0.25 and 0.45 of the range on a background of 0.02,
        // which makes the sharp edge; c shifts the wave so that colour components differ.
        double v = r < 200 ? 0.35 * top + 0.1 * top * std::sin(x / 17.0 + c) * std::cos(y / 23.0) : 0.02 * top;
        // The noise is 0 to 23 in absolute steps: about 9% of the range at 8 bits, but only 0.035%
        // at 16 bits.
        v += (state >> 24) % 24;
        const uint32_t s = static_cast<uint32_t>(v > top ? top : v);
        out[at++] = static_cast<uint8_t>(s);
        // The low byte goes first: 0x1234 is stored as 34 12.
        if (bps == 2) out[at++] = static_cast<uint8_t>(s >> 8);
      }
  return out;
}

// The result only points into d, so the vector must outlive it and must not be resized meanwhile.
vc::RawImage View(const std::vector<uint8_t> &d, int bits, int comps) {
  vc::RawImage im;
  im.data = d.data();
  im.size = d.size();
  im.width = im.height = kSide;
  im.components = comps;
  im.bits = bits;
  return im;
}

void JpegDecode(benchmark::State &state, vc::JpegEncodeMode mode, int bits, int comps) {
  const auto raw = Frame(bits, comps);
  vc::JpegEncodeOptions options;
  options.mode = mode;
  options.quality = 90;
  std::vector<uint8_t> stream, out;
  // An error raised before the loop keeps the loop from running at all.
  if (!vc::JpegEncode(View(raw, bits, comps), options, stream).ok()) state.SkipWithError("encode failed");
  for (auto _ : state) {
    vc::JpegDecodeResult r = vc::JpegDecode(stream.data(), stream.size(), {}, out);
    benchmark::DoNotOptimize(out.data());
    if (!r.result.ok()) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
  // Raw size over compressed size: 524288 bytes packed into 262144 give 2.0.
  state.counters["ratio"] = static_cast<double>(raw.size()) / stream.size();
}

void JpegEncode(benchmark::State &state, vc::JpegEncodeMode mode, int bits, int comps) {
  const auto raw = Frame(bits, comps);
  vc::JpegEncodeOptions options;
  options.mode = mode;
  options.quality = 90;
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    if (!vc::JpegEncode(View(raw, bits, comps), options, stream).ok()) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_RleDecode16(benchmark::State &state) {
  const auto raw = Frame(16, 1);
  // Must describe the raster of Frame(16, 1): 512 * 512 * 1 * 2 bytes.
  const vc::RleFrameLayout layout{kSide, kSide, 1, 2, false};
  std::vector<uint8_t> frame, out;
  vc::RleEncode(raw.data(), raw.size(), layout, {}, frame);
  for (auto _ : state) {
    if (!vc::RleDecode(frame.data(), frame.size(), layout, out).ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_RleEncode16(benchmark::State &state) {
  const auto raw = Frame(16, 1);
  std::vector<uint8_t> frame;
  for (auto _ : state) {
    vc::RleEncode(raw.data(), raw.size(), {kSide, kSide, 1, 2, false}, {}, frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_J2kDecodeLossless16(benchmark::State &state) {
  const auto raw = Frame(16, 1);
  std::vector<uint8_t> stream, out;
  vc::J2kEncode(View(raw, 16, 1), {}, stream);
  for (auto _ : state) {
    if (!vc::J2kDecode(stream.data(), stream.size(), {}, out).result.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

}  // namespace

// The last two arguments are bits and components, and the second names the case, here
// JpegDecode/lossless16_grey.
BENCHMARK_CAPTURE(JpegDecode, lossless16_grey, vc::JpegEncodeMode::kLossless, 16, 1);
BENCHMARK_CAPTURE(JpegDecode, lossless8_rgb, vc::JpegEncodeMode::kLossless, 8, 3);
BENCHMARK_CAPTURE(JpegDecode, extended12_grey, vc::JpegEncodeMode::kExtended12, 12, 1);
BENCHMARK_CAPTURE(JpegDecode, baseline8_grey, vc::JpegEncodeMode::kBaseline8, 8, 1);
BENCHMARK_CAPTURE(JpegEncode, lossless16_grey, vc::JpegEncodeMode::kLossless, 16, 1);
BENCHMARK_CAPTURE(JpegEncode, extended12_grey, vc::JpegEncodeMode::kExtended12, 12, 1);
BENCHMARK(BM_RleDecode16);
BENCHMARK(BM_RleEncode16);
BENCHMARK(BM_J2kDecodeLossless16);
