// Our JPEG decoder for what libjpeg-turbo (8-bit only on Debian) cannot
// read: the extended sequential DCT process with 12-bit samples (ISO 10918-1
// Annex F, Huffman coding) and the lossless process (Annex H), with every
// predictor, point transform, restart intervals, interleaved and
// non-interleaved scans.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/codecs/jpeg_internal.h"

namespace vdicom::codecs::detail {
namespace {

// Decodes a JPEG frame into 16-bit component planes and then interleaves them into the output
// bytes. DecodeOwn builds an OwnDecoder, whose Run walks the markers, lets ReadSegment fill the
// shared StreamState, allocates the planes at the first scan and hands each scan to the DCT or the
// lossless path. Tables and the restart interval are taken from that state as each scan starts,
// because segments between scans may change them. After the last marker Run requires that each
// component was covered by a scan, and only then upsamples, converts colour and writes out.
struct Plane {
  std::vector<uint16_t> samples;
  // Counted in samples and padded to whole MCUs, so they can exceed the component: a 12-bit
  // component 10 samples wide with h and hmax of 1 gets a stride of 16.
  uint32_t stride = 0, rows = 0;
  // Set when a scan has coded the component to its end. Run refuses the frame while one is false,
  // as the zero-filled samples would otherwise pass for image data.
  bool covered = false;
};

// 8x8 inverse DCT in floating point (A.3.3), separable.
class Idct {
 public:
  // The basis is orthonormal, with weight sqrt(1/8) for u = 0 and 1/2 for the rest. A lone DC
  // coefficient of 80 thus gives 80 / 8 = 10 in each sample of the block.
  Idct() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        basis_[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16.0);
  }
  // coef: natural order, dequantised. Writes level-shifted, clamped samples.
  void Run(const int32_t *coef, int precision, uint16_t *out, uint32_t stride) const {
    // Rows are transformed into tmp first and columns after, which takes at most 1024 products
    // instead of the 4096 of the direct double sum.
    double tmp[8][8];
    for (int v = 0; v < 8; ++v) {
      const int32_t *row = coef + 8 * v;
      // A row holding only its first coefficient is constant along x, so the inner sum can be left
      // out; quantisation leaves many such rows.
      bool zero = true;
      for (int u = 1; u < 8; ++u) zero = zero && row[u] == 0;
      for (int x = 0; x < 8; ++x) {
        double s = row[0] * basis_[0][x];
        if (!zero)
          for (int u = 1; u < 8; ++u) s += row[u] * basis_[u][x];
        tmp[v][x] = s;
      }
    }
    // Undoes the level shift: at 12 bits a result of 0 becomes 2048. The clamp to 0 .. 4095 is
    // needed because quantisation error can carry a sample past either end.
    const int32_t shift = 1 << (precision - 1);
    const int32_t top = (1 << precision) - 1;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v) s += tmp[v][x] * basis_[v][y];
        int32_t value = static_cast<int32_t>(std::lround(s)) + shift;
        out[y * stride + x] = static_cast<uint16_t>(value < 0 ? 0 : value > top ? top : value);
      }
    }
  }

 private:
  double basis_[8][8];
};

// Predictors of H.1.2.1 with Ra left, Rb above, Rc above-left, one
// specialisation each so the sample loop carries no per-sample switch.
// Predictor 6 as some encoders form it: Ra - Rc wrapped to 16 bits before
// the shift (JpegDecodeOptions::predictor6_wraps).
template <int kSv, bool kWrap6>
inline int32_t Predict(int32_t ra, int32_t rb, int32_t rc) {
  // The shifts round towards minus infinity, and the encoder must round the same way. With ra = 3,
  // rb = 4, rc = 7, predictor 5 gives 3 + (-3 >> 1) = 3 - 2 = 1.
  if constexpr (kSv == 1) return ra;
  else if constexpr (kSv == 2) return rb;
  else if constexpr (kSv == 3) return rc;
  else if constexpr (kSv == 4) return ra + rb - rc;
  else if constexpr (kSv == 5) return ra + ((rb - rc) >> 1);
  else if constexpr (kSv == 6) {
    // With ra = 40000 and rc = 0 the difference wraps to -25536 and adds -12768 to rb, where the
    // plain form adds 20000. The two agree as long as the difference fits a signed 16-bit number.
    if constexpr (kWrap6) return rb + (static_cast<int16_t>(static_cast<uint16_t>(ra - rc)) >> 1);
    else return rb + ((ra - rc) >> 1);
  } else return (ra + rb) >> 1;
}

