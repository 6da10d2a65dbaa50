// The frame encoder: every compression on a table of sample layouts,
// decoded again by the codecs (exact where lossless), the RLE framing of
// PS3.5 Annex G, refusals, and the filters' encoders switched off or
// replaced through the module registry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/modules.h"
#include "image/frame_encoder.h"
#include "platform/codecs/filters.h"
#include "platform/codecs/j2k_codec.h"
#include "platform/codecs/jpeg_codec.h"
#include "platform/codecs/jpegls_codec.h"
#include "platform/codecs/rle_codec.h"
#include "vdicom/dataset.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vdicom::detail::EncodeNativeFrame;
using vdicom::detail::EncodeOptions;

// Builds a right-aligned layout: High Bit is Bits Stored minus one, so 12 stored bits occupy bits
// 0 to 11 of their word. The size assumes whole bytes per sample, for example 31 x 20 x 1 x 2 =
// 1240 bytes for grey12. Tests that need another alignment change highBit afterwards.
_DICOMNATIVEFRAME Format(uint32_t rows, uint32_t columns, uint32_t samples, uint32_t allocated, uint32_t stored,
                         uint32_t pixelRepresentation = 0, uint32_t planar = 0) {
    _DICOMNATIVEFRAME f{};
    f.uStructSize = sizeof f;
    f.rows = rows;
    f.columns = columns;
    f.samplesPerPixel = samples;
    f.bitsAllocated = allocated;
    f.bitsStored = stored;
    f.highBit = stored - 1;
    f.pixelRepresentation = pixelRepresentation;
    f.planarConfiguration = planar;
    std::strcpy(f.photometric, samples == 3 ? "RGB" : "MONOCHROME2");
    f.size = rows * columns * samples * (allocated / 8);
    return f;
}

// A smooth pattern with some texture, in the Bits Stored range (signed
// values sign-extended through Bits Allocated).
Bytes Pattern(const _DICOMNATIVEFRAME &f) {
    Bytes out(f.size);
    const uint32_t n = f.rows * f.columns * f.samplesPerPixel;
    // The range is 64 bits wide so that signed patterns can go below zero before they are cut to
    // bytes. For 12 stored bits it is 4096.
    const int64_t range = int64_t{1} << f.bitsStored;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = i / f.samplesPerPixel, x = p % f.columns, y = p / f.columns, c = i % f.samplesPerPixel;
        // The value stays between 0.1 and 0.908 of the range, so no sample overflows Bits Stored.
        // Adding c to the sine's phase makes the three colours differ, and a decoder that swaps
        // planes is then noticed.
        const double v = 0.5 + 0.4 * std::sin(x * 0.21 + c) * std::cos(y * 0.13) + ((x * 7 + y * 3) % 5) * 0.002;
        int64_t s = static_cast<int64_t>(v * static_cast<double>(range - 1));
        // Centres signed samples on zero. With 12 bits, 2047 becomes -1, whose two low bytes are
        // FF FF: the bits above Bits Stored are copies of the sign.
        if (f.pixelRepresentation) s -= range / 2;
        const uint32_t u = static_cast<uint32_t>(s);
        // Planar frames hold one whole plane after another. In a 19 x 23 RGB frame the first green
        // sample is at 437, not at 1.
        const size_t at = f.planarConfiguration ? c * (f.rows * f.columns) + p : i;
        if (f.bitsAllocated == 8) out[at] = static_cast<uint8_t>(u);
        else {
            out[2 * at] = static_cast<uint8_t>(u);
            out[2 * at + 1] = static_cast<uint8_t>(u >> 8);
        }
    }
    return out;
}

