// Our JPEG encoders and decoder: exact lossless round trips, lossy error
// bounds, our streams read by dcmtk, real-world quirks and broken streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "codecs/peer.h"
#include "platform/codecs/jpeg_codec.h"

namespace vc = vdicom::codecs;
using namespace codec_test;

namespace {

// Points into data without copying, so the vector must outlive the view. Nothing here checks that
// the size fits the dimensions; one test below relies on that to pass a short buffer.
vc::RawImage View(const std::vector<uint8_t> &data, uint32_t w, uint32_t h, int comps, int bits) {
  vc::RawImage im;
  im.data = data.data();
  im.size = data.size();
  im.width = w;
  im.height = h;
  im.components = comps;
  im.bits = bits;
  return im;
}

// Uses EXPECT because gtest's fatal assertions need a function returning void. After a failure the
// caller goes on with whatever the encoder left in the buffer.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &pixels, uint32_t w, uint32_t h, int comps, int bits,
                            const vc::JpegEncodeOptions &options) {
  std::vector<uint8_t> out;
  vc::Result r = vc::JpegEncode(View(pixels, w, h, comps, bits), options, out);
  EXPECT_TRUE(r.ok()) << r.message;
  return out;
}

vc::JpegDecodeResult Decode(const std::vector<uint8_t> &stream, std::vector<uint8_t> &out,
                            vc::JpegDecodeOptions options = {}) {
  return vc::JpegDecode(stream.data(), stream.size(), options, out);
}

// Peak signal-to-noise ratio in dB over unsigned little-endian samples. At 8 bits a mean squared
// error of 1 gives 20 * log10(255), about 48. The count is taken from a, so b must not be shorter.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int bits) {
  const int bps = bits <= 8 ? 1 : 2;
  double sum = 0;
  size_t n = a.size() / bps;
  for (size_t i = 0; i < n; ++i) {
    int va = a[i * bps], vb = b[i * bps];
    if (bps == 2) {
      va |= a[i * bps + 1] << 8;
      vb |= b[i * bps + 1] << 8;
    }
    sum += double(va - vb) * (va - vb);
  }
  // Equal images would divide by zero below; 200 lies above any threshold used in these tests.
  if (sum == 0) return 200;
  const double peak = (1 << bits) - 1;
  return 10 * std::log10(peak * peak / (sum / n));
}

// ------------------------------------------------------------ lossless

struct LosslessCase {
  int bits, components, predictor;
};

class LosslessRoundTrip : public ::testing::TestWithParam<LosslessCase> {};

// Besides the exact samples, checks that the predictor and precision written to the headers are
// read back, since a decoder using another predictor would rebuild other values.
TEST_P(LosslessRoundTrip, IsExact) {
  const LosslessCase c = GetParam();
  const uint32_t w = 37, h = 23;  // odd sizes, rows of several runs
  const auto pixels = MakeImage(w, h, c.components, c.bits, c.bits * 10 + c.predictor);
  vc::JpegEncodeOptions options;
  options.mode = vc::JpegEncodeMode::kLossless;
  options.predictor = c.predictor;
  const auto stream = Encode(pixels, w, h, c.components, c.bits, options);
  std::vector<uint8_t> out;
  vc::JpegDecodeResult res = Decode(stream, out);
  ASSERT_TRUE(res.result.ok()) << res.result.message;
  EXPECT_EQ(res.info.process, vc::JpegProcess::kLossless);
  EXPECT_EQ(res.info.precision, c.bits);
  EXPECT_EQ(res.info.predictor, c.predictor);
  EXPECT_EQ(out, pixels);
}

// Four depths, two component counts and the seven predictors give 56 cases. The depths include 2
// and 16, the ends of the range that lossless JPEG allows.
std::vector<LosslessCase> LosslessCases() {
  std::vector<LosslessCase> cases;
  for (int bits : {2, 8, 12, 16})
    for (int comps : {1, 3})
      for (int sv = 1; sv <= 7; ++sv) cases.push_back({bits, comps, sv});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, LosslessRoundTrip, ::testing::ValuesIn(LosslessCases()),
                         [](const ::testing::TestParamInfo<LosslessCase> &i) {
                           // Depth, component count and predictor together identify a case, which
                           // keeps the generated names unique.
                           return "b" + std::to_string(i.param.bits) + "_c" + std::to_string(i.param.components) +
                                  "_sv" + std::to_string(i.param.predictor);
                         });

