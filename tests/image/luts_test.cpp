// Modality LUTs and rescales, windows, VOI LUTs, palette colour LUTs, and
// the transformations applied to grey bitmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/internals.h"
#include "foundation/modules.h"
#include "image/transforms.h"
#include "platform/kernel/bitmap.h"
#include "vdicom/dataset.h"

namespace d = vdicom::detail;
namespace k = vdicom::kernel;

namespace {

// Tag given to the sequence items, which LutItem and the tests insert at level 1 below their
// sequence element.
constexpr uint32_t kItem = 0xFFFEE000u;
// VR of the descriptors. It is unsigned, so a negative first value is stored as its 16-bit
// pattern: -2048 goes in as 0xF800.
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr unsigned short kOW = DICOM_VR_CODE('O', 'W');
using Words = std::vector<uint16_t>;

// An ASSERT in a void helper returns only from the helper, so after a failed write the calling
// test still runs on with the element unset.
void SetNumber(VDicomDS &ds, uint32_t tag, double value) {
    ASSERT_NE(ds.FindSetValue(nullptr, tag, &value, 1, DICOM_VALUE_DOUBLE), nullptr) << std::hex << tag;
}

// The text as the element's stored bytes (multi-valued with backslashes).
void SetText(VDicomDS &ds, uint32_t tag, std::string text) {
    // An element already present is reused, so a second SetText replaces the text and does not add
    // a duplicate. VoiOnRamp relies on this when it swaps two windows for one.
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    // DICOM values have an even length, so text is padded with a space: "5" is stored as "5 ",
    // while "SOFT" stays as it is.
    if (text.size() % 2) text += ' ';
    // The bytes are stored as given, which lets the tests plant text that is no usable number,
    // such as "x" or "1e999".
    ASSERT_TRUE(ds.SetBinaryValue(e, text.data(), uint32_t(text.size())));
    ds.FreeValue(e);
}

// With a null level the element goes to the top of the dataset, otherwise it becomes a child of
// the item passed as level. Each word takes two bytes, so three descriptor values give a length of
// 6.
void SetWords(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, unsigned short vr, const Words &w) {
    _DICOMELEMENT *e = level ? ds.InsertElement(level, 1, tag, vr, 0, DICOM_APPEND)
                             : ds.InsertElement(nullptr, 0, tag, vr, 0, DICOM_APPEND);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(ds.SetBinaryValue(e, w.data(), uint32_t(w.size() * 2)));
}

// Takes bytes instead of words, so a test can choose the packing and the exact length of LUT data.
// The VR is OW whatever the entry depth.
void SetBytes(VDicomDS &ds, _DICOMELEMENT *level, uint32_t tag, const std::vector<uint8_t> &b) {
    _DICOMELEMENT *e = ds.InsertElement(level, level ? 1 : 0, tag, kOW, 0, DICOM_APPEND);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(ds.SetBinaryValue(e, b.data(), uint32_t(b.size())));
}

// A LUT sequence with one item holding descriptor and data.
_DICOMELEMENT *LutItem(VDicomDS &ds, uint32_t sequenceTag, const Words &descriptor, const Words &data) {
    // An existing sequence is reused, so a second call with the same tag would append another item
    // to it.
    _DICOMELEMENT *s = ds.FindFirstElement(nullptr, sequenceTag, 1);
    if (!s) s = ds.InsertElement(nullptr, 0, sequenceTag, 0, 1, 0);
    _DICOMELEMENT *item = ds.InsertElement(s, 1, kItem, 0, 1, DICOM_APPEND);
    SetWords(ds, item, 0x00283002, kUS, descriptor);
    // Empty data leaves the LUT data element out. Callers that need exact bytes pass {} and then
    // add the element to the returned item with SetBytes; passing words as well would leave two
    // data elements in the item.
    if (!data.empty()) SetWords(ds, item, 0x00283006, kOW, data);
    return item;
}

// The first value is a signed 32-bit number, so it can hold both readings of the stored word
// 0xF800: -2048 and 63488.
DICOMLUTDESCRIPTOR Descriptor(uint32_t entries, int32_t first, uint32_t bits) {
    return DICOMLUTDESCRIPTOR{DICOM_LUT_DESCRIPTOR_SIZE, entries, first, bits};
}

// Entry i is i * mul, masked and then cut to 16 bits, so long ramps wrap. Ramp(256, 3, 0xFF) gives
// 2 at entry 86 (258 & 255), and Ramp(10000, 7) gives 5 at entry 9363 (65541 - 65536).
Words Ramp(uint32_t n, uint32_t mul = 1, uint32_t mask = 0xFFFF) {
    Words w(n);
    for (uint32_t i = 0; i < n; ++i) w[i] = uint16_t((i * mul) & mask);
    return w;
}

TEST(ModalityLut, RescaleAttributes) {
    VDicomDS ds;
    DICOMMLUTATTRIBS a;
    EXPECT_EQ(ds.GetModalityLUTAttributes(&a, sizeof a, 0), DICOM_RESULT_MODALITY_LUT_MISSING);
    EXPECT_EQ(ds.GetModalityLUTAttributes(nullptr, sizeof a, 0), DICOM_RESULT_NULL_STRUCT);
    EXPECT_EQ(ds.GetModalityLUTAttributes(&a, 247, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
    // An intercept alone already counts as a rescale, and the absent slope is reported as 1.
    SetNumber(ds, 0x00281052, -1024);
    ASSERT_EQ(ds.GetModalityLUTAttributes(&a, sizeof a, 0), 0);
    EXPECT_EQ(a.uStructSize, 248u);
    EXPECT_EQ(a.rescaleFlag, 1u);
    EXPECT_EQ(a.sequenceFlag, 0u);
    EXPECT_EQ(a.intercept, -1024.0);
    EXPECT_EQ(a.slope, 1.0);
    SetNumber(ds, 0x00281053, 1);
    SetText(ds, 0x00281054, "HU");
    ASSERT_EQ(ds.GetModalityLUTAttributes(&a, sizeof a, 0), 0);
    EXPECT_EQ(a.slope, 1.0);
    EXPECT_STREQ(a.rescaleType, "HU");
}

TEST(ModalityLut, BadSlopesAreErrors) {
    // Zero slopes, values beyond the range of a double and plain text must all give the same
    // result. Each slope gets a fresh dataset, so no case sees the elements of the one before.
    for (const char *slope : {"0", "0.0", "1e999", "-1e999", "x"}) {
        VDicomDS ds;
        SetNumber(ds, 0x00281052, -1024);
        SetText(ds, 0x00281053, slope);
        DICOMMLUTATTRIBS a;
        EXPECT_EQ(ds.GetModalityLUTAttributes(&a, sizeof a, 0), DICOM_RESULT_BAD_VALUE) << slope;
    }
    VDicomDS ds;
    DICOMMLUTATTRIBS a{};
    a.uStructSize = DICOM_MLUT_ATTRIBS_SIZE;
    // On the write side a zero or NaN slope is a bad parameter of the caller, not a bad value in
    // the dataset. The closing check on the intercept shows that a refused call has written
    // nothing.
    a.rescaleFlag = 1;
    a.slope = 0;
    EXPECT_EQ(ds.SetModalityLUT(&a, nullptr, 0, 0), DICOM_RESULT_BAD_PARAMETER);
    a.slope = NAN;
    EXPECT_EQ(ds.SetModalityLUT(&a, nullptr, 0, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00281052, 1), nullptr);
}

TEST(ModalityLut, SequenceWrittenAndReadBack) {
    VDicomDS ds;
    SetNumber(ds, 0x00281052, -1024);
    SetNumber(ds, 0x00281053, 1);
    DICOMMLUTATTRIBS a{};
    a.uStructSize = DICOM_MLUT_ATTRIBS_SIZE;
    a.sequenceFlag = 1;
    a.descriptor = Descriptor(4096, 0, 16);
    std::strcpy(a.explanation, "Hounsfield");
    std::strcpy(a.lutType, "HU");
    // The last entry is 4095 * 13 = 53235, so the ramp needs the 16 bits its descriptor declares
    // and a cut to fewer bits would show in the comparison.
    const Words lut = Ramp(4096, 13);
    // The count passed must cover the descriptor: 4095 words for 4096 entries are refused.
    EXPECT_EQ(ds.SetModalityLUT(&a, lut.data(), 4095, 0), DICOM_RESULT_BAD_PARAMETER);
    // Rescale and sequence exclude each other, so a struct with both flags set is refused.
    a.rescaleFlag = 1;
    EXPECT_EQ(ds.SetModalityLUT(&a, lut.data(), 4096, 0), DICOM_RESULT_BAD_PARAMETER);
    a.rescaleFlag = 0;
    // Writes check the size field inside the struct, reads check the size argument, and the two
    // have different result codes.
    a.uStructSize = 247;
    EXPECT_EQ(ds.SetModalityLUT(&a, lut.data(), 4096, 0), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    a.uStructSize = DICOM_MLUT_ATTRIBS_SIZE;
    ASSERT_EQ(ds.SetModalityLUT(&a, lut.data(), 4096, 0), 0);
    // Writing the sequence removes the rescale set at the start of the test, so the dataset never
    // describes two modality transforms at once.
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00281052, 1), nullptr);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00281053, 1), nullptr);
    DICOMMLUTATTRIBS b;
    ASSERT_EQ(ds.GetModalityLUTAttributes(&b, sizeof b, 0), 0);
    EXPECT_EQ(b.sequenceFlag, 1u);
    EXPECT_EQ(b.descriptor.entries, 4096u);
    EXPECT_EQ(b.descriptor.bits, 16u);
    EXPECT_STREQ(b.explanation, "Hounsfield");
    EXPECT_STREQ(b.lutType, "HU");
    Words back(4096);
    EXPECT_EQ(ds.GetModalityLUTData(back.data(), 4095, 0), DICOM_RESULT_BAD_PARAMETER);
    ASSERT_EQ(ds.GetModalityLUTData(back.data(), 4096, 0), 0);
    EXPECT_EQ(back, lut);
    EXPECT_EQ(ds.DeleteModalityLUT(0), 0);
    EXPECT_EQ(ds.GetModalityLUTAttributes(&b, sizeof b, 0), DICOM_RESULT_MODALITY_LUT_MISSING);
}

