// Loading with DICOM_DS_KEEP_GROUP_LENGTHS: group lengths at every level and
// the Data Set Trailing Padding stay in the set; a save makes the top-level
// group lengths again with their values recomputed, writes none inside
// items, and writes the padding back. Without the flag nothing changes.
#include <gtest/gtest.h>

#include <string>

#include "reader_bytes.h"
#include "support.h"

using namespace rdtest;
using dstest::Dump;

namespace {

constexpr unsigned short kBareEL = DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR;
// Saving a bare set adds its transfer syntax to group 0002 unless told not to.
constexpr unsigned short kSaveEL = kBareEL | DICOM_DS_NO_GROUP_0002;

uint16_t Load(VDicomDS &ds, Builder &b, unsigned short flags) {
    return ds.LoadDSMemory(b.bytes().data(), static_cast<uint32_t>(b.size()), flags);
}

Bytes Save(VDicomDS &ds, unsigned short flags) {
    VDicomFile out;
    EXPECT_TRUE(out.Open(nullptr, DICOM_FILE_MEMORY));
    EXPECT_EQ(ds.SaveDS(&out, flags), DICOM_RESULT_SUCCESS);
    Bytes bytes(out.GetMemory(), out.GetMemory() + out.GetSize());
    out.Close(1);
    return bytes;
}

// (0008,0060), a sequence whose item has its own group lengths, (0010,0010)
// and 8 bytes of trailing padding, explicit VR little endian. staleLength
// replaces the correct value of (0008,0000).
Builder Fixture(bool withLengths, uint32_t staleLength = 0) {
    Builder item;
    if (withLengths) item.Header(kEL, 0x00080000u, "UL", 4).U32(12, false);
    item.Element(kEL, 0x00081150u, "UI", Builder::Pad("1.2"));
    if (withLengths) item.Header(kEL, 0x00100000u, "UL", 4).U32(10, false);
    item.Element(kEL, 0x00100010u, "PN", std::string("AB"));
    Builder group8;
    group8.Element(kEL, 0x00080060u, "CS", std::string("OT"));
    group8.Header(kEL, 0x00081140u, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL, static_cast<uint32_t>(item.size()));
    group8.Raw(item.bytes()).SequenceEnd(kEL);
    Builder b;
    if (withLengths) b.Header(kEL, 0x00080000u, "UL", 4).U32(staleLength ? staleLength : uint32_t(group8.size()), false);
    b.Raw(group8.bytes());
    if (withLengths) b.Header(kEL, 0x00100000u, "UL", 4).U32(10, false);
    b.Element(kEL, 0x00100010u, "PN", std::string("CD"));
    b.Element(kEL, 0xFFFCFFFCu, "OB", Bytes(8, 0));
    return b;
}

TEST(ReaderKept, WithoutTheFlagTheSetHoldsNoGroupLengthNorPadding) {
    Builder b = Fixture(true);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b, kBareEL), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(ds), "0008,0060 0008,1140[FFFE,E000[0008,1150 0010,0010]] 0010,0010");
}

TEST(ReaderKept, GroupLengthsAtEveryLevelAndThePaddingAreKept) {
    Builder b = Fixture(true);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b, kBareEL | DICOM_DS_KEEP_GROUP_LENGTHS), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(ds),
              "0008,0000 0008,0060 0008,1140[FFFE,E000[0008,0000 0008,1150 0010,0000 0010,0010]] 0010,0000 0010,0010 "
              "FFFC,FFFC");
    _DICOMELEMENT *length = ds.FindFirstElement(nullptr, 0x00080000u, 1);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->vr, DICOM_VR_CODE('U', 'L'));
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0xFFFCFFFCu, 1)->length, 8u);
    // The flag is one of the load only: the set refuses such elements again.
    EXPECT_EQ(ds.InsertElement(nullptr, 0, 0x00200000u, 0, 0, 0), nullptr);
    EXPECT_EQ(ds.InsertElement(nullptr, 0, 0xFFFCFFFCu, 0, 0, 0), nullptr);
    unsigned short flags = 0;
    ds.GetInfoDS(nullptr, &flags);
    EXPECT_EQ(flags & DICOM_DS_KEEP_GROUP_LENGTHS, 0);
}

TEST(ReaderKept, SaveRecomputesTopLevelLengthsDropsThoseInItemsKeepsPadding) {
    // A stale (0008,0000) is written with the length the group has.
    Builder b = Fixture(true, 999);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b, kBareEL | DICOM_DS_KEEP_GROUP_LENGTHS), DICOM_RESULT_SUCCESS);
    Builder item;
    item.Element(kEL, 0x00081150u, "UI", Builder::Pad("1.2"));
    item.Element(kEL, 0x00100010u, "PN", std::string("AB"));
    Builder group8;
    group8.Element(kEL, 0x00080060u, "CS", std::string("OT"));
    group8.Header(kEL, 0x00081140u, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL).Raw(item.bytes()).ItemEnd(kEL);
    group8.SequenceEnd(kEL);
    Builder expected;
    expected.Header(kEL, 0x00080000u, "UL", 4).U32(static_cast<uint32_t>(group8.size()), false).Raw(group8.bytes());
    expected.Header(kEL, 0x00100000u, "UL", 4).U32(10, false).Element(kEL, 0x00100010u, "PN", std::string("CD"));
    // A group that had none in the file gets one like its neighbours (as
    // dcmconv +g writes (FFFC,0000) too).
    expected.Header(kEL, 0xFFFC0000u, "UL", 4).U32(20, false).Element(kEL, 0xFFFCFFFCu, "OB", Bytes(8, 0));
    EXPECT_EQ(Save(ds, kSaveEL), expected.bytes());

    // Written again, the file reads back the same way: a fixed point.
    Builder again;
    again.Raw(expected.bytes());
    VDicomDS reread;
    ASSERT_EQ(Load(reread, again, kBareEL | DICOM_DS_KEEP_GROUP_LENGTHS), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Save(reread, kSaveEL), expected.bytes());
}