TEST(JpegLossless, ExtremeDifferencesWrapModulo65536) {
  // Alternating 0 and 65535 gives differences of +-65535, coded modulo 2^16
  // as +-1, and 32768 steps use the category-16 code without extra bits.
  const uint32_t w = 16, h = 4;
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < w * h; ++i) {
    // The pattern has period 3 while rows are 16 wide, so each row starts one step further on:
    // sample 0 is 0 and sample 16, right below it, is 65535. Predictors that look upward therefore
    // meet large differences as well.
    const uint16_t v = (i % 3 == 0) ? 0 : (i % 3 == 1) ? 65535 : 32768 + (i & 1);
    pixels.push_back(static_cast<uint8_t>(v));
    pixels.push_back(static_cast<uint8_t>(v >> 8));
  }
  // Predictor 1 takes the left neighbour, 4 takes left plus above minus upper left, and 7 averages
  // left and above. The sum in 4 can leave the 16-bit range before it is reduced.
  for (int sv : {1, 4, 7}) {
    vc::JpegEncodeOptions options;
    options.mode = vc::JpegEncodeMode::kLossless;
    options.predictor = sv;
    const auto stream = Encode(pixels, w, h, 1, 16, options);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Decode(stream, out).result.ok());
    EXPECT_EQ(out, pixels) << "predictor " << sv;
  }
}

TEST(JpegLossless, PointTransformDropsLowBits) {
  const uint32_t w = 20, h = 9;
  const auto pixels = MakeImage(w, h, 1, 16, 7);
  vc::JpegEncodeOptions options;
  options.mode = vc::JpegEncodeMode::kLossless;
  // The encoder drops this many low bits and the decoder shifts zeros back in, so the result is
  // exact only down to multiples of 8.
  options.point_transform = 3;
  const auto stream = Encode(pixels, w, h, 1, 16, options);
  std::vector<uint8_t> out;
  vc::JpegDecodeResult res = Decode(stream, out);
  ASSERT_TRUE(res.result.ok());
  EXPECT_EQ(res.info.point_transform, 3);
  // The loop below indexes both buffers by out's size, so a mismatch has to end the test here.
  ASSERT_EQ(out.size(), pixels.size());
  for (size_t i = 0; i < out.size(); i += 2) {
    // Clears the low three bits of the original: 4663 is expected back as 4656.
    const int want = (pixels[i] | pixels[i + 1] << 8) & ~7;
    EXPECT_EQ(out[i] | out[i + 1] << 8, want);
  }
}

TEST(JpegLossless, RestartIntervalsAtRowsAndInsideRows) {
  const uint32_t w = 30, h = 11;
  for (int comps : {1, 3})
    for (uint32_t ri : {30u, 7u, 1u}) {
      const auto pixels = MakeImage(w, h, comps, 12, ri);
      vc::JpegEncodeOptions options;
      options.mode = vc::JpegEncodeMode::kLossless;
      options.predictor = 7;
      options.restart_interval = ri;
      const auto stream = Encode(pixels, w, h, comps, 12, options);
      std::vector<uint8_t> out;
      vc::JpegDecodeResult res = Decode(stream, out);
      ASSERT_TRUE(res.result.ok()) << res.result.message;
      EXPECT_EQ(res.info.restart_interval, ri);
      EXPECT_EQ(out, pixels) << comps << " components, interval " << ri;
    }
}

// ------------------------------------------------------------ lossy

