// Transfer syntax change: every target and back on a table of fixtures and
// on the native files of pydicom's corpus (exact for the lossless targets,
// 40 dB for the lossy ones), the relabelling rules, the refusals, the
// attributes written, and a failed change leaving the set as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset/internals.h"
#include "foundation/modules.h"
#include "platform/codecs/filters.h"
#include "platform/codecs/jpeg_codec.h"
#include "vdicom/dataset.h"
#include "vdicom/image.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kPixelData = 0x7FE00010u;
constexpr const char *kExplicit = "1.2.840.10008.1.2.1";

// Allocated must be 8 or 16, since Pixels writes either one or two bytes a sample. The planar
// field has an effect only with more than one sample a pixel.
struct Fixture {
    const char *name;
    int rows, columns, samples, allocated, stored, pixelRepresentation, planar, frames;
    const char *photometric;
};

// Other tests pick rows by position (0, 1, 2, 5 and 8), so a new fixture belongs at the end. The 7
// by 5 row gives 35 bytes, an odd length, and the last row is a single pixel.
const Fixture kFixtures[] = {
    {"grey8", 16, 20, 1, 8, 8, 0, 0, 1, "MONOCHROME2"},
    {"grey12", 17, 9, 1, 16, 12, 0, 0, 1, "MONOCHROME2"},
    {"grey16", 12, 14, 1, 16, 16, 0, 0, 1, "MONOCHROME2"},
    {"signed16", 10, 11, 1, 16, 16, 1, 0, 1, "MONOCHROME2"},
    {"signed12", 9, 13, 1, 16, 12, 1, 0, 1, "MONOCHROME2"},
    {"rgb", 11, 15, 3, 8, 8, 0, 0, 1, "RGB"},
    {"rgbPlanar", 11, 15, 3, 8, 8, 0, 1, 1, "RGB"},
    {"palette", 8, 8, 1, 8, 8, 0, 0, 1, "PALETTE COLOR"},
    {"multiframe", 8, 10, 1, 16, 16, 0, 0, 3, "MONOCHROME1"},
    {"odd", 7, 5, 1, 8, 8, 0, 0, 1, "MONOCHROME2"},
    {"one", 1, 1, 1, 16, 16, 0, 0, 1, "MONOCHROME2"},
};

// ASSERT needs a function returning void, and a failure leaves only this helper: the caller
// carries on, with the failure recorded.
void Number(VDicomDS &ds, uint32_t tag, int32_t v) { ASSERT_NE(ds.FindSetValue(nullptr, tag, &v, 1, DICOM_VALUE_LONG), nullptr); }
// DICOM values have even length, so an odd text gets one pad character: a space by default, a null
// where the caller stores a UID.
void Text(VDicomDS &ds, uint32_t tag, std::string t, char pad = ' ') {
    if (t.size() % 2) t += pad;
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    // Inserted only if the tag is not there yet, so writing the same tag twice replaces its value
    // and makes no duplicate.
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ds.SetBinaryValue(e, t.data(), uint32_t(t.size())), 1u);
}
// An absent element, an empty one and one of undefined length all read as an empty string.
// Trailing pads are stripped so that results compare equal to plain literals.
std::string Read(VDicomDS &ds, uint32_t tag) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e || !e->length || e->length == DICOM_UNDEFINED_LENGTH) return "";
    std::string s(e->length, '\0');
    ds.GetBinaryValue(e, s.data(), e->length);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}
// The start value of -1 shows through when nothing is written to v, which keeps an absent
// attribute apart from a stored 0.
int32_t Get(VDicomDS &ds, uint32_t tag) {
    int32_t v = -1;
    ds.FindGetValue(nullptr, tag, &v, 0, 1, DICOM_VALUE_LONG);
    return v;
}

