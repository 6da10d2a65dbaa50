// JPEG frames from real encoders (pydicom's test files and streams dcmtk's
// dcmcjpeg makes at test time) decoded by us and by dcmtk's dcmdjpeg.
#include <gtest/gtest.h>

#include "codecs/peer.h"
#include "platform/codecs/jpeg_codec.h"

namespace vc = vdicom::codecs;
using namespace codec_test;

namespace {

// One row is one test: where the JPEG comes from, how far the two decoders may differ, and what
// our decoder must report about the stream.
struct PeerCase {
  const char *name;
  const char *file;      // in pydicom's test files
  // Pasted unquoted into the dcmcjpeg command line, so one string can carry several options, as
  // "+el +sv 6 +pt 3" does.
  const char *encode;    // dcmcjpeg options making a JPEG file from it, or null
  // Largest sample difference accepted: libjpeg-turbo and dcmtk agree
  // exactly; our floating-point 12-bit IDCT and dcmtk's integer one by 1.
  int tolerance;
  // The process, precision and component count are compared with what JpegDecode reports, so a row
  // also tests header parsing, not just samples.
  vc::JpegProcess process;
  int precision;
  int components;
};

// Both decoders read the same compressed stream, so whatever a lossy encoder or a point transform
// dropped does not count as a difference. Only the 12-bit extended rows allow 1; extended8_rgb is
// held to 0 like the rest. Names become part of the gtest names, so keep them unique and made of
// letters, digits and underscores.
const PeerCase kCases[] = {
    {"baseline_ycbcr_422", "SC_rgb_jpeg_dcmtk.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_rgb_adobe", "SC_jpeg_no_color_transform.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_rgb_ids", "SC_jpeg_no_color_transform_2.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_rgb", "SC_rgb_dcmtk_+eb+cr.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_411", "SC_rgb_dcmtk_+eb+cy+n1.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_422_full", "SC_rgb_dcmtk_+eb+cy+n2.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_411_422", "SC_rgb_dcmtk_+eb+cy+np.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_s2", "SC_rgb_dcmtk_+eb+cy+s2.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_444", "SC_rgb_dcmtk_+eb+cy+s4.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_odd_size", "SC_rgb_small_odd_jpeg.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_app14", "SC_rgb_jpeg_app14_dcmd.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"baseline_gdcm", "SC_rgb_jpeg_lossy_gdcm.dcm", nullptr, 0, vc::JpegProcess::kBaseline, 8, 3},
    {"extended12_file", "JPGExtended.dcm", nullptr, 1, vc::JpegProcess::kExtended, 12, 1},
    {"extended12_lossy_file", "JPEG-lossy.dcm", nullptr, 1, vc::JpegProcess::kExtended, 12, 1},
    {"lossless_rgb_gdcm", "SC_rgb_jpeg_gdcm.dcm", nullptr, 0, vc::JpegProcess::kLossless, 8, 3},
    {"extended12_mr", "MR_small.dcm", "+ee", 1, vc::JpegProcess::kExtended, 12, 1},
    {"extended12_ct_signed", "CT_small.dcm", "+ee +bt", 1, vc::JpegProcess::kExtended, 12, 1},
    {"extended8_rgb", "SC_rgb_jpeg_dcmd.dcm", "+ee", 0, vc::JpegProcess::kExtended, 8, 3},
    {"progressive_rgb", "SC_rgb_jpeg_dcmd.dcm", "+ep", 0, vc::JpegProcess::kProgressive, 8, 3},
    {"spectral_rgb", "SC_rgb_jpeg_dcmd.dcm", "+es", 0, vc::JpegProcess::kProgressive, 8, 3},
    {"lossless16_sv1", "MR_small.dcm", "+e1", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_sv2", "MR_small.dcm", "+el +sv 2", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_sv3", "MR_small.dcm", "+el +sv 3", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_sv4", "MR_small.dcm", "+el +sv 4", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_sv5", "MR_small.dcm", "+el +sv 5", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_sv6", "MR_small.dcm", "+el +sv 6", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_sv7", "MR_small.dcm", "+el +sv 7", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_signed_sv1", "CT_small.dcm", "+e1", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_signed_sv4", "CT_small.dcm", "+el +sv 4", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_signed_sv7", "CT_small.dcm", "+el +sv 7", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless16_point_transform", "MR_small.dcm", "+el +sv 6 +pt 3", 0, vc::JpegProcess::kLossless, 16, 1},
    {"lossless8_rgb_sv1", "SC_rgb_jpeg_dcmd.dcm", "+e1", 0, vc::JpegProcess::kLossless, 8, 3},
    {"lossless8_rgb_sv5", "SC_rgb_jpeg_dcmd.dcm", "+el +sv 5", 0, vc::JpegProcess::kLossless, 8, 3},
    {"lossless8_grey_sv7", "image_dfl.dcm", "+el +sv 7", 0, vc::JpegProcess::kLossless, 8, 1},
};

class JpegPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(JpegPeer, DecodesAsDcmtkDoes) {
  const PeerCase &c = GetParam();
  const std::string dir = TestFilesDir();
  // dcmdump is needed as well as the decoder: the frame, the peer's output and the photometric
  // interpretation are all extracted through it.
  if (dir.empty() || !HaveProgram("dcmdjpeg") || !HaveProgram("dcmdump")) GTEST_SKIP() << "dcmtk or pydicom files missing";
  // Lives to the end of the test body, so the files made below are removed even when an ASSERT
  // returns early.
  ScratchDir scratch;
  std::string file = dir + "/" + c.file;
  if (c.encode) {
    const std::string encoded = scratch.File("encoded.dcm");
    ASSERT_TRUE(codec_test::Run(std::string("dcmcjpeg ") + c.encode + " '" + file + "' '" + encoded + "'"));
    // From here on the encoded copy is the input, so our decoder, dcmdjpeg and the attribute
    // lookup all see the same stream.
    file = encoded;
  }
  const std::vector<uint8_t> frame = FirstFrame(file, scratch);
  ASSERT_FALSE(frame.empty());
  // +px makes dcmdjpeg store colour by pixel (R G B R G B); the byte-by-byte comparison below
  // depends on both sides using that order.
  const std::vector<uint8_t> expected = PeerDecode("dcmdjpeg +px %in %out", file, scratch);
  ASSERT_FALSE(expected.empty());

  // As the image layer will: the photometric interpretation decides.
  vc::JpegDecodeOptions options;
  // Read from the compressed file, not from dcmdjpeg's output, whose photometric interpretation
  // may have changed with the decoding.
  const std::string photometric = Attribute(file, "0028,0004");
  if (photometric == "RGB") options.colour = vc::JpegColourConversion::kNever;
  // A prefix test, so YBR_FULL_422 matches as well as YBR_FULL. Other values, such as MONOCHROME2,
  // leave the option at its default.
  if (photometric.rfind("YBR_FULL", 0) == 0) options.colour = vc::JpegColourConversion::kAlways;
  std::vector<uint8_t> ours;
  vc::JpegDecodeResult res = vc::JpegDecode(frame.data(), frame.size(), options, ours);
  ASSERT_TRUE(res.result.ok()) << res.result.message;
  EXPECT_EQ(res.info.process, c.process);
  EXPECT_EQ(res.info.precision, c.precision);
  EXPECT_EQ(res.info.components, c.components);
  // dcmtk keeps 12 to 16-bit samples in 16-bit words, 8-bit ones in bytes.
  const int bps = c.precision <= 8 ? 1 : 2;
  EXPECT_EQ(res.bytes_per_sample, bps);
  std::vector<uint8_t> peer = expected;
  // DICOM values have even length: a 3 x 3 RGB image has 27 bytes but is stored as 28. Just one
  // extra byte is forgiven; a larger gap fails the size check.
  if (peer.size() == ours.size() + 1) peer.pop_back();  // dcmtk pads odd values
  // Must come before MaxDifference, which answers -1 for unequal sizes, and -1 would pass the
  // tolerance check.
  ASSERT_EQ(ours.size(), peer.size());
  const int difference = MaxDifference(ours, peer, bps);
  // Goes into gtest's XML report, so the actual difference can be read there even when the test
  // passes.
  RecordProperty("max_difference", difference);
  EXPECT_LE(difference, c.tolerance);
}

// Uses the row's name in place of gtest's index, giving names such as
// Files/JpegPeer.DecodesAsDcmtkDoes/baseline_444 that can be filtered on.
INSTANTIATE_TEST_SUITE_P(Files, JpegPeer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return std::string(info.param.name); });

}  // namespace
