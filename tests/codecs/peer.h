// Test support for the codecs: the peers (dcmtk, GDCM) run as programs, the
// pydicom test files, and a minimal DICOM writer that wraps one frame so a
// peer can decode what our encoders produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codec_test {

// pydicom's test files, or "" when the package is missing.
std::string TestFilesDir();
bool HaveProgram(const char *name);

// A scratch folder removed when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command, output discarded; true on exit status 0.
bool Run(const std::string &command);

std::vector<uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

// The values of the Pixel Data element as dcmdump +W writes them: one entry
// for native data, or one per item (the offset table first) for
// encapsulated data. Empty on failure.
std::vector<std::vector<uint8_t>> PixelDataParts(const std::string &dicom, const ScratchDir &dir);

// First frame of an encapsulated file (the first item after the offset
// table; single-fragment frames only).
std::vector<uint8_t> FirstFrame(const std::string &dicom, const ScratchDir &dir);

// The text of one attribute as dcmdump prints it between brackets ("" when
// missing), e.g. Attribute(file, "0028,0004").
std::string Attribute(const std::string &dicom, const char *tag);

// Native pixel data of `dicom` after running `command` (with %in and %out
// placeholders) to decompress it. Empty on failure.
std::vector<uint8_t> PeerDecode(const std::string &command, const std::string &dicom, const ScratchDir &dir);

struct WrapSpec {
  std::string transfer_syntax;
  uint32_t rows = 0, columns = 0;
  int samples = 1;
  int bits_allocated = 8, bits_stored = 8;
  bool is_signed = false;
  std::string photometric = "MONOCHROME2";
};

// Writes a Secondary Capture file whose pixel data is `frame`, encapsulated
// (for a compressed transfer syntax) or native.
void WriteDicom(const std::string &path, const WrapSpec &spec, const std::vector<uint8_t> &frame);

// Deterministic test images: smooth gradients with noise and flat runs.
std::vector<uint8_t> MakeImage(uint32_t width, uint32_t height, int components, int bits, uint32_t seed);

// Largest absolute difference of two sample buffers of `bytes_per_sample`
// (little-endian) samples; -1 when their sizes differ.
int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int bytes_per_sample);

}  // namespace codec_test