// Smooth values inside Bits Stored, signed ones sign-extended.
Bytes Pixels(const Fixture &f) {
    // Counted in samples, not bytes. The byte width comes in with allocated / 8 below and with the
    // factor 2 at the store.
    const size_t perFrame = size_t(f.rows) * f.columns * f.samples;
    Bytes out(perFrame * f.frames * (f.allocated / 8));
    const int64_t range = int64_t{1} << f.stored;
    for (int k = 0; k < f.frames; ++k)
        for (size_t i = 0; i < perFrame; ++i) {
            // p is the pixel within the frame and c its colour sample; x and y follow from p. The
            // order of i is always interleaved, whatever the layout written.
            const size_t p = i / f.samples, c = i % f.samples, x = p % f.columns, y = p / f.columns;
            // The sum stays between 0.15 and 0.87, so no sample is clipped or wraps. The k term
            // shifts the wave from frame to frame, so swapped frames would be noticed, and the
            // last term adds a small ripple.
            const double v = 0.5 + 0.35 * std::sin(0.3 * x + c + k) * std::cos(0.2 * y) + 0.01 * ((x + 2 * y) % 3);
            int64_t s = int64_t(v * double(range - 1));
            // Moves the values to both sides of zero. With 12 bits stored, 0.15 gives 614 and then
            // -1434, kept in 16 bits as 0xFA66 with the sign filling the bits above Bits Stored.
            if (f.pixelRepresentation) s -= range / 2;
            // Planar frames hold one whole colour after the other. In the 11 by 15 planar fixture,
            // with 165 pixels, i = 4 is pixel 1 of colour 1 and lands at 165 + 1 = 166, while the
            // interleaved one keeps 4.
            const size_t at = k * perFrame + (f.planar ? c * (perFrame / f.samples) + p : i);
            if (f.allocated == 8) out[at] = uint8_t(s);
            else out[2 * at] = uint8_t(s), out[2 * at + 1] = uint8_t(uint64_t(s) >> 8);
        }
    return out;
}

// Fills an empty set with the attributes of the fixture and the pixels of Pixels(f), so a test can
// call Pixels again with the same fixture to get the expected bytes.
void Build(VDicomDS &ds, const Fixture &f, const char *syntax = kExplicit) {
    Text(ds, 0x00020010, syntax, '\0');
    Text(ds, 0x00080016, "1.2.840.10008.5.1.4.1.1.7", '\0');
    Text(ds, 0x00080018, "1.2.3.4.5", '\0');
    Number(ds, 0x00280010, f.rows);
    Number(ds, 0x00280011, f.columns);
    Number(ds, 0x00280002, f.samples);
    Number(ds, 0x00280100, f.allocated);
    Number(ds, 0x00280101, f.stored);
    // High Bit is always Bits Stored - 1, so the samples sit in the low bits of their cell: 12
    // bits stored give 11.
    Number(ds, 0x00280102, f.stored - 1);
    Number(ds, 0x00280103, f.pixelRepresentation);
    // Planar Configuration has a meaning only for several samples a pixel, and the frame count
    // below is written only for multi-frame fixtures.
    if (f.samples > 1) Number(ds, 0x00280006, f.planar);
    if (f.frames > 1) Number(ds, 0x00280008, f.frames);
    Text(ds, 0x00280004, f.photometric);
    if (!std::strcmp(f.photometric, "PALETTE COLOR")) {
        // Three 16-bit values: the number of entries, the first index mapped and the bits per
        // entry. They must agree with the 256 entries of the table below, whose 512 bytes are
        // written with each colour.
        const uint16_t descriptor[3] = {256, 0, 16};
        std::vector<uint16_t> lut(256);
        // The factor 257 spreads 0..255 over the full 16 bits, as 255 * 257 = 65535.
        for (int i = 0; i < 256; ++i) lut[i] = uint16_t(i * 257);
        for (uint32_t tag : {0x00281101u, 0x00281102u, 0x00281103u}) {
            _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, DICOM_VR_CODE('U', 'S'), 0, 0);
            ASSERT_NE(e, nullptr);
            ds.SetBinaryValue(e, descriptor, 6);
        }
        for (uint32_t tag : {0x00281201u, 0x00281202u, 0x00281203u}) {
            _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, DICOM_VR_CODE('O', 'W'), 0, 0);
            ASSERT_NE(e, nullptr);
            ds.SetBinaryValue(e, lut.data(), 512);
        }
    }
    const Bytes pixels = Pixels(f);
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, kPixelData, f.allocated > 8 ? DICOM_VR_CODE('O', 'W') : DICOM_VR_CODE('O', 'B'), 0, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ds.SetBinaryValue(e, pixels.data(), uint32_t(pixels.size())), 1u);
}

// Compressed pixel data has undefined length and gives an empty result, so a comparison with the
// fixture's bytes also fails when the set was not really decompressed.
Bytes PixelValue(VDicomDS &ds) {
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, kPixelData, 1);
    if (!e || e->length == DICOM_UNDEFINED_LENGTH) return {};
    Bytes b(e->length);
    ds.GetBinaryValue(e, b.data(), e->length);
    return b;
}