TEST(ReaderKept, PaddingAloneRoundTripsWithoutMakingGroupLengths) {
    Builder b = Fixture(false);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b, kBareEL | DICOM_DS_KEEP_GROUP_LENGTHS), DICOM_RESULT_SUCCESS);
    Builder item;
    item.Element(kEL, 0x00081150u, "UI", Builder::Pad("1.2"));
    item.Element(kEL, 0x00100010u, "PN", std::string("AB"));
    Builder expected;
    expected.Element(kEL, 0x00080060u, "CS", std::string("OT"));
    expected.Header(kEL, 0x00081140u, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL).Raw(item.bytes()).ItemEnd(kEL);
    expected.SequenceEnd(kEL).Element(kEL, 0x00100010u, "PN", std::string("CD"));
    expected.Element(kEL, 0xFFFCFFFCu, "OB", Bytes(8, 0));
    EXPECT_EQ(Save(ds, kSaveEL), expected.bytes());
    // Asked for at every level, the lengths are made once, not twice.
    VDicomDS lengths;
    Builder withLengths = Fixture(true);
    ASSERT_EQ(Load(lengths, withLengths, kBareEL | DICOM_DS_KEEP_GROUP_LENGTHS), DICOM_RESULT_SUCCESS);
    VDicomDS plain;
    Builder same = Fixture(true);
    ASSERT_EQ(Load(plain, same, kBareEL), DICOM_RESULT_SUCCESS);
    Builder padded;
    padded.Raw(Save(plain, kSaveEL | DICOM_DS_GROUP_LENGTHS));
    padded.Header(kEL, 0xFFFC0000u, "UL", 4).U32(20, false).Element(kEL, 0xFFFCFFFCu, "OB", Bytes(8, 0));
    EXPECT_EQ(Save(lengths, kSaveEL | DICOM_DS_GROUP_LENGTHS), padded.bytes());
}

TEST(ReaderKept, CopyLeavesThemBehind) {
    Builder b = Fixture(true);
    VDicomDS kept, copy;
    ASSERT_EQ(Load(kept, b, kBareEL | DICOM_DS_KEEP_GROUP_LENGTHS), DICOM_RESULT_SUCCESS);
    ASSERT_EQ(copy.CopyDS(nullptr, &kept, nullptr), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(copy), "0008,0060 0008,1140[FFFE,E000[0008,1150 0010,0010]] 0010,0010");
}

TEST(ReaderKept, Part10MetaGroupLengthIsWrittenOnce) {
    Builder b;
    b.Preamble().Meta(kExplicitLE);
    Builder body = Fixture(true);
    b.Raw(body.bytes());
    VDicomDS kept, plain;
    ASSERT_EQ(Load(kept, b, DICOM_DS_KEEP_GROUP_LENGTHS), DICOM_RESULT_SUCCESS);
    ASSERT_EQ(Load(plain, b, 0), DICOM_RESULT_SUCCESS);
    EXPECT_NE(kept.FindFirstElement(nullptr, 0x00020000u, 1), nullptr);
    const Bytes a = Save(kept, DICOM_DS_META_INFORMATION), c = Save(plain, DICOM_DS_META_INFORMATION);
    // The same meta group; the kept body adds its two group lengths, the
    // padding and the padding group's length.
    ASSERT_GT(a.size(), c.size());
    EXPECT_EQ(a.size() - c.size(), 12u * 3 + 20u);
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 132 + 12 + 10 + 8 + 28 + 28, a.begin()));
}

}  // namespace

namespace {

// PS3.5 7.8.1: in implicit VR a private element takes its VR from the row of
// its own block's creator; under another creator, or with none, it is UN.
TEST(ReaderPrivate, ImplicitVRTypesPrivateElementsByTheirCreator) {
    struct Case {
        const char *creator;
        unsigned short vr;
    } cases[] = {
        {"SIEMENS CM VA0 CMS", DICOM_VR_CODE('D', 'A')},
        {"SIEMENS CM VA0 CMS  ", DICOM_VR_CODE('D', 'A')},  // the padding is no part of the name
        {"SOMEONE ELSE", DICOM_VR_CODE('U', 'N')},
        {nullptr, DICOM_VR_CODE('U', 'N')},
    };
    for (const Case &c : cases) {
        Builder b;
        if (c.creator) b.Element(kIL, 0x00110010u, "LO", Builder::Pad(c.creator, ' '));
        b.Element(kIL, 0x00111010u, "DA", std::string("20240101"));
        VDicomDS ds;
        ASSERT_EQ(Load(ds, b, DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR), DICOM_RESULT_SUCCESS);
        _DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x00111010u, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->vr, c.vr) << (c.creator ? c.creator : "no creator");
    }
}

}  // namespace