// Interleaved samples of the Bits Stored pattern, as the codecs decode.
Bytes Expected(const _DICOMNATIVEFRAME &f, const Bytes &native, bool signExtend) {
    const uint32_t pixels = f.rows * f.columns, spp = f.samplesPerPixel;
    // The decoded sample width follows Bits Stored while the native width follows Bits Allocated,
    // so the two are kept apart.
    const size_t out = f.bitsStored <= 8 ? 1 : 2, in = f.bitsAllocated / 8;
    Bytes e(pixels * spp * out);
    const uint32_t mask = (1u << f.bitsStored) - 1;
    for (uint32_t p = 0; p < pixels; ++p)
        for (uint32_t c = 0; c < spp; ++c) {
            // The source index follows the planar configuration, but the destination below is
            // interleaved in both cases. The rgbPlanar layout is therefore expected back with its
            // colours side by side.
            const size_t at = f.planarConfiguration ? c * pixels + p : p * spp + c;
            uint32_t v = in == 1 ? native[at] : native[2 * at] | native[2 * at + 1] << 8;
            v &= mask;
            // Masking has removed the sign copies, so they are put back where the decoder returns
            // them. A 12-bit -1 is read as FFFF, masked to 0FFF and widened to FFFF again; without
            // signExtend it stays 0FFF.
            if (signExtend && (v >> (f.bitsStored - 1))) v |= ~mask;
            e[(p * spp + c) * out] = static_cast<uint8_t>(v);
            if (out == 2) e[(p * spp + c) * out + 1] = static_cast<uint8_t>(v >> 8);
        }
    return e;
}

// Peak signal-to-noise ratio in decibels, over samples read as unsigned. For 8 bits the peak is
// 255, so the 40 dB asked for below allows a mean squared error of about 6.5. Both buffers must
// have the same length, since the count comes from the first one.
double Psnr(const Bytes &a, const Bytes &b, int bits, size_t bytesPerSample) {
    double sum = 0;
    const size_t n = a.size() / bytesPerSample;
    for (size_t i = 0; i < n; ++i) {
        const double x = bytesPerSample == 1 ? a[i] : (a[2 * i] | a[2 * i + 1] << 8);
        const double y = bytesPerSample == 1 ? b[i] : (b[2 * i] | b[2 * i + 1] << 8);
        sum += (x - y) * (x - y);
    }
    // Identical images would divide by zero, so they get a fixed score far above the threshold.
    if (sum == 0) return 200;
    const double peak = std::pow(2.0, bits) - 1;
    return 10 * std::log10(peak * peak / (sum / n));
}

// One row of the parameter table. The lossless flag decides whether the test compares bytes or
// only measures the error.
struct Case {
    const char *name;
    uint16_t compression;
    _DICOMNATIVEFRAME format;
    bool lossless;
};

// Crosses eight layouts with the compression codes. Codes 1, 2, 4 and 6 must be exact and run for
// each layout, as do the lossy codes 5 and 7. Code 3 joins for five of the layouts, which gives 53
// cases.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const struct {
        const char *name;
        _DICOMNATIVEFRAME f;
    } layouts[] = {
        {"grey8", Format(33, 47, 1, 8, 8)},        {"grey12", Format(31, 20, 1, 16, 12)},
        {"grey16", Format(16, 17, 1, 16, 16)},     {"signed16", Format(12, 13, 1, 16, 16, 1)},
        {"signed12", Format(9, 21, 1, 16, 12, 1)}, {"rgb", Format(19, 23, 3, 8, 8)},
        {"rgbPlanar", Format(19, 23, 3, 8, 8, 0, 1)}, {"one", Format(1, 1, 1, 8, 8)},
    };
    for (const auto &l : layouts) {
        for (uint16_t c : {1, 2, 4, 6}) cases.push_back({l.name, c, l.f, true});
        // Code 3 is left out for signed samples and for more than 12 stored bits. The refusal test
        // below shows the encoder turning down a 16-bit frame for it.
        const bool lossyJpeg = l.f.bitsStored <= 12 && !l.f.pixelRepresentation;
        if (lossyJpeg) cases.push_back({l.name, 3, l.f, false});
        cases.push_back({l.name, 5, l.f, false});
        cases.push_back({l.name, 7, l.f, false});
    }
    return cases;
}

