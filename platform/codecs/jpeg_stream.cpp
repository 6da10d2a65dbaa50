// Marker segments, Huffman tables and bit I/O of JPEG streams.
#include <cstring>

#include "platform/codecs/jpeg_internal.h"

namespace vdicom::codecs::detail {

// Maps a position in stream order to its row-major index in the 8x8 block: kZigzag[2] is 8, so the
// third value sent belongs to row 1, column 0. ReadSegment uses it to store quantisation tables in
// row-major order.
const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Assigns canonical codes: values are numbered in order within a length, and the running code
// doubles at each longer length. Codes of up to kFastBits bits also fill direct lookup tables.
// valid turns true only at the end, so a failed build leaves the decoder marked unusable although
// some tables are already written. The counts must add up to no more than the size of values;
// ReadSegment checks that beforehand.
bool HuffmanDecoder::Build(const HuffmanSpec &spec) {
  valid = false;
  std::memset(fast_length, 0, sizeof fast_length);
  std::memset(fast_total, 0, sizeof fast_total);
  std::memcpy(values, spec.values, sizeof values);
  int32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    int n = spec.counts[l];
    // Lets a code of length l find its value at values[value_offset[l] + code]. With two 2-bit
    // codes and then 3-bit ones, length 3 starts at code 4 with k = 2, so the offset is -2 and
    // code 100 selects values[2].
    value_offset[l] = k - code;
    if (n == 0) {
      // No code is as small as -1, so a comparison with max_code cannot match at a length without
      // codes.
      max_code[l] = -1;
    } else {
      // One 1-bit and three 2-bit codes fail here: length 2 starts at code 2, and 2 + 3 exceeds 4.
      // The check also keeps first + j below inside the fast tables.
      if (code + n > (1 << l)) return false;  // over-full code space
      for (int i = 0; i < n; ++i, ++code, ++k) {
        if (l <= kFastBits) {
          // A short code owns every kFastBits-wide index that begins with it, so its entry is
          // repeated for all values of the shift bits that follow.
          int shift = kFastBits - l;
          int first = code << shift;
          for (int j = 0; j < (1 << shift); ++j) {
            fast_length[first + j] = static_cast<uint8_t>(l);
            fast_value[first + j] = spec.values[k];
            const int category = spec.values[k];
            // These two categories carry no extra bits, so the code alone settles the difference:
            // 0, or 32768 for category 16.
            if (category == 0 || category == 16) {
              fast_total[first + j] = static_cast<uint8_t>(l);
              fast_diff[first + j] = category ? 32768 : 0;
            } else if (category < 16 && l + category <= kFastBits) {
              // The extra bits come right after the code, at the top of j. With shift 6 and
              // category 2, j = 101101 gives 10. Where code and extra bits together exceed
              // kFastBits, fast_total stays 0 and the entry gives only the symbol.
              const uint32_t bits = (static_cast<uint32_t>(j) >> (shift - category)) & ((1u << category) - 1);
              fast_total[first + j] = static_cast<uint8_t>(l + category);
              fast_diff[first + j] = Extend(bits, category);
            }
          }
        }
      }
      max_code[l] = code - 1;
    }
    code <<= 1;
  }
  // Sentinel above any 17-bit code, so a search through growing lengths that compares with
  // max_code ends here at the latest.
  max_code[17] = 0x7FFFFFFF;
  valid = true;
  return true;
}

// Numbers the codes as HuffmanDecoder::Build does, but indexes them by symbol. Length 0 marks a
// symbol without a code; its entry in code is not written. Over-full counts are not detected, so
// the spec has to be a valid one.
void HuffmanEncoder::Build(const HuffmanSpec &spec) {
  std::memset(length, 0, sizeof length);
  uint32_t c = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < spec.counts[l]; ++i, ++k, ++c) {
      code[spec.values[k]] = static_cast<uint16_t>(c);
      length[spec.values[k]] = static_cast<uint8_t>(l);
    }
    c <<= 1;
  }
}

