// The image processing library against hand-computed values of PS3.3
// C.11.1 and C.11.2, and its registration as a module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dataset/internals.h"
#include "foundation/modules.h"
#include "platform/imgproc/imgproc.h"
#include "platform/kernel/bitmap.h"

namespace ip = vdicom::imgproc;
namespace k = vdicom::kernel;
namespace m = vdicom::modules;

namespace {

// Owns a bitmap one pixel high, so value i sits at x = i. The destructor frees the pixels, so a
// Grey must not be copied: both copies would free the same memory.
struct Grey {
    struct_VARO_Bitmap b;
    explicit Grey(const std::vector<int32_t> &values, bool isSigned = false, int bits = 16) {
        std::memset(&b, 0, sizeof b);
        EXPECT_EQ(VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, int32_t(values.size()), 1, bits, VARO_ORDER_GREY), VARO_OK);
        // Set before the range scan below, so that the scan reads 0xFFFF as -1 and not as 65535.
        if (isSigned) b.flags |= VARO_BITMAP_SIGNED;
        for (size_t i = 0; i < values.size(); ++i) k::SetPixelValue(&b, int32_t(i), 0, values[i]);
        int32_t mn, mx;
        // The comma keeps both assignments under the if: when the scan refuses the bitmap, the
        // zeroed range stays and mn and mx are not read uninitialised.
        if (ip::GetMinMaxVal(&b, &mn, &mx)) b.minValue = mn, b.maxValue = mx;
    }
    ~Grey() { VARO_FreeBitmap(&b); }
    std::vector<int> Values() const {
        std::vector<int> out;
        for (int32_t x = 0; x < b.width; ++x) out.push_back(k::SignificantValue(&b, x, 0));
        return out;
    }
    // Takes the red channel of the displayed colour as the grey level, so it shows the effect of a
    // window, where Values shows the pixel values.
    std::vector<int> Levels() const {
        std::vector<int> out;
        for (int32_t x = 0; x < b.width; ++x) out.push_back(k::DisplayColour(&b, x, 0).red);
        return out;
    }
};

TEST(ImageProcessing, MinMaxOverSignificantBits) {
    // Bit 15 of the first pixel lies outside the bits 0 to 11 chosen next, so it counts as 10.
    // Were it included, the maximum would be 32778 instead of 4000.
    Grey g({0x8000 | 10, 4000, 7});
    g.b.lowBit = 0;
    g.b.highBit = 11;
    int32_t mn = 0, mx = 0;
    ASSERT_EQ(ip::GetMinMaxVal(&g.b, &mn, &mx), 1);
    EXPECT_EQ(mn, 7);
    EXPECT_EQ(mx, 4000);
    Grey s({-30, 12, 0xFFFF}, true);
    ASSERT_EQ(ip::GetMinMaxVal(&s.b, &mn, &mx), 1);
    EXPECT_EQ(mn, -30);
    EXPECT_EQ(mx, 12);
    struct_VARO_Bitmap colour;
    std::memset(&colour, 0, sizeof colour);
    // A 24-bit bitmap has no single grey value per pixel, so the scan must return 0.
    VARO_AllocBitmap(&colour, VARO_BITMAP_SIZE, 1, 1, 24, 1);
    EXPECT_EQ(ip::GetMinMaxVal(&colour, &mn, &mx), 0);
    VARO_FreeBitmap(&colour);
}

TEST(ImageProcessing, LinearModalityPicksTheResultDepth) {
    // The values of out must ascend, because the loop compares the first with minValue and the
    // last with maxValue. The first case gives 0 - 1024 = -1024, so the result must turn signed.
    struct Case {
        std::vector<int32_t> in;
        double intercept, slope;
        int option;
        std::vector<int> out;
        int bits;
        bool isSigned;
    } cases[] = {
        {{0, 1000, 4095}, -1024, 1, 2, {-1024, -24, 3071}, 16, true},
        {{0, 10}, 0, 2.5, 2, {0, 25}, 16, false},
        {{1, 3}, 0.5, 0.5, 2, {1, 2}, 16, false},          // rounded to nearest
        {{0, 60000}, 0, 2, 2, {0, 120000}, 32, true},      // widens to 32 bits
        {{0, 60000}, 0, 2, 10, {0, 32767}, 16, false},     // option 10: clamped to 16
    };
    for (const Case &c : cases) {
        Grey g(c.in);
        ASSERT_EQ(ip::ApplyLinearModalityLUT(&g.b, c.intercept, c.slope, c.option), 1);
        EXPECT_EQ(g.Values(), c.out) << c.intercept << " " << c.slope;
        EXPECT_EQ(g.b.bitsPerPixel, c.bits);
        EXPECT_EQ((g.b.flags & VARO_BITMAP_SIGNED) != 0, c.isSigned);
        EXPECT_EQ(g.b.minValue, c.out.front());
        EXPECT_EQ(g.b.maxValue, c.out.back());
    }
}