// Every frame as the native frame decoder delivers it.
Bytes Frames(VDicomDS &ds) {
    Bytes all;
    const uint32_t count = ds.GetCountImage(nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        // The first call, with no buffer, asks for the size; the second fills the buffer. A
        // non-zero result from either drops the frames gathered so far, so a partial result can't
        // pass for a full one.
        if (ds.GetNativeFrame(nullptr, i, nullptr, &size, nullptr)) return {};
        Bytes frame(size);
        if (ds.GetNativeFrame(nullptr, i, frame.data(), &size, nullptr)) return {};
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

// Peak signal-to-noise ratio in dB, with the peak taken from Bits Stored and not from the cell
// width. For 8 bits a mean squared error of 1 gives about 48 dB, and 40 dB allows about 6.5.
double Psnr(const Bytes &a, const Bytes &b, int allocated, int stored, bool isSigned) {
    // Zero lies below every threshold used here, so a wrong size or an empty decode fails the
    // check.
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    const size_t width = allocated / 8, n = a.size() / width;
    for (size_t i = 0; i < n; ++i) {
        // Samples are put together from little-endian bytes and signed ones go through int16_t or
        // int8_t. Without that, -1 against 0 would count as an error of 65535.
        auto value = [&](const Bytes &x) {
            if (width == 1) return isSigned ? double(int8_t(x[i])) : double(x[i]);
            const uint16_t u = uint16_t(x[2 * i] | x[2 * i + 1] << 8);
            return isSigned ? double(int16_t(u)) : double(u);
        };
        const double d = value(a) - value(b);
        sum += d * d;
    }
    // Equal images would divide by zero below, so they get a fixed value far above the thresholds.
    if (sum == 0) return 200;
    const double peak = std::ldexp(1.0, stored) - 1;
    return 10 * std::log10(peak * peak / (sum / double(n)));
}

// Frames of three colour planes made pixel-interleaved.
Bytes Interleave(const Bytes &planes, size_t pixels, size_t width) {
    Bytes out(planes.size());
    // The loop steps by this size, so pixels and width must not be zero. Bytes after the last
    // whole frame are not copied and stay zero.
    const size_t frame = pixels * 3 * width;
    for (size_t f = 0; f + frame <= planes.size(); f += frame)
        for (size_t p = 0; p < pixels; ++p)
            for (size_t c = 0; c < 3; ++c)
                std::memcpy(&out[f + (p * 3 + c) * width], &planes[f + (c * pixels + p) * width], width);
    return out;
}

// The flag decides how the result is judged: byte for byte, or by Psnr together with the lossy
// attribute.
struct Target {
    const char *uid;
    bool lossless;
};
// Explicit VR little endian is left out because it is the syntax the fixtures start from and
// return to. The first three are implicit VR, big endian and RLE; the others are JPEG, JPEG-LS and
// JPEG 2000.
const Target kTargets[] = {
    {"1.2.840.10008.1.2", true},       {"1.2.840.10008.1.2.2", true},     {"1.2.840.10008.1.2.5", true},
    {"1.2.840.10008.1.2.4.57", true},  {"1.2.840.10008.1.2.4.70", true},  {"1.2.840.10008.1.2.4.80", true},
    {"1.2.840.10008.1.2.4.90", true},  {"1.2.840.10008.1.2.4.50", false}, {"1.2.840.10008.1.2.4.51", false},
    {"1.2.840.10008.1.2.4.81", false}, {"1.2.840.10008.1.2.4.91", false},
};

// Whether the change may refuse the image (lossy JPEG of its depth or
// sign, lossy codes of palette indices).
bool MayRefuse(const Target &t, int stored, bool isSigned, bool palette) {
    // The two lossy JPEG syntaxes have depth rules of their own and must be tested before the
    // general lossy rule. 16 stored bits are refused by both, 12 bits only by 4.50 and 8 bits only
    // by 4.51.
    const std::string uid = t.uid;
    if (uid == "1.2.840.10008.1.2.4.50") return stored > 8 || isSigned || palette;
    if (uid == "1.2.840.10008.1.2.4.51") return stored < 9 || stored > 12 || isSigned || palette;
    if (!t.lossless) return palette;
    return false;
}

// Each pair starts from a newly built set, goes to the target, is decoded there, and then goes
// back to explicit VR. Decoding at both ends tells a wrong encoder from a wrong way back.
TEST(ChangeTransferSyntax, EveryTargetAndBackOnTheFixtures) {
    for (const Fixture &f : kFixtures)
        for (const Target &t : kTargets) {
            SCOPED_TRACE(std::string(f.name) + " to " + t.uid);
            VDicomDS ds;
            Build(ds, f);
            const Bytes before = PixelValue(ds);
            const unsigned short r = ds.ChangeTransferSyntax(t.uid, 0, 0);
            // For the fixtures a possible refusal is a required one: the call must fail, and the
            // syntax and pixel bytes must be untouched.
            if (MayRefuse(t, f.stored, f.pixelRepresentation, !std::strcmp(f.photometric, "PALETTE COLOR"))) {
                EXPECT_NE(r, 0);
                EXPECT_EQ(Read(ds, 0x00020010), kExplicit);
                EXPECT_EQ(PixelValue(ds), before);
                continue;
            }
            ASSERT_EQ(r, 0);
            EXPECT_EQ(Read(ds, 0x00020010), t.uid);
            EXPECT_EQ(Get(ds, 0x00280101), f.stored);
            EXPECT_EQ(Get(ds, 0x00280103), f.pixelRepresentation);
            // RGB is exempt because some targets rename it, as JPEG 2000 does to YBR_RCT or
            // YBR_ICT.
            if (std::strcmp(f.photometric, "RGB")) EXPECT_EQ(Read(ds, 0x00280004), f.photometric);
            // Taken before the change back, which replaces the compressed data.
            const Bytes decoded = Frames(ds);
            ASSERT_EQ(ds.ChangeTransferSyntax(kExplicit, 0, 0), 0);
            EXPECT_EQ(Read(ds, 0x00020010), kExplicit);
            EXPECT_EQ(Read(ds, 0x00280004), std::strcmp(f.photometric, "RGB") ? f.photometric : "RGB");
            Bytes after = PixelValue(ds);
            if (after.size() == before.size() + 1) after.pop_back();  // the pad byte of an odd value
            // Planar colour comes back interleaved from the JPEG family.
            if (f.planar && std::string(t.uid) != "1.2.840.10008.1.2.5" && std::string(t.uid).size() > 19) {
                // The length test picks the family: the UIDs of the JPEG kinds have 22 characters,
                // the other targets at most 19. The sample order now differs from before, so the
                // pixel checks below are skipped.
                EXPECT_EQ(Get(ds, 0x00280006), 0);
                continue;
            }
            if (t.lossless) {
                EXPECT_EQ(after, before);
                // The decoded frames may be longer than the fixture's value, so only its length is
                // compared. A shorter result is compared whole and therefore fails.
                EXPECT_EQ(decoded.size() >= before.size() ? Bytes(decoded.begin(), decoded.begin() + before.size()) : decoded, before);
            } else {
                EXPECT_GE(Psnr(before, after, f.allocated, f.stored, f.pixelRepresentation), 40.0);
                // Read after the change back to explicit VR, so this also shows that the lossy
                // mark outlives decompression.
                EXPECT_EQ(Read(ds, 0x00282110), "01");
            }
        }
}

// Here the decoded target is compared directly with the file's own pixels, without a change back.
// Files that don't load, are compressed or have no usable pixels are passed over.
TEST(ChangeTransferSyntax, NativeFilesOfThePydicomCorpus) {
    const std::filesystem::path dir = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "pydicom's test files are not installed";
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.file_size() > 3000000) continue;
        const std::string path = entry.path().string();
        VDicomDS probe;
        if (probe.LoadDS(path.c_str(), 0)) continue;
        unsigned short encoding = 0, compression = 0;
        probe.GetTS(&encoding, &compression, nullptr);
        _DICOMELEMENT *pixels = probe.FindFirstElement(nullptr, kPixelData, 1);
        if (compression || !pixels || pixels->length == DICOM_UNDEFINED_LENGTH) continue;
        // The value in native order (a big-endian file's frames come out
        // of the frame decoder as stored).
        Bytes reference = PixelValue(probe);
        // The decoder's size gives the true length of the image data; cutting the value to it
        // drops any padding at the end.
        const size_t frameBytes = Frames(probe).size();
        if (!frameBytes || reference.size() < frameBytes) continue;
        reference.resize(frameBytes);
        const int allocated = Get(probe, 0x00280100), stored = Get(probe, 0x00280101);
        const bool isSigned = Get(probe, 0x00280103) == 1;
        const bool palette = Read(probe, 0x00280004) == "PALETTE COLOR";
        const bool ybr = Read(probe, 0x00280004).rfind("YBR", 0) == 0;
        // Psnr and Interleave work on whole cells of one or two bytes with the value in the low
        // bits, so 1-bit and 32-bit images and an unusual High Bit are left out.
        if (allocated == 1 || allocated == 32 || Get(probe, 0x00280102) != stored - 1) continue;
        const bool planar = Get(probe, 0x00280002) == 3 && Get(probe, 0x00280006) == 1;
        ++checked;
        for (const Target &t : kTargets) {
            if (MayRefuse(t, stored, isSigned, palette)) continue;
            if (std::string(t.uid) == "1.2.840.10008.1.2.4.50" && ybr) continue;
            SCOPED_TRACE(path + " to " + t.uid);
            // Loaded again for each target, so that no change builds on the one before. The probe
            // stays unchanged as the source of the reference attributes.
            VDicomDS ds;
            ASSERT_EQ(ds.LoadDS(path.c_str(), 0), 0);
            const unsigned short r = ds.ChangeTransferSyntax(t.uid, 0, 0);
            if (r == DICOM_RESULT_UNSUPPORTED_PHOTOMETRIC) continue;  // subsampled native YBR
            ASSERT_EQ(r, 0);
            const Bytes decoded = Frames(ds);
            Bytes expected = reference;
            // Colour planes come back interleaved from the JPEG family.
            if (planar && Get(ds, 0x00280006) == 0) expected = Interleave(reference, Get(probe, 0x00280010) * Get(probe, 0x00280011), allocated / 8);
            if (t.lossless) EXPECT_TRUE(decoded == expected);
            // Lossy ultrasound colour is YBR_FULL_422: half the chroma goes.
            else EXPECT_GE(Psnr(expected, decoded, allocated, stored, isSigned), Read(ds, 0x00280004) == "YBR_FULL_422" ? 30.0 : 40.0);
        }
    }
    // Guards against an empty success: if nearly every file were skipped above, the loop would end
    // without having tested anything.
    EXPECT_GT(checked, 10);
}