// Lines y0 .. y1 - 1 of a single-component scan whose restart intervals
// (if any) begin on line starts. The first line is predicted from the left
// when `reset`, from its first sample `initial`; the others as H.1.2.1
// says. False on a code the table lacks.
template <int kSv, bool kWrap6>
bool LosslessLines(BitReader &br, const HuffmanDecoder &table, uint16_t *samples, uint32_t stride, uint32_t width,
                   uint32_t y0, uint32_t y1, bool reset, int32_t initial) {
  for (uint32_t y = y0; y < y1; ++y) {
    uint16_t *row = samples + static_cast<size_t>(y) * stride;
    int32_t d = br.DecodeDifference(table);
    if (d == BitReader::kBadDifference) return false;
    if (y == y0 && reset) {
      // The cast takes the sum modulo 2^16: a left sample of 65535 and a difference of 3 give 2.
      // Keeping the result in a local saves reading it back for the next prediction.
      int32_t left = static_cast<uint16_t>(initial + d);
      row[0] = static_cast<uint16_t>(left);
      for (uint32_t x = 1; x < width; ++x) {
        d = br.DecodeDifference(table);
        if (d == BitReader::kBadDifference) return false;
        left = static_cast<uint16_t>(left + d);
        row[x] = static_cast<uint16_t>(left);
      }
      continue;
    }
    // Needs a decoded line above, so a caller may pass `reset` as false only when y0 is at least
    // 1.
    const uint16_t *above = row - stride;
    // The first sample of a line has no left neighbour and takes the one above, whatever the
    // predictor.
    int32_t left = static_cast<uint16_t>(above[0] + d);
    row[0] = static_cast<uint16_t>(left);
    for (uint32_t x = 1; x < width; ++x) {
      d = br.DecodeDifference(table);
      if (d == BitReader::kBadDifference) return false;
      left = static_cast<uint16_t>(Predict<kSv, kWrap6>(left, above[x], above[x - 1]) + d);
      row[x] = static_cast<uint16_t>(left);
    }
  }
  return true;
}

using LinesFn = bool (*)(BitReader &, const HuffmanDecoder &, uint16_t *, uint32_t, uint32_t, uint32_t, uint32_t, bool,
                         int32_t);

// Settles predictor and wrapping once per scan. The default case stands for predictor 7, since
// DecodeLosslessScan refuses values outside 1 to 7 before it asks.
LinesFn LinesFor(int sv, bool wrap6) {
  switch (sv) {
    case 1: return LosslessLines<1, false>;
    case 2: return LosslessLines<2, false>;
    case 3: return LosslessLines<3, false>;
    case 4: return LosslessLines<4, false>;
    case 5: return LosslessLines<5, false>;
    case 6: return wrap6 ? LosslessLines<6, true> : LosslessLines<6, false>;
    default: return LosslessLines<7, false>;
  }
}

// Holds the state of one frame and serves one Run. The data and the options are borrowed, so both
// must outlive the object, as they do in DecodeOwn, where it is a local.
class OwnDecoder {
 public:
  OwnDecoder(const uint8_t *data, size_t size, const JpegDecodeOptions &options)
      : data_(data), size_(size), options_(options) {}

  Result Run(const JpegInfo &info, std::vector<uint8_t> &out, bool &converted);

 private:
  Result StartFrame(const JpegInfo &info);
  Result DecodeDctScan(const ScanHeader &scan, BitReader &br);
  Result DecodeLosslessScan(const ScanHeader &scan, BitReader &br);
  Result DecodeBlock(BitReader &br, const ScanHeader &scan, int i, int32_t &pred, Plane &plane,
                     uint32_t bx, uint32_t by);
  Result RestartOrFail(BitReader &br, int &expected);

  const uint8_t *data_;
  size_t size_;
  const JpegDecodeOptions &options_;
  // Built again from the stream by Run; the state that JpegDecode filled while reading the headers
  // is not passed on.
  StreamState st_;
  // Set from the frame marker before StartFrame, which sizes everything in units of one sample
  // when it is true and of 8 x 8 blocks when it is not.
  bool lossless_ = false;
  Plane planes_[4];
  uint32_t mcux_ = 0, mcuy_ = 0;
  Idct idct_;
};