// Derives code lengths from symbol counts by repeatedly merging the two lightest groups, then
// limits them to 16 bits. If all frequencies are zero, only the reserved symbol remains, no merge
// happens and the resulting table is empty.
void BuildOptimalHuffman(const uint32_t *frequencies, HuffmanSpec &spec) {
  constexpr int kSymbols = 257;
  uint64_t freq[kSymbols];
  int code_size[kSymbols] = {};
  int others[kSymbols];
  for (int i = 0; i < 256; ++i) freq[i] = frequencies[i];
  freq[256] = 1;  // reserves the all-ones code (K.2)
  // others links the symbols of one merged group into a list; -1 ends it.
  for (int i = 0; i < kSymbols; ++i) others[i] = -1;
  for (;;) {
    int v1 = -1, v2 = -1;
    // Equal counts go to the higher index, so reserved symbol 256, with count 1, is part of the
    // first merge.
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] && i != v1 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
    if (v2 < 0) break;
    // v1 now carries the weight of the whole group and the zero retires v2 from later searches.
    // The 64-bit sums cannot overflow with 256 counts of 32 bits.
    freq[v1] += freq[v2];
    freq[v2] = 0;
    ++code_size[v1];
    // Each symbol in both groups moves one level deeper. The walk leaves v1 at the tail of its
    // list, which is where the list of v2 is attached.
    while (others[v1] >= 0) {
      v1 = others[v1];
      ++code_size[v1];
    }
    others[v1] = v2;
    ++code_size[v2];
    while (others[v2] >= 0) {
      v2 = others[v2];
      ++code_size[v2];
    }
  }
  int bits[64] = {};
  for (int i = 0; i < kSymbols; ++i)
    if (code_size[i]) ++bits[code_size[i] < 63 ? code_size[i] : 63];
  // Shortens codes above 16 bits while keeping the code space exactly as full. One of a pair of
  // longest codes takes over their common prefix, the other shares the place of a shorter code:
  // two 17-bit codes and one 15-bit code become three 16-bit codes.
  for (int i = 63; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  // The last code of the greatest length is the all-ones one, so removing one from that count
  // frees it. i reaches 0 only when no symbol was coded.
  int i = 16;
  while (i > 0 && bits[i] == 0) --i;
  if (i > 0) --bits[i];  // drop the reserved symbol's code
  spec = HuffmanSpec{};
  spec.present = true;
  for (int l = 1; l <= 16; ++l) spec.counts[l] = static_cast<uint8_t>(bits[l]);
  int k = 0;
  // Orders symbols by their length before limiting, then by value. The limited counts are dealt
  // out in this order, so frequent symbols still get the shorter codes. Symbol 256 is left out,
  // which matches the count dropped above.
  for (int l = 1; l <= 63 && k < 256; ++l)
    for (int s = 0; s < 256; ++s)
      if (code_size[s] == l) spec.values[k++] = static_cast<uint8_t>(s);
  spec.total = k;
}

void PutMarker(std::vector<uint8_t> &out, uint8_t marker) {
  out.push_back(0xFF);
  out.push_back(marker);
}

// Big-endian, as JPEG stores its 16-bit fields; bits above the low 16 are dropped.
void PutU16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes one table per segment. The length counts its own 2 bytes, the class and id byte and the
// 16 counts, so 12 values give 31. spec.total must equal the sum of the counts, or a reader loses
// its place.
void PutDht(std::vector<uint8_t> &out, int table_class, int id, const HuffmanSpec &spec) {
  PutMarker(out, kDHT);
  PutU16(out, 2 + 1 + 16 + spec.total);
  out.push_back(static_cast<uint8_t>(table_class << 4 | id));
  for (int l = 1; l <= 16; ++l) out.push_back(spec.counts[l]);
  for (int k = 0; k < spec.total; ++k) out.push_back(spec.values[k]);
}

