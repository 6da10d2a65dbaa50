// Pieces shared by our JPEG decoder and encoder and the libjpeg-turbo glue:
// marker-level parsing, Huffman tables, and bit-level reading and writing of
// entropy-coded segments (ISO 10918-1 Annex B, C, F.2.2, K.2).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/codec_result.h"
#include "platform/codecs/jpeg_codec.h"

namespace vdicom::codecs::detail {

// Marker codes (the byte after 0xFF).
enum : uint8_t {
  kSOF0 = 0xC0, kSOF1 = 0xC1, kSOF2 = 0xC2, kSOF3 = 0xC3, kDHT = 0xC4, kSOF5 = 0xC5,
  kJPG = 0xC8, kSOF9 = 0xC9, kSOF11 = 0xCB, kDAC = 0xCC, kSOF15 = 0xCF,
  kRST0 = 0xD0, kRST7 = 0xD7, kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB,
  kDNL = 0xDC, kDRI = 0xDD, kAPP0 = 0xE0, kAPP14 = 0xEE, kCOM = 0xFE,
};

extern const uint8_t kZigzag[64];  // zig-zag index -> natural index

struct HuffmanSpec {
  bool present = false;
  uint8_t counts[17] = {};  // counts[l]: codes of length l (1..16)
  uint8_t values[256] = {};
  int total = 0;
};

// Decoding tables built from a HuffmanSpec (Annex C, F.2.2.3), with a 9-bit
// look-up for the frequent short codes.
struct HuffmanDecoder {
  static constexpr int kFastBits = 9;
  uint8_t fast_length[1 << kFastBits] = {};
  uint8_t fast_value[1 << kFastBits] = {};
  int32_t max_code[18] = {};
  int32_t value_offset[17] = {};
  uint8_t values[256] = {};
  // For difference tables (DC and lossless): where a code and the
  // magnitude bits after it fit in the look-up bits, their total length
  // and the signed difference they give (0: take the slow path).
  uint8_t fast_total[1 << kFastBits] = {};
  int32_t fast_diff[1 << kFastBits] = {};
  bool valid = false;

