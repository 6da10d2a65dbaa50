// Our JPEG encoders: the extended sequential DCT process at 12-bit
// precision (ISO 10918-1 Annex F) and the lossless process (Annex H), both
// with Huffman tables fitted to the image (K.2): the example tables of
// Annex K do not cover the difference categories of 12 and 16-bit samples.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/codecs/jpeg_internal.h"

namespace vdicom::codecs::detail {
namespace {

// Annex K.1 example tables, natural order.
const uint8_t kLuminanceQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Serves Cb and Cr after a colour conversion. Grey images and the three components of unconverted
// RGB use the luminance table.
const uint8_t kChrominanceQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The index counts samples, not pixels or bytes: component c of pixel (x, y) is at (y * width + x)
// * components + c. Two-byte samples are joined low byte first whatever the host's order.
uint32_t ReadSample(const RawImage &image, size_t index) {
  if (image.BytesPerSample() == 1) return image.data[index];
  return static_cast<uint32_t>(image.data[2 * index]) | static_cast<uint32_t>(image.data[2 * index + 1]) << 8;
}

void PutSof(std::vector<uint8_t> &out, uint8_t marker, int precision, const RawImage &image,
            const int *ids, const int *h, const int *quant) {
  PutMarker(out, marker);
  // The length includes its own two bytes, so three components give 8 + 9 = 17.
  PutU16(out, 8 + 3 * image.components);
  out.push_back(static_cast<uint8_t>(precision));
  PutU16(out, image.height);
  PutU16(out, image.width);
  out.push_back(static_cast<uint8_t>(image.components));
  for (int i = 0; i < image.components; ++i) {
    out.push_back(static_cast<uint8_t>(ids[i]));
    // The horizontal factor goes in the high four bits and the vertical one, 1 throughout, in the
    // low four: 0x21 for luminance with 4:2:2 subsampling.
    out.push_back(static_cast<uint8_t>(h[i] << 4 | 1));
    out.push_back(static_cast<uint8_t>(quant[i]));
  }
}

// Tells readers that the three components are stored as RGB, where many would otherwise take them
// for YCbCr and convert.
void PutAdobeRgb(std::vector<uint8_t> &out) {
  static const uint8_t kAdobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
  PutMarker(out, kAPP14);
  PutU16(out, 2 + sizeof kAdobe);
  out.insert(out.end(), kAdobe, kAdobe + sizeof kAdobe);
}

void PutRestart(std::vector<uint8_t> &out, BitWriter &bw, int &next) {
  // A marker has to start on a byte boundary, so the pending bits are written out first. The
  // number then runs from 0 to 7 and starts over.
  bw.Flush();
  PutMarker(out, static_cast<uint8_t>(kRST0 + next));
  next = (next + 1) & 7;
}

Result CheckImage(const RawImage &image, int max_components) {
  if (!image.data && image.size) return Fail(Status::kBadParameter, "no image data");
  // The frame header stores both sides in 16 bits, which sets the upper limit.
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
    return Fail(Status::kBadParameter, "JPEG images are 1 to 65535 pixels on a side");
  if (image.components < 1 || image.components > max_components)
    return FailF(Status::kBadParameter, "JPEG encoding of %d components is not offered", image.components);
  if (image.size < image.ExpectedSize()) return Fail(Status::kBadParameter, "image data shorter than its size");
  return {};
}

// ---------------------------------------------------------------- DCT 12-bit

class Fdct {
 public:
  // The same basis as the decoder's Idct, which makes the two transforms inverses of each other up
  // to rounding. A flat block of 10 gives a DC coefficient of 64 * 10 / 8 = 80.
  Fdct() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        basis_[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16.0);
  }
  // in: level-shifted samples, row-major; out: coefficients, natural order.
  void Run(const double *in, double *out) const {
    double tmp[8][8];
    // Rows first, then columns of the result; the decoder's transform splits in the same way.
    for (int y = 0; y < 8; ++y)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int x = 0; x < 8; ++x) s += in[8 * y + x] * basis_[u][x];
        tmp[y][u] = s;
      }
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int y = 0; y < 8; ++y) s += tmp[y][u] * basis_[v][y];
        out[8 * v + u] = s;
      }
  }

 private:
  double basis_[8][8];
};

struct CoefficientBlock {
  int16_t zz[64];  // quantised, zig-zag order
};

}  // namespace

