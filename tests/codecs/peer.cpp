/*
 * Drives dcmtk's programs through the shell and trades files with them, so that codec tests can
 * hold our results against an independent implementation. Run is the base for most of it: a peer
 * decodes into a file in the caller's ScratchDir, dcmdump splits that file's pixel data into raw
 * files, and these are read back as byte vectors. Failures come back as empty values rather than
 * exceptions, so callers check for empty. The rest builds inputs: synthetic images and a small
 * explicit VR little endian DICOM file around one frame.
 */
#include "codecs/peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>

namespace codec_test {

std::string TestFilesDir() {
  const char *dir = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
  struct stat st;
  return stat(dir, &st) == 0 ? dir : "";
}

bool HaveProgram(const char *name) {
  // "command -v" is a shell builtin that exits with 0 when the name is found on the PATH, so the
  // program itself is not started.
  return Run(std::string("command -v ") + name);
}

ScratchDir::ScratchDir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vdicom-codec-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data())) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  // The path stays empty when mkdtemp failed, and then there is nothing to remove.
  if (!path_.empty()) Run("rm -rf '" + path_ + "'");
}

bool Run(const std::string &command) {
  // system returns the raw wait status, which is 0 just for a normal exit with code 0; a failure
  // to start the shell gives a nonzero value too.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::vector<uint8_t>> PixelDataParts(const std::string &dicom, const ScratchDir &dir) {
  // Gives each call its own folder, so raw files from an earlier call on the same ScratchDir are
  // not picked up as parts of this one.
  static int counter = 0;
  const std::string sub = dir.File("parts" + std::to_string(counter++));
  std::vector<std::vector<uint8_t>> parts;
  // The input is copied under the fixed name f because dcmdump derives its output names from it:
  // f.0.raw, f.1.raw and so on. The cd happens in the child shell, so the test's own working
  // directory stays put.
  if (!Run("mkdir -p '" + sub + "' && cp '" + dicom + "' '" + sub + "/f' && cd '" + sub + "' && dcmdump -q +W . f"))
    return parts;
  for (int i = 0;; ++i) {
    const std::string name = sub + "/f." + std::to_string(i) + ".raw";
    struct stat st;
    // The parts are numbered without gaps, so the first missing number ends the list.
    if (stat(name.c_str(), &st) != 0) break;
    parts.push_back(ReadFile(name));
  }
  return parts;
}

std::vector<uint8_t> FirstFrame(const std::string &dicom, const ScratchDir &dir) {
  auto parts = PixelDataParts(dicom, dir);
  // Part 0 is the offset table, present even when it has no entries. A native file yields one part
  // and therefore an empty result.
  return parts.size() >= 2 ? parts[1] : std::vector<uint8_t>{};
}

std::vector<uint8_t> PeerDecode(const std::string &command, const std::string &dicom, const ScratchDir &dir) {
  static int counter = 0;
  const std::string out = dir.File("decoded" + std::to_string(counter++) + ".dcm");
  std::string cmd = command;
  for (auto [key, value] : {std::pair<std::string, std::string>{"%in", dicom}, {"%out", out}}) {
    size_t at = cmd.find(key);
    // Replaces the first occurrence of each placeholder and adds the single quotes itself, so the
    // command template must leave %in and %out unquoted.
    if (at != std::string::npos) cmd.replace(at, key.size(), "'" + value + "'");
  }
  if (!Run(cmd)) return {};
  auto parts = PixelDataParts(out, dir);
  // Native data is one part, while encapsulated data has at least the offset table and a frame.
  // Any other count than one means the peer did not decompress, and gives an empty result.
  return parts.size() == 1 ? parts[0] : std::vector<uint8_t>{};
}