// Each block builds its own set, so the blocks don't depend on each other, while the calls inside
// one block build on the state left by the previous call.
TEST(ChangeTransferSyntax, EdgeCases) {
    const Fixture grey8 = kFixtures[0], grey12 = kFixtures[1], grey16 = kFixtures[2], rgb = kFixtures[5];
    {  // 4.51 asked for 8-bit data
        VDicomDS ds;
        Build(ds, grey8);
        EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.51", 0, 0), DICOM_RESULT_BAD_PARAMETER);
        EXPECT_EQ(Read(ds, 0x00020010), kExplicit);
    }
    {  // 16-bit data to lossy JPEG; an unknown syntax
        VDicomDS ds;
        Build(ds, grey16);
        // The four refused calls share one set, so each also runs on a set that has already been
        // through a refusal.
        EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 0, 0), DICOM_RESULT_BAD_PARAMETER);
        EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.51", 0, 0), DICOM_RESULT_BAD_PARAMETER);
        EXPECT_EQ(ds.ChangeTransferSyntax("1.2.3", 0, 0), DICOM_RESULT_BAD_PARAMETER);
        EXPECT_EQ(ds.ChangeTransferSyntax(nullptr, 0, 0), DICOM_RESULT_BAD_PARAMETER);
    }
    {  // RLE to big endian keeps the bit attributes
        VDicomDS ds;
        Build(ds, grey12);
        const Bytes before = PixelValue(ds);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.5", 0, 0), 0);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.2", 0, 0), 0);
        EXPECT_EQ(Read(ds, 0x00020010), "1.2.840.10008.1.2.2");
        EXPECT_EQ(Get(ds, 0x00280100), 16);
        EXPECT_EQ(Get(ds, 0x00280101), 12);
        EXPECT_EQ(Get(ds, 0x00280102), 11);
        EXPECT_EQ(Get(ds, 0x00280103), 0);
        EXPECT_EQ(PixelValue(ds), before);  // native order whatever the set's
        unsigned short encoding = 0;
        ds.GetTS(&encoding, nullptr, nullptr);
        EXPECT_EQ(encoding, DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR);
        // The source is now big endian, so the encoder has to take its samples in the right order
        // for the frames to match the first value.
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.90", 0, 0), 0);  // and compressed again from there
        EXPECT_EQ(Frames(ds), before);
    }
    {  // MONOCHROME1 to JPEG 2000 stays MONOCHROME1
        VDicomDS ds;
        Build(ds, kFixtures[8]);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.91", 0, 0), 0);
        EXPECT_EQ(Read(ds, 0x00280004), "MONOCHROME1");
        EXPECT_EQ(ds.GetCountImage(nullptr), 3u);
    }
    {  // 4.70 to 4.57 relabels; 4.57 with predictor 1 to 4.70 relabels too
        VDicomDS ds;
        Build(ds, grey16);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.70", 0, 0), 0);
        Bytes stream;
        _DICOMFRAMELOCATION where{};
        ASSERT_EQ(ds.GetFrameLocation(ds.FindFirstElement(nullptr, kPixelData, 1), 0, &where), 0);
        // The element's address stands for the identity of the compressed fragment. Encoding again
        // would put a new item in its place, while relabelling leaves this one.
        _DICOMELEMENT *item = where.element;
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.57", 0, 0), 0);
        EXPECT_EQ(Read(ds, 0x00020010), "1.2.840.10008.1.2.4.57");
        ASSERT_EQ(ds.GetFrameLocation(ds.FindFirstElement(nullptr, kPixelData, 1), 0, &where), 0);
        EXPECT_EQ(where.element, item);  // the same fragment
        // Possible without encoding because the stream was made for 4.70, which permits only
        // predictor 1.
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.70", 0, 0), 0);
        ASSERT_EQ(ds.GetFrameLocation(ds.FindFirstElement(nullptr, kPixelData, 1), 0, &where), 0);
        EXPECT_EQ(where.element, item);
    }
    {  // 4.57 with another predictor to 4.70 is encoded again with predictor 1
        VDicomDS ds;
        Build(ds, grey16);
        const Bytes before = PixelValue(ds);
        _DICOMTSOPTIONS options{};
        // The record must carry its own size, or the call is refused; the fields left at zero ask
        // for nothing special.
        options.uStructSize = DICOM_TS_OPTIONS_SIZE;
        options.predictor = 6;
        ASSERT_EQ(ds.ChangeTransferSyntaxEx("1.2.840.10008.1.2.4.57", &options), 0);
        // Reads the predictor from the JPEG header of frame 0, not from an attribute, so it shows
        // what was really encoded. It uses EXPECT because ASSERT can't be used in a lambda that
        // returns a value.
        auto predictor = [&] {
            _DICOMFRAMELOCATION where{};
            EXPECT_EQ(ds.GetFrameLocation(ds.FindFirstElement(nullptr, kPixelData, 1), 0, &where), 0);
            Bytes s(where.element->length);
            ds.GetBinaryValue(where.element, s.data(), where.element->length);
            vdicom::codecs::JpegInfo info;
            EXPECT_TRUE(vdicom::codecs::JpegReadInfo(s.data(), s.size(), info).ok());
            return info.predictor;
        };
        EXPECT_EQ(predictor(), 6);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.70", 0, 0), 0);
        EXPECT_EQ(predictor(), 1);
        // Both encodings are lossless, so the second one must still give the first pixels exactly.
        EXPECT_EQ(Frames(ds), before);
    }
    {  // 4.50 to 4.51 relabels 8-bit data; 4.51 to 4.50 refuses 12-bit data
        VDicomDS ds;
        Build(ds, grey8);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 0, 0), 0);
        const Bytes frames = Frames(ds);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.51", 0, 0), 0);
        EXPECT_EQ(Read(ds, 0x00020010), "1.2.840.10008.1.2.4.51");
        // Equal frames after a lossy syntax show that the stream was not compressed a second time.
        EXPECT_EQ(Frames(ds), frames);
        EXPECT_EQ(Read(ds, 0x00282114), "ISO_10918_1");  // relabelling adds no lossy step
        VDicomDS twelve;
        Build(twelve, grey12);
        ASSERT_EQ(twelve.ChangeTransferSyntax("1.2.840.10008.1.2.4.51", 0, 0), 0);
        EXPECT_EQ(twelve.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 0, 0), DICOM_RESULT_BAD_PARAMETER);
        EXPECT_EQ(Read(twelve, 0x00020010), "1.2.840.10008.1.2.4.51");
    }
    {  // the syntax the set has: success, nothing changes
        VDicomDS ds;
        Build(ds, grey8);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.5", 0, 0), 0);
        _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
        // The addresses of the element and of one of its items are compared after the call, which
        // would expose a rebuild that gives equal bytes.
        _DICOMELEMENT *first = ds.GetChildElement(pixels, 1);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.5", 0, 0), 0);
        EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, 1), pixels);
        EXPECT_EQ(ds.GetChildElement(pixels, 1), first);
    }
    {  // lossy steps are appended in order (PS3.3 C.7.6.1.1.5)
        VDicomDS ds;
        Build(ds, grey8);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.91", 0, 0), 0);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 0, 0), 0);
        EXPECT_EQ(Read(ds, 0x00282110), "01");
        EXPECT_EQ(Read(ds, 0x00282114), "ISO_15444_1\\ISO_10918_1");
        const std::string ratios = Read(ds, 0x00282112);
        // The ratios depend on the encoder, so only the separator is checked: its presence shows
        // that a second value was added to the first.
        EXPECT_NE(ratios.find('\\'), std::string::npos) << ratios;
        ASSERT_EQ(ds.ChangeTransferSyntax(kExplicit, 0, 0), 0);
        EXPECT_EQ(Read(ds, 0x00282110), "01");  // decompressing keeps the lossy history
    }
    {  // RGB under JPEG 2000 with the colour transform; lossy JPEG keeps RGB
        // The photometric name must follow the colour transform in the stream, and the change back
        // to native must restore RGB in each case.
        for (const auto &c : {std::pair{"1.2.840.10008.1.2.4.90", "YBR_RCT"}, std::pair{"1.2.840.10008.1.2.4.91", "YBR_ICT"},
                              std::pair{"1.2.840.10008.1.2.4.50", "RGB"}, std::pair{"1.2.840.10008.1.2.4.80", "RGB"}}) {
            VDicomDS ds;
            Build(ds, rgb);
            ASSERT_EQ(ds.ChangeTransferSyntax(c.first, 0, 0), 0);
            EXPECT_EQ(Read(ds, 0x00280004), c.second) << c.first;
            ASSERT_EQ(ds.ChangeTransferSyntax(kExplicit, 0, 0), 0);
            EXPECT_EQ(Read(ds, 0x00280004), "RGB") << c.first;
        }
        VDicomDS ybr;  // flag 0x1: YCbCr with 4:2:2 chroma
        Build(ybr, rgb);
        ASSERT_EQ(ybr.ChangeTransferSyntax("1.2.840.10008.1.2.4.50", 0, 0x1), 0);
        EXPECT_EQ(Read(ybr, 0x00280004), "YBR_FULL_422");
        // The threshold is 30 dB here, as for YBR_FULL_422 in the corpus test, because the reduced
        // chroma can't be recovered.
        EXPECT_GE(Psnr(Pixels(rgb), Frames(ybr), 8, 8, false), 30.0);
        ASSERT_EQ(ybr.ChangeTransferSyntax(kExplicit, 0, 0), 0);
        EXPECT_EQ(Read(ybr, 0x00280004), "RGB");
    }
    {  // an implicit VR set compressed becomes explicit VR little endian; the meta bit is kept
        VDicomDS ds;
        Build(ds, grey16, "1.2.840.10008.1.2");
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2", 0, 0), 0);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.2", 0, 0), 0);
        // Recorded just before the compression, so that the meta bit can be compared across it.
        // The other bits are masked out below, since the encoding bits are meant to change.
        const unsigned short flags = vdicom::detail::DataSetAccess::Flags(ds);
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.5", 0, 0), 0);
        unsigned short encoding = 0, compression = 0;
        ds.GetTS(&encoding, &compression, nullptr);
        EXPECT_EQ(encoding, DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR);
        EXPECT_EQ(compression, 1);
        EXPECT_EQ(vdicom::detail::DataSetAccess::Flags(ds) & DICOM_DS_META_INFORMATION, flags & DICOM_DS_META_INFORMATION);
        EXPECT_EQ(vdicom::detail::DataSetAccess::Flags(ds) & DICOM_DS_KEEP_PIXEL_DATA, 0);
        EXPECT_EQ(Frames(ds), Pixels(grey16));
    }
    {  // a set without pixel data changes its encoding
        VDicomDS ds;
        Text(ds, 0x00020010, kExplicit, '\0');
        Text(ds, 0x00100010, "DOE^JOHN");
        ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.2", 0, 0), 0);
        EXPECT_EQ(Read(ds, 0x00100010), "DOE^JOHN");
        EXPECT_EQ(Read(ds, 0x00020010), "1.2.840.10008.1.2.2");
    }
}