// Keeps the quantised blocks of the whole frame in memory, because the Huffman tables precede the
// coded data in the stream yet depend on all of it. The stages are planes, blocks, symbol counts,
// tables and finally the stream.
Result EncodeExtended12(const RawImage &image, const JpegEncodeOptions &options, std::vector<uint8_t> &out) {
  Result r = CheckImage(image, 3);
  if (!r) return r;
  // CheckImage lets 1 to 3 components through, so 2 has to be refused separately.
  if (image.components == 2) return Fail(Status::kBadParameter, "JPEG encoding of 2 components is not offered");
  if (image.bits < 2 || image.bits > 12)
    return Fail(Status::kBadParameter, "extended JPEG takes samples of 2 to 12 bits");
  // Out-of-range values are clamped, not refused; the lower bound also keeps the division by
  // quality below from dividing by zero.
  const int quality = options.quality < 1 ? 1 : options.quality > 100 ? 100 : options.quality;
  const int ncomp = image.components;
  const bool ycbcr = ncomp == 3 && options.rgb_to_ycbcr;
  const bool sub = ycbcr && options.subsample_422;
  const int h[3] = {sub ? 2 : 1, 1, 1};
  const int hmax = h[0];
  const uint32_t mcux = (image.width + 8 * hmax - 1) / (8 * hmax);
  const uint32_t mcuy = (image.height + 7) / 8;

  // Quantisation tables scaled as the IJG library scales them; 16-bit
  // entries where the scale needs them (B.2.4.1, Pq = 1).
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  uint16_t quant[2][64];
  bool wide[2] = {false, false};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 64; ++k) {
      int32_t q = ((t ? kChrominanceQuant : kLuminanceQuant)[k] * scale + 50) / 100;
      // Quality 100 gives a scale of 0, and without the lower bound the coefficients would be
      // divided by 0. At quality 1 an entry of 16 becomes 800, which needs the 16-bit form.
      q = q < 1 ? 1 : q > 32767 ? 32767 : q;
      quant[t][k] = static_cast<uint16_t>(q);
      if (q > 255) wide[t] = true;
    }
  // YCbCr gets a second table for chroma. Otherwise tables - 1 is 0 and the components share table
  // 0.
  const int tables = ncomp == 3 && ycbcr ? 2 : 1;
  const int comp_table[3] = {0, tables - 1, tables - 1};

  // Component planes, level-shifted, padded to whole MCUs by repeating the
  // last column and row.
  const int mask = (1 << image.bits) - 1;
  // Samples of fewer bits are coded at 12-bit precision as they are: the
  // frame keeps its pixel values, and Bits Stored tells their range.
  std::vector<double> planes[3];
  uint32_t pw[3], ph[3];
  for (int c = 0; c < ncomp; ++c) {
    pw[c] = mcux * h[c] * 8;
    ph[c] = mcuy * 8;
    planes[c].resize(static_cast<size_t>(pw[c]) * ph[c]);
  }
  for (uint32_t y = 0; y < ph[0]; ++y) {
    const uint32_t sy = y < image.height ? y : image.height - 1;
    for (uint32_t x = 0; x < pw[0]; ++x) {
      const uint32_t sx = x < image.width ? x : image.width - 1;
      const size_t base = (static_cast<size_t>(sy) * image.width + sx) * ncomp;
      double v[3];
      // Bits above the declared depth are masked off, so they cannot push a sample out of the
      // 12-bit range.
      for (int c = 0; c < ncomp; ++c) v[c] = static_cast<double>(ReadSample(image, base + c) & mask);
      if (ycbcr) {
        const double red = v[0], green = v[1], blue = v[2];
        v[0] = 0.299 * red + 0.587 * green + 0.114 * blue;
        v[1] = -0.168736 * red - 0.331264 * green + 0.5 * blue + 2048;
        v[2] = 0.5 * red - 0.418688 * green - 0.081312 * blue + 2048;
      }
      // The shift is 2048 whatever the image's own depth, to match the 12-bit precision written in
      // the frame header: an 8-bit sample of 0 becomes -2048.
      planes[0][static_cast<size_t>(y) * pw[0] + x] = std::round(v[0]) - 2048;
      // Subsampled chroma planes are only half as wide as the luminance plane, so x does not fit
      // them; they are filled in a pass of their own.
      if (!sub)
        for (int c = 1; c < ncomp; ++c) planes[c][static_cast<size_t>(y) * pw[c] + x] = std::round(v[c]) - 2048;
    }
  }
  if (sub) {
    // Each chroma sample is the mean of a horizontal pair (centred, so it is
    // already level-shifted).
    for (int c = 1; c < 3; ++c)
      for (uint32_t y = 0; y < ph[c]; ++y) {
        const uint32_t sy = y < image.height ? y : image.height - 1;
        for (uint32_t cx = 0; cx < pw[c]; ++cx) {
          double sum = 0;
          for (int k = 0; k < 2; ++k) {
            // Chroma column 3 averages image columns 6 and 7. In an image 7 wide both fall on
            // column 6, so the last column counts twice.
            uint32_t sx = 2 * cx + k;
            if (sx >= image.width) sx = image.width - 1;
            const size_t base = (static_cast<size_t>(sy) * image.width + sx) * 3;
            const double red = ReadSample(image, base) & mask;
            const double green = ReadSample(image, base + 1) & mask;
            const double blue = ReadSample(image, base + 2) & mask;
            sum += c == 1 ? -0.168736 * red - 0.331264 * green + 0.5 * blue
                          : 0.5 * red - 0.418688 * green - 0.081312 * blue;
          }
          planes[c][static_cast<size_t>(y) * pw[c] + cx] = std::round(sum / 2);
        }
      }
  }

  // Transform and quantise every block in MCU order.
  std::vector<CoefficientBlock> blocks;
  // Blocks in one MCU: 2 + 1 + 1 = 4 with subsampling, 3 without it, 1 for grey.
  blocks.reserve(static_cast<size_t>(mcux) * mcuy * (h[0] + (ncomp - 1)));
  std::vector<int> block_comp;
  Fdct fdct;
  for (uint32_t my = 0; my < mcuy; ++my)
    for (uint32_t mx = 0; mx < mcux; ++mx)
      for (int c = 0; c < ncomp; ++c)
        for (int bx = 0; bx < h[c]; ++bx) {
          double in[64], coef[64];
          const uint32_t x0 = (mx * h[c] + bx) * 8, y0 = my * 8;
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) in[8 * y + x] = planes[c][static_cast<size_t>(y0 + y) * pw[c] + x0 + x];
          fdct.Run(in, coef);
          CoefficientBlock b;
          const uint16_t *q = quant[comp_table[c]];
          for (int k = 0; k < 64; ++k) {
            const int n = kZigzag[k];
            // Coefficients and divisors are in natural order, while the block is stored in the
            // zig-zag order in which it is coded.
            long v = std::lround(coef[n] / q[n]);
            // 16383 is the largest magnitude of category 14, and 32767 keeps the DC value inside
            // the int16_t that stores it.
            const long limit = k == 0 ? 32767 : 16383;
            b.zz[k] = static_cast<int16_t>(v < -limit ? -limit : v > limit ? limit : v);
          }
          blocks.push_back(b);
          block_comp.push_back(c);
        }

  // Two passes over the blocks: count symbols, then write them.
  const uint32_t ri = options.restart_interval;
  const size_t blocks_per_mcu = static_cast<size_t>(h[0]) + (ncomp - 1);
  // Both passes go through this one function, so each symbol the second pass writes was counted by
  // the first and has a code. A change to the symbols belongs here, not in the callbacks.
  auto walk = [&](auto &&emit_dc, auto &&emit_ac, auto &&on_restart) {
    int32_t pred[3] = {};
    for (size_t i = 0; i < blocks.size(); ++i) {
      const size_t mcu = i / blocks_per_mcu;
      // Intervals are counted in MCUs, so a restart is allowed only at the first block of one;
      // blocks_per_mcu turns the block index into an MCU index.
      if (ri && mcu && i % blocks_per_mcu == 0 && mcu % ri == 0) {
        on_restart();
        std::memset(pred, 0, sizeof pred);
      }
      const int c = block_comp[i];
      const int t = comp_table[c];
      const int16_t *zz = blocks[i].zz;
      // The prediction is kept for each component, as blocks of different components alternate
      // within an MCU.
      const int32_t diff = zz[0] - pred[c];
      pred[c] = zz[0];
      const int s = Category(diff);
      emit_dc(t, s, diff);
      int run = 0;
      for (int k = 1; k < 64; ++k) {
        if (zz[k] == 0) {
          ++run;
          continue;
        }
        // A symbol can hold a run of at most 15, so longer ones are split: 20 zeros before a value
        // give one 0xF0 for sixteen and leave a run of 4. Zeros at the end of a block never come
        // here.
        while (run > 15) {
          emit_ac(t, 0xF0, 0, 0);
          run -= 16;
        }
        const int size = Category(zz[k]);
        // A run of 4 before the value -5, which is of size 3, gives the symbol 0x43.
        emit_ac(t, run << 4 | size, size, zz[k]);
        run = 0;
      }
      // Written only when zeros remain at the end. If coefficient 63 is not zero the block is
      // complete, and a reader stops there without a symbol.
      if (run) emit_ac(t, 0x00, 0, 0);
    }
  };
  uint32_t dc_freq[2][256] = {}, ac_freq[2][256] = {};
  // The restart callback is empty because markers need no codes. The walk still clears its
  // predictions at the same places, so the counted DC categories match those written later.
  walk([&](int t, int s, int32_t) { ++dc_freq[t][s]; }, [&](int t, int rs, int, int32_t) { ++ac_freq[t][rs]; },
       [] {});
  HuffmanSpec dc_spec[2], ac_spec[2];
  HuffmanEncoder dc_enc[2], ac_enc[2];
  for (int t = 0; t < tables; ++t) {
    // Gives the end-of-block symbol a code even if no block in the frame needed one.
    if (!ac_freq[t][0]) ac_freq[t][0] = 1;
    BuildOptimalHuffman(dc_freq[t], dc_spec[t]);
    BuildOptimalHuffman(ac_freq[t], ac_spec[t]);
    dc_enc[t].Build(dc_spec[t]);
    ac_enc[t].Build(ac_spec[t]);
  }

  out.clear();
  out.reserve(image.size / 4 + 1024);
  PutMarker(out, kSOI);
  if (ncomp == 3 && !ycbcr) PutAdobeRgb(out);
  for (int t = 0; t < tables; ++t) {
    PutMarker(out, kDQT);
    PutU16(out, 2 + 1 + 64 * (wide[t] ? 2 : 1));
    out.push_back(static_cast<uint8_t>((wide[t] ? 0x10 : 0x00) | t));
    for (int k = 0; k < 64; ++k) {
      // The segment lists its entries in zig-zag order, so the natural-order table is read through
      // kZigzag. Wide entries go high byte first.
      const uint16_t q = quant[t][kZigzag[k]];
      if (wide[t]) out.push_back(static_cast<uint8_t>(q >> 8));
      out.push_back(static_cast<uint8_t>(q));
    }
  }
  // Unconverted RGB is signalled twice, by these letters as component ids and by the Adobe marker,
  // for readers that look at only one of them.
  const int rgb_ids[3] = {'R', 'G', 'B'}, plain_ids[3] = {1, 2, 3};
  PutSof(out, kSOF1, 12, image, ycbcr || ncomp == 1 ? plain_ids : rgb_ids, h, comp_table);
  for (int t = 0; t < tables; ++t) {
    PutDht(out, 0, t, dc_spec[t]);
    PutDht(out, 1, t, ac_spec[t]);
  }
  if (ri) {
    PutMarker(out, kDRI);
    PutU16(out, 4);
    PutU16(out, ri);
  }
  PutMarker(out, kSOS);
  PutU16(out, 6 + 2 * ncomp);
  out.push_back(static_cast<uint8_t>(ncomp));
  for (int c = 0; c < ncomp; ++c) {
    out.push_back(static_cast<uint8_t>(ycbcr || ncomp == 1 ? plain_ids[c] : rgb_ids[c]));
    out.push_back(static_cast<uint8_t>(comp_table[c] << 4 | comp_table[c]));
  }
  // A sequential scan covers coefficients 0 to 63 in one go, with no successive approximation.
  out.push_back(0);
  out.push_back(63);
  out.push_back(0);
  BitWriter bw(out);
  int next_rst = 0;
  walk(
      [&](int t, int s, int32_t diff) {
        bw.Put(dc_enc[t].code[s], dc_enc[t].length[s]);
        // A negative value is sent as the low s bits of value - 1: for -5 with s = 3 these are the
        // low bits of -6, 010, which the decoder's Extend turns back into -5.
        if (s) bw.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), s);
      },
      [&](int t, int rs, int size, int32_t value) {
        bw.Put(ac_enc[t].code[rs], ac_enc[t].length[rs]);
        if (size) bw.Put(static_cast<uint32_t>(value < 0 ? value - 1 : value), size);
      },
      [&] { PutRestart(out, bw, next_rst); });
  // The last partial byte has to be completed before EOI can follow on a byte boundary.
  bw.Flush();
  PutMarker(out, kEOI);
  return {};
}