TEST(JpegExtended12, RoundTripErrorFollowsQuality) {
  // Neither side is a multiple of 8: 41 needs six blocks and 29 needs four, so the padded blocks
  // at the right and bottom edges are covered.
  const uint32_t w = 41, h = 29;
  const auto pixels = MakeImage(w, h, 1, 12, 3);
  double previous = 0;
  size_t previous_size = 0;
  for (int q : {50, 90, 100}) {
    vc::JpegEncodeOptions options;
    options.mode = vc::JpegEncodeMode::kExtended12;
    options.quality = q;
    const auto stream = Encode(pixels, w, h, 1, 12, options);
    std::vector<uint8_t> out;
    vc::JpegDecodeResult res = Decode(stream, out);
    ASSERT_TRUE(res.result.ok()) << res.result.message;
    EXPECT_EQ(res.info.process, vc::JpegProcess::kExtended);
    EXPECT_EQ(res.info.precision, 12);
    const double psnr = Psnr(out, pixels, 12);
    // Each quality must beat the one before in both fidelity and stream size. The starting zeros
    // let the first round pass, and after the loop previous holds the result for quality 100.
    EXPECT_GT(psnr, previous);
    EXPECT_GT(stream.size(), previous_size);
    previous = psnr;
    previous_size = stream.size();
  }
  EXPECT_GT(previous, 50.0);  // quality 100
}

TEST(JpegExtended12, ColourWithAndWithoutTransform) {
  const uint32_t w = 33, h = 17;
  const auto pixels = MakeImage(w, h, 3, 12, 5);
  // Each variant pairs encoder switches with what the decoder must report. The subsampled one has
  // a lower floor because half of the horizontal chroma detail is gone before quantisation begins.
  struct Variant {
    bool ycbcr, sub;
    vc::JpegColour colour;
    double min_psnr;
  } variants[] = {{true, false, vc::JpegColour::kYCbCr, 40}, {true, true, vc::JpegColour::kYCbCr, 25},
                  {false, false, vc::JpegColour::kRGB, 40}};
  for (const Variant &v : variants) {
    vc::JpegEncodeOptions options;
    options.mode = vc::JpegEncodeMode::kExtended12;
    options.quality = 95;
    options.rgb_to_ycbcr = v.ycbcr;
    options.subsample_422 = v.sub;
    const auto stream = Encode(pixels, w, h, 3, 12, options);
    std::vector<uint8_t> out;
    vc::JpegDecodeResult res = Decode(stream, out);
    ASSERT_TRUE(res.result.ok()) << res.result.message;
    EXPECT_EQ(res.info.colour, v.colour);
    EXPECT_EQ(res.info.subsampled, v.sub);
    // The decoder must convert back exactly when the encoder converted. Otherwise the comparison
    // with the RGB input below would be between different colour spaces.
    EXPECT_EQ(res.converted_to_rgb, v.ycbcr);
    EXPECT_GT(Psnr(out, pixels, 12), v.min_psnr);
  }
}

TEST(JpegBaseline8, GreyAndColourRoundTrip) {
  const uint32_t w = 48, h = 40;
  for (int comps : {1, 3}) {
    const auto pixels = MakeImage(w, h, comps, 8, 9);
    vc::JpegEncodeOptions options;
    // Mode and colour transform stay at their defaults. The checks on process and colour below pin
    // those defaults: baseline, with three components stored as YCbCr.
    options.quality = 95;
    const auto stream = Encode(pixels, w, h, comps, 8, options);
    std::vector<uint8_t> out;
    vc::JpegDecodeResult res = Decode(stream, out);
    ASSERT_TRUE(res.result.ok()) << res.result.message;
    EXPECT_EQ(res.info.process, vc::JpegProcess::kBaseline);
    EXPECT_EQ(res.info.colour, comps == 1 ? vc::JpegColour::kGrey : vc::JpegColour::kYCbCr);
    EXPECT_EQ(res.info.jfif_marker, true);
    EXPECT_GT(Psnr(out, pixels, 8), 30.0);
  }
}

TEST(JpegEncode, RefusesWhatTheModeCannotHold) {
  // These 128 bytes serve all the calls below. The size fits the 16-bit views of 8 x 8, so those
  // are refused for the mode or the predictor and not for a short buffer.
  const auto pixels = MakeImage(8, 8, 1, 16, 1);
  std::vector<uint8_t> out;
  vc::JpegEncodeOptions options;
  options.mode = vc::JpegEncodeMode::kExtended12;
  EXPECT_EQ(vc::JpegEncode(View(pixels, 8, 8, 1, 16), options, out).status, vc::Status::kBadParameter);
  options.mode = vc::JpegEncodeMode::kBaseline8;
  EXPECT_EQ(vc::JpegEncode(View(pixels, 8, 8, 1, 12), options, out).status, vc::Status::kBadParameter);
  options.mode = vc::JpegEncodeMode::kLossless;
  // Predictor 0 means no prediction, which the standard keeps for differential frames of
  // hierarchical streams, so an ordinary lossless encode has to refuse it.
  options.predictor = 0;
  EXPECT_EQ(vc::JpegEncode(View(pixels, 8, 8, 1, 16), options, out).status, vc::Status::kBadParameter);
  options.predictor = 1;
  // Declares 8 x 9 x 2 = 144 bytes where 128 exist. The encoder must notice this before it reads
  // past the end.
  EXPECT_EQ(vc::JpegEncode(View(pixels, 8, 9, 1, 16), options, out).status, vc::Status::kBadParameter);  // short
  EXPECT_TRUE(out.empty());
}