Result OwnDecoder::StartFrame(const JpegInfo &info) {
  FrameHeader &f = st_.frame;
  // The header may give 0 rows and leave the height to a DNL marker or the caller's hint, so the
  // settled value replaces it before the component sizes are worked out.
  f.height = info.height;
  ComputeComponentSizes(f);
  const uint32_t unit = lossless_ ? 1 : 8;
  // Rounded up to whole MCUs: a DCT frame 100 wide with hmax 2 has MCUs 16 wide, and (100 + 15) /
  // 16 = 7 of them.
  mcux_ = (f.width + unit * f.hmax - 1) / (unit * f.hmax);
  mcuy_ = (f.height + unit * f.vmax - 1) / (unit * f.vmax);
  // Every sample (lossless) costs at least one bit and every DCT block at
  // least two: a header that promises more than the data can hold is
  // refused before anything is allocated.
  uint64_t units = 0;
  for (int i = 0; i < f.count; ++i) {
    const Component &c = f.comp[i];
    units += static_cast<uint64_t>((c.width + unit - 1) / unit) * ((c.height + unit - 1) / unit);
  }
  // For 1000 bytes this allows 8064 lossless samples or 4064 DCT blocks; the 64 is slack for very
  // small streams.
  const uint64_t capacity = static_cast<uint64_t>(size_) * (lossless_ ? 8 : 4) + 64;
  if (units > capacity)
    return FailF(Status::kTooLarge, "JPEG frame %ux%u cannot be held in %zu bytes of data", f.width,
                 f.height, size_);
  for (int i = 0; i < f.count; ++i) {
    Plane &p = planes_[i];
    // The padding gives interleaved scans room for the blocks or samples that fill the last MCU
    // beyond the component's edge. The lossless loop relies on it, as it writes those samples like
    // the others.
    p.stride = mcux_ * f.comp[i].h * unit;
    p.rows = mcuy_ * f.comp[i].v * unit;
    p.samples.assign(static_cast<size_t>(p.stride) * p.rows, 0);
  }
  return {};
}

// Called between two restart intervals. The caller must reset its own prediction state afterwards:
// the DC predictions of a DCT scan, or the reset position of a lossless one.
Result OwnDecoder::RestartOrFail(BitReader &br, int &expected) {
  if (br.Overrun()) return Fail(Status::kTruncated, "JPEG entropy-coded data ends inside a restart interval");
  if (!br.Restart(expected)) return Fail(Status::kTruncated, "JPEG restart marker missing");
  return {};
}

// Decodes one block and writes its samples at block column bx and row by. The index i counts
// within the scan, so it selects the Huffman tables directly but reaches the component only
// through scan.comp[i]. pred carries the DC value of the component's previous block, before
// dequantisation, and is updated here.
Result OwnDecoder::DecodeBlock(BitReader &br, const ScanHeader &scan, int i, int32_t &pred,
                               Plane &plane, uint32_t bx, uint32_t by) {
  const Component &c = st_.frame.comp[scan.comp[i]];
  const uint16_t *q = st_.quant[c.quant];
  const HuffmanDecoder &dc = st_.dc[scan.dc_table[i]];
  const HuffmanDecoder &ac = st_.ac[scan.ac_table[i]];
  int32_t coef[64] = {};
  int s = br.DecodeHuffman(dc);
  if (s < 0 || s > 16) return Fail(br.Overrun() ? Status::kTruncated : Status::kCorrupt, "JPEG bad DC code");
  // The category s is the number of raw bits that follow, and a leading 0 bit marks a negative
  // value: with s = 3, 101 is 5 and 010 is -5. Category 0 has no bits and leaves the prediction as
  // it is.
  if (s) pred += Extend(br.Get(s), s);
  coef[0] = pred * q[0];
  for (int k = 1; k < 64;) {
    int rs = br.DecodeHuffman(ac);
    if (rs < 0) return Fail(br.Overrun() ? Status::kTruncated : Status::kCorrupt, "JPEG bad AC code");
    // The high four bits count zeros to skip and the low four give the size of the next value:
    // 0x32 skips three coefficients and reads two bits. With size 0, 0xF0 skips sixteen and the
    // rest end the block.
    int r = rs >> 4, size = rs & 15;
    if (size == 0) {
      if (r != 15) break;
      k += 16;
      continue;
    }
    k += r;
    // Must come after the run is added and before k is used as an index: k = 60 with a run of 5
    // would reach 65.
    if (k > 63) return Fail(Status::kCorrupt, "JPEG AC coefficients run past the block");
    coef[kZigzag[k]] = Extend(br.Get(size), size) * q[kZigzag[k]];
    ++k;
  }
  // The bits of a block are read even if it lies outside the plane, since the next block starts
  // where they end; only the writing is skipped.
  if (bx * 8 < plane.stride && by * 8 < plane.rows)
    idct_.Run(coef, st_.frame.precision, &plane.samples[static_cast<size_t>(by) * 8 * plane.stride + bx * 8],
              plane.stride);
  return {};
}