// ---------------------------------------------------------------- lossless

Result EncodeLossless(const RawImage &image, const JpegEncodeOptions &options, std::vector<uint8_t> &out) {
  Result r = CheckImage(image, 4);
  if (!r) return r;
  if (image.bits < 2 || image.bits > 16)
    return Fail(Status::kBadParameter, "lossless JPEG takes samples of 2 to 16 bits");
  const int sv = options.predictor, pt = options.point_transform;
  if (sv < 1 || sv > 7) return Fail(Status::kBadParameter, "lossless JPEG predictor must be 1 to 7");
  // The transform drops the low bits of each sample and the decoder puts zeros there, so the
  // result is exact only when it is 0. A value below the depth also keeps the shift for `initial`
  // from going negative.
  if (pt < 0 || pt >= image.bits) return Fail(Status::kBadParameter, "lossless JPEG point transform out of range");
  const int ncomp = image.components;
  const uint32_t w = image.width, hgt = image.height;
  const uint32_t mask = image.bits == 16 ? 0xFFFF : (1u << image.bits) - 1;
  // Must equal the decoder's starting value, which it works out from the precision in the frame
  // header: 32768 for 16 bits without a point transform.
  const int32_t initial = 1 << (image.bits - pt - 1);
  const uint32_t ri = options.restart_interval;

  // Mirrors the decoder's prediction (H.1.2.1), including the reset at each
  // restart interval, so that both agree wherever an interval starts.
  auto walk = [&](auto &&emit, auto &&on_restart) {
    uint32_t reset_row = 0, reset_col = 0;
    uint64_t n = 0;
    for (uint32_t y = 0; y < hgt; ++y)
      for (uint32_t x = 0; x < w; ++x, ++n) {
        if (ri && n && n % ri == 0) {
          // The position is reset before this pixel is predicted, so the pixel itself starts from
          // `initial`.
          on_restart();
          reset_row = y;
          reset_col = x;
        }
        const size_t at = (static_cast<size_t>(y) * w + x) * ncomp;
        for (int c = 0; c < ncomp; ++c) {
          // Neighbours come from the source image. After mask and shift they equal what the
          // decoder has rebuilt, as nothing else is lost.
          auto px = [&](uint32_t xx, uint32_t yy) -> int32_t {
            return static_cast<int32_t>((ReadSample(image, (static_cast<size_t>(yy) * w + xx) * ncomp + c) & mask) >> pt);
          };
          const int32_t value = static_cast<int32_t>((ReadSample(image, at + c) & mask) >> pt);
          int32_t pred;
          if (y == reset_row) {
            pred = x == reset_col ? initial : px(x - 1, y);
          } else if (x == 0) {
            pred = px(x, y - 1);
          } else {
            const int32_t ra = px(x - 1, y), rb = px(x, y - 1), rc = px(x - 1, y - 1);
            switch (sv) {
              case 1: pred = ra; break;
              case 2: pred = rb; break;
              case 3: pred = rc; break;
              case 4: pred = ra + rb - rc; break;
              case 5: pred = ra + ((rb - rc) >> 1); break;
              case 6:
                pred = options.predictor6_wraps ? rb + (static_cast<int16_t>(static_cast<uint16_t>(ra - rc)) >> 1)
                                                : rb + ((ra - rc) >> 1);
                break;
              default: pred = (ra + rb) >> 1; break;
            }
          }
          int32_t diff = (value - pred) & 0xFFFF;  // H.1.2.2: modulo 2^16
          // Brings the difference into -32767 .. 32768. A value of 0 predicted as 65535 gives 1,
          // which the decoder adds modulo 2^16 to get 0 again.
          if (diff > 32768) diff -= 65536;
          emit(diff);
        }
      }
  };
  // One walk: the differences are kept for the coding pass.
  uint32_t freq[256] = {};
  // Filled pixel by pixel with the components inside, the order in which the writing loop at the
  // end reads it.
  std::vector<int32_t> diffs(static_cast<size_t>(w) * hgt * ncomp);
  size_t count = 0;
  auto keep = [&](int32_t diff) {
    diffs[count++] = diff;
    // 32768 is set apart as category 16, the one that is written without extra bits.
    ++freq[diff == 32768 ? 16 : Category(diff)];
  };
  // The row-by-row branch knows neither restarts nor the wrapped predictor 6, so these take the
  // general walk. A change to the prediction must be made in both.
  if (ri || options.predictor6_wraps) {
    walk(keep, [] {});
  } else {
    // The same prediction row by row from decoded rows of values (no
    // restart interval to reset at): the common case, several times faster.
    const size_t row = static_cast<size_t>(w) * ncomp;
    std::vector<int32_t> above(row), here(row);
    for (uint32_t y = 0; y < hgt; ++y) {
      const size_t base = static_cast<size_t>(y) * row;
      if (image.BytesPerSample() == 1)
        for (size_t i = 0; i < row; ++i) here[i] = static_cast<int32_t>((image.data[base + i] & mask) >> pt);
      else
        for (size_t i = 0; i < row; ++i) {
          const uint32_t v = image.data[2 * (base + i)] | static_cast<uint32_t>(image.data[2 * (base + i) + 1]) << 8;
          here[i] = static_cast<int32_t>((v & mask) >> pt);
        }
      for (size_t i = 0; i < row; ++i) {
        int32_t pred;
        // The index runs over samples, so the left neighbour of the same component is ncomp back,
        // and the first ncomp entries belong to the first pixel of the row.
        if (y == 0) pred = i < static_cast<size_t>(ncomp) ? initial : here[i - ncomp];
        else if (i < static_cast<size_t>(ncomp)) pred = above[i];
        else {
          const int32_t ra = here[i - ncomp], rb = above[i], rc = above[i - ncomp];
          switch (sv) {
            case 1: pred = ra; break;
            case 2: pred = rb; break;
            case 3: pred = rc; break;
            case 4: pred = ra + rb - rc; break;
            case 5: pred = ra + ((rb - rc) >> 1); break;
            case 6: pred = rb + ((ra - rc) >> 1); break;
            default: pred = (ra + rb) >> 1; break;
          }
        }
        int32_t diff = (here[i] - pred) & 0xFFFF;
        if (diff > 32768) diff -= 65536;
        keep(diff);
      }
      // The coded row becomes the one above. `here` is left with older values, which the next pass
      // overwrites in full before reading.
      above.swap(here);
    }
  }
  HuffmanSpec spec;
  // One table serves all the components, since their categories were counted together; the scan
  // header therefore names table 0 for each.
  BuildOptimalHuffman(freq, spec);
  HuffmanEncoder enc;
  enc.Build(spec);

  out.clear();
  out.reserve(image.size / 2 + 1024);
  PutMarker(out, kSOI);
  const int ids[4] = {1, 2, 3, 4}, h[4] = {1, 1, 1, 1}, quant[4] = {0, 0, 0, 0};
  PutSof(out, kSOF3, image.bits, image, ids, h, quant);
  PutDht(out, 0, 0, spec);
  if (ri) {
    PutMarker(out, kDRI);
    PutU16(out, 4);
    PutU16(out, ri);
  }
  PutMarker(out, kSOS);
  PutU16(out, 6 + 2 * ncomp);
  out.push_back(static_cast<uint8_t>(ncomp));
  for (int c = 0; c < ncomp; ++c) {
    out.push_back(static_cast<uint8_t>(ids[c]));
    out.push_back(0x00);
  }
  out.push_back(static_cast<uint8_t>(sv));
  out.push_back(0);
  // Al takes the low four bits, and pt is at most 15 here because it is below a depth of at most
  // 16.
  out.push_back(static_cast<uint8_t>(pt));
  BitWriter bw(out);
  int next_rst = 0;
  const size_t pixels = static_cast<size_t>(w) * hgt;
  for (size_t n = 0, k = 0; n < pixels; ++n) {
    // Must fall on the same pixels as the resets in walk, or the decoder would predict from other
    // neighbours than the encoder did. No component is subsampled, so one pixel is one MCU.
    if (ri && n && n % ri == 0) PutRestart(out, bw, next_rst);
    for (int c = 0; c < ncomp; ++c, ++k) {
      const int32_t diff = diffs[k];
      const int s = diff == 32768 ? 16 : Category(diff);
      bw.Put(enc.code[s], enc.length[s]);
      if (s && s < 16) bw.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), s);
    }
  }
  bw.Flush();
  PutMarker(out, kEOI);
  return {};
}

}  // namespace vdicom::codecs::detail