TEST(ImageProcessing, ModalityLUTClampsToItsRange) {
    // PS3.3 C.11.1.2.1: values below the first mapped value take the first
    // entry, above the last the last.
    Grey g({0, 100, 101, 102, 500});
    const uint16_t data[3] = {7, 8, 4000};
    // Three entries, first mapped value 100, 12 bits: 100 takes 7, 101 takes 8, 102 takes 4000.
    // The 12 bits are why highBit must become 11.
    const DICOMLUTDESCRIPTOR d = {16, 3, 100, 12};
    ASSERT_EQ(ip::ApplyModalityLUT(&g.b, data, &d, 2), 1);
    EXPECT_EQ(g.Values(), (std::vector<int>{7, 7, 8, 4000, 4000}));
    EXPECT_EQ(g.b.highBit, 11);
    EXPECT_EQ(g.b.minValue, 7);
    EXPECT_EQ(g.b.maxValue, 4000);
    // A table without entries has nothing to map to and is refused.
    const DICOMLUTDESCRIPTOR bad = {16, 0, 0, 16};
    EXPECT_EQ(ip::ApplyModalityLUT(&g.b, data, &bad, 2), 0);
}

TEST(ImageProcessing, LinearWindowAtItsEdges) {
    // PS3.3 C.11.2.1.2.1 with c = 100, w = 11: 94.5 and 104.5 are the edges.
    Grey g({94, 95, 99, 100, 104, 105});
    // 95 gives (95 - 99.5) / 10 + 0.5 = 0.05, times 255 is 12.75, so 13. 94 and 105 lie beyond the
    // edges and are clamped to 0 and 255.
    ASSERT_EQ(ip::ApplyLinearVOILUT(&g.b, 100, 11, 0), 1);
    // (x - 99.5) / 10 + 0.5, x 255, rounded.
    EXPECT_EQ(g.Levels(), (std::vector<int>{0, 13, 115, 140, 242, 255}));
    EXPECT_EQ(VARO_IsGreyBitmap(&g.b), VARO_GREY_RAMP);
    double centre = 0, width = 0;
    ASSERT_EQ(ip::GetLinearVOILUT(&g.b, &centre, &width), 1);
    EXPECT_DOUBLE_EQ(centre, 100);
    EXPECT_DOUBLE_EQ(width, 11);
    // Width 1: a threshold at c - 0.5.
    Grey t({99, 100});
    // The ramp formula would divide by w - 1 = 0 here, so width 1 has to be handled as a step: 99
    // is below 99.5 and black, 100 is above it and white.
    ASSERT_EQ(ip::ApplyLinearVOILUT(&t.b, 100, 1, 0), 1);
    EXPECT_EQ(t.Levels(), (std::vector<int>{0, 255}));
    EXPECT_EQ(ip::ApplyLinearVOILUT(&t.b, 100, 0.5, 0), 0);  // narrower than 1
}

TEST(ImageProcessing, Monochrome1Inverts) {
    Grey g({94, 99, 105});
    // 99 lies at 0.45 of the ramp, so inverted it is 0.55 x 255 = 140.25, shown as 140. The window
    // read back below must not be disturbed by the inversion.
    ASSERT_EQ(ip::ApplyLinearVOILUT(&g.b, 100, 11, ip::kVoiInvert), 1);
    EXPECT_EQ(g.Levels(), (std::vector<int>{255, 140, 0}));
    EXPECT_EQ(VARO_IsGreyBitmap(&g.b), VARO_GREY_INVERTED_RAMP);
    double centre = 0, width = 0;
    ASSERT_EQ(ip::GetLinearVOILUT(&g.b, &centre, &width), 1);
    EXPECT_DOUBLE_EQ(centre, 100);
    EXPECT_DOUBLE_EQ(width, 11);
}