// Counts the calls of the substitute save function. It is atomic so that calls from worker threads
// would count correctly, and it must be reset before each run.
std::atomic<int> gSaves{0};
int FailingFromTheSecondFrame(const uint8_t *samples, uint64_t size, const vdicom::filters::FilterFrame *frame,
                              const vdicom::filters::FilterSave *save, std::vector<uint8_t> *out) {
    // The old count is tested: the first call sees 0 and is passed on to the real encoder, the
    // second sees 1 and fails. The change thus breaks off with one frame already encoded.
    if (gSaves++ >= 1) return vdicom::filters::kFilterCorrupt;
    return vdicom::filters::JpegSaveBuffer(samples, size, frame, save, out);
}

// Returning 0 from the progress callback asks the change to stop.
int Stop(uint32_t, uint32_t, void *) { return 0; }

TEST(ChangeTransferSyntax, AFailedChangeLeavesTheSetAsItWas) {
    namespace m = vdicom::modules;
    const Fixture multi = kFixtures[8];
    // The RLE start makes the change decode before it encodes, so the failure is also met with a
    // compressed source.
    for (const char *from : {"native", "rle"}) {
        SCOPED_TRACE(from);
        VDicomDS ds;
        Build(ds, multi);
        if (!std::strcmp(from, "rle")) ASSERT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.5", 0, 0), 0);
        const std::string syntax = Read(ds, 0x00020010);
        _DICOMELEMENT *pixels = ds.FindFirstElement(nullptr, kPixelData, 1);
        const uint32_t length = pixels->length;
        const Bytes frames = Frames(ds);

        // Kept so that the real filter can be put back. The substitute table keeps the real load
        // function and swaps only the save function.
        const m::Table *saved = m::Open(m::kCompressedFormatFilter);
        const m::Export exports[] = {
            {"fltLoadBuffer", reinterpret_cast<m::Function>(&vdicom::filters::JpegLoadBuffer)},
            {"fltSaveBuffer", reinterpret_cast<m::Function>(&FailingFromTheSecondFrame)},
        };
        const m::Table failing = {exports, 2};
        m::Provide(m::kCompressedFormatFilter, &failing);
        gSaves = 0;
        _DICOMTSOPTIONS options{};
        options.uStructSize = DICOM_TS_OPTIONS_SIZE;
        // One thread makes the frames run in turn, so the first is finished before the second
        // fails.
        options.threads = 1;
        // EXPECT and not ASSERT: leaving the test here would keep the failing table installed for
        // later tests. The table and its exports are local, so they must also be replaced before
        // this pass of the loop ends.
        EXPECT_EQ(ds.ChangeTransferSyntaxEx("1.2.840.10008.1.2.4.70", &options), DICOM_RESULT_BAD_IMAGE);
        m::Provide(m::kCompressedFormatFilter, saved);
        EXPECT_GE(gSaves.load(), 2);

        options.progress = Stop;  // a stop asked by the progress callback
        EXPECT_NE(ds.ChangeTransferSyntaxEx("1.2.840.10008.1.2.4.80", &options), 0);
        ASSERT_TRUE(m::SetEnabled(m::kJpeg2000Filter, false));
        EXPECT_EQ(ds.ChangeTransferSyntax("1.2.840.10008.1.2.4.90", 0, 0), DICOM_RESULT_J2K_FILTER_MISSING);
        // The filter is switched on again at once, as the switch is not tied to this set and later
        // changes need it.
        m::SetEnabled(m::kJpeg2000Filter, true);

        // One set of checks covers all three failures: the broken encoder, the stop and the
        // disabled filter. Equal addresses show that the pixel element was neither replaced nor
        // rebuilt.
        EXPECT_EQ(Read(ds, 0x00020010), syntax);
        EXPECT_EQ(ds.FindFirstElement(nullptr, kPixelData, 1), pixels);
        EXPECT_EQ(pixels->length, length);
        EXPECT_EQ(Read(ds, 0x00280004), "MONOCHROME1");
        EXPECT_TRUE(Read(ds, 0x00282110).empty());
        EXPECT_EQ(Frames(ds), frames);
        EXPECT_EQ(vdicom::detail::DataSetAccess::Flags(ds) & DICOM_DS_KEEP_PIXEL_DATA, 0);
    }
}

