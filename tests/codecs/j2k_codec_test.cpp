// JPEG 2000 through OpenJPEG: real frames against GDCM's decoding and the
// uncompressed twin, lossless and lossy round trips, encoder options, our
// codestreams read by GDCM, and broken codestreams.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/peer.h"
#include "platform/codecs/j2k_codec.h"

namespace vc = vdicom::codecs;
using namespace codec_test;

namespace {

// The image borrows data's buffer without copying it, so the vector must outlive the use of the
// returned view. The size is passed as it is, not derived from the dimensions, which leaves the
// encoder to compare the two.
vc::RawImage View(const std::vector<uint8_t> &data, uint32_t w, uint32_t h, int comps, int bits, bool sgnd = false) {
  vc::RawImage im;
  im.data = data.data();
  im.size = data.size();
  im.width = w;
  im.height = h;
  im.components = comps;
  im.bits = bits;
  im.is_signed = sgnd;
  return im;
}

// What the codestream itself must declare. The peer test compares these values with the decoder's
// info, and precision also sets the width of the comparison mask.
struct J2kFile {
  const char *file;
  int precision;
  bool is_signed;
  int components;
  vc::J2kFormat format;  // GDCM once wrapped frames in JP2 boxes
};

// The part of each name before the first dot becomes the test name, so it has to stay unique in
// this table.
const J2kFile kFiles[] = {
    {"MR_small_jp2klossless.dcm", 16, true, 1, vc::J2kFormat::kCodestream},
    {"GDCMJ2K_TextGBR.dcm", 8, false, 3, vc::J2kFormat::kJp2},
    {"693_J2KI.dcm", 16, true, 1, vc::J2kFormat::kCodestream},
    {"J2K_pixelrep_mismatch.dcm", 13, false, 1, vc::J2kFormat::kCodestream},
    {"JPEG2000.dcm", 16, true, 1, vc::J2kFormat::kCodestream},
    {"SC_rgb_gdcm_KY.dcm", 8, false, 3, vc::J2kFormat::kCodestream},
};

class J2kPeer : public ::testing::TestWithParam<J2kFile> {};

// Decodes the first frame with both decoders, checks our header info against the table, then
// compares sample by sample on the bits that the codestream carries.
TEST_P(J2kPeer, DecodesAsGdcmDoes) {
  const J2kFile &f = GetParam();
  const std::string dir = TestFilesDir();
  if (dir.empty() || !HaveProgram("gdcmconv") || !HaveProgram("dcmdump")) GTEST_SKIP() << "GDCM or pydicom files missing";
  ScratchDir scratch;
  const std::string file = dir + "/" + f.file;
  const auto frame = FirstFrame(file, scratch);
  ASSERT_FALSE(frame.empty());
  std::vector<uint8_t> ours;
  vc::J2kDecodeResult res = vc::J2kDecode(frame.data(), frame.size(), {}, ours);
  ASSERT_TRUE(res.result.ok()) << res.result.message;
  EXPECT_EQ(res.info.precision, f.precision);
  EXPECT_EQ(res.info.is_signed, f.is_signed);
  EXPECT_EQ(res.info.components, f.components);
  EXPECT_EQ(res.info.format, f.format);
  std::vector<uint8_t> peer = PeerDecode("gdcmconv --raw %in %out", file, scratch);
  ASSERT_FALSE(peer.empty());
  // Cuts the peer's output to our length. Were it shorter, the resize would fill it with zeros,
  // which keeps the indexing below in range and shows up as differing samples wherever ours are
  // not zero.
  peer.resize(ours.size());  // the first frame
  // GDCM keeps the data set's Bits Stored; compare the bits the codestream has.
  const int bps = res.bytes_per_sample;
  // Precision 13 gives 0x1FFF, so bits 13 to 15, where sign extension or padding may differ
  // between the decoders, take no part in the comparison. At 16 the whole word is compared.
  const uint32_t mask = (1u << f.precision) - 1;
  size_t differing = 0;
  for (size_t i = 0; i < ours.size(); i += bps) {
    uint32_t a = ours[i], b = peer[i];
    if (bps == 2) {
      a |= ours[i + 1] << 8;
      b |= peer[i + 1] << 8;
    }
    if ((a & mask) != (b & mask)) ++differing;
  }
  // Mismatches are counted and reported once; an expectation inside the loop could print a message
  // for every sample.
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, J2kPeer, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<J2kFile> &i) {
                           std::string n = i.param.file;
                           n = n.substr(0, n.find('.'));
                           // gtest accepts only ASCII letters, digits and underscores in parameter
                           // names. The cast matters because isalnum is undefined for negative
                           // char values.
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Checks against stored samples instead of another decoder. With 16-bit samples there are no spare
// bits to mask, so the bytes must be equal.
TEST(J2kPeerNative, LosslessFrameMatchesTheUncompressedTwin) {
  const std::string dir = TestFilesDir();
  if (dir.empty() || !HaveProgram("dcmdump")) GTEST_SKIP();
  ScratchDir scratch;
  const auto frame = FirstFrame(dir + "/MR_small_jp2klossless.dcm", scratch);
  const auto native = PixelDataParts(dir + "/MR_small.dcm", scratch);
  // Must stop the test here, because native[0] is read below.
  ASSERT_EQ(native.size(), 1u);
  std::vector<uint8_t> ours;
  ASSERT_TRUE(vc::J2kDecode(frame.data(), frame.size(), {}, ours).result.ok());
  EXPECT_EQ(ours, native[0]);
}

struct LosslessCase {
  int bits, components;
  bool is_signed;
};

class J2kLossless : public ::testing::TestWithParam<LosslessCase> {};

// Both sides of the image are odd, so the first wavelet split gives unequal halves: 45 columns
// become 23 low and 22 high, 33 rows become 17 and 16. The default encoder options have to mean
// lossless for this test to pass.
TEST_P(J2kLossless, RoundTripIsExact) {
  const LosslessCase c = GetParam();
  const uint32_t w = 45, h = 33;
  const auto pixels = MakeImage(w, h, c.components, c.bits, c.bits + c.components);
  std::vector<uint8_t> stream, out;
  vc::Result r = vc::J2kEncode(View(pixels, w, h, c.components, c.bits, c.is_signed), {}, stream);
  ASSERT_TRUE(r.ok()) << r.message;
  vc::J2kDecodeResult res = vc::J2kDecode(stream.data(), stream.size(), {}, out);
  ASSERT_TRUE(res.result.ok()) << res.result.message;
  EXPECT_EQ(res.info.precision, c.bits);
  EXPECT_EQ(res.info.is_signed, c.is_signed);
  EXPECT_EQ(res.info.width, w);
  EXPECT_EQ(res.info.height, h);
  // Signed samples come back sign-extended to the output word.
  std::vector<uint8_t> want = pixels;
  // Depths of 8 and 16 fill their word and need no extension. The loop takes two bytes per sample,
  // so it fits signed depths from 9 to 15.
  if (c.is_signed && c.bits != 8 && c.bits != 16) {
    for (size_t i = 0; i < want.size(); i += 2) {
      int32_t v = want[i] | want[i + 1] << 8;
      // At 12 bits, 0x0800 has its sign bit 11 set: 2048 - 4096 = -2048, stored as the bytes 00
      // F8. A value such as 0x07FF stays as it is.
      if (v & (1 << (c.bits - 1))) v -= 1 << c.bits;
      want[i] = static_cast<uint8_t>(v);
      want[i + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(Table, J2kLossless,
                         ::testing::Values(LosslessCase{8, 1, false}, LosslessCase{8, 3, false},
                                           LosslessCase{12, 1, false}, LosslessCase{12, 1, true},
                                           LosslessCase{12, 3, false}, LosslessCase{16, 1, false},
                                           LosslessCase{16, 1, true}, LosslessCase{16, 3, false},
                                           LosslessCase{8, 1, true}),
                         [](const ::testing::TestParamInfo<LosslessCase> &i) {
                           // The signed suffix is needed for unique names, since the table holds
                           // the 8, 12 and 16-bit single-component cases in both forms.
                           return "b" + std::to_string(i.param.bits) + "_c" + std::to_string(i.param.components) +
                                  (i.param.is_signed ? "_signed" : "_unsigned");
                         });

// Peak signal-to-noise ratio in dB, with samples read as unsigned little-endian. A mean squared
// error of 1 at 12 bits gives 20 * log10(4095), about 72. The count comes from a, so b must be at
// least as long. Identical images would divide by zero and return 200 instead.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int bits) {
  const int bps = bits <= 8 ? 1 : 2;
  double sum = 0;
  const size_t n = a.size() / bps;
  for (size_t i = 0; i < n; ++i) {
    int va = a[i * bps], vb = b[i * bps];
    if (bps == 2) {
      va |= a[i * bps + 1] << 8;
      vb |= b[i * bps + 1] << 8;
    }
    sum += double(va - vb) * (va - vb);
  }
  const double peak = (1 << bits) - 1;
  return sum == 0 ? 200 : 10 * std::log10(peak * peak / (sum / n));
}

TEST(J2kLossy, RatioAndQualityControlTheResult) {
  const uint32_t w = 128, h = 96;
  const auto pixels = MakeImage(w, h, 1, 12, 8);
  for (float ratio : {8.0f, 30.0f}) {
    vc::J2kEncodeOptions options;
    options.lossless = false;
    options.compression_ratio = ratio;
    std::vector<uint8_t> stream, out;
    ASSERT_TRUE(vc::J2kEncode(View(pixels, w, h, 1, 12), options, stream).ok());
    // The input is 128 * 96 * 2 = 24576 bytes, so ratio 8 allows about 3579 bytes and ratio 30
    // about 1101. The tenth and the 200 bytes leave room for headers and for rate control that
    // misses its target slightly.
    EXPECT_LE(stream.size(), pixels.size() / ratio * 1.1 + 200) << "ratio " << ratio;
    ASSERT_TRUE(vc::J2kDecode(stream.data(), stream.size(), {}, out).result.ok());
    const double psnr = Psnr(out, pixels, 12);
    EXPECT_GT(psnr, ratio < 10 ? 28.0 : 18.0);
    // An exact result would score 200, so this bound shows that the lossy path was really taken.
    EXPECT_LT(psnr, 100.0);
  }
  // A fresh options object, so that the ratio from the loop does not compete with the quality
  // target. The check below allows 2 dB under the requested 50.
  vc::J2kEncodeOptions options;
  options.lossless = false;
  options.quality_psnr = 50;
  std::vector<uint8_t> stream, out;
  ASSERT_TRUE(vc::J2kEncode(View(pixels, w, h, 1, 12), options, stream).ok());
  ASSERT_TRUE(vc::J2kDecode(stream.data(), stream.size(), {}, out).result.ok());
  EXPECT_GT(Psnr(out, pixels, 12), 48.0);
  EXPECT_NE(out, pixels);
}

TEST(J2kOptions, TilesOffsetsProgressionCodeBlocksAndJp2) {
  const uint32_t w = 70, h = 50;
  const auto pixels = MakeImage(w, h, 3, 8, 12);
  struct Variant {
    const char *name;
    vc::J2kEncodeOptions options;
  };
  std::vector<Variant> variants;
  vc::J2kEncodeOptions o;
  // 32 x 32 tiles do not divide 70 x 50 evenly: the widths are 32, 32 and 6, the heights 32 and
  // 18, so partial tiles are covered too.
  o.tile_width = o.tile_height = 32;
  variants.push_back({"tiles", o});
  // The options are not reset here, so the offset is tested together with the tiles of the
  // previous variant.
  o.image_x0 = 5;
  o.image_y0 = 3;
  variants.push_back({"image offset", o});
  o = {};
  o.progression = vc::J2kProgression::kRPCL;
  // Unequal sides would expose a swap of width and height somewhere between the options and the
  // library.
  o.code_block_width = 32;
  o.code_block_height = 16;
  o.resolutions = 3;
  variants.push_back({"progression", o});
  o = {};
  o.colour_transform = false;
  variants.push_back({"no mct", o});
  o = {};
  o.format = vc::J2kFormat::kJp2;
  variants.push_back({"jp2", o});
  o = {};
  // Fifty rows shrink to one after six halvings (25, 13, 7, 4, 2, 1), so 20 levels cannot all be
  // useful. The encoder has to lower the number instead of refusing it.
  o.resolutions = 20;  // lowered to what the image can take
  variants.push_back({"resolutions", o});
  for (const Variant &v : variants) {
    std::vector<uint8_t> stream, out;
    vc::Result r = vc::J2kEncode(View(pixels, w, h, 3, 8), v.options, stream);
    ASSERT_TRUE(r.ok()) << v.name << ": " << r.message;
    vc::J2kFormat format;
    // Detection works from the bytes alone, so it must tell the JP2 variant from the bare
    // codestreams without being told.
    ASSERT_TRUE(vc::J2kDetect(stream.data(), stream.size(), format)) << v.name;
    EXPECT_EQ(format, v.options.format) << v.name;
    vc::J2kDecodeResult res = vc::J2kDecode(stream.data(), stream.size(), {}, out);
    ASSERT_TRUE(res.result.ok()) << v.name << ": " << res.result.message;
    EXPECT_EQ(out, pixels) << v.name;
  }
  std::vector<uint8_t> stream;
  o = {};
  o.code_block_width = 128;
  o.code_block_height = 64;  // 2^7 x 2^6 exceeds 4096 samples
  EXPECT_EQ(vc::J2kEncode(View(pixels, w, h, 3, 8), o, stream).status, vc::Status::kBadParameter);
  o = {};
  o.tile_width = o.tile_height = 32;
  o.tile_x0 = 9;  // tile origin right of the image origin
  EXPECT_EQ(vc::J2kEncode(View(pixels, w, h, 3, 8), o, stream).status, vc::Status::kBadParameter);
  // Moving the image origin to the tile origin makes the grid legal, so the expected status
  // changes from a bad parameter to an unsupported one: the encoder refuses instead of writing a
  // damaged stream.
  o.image_x0 = 9;  // valid, but OpenJPEG 2.5.0 damages the last tiles of such grids
  EXPECT_EQ(vc::J2kEncode(View(pixels, w, h, 3, 8), o, stream).status, vc::Status::kUnsupported);
}

TEST(J2kThroughGdcm, OurCodestreamsDecodeInGdcmconv) {
  if (!HaveProgram("gdcmconv") || !HaveProgram("dcmdump")) GTEST_SKIP() << "GDCM missing";
  struct Case {
    int bits, components;
    // The three-component case is declared YBR_RCT because a lossless encode with the default
    // options applies the reversible colour transform. gdcmconv has to undo it for its output to
    // equal the RGB input.
    const char *photometric;
  } cases[] = {{16, 1, "MONOCHROME2"}, {12, 1, "MONOCHROME2"}, {8, 3, "YBR_RCT"}};
  for (const Case &c : cases) {
    const uint32_t w = 60, h = 41;
    const auto pixels = MakeImage(w, h, c.components, c.bits, 3);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(vc::J2kEncode(View(pixels, w, h, c.components, c.bits), {}, stream).ok());
    ScratchDir scratch;
    WrapSpec spec;
    spec.transfer_syntax = "1.2.840.10008.1.2.4.90";
    spec.rows = h;
    spec.columns = w;
    spec.samples = c.components;
    spec.bits_allocated = c.bits <= 8 ? 8 : 16;
    spec.bits_stored = c.bits;
    spec.photometric = c.photometric;
    WriteDicom(scratch.File("j2k.dcm"), spec, stream);
    std::vector<uint8_t> peer = PeerDecode("gdcmconv --raw %in %out", scratch.File("j2k.dcm"), scratch);
    // DICOM pads values to an even length. The present sizes are even already (60 * 41 * 3 =
    // 7380), so this matters once the dimensions change to give an odd byte count.
    if (peer.size() == pixels.size() + 1) peer.pop_back();
    EXPECT_EQ(peer, pixels) << c.bits << " bits, " << c.components << " components";
  }
}

// The encoder's status is not looked at here; a failure shows in the callers' own checks on the
// stream.
std::vector<uint8_t> SampleStream() {
  const auto pixels = MakeImage(40, 30, 1, 16, 2);
  std::vector<uint8_t> stream;
  vc::J2kEncode(View(pixels, 40, 30, 1, 16), {}, stream);
  return stream;
}

TEST(J2kMalformed, TruncatedAndCorruptedCodestreamsFailCleanly) {
  const auto stream = SampleStream();
  ASSERT_GT(stream.size(), 100u);
  std::vector<uint8_t> out;
  vc::J2kDecodeOptions lenient;
  lenient.allow_truncated = true;
  size_t partial = 0;
  // Cuts at each of the first 120 bytes to cover the headers closely, then at every 37th. The
  // bound leaves out the cut that would remove just the two-byte end marker, so some data is
  // missing in each part.
  for (size_t cut = 0; cut < stream.size() - 2; cut += (cut < 120 ? 1 : 37)) {
    std::vector<uint8_t> part(stream.begin(), stream.begin() + cut);
    vc::J2kDecodeResult res = vc::J2kDecode(part.data(), part.size(), {}, out);
    EXPECT_FALSE(res.result.ok()) << "cut at " << cut;
    EXPECT_FALSE(res.result.message.empty());
    // The buffer is shared with the lenient decode of the previous round, so this also shows that
    // a failed decode clears old output.
    EXPECT_TRUE(out.empty());
    // On request, what the packets there hold.
    res = vc::J2kDecode(part.data(), part.size(), lenient, out);
    // Either outcome is allowed, but an accepted partial stream must still give a full image of
    // 2400 bytes.
    if (res.result.ok()) {
      EXPECT_EQ(out.size(), 40u * 30 * 2) << cut;
      ++partial;
    }
  }
  // Without this the lenient branch could fail on each cut and the test would still pass.
  EXPECT_GT(partial, 0u);
  // A fixed seed repeats the same corruption on each run, so a failure can be reproduced.
  uint32_t seed = 5;
  for (int trial = 0; trial < 100; ++trial) {
    auto bad = stream;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245 + 12345;
      // The first four bytes, the start marker and the SIZ marker, are left alone so that the
      // damage reaches the parser behind format detection.
      bad[4 + (seed >> 8) % (bad.size() - 4)] = static_cast<uint8_t>(seed >> 3);
    }
    vc::J2kDecodeResult res = vc::J2kDecode(bad.data(), bad.size(), {}, out);
    if (res.result.ok()) {
      EXPECT_EQ(out.size(),
                static_cast<size_t>(res.info.width) * res.info.height * res.info.components * res.bytes_per_sample);
    }
  }
  const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
  // The junk opens like an ordinary JPEG file, which must be refused as JPEG 2000.
  EXPECT_EQ(vc::J2kDecode(junk.data(), junk.size(), {}, out).result.status, vc::Status::kCorrupt);
  EXPECT_FALSE(vc::J2kDecode(nullptr, 0, {}, out).result.ok());
}

TEST(J2kMalformed, DeclaredSizeIsBoundedBeforeDecoding) {
  auto stream = SampleStream();
  // SIZ: FF51, Lsiz, Rsiz, then Xsiz and Ysiz as 32-bit big-endian words.
  ASSERT_EQ(stream[2], 0xFF);
  // Confirms the layout that the fixed offsets below depend on.
  ASSERT_EQ(stream[3], 0x51);
  std::vector<uint8_t> out;
  vc::J2kDecodeOptions tight;
  // The image needs 2400 bytes, so this limit is one byte too small.
  tight.max_output_bytes = 40 * 30 * 2 - 1;
  EXPECT_EQ(vc::J2kDecode(stream.data(), stream.size(), tight, out).result.status, vc::Status::kTooLarge);
  // Bytes 8 and 12 become 0 and the others 0xFF, so each word reads 00 FF FF FF, or 16777215. At
  // two bytes per sample that would be about 2^49 bytes of output.
  for (int i = 8; i < 16; ++i) stream[i] = (i % 4 == 0) ? 0x00 : 0xFF;  // Xsiz, Ysiz near 2^24
  vc::J2kDecodeResult res = vc::J2kDecode(stream.data(), stream.size(), {}, out);
  EXPECT_FALSE(res.result.ok());
  EXPECT_TRUE(out.empty());
}

}  // namespace