Result OwnDecoder::DecodeDctScan(const ScanHeader &scan, BitReader &br) {
  // Ss, Se, Ah and Al mean nothing to a sequential scan; some encoders
  // write 0 for Se, and readers (libjpeg among them) go on with a warning.
  const FrameHeader &f = st_.frame;
  // Tables may be defined as late as just before the scan that uses them, so they are tested at
  // each scan, before its first bit is read.
  for (int i = 0; i < scan.count; ++i) {
    if (!st_.dc[scan.dc_table[i]].valid || !st_.ac[scan.ac_table[i]].valid)
      return Fail(Status::kCorrupt, "JPEG scan uses an undefined Huffman table");
    if (!st_.quant_present[f.comp[scan.comp[i]].quant])
      return Fail(Status::kCorrupt, "JPEG component uses an undefined quantisation table");
  }
  int32_t pred[4] = {};
  int expected_rst = 0;
  const uint32_t ri = st_.restart_interval;
  // A scan of one component is not interleaved: its MCU is a single block, and padding blocks are
  // not coded. A component 20 wide with h and hmax of 2 has 3 blocks a row here, but 4 in an
  // interleaved scan.
  if (scan.count == 1) {
    const int ci = scan.comp[0];
    const Component &c = f.comp[ci];
    const uint32_t bw = (c.width + 7) / 8, bh = (c.height + 7) / 8;
    uint64_t n = 0, total = static_cast<uint64_t>(bw) * bh;
    for (uint32_t by = 0; by < bh; ++by)
      for (uint32_t bx = 0; bx < bw; ++bx, ++n) {
        // Markers stand between intervals only. With ri = 4 one is expected before blocks 4, 8 and
        // so on, none before block 0 and none after the last.
        if (ri && n && n % ri == 0) {
          Result r = RestartOrFail(br, expected_rst);
          if (!r) return r;
          pred[0] = 0;
        }
        Result r = DecodeBlock(br, scan, 0, pred[0], planes_[ci], bx, by);
        if (!r) return r;
      }
    (void)total;
  } else {
    uint64_t n = 0;
    for (uint32_t my = 0; my < mcuy_; ++my)
      for (uint32_t mx = 0; mx < mcux_; ++mx, ++n) {
        if (ri && n && n % ri == 0) {
          Result r = RestartOrFail(br, expected_rst);
          if (!r) return r;
          // Each component's DC prediction starts again from 0, which lets an interval be decoded
          // without the ones before it.
          std::memset(pred, 0, sizeof pred);
        }
        for (int i = 0; i < scan.count; ++i) {
          const Component &c = f.comp[scan.comp[i]];
          for (int v = 0; v < c.v; ++v)
            for (int h = 0; h < c.h; ++h) {
              // Blocks of one component come left to right, then top to bottom, inside the MCU:
              // with h = 2, MCU 3 of a row holds block columns 6 and 7.
              Result r = DecodeBlock(br, scan, i, pred[i], planes_[scan.comp[i]], mx * c.h + h, my * c.v + v);
              if (!r) return r;
            }
        }
      }
  }
  // The last interval has no restart after it to check for an overrun, so it is checked here
  // before the planes count as covered.
  if (br.Overrun()) return Fail(Status::kTruncated, "JPEG entropy-coded data ends before the scan is complete");
  for (int i = 0; i < scan.count; ++i) planes_[scan.comp[i]].covered = true;
  return {};
}