// Leaves pos_ just after the marker code, where ReadSegment expects the length field. Other bytes,
// stuffed FF 00 pairs and repeated FF fill bytes are passed over, so FF FF C4 yields C4. When
// nothing is found, pos_ moves to the end and marker keeps its value.
bool MarkerReader::NextMarker(uint8_t &marker) {
  while (pos_ + 1 < size_) {
    if (data_[pos_] != 0xFF) {
      ++pos_;
      continue;
    }
    size_t q = pos_ + 1;
    while (q < size_ && data_[q] == 0xFF) ++q;
    if (q >= size_) break;
    if (data_[q] == 0x00) {
      pos_ = q + 1;
      continue;
    }
    marker = data_[q];
    pos_ = q + 1;
    return true;
  }
  pos_ = size_;
  return false;
}

// The range also holds three codes that are not frame headers, hence the exclusions.
static bool IsSof(uint8_t m) {
  return m >= kSOF0 && m <= kSOF15 && m != kDHT && m != kJPG && m != kDAC;
}

// Call it directly after NextMarker. Once the length is accepted, pos_ moves past the segment,
// even if its content is then refused. Segments with no case here are skipped as a success. A
// failure can leave st partly updated, and scan may be null.
Result MarkerReader::ReadSegment(uint8_t marker, StreamState &st, ScanHeader *scan) {
  // These markers stand alone: the bytes after them are not a length.
  if (marker == kSOI || marker == kEOI || (marker >= kRST0 && marker <= kRST7) || marker == 0x01)
    return {};
  if (pos_ + 2 > size_) return Fail(Status::kTruncated, "JPEG marker segment cut short");
  size_t length = static_cast<size_t>(data_[pos_]) << 8 | data_[pos_ + 1];
  // The length includes its own two bytes; a smaller value would make n wrap around below.
  if (length < 2) return FailF(Status::kCorrupt, "JPEG marker 0x%02X has length %zu", marker, length);
  if (pos_ + length > size_)
    return FailF(Status::kTruncated, "JPEG marker 0x%02X runs past the stream", marker);
  const uint8_t *p = data_ + pos_ + 2;
  const size_t n = length - 2;
  pos_ += length;

  if (marker == 0xF7 || marker == 0xF8)  // SOF55, LSE: ISO 14495 (JPEG-LS)
    return Fail(Status::kUnsupported, "JPEG-LS is not supported");
  if (IsSof(marker)) {
    if (st.have_frame) return Fail(Status::kCorrupt, "JPEG stream has a second frame header");
    if (n < 6) return Fail(Status::kCorrupt, "JPEG frame header too short");
    FrameHeader &f = st.frame;
    f.marker = marker;
    f.precision = p[0];
    f.height = static_cast<uint32_t>(p[1]) << 8 | p[2];
    f.width = static_cast<uint32_t>(p[3]) << 8 | p[4];
    f.count = p[5];
    if (f.count < 1 || f.count > 4)
      return FailF(Status::kUnsupported, "JPEG frame with %d components", f.count);
    // The component loop reads three bytes each, so three components need 15 bytes.
    if (n < 6 + 3 * static_cast<size_t>(f.count)) return Fail(Status::kCorrupt, "JPEG frame header too short");
    // Height 0 passes, unlike width 0, because a DNL marker may supply it later; ParseHeaders
    // settles it.
    if (f.width == 0) return Fail(Status::kCorrupt, "JPEG frame of width 0");
    if (f.precision < 2 || f.precision > 16)
      return FailF(Status::kCorrupt, "JPEG sample precision %d", f.precision);
    for (int i = 0; i < f.count; ++i) {
      Component &c = f.comp[i];
      c.id = p[6 + 3 * i];
      c.h = p[7 + 3 * i] >> 4;
      c.v = p[7 + 3 * i] & 15;
      c.quant = p[8 + 3 * i];
      if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.quant > 3)
        return Fail(Status::kCorrupt, "JPEG component with bad sampling factors or table");
    }
    st.have_frame = true;
    // Keeps the value as written in the header, since ParseHeaders may replace f.height.
    st.declared_height = f.height;
    return {};
  }
  switch (marker) {
    case kDHT: {
      size_t i = 0;
      // One segment may hold several tables back to back. Those before a faulty one stay
      // installed.
      while (i < n) {
        if (i + 17 > n) return Fail(Status::kCorrupt, "JPEG Huffman table cut short");
        int tc = p[i] >> 4, th = p[i] & 15;
        if (tc > 1 || th > 3) return Fail(Status::kCorrupt, "JPEG Huffman table with bad class or id");
        HuffmanSpec spec;
        spec.present = true;
        int total = 0;
        for (int l = 1; l <= 16; ++l) {
          spec.counts[l] = p[i + l];
          total += spec.counts[l];
        }
        // Sixteen byte-sized counts can add up to 4080, so the total is bounded before the copy.
        if (total > 256 || i + 17 + total > n)
          return Fail(Status::kCorrupt, "JPEG Huffman table cut short");
        std::memcpy(spec.values, p + i + 17, total);
        spec.total = total;
        // The decoder is built first and the spec is stored only if that succeeds.
        HuffmanDecoder &dec = tc == 0 ? st.dc[th] : st.ac[th];
        if (!dec.Build(spec)) return Fail(Status::kCorrupt, "JPEG Huffman table over-fills its code space");
        (tc == 0 ? st.dc_spec[th] : st.ac_spec[th]) = spec;
        i += 17 + total;
      }
      return {};
    }
    case kDQT: {
      size_t i = 0;
      while (i < n) {
        int pq = p[i] >> 4, tq = p[i] & 15;
        if (pq > 1 || tq > 3) return Fail(Status::kCorrupt, "JPEG quantisation table with bad precision or id");
        // 65 bytes for 8-bit entries, 129 for 16-bit ones.
        size_t need = 1 + 64 * (pq + 1);
        if (i + need > n) return Fail(Status::kCorrupt, "JPEG quantisation table cut short");
        for (int k = 0; k < 64; ++k) {
          uint16_t q = pq ? static_cast<uint16_t>(p[i + 1 + 2 * k] << 8 | p[i + 2 + 2 * k]) : p[i + 1 + k];
          st.quant[tq][kZigzag[k]] = q;
        }
        st.quant_present[tq] = true;
        i += need;
      }
      return {};
    }
    case kDRI:
      if (n < 2) return Fail(Status::kCorrupt, "JPEG restart interval segment too short");
      st.restart_interval = static_cast<uint32_t>(p[0]) << 8 | p[1];
      return {};
    case kSOS: {
      if (!st.have_frame) return Fail(Status::kCorrupt, "JPEG scan before the frame header");
      if (n < 1) return Fail(Status::kCorrupt, "JPEG scan header too short");
      ScanHeader s;
      s.count = p[0];
      // The count byte, two bytes per component and three closing bytes: three components need 10.
      if (s.count < 1 || s.count > 4 || n < 4 + 2 * static_cast<size_t>(s.count))
        return Fail(Status::kCorrupt, "JPEG scan header malformed");
      for (int i = 0; i < s.count; ++i) {
        int id = p[1 + 2 * i];
        int index = -1;
        // Without a break, the last match wins if the frame repeats an id.
        for (int c = 0; c < st.frame.count; ++c)
          if (st.frame.comp[c].id == id) index = c;
        if (index < 0) return Fail(Status::kCorrupt, "JPEG scan names a component the frame lacks");
        for (int j = 0; j < i; ++j)
          if (s.comp[j] == index) return Fail(Status::kCorrupt, "JPEG scan names a component twice");
        s.comp[i] = index;
        s.dc_table[i] = p[2 + 2 * i] >> 4;
        s.ac_table[i] = p[2 + 2 * i] & 15;
        if (s.dc_table[i] > 3 || s.ac_table[i] > 3)
          return Fail(Status::kCorrupt, "JPEG scan names a bad Huffman table");
      }
      const uint8_t *t = p + 1 + 2 * s.count;
      s.ss = t[0];
      s.se = t[1];
      s.ah = t[2] >> 4;
      s.al = t[2] & 15;
      // The caller's header is written only after the whole scan header has passed its checks.
      if (scan) *scan = s;
      return {};
    }
    case kAPP0:
      if (n >= 5 && std::memcmp(p, "JFIF\0", 5) == 0) st.jfif = true;
      return {};
    case kAPP14:
      // The transform flag is the byte at offset 11, hence the minimum of 12.
      if (n >= 12 && std::memcmp(p, "Adobe", 5) == 0) {
        st.adobe = true;
        st.adobe_transform = p[11];
      }
      return {};
    default:
      return {};
  }
}