// ------------------------------------------------------------ through dcmtk

struct DcmtkCase {
  // One stream of ours that dcmdjpeg has to read. The tolerance is in sample values; 0 demands
  // equal output, and 1 leaves room for different rounding in the two inverse transforms.
  const char *name;
  vc::JpegEncodeMode mode;
  int bits, components;
  uint32_t restart;
  const char *transfer_syntax;
  int tolerance;  // against dcmtk's decoding of our stream, vs our decoding
};

// The restart interval counts coding units, so its reach depends on the mode. In the lossless case
// 45 pixels are one full row of the 45-wide image; in the extended case 3 blocks are half a row of
// six. The 10-bit entry checks a depth below the 12 bits of its mode.
const DcmtkCase kDcmtkCases[] = {
    {"lossless8_grey", vc::JpegEncodeMode::kLossless, 8, 1, 0, "1.2.840.10008.1.2.4.70", 0},
    {"lossless12_grey", vc::JpegEncodeMode::kLossless, 12, 1, 0, "1.2.840.10008.1.2.4.70", 0},
    {"lossless16_grey", vc::JpegEncodeMode::kLossless, 16, 1, 0, "1.2.840.10008.1.2.4.70", 0},
    {"lossless16_grey_restart", vc::JpegEncodeMode::kLossless, 16, 1, 45, "1.2.840.10008.1.2.4.70", 0},
    {"lossless8_rgb", vc::JpegEncodeMode::kLossless, 8, 3, 0, "1.2.840.10008.1.2.4.70", 0},
    {"lossless16_rgb", vc::JpegEncodeMode::kLossless, 16, 3, 0, "1.2.840.10008.1.2.4.70", 0},
    {"extended12_grey", vc::JpegEncodeMode::kExtended12, 12, 1, 0, "1.2.840.10008.1.2.4.51", 1},
    {"extended12_grey_restart", vc::JpegEncodeMode::kExtended12, 12, 1, 3, "1.2.840.10008.1.2.4.51", 1},
    {"extended10_grey", vc::JpegEncodeMode::kExtended12, 10, 1, 0, "1.2.840.10008.1.2.4.51", 1},
    {"baseline8_grey", vc::JpegEncodeMode::kBaseline8, 8, 1, 0, "1.2.840.10008.1.2.4.50", 0},
    {"baseline8_rgb", vc::JpegEncodeMode::kBaseline8, 8, 3, 0, "1.2.840.10008.1.2.4.50", 0},
};

class OursThroughDcmtk : public ::testing::TestWithParam<DcmtkCase> {};