Result OwnDecoder::DecodeLosslessScan(const ScanHeader &scan, BitReader &br) {
  const FrameHeader &f = st_.frame;
  const int sv = scan.ss, pt = scan.al;
  // Lossless scans reuse Ss for the predictor and Al for the point transform. Value 0 means no
  // prediction and belongs to hierarchical streams.
  if (sv < 1 || sv > 7) return FailF(Status::kCorrupt, "JPEG lossless predictor %d", sv);
  if (pt >= f.precision) return FailF(Status::kCorrupt, "JPEG lossless point transform %d", pt);
  for (int i = 0; i < scan.count; ++i)
    if (!st_.dc[scan.dc_table[i]].valid) return Fail(Status::kCorrupt, "JPEG scan uses an undefined Huffman table");
  // Half the range that remains after the point transform: 12 bits with a transform of 2 give 1 <<
  // 9 = 512. The check on pt above keeps the shift count from going negative.
  const int32_t initial = 1 << (f.precision - pt - 1);
  const uint32_t ri = st_.restart_interval;
  uint32_t reset_row[4] = {}, reset_col[4] = {};
  int expected_rst = 0;

  // H.1.2.1: the first line of the scan and of each restart interval is
  // predicted from the left (its first sample from 2^(P-Pt-1)); the first
  // sample of every other line from above. Sums are formed in 32 bits and
  // the result taken modulo 2^16 (H.1.2.2), which also reads the streams of
  // encoders whose 16-bit predictions wrapped.
  auto sample = [&](int i, uint32_t x, uint32_t y) -> Result {
    const int ci = scan.comp[i];
    Plane &p = planes_[ci];
    // Neighbours are read back from the plane itself, so samples must be decoded in scan order and
    // keep their reduced values until the scan is over.
    uint16_t *row = &p.samples[static_cast<size_t>(y) * p.stride];
    int32_t pred;
    if (y == reset_row[i]) {
      // After a restart in mid-line the rest of that line is predicted from the left; the chosen
      // predictor takes over on the next line.
      pred = x == reset_col[i] ? initial : row[x - 1];
    } else {
      const uint16_t *above = row - p.stride;
      if (x == 0) {
        pred = above[0];
      } else {
      const int32_t ra = row[x - 1], rb = above[x], rc = above[x - 1];
      switch (sv) {
        case 1: pred = ra; break;
        case 2: pred = rb; break;
        case 3: pred = rc; break;
        case 4: pred = ra + rb - rc; break;
        case 5: pred = ra + ((rb - rc) >> 1); break;
        case 6:
          pred = options_.predictor6_wraps ? rb + (static_cast<int16_t>(static_cast<uint16_t>(ra - rc)) >> 1)
                                           : rb + ((ra - rc) >> 1);
          break;
        default: pred = (ra + rb) >> 1; break;
      }
      }
    }
    int s = br.DecodeHuffman(st_.dc[scan.dc_table[i]]);
    int32_t diff;
    if (s == 0) {
      diff = 0;
    } else if (s > 0 && s < 16) {
      diff = Extend(br.Get(s), s);
    } else if (s == 16) {
      // Category 16 carries no extra bits. Modulo 2^16, 32768 and -32768 are the same, so no sign
      // is needed.
      diff = 32768;
    } else {
      return Fail(br.Overrun() ? Status::kTruncated : Status::kCorrupt, "JPEG bad lossless difference code");
    }
    row[x] = static_cast<uint16_t>((pred + diff) & 0xFFFF);
    return {};
  };

  // The width test keeps the remainder from dividing by zero. At width 512 an interval of 1024
  // qualifies, with two lines each, while 500 goes through the sample-by-sample loop below.
  if (scan.count == 1 && f.comp[scan.comp[0]].width && (ri == 0 || ri % f.comp[scan.comp[0]].width == 0)) {
    // The common case: one component, restarts (if any) on line starts.
    const Component &c = f.comp[scan.comp[0]];
    Plane &p = planes_[scan.comp[0]];
    const HuffmanDecoder &table = st_.dc[scan.dc_table[0]];
    const LinesFn lines = LinesFor(sv, options_.predictor6_wraps);
    // Lines per interval, or the whole component without restarts. The last interval may be
    // shorter: 10 lines at 4 per interval decode as 4, 4 and 2.
    const uint32_t per = ri ? ri / c.width : c.height;
    for (uint32_t y = 0; y < c.height; y += per) {
      if (y) {
        Result r = RestartOrFail(br, expected_rst);
        if (!r) return r;
      }
      if (!lines(br, table, p.samples.data(), p.stride, c.width, y, std::min(c.height, y + per), true, initial))
        return Fail(br.Overrun() ? Status::kTruncated : Status::kCorrupt, "JPEG bad lossless difference code");
    }
  } else if (scan.count == 1) {
    const Component &c = f.comp[scan.comp[0]];
    uint64_t n = 0;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x, ++n) {
        if (ri && n && n % ri == 0) {
          Result r = RestartOrFail(br, expected_rst);
          if (!r) return r;
          reset_row[0] = y;
          reset_col[0] = x;
        }
        Result r = sample(0, x, y);
        if (!r) return r;
      }
  } else {
    uint64_t n = 0;
    for (uint32_t my = 0; my < mcuy_; ++my)
      for (uint32_t mx = 0; mx < mcux_; ++mx, ++n) {
        if (ri && n && n % ri == 0) {
          Result r = RestartOrFail(br, expected_rst);
          if (!r) return r;
          for (int i = 0; i < scan.count; ++i) {
            // Components can differ in sampling, so the reset position is kept for each one in its
            // own sample grid.
            reset_row[i] = my * f.comp[scan.comp[i]].v;
            reset_col[i] = mx * f.comp[scan.comp[i]].h;
          }
        }
        for (int i = 0; i < scan.count; ++i) {
          const Component &c = f.comp[scan.comp[i]];
          for (int v = 0; v < c.v; ++v)
            for (int h = 0; h < c.h; ++h) {
              Result r = sample(i, mx * c.h + h, my * c.v + v);
              if (!r) return r;
            }
        }
      }
  }
  if (br.Overrun()) return Fail(Status::kTruncated, "JPEG entropy-coded data ends before the scan is complete");
  for (int i = 0; i < scan.count; ++i) {
    planes_[scan.comp[i]].covered = true;
    // Undone only now because the prediction works on the reduced values; shifting samples during
    // the scan would spoil the neighbours of later ones.
    if (pt) {
      for (uint16_t &v : planes_[scan.comp[i]].samples) v = static_cast<uint16_t>(v << pt);
    }
  }
  return {};
}