TEST(ModalityLut, SequenceItemFaults) {
    VDicomDS ds;
    _DICOMELEMENT *s = ds.InsertElement(nullptr, 0, 0x00283000, 0, 1, 0);
    DICOMMLUTATTRIBS a;
    // A sequence without an item and an item without a descriptor are told apart by their results,
    // and neither is reported as a missing LUT.
    EXPECT_EQ(ds.GetModalityLUTAttributes(&a, sizeof a, 0), DICOM_RESULT_BAD_ITEM);
    ds.InsertElement(s, 1, kItem, 0, 1, DICOM_APPEND);
    EXPECT_EQ(ds.GetModalityLUTAttributes(&a, sizeof a, 0), DICOM_RESULT_LUT_DESCRIPTOR_MISSING);
}

// A descriptor and data the way a damaged or unusual file holds them.
TEST(LutDescriptor, FaultsGiveClearResults) {
    struct Case {
        const char *name;
        Words descriptor;
        std::vector<uint8_t> data;
        int pixelRepresentation;  // -1: absent
        int bitsStored;           // 0: absent
        unsigned short result;
    } cases[] = {
        {"two values", {4, 0}, {1, 0, 2, 0, 3, 0, 4, 0}, -1, 0, DICOM_RESULT_LUT_DESCRIPTOR_MISSING},
        {"bits 20", {4, 0, 20}, {1, 0, 2, 0, 3, 0, 4, 0}, -1, 0, DICOM_RESULT_BAD_VALUE},
        {"bits 4", {4, 0, 4}, {1, 0, 2, 0, 3, 0, 4, 0}, -1, 0, DICOM_RESULT_BAD_VALUE},
        {"data shorter", {8, 0, 16}, {1, 0, 2, 0, 3, 0, 4, 0}, -1, 0, DICOM_RESULT_BAD_VALUE},
        {"8-bit data shorter", {12, 0, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, -1, 0, DICOM_RESULT_BAD_VALUE},
        {"first above stored range", {4, 4096, 16}, {1, 0, 2, 0, 3, 0, 4, 0}, 0, 12, DICOM_RESULT_BAD_VALUE},
        {"first below signed range", {4, 0xF000, 16}, {1, 0, 2, 0, 3, 0, 4, 0}, 1, 12, DICOM_RESULT_BAD_VALUE},
        {"pixel representation 2", {4, 0, 16}, {1, 0, 2, 0, 3, 0, 4, 0}, 2, 0, DICOM_RESULT_BAD_PIXEL_REPRESENTATION},
        {"fine", {4, 0xF800, 16}, {1, 0, 2, 0, 3, 0, 4, 0}, 1, 12, 0},
    };
    // The length cases count bytes: 8 entries of 16 bits need 16 and 12 entries of 8 bits need 12,
    // but only 8 are there. With 12 bits stored, 4096 lies one above the unsigned maximum 4095,
    // and 0xF000 read as signed is -4096, below the minimum -2048.
    for (const Case &c : cases) {
        VDicomDS ds;
        // The sentinels -1 and 0 leave the element out, so those cases also show how a descriptor
        // is read without pixel information.
        if (c.pixelRepresentation >= 0) SetNumber(ds, 0x00280103, c.pixelRepresentation);
        if (c.bitsStored) SetNumber(ds, 0x00280101, c.bitsStored);
        _DICOMELEMENT *item = LutItem(ds, 0x00283000, c.descriptor, {});
        SetBytes(ds, item, 0x00283006, c.data);
        DICOMMLUTATTRIBS a;
        unsigned short r = ds.GetModalityLUTAttributes(&a, sizeof a, 0);
        // The buffer is larger than the LUT and prefilled, so the two zeros expected after the
        // four entries prove that the reader clears words beyond the data.
        Words out(64, 0xAAAA);
        // A fault may show in the attributes or only when the data is read. The first nonzero
        // result is kept and the data call is skipped after a failure.
        if (!r) r = ds.GetModalityLUTData(out.data(), 64, 0);
        EXPECT_EQ(r, c.result) << c.name;
        if (!c.result) {
            // 0xF800 is 63488, and 63488 - 65536 = -2048, just the lowest value of signed 12-bit
            // pixels, so this first value is accepted.
            EXPECT_EQ(a.descriptor.firstValue, -2048);
            EXPECT_EQ(Words(out.begin(), out.begin() + 6), (Words{1, 2, 3, 4, 0, 0}));
        }
    }
}

// PS3.3 C.11.1.1.1: 8-bit entries packed two per word, or one per word.
TEST(LutDescriptor, EightBitEntriesEitherWay) {
    const std::vector<uint8_t> packed = {10, 20, 30, 40, 50, 0};
    const std::vector<uint8_t> wide = {10, 0, 20, 0, 30, 0, 40, 0, 50, 0};
    // Both layouts come with the same descriptor and VR, so only the data can tell them apart:
    // five entries take 6 bytes when packed, the last being padding, and 10 bytes at one per word.
    for (const auto *bytes : {&packed, &wide}) {
        VDicomDS ds;
        _DICOMELEMENT *item = LutItem(ds, 0x00283010, {5, 0, 8}, {});
        SetBytes(ds, item, 0x00283006, *bytes);
        Words out(5);
        ASSERT_EQ(ds.GetVOILUTData(0, out.data(), 5, 0), 0);
        EXPECT_EQ(out, (Words{10, 20, 30, 40, 50}));
    }
}

TEST(VoiLut, WrittenReadAndPlaced) {
    VDicomDS ds;
    DICOMVOILUTATTRIBS v{};
    v.uStructSize = DICOM_VOILUT_ATTRIBS_SIZE;
    v.descriptor = Descriptor(256, 0, 8);
    std::strcpy(v.explanation, "EIGHT");
    const Words eight = Ramp(256, 3, 0xFF);
    ASSERT_EQ(ds.SetVOILUT(0, &v, eight.data(), 256, 0), 0);
    _DICOMELEMENT *s = ds.FindFirstElement(nullptr, 0x00283010, 1);
    // The path runs from the sequence to its first item and from there to the first element inside
    // the item, where the search for the data starts.
    _DICOMELEMENT *data = ds.FindFirstElement(ds.GetChildElement(ds.GetChildElement(s, 1), 1), 0x00283006, 1);
    ASSERT_NE(data, nullptr);
    // The writer packs 8-bit entries: 256 of them take 256 bytes, not 512.
    EXPECT_EQ(data->length, 256u);
    Words back(256);
    ASSERT_EQ(ds.GetVOILUTData(0, back.data(), 256, 0), 0);
    EXPECT_EQ(back, eight);

    // 65536 entries: descriptor 0, OW; 10000 entries stay 10000.
    v.descriptor = Descriptor(65536, 0, 16);
    const Words big = Ramp(65536);
    // Index 0 exists by now, so this call replaces the 8-bit LUT. The count of 2 after the next
    // write depends on it.
    ASSERT_EQ(ds.SetVOILUT(0, &v, big.data(), 65536, 0), 0);
    v.descriptor = Descriptor(10000, 0, 16);
    const Words mid = Ramp(10000, 7);
    ASSERT_EQ(ds.SetVOILUT(1, &v, mid.data(), 10000, 0), 0);
    uint32_t count = 0;
    ASSERT_EQ(ds.GetVOILUTCount(&count), 0);
    ASSERT_EQ(count, 2u);
    DICOMVOILUTATTRIBS got;
    // Item 1 did not exist: the new item went in front.
    ASSERT_EQ(ds.GetVOILUT(0, &got, sizeof got, 0), 0);
    EXPECT_EQ(got.descriptor.entries, 10000u);
    ASSERT_EQ(ds.GetVOILUT(1, &got, sizeof got, 0), 0);
    EXPECT_EQ(got.descriptor.entries, 65536u);
    // The second item now holds the LUT with 65536 entries, since the one with 10000 was put
    // before it.
    _DICOMELEMENT *item1 = ds.GetNextElement(ds.GetChildElement(s, 1), 1, 1);
    const Words stored = [&] {
        Words w(3);
        ds.GetBinaryValue(ds.FindFirstElement(ds.GetChildElement(item1, 1), 0x00283002, 1), w.data(), 6);
        return w;
    }();
    // 65536 does not fit in a 16-bit word, so the entry count is stored as 0. GetVOILUT turned it
    // back into 65536 above.
    EXPECT_EQ(stored, (Words{0, 0, 16}));
    EXPECT_EQ(ds.FindFirstElement(ds.GetChildElement(item1, 1), 0x00283006, 1)->vr, kOW);
    Words bigBack(65536);
    ASSERT_EQ(ds.GetVOILUTData(1, bigBack.data(), 65536, 0), 0);
    EXPECT_EQ(bigBack, big);

    v.descriptor = Descriptor(4, 0, 16);
    const Words four = {1, 2, 3, 4};
    // Any index past the end acts alike on writing: 5 with two items present also adds one item in
    // front. Reading is strict, and index 3 with three items is refused.
    ASSERT_EQ(ds.SetVOILUT(5, &v, four.data(), 4, 0), 0);
    ASSERT_EQ(ds.GetVOILUTCount(&count), 0);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(ds.GetVOILUT(0, &got, sizeof got, 0), 0);
    EXPECT_EQ(got.descriptor.entries, 4u);
    EXPECT_EQ(ds.GetVOILUT(3, &got, sizeof got, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetVOILUT(0, &got, 87, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
    v.uStructSize = 87;
    EXPECT_EQ(ds.SetVOILUT(0, &v, four.data(), 4, 0), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    // The argument is no item index: the one call removes all three items.
    EXPECT_EQ(ds.DeleteVOILUT(0), 0);
    EXPECT_EQ(ds.GetVOILUTCount(&count), 0);
    EXPECT_EQ(count, 0u);
}

// PS3.3 C.11.2.1.1: after a rescale the VOI LUT's first value follows the
// sign of the rescaled values.
TEST(VoiLut, FirstValueSignFollowsRescale) {
    struct Case {
        int pixelRepresentation;
        double intercept;
        int32_t first;
    } cases[] = {{1, -1024, -2048}, {0, -1024, -2048}, {0, 0, 0xF800}, {1, 3000, 0xF800}};
    // With 12 bits stored and slope 1, the sign depends on the lowest rescaled value. Unsigned
    // pixels with intercept -1024 start at -1024, so 0xF800 is read as -2048. Signed pixels with
    // intercept 3000 start at -2048 + 3000 = 952, so it stays 63488.
    for (const Case &c : cases) {
        VDicomDS ds;
        SetNumber(ds, 0x00280103, c.pixelRepresentation);
        SetNumber(ds, 0x00280101, 12);
        SetNumber(ds, 0x00281052, c.intercept);
        SetNumber(ds, 0x00281053, 1);
        LutItem(ds, 0x00283010, {2, 0xF800, 12}, {0, 4095});
        DICOMVOILUTATTRIBS v;
        ASSERT_EQ(ds.GetVOILUT(0, &v, sizeof v, 0), 0);
        EXPECT_EQ(v.descriptor.firstValue, c.first) << c.pixelRepresentation << " " << c.intercept;
    }
    // Written in the range it is read back in.
    VDicomDS ds;
    SetNumber(ds, 0x00280103, 0);
    SetNumber(ds, 0x00280101, 12);
    const Words two = {0, 4095};
    DICOMVOILUTATTRIBS v{DICOM_VOILUT_ATTRIBS_SIZE, Descriptor(2, -1024, 12), ""};
    // Without a rescale, unsigned pixels have no negative values and a first value of -1024 is
    // refused. The intercept set next moves the range down to -1024, and the same call succeeds.
    EXPECT_EQ(ds.SetVOILUT(0, &v, two.data(), 2, 0), DICOM_RESULT_BAD_PARAMETER);
    SetNumber(ds, 0x00281052, -1024);
    ASSERT_EQ(ds.SetVOILUT(0, &v, two.data(), 2, 0), 0);
    DICOMVOILUTATTRIBS back;
    ASSERT_EQ(ds.GetVOILUT(0, &back, sizeof back, 0), 0);
    EXPECT_EQ(back.descriptor.firstValue, -1024);
}

TEST(Windows, CountSetGetDelete) {
    VDicomDS ds;
    // Starts at 9 so that the check proves the call writes a zero when the dataset has no window.
    uint32_t count = 9;
    ASSERT_EQ(ds.GetWindowCount(&count), 0);
    EXPECT_EQ(count, 0u);
    SetText(ds, 0x00281050, "40");
    SetText(ds, 0x00281051, "400");
    SetText(ds, 0x00281055, "SOFT");
    DICOMWINDOWATTRIBS w{};
    w.uStructSize = DICOM_WINDOW_ATTRIBS_SIZE;
    w.centre = 300;
    w.width = 1500.5;
    std::strcpy(w.explanation, "BONE");
    // Index 1 equals the present count, so the window is appended. Centre, width and explanation
    // must all grow to two values, or their indexes would no longer match.
    ASSERT_EQ(ds.SetWindow(1, &w, 0), 0);
    for (uint32_t tag : {0x00281050u, 0x00281051u, 0x00281055u})
        EXPECT_EQ(ds.GetCountValue(ds.FindFirstElement(nullptr, tag, 1)), 2u) << std::hex << tag;
    ASSERT_EQ(ds.GetWindowCount(&count), 0);
    EXPECT_EQ(count, 2u);
    DICOMWINDOWATTRIBS got;
    ASSERT_EQ(ds.GetWindow(1, &got, sizeof got, 0), 0);
    EXPECT_EQ(got.centre, 300);
    EXPECT_EQ(got.width, 1500.5);
    EXPECT_STREQ(got.explanation, "BONE");
    ASSERT_EQ(ds.GetWindow(0, &got, sizeof got, 0), 0);
    EXPECT_EQ(got.centre, 40);
    EXPECT_STREQ(got.explanation, "SOFT");
    // Reading at an index equal to the count is refused, while SetWindow took such an index as an
    // append.
    EXPECT_EQ(ds.GetWindow(2, &got, sizeof got, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetWindow(0, &got, 95, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
    EXPECT_EQ(ds.GetWindow(0, nullptr, 96, 0), DICOM_RESULT_BAD_PARAMETER);
    w.uStructSize = 95;
    EXPECT_EQ(ds.SetWindow(0, &w, 0), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    EXPECT_EQ(ds.SetWindow(0, nullptr, 0), DICOM_RESULT_NULL_STRUCT);
    w.uStructSize = DICOM_WINDOW_ATTRIBS_SIZE;
    w.width = INFINITY;
    EXPECT_EQ(ds.SetWindow(0, &w, 0), DICOM_RESULT_BAD_PARAMETER);
    // As with the VOI LUTs, deleting clears every window at once: two were present and none is
    // left.
    EXPECT_EQ(ds.DeleteWindow(0), 0);
    ASSERT_EQ(ds.GetWindowCount(&count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(Windows, UnevenAndOverfullElements) {
    VDicomDS ds;
    SetText(ds, 0x00281050, "1\\2\\3");
    SetText(ds, 0x00281051, "10");
    DICOMWINDOWATTRIBS got;
    // Three centres face a single width. Window 0 has both and reads well; window 2 has a centre
    // but no width, so its read fails.
    EXPECT_EQ(ds.GetWindow(0, &got, sizeof got, 0), 0);
    EXPECT_EQ(ds.GetWindow(2, &got, sizeof got, 0), DICOM_RESULT_READ_FAILED);
    // A window past the widths would land at another index: refused.
    DICOMWINDOWATTRIBS w{DICOM_WINDOW_ATTRIBS_SIZE, 5, 50, "LATE"};
    EXPECT_EQ(ds.SetWindow(2, &w, 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.GetCountValue(ds.FindFirstElement(nullptr, 0x00281050, 1)), 3u);
    // An explanation for a window past the explanations keeps its place.
    ASSERT_EQ(ds.SetWindow(1, &w, 0), 0);
    ASSERT_EQ(ds.GetWindow(1, &got, sizeof got, 0), 0);
    EXPECT_EQ(got.centre, 5);
    EXPECT_STREQ(got.explanation, "LATE");
    ASSERT_EQ(ds.GetWindow(0, &got, sizeof got, 0), 0);
    EXPECT_STREQ(got.explanation, "");
    std::string many;
    // Builds "0\1\2" and so on up to 29. With 30 centres stored, even replacing window 0 is
    // refused.
    for (int i = 0; i < 30; ++i) many += (i ? "\\" : "") + std::to_string(i);
    SetText(ds, 0x00281050, many);
    EXPECT_EQ(ds.SetWindow(0, &w, 0), DICOM_RESULT_BAD_ITEM);
}

// Writes one descriptor for all three colours and no data, so each test adds only the data it
// needs and can leave a colour without any.
void PaletteDescriptors(VDicomDS &ds, uint32_t entries, uint32_t bits) {
    DICOMPALCOLORLUTATTRIBS p{};
    p.uStructSize = DICOM_PALCOLORLUT_ATTRIBS_SIZE;
    p.red = p.green = p.blue = Descriptor(entries, 0, bits);
    std::strcpy(p.uid, "1.2.3.4");
    ASSERT_EQ(ds.SetPaletteColorLUTAttributes(&p, 0), 0);
}

TEST(Palette, PlainDataBothDepths) {
    for (uint32_t bits : {8u, 16u}) {
        VDicomDS ds;
        PaletteDescriptors(ds, 256, bits);
        // The factor 257 stretches red over the full 16-bit range, as 255 * 257 = 65535. Green
        // doubles the index, so at 8 bits it wraps to 0 at entry 128 and at 16 bits it runs up to
        // 510.
        const Words red = Ramp(256, bits == 8 ? 1 : 257), green = Ramp(256, 2, bits == 8 ? 0xFF : 0xFFFF);
        ASSERT_EQ(ds.SetPaletteColorLUTData(red.data(), 256, DICOM_PALETTE_RED, 0), 0);
        // A count above the 256 entries of the descriptor is accepted, and the read below still
        // has to give back those 256.
        ASSERT_EQ(ds.SetPaletteColorLUTData(green.data(), 300, DICOM_PALETTE_GREEN, 0), 0);
        DICOMPALCOLORLUTATTRIBS p;
        ASSERT_EQ(ds.GetPaletteColorLUTAttributes(&p, sizeof p, 0), 0);
        EXPECT_EQ(p.red.entries, 256u);
        EXPECT_EQ(p.blue.bits, bits);
        EXPECT_STREQ(p.uid, "1.2.3.4");
        EXPECT_EQ(p.segmented, 0u);
        Words back(256);
        ASSERT_EQ(ds.GetPaletteColorLUTData(back.data(), 256, DICOM_PALETTE_RED, 0), 0);
        EXPECT_EQ(back, red);
        ASSERT_EQ(ds.GetPaletteColorLUTData(back.data(), 256, DICOM_PALETTE_GREEN, 0), 0);
        EXPECT_EQ(back, green);
        EXPECT_EQ(ds.GetPaletteColorLUTData(back.data(), 255, DICOM_PALETTE_RED, 0), DICOM_RESULT_BAD_PARAMETER);
        // Blue has a descriptor but was never given data, which is a different result from a
        // missing descriptor.
        EXPECT_EQ(ds.GetPaletteColorLUTData(back.data(), 256, DICOM_PALETTE_BLUE, 0), DICOM_RESULT_PALETTE_DATA_MISSING);
        EXPECT_EQ(ds.DeletePaletteColorLUT(0), 0);
        EXPECT_EQ(ds.GetPaletteColorLUTAttributes(&p, sizeof p, 0), DICOM_RESULT_LUT_DESCRIPTOR_MISSING);
    }
    VDicomDS ds;
    DICOMPALCOLORLUTATTRIBS p{};
    p.uStructSize = DICOM_PALCOLORLUT_ATTRIBS_SIZE;
    // Palettes take 8 or 16 bits here and refuse 12, although a VOI LUT may declare 12.
    p.red = p.green = p.blue = Descriptor(256, 0, 12);
    EXPECT_EQ(ds.SetPaletteColorLUTAttributes(&p, 0), DICOM_RESULT_BAD_PARAMETER);
    p.uStructSize = 123;
    EXPECT_EQ(ds.SetPaletteColorLUTAttributes(&p, 0), DICOM_RESULT_BAD_STRUCT_SIZE_SET);
    EXPECT_EQ(ds.GetPaletteColorLUTAttributes(&p, 123, 0), DICOM_RESULT_BAD_STRUCT_SIZE);
}

// PS3.3 C.7.9.2: discrete, linear and indirect segments; 8-bit segments as
// the palettes of PS3.6 Annex B hold them.
TEST(Palette, SegmentedDataExpanded) {
    VDicomDS ds;
    PaletteDescriptors(ds, 8, 16);
    // The first segment is discrete with two values, 100 and 200. The second is linear with four
    // entries ending at 600, so it climbs from 200 in steps of 100. That makes six entries, and
    // only these six of the eight are compared.
    SetWords(ds, nullptr, 0x00281221, kOW, {0, 2, 100, 200, 1, 4, 600});
    DICOMPALCOLORLUTATTRIBS p;
    ASSERT_EQ(ds.GetPaletteColorLUTAttributes(&p, sizeof p, 0), 0);
    EXPECT_EQ(p.segmented, 1u);
    Words red(8);
    ASSERT_EQ(ds.GetPaletteColorLUTData(red.data(), 8, DICOM_PALETTE_RED, 0), 0);
    EXPECT_EQ(Words(red.begin(), red.begin() + 6), (Words{100, 200, 300, 400, 500, 600}));

    VDicomDS eight;
    PaletteDescriptors(eight, 256, 8);
    // fall.dcm of pydicom's palettes: discrete 0, then a linear ramp to 255.
    SetBytes(eight, nullptr, 0x00281221, {0, 1, 0, 1, 255, 255});
    // The descriptor declares 256 entries, so the buffer of 8 is refused before the full read.
    ASSERT_EQ(eight.GetPaletteColorLUTData(red.data(), 8, DICOM_PALETTE_RED, 0), DICOM_RESULT_BAD_PARAMETER);
    Words all(256);
    ASSERT_EQ(eight.GetPaletteColorLUTData(all.data(), 256, DICOM_PALETTE_RED, 0), 0);
    EXPECT_EQ(all[0], 0);
    EXPECT_EQ(all[255], 255);
    // The ramp covers 255 entries from 0 to 255, a step of exactly 1, so each checked entry equals
    // its index.
    EXPECT_EQ(all[128], 128);
}

// A 16-bit ramp 0 .. 9 in a 4 x 3 bitmap (values wrap past 9).
struct Ramp16 {
    struct_VARO_Bitmap b{};
    // Owns the bitmap that the destructor frees. A copy would free the same bitmap a second time,
    // so a Ramp16 has to be used in place, with its bitmap passed by address.
    explicit Ramp16(bool isSigned = false) {
        b.uStructSize = VARO_BITMAP_SIZE;
        // gtest's ASSERT macros cannot be used in a constructor, so a failed allocation is only
        // recorded and the code below still runs.
        EXPECT_EQ(VARO_AllocBitmap(&b, VARO_BITMAP_SIZE, 4, 3, 16, VARO_ORDER_GREY), VARO_OK);
        if (isSigned) b.flags |= VARO_BITMAP_SIGNED;
        b.lowBit = 0;
        b.highBit = 15;
        // Pixels run row by row, four to a row. Pixels 10 and 11 hold 0 and 1 again, so every
        // value from 0 to 9 occurs.
        for (int i = 0; i < 12; ++i) k::SetPixelValue(&b, i % 4, i / 4, i % 10);
        // The range has to match the pixels: the VOI table is expected to have 9 - 0 + 1 = 10
        // entries, one for each value in it.
        b.minValue = 0;
        b.maxValue = 9;
    }
    ~Ramp16() { VARO_FreeBitmap(&b); }
    // Uses the same order as the constructor, so At(i) before any transform is i % 10.
    int32_t At(int i) { return k::SignificantValue(&b, i % 4, i / 4); }
};

// Everything but the photometric code stays zero, so the transforms under test get their
// parameters from the dataset and the bitmap.
d::_IMAGEINFO Info(uint32_t photometric) {
    d::_IMAGEINFO info{};
    info.photometricCode = photometric;
    return info;
}

TEST(Transforms, ModalityOnRamp) {
    const d::_IMAGEINFO info = Info(DICOM_PHOTOMETRIC_MONOCHROME2);
    {
        VDicomDS ds;
        SetNumber(ds, 0x00281052, -5);
        SetNumber(ds, 0x00281053, 2);
        Ramp16 r;
        // The pixels themselves are rewritten as 2x - 5, and the bitmap's range follows: 0 becomes
        // -5 and 9 becomes 13.
        ASSERT_EQ(d::ApplyModalityTransform(ds, &r.b, VARO_BITMAP_SIZE, &info, 0, 9, false), 0);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.At(i), (i % 10) * 2 - 5) << i;
        EXPECT_EQ(r.b.minValue, -5);
        EXPECT_EQ(r.b.maxValue, 13);
    }
    {
        VDicomDS ds;
        // The LUT starts at 2, so 2 to 5 map to 100 to 400. Values below 2 take the first entry
        // and values above 5 the last.
        LutItem(ds, 0x00283000, {4, 2, 16}, {100, 200, 300, 400});
        Ramp16 r;
        ASSERT_EQ(d::ApplyModalityTransform(ds, &r.b, VARO_BITMAP_SIZE, &info, 0, 9, false), 0);
        const int expected[10] = {100, 100, 100, 200, 300, 400, 400, 400, 400, 400};
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.At(i), expected[i % 10]) << i;
    }
    {
        VDicomDS ds;
        Ramp16 r;
        // With neither LUT nor rescale in the dataset the call still succeeds, and the limits
        // passed in, 2 and 7, become the bitmap's range.
        ASSERT_EQ(d::ApplyModalityTransform(ds, &r.b, VARO_BITMAP_SIZE, &info, 2, 7, false), 0);
        EXPECT_EQ(r.b.minValue, 2);
        EXPECT_EQ(r.b.maxValue, 7);
    }
    {
        VDicomDS ds;
        SetNumber(ds, 0x00281052, -5);
        SetText(ds, 0x00281053, "0");
        Ramp16 r;
        EXPECT_EQ(d::ApplyModalityTransform(ds, &r.b, VARO_BITMAP_SIZE, &info, 0, 9, false), DICOM_RESULT_BAD_VALUE);
        // The slope is checked before any pixel is touched, so a failed transform leaves the image
        // as it was.
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.At(i), i % 10);
        EXPECT_EQ(d::ApplyModalityTransform(ds, &r.b, VARO_BITMAP_SIZE - 1, &info, 0, 9, false),
                  DICOM_RESULT_BAD_STRUCT_SIZE_SET);
        EXPECT_EQ(d::ApplyModalityTransform(ds, nullptr, VARO_BITMAP_SIZE, &info, 0, 9, false),
                  DICOM_RESULT_NULL_STRUCT);
    }
}

TEST(Transforms, VoiOnRamp) {
    // PS3.3 C.11.2.1.2.1 with c = 5, w = 5: x <= 2.5 -> 0, x > 6.5 -> 255,
    // else ((x - 4.5) / 4 + 0.5) * 255: 31.9, 95.6, 159.4, 223.1.
    const uint8_t linear[10] = {0, 0, 0, 32, 96, 159, 223, 255, 255, 255};
    struct Case {
        const char *name;
        uint32_t photometric;
        d::VoiChoice choice;
        bool inverted;
    } cases[] = {
        {"window, MONOCHROME2", DICOM_PHOTOMETRIC_MONOCHROME2, {}, false},
        {"window, MONOCHROME1", DICOM_PHOTOMETRIC_MONOCHROME1, {}, true},
        {"window by index", DICOM_PHOTOMETRIC_MONOCHROME2, {d::VoiChoice::kWindow, 1}, false},
    };
    for (const Case &c : cases) {
        VDicomDS ds;
        SetText(ds, 0x00281050, "100\\5");
        SetText(ds, 0x00281051, "1\\5");
        // The default choice is tested with a single window, so both values are replaced. The
        // indexed case keeps the pair, where index 0 with centre 100 and width 1 would give
        // another table than index 1.
        if (c.choice.kind == d::VoiChoice::kDefault) {
            SetText(ds, 0x00281050, "5");
            SetText(ds, 0x00281051, "5");
        }
        const d::_IMAGEINFO info = Info(c.photometric);
        Ramp16 r;
        ASSERT_EQ(d::ApplyVOITransform(ds, &r.b, VARO_BITMAP_SIZE, &info, c.choice), 0) << c.name;
        ASSERT_EQ(r.b.displayLUTLength, 10u) << c.name;
        // The VOI step fills a display table indexed by pixel value, rounded to the nearest
        // integer: value 3 gives 31.875, hence 32. MONOCHROME1 shows low values bright, so its
        // entries are 255 minus these.
        for (int v = 0; v < 10; ++v)
            EXPECT_EQ(r.b.displayLUT[v], c.inverted ? 255 - linear[v] : linear[v]) << c.name << " " << v;
    }
    VDicomDS ds;
    LutItem(ds, 0x00283010, {3, 4, 8}, {0, 51, 255});
    const d::_IMAGEINFO mono = Info(DICOM_PHOTOMETRIC_MONOCHROME2);
    Ramp16 r;
    // With no window present the default choice falls to the LUT. It starts at 4, so 4, 5 and 6
    // give 0, 51 and 255, and values outside take the nearest end.
    ASSERT_EQ(d::ApplyVOITransform(ds, &r.b, VARO_BITMAP_SIZE, &mono), 0);
    const uint8_t lut[10] = {0, 0, 0, 0, 0, 51, 255, 255, 255, 255};
    for (int v = 0; v < 10; ++v) EXPECT_EQ(r.b.displayLUT[v], lut[v]) << v;
    const d::_IMAGEINFO rgb = Info(DICOM_PHOTOMETRIC_RGB);
    EXPECT_EQ(d::ApplyVOITransform(ds, &r.b, VARO_BITMAP_SIZE, &rgb), DICOM_RESULT_BAD_PARAMETER);
    // An explicit choice has no fallback: asking for window 0 fails, although the LUT in the same
    // dataset would do for the default.
    EXPECT_EQ(d::ApplyVOITransform(ds, &r.b, VARO_BITMAP_SIZE, &mono, {d::VoiChoice::kWindow, 0}),
              DICOM_RESULT_BAD_PARAMETER);

    namespace m = vdicom::modules;
    // The switch is shared by the whole process. The checks up to its reset use EXPECT, since a
    // failing ASSERT would leave the test early and keep the module off for the tests that follow.
    m::SetEnabled(m::kImageProcessing, false);
    {
        VDicomDS without;
        // The dataset is empty and there is nothing to apply, yet both transforms report the
        // disabled module.
        EXPECT_EQ(d::ApplyVOITransform(without, &r.b, VARO_BITMAP_SIZE, &mono), DICOM_RESULT_IMAGE_PROCESSING_MISSING);
        EXPECT_EQ(d::ApplyModalityTransform(without, &r.b, VARO_BITMAP_SIZE, &mono, 0, 9, false),
                  DICOM_RESULT_IMAGE_PROCESSING_MISSING);
    }
    m::SetEnabled(m::kImageProcessing, true);
}

}  // namespace