// Three-way check: the peer's decoding against ours and, depending on the mode, either of them
// against the original. Agreement between two decoders alone would not show that the samples are
// right.
TEST_P(OursThroughDcmtk, DecodesToTheSameSamples) {
  const DcmtkCase c = GetParam();
  if (!HaveProgram("dcmdjpeg") || !HaveProgram("dcmdump")) GTEST_SKIP() << "dcmtk missing";
  const uint32_t w = 45, h = 31;
  const auto pixels = MakeImage(w, h, c.components, c.bits, 11);
  vc::JpegEncodeOptions options;
  options.mode = c.mode;
  options.quality = 90;
  options.restart_interval = c.restart;
  const auto stream = Encode(pixels, w, h, c.components, c.bits, options);
  ScratchDir scratch;
  WrapSpec spec;
  spec.transfer_syntax = c.transfer_syntax;
  spec.rows = h;
  spec.columns = w;
  spec.samples = c.components;
  spec.bits_allocated = c.bits <= 8 ? 8 : 16;
  spec.bits_stored = c.bits;
  // Has to describe what the stream holds. Lossless colour is stored as RGB, while the baseline
  // encoder converts to YCbCr, so a wrong label could make dcmdjpeg convert colours wrongly.
  spec.photometric = c.components == 1 ? "MONOCHROME2" : (c.mode == vc::JpegEncodeMode::kLossless ? "RGB" : "YBR_FULL");
  const std::string file = scratch.File("ours.dcm");
  WriteDicom(file, spec, stream);
  // The +px option asks for colour stored by pixel, the interleaved order that our decoder's
  // output uses.
  std::vector<uint8_t> peer = PeerDecode("dcmdjpeg +px %in %out", file, scratch);
  ASSERT_FALSE(peer.empty()) << "dcmdjpeg could not read our stream";
  // Drops the byte that DICOM adds to make a value even. The 8-bit cases need this: 45 * 31 = 1395
  // grey bytes or 4185 colour bytes, both odd.
  if (peer.size() == pixels.size() + 1) peer.pop_back();
  std::vector<uint8_t> ours;
  ASSERT_TRUE(Decode(stream, ours).result.ok());
  const int bps = c.bits <= 8 ? 1 : 2;
  if (c.mode == vc::JpegEncodeMode::kLossless) {
    EXPECT_EQ(peer, pixels);
  } else {
    EXPECT_GT(Psnr(ours, pixels, c.bits), 30.0);  // the values themselves, not rescaled
  }
  EXPECT_LE(MaxDifference(peer, ours, bps), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, OursThroughDcmtk, ::testing::ValuesIn(kDcmtkCases),
                         [](const ::testing::TestParamInfo<DcmtkCase> &i) { return std::string(i.param.name); });

// ------------------------------------------------------------ quirks

std::vector<uint8_t> LosslessStream(uint32_t w, uint32_t h, uint32_t restart = 0, std::vector<uint8_t> *pixels = nullptr) {
  const auto image = MakeImage(w, h, 1, 16, 21);
  // Hands the source image to callers that compare samples; the others pass nothing.
  if (pixels) *pixels = image;
  vc::JpegEncodeOptions options;
  options.mode = vc::JpegEncodeMode::kLossless;
  options.restart_interval = restart;
  return Encode(image, w, h, 1, 16, options);
}

// Offset of the first marker `code` (not inside entropy-coded data).
size_t FindMarker(const std::vector<uint8_t> &s, uint8_t code) {
  // Takes the first matching byte pair from the start. In entropy-coded data an FF byte is
  // followed by 00 or by a restart marker, so header codes do not turn up there. The result is
  // npos when nothing matches, which must be ruled out before it is used as an index.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == 0xFF && s[i + 1] == code) return i;
  return std::string::npos;
}

TEST(JpegQuirks, FillBytesBeforeMarkers) {
  std::vector<uint8_t> pixels;
  // The interval equals the width, so ten rows put nine restart markers inside the scan, and
  // padding is tried there as well as between header segments.
  const auto stream = LosslessStream(24, 10, 24, &pixels);
  std::vector<uint8_t> padded;
  for (size_t i = 0; i < stream.size(); ++i) {
    // The start marker stays first, so index 0 is skipped. FF 00 is a data byte with its stuffing,
    // not a marker, and extra FF bytes there would change the coded data.
    if (i > 0 && stream[i] == 0xFF && i + 1 < stream.size() && stream[i + 1] != 0x00) {
      padded.push_back(0xFF);
      padded.push_back(0xFF);  // B.1.1.2: any number of 0xFF may precede a marker
    }
    padded.push_back(stream[i]);
  }
  // Each padded marker adds two bytes. Nine restart markers account for 18, so passing 20 shows
  // that header markers were padded too.
  ASSERT_GT(padded.size(), stream.size() + 20);
  std::vector<uint8_t> out;
  vc::JpegDecodeResult res = Decode(padded, out);
  ASSERT_TRUE(res.result.ok()) << res.result.message;
  EXPECT_EQ(out, pixels);
}

TEST(JpegQuirks, HeightFromDnlOrFromTheCaller) {
  for (bool lossless : {true, false}) {
    const uint32_t w = 24, h = 16;
    const auto pixels = MakeImage(w, h, 1, 8, 4);
    vc::JpegEncodeOptions options;
    options.mode = lossless ? vc::JpegEncodeMode::kLossless : vc::JpegEncodeMode::kBaseline8;
    auto stream = Encode(pixels, w, h, 1, 8, options);
    std::vector<uint8_t> reference;
    ASSERT_TRUE(Decode(stream, reference).result.ok());
    // The two modes use different frame markers: C3 for lossless and C0 for baseline.
    const size_t sof = FindMarker(stream, lossless ? 0xC3 : 0xC0);
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come a two-byte length and the precision, so the height lies at
    // offsets 5 and 6.
    stream[sof + 5] = stream[sof + 6] = 0;  // height 0: defined by DNL (B.2.5)

    std::vector<uint8_t> out;
    // With neither a DNL segment nor a hint there is no way to know the height, so decoding has to
    // fail.
    EXPECT_EQ(Decode(stream, out).result.status, vc::Status::kCorrupt);
    vc::JpegDecodeOptions hint;
    hint.height_hint = h;
    vc::JpegDecodeResult res = Decode(stream, out, hint);
    ASSERT_TRUE(res.result.ok()) << res.result.message;
    EXPECT_EQ(res.info.height, h);
    // Compared with the decoding of the untouched stream, not with the pixels, because the
    // baseline half of the loop is lossy.
    EXPECT_EQ(out, reference);

    // Removes the end marker, then appends a DNL segment (length 4, height 00 10 for 16 rows) and
    // a new end marker. The height's high byte is fixed at 0, so h has to stay below 256.
    std::vector<uint8_t> with_dnl(stream.begin(), stream.end() - 2);
    for (uint8_t b : {0xFF, 0xDC, 0x00, 0x04, 0x00, static_cast<int>(h), 0xFF, 0xD9}) with_dnl.push_back(b);
    res = Decode(with_dnl, out);
    ASSERT_TRUE(res.result.ok()) << res.result.message;
    EXPECT_EQ(res.info.height, h);
    EXPECT_EQ(out, reference);
  }
}

TEST(JpegQuirks, MissingEndMarkerIsAccepted) {
  std::vector<uint8_t> pixels;
  auto stream = LosslessStream(19, 7, 0, &pixels);
  // Cuts off just the two-byte end marker, so the entropy-coded data is still complete.
  stream.resize(stream.size() - 2);
  std::vector<uint8_t> out;
  ASSERT_TRUE(Decode(stream, out).result.ok());
  EXPECT_EQ(out, pixels);
}

TEST(JpegQuirks, WrappedPredictorSixAsDcmtkReadsIt) {
  // Rows alternate between low and high values, so Ra - Rc leaves the
  // range of a signed 16-bit number, where the wrapped arithmetic and the
  // standard one part.
  const uint32_t w = 32, h = 12;
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Predictor 6 adds half of Ra - Rc to Rb. At x = 1, y = 1 the difference is 60000 - 1000 =
      // 59000, whose half is 29500; wrapped to 16 bits it is -6536, whose half is -3268. The two
      // predictions are 32768 apart. From column 19 the odd rows pass 65535 and the cast wraps
      // them, so both signs of the difference occur.
      const uint16_t v = static_cast<uint16_t>((y % 2 ? 60000 : 1000) + x * 300 + (x * y % 7) * 5);
      pixels.push_back(static_cast<uint8_t>(v));
      pixels.push_back(static_cast<uint8_t>(v >> 8));
    }
  vc::JpegEncodeOptions options;
  options.mode = vc::JpegEncodeMode::kLossless;
  options.predictor = 6;
  options.predictor6_wraps = true;
  const auto stream = Encode(pixels, w, h, 1, 16, options);
  std::vector<uint8_t> out;
  ASSERT_TRUE(Decode(stream, out).result.ok());
  // Shows that the image really separates the two readings. Without it, the round trip below could
  // pass even if the option did nothing.
  EXPECT_NE(out, pixels);  // read as the standard says, the samples are wrong
  vc::JpegDecodeOptions quirk;
  quirk.predictor6_wraps = true;
  ASSERT_TRUE(Decode(stream, out, quirk).result.ok());
  EXPECT_EQ(out, pixels);

  // Returns instead of skipping, because the checks above have already run and should count as
  // passed.
  if (!HaveProgram("dcmdjpeg")) return;
  ScratchDir scratch;
  WrapSpec spec;
  spec.transfer_syntax = "1.2.840.10008.1.2.4.57";
  spec.rows = h;
  spec.columns = w;
  spec.bits_allocated = spec.bits_stored = 16;
  WriteDicom(scratch.File("p6.dcm"), spec, stream);
  // The +w6 option switches on dcmdjpeg's workaround for overflow in predictor 6, the counterpart
  // of the decoder option used above.
  EXPECT_EQ(PeerDecode("dcmdjpeg +w6 %in %out", scratch.File("p6.dcm"), scratch), pixels);
}