// Rounds each component's size up in proportion to the largest sampling factors: width 101 with h
// = 1 and hmax = 2 gives 51. The frame height has to be final before the call.
void ComputeComponentSizes(FrameHeader &f) {
  f.hmax = f.vmax = 1;
  for (int i = 0; i < f.count; ++i) {
    if (f.comp[i].h > f.hmax) f.hmax = f.comp[i].h;
    if (f.comp[i].v > f.vmax) f.vmax = f.comp[i].v;
  }
  for (int i = 0; i < f.count; ++i) {
    Component &c = f.comp[i];
    c.width = static_cast<uint32_t>((static_cast<uint64_t>(f.width) * c.h + f.hmax - 1) / f.hmax);
    c.height = static_cast<uint32_t>((static_cast<uint64_t>(f.height) * c.v + f.vmax - 1) / f.vmax);
  }
}

// Looks for a DNL segment, whose length is 4, byte by byte. Entropy-coded data cannot imitate it,
// because an FF there is followed by a stuffed 00. Returns 0 if none is found.
uint32_t FindDnlHeight(const uint8_t *data, size_t size, size_t from) {
  for (size_t i = from; i + 5 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == kDNL && data[i + 2] == 0 && data[i + 3] == 4)
      return static_cast<uint32_t>(data[i + 4]) << 8 | data[i + 5];
  }
  return 0;
}