Result OwnDecoder::Run(const JpegInfo &info, std::vector<uint8_t> &out, bool &converted) {
  converted = false;
  MarkerReader reader(data_, size_);
  reader.set_pos(2);
  bool started = false;
  uint8_t marker = 0;
  while (reader.NextMarker(marker)) {
    if (marker == kEOI) break;
    ScanHeader scan;
    Result r = reader.ReadSegment(marker, st_, &scan);
    if (!r) return r;
    // DHT, JPG and DAC lie inside the range of the frame markers and must be left out.
    if (marker >= 0xC0 && marker <= 0xCF && marker != kDHT && marker != kJPG && marker != kDAC) {
      if (marker != kSOF0 && marker != kSOF1 && marker != kSOF3)
        return Fail(Status::kUnsupported, "JPEG process not supported by the built-in decoder");
      lossless_ = marker == kSOF3;
    }
    if (marker != kSOS) continue;
    // Done once only: a second call would fill the planes with zeros and lose the components that
    // earlier scans decoded.
    if (!started) {
      r = StartFrame(info);
      if (!r) return r;
      started = true;
    }
    BitReader br(data_, size_, reader.pos());
    r = lossless_ ? DecodeLosslessScan(scan, br) : DecodeDctScan(scan, br);
    if (!r) return r;
    // Marker reading resumes where the entropy-coded data ended, which is how the further scans of
    // a non-interleaved frame are found.
    reader.set_pos(br.SegmentEnd());
  }
  const FrameHeader &f = st_.frame;
  if (!started) return Fail(Status::kTruncated, "JPEG stream has no scan");
  // A stream without EOI is accepted as long as no component is missing.
  for (int i = 0; i < f.count; ++i)
    if (!planes_[i].covered) return Fail(Status::kTruncated, "JPEG stream ends before every component was coded");

  const int bps = f.precision <= 8 ? 1 : 2;
  const size_t pixels = static_cast<size_t>(f.width) * f.height;
  out.resize(pixels * f.count * bps);
  const bool to_rgb = !lossless_ && f.count == 3 &&
                      (options_.colour == JpegColourConversion::kAlways ||
                       (options_.colour == JpegColourConversion::kAsSignalled && info.colour == JpegColour::kYCbCr));
  // The direct copy below changes no values and does no upsampling, so it is ruled out by a colour
  // conversion or by a component below full resolution.
  bool full = !to_rgb;
  for (int i = 0; i < f.count; ++i) full = full && f.comp[i].h == f.hmax && f.comp[i].v == f.vmax;
  if (full) {
    // Every component at full resolution: interleaved as they stand.
    uint8_t *o = out.data();
    for (uint32_t y = 0; y < f.height; ++y) {
      if (f.count == 1) {
        const uint16_t *row = &planes_[0].samples[static_cast<size_t>(y) * planes_[0].stride];
        if (bps == 1) {
          for (uint32_t x = 0; x < f.width; ++x) o[x] = static_cast<uint8_t>(row[x]);
        } else {
          for (uint32_t x = 0; x < f.width; ++x) {
            // Written byte by byte, low byte first, so the output does not depend on the host's
            // byte order.
            o[2 * x] = static_cast<uint8_t>(row[x]);
            o[2 * x + 1] = static_cast<uint8_t>(row[x] >> 8);
          }
        }
        o += static_cast<size_t>(f.width) * bps;
        continue;
      }
      const uint16_t *rows[4];
      for (int i = 0; i < f.count; ++i) rows[i] = &planes_[i].samples[static_cast<size_t>(y) * planes_[i].stride];
      for (uint32_t x = 0; x < f.width; ++x)
        for (int i = 0; i < f.count; ++i) {
          *o++ = static_cast<uint8_t>(rows[i][x]);
          if (bps == 2) *o++ = static_cast<uint8_t>(rows[i][x] >> 8);
        }
    }
    return {};
  }
  const int32_t top = f.precision >= 16 ? 0xFFFF : (1 << f.precision) - 1;
  const double centre = 1 << (f.precision - 1);
  uint8_t *o = out.data();
  for (uint32_t y = 0; y < f.height; ++y) {
    const uint16_t *rows[4];
    uint32_t xnum[4];
    for (int i = 0; i < f.count; ++i) {
      const Component &c = f.comp[i];
      rows[i] = &planes_[i].samples[static_cast<size_t>(y * c.v / f.vmax) * planes_[i].stride];
      xnum[i] = static_cast<uint32_t>(c.h);
    }
    for (uint32_t x = 0; x < f.width; ++x) {
      int32_t v[4] = {};
      for (int i = 0; i < f.count; ++i) v[i] = rows[i][x * xnum[i] / f.hmax];
      if (to_rgb) {
        const double yy = v[0], cb = v[1] - centre, cr = v[2] - centre;
        // Full-range YCbCr. At 12 bits the centre is 2048, so Y = 2000 with Cr = 2148 gives red
        // 2000 + 140.2, rounded to 2140. Valid YCbCr triples can lie outside the RGB cube, hence
        // the clamp.
        const double rgb[3] = {yy + 1.402 * cr, yy - 0.344136 * cb - 0.714136 * cr, yy + 1.772 * cb};
        for (int i = 0; i < 3; ++i) {
          int32_t t = static_cast<int32_t>(std::lround(rgb[i]));
          v[i] = t < 0 ? 0 : t > top ? top : t;
        }
      }
      for (int i = 0; i < f.count; ++i) {
        if (bps == 1) {
          *o++ = static_cast<uint8_t>(v[i]);
        } else {
          *o++ = static_cast<uint8_t>(v[i]);
          *o++ = static_cast<uint8_t>(v[i] >> 8);
        }
      }
    }
  }
  converted = to_rgb;
  return {};
}

}  // namespace

// `info` must come from a header pass over the same data: Run takes the height and the colour from
// it and reads the rest from the stream again.
Result DecodeOwn(const uint8_t *data, size_t size, const JpegDecodeOptions &options, const JpegInfo &info,
                 std::vector<uint8_t> &out, bool &converted_to_rgb) {
  OwnDecoder decoder(data, size, options);
  return decoder.Run(info, out, converted_to_rgb);
}

}  // namespace vdicom::codecs::detail