  // False when the counts over-fill the code space or exceed 256 symbols.
  bool Build(const HuffmanSpec &spec);
};

struct Component {
  int id = 0;
  int h = 1, v = 1;
  int quant = 0;
  uint32_t width = 0, height = 0;  // samples of this component (A.1.1)
};

struct FrameHeader {
  uint8_t marker = 0;  // SOFn
  int precision = 0;
  uint32_t height = 0, width = 0;
  int count = 0;
  Component comp[4];
  int hmax = 1, vmax = 1;
};

struct ScanHeader {
  int count = 0;
  int comp[4] = {};  // indexes into FrameHeader::comp
  int dc_table[4] = {}, ac_table[4] = {};
  int ss = 0, se = 0, ah = 0, al = 0;
};

// Everything read from the markers before and between scans.
struct StreamState {
  FrameHeader frame;
  bool have_frame = false;
  uint32_t declared_height = 0;  // as the frame header says, before DNL
  HuffmanSpec dc_spec[4], ac_spec[4];
  HuffmanDecoder dc[4], ac[4];
  uint16_t quant[4][64] = {};  // natural order
  bool quant_present[4] = {};
  uint32_t restart_interval = 0;
  bool jfif = false, adobe = false;
  int adobe_transform = -1;
};

// Walks the marker segments of a stream. `pos` rests on the byte after the
// last segment read.
class MarkerReader {
 public:
  MarkerReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  // Finds the next marker, skipping fill bytes (B.1.1.2) and, as decoders do
  // in practice, stray bytes before it. Returns false at the end of the data.
  bool NextMarker(uint8_t &marker);
  // Reads the segment of `marker` into `state`; SOS fills `scan`.
  Result ReadSegment(uint8_t marker, StreamState &state, ScanHeader *scan);
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// Fills per-component sizes and the maximum sampling factors.
void ComputeComponentSizes(FrameHeader &frame);

// The height given in a DNL marker after the first scan, or 0 (B.2.5).
uint32_t FindDnlHeight(const uint8_t *data, size_t size, size_t from);

// Header walk shared by JpegReadInfo and the decoders.
Result ParseHeaders(const uint8_t *data, size_t size, uint32_t height_hint, StreamState &state,
                    JpegInfo &info);

inline int32_t Extend(uint32_t v, int s) {
  return (v < (1u << (s - 1))) ? static_cast<int32_t>(v) - (1 << s) + 1 : static_cast<int32_t>(v);
}

// Reads an entropy-coded segment: unstuffs 0xFF00, stops at a marker and then
// supplies zero bits, counting them so overrun can be told from padding.
class BitReader {
 public:
  BitReader(const uint8_t *data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

  void Fill() {
    while (bits_ <= 56) {
      uint32_t byte = 0;
      if (!at_marker_ && pos_ < size_) {
        byte = data_[pos_];
        if (byte == 0xFF) {
          size_t q = pos_ + 1;
          while (q < size_ && data_[q] == 0xFF) ++q;
          if (q < size_ && data_[q] == 0x00) {
            pos_ = q + 1;
          } else {
            // A marker (or the end): leave pos_ on its first 0xFF.
            at_marker_ = true;
            byte = 0;
            padding_bits_ += 8;
          }
        } else {
          ++pos_;
        }
      } else {
        at_marker_ = true;
        padding_bits_ += 8;
      }
      acc_ |= static_cast<uint64_t>(byte) << (56 - bits_);
      bits_ += 8;
    }
  }
  uint32_t Peek(int n) {
    if (bits_ < n) Fill();
    return static_cast<uint32_t>(acc_ >> (64 - n));
  }
  void Skip(int n) {
    acc_ <<= n;
    bits_ -= n;
  }
  uint32_t Get(int n) {
    if (n == 0) return 0;
    uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  // Bits taken from beyond the real data: a decode that needed them ran out.
  bool Overrun() const { return padding_bits_ > bits_; }
  // Drops the rest of the current byte and everything buffered, then expects
  // an RSTn marker; false when another marker or the end comes first.
  bool Restart(int &expected);
  // Position of the marker that ended the segment (or of the end).
  size_t SegmentEnd();

  // A lossless difference (H.1.2.2): a category from the table and its
  // magnitude bits; category 16 is 32768 with no bits. kBadDifference for
  // a code the table lacks or a category above 16.
  static constexpr int32_t kBadDifference = INT32_MIN;
  int32_t DecodeDifference(const HuffmanDecoder &table) {
    if (bits_ < 32) Fill();
    const uint32_t look = static_cast<uint32_t>(acc_ >> (64 - HuffmanDecoder::kFastBits));
    const int total = table.fast_total[look];
    if (total) {
      Skip(total);
      return table.fast_diff[look];
    }
    const int s = DecodeHuffman(table);
    if (s == 0) return 0;
    if (s > 0 && s < 16) {
      const uint32_t v = static_cast<uint32_t>(acc_ >> (64 - s));
      Skip(s);
      return Extend(v, s);
    }
    return s == 16 ? 32768 : kBadDifference;
  }

  int DecodeHuffman(const HuffmanDecoder &table) {
    if (bits_ < 16) Fill();
    uint32_t look = static_cast<uint32_t>(acc_ >> (64 - HuffmanDecoder::kFastBits));
    int len = table.fast_length[look];
    if (len) {
      Skip(len);
      return table.fast_value[look];
    }
    for (int l = HuffmanDecoder::kFastBits + 1; l <= 16; ++l) {
      int32_t code = static_cast<int32_t>(acc_ >> (64 - l));
      if (code <= table.max_code[l]) {
        Skip(l);
        return table.values[table.value_offset[l] + code];
      }
    }
    return -1;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  int64_t padding_bits_ = 0;
  bool at_marker_ = false;
};

// Writes an entropy-coded segment with 0xFF stuffing.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t> &out) : out_(out) {}
  void Put(uint32_t code, int length) {
    if (length == 0) return;
    acc_ = (acc_ << length) | (code & ((1u << length) - 1));
    bits_ += length;
    while (bits_ >= 8) {
      uint8_t byte = static_cast<uint8_t>(acc_ >> (bits_ - 8));
      out_.push_back(byte);
      if (byte == 0xFF) out_.push_back(0x00);
      bits_ -= 8;
    }
  }
  // Pads the last byte with one bits (F.1.2.3).
  void Flush() {
    if (bits_ > 0) Put((1u << (8 - bits_)) - 1, 8 - bits_);
    acc_ = 0;
  }

 private:
  std::vector<uint8_t> &out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// Code lengths limited to 16 bits from symbol frequencies (Annex K.2, K.3),
// with the all-ones code kept free. freq has 256 entries.
void BuildOptimalHuffman(const uint32_t *freq, HuffmanSpec &spec);

// Encoder-side codes: code[symbol], length[symbol] (0: not coded).
struct HuffmanEncoder {
  uint16_t code[256] = {};
  uint8_t length[256] = {};
  void Build(const HuffmanSpec &spec);
};

// Magnitude category of a difference (F.1.2.1, H.1.2.2).
inline int Category(int32_t v) {
  uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
  int n = 0;
  while (a) {
    ++n;
    a >>= 1;
  }
  return n;
}

void PutMarker(std::vector<uint8_t> &out, uint8_t marker);
void PutU16(std::vector<uint8_t> &out, uint32_t v);
void PutDht(std::vector<uint8_t> &out, int table_class, int id, const HuffmanSpec &spec);

// Our decoders (12-bit sequential DCT, lossless) over a parsed stream.
Result DecodeOwn(const uint8_t *data, size_t size, const JpegDecodeOptions &options,
                 const JpegInfo &info, std::vector<uint8_t> &out, bool &converted_to_rgb);
// libjpeg-turbo for 8-bit DCT streams.
Result DecodeTurbo(const uint8_t *data, size_t size, const JpegDecodeOptions &options,
                   const JpegInfo &info, uint32_t sof_height, std::vector<uint8_t> &out,
                   bool &converted_to_rgb);
Result EncodeTurbo(const RawImage &image, const JpegEncodeOptions &options,
                   std::vector<uint8_t> &out);
Result EncodeExtended12(const RawImage &image, const JpegEncodeOptions &options,
                        std::vector<uint8_t> &out);
Result EncodeLossless(const RawImage &image, const JpegEncodeOptions &options,
                      std::vector<uint8_t> &out);

}  // namespace vdicom::codecs::detail
