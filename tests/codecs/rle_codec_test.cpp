// DICOM RLE: real frames against dcmtk's dcmdrle, the exact framing of the
// continuous packing, round trips, our frames through dcmdrle, and frames
// whose header lies.
#include <gtest/gtest.h>

#include "codecs/peer.h"
#include "platform/codecs/rle_codec.h"

namespace vc = vdicom::codecs;
using namespace codec_test;

namespace {

// Drives RleEncode and RleDecode with frames whose shape is given by a RleFrameLayout, written in
// braces as width, height, samples, bytes per sample and planar. Frames from real files are
// decoded and compared with dcmtk's output or with an uncompressed twin. Generated images go the
// other way, through the encoder and then back through our decoder or dcmdrle. The malformed tests
// take one good frame, damage it and check the status. Tests that need outside programs or files
// skip themselves when these are absent.
struct RleFile {
  const char *file;
  uint32_t width, height;
  int samples, bytes;
};

// Samples times bytes gives the number of segments in a frame. The 32-bit RGB file needs 3 * 4 =
// 12 of the 15 that an RLE header has room for.
const RleFile kFiles[] = {
    {"MR_small_RLE.dcm", 64, 64, 1, 2},       {"SC_rgb_rle.dcm", 100, 100, 3, 1},
    {"SC_rgb_rle_16bit.dcm", 100, 100, 3, 2}, {"SC_rgb_rle_32bit.dcm", 100, 100, 3, 4},
    {"rtdose_rle_1frame.dcm", 10, 10, 1, 4},  {"SC_rgb_rle_2frame.dcm", 100, 100, 3, 1},
};

class RlePeer : public ::testing::TestWithParam<RleFile> {};

TEST_P(RlePeer, DecodesAsDcmtkDoes) {
  const RleFile &f = GetParam();
  const std::string dir = TestFilesDir();
  if (dir.empty() || !HaveProgram("dcmdrle") || !HaveProgram("dcmdump")) GTEST_SKIP() << "dcmtk or pydicom files missing";
  ScratchDir scratch;
  const std::string file = dir + "/" + f.file;
  const std::vector<uint8_t> frame = FirstFrame(file, scratch);
  // The RLE header alone takes 64 bytes: a segment count and 15 offsets of four bytes each.
  ASSERT_GT(frame.size(), 64u);
  std::vector<uint8_t> expected = PeerDecode("dcmdrle %in %out", file, scratch);
  vc::RleFrameLayout layout{f.width, f.height, f.samples, f.bytes, false};
  // The size is checked before the resize below, which would otherwise fill a short reference with
  // zeros and hide the real failure.
  ASSERT_GE(expected.size(), layout.FrameBytes());
  expected.resize(layout.FrameBytes());  // the first frame of a multi-frame file
  std::vector<uint8_t> ours;
  vc::Result r = vc::RleDecode(frame.data(), frame.size(), layout, ours);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(ours, expected);

  // Planar output holds the same samples plane after plane.
  layout.planar = true;
  std::vector<uint8_t> planar;
  ASSERT_TRUE(vc::RleDecode(frame.data(), frame.size(), layout, planar).ok());
  const size_t pixels = static_cast<size_t>(f.width) * f.height;
  // A step of 97 has no factor in common with the image widths, so the checked pixels move across
  // the columns. For byte c of pixel 97 in a 100 by 100 RGB image, with c = 1, the planar index is
  // 10000 + 97 = 10097 and the interleaved one 97 * 3 + 1 = 292.
  for (size_t p = 0; p < pixels; p += 97)
    for (int c = 0; c < f.samples; ++c)
      for (int b = 0; b < f.bytes; ++b)
        ASSERT_EQ(planar[(c * pixels + p) * f.bytes + b], ours[(p * f.samples + c) * f.bytes + b]);
}

INSTANTIATE_TEST_SUITE_P(Files, RlePeer, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<RleFile> &i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and they must differ within the suite. The text before the
                           // first dot is enough for that: MR_small_RLE.dcm gives MR_small_RLE.
                           std::string n = i.param.file;
                           n = n.substr(0, n.find('.'));
                           // The cast matters because isalnum is undefined for negative char
                           // values.
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The reference here is the pixel data of an uncompressed file, so the check does not rest on
// another RLE decoder and runs without dcmdrle.
TEST(RlePeerNative, MatchesTheUncompressedTwin) {
  const std::string dir = TestFilesDir();
  if (dir.empty() || !HaveProgram("dcmdump")) GTEST_SKIP();
  ScratchDir scratch;
  const auto frame = FirstFrame(dir + "/MR_small_RLE.dcm", scratch);
  const auto native = PixelDataParts(dir + "/MR_small.dcm", scratch);
  // Uncompressed pixel data is expected as a single part, here 64 * 64 * 2 = 8192 bytes.
  ASSERT_EQ(native.size(), 1u);
  std::vector<uint8_t> ours;
  ASSERT_TRUE(vc::RleDecode(frame.data(), frame.size(), {64, 64, 1, 2, false}, ours).ok());
  EXPECT_EQ(ours, native[0]);
}

TEST(RleEncode, ContinuousPackingFraming) {
  const std::vector<uint8_t> pixels = {1, 1, 1, 2, 3, 4, 5, 5};
  std::vector<uint8_t> out;
  vc::RleEncodeOptions options;
  options.packing = vc::RlePacking::kContinuous;
  ASSERT_TRUE(vc::RleEncode(pixels.data(), pixels.size(), {4, 2, 1, 1, false}, options, out).ok());
  // Nine bytes of segment and one pad byte (PS3.5 G.3.1: segments are even).
  ASSERT_EQ(out.size(), 74u);
  // The header is little endian: the count is in bytes 0 to 3 and the first offset in bytes 4 to
  // 7. The sole segment starts right after the header, and the offsets of unused segments must be
  // zero.
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[4], 64);
  for (size_t i = 8; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
  const std::vector<uint8_t> segment(out.begin() + 64, out.end());
  // A control byte above 0x80 repeats the next byte 257 - n times, so FE 01 is three ones. One
  // below 0x80 copies n + 1 bytes, so 03 copies 2 3 4 5, which crosses the row end after the 2.
  // The last 5 follows as a literal of its own, not as a run.
  EXPECT_EQ(segment, (std::vector<uint8_t>{0xFE, 0x01, 0x03, 0x02, 0x03, 0x04, 0x05, 0x00, 0x05, 0x00}));
}

TEST(RleEncode, StandardPackingKeepsRowsApartAndSegmentsEven) {
  const std::vector<uint8_t> pixels = {1, 1, 1, 2, 3, 4, 5, 5};
  std::vector<uint8_t> out;
  // Default options must pack row by row: the literal 2 ends with its row and is not joined to 3 4
  // as in the continuous form. FF 05 is a run of 257 - 255 = 2.
  ASSERT_TRUE(vc::RleEncode(pixels.data(), pixels.size(), {4, 2, 1, 1, false}, {}, out).ok());
  const std::vector<uint8_t> segment(out.begin() + 64, out.end());
  // Row 1: run of three, literal 2; row 2: literal 3 4, run 5 5; one pad byte.
  EXPECT_EQ(segment, (std::vector<uint8_t>{0xFE, 0x01, 0x00, 0x02, 0x01, 0x03, 0x04, 0xFF, 0x05, 0x00}));
}

TEST(RleEncode, SixteenBitSegmentsRunMostSignificantFirst) {
  const std::vector<uint8_t> pixels = {0x34, 0x12, 0x34, 0x12};  // two samples 0x1234
  std::vector<uint8_t> out;
  ASSERT_TRUE(vc::RleEncode(pixels.data(), pixels.size(), {2, 1, 1, 2, false}, {}, out).ok());
  EXPECT_EQ(out[0], 2);
  // The second offset is at header byte 8. Its low 16 bits are enough for a frame this small. The
  // + 1 in the checks below steps over the control byte to the first data byte of each segment.
  const uint32_t second = out[8] | out[9] << 8;
  EXPECT_EQ(out[64 + 1], 0x12);      // first segment: high bytes
  EXPECT_EQ(out[second + 1], 0x34);  // second segment: low bytes
}

struct RoundCase {
  int samples, bytes;
  bool planar;
  vc::RlePacking packing;
};

class RleRoundTrip : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RleRoundTrip, IsExact) {
  const RoundCase c = GetParam();
  // One packet covers at most 128 bytes, so a row of 300 needs at least three.
  const uint32_t w = 300, h = 7;  // rows longer than one PackBits run
  // Samples of several bytes are made as separate 8-bit channels, which gives the byte count the
  // layout asks for: three samples of four bytes are 12 channels, or 300 * 7 * 12 = 25200 bytes.
  auto pixels = MakeImage(w, h, c.samples * c.bytes, 8, c.samples + c.bytes);
  // With one-byte single samples all 140 bytes fall in one segment, and the run has to be split,
  // as in 128 + 12. With four-byte samples each segment sees only 35 of them.
  for (size_t i = 0; i < 140; ++i) pixels[i] = 9;  // a run past 128 bytes
  const vc::RleFrameLayout layout{w, h, c.samples, c.bytes, c.planar};
  vc::RleEncodeOptions options;
  options.packing = c.packing;
  std::vector<uint8_t> frame, out;
  ASSERT_TRUE(vc::RleEncode(pixels.data(), pixels.size(), layout, options, frame).ok());
  vc::Result r = vc::RleDecode(frame.data(), frame.size(), layout, out);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out, pixels);
}