class EncodeFrame : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeFrame, DecodesBackToTheStoredValues) {
    const Case &c = GetParam();
    const _DICOMNATIVEFRAME &f = c.format;
    const Bytes native = Pattern(f);
    EncodeOptions options;
    options.compression = c.compression;
    options.extended12 = f.bitsStored > 8;
    // Set for each compression, not just for code 5: the check on near_lossless below then proves
    // that code 4 ignores it and still writes an exact stream.
    options.nearLossless = 2;
    Bytes stream;
    ASSERT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, stream), 0) << c.name;
    ASSERT_FALSE(stream.empty());
    namespace vc = vdicom::codecs;
    Bytes decoded;
    const bool j2k = c.compression >= 6;
    // Only the JPEG 2000 path is expected to give signed values back sign-extended. The JPEG and
    // JPEG-LS paths are compared with the bare stored bits.
    const bool signExtend = j2k && f.pixelRepresentation;
    // RLE packs whole bytes and its layout carries the planar flag, so the result must equal the
    // native frame itself, including the sign copies above Bits Stored. That is why this branch
    // returns before Expected is used.
    if (c.compression == 1) {
        EXPECT_EQ(stream.size() % 2, 0u);
        vc::RleFrameLayout layout{f.columns, f.rows, int(f.samplesPerPixel), int(f.bitsAllocated / 8), f.planarConfiguration != 0};
        ASSERT_TRUE(vc::RleDecode(stream.data(), stream.size(), layout, decoded).ok());
        EXPECT_EQ(decoded, native);
        return;
    }
    if (c.compression == 4 || c.compression == 5) {
        vc::JlsInfo info;
        // This decoder writes into a buffer of the caller's size, so the size has to be known
        // first. The other decoders are handed the vector itself.
        decoded.resize(Expected(f, native, false).size());
        ASSERT_TRUE(vc::JlsDecodeInto(stream.data(), stream.size(), decoded.data(), decoded.size(), info).ok());
        EXPECT_EQ(info.near_lossless, c.compression == 5 ? 2 : 0);
    } else if (j2k) {
        vc::J2kDecodeOptions o;
        ASSERT_TRUE(vc::J2kDecode(stream.data(), stream.size(), o, decoded).result.ok());
    } else {
        vc::JpegDecodeOptions o;
        const auto r = vc::JpegDecode(stream.data(), stream.size(), o, decoded);
        ASSERT_TRUE(r.result.ok()) << r.result.message;
    }
    const Bytes expected = Expected(f, native, signExtend);
    ASSERT_EQ(decoded.size(), expected.size());
    // Lossy signed frames are checked for size alone. Psnr reads samples as unsigned, so a
    // harmless change from 0 to -1 would count as an error of thousands.
    if (c.lossless) EXPECT_EQ(decoded, expected) << c.name;
    else if (!f.pixelRepresentation) EXPECT_GE(Psnr(decoded, expected, f.bitsStored, f.bitsStored <= 8 ? 1 : 2), 40.0) << c.name;
}

// Names such as grey12_c4 are unique because each layout meets a compression code once. GoogleTest
// accepts only letters, digits and underscores here, so a new layout name must keep to them.
INSTANTIATE_TEST_SUITE_P(Table, EncodeFrame, ::testing::ValuesIn(Cases()), [](const ::testing::TestParamInfo<Case> &i) {
    return std::string(i.param.name) + "_c" + std::to_string(i.param.compression);
});

TEST(EncodeFrameRle, PaddedSegmentOfTheFourByTwoFrame) {
    const Bytes native = {1, 1, 1, 2, 3, 4, 5, 5};
    EncodeOptions options;
    options.compression = 1;
    Bytes out;
    ASSERT_EQ(EncodeNativeFrame(native.data(), native.size(), Format(2, 4, 1, 8, 8), options, out), 0);
    ASSERT_EQ(out.size(), 74u);  // 64 + 9 + the pad byte: the item is even
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[4], 64);
    // FE 01 repeats 1 three times (257 - 254), 03 announces the four literals 2 3 4 5, and 00 05
    // is a single literal 5. That makes 2 + 5 + 2 = 9 bytes, and the last 00 is the pad.
    EXPECT_EQ(Bytes(out.begin() + 64, out.end()), (Bytes{0xFE, 0x01, 0x03, 0x02, 0x03, 0x04, 0x05, 0x00, 0x05, 0x00}));
}