// Reads segments up to and including the first scan header, so st holds the tables defined before
// that scan. st must be fresh: an earlier frame in it counts as a second one. info is left alone
// until the headers have been accepted.
Result ParseHeaders(const uint8_t *data, size_t size, uint32_t height_hint, StreamState &st,
                    JpegInfo &info) {
  if (!data || size < 4 || data[0] != 0xFF || data[1] != kSOI)
    return Fail(Status::kCorrupt, "not a JPEG stream (no SOI marker)");
  MarkerReader reader(data, size);
  reader.set_pos(2);
  ScanHeader scan;
  bool have_scan = false;
  uint8_t marker = 0;
  while (!have_scan) {
    if (!reader.NextMarker(marker)) return Fail(Status::kTruncated, "JPEG stream ends before its first scan");
    if (marker == kEOI) return Fail(Status::kCorrupt, "JPEG stream ends before its first scan");
    Result r = reader.ReadSegment(marker, st, &scan);
    if (!r) return r;
    if (marker == kSOS) have_scan = true;
  }
  FrameHeader &f = st.frame;
  // The header's height comes first, then a DNL marker behind the scan header, then the caller's
  // hint.
  if (f.height == 0) {
    f.height = FindDnlHeight(data, size, reader.pos());
    if (f.height == 0) f.height = height_hint;
    if (f.height == 0) return Fail(Status::kCorrupt, "JPEG frame of height 0 without a DNL marker");
  }
  ComputeComponentSizes(f);

  info = JpegInfo{};
  info.width = f.width;
  info.height = f.height;
  info.components = f.count;
  info.precision = f.precision;
  switch (f.marker) {
    case kSOF0: info.process = JpegProcess::kBaseline; break;
    case kSOF1: info.process = JpegProcess::kExtended; break;
    case kSOF2: info.process = JpegProcess::kProgressive; break;
    case kSOF3: info.process = JpegProcess::kLossless; break;
    case 0xC9: case 0xCA: info.process = JpegProcess::kArithmetic; break;
    default: info.process = JpegProcess::kOther; break;
  }
  info.jfif_marker = st.jfif;
  info.adobe_marker = st.adobe;
  info.adobe_transform = st.adobe_transform;
  info.restart_interval = st.restart_interval;
  // Only differences count: three components that all use 2x1 are not subsampled.
  for (int i = 1; i < f.count; ++i)
    if (f.comp[i].h != f.comp[0].h || f.comp[i].v != f.comp[0].v) info.subsampled = true;
  // Lossless scans reuse these fields: ss selects the predictor and al is the point transform.
  if (info.process == JpegProcess::kLossless) {
    info.predictor = scan.ss;
    info.point_transform = scan.al;
  }
  if (f.count == 1) {
    info.colour = JpegColour::kGrey;
  } else if (f.count == 3) {
    // The order sets the precedence: a JFIF marker outweighs an Adobe one, which outweighs
    // component ids spelling RGB.
    const int a = f.comp[0].id, b = f.comp[1].id, c = f.comp[2].id;
    if (st.jfif) {
      info.colour = JpegColour::kYCbCr;
    } else if (st.adobe) {
      info.colour = st.adobe_transform == 0 ? JpegColour::kRGB : JpegColour::kYCbCr;
    } else if (a == 'R' && b == 'G' && c == 'B') {
      info.colour = JpegColour::kRGB;
    } else if (info.process == JpegProcess::kLossless) {
      // Lossless encoders store colour samples as they come, without a
      // transform and usually without markers saying so.
      info.colour = JpegColour::kRGB;
    } else {
      info.colour = JpegColour::kYCbCr;
    }
  } else {
    info.colour = JpegColour::kOther;
  }
  return {};
}