// ------------------------------------------------------------ broken streams

std::vector<std::vector<uint8_t>> SampleStreams() {
  // Covers lossless and 12-bit extended streams, both with and without restarts, and a baseline
  // colour stream, so the malformed-input tests reach the different decoding paths.
  std::vector<std::vector<uint8_t>> streams;
  streams.push_back(LosslessStream(40, 20));
  streams.push_back(LosslessStream(40, 20, 13));
  const auto grey12 = MakeImage(40, 20, 1, 12, 2);
  vc::JpegEncodeOptions ext;
  ext.mode = vc::JpegEncodeMode::kExtended12;
  streams.push_back(Encode(grey12, 40, 20, 1, 12, ext));
  // The mode set above carries over. A row has five blocks, so an interval of 2 puts restarts
  // inside rows.
  ext.restart_interval = 2;
  streams.push_back(Encode(grey12, 40, 20, 1, 12, ext));
  const auto rgb = MakeImage(40, 20, 3, 8, 2);
  streams.push_back(Encode(rgb, 40, 20, 3, 8, vc::JpegEncodeOptions{}));
  return streams;
}

TEST(JpegMalformed, TruncatedStreamsFail) {
  for (const auto &stream : SampleStreams()) {
    const size_t sos = FindMarker(stream, 0xDA);
    // Goes byte by byte through the headers and the first bytes of the scan, then in steps of 7.
    // At least 11 bytes are missing from each part: a stream that lacks just its end marker is
    // accepted, so cuts too close to the end would prove nothing.
    for (size_t cut = 0; cut + 2 < stream.size() - 8; cut += (cut < sos + 20 ? 1 : 7)) {
      std::vector<uint8_t> part(stream.begin(), stream.begin() + cut), out;
      vc::JpegDecodeResult res = Decode(part, out);
      EXPECT_FALSE(res.result.ok()) << "cut at " << cut << " of " << stream.size();
      EXPECT_FALSE(res.result.message.empty());
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(JpegMalformed, CorruptedBytesNeverCrash) {
  // The sequence is fixed and runs on across the streams, so a failing trial can be repeated but
  // its bytes depend on the trials before it.
  uint32_t seed = 99;
  for (const auto &stream : SampleStreams()) {
    for (int trial = 0; trial < 150; ++trial) {
      std::vector<uint8_t> bad = stream, out;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1103515245 + 12345;
        // Bytes 0 and 1, the start marker, stay intact so that the damage gets past the first
        // format check.
        bad[2 + (seed >> 8) % (bad.size() - 2)] = static_cast<uint8_t>(seed >> 3);
      }
      vc::JpegDecodeResult res = Decode(bad, out);
      // Corrupted data may still decode. What must hold then is that the buffer agrees with the
      // reported dimensions, since callers size their reads by them.
      if (res.result.ok()) {
        EXPECT_EQ(out.size(), static_cast<size_t>(res.info.width) * res.info.height * res.info.components *
                                  res.bytes_per_sample);
      }
    }
  }
}

TEST(JpegMalformed, HugeDeclaredSizeIsRefusedBeforeAllocating) {
  for (auto stream : SampleStreams()) {
    size_t sof = std::string::npos;
    // The sample streams differ in their frame marker, so the three possible codes are tried and
    // the one found is kept.
    for (uint8_t m : {0xC0, 0xC1, 0xC3})
      if (FindMarker(stream, m) != std::string::npos) sof = FindMarker(stream, m);
    ASSERT_NE(sof, std::string::npos);
    // Offsets 5 and 6 hold the height, 7 and 8 the width. The product is about 4.29 * 10^9 samples
    // for each component.
    for (int i = 5; i <= 8; ++i) stream[sof + i] = 0xFF;  // 65535 x 65535
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(stream, out).result.status, vc::Status::kTooLarge);
    // Raising the caller's bound to the largest value must not lift the decoder's own limit.
    vc::JpegDecodeOptions unbounded;
    unbounded.max_output_bytes = ~uint64_t{0};
    EXPECT_EQ(Decode(stream, out, unbounded).result.status, vc::Status::kTooLarge);
  }
}

TEST(JpegMalformed, CallerBoundAndBadHeaders) {
  const auto stream = LosslessStream(40, 20);
  std::vector<uint8_t> out;
  vc::JpegDecodeOptions tight;
  // The image needs 1600 bytes: a limit of 1599 is refused and 1600 is accepted, so the bound is
  // inclusive.
  tight.max_output_bytes = 40 * 20 * 2 - 1;
  EXPECT_EQ(Decode(stream, out, tight).result.status, vc::Status::kTooLarge);
  tight.max_output_bytes = 40 * 20 * 2;
  EXPECT_TRUE(Decode(stream, out, tight).result.ok());

  const std::vector<uint8_t> not_jpeg = {0x00, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(Decode(not_jpeg, out).result.status, vc::Status::kCorrupt);
  EXPECT_FALSE(vc::JpegDecode(nullptr, 0, {}, out).result.ok());

  auto overfull = stream;
  const size_t dht = FindMarker(overfull, 0xC4);
  // Offset 5 follows the marker, the length and the table id, and is the count of one-bit codes.
  // At most two such codes can exist.
  overfull[dht + 5] = 3;  // three codes of length 1 cannot exist
  EXPECT_EQ(Decode(overfull, out).result.status, vc::Status::kCorrupt);

  auto stranger = stream;
  const size_t sos = FindMarker(stranger, 0xDA);
  // Offset 5 follows the marker, the length and the component count, so it is the first component
  // id of the scan.
  stranger[sos + 5] = 9;  // a component the frame does not have
  EXPECT_EQ(Decode(stranger, out).result.status, vc::Status::kCorrupt);

  auto long_segment = stream;
  // The index found in the other copy fits here because both start from the same bytes. The high
  // byte alone makes the length at least 65280.
  long_segment[dht + 2] = 0xFF;  // length past the end
  EXPECT_FALSE(Decode(long_segment, out).result.ok());
}

// JPEG-LS opens with the same start marker as JPEG but has its own frame marker. Reporting it as
// unsupported, not corrupt, tells the caller that the data may be fine for another decoder.
TEST(JpegMalformed, JpegLsIsNamedUnsupported) {
  const std::string dir = TestFilesDir();
  if (dir.empty() || !HaveProgram("dcmdump")) GTEST_SKIP();
  ScratchDir scratch;
  const auto frame = FirstFrame(dir + "/MR_small_jpeg_ls_lossless.dcm", scratch);
  ASSERT_FALSE(frame.empty());
  std::vector<uint8_t> out;
  EXPECT_EQ(Decode(frame, out).result.status, vc::Status::kUnsupported);
}

TEST(JpegInfoTest, ReportsHeadersWithoutDecoding) {
  // No predictor is set for this stream, so the value 1 expected below is the encoder's default.
  // The restart interval is one row.
  const auto stream = LosslessStream(40, 20, 40);
  vc::JpegInfo info;
  ASSERT_TRUE(vc::JpegReadInfo(stream.data(), stream.size(), info).ok());
  EXPECT_EQ(info.width, 40u);
  EXPECT_EQ(info.height, 20u);
  EXPECT_EQ(info.components, 1);
  EXPECT_EQ(info.precision, 16);
  EXPECT_EQ(info.process, vc::JpegProcess::kLossless);
  EXPECT_EQ(info.predictor, 1);
  EXPECT_EQ(info.restart_interval, 40u);
  EXPECT_EQ(info.colour, vc::JpegColour::kGrey);
}

}  // namespace