TEST(EncodeFrameRle, EverySegmentStartsEven) {
    // 16-bit RGB: six segments, each of odd packed length before padding.
    const _DICOMNATIVEFRAME f = Format(3, 5, 3, 16, 16);
    const Bytes native = Pattern(f);
    EncodeOptions options;
    options.compression = 1;
    Bytes out;
    ASSERT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, out), 0);
    // The header starts with the segment count, followed by one 32-bit offset per segment, so
    // offset s is at byte 4 + 4s. Three samples of two bytes give the six segments.
    uint32_t segments;
    std::memcpy(&segments, out.data(), 4);
    ASSERT_EQ(segments, 6u);
    for (uint32_t s = 0; s < segments; ++s) {
        uint32_t offset;
        std::memcpy(&offset, out.data() + 4 + 4 * s, 4);
        EXPECT_EQ(offset % 2, 0u) << s;
    }
    EXPECT_EQ(out.size() % 2, 0u);
}

TEST(EncodeFrameRefusals, ImagesTheTargetsCannotHold) {
    EncodeOptions options;
    Bytes out;
    const _DICOMNATIVEFRAME grey16 = Format(4, 4, 1, 16, 16);
    const Bytes n16 = Pattern(grey16);
    options.compression = 3;
    EXPECT_EQ(EncodeNativeFrame(n16.data(), n16.size(), grey16, options, out), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    // Allowing 12-bit JPEG does not help a 16-bit frame: the refusal has to be the same with the
    // option off and on, and nothing may be left in the output.
    options.extended12 = true;
    EXPECT_EQ(EncodeNativeFrame(n16.data(), n16.size(), grey16, options, out), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    EXPECT_TRUE(out.empty());
    _DICOMNATIVEFRAME shifted = Format(4, 4, 1, 16, 12);
    shifted.highBit = 15;  // bits 4 .. 15
    options.compression = 2;
    // The 16-bit buffer can serve for the shifted layout because both frames take 32 bytes, so the
    // size is right and the bit position alone causes the refusal.
    EXPECT_EQ(EncodeNativeFrame(n16.data(), n16.size(), shifted, options, out), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    options.compression = 1;  // RLE keeps whole bytes: any layout
    EXPECT_EQ(EncodeNativeFrame(n16.data(), n16.size(), shifted, options, out), 0);
    options.compression = 8;
    EXPECT_EQ(EncodeNativeFrame(n16.data(), n16.size(), grey16, options, out), DICOM_RESULT_UNSUPPORTED_COMPRESSION);
    options.compression = 2;
    // One byte short, 31 of 32: this is reported as a bad image rather than as an unsupported
    // compression.
    EXPECT_EQ(EncodeNativeFrame(n16.data(), n16.size() - 1, grey16, options, out), DICOM_RESULT_BAD_IMAGE);
}

TEST(EncodeFrameLossless, EveryPredictorRoundTrips) {
    const _DICOMNATIVEFRAME f = Format(21, 19, 1, 16, 16);
    const Bytes native = Pattern(f);
    for (int predictor = 1; predictor <= 7; ++predictor) {
        EncodeOptions options;
        options.compression = 2;
        options.predictor = predictor;
        Bytes stream, decoded;
        ASSERT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, stream), 0);
        vdicom::codecs::JpegInfo info;
        ASSERT_TRUE(vdicom::codecs::JpegReadInfo(stream.data(), stream.size(), info).ok());
        // The stream's own header is read as well, since a round trip alone would pass even if the
        // encoder used one predictor for all seven.
        EXPECT_EQ(info.predictor, predictor);
        ASSERT_TRUE(vdicom::codecs::JpegDecode(stream.data(), stream.size(), {}, decoded).result.ok());
        // Sixteen unsigned stored bits fill the word, so the decoded bytes can be compared with
        // the native ones without going through Expected.
        EXPECT_EQ(decoded, native) << predictor;
    }
}

TEST(EncodeFrameLossless, NoiseLargerThanTwiceTheFrameStillEncodes) {
    // White noise of 16 bits costs JPEG lossless more than 2 bytes a sample.
    const _DICOMNATIVEFRAME f = Format(64, 64, 1, 16, 16);
    Bytes native(f.size);
    uint32_t seed = 12345;
    // A fixed seed gives the same noise in each run. The unsigned product wraps by definition, and
    // bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
    for (auto &b : native) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    EncodeOptions options;
    options.compression = 2;
    options.predictor = 7;
    Bytes stream, decoded;
    ASSERT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, stream), 0);
    // Confirms that the stream really outgrew its 8192-byte input. Without this the test could
    // pass without reaching the case it is for.
    EXPECT_GT(stream.size(), native.size());
    ASSERT_TRUE(vdicom::codecs::JpegDecode(stream.data(), stream.size(), {}, decoded).result.ok());
    EXPECT_EQ(decoded, native);
}