// Drops the buffered bits and searches onward for a restart marker, taking whichever number turns
// up. expected becomes the number after it, so RST7 gives 0. At another marker it stops with pos_
// on that marker and returns false, leaving expected as it was.
bool BitReader::Restart(int &expected) {
  acc_ = 0;
  bits_ = 0;
  padding_bits_ = 0;
  at_marker_ = false;
  size_t q = pos_;
  while (q + 1 < size_) {
    if (data_[q] != 0xFF) {
      ++q;
      continue;
    }
    size_t r = q + 1;
    while (r < size_ && data_[r] == 0xFF) ++r;
    if (r >= size_) break;
    uint8_t m = data_[r];
    if (m == 0x00) {
      q = r + 1;
      continue;
    }
    if (m >= kRST0 && m <= kRST7) {
      pos_ = r + 1;
      expected = (m - kRST0 + 1) & 7;
      return true;
    }
    pos_ = q;
    return false;
  }
  pos_ = size_;
  return false;
}

// Finds the end of the entropy-coded run without moving the reader. The result is the offset of
// the first FF of the next marker, restart markers included, or size_ if none follows.
size_t BitReader::SegmentEnd() {
  size_t q = pos_;
  while (q + 1 < size_) {
    if (data_[q] == 0xFF) {
      size_t r = q + 1;
      while (r < size_ && data_[r] == 0xFF) ++r;
      if (r < size_ && data_[r] != 0x00) return q;
      q = r + 1;
    } else {
      ++q;
    }
  }
  return size_;
}

}  // namespace vdicom::codecs::detail