TEST(ImageProcessing, LinearExactAndSigmoid) {
    Grey g({90, 95, 100, 105, 110});
    ASSERT_EQ(ip::ApplyLinearVOILUT(&g.b, 100, 10, ip::kVoiLinearExact), 1);
    // PS3.3 C.11.2.1.3.2: (x - c) / w + 0.5.
    EXPECT_EQ(g.Levels(), (std::vector<int>{0, 0, 128, 255, 255}));
    // Applied to the same bitmap as the exact ramp before it. The expected levels come from the
    // original values, so the earlier window must have left the pixels alone.
    ASSERT_EQ(ip::ApplyLinearVOILUT(&g.b, 100, 10, ip::kVoiSigmoid), 1);
    std::vector<int> expected;
    for (int x : {90, 95, 100, 105, 110})
        expected.push_back(int(std::floor(255.0 / (1 + std::exp(-4.0 * (x - 100) / 10)) + 0.5)));
    EXPECT_EQ(g.Levels(), expected);
    EXPECT_EQ(expected[2], 128);
    EXPECT_EQ(VARO_IsGreyBitmap(&g.b), VARO_GREY_OTHER);
}

TEST(ImageProcessing, VoiLutAndEightBitPalettes) {
    Grey g({0, 1, 2, 3});
    const uint16_t data[2] = {0, 4095};
    // Two entries, first mapped value 1: pixels 0 and 1 take entry 0, pixels 2 and 3 take 4095,
    // which is full white at 12 bits. Two distinct levels remain to be counted.
    const DICOMLUTDESCRIPTOR d = {16, 2, 1, 12};
    ASSERT_EQ(ip::ApplyVOILUT(&g.b, data, &d, 0), 1);
    EXPECT_EQ(g.Levels(), (std::vector<int>{0, 0, 255, 255}));
    uint32_t colours = 0;
    ASSERT_EQ(ip::CountLUTColors(&g.b, &colours), 1);
    EXPECT_EQ(colours, 2u);

    struct_VARO_Bitmap eight;
    std::memset(&eight, 0, sizeof eight);
    VARO_AllocBitmap(&eight, VARO_BITMAP_SIZE, 2, 1, 8, 0);
    // The edges of this window are 0 and 255, so the inverted ramp runs over the whole palette,
    // from 255 at index 0 to 0 at index 255.
    ASSERT_EQ(ip::ApplyLinearVOILUT(&eight, 128, 256, ip::kVoiInvert), 1);
    EXPECT_EQ(eight.palette[0].red, 255);
    EXPECT_EQ(eight.palette[255].red, 0);
    EXPECT_EQ(VARO_IsGreyBitmap(&eight), VARO_GREY_INVERTED_RAMP);
    VARO_FreeBitmap(&eight);
}

TEST(ImageProcessing, RegisteredAndSwitchable) {
    const m::Table *table = m::Open(m::kImageProcessing);
    ASSERT_NE(table, nullptr);
    for (const char *name : {"V_ApplyModalityLUT", "V_ApplyLinearModalityLUT", "V_ApplyVOILUT", "V_ApplyLinearVOILUT",
                             "V_GetMinMaxVal", "V_GetLinearVOILUT", "V_CountLUTColors"})
        EXPECT_NE(m::Find(table, name), nullptr) << name;
    // Compares addresses, so the direct calls in the tests above exercise the same function that
    // users of the registry reach.
    EXPECT_EQ(reinterpret_cast<ip::GetMinMaxValFn>(m::Find(table, "V_GetMinMaxVal")), &ip::GetMinMaxVal);

    // The set in the block below is created while the module is off and must see null for the
    // module as well as for its functions.
    EXPECT_TRUE(m::SetEnabled(m::kImageProcessing, false));
    {
        VDicomDS ds;
        const auto &libs = vdicom::detail::DataSetAccess::Libraries(ds);
        EXPECT_EQ(libs.imageProcessing, nullptr);
        EXPECT_EQ(libs.getMinMaxVal, nullptr);
        EXPECT_EQ(libs.applyLinearVOILUT, nullptr);
    }
    // The switch belongs to the module and not to a set, so it must be turned on again before
    // later tests run.
    m::SetEnabled(m::kImageProcessing, true);
    VDicomDS ds;
    EXPECT_NE(vdicom::detail::DataSetAccess::Libraries(ds).getMinMaxVal, nullptr);
}

}  // namespace