// Stands in for the filter's save function. Its signature must stay that of the real one, because
// the registry stores it as a generic function pointer and the compiler cannot notice a mismatch.
int FailingSave(const uint8_t *, uint64_t, const vdicom::filters::FilterFrame *, const vdicom::filters::FilterSave *,
                std::vector<uint8_t> *out) {
    out->assign(3, 0xAA);  // half-written output must not survive
    return vdicom::filters::kFilterCorrupt;
}

// The registry's state outlives a single call, so each switch is turned back on before the next
// step. Otherwise a later expectation would fail for the wrong reason.
TEST(EncodeFrameFilters, SwitchedOffOrFailingThroughTheRegistry) {
    namespace m = vdicom::modules;
    const _DICOMNATIVEFRAME f = Format(4, 4, 1, 8, 8);
    const Bytes native = Pattern(f);
    Bytes out;
    EncodeOptions options;
    options.compression = 2;
    ASSERT_TRUE(m::SetEnabled(m::kCompressedFormatFilter, false));
    EXPECT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, out), DICOM_RESULT_WRITE_FAILED);
    m::SetEnabled(m::kCompressedFormatFilter, true);
    options.compression = 6;
    ASSERT_TRUE(m::SetEnabled(m::kJpeg2000Filter, false));
    // The missing JPEG 2000 filter has a result code of its own, while the other filter's absence
    // above is reported as a failed write.
    EXPECT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, out), DICOM_RESULT_J2K_FILTER_MISSING);
    m::SetEnabled(m::kJpeg2000Filter, true);
    options.compression = 1;  // RLE needs no filter
    ASSERT_TRUE(m::SetEnabled(m::kCompressedFormatFilter, false));
    EXPECT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, out), 0);
    m::SetEnabled(m::kCompressedFormatFilter, true);

    // The current table is kept so that it can be put back. The replacement and its export list
    // are locals, so the restore has to happen before they go out of scope.
    const m::Table *saved = m::Open(m::kCompressedFormatFilter);
    const m::Export exports[] = {{"fltSaveBuffer", reinterpret_cast<m::Function>(&FailingSave)}};
    const m::Table failing = {exports, 1};
    m::Provide(m::kCompressedFormatFilter, &failing);
    options.compression = 4;
    EXPECT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, out), DICOM_RESULT_BAD_IMAGE);
    EXPECT_TRUE(out.empty());
    m::Provide(m::kCompressedFormatFilter, saved);
    // A last encode with the same options proves that the saved table is in place again and that
    // the failure left nothing behind.
    EXPECT_EQ(EncodeNativeFrame(native.data(), native.size(), f, options, out), 0);
}

}  // namespace