// Every combination is covered: 2 * 3 * 2 * 2 = 24 cases, with up to 12 segments in a frame.
std::vector<RoundCase> RoundCases() {
  std::vector<RoundCase> cases;
  for (int samples : {1, 3})
    for (int bytes : {1, 2, 4})
      for (bool planar : {false, true})
        for (auto packing : {vc::RlePacking::kStandard, vc::RlePacking::kContinuous})
          cases.push_back({samples, bytes, planar, packing});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RleRoundTrip, ::testing::ValuesIn(RoundCases()),
                         [](const ::testing::TestParamInfo<RoundCase> &i) {
                           return "s" + std::to_string(i.param.samples) + "_b" + std::to_string(i.param.bytes) +
                                  (i.param.planar ? "_planar" : "_pixel") +
                                  (i.param.packing == vc::RlePacking::kStandard ? "_standard" : "_continuous");
                         });

// A round trip would still pass if our encoder and decoder shared the same mistake, so here a
// foreign decoder reads our frames.
TEST(RleThroughDcmtk, OurFramesDecodeInDcmdrle) {
  if (!HaveProgram("dcmdrle") || !HaveProgram("dcmdump")) GTEST_SKIP() << "dcmtk missing";
  struct Case {
    int samples, bytes;
    vc::RlePacking packing;
  } cases[] = {{1, 1, vc::RlePacking::kStandard}, {1, 2, vc::RlePacking::kStandard},
               {3, 1, vc::RlePacking::kStandard}, {1, 2, vc::RlePacking::kContinuous},
               {3, 1, vc::RlePacking::kContinuous}};
  for (const Case &c : cases) {
    const uint32_t w = 51, h = 20;
    const auto pixels = MakeImage(w, h, c.samples, c.bytes * 8, 5);
    std::vector<uint8_t> frame;
    vc::RleEncodeOptions options;
    options.packing = c.packing;
    ASSERT_TRUE(vc::RleEncode(pixels.data(), pixels.size(), {w, h, c.samples, c.bytes, false}, options, frame).ok());
    ScratchDir scratch;
    WrapSpec spec;
    // This is the UID of RLE Lossless. It and the fields below must agree with the layout given to
    // RleEncode, since dcmdrle learns the frame's shape from them.
    spec.transfer_syntax = "1.2.840.10008.1.2.5";
    spec.rows = h;
    spec.columns = w;
    spec.samples = c.samples;
    spec.bits_allocated = spec.bits_stored = c.bytes * 8;
    spec.photometric = c.samples == 3 ? "RGB" : "MONOCHROME2";
    WriteDicom(scratch.File("rle.dcm"), spec, frame);
    std::vector<uint8_t> peer = PeerDecode("dcmdrle %in %out", scratch.File("rle.dcm"), scratch);
    // DICOM values have even length, so an odd frame comes back with a pad byte: 51 by 19 single
    // bytes would be 969 and return as 970.
    if (peer.size() == pixels.size() + 1) peer.pop_back();
    EXPECT_EQ(peer, pixels) << c.samples << " samples of " << c.bytes << " bytes";
  }
}