std::string Attribute(const std::string &dicom, const char *tag) {
  std::string text;
  FILE *pipe = popen(("dcmdump -q +P " + std::string(tag) + " '" + dicom + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return text;
  char line[512];
  if (fgets(line, sizeof line, pipe)) {
    std::string l(line);
    size_t a = l.find('['), b = l.find(']');
    // A line such as "(0028,0004) CS [RGB]" gives RGB. Values that dcmdump prints without
    // brackets, numbers for example, give "".
    if (a != std::string::npos && b != std::string::npos && b > a) text = l.substr(a + 1, b - a - 1);
  }
  // Reads the remaining output so that dcmdump can finish writing before the pipe is closed.
  while (fgets(line, sizeof line, pipe)) {
  }
  pclose(pipe);
  return text;
}

namespace {

void Put16(std::vector<uint8_t> &o, uint32_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t> &o, uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

// Appends one explicit VR element. The value is taken by copy because it may be padded to even
// length: the 25-character class UID becomes 26 bytes. UIDs are padded with a zero byte, other
// text with a space.
void Element(std::vector<uint8_t> &o, uint16_t group, uint16_t elem, const char *vr, std::vector<uint8_t> value,
             char pad = ' ') {
  if (value.size() % 2) value.push_back(static_cast<uint8_t>(pad));
  Put16(o, group);
  Put16(o, elem);
  o.push_back(static_cast<uint8_t>(vr[0]));
  o.push_back(static_cast<uint8_t>(vr[1]));
  const std::string v(vr);
  // These VRs have two reserved bytes and a 32-bit length; the others written here have a 16-bit
  // length straight after the VR.
  if (v == "OB" || v == "OW" || v == "UN" || v == "SQ") {
    Put16(o, 0);
    Put32(o, static_cast<uint32_t>(value.size()));
  } else {
    Put16(o, static_cast<uint32_t>(value.size()));
  }
  o.insert(o.end(), value.begin(), value.end());
}

std::vector<uint8_t> Text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> Us(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

}  // namespace

void WriteDicom(const std::string &path, const WrapSpec &spec, const std::vector<uint8_t> &frame) {
  const std::string sop_class = "1.2.840.10008.5.1.4.1.1.7";
  const std::string sop_instance = "1.2.826.0.1.3680043.9.7433.1.1";
  const bool native = spec.transfer_syntax == "1.2.840.10008.1.2.1";
  // Built apart from the file because the group length element, which comes first, holds the byte
  // count of everything in the group after it.
  std::vector<uint8_t> meta;
  Element(meta, 0x0002, 0x0001, "OB", {0, 1});
  Element(meta, 0x0002, 0x0002, "UI", Text(sop_class), 0);
  Element(meta, 0x0002, 0x0003, "UI", Text(sop_instance), 0);
  Element(meta, 0x0002, 0x0010, "UI", Text(spec.transfer_syntax), 0);
  Element(meta, 0x0002, 0x0012, "UI", Text("1.2.826.0.1.3680043.9.7433.2"), 0);
  std::vector<uint8_t> file(128, 0);
  for (char c : std::string("DICM")) file.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> length;
  Put32(length, static_cast<uint32_t>(meta.size()));
  Element(file, 0x0002, 0x0000, "UL", length);
  file.insert(file.end(), meta.begin(), meta.end());
  // Elements must follow in ascending tag order; keep to it when adding one.
  Element(file, 0x0008, 0x0016, "UI", Text(sop_class), 0);
  Element(file, 0x0008, 0x0018, "UI", Text(sop_instance), 0);
  Element(file, 0x0008, 0x0060, "CS", Text("OT"));
  Element(file, 0x0010, 0x0010, "PN", Text("Codec^Test"));
  Element(file, 0x0028, 0x0002, "US", Us(spec.samples));
  Element(file, 0x0028, 0x0004, "CS", Text(spec.photometric));
  // Planar configuration 0 means interleaved samples, the order MakeImage produces. The element
  // belongs in colour images only.
  if (spec.samples > 1) Element(file, 0x0028, 0x0006, "US", Us(0));
  Element(file, 0x0028, 0x0010, "US", Us(spec.rows));
  Element(file, 0x0028, 0x0011, "US", Us(spec.columns));
  Element(file, 0x0028, 0x0100, "US", Us(spec.bits_allocated));
  Element(file, 0x0028, 0x0101, "US", Us(spec.bits_stored));
  // High bit: with 12 bits stored it is 11, so samples sit in the low bits of their word.
  Element(file, 0x0028, 0x0102, "US", Us(spec.bits_stored - 1));
  Element(file, 0x0028, 0x0103, "US", Us(spec.is_signed ? 1 : 0));
  if (native) {
    Element(file, 0x7FE0, 0x0010, spec.bits_allocated > 8 ? "OW" : "OB", frame, 0);
  } else {
    Put16(file, 0x7FE0);
    Put16(file, 0x0010);
    file.push_back('O');
    file.push_back('B');
    Put16(file, 0);
    // Undefined length: the value is a series of items closed by the sequence delimiter. First
    // comes an empty offset table, then the whole frame as a single item, which is the layout
    // FirstFrame expects.
    Put32(file, 0xFFFFFFFF);
    Put16(file, 0xFFFE);
    Put16(file, 0xE000);
    Put32(file, 0);
    std::vector<uint8_t> item = frame;
    if (item.size() % 2) item.push_back(0);
    Put16(file, 0xFFFE);
    Put16(file, 0xE000);
    Put32(file, static_cast<uint32_t>(item.size()));
    file.insert(file.end(), item.begin(), item.end());
    Put16(file, 0xFFFE);
    Put16(file, 0xE0DD);
    Put32(file, 0);
  }
  WriteFile(path, file);
}

std::vector<uint8_t> MakeImage(uint32_t width, uint32_t height, int components, int bits, uint32_t seed) {
  const int bps = bits <= 8 ? 1 : 2;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case.
  const uint32_t top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * components * bps);
  // The generator below would stay at 0 forever if started there; the + 1 makes seed 0 start at 1.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  size_t at = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) {
        uint64_t v;
        if (y % 7 == 3) {
          v = top / 3;  // flat rows give long runs
        } else {
          // Widened to 64 bits so the product cannot wrap. The 34 covers the offset of the third
          // component (17 * 2), which keeps the gradient below top for up to three components.
          v = (static_cast<uint64_t>(x + 2 * y + 17 * c) * top) / (width + 2 * height + 34);
          v += next() % 16;
          if (x % 11 == 5) v = next();  // occasional jumps of any size
        }
        // Noise and jumps can exceed the range, so they wrap to the bit depth. With 12 bits top is
        // 4095, and a flat row holds 1365 (0x0555), stored as 55 05.
        v &= top;
        out[at++] = static_cast<uint8_t>(v);
        if (bps == 2) out[at++] = static_cast<uint8_t>(v >> 8);
      }
  return out;
}

int MaxDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int bps) {
  if (a.size() != b.size()) return -1;
  int worst = 0;
  // Steps by whole samples; with two bytes each, 34 12 is read as 0x1234.
  for (size_t i = 0; i + bps <= a.size(); i += bps) {
    int va = a[i], vb = b[i];
    if (bps == 2) {
      va |= a[i + 1] << 8;
      vb |= b[i + 1] << 8;
    }
    int d = va > vb ? va - vb : vb - va;
    if (d > worst) worst = d;
  }
  return worst;
}

}  // namespace codec_test