TEST(ChangeTransferSyntax, OptionsRecordIsChecked) {
    VDicomDS ds;
    Build(ds, kFixtures[0]);
    _DICOMTSOPTIONS options{};
    options.uStructSize = DICOM_TS_OPTIONS_SIZE - 4;
    EXPECT_EQ(ds.ChangeTransferSyntaxEx("1.2.840.10008.1.2.5", &options), DICOM_RESULT_BAD_STRUCT_SIZE);
    options.uStructSize = DICOM_TS_OPTIONS_SIZE;
    // JPEG lossless has predictors 1 to 7, so 8 is the first value above the range.
    options.predictor = 8;
    EXPECT_EQ(ds.ChangeTransferSyntaxEx("1.2.840.10008.1.2.4.57", &options), DICOM_RESULT_BAD_PARAMETER);
    // A null record is accepted and means the defaults. The two C functions take the set by
    // pointer and make a round trip through RLE, after which the pixels must be those first built.
    EXPECT_EQ(V_DicomChangeTransferSyntaxEx(&ds, "1.2.840.10008.1.2.5", nullptr), 0);
    EXPECT_EQ(V_DicomChangeTransferSyntax(&ds, "1.2.840.10008.1.2.1", 0, 0), 0);
    EXPECT_EQ(PixelValue(ds), Pixels(kFixtures[0]));
}

}  // namespace