// Encodes a 20 by 10 RGB image, 600 bytes in three segments. A caller that wants to compare
// decoded output passes pixels to receive the source image.
std::vector<uint8_t> SampleFrame(std::vector<uint8_t> *pixels = nullptr) {
  const auto image = MakeImage(20, 10, 3, 8, 1);
  if (pixels) *pixels = image;
  std::vector<uint8_t> frame;
  vc::RleEncode(image.data(), image.size(), {20, 10, 3, 1, false}, {}, frame);
  return frame;
}

// Writes v low byte first, as the header stores it. Position 0 is the segment count and 4, 8 and
// 12 are the offsets of the first three segments.
void SetU32(std::vector<uint8_t> &f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(RleMalformed, HeaderAndSegmentsAreChecked) {
  const vc::RleFrameLayout layout{20, 10, 3, 1, false};
  std::vector<uint8_t> out;
  struct Case {
    const char *what;
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer.
    void (*spoil)(std::vector<uint8_t> &);
    vc::Status status;
  } cases[] = {
      {"segment count", [](std::vector<uint8_t> &f) { SetU32(f, 0, 2); }, vc::Status::kCorrupt},
      {"too many segments", [](std::vector<uint8_t> &f) { SetU32(f, 0, 16); }, vc::Status::kCorrupt},
      {"offset past the end", [](std::vector<uint8_t> &f) { SetU32(f, 8, 0x7FFFFFFF); }, vc::Status::kCorrupt},
      {"offset inside the header", [](std::vector<uint8_t> &f) { SetU32(f, 4, 10); }, vc::Status::kCorrupt},
      {"offsets out of order", [](std::vector<uint8_t> &f) { SetU32(f, 12, 70); }, vc::Status::kCorrupt},
      {"short last segment", [](std::vector<uint8_t> &f) { f.erase(f.end() - 30, f.end()); }, vc::Status::kTruncated},
      {"header only", [](std::vector<uint8_t> &f) { f.resize(40); }, vc::Status::kTruncated},
  };
  for (const Case &c : cases) {
    // Each case damages a fresh frame. The layout needs three segments, so a count of 2 is wrong,
    // and 16 is more than the header can list. Ten rows packed apart take at least 20 bytes, so
    // the second segment starts at 84 or later and a third one at 70 is out of order.
    auto frame = SampleFrame();
    c.spoil(frame);
    vc::Result r = vc::RleDecode(frame.data(), frame.size(), layout, out);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
    // A failed decode must leave no partial pixels behind.
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(RleMalformed, TruncationsAndHugeLayouts) {
  std::vector<uint8_t> pixels, out;
  const auto frame = SampleFrame(&pixels);
  const vc::RleFrameLayout layout{20, 10, 3, 1, false};
  // The loop stops short of removing just the last byte, since that may be the pad byte, and the
  // frame would still decode without it.
  for (size_t cut = 0; cut < frame.size() - 1; ++cut) {
    std::vector<uint8_t> part(frame.begin(), frame.begin() + cut);
    EXPECT_FALSE(vc::RleDecode(part.data(), part.size(), layout, out).ok()) << cut;
  }
  // A declared frame far larger than any 200-byte frame can expand to.
  const vc::RleFrameLayout huge{60000, 60000, 3, 1, false};
  // The layout asks for 60000 * 60000 * 3 bytes, about 10.8 billion, which also does not fit in 32
  // bits. Two bytes of RLE yield at most 128, so the frame's own size is enough to refuse it.
  EXPECT_EQ(vc::RleDecode(frame.data(), frame.size(), huge, out).status, vc::Status::kTooLarge);
  // Caller's buffer too small, bad layouts.
  std::vector<uint8_t> small(10);
  // The layout needs 600 bytes and the buffer has 10.
  EXPECT_EQ(vc::RleDecodeInto(frame.data(), frame.size(), layout, small.data(), small.size()).status,
            vc::Status::kBadParameter);
  // Three bytes per sample is refused, and so is the next layout, whose 5 * 4 = 20 segments exceed
  // the 15 of the header.
  EXPECT_EQ(vc::RleDecode(frame.data(), frame.size(), {20, 10, 3, 3, false}, out).status, vc::Status::kBadParameter);
  EXPECT_EQ(vc::RleDecode(frame.data(), frame.size(), {20, 10, 5, 4, false}, out).status, vc::Status::kBadParameter);
  // A segment holding more than its plane (padding coded as data) is fine.
  auto padded = frame;
  // Adds a literal packet of one byte, 7, after the last plane is already full. The decoder must
  // ignore it.
  padded.push_back(0x00);
  padded.push_back(0x07);
  ASSERT_TRUE(vc::RleDecode(padded.data(), padded.size(), layout, out).ok());
  EXPECT_EQ(out, pixels);
}

}  // namespace
