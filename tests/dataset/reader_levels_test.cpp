// Reading: sequences and items of defined and undefined length, encapsulated
// pixel data, the default VR of implicit encodings, the lengths checked
// against the stream and the enclosing item, nesting depth, the pixel-data
// acceptance rule, odd lengths, directory offsets and recorded offsets.
#include <gtest/gtest.h>

#include <string>

#include "reader_bytes.h"
#include "support.h"

using namespace rdtest;
using dstest::Dump;

namespace {

constexpr uint32_t kSeq = 0x00081115u;  // Referenced Series Sequence
constexpr uint32_t kUid = 0x0020000Eu;  // Series Instance UID
constexpr uint32_t kName = 0x00100010u;

uint16_t Load(VDicomDS &ds, Builder &b, unsigned short flags = 0) {
    return ds.LoadDSMemory(b.bytes().data(), static_cast<uint32_t>(b.size()), flags);
}

std::string Value(VDicomDS &ds, _DICOMELEMENT *e) {
    if (!e) return "<none>";
    std::string s(e->length, '\0');
    if (e->length && !ds.GetBinaryValue(e, s.data(), e->length)) return "<unreadable>";
    return s;
}

// A bare explicit little endian set of a sequence holding two items.
void TwoItems(Builder &b, bool definedSequence, bool definedItems) {
    Builder i1, i2;
    i1.Element(kEL, kUid, "UI", Builder::Pad("1.2.3"));
    i2.Element(kEL, kUid, "UI", Builder::Pad("1.2.33"));
    Builder content;
    for (Builder *i : {&i1, &i2}) {
        if (definedItems) {
            content.Item(kEL, static_cast<uint32_t>(i->size())).Raw(i->bytes());
        } else {
            content.Item(kEL).Raw(i->bytes()).ItemEnd(kEL);
        }
    }
    b.Element(kEL, 0x00080060u, "CS", std::string("OT"));
    if (definedSequence) {
        b.Header(kEL, kSeq, "SQ", static_cast<uint32_t>(content.size())).Raw(content.bytes());
    } else {
        b.Header(kEL, kSeq, "SQ", DICOM_UNDEFINED_LENGTH).Raw(content.bytes()).SequenceEnd(kEL);
    }
    b.Element(kEL, kName, "PN", std::string("Doe^Jane"));
}

TEST(ReaderLevels, SequencesOfEveryLengthFormGiveTheSameTree) {
    for (bool definedSequence : {false, true}) {
        for (bool definedItems : {false, true}) {
            Builder b;
            TwoItems(b, definedSequence, definedItems);
            VDicomDS ds;
            ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS) << definedSequence << definedItems;
            EXPECT_EQ(Dump(ds), "0008,0060 0008,1115[FFFE,E000[0020,000E] FFFE,E000[0020,000E]] 0010,0010");
            _DICOMELEMENT *seq = ds.FindFirstElement(nullptr, kSeq, 1);
            ASSERT_NE(seq, nullptr);
            EXPECT_EQ(seq->length, DICOM_UNDEFINED_LENGTH);
            // Two items of 8 + 14 bytes, each with its 8-byte delimiter when undefined.
            const uint32_t content = definedItems ? 2u * (8 + 14) : 2u * (8 + 14 + 8);
            EXPECT_EQ(ds.GetHeaderLength(seq), definedSequence ? content : DICOM_UNDEFINED_LENGTH);
            _DICOMELEMENT *item = ds.GetChildElement(seq, 1);
            EXPECT_EQ(ds.GetHeaderLength(item), definedItems ? 14u : DICOM_UNDEFINED_LENGTH);
            // Items know where their header lies: after the 10-byte CS and
            // the 12-byte sequence header.
            EXPECT_EQ(item->offset, 22u);
            EXPECT_EQ(Value(ds, ds.GetChildElement(item, 1)), Builder::Pad("1.2.3"));
            EXPECT_EQ(Value(ds, ds.FindFirstElement(nullptr, kName, 1)), "Doe^Jane");
        }
    }
}

TEST(ReaderLevels, EncapsulatedPixelDataHoldsFragments) {
    Builder b;
    b.Preamble().Meta(kJpegBaseline);
    ImageBody(b, kEL);
    b.bytes().resize(b.size() - 20);  // drop the native Pixel Data header and value
    b.Header(kEL, 0x7FE00010u, "OW", DICOM_UNDEFINED_LENGTH);  // PS3.5 A.4: OB, whatever is written
    b.Item(kEL, 0).Item(kEL, 4).Raw({0xFF, 0xD8, 0xFF, 0xD9}).SequenceEnd(kEL);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *pixel = ds.FindFirstElement(nullptr, 0x7FE00010u, 1);
    ASSERT_NE(pixel, nullptr);
    EXPECT_EQ(pixel->vr, DICOM_VR_CODE('O', 'B'));
    EXPECT_EQ(pixel->length, DICOM_UNDEFINED_LENGTH);
    _DICOMELEMENT *offsets = ds.GetChildElement(pixel, 1);
    ASSERT_NE(offsets, nullptr);
    EXPECT_EQ(offsets->length, 0u);
    _DICOMELEMENT *fragment = ds.GetNextElement(offsets, 1, 1);
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(Value(ds, fragment), std::string("\xFF\xD8\xFF\xD9", 4));
    EXPECT_EQ(ds.GetNextElement(fragment, 1, 1), nullptr);
    // The frame items are volatile: navigation hides them unless asked.
    EXPECT_EQ(ds.GetChildElement(pixel, 0), nullptr);
}

TEST(ReaderLevels, UndefinedItemsInsideADefinedSequence) {
    Builder item;
    item.Element(kEL, kUid, "UI", Builder::Pad("1.2.3"));
    Builder content;
    content.Item(kEL).Raw(item.bytes()).ItemEnd(kEL).Item(kEL).Raw(item.bytes()).ItemEnd(kEL);
    Builder b;
    b.Header(kEL, kSeq, "SQ", static_cast<uint32_t>(content.size())).Raw(content.bytes());
    b.Element(kEL, kName, "PN", std::string("Doe^Jane"));
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(ds), "0008,1115[FFFE,E000[0020,000E] FFFE,E000[0020,000E]] 0010,0010");
}

TEST(ReaderLevels, UnknownOfUndefinedLengthIsAnImplicitSequence) {
    // PS3.5 6.2.2: its content is implicit VR little endian, here inside a
    // big-endian set.
    Builder inner;
    inner.Element(kIL, kUid, "UI", Builder::Pad("1.2.3"));
    Builder b;
    b.Header(kEB, 0x00091010u, "UN", DICOM_UNDEFINED_LENGTH).Item(kIL).Raw(inner.bytes()).ItemEnd(kIL).SequenceEnd(kIL);
    b.Element(kEB, kName, "PN", std::string("Doe^Jane"));
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b, DICOM_DS_BIG_ENDIAN), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *seq = ds.FindFirstElement(nullptr, 0x00091010u, 1);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->vr, DICOM_VR_CODE('S', 'Q'));
    EXPECT_EQ(Dump(ds), "0009,1010[FFFE,E000[0020,000E]] 0010,0010");
    EXPECT_EQ(ds.FindFirstElement(nullptr, kUid, 0)->vr, DICOM_VR_CODE('U', 'I'));
}

TEST(ReaderLevels, DuplicateTagIsDroppedWithItsContent) {
    Builder b;
    b.Element(kEL, kName, "PN", std::string("Doe^Jane"));
    b.Header(kEL, 0x00100020u, "LO", 4).Text("ID01");
    // Out of order and duplicated: a second Patient's Name, then a second
    // copy of a sequence whose content must be skipped, not kept.
    b.Element(kEL, kName, "PN", std::string("Roe^John"));
    Builder item;
    item.Element(kEL, kUid, "UI", Builder::Pad("1.2.3"));
    for (int copy = 0; copy < 2; ++copy)
        b.Header(kEL, kSeq, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL).Raw(item.bytes()).ItemEnd(kEL).SequenceEnd(kEL);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(ds), "0008,1115[FFFE,E000[0020,000E]] 0010,0010 0010,0020");
    EXPECT_EQ(Value(ds, ds.FindFirstElement(nullptr, kName, 1)), "Doe^Jane");
}

TEST(ReaderLevels, DefaultVRsOfImplicitEncodings) {
    Builder b;
    b.Element(kIL, 0x00090010u, "LO", std::string("ACME 1.0"));  // private creator
    b.Element(kIL, 0x00091001u, "UN", std::string("ab"));        // private, unknown
    b.Element(kIL, kName, "PN", std::string("Doe^Jane"));
    b.Us(kIL, 0x00280103u, 1);                                   // signed pixels
    b.Us(kIL, 0x00280106u, 0xFFFE);                              // US or SS
    b.Us(kIL, 0x00281101u, 256);                                 // LUT descriptor: US
    Builder seq;
    seq.Item(kIL).Us(kIL, 0x00280103u, 0).Us(kIL, 0x00280120u, 7).ItemEnd(kIL);
    b.Header(kIL, 0x00409096u, "SQ", DICOM_UNDEFINED_LENGTH).Raw(seq.bytes()).SequenceEnd(kIL);
    b.Header(kIL, 0x7FE00010u, "OW", 4).Raw({1, 2, 3, 4});
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
    const struct {
        uint32_t tag;
        unsigned short vr;
    } cases[] = {
        {0x00090010u, DICOM_VR_CODE('L', 'O')}, {0x00091001u, DICOM_VR_CODE('U', 'N')},
        {kName, DICOM_VR_CODE('P', 'N')},       {0x00280106u, DICOM_VR_CODE('S', 'S')},
        {0x00281101u, DICOM_VR_CODE('U', 'S')}, {0x00280120u, DICOM_VR_CODE('U', 'S')},
        {0x00409096u, DICOM_VR_CODE('S', 'Q')}, {0x7FE00010u, DICOM_VR_CODE('O', 'W')},
    };
    for (const auto &c : cases) {
        _DICOMELEMENT *e = ds.FindFirstElement(nullptr, c.tag, 0);
        ASSERT_NE(e, nullptr) << std::hex << c.tag;
        EXPECT_EQ(e->vr, c.vr) << std::hex << c.tag;
    }
}

// ---- lengths against the stream and the enclosing item ----------------------

TEST(ReaderLengths, ValuesMayNotRunPastTheStreamOrTheirItem) {
    Builder truncated;  // a value cut by the end of the stream, no Pixel Data
    truncated.Element(kEL, 0x00080060u, "CS", std::string("OT"));
    truncated.Header(kEL, kName, "PN", 20).Text("Doe^Jane");
    Builder overshoot;  // an item of 10 bytes holding a 12-byte element
    overshoot.Header(kEL, kSeq, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL, 10);
    overshoot.Element(kEL, kUid, "UI", std::string("1234")).SequenceEnd(kEL);
    overshoot.Element(kEL, kName, "PN", std::string("Doe^Jane"));
    Builder itemPastSequence;  // an item claiming more than its sequence holds
    Builder inner;
    inner.Item(kEL, 20).Element(kEL, kUid, "UI", std::string("1234"));
    itemPastSequence.Header(kEL, kSeq, "SQ", static_cast<uint32_t>(inner.size())).Raw(inner.bytes());
    itemPastSequence.Element(kEL, kName, "PN", std::string("Doe^Jane"));
    Builder partialHeader;  // three stray bytes after the last element
    partialHeader.Element(kEL, kName, "PN", std::string("Doe^Jane")).Raw({0x10, 0x00, 0x20});
    for (Builder *b : {&truncated, &overshoot, &itemPastSequence, &partialHeader}) {
        VDicomDS ds;
        EXPECT_EQ(Load(ds, *b), DICOM_RESULT_BAD_FORMAT);
        EXPECT_EQ(ds.GetFirstElement(nullptr, 0, 1), nullptr);
    }
    // Meta information does not make a truncated value acceptable.
    Builder meta;
    meta.Preamble().Meta(kExplicitLE).Raw(truncated.bytes());
    VDicomDS ds;
    EXPECT_EQ(Load(ds, meta), DICOM_RESULT_BAD_FORMAT);
}

TEST(ReaderLengths, TheStreamsEndClosesSequencesThatClaimMore) {
    // A writer dropped elements from the last item without fixing the
    // lengths around it: the item and its sequence end with the stream.
    Builder inner;
    inner.Element(kEL, kUid, "UI", Builder::Pad("1.2.3"));
    Builder b;
    b.Element(kEL, kName, "PN", std::string("Doe^Jane"));
    b.Header(kEL, kSeq, "SQ", static_cast<uint32_t>(8 + inner.size() + 12));
    b.Item(kEL, static_cast<uint32_t>(inner.size() + 12)).Raw(inner.bytes());
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(Dump(ds), "0008,1115[FFFE,E000[0020,000E]] 0010,0010");
}

TEST(ReaderLengths, NestingDepthIsBounded) {
    // 200 sequences each in an item: 400 levels, past the reader's bound;
    // without it each level is a stack frame.
    Builder b;
    for (int i = 0; i < 200; ++i) b.Header(kEL, kSeq, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL);
    VDicomDS ds;
    EXPECT_EQ(Load(ds, b), DICOM_RESULT_BAD_FORMAT);
    Builder shallow;
    for (int i = 0; i < 60; ++i) shallow.Header(kEL, kSeq, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL);
    EXPECT_EQ(Load(ds, shallow), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.GetLevelElement(ds.GetLastElement(nullptr, 0, 1)), 119u);
}

TEST(ReaderLengths, PixelDataRuleAcceptsATruncatedImage) {
    for (int extra : {0, 1}) {
        Builder b;
        b.Preamble().Meta(kExplicitLE);
        ImageBody(b, kEL);
        b.bytes().resize(b.size() - 3);  // Pixel Data loses 3 of its 8 bytes
        VDicomDS ds;
        if (extra == 0) {
            // 3 meta elements and 12 of the body: the cut set is accepted.
            ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
            _DICOMELEMENT *pixel = ds.FindFirstElement(nullptr, 0x7FE00010u, 1);
            ASSERT_NE(pixel, nullptr);
            EXPECT_EQ(ds.GetHeaderLength(pixel), 8u);
            EXPECT_EQ(pixel->length, 5u);  // what is there, all of it readable
            EXPECT_EQ(Value(ds, pixel).size(), 5u);
        } else {
            // Ten elements with Pixel Data are not enough.
            Builder few;
            few.Element(kEL, 0x00280010u, "US", Bytes{2, 0});
            for (uint32_t i = 0; i < 8; ++i) few.Element(kEL, 0x00090010u + i, "LO", std::string("AB"));
            few.Header(kEL, 0x7FE00010u, "OW", 8).Raw({1, 2});
            EXPECT_EQ(Load(ds, few), DICOM_RESULT_BAD_FORMAT);
        }
    }
}

// ---- odd lengths -------------------------------------------------------------

TEST(ReaderOddLengths, PaddedWithThePadByteOfTheirVR) {
    const struct {
        const char *vr;
        std::string value;
        std::string repaired;
    } cases[] = {
        {"LO", "ABCDE", "ABCDE "},
        {"DS", " 1.50", " 1.50 "},  // kept as written, not re-formatted as "1.5"
        {"UI", "1.2.3", std::string("1.2.3\0", 6)},
        {"OB", std::string("\x01\x02\x03", 3), std::string("\x01\x02\x03\0", 4)},
    };
    for (const auto &c : cases) {
        Builder b;
        b.Preamble().Meta(kExplicitLE);
        b.Element(kEL, 0x00091010u, c.vr, c.value);
        b.Element(kEL, kName, "PN", std::string("Doe^Jane"));
        VDicomDS ds;
        ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS) << c.vr;
        _DICOMELEMENT *e = ds.FindFirstElement(nullptr, 0x00091010u, 1);
        EXPECT_EQ(Value(ds, e), c.repaired) << c.vr;
        EXPECT_EQ(ds.GetHeaderLength(e), c.value.size());
        EXPECT_EQ(Value(ds, ds.FindFirstElement(nullptr, kName, 1)), "Doe^Jane");
    }
}

TEST(ReaderOddLengths, RefusedInABareSetAndBeyondTheListsCapacity) {
    Builder bare;
    bare.Element(kEL, 0x00091010u, "LO", std::string("ABCDE"));
    VDicomDS ds;
    EXPECT_EQ(Load(ds, bare), DICOM_RESULT_BAD_FORMAT);
    Builder many;
    many.Preamble().Meta(kExplicitLE);
    for (uint32_t i = 0; i < 51; ++i) many.Element(kEL, 0x00091000u + i, "LO", std::string("ABC"));
    EXPECT_EQ(Load(ds, many), DICOM_RESULT_BAD_FORMAT);
    many.bytes().resize(many.size() - 11);  // 50 are repaired
    ASSERT_EQ(Load(ds, many), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00091031u, 1)->length, 4u);
}

// ---- offsets -----------------------------------------------------------------

TEST(ReaderOffsets, DirectoryOffsetsNeedFourBytes) {
    Builder record;
    record.Element(kEL, 0x00041400u, "UL", Bytes{0x10, 0x20, 0, 0});
    record.Element(kEL, 0x00041420u, "UL", Bytes{1, 0, 0, 0, 2, 0, 0, 0});  // two values: no offset
    Builder b;
    b.Element(kEL, 0x00041200u, "UL", Bytes{0x78, 0x56, 0x34, 0x12});
    b.Header(kEL, 0x00041220u, "SQ", DICOM_UNDEFINED_LENGTH).Item(kEL).Raw(record.bytes()).ItemEnd(kEL).SequenceEnd(kEL);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00041200u, 0)->offset, 0x12345678u);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00041400u, 0)->offset, 0x2010u);
    _DICOMELEMENT *two = ds.FindFirstElement(nullptr, 0x00041420u, 0);
    EXPECT_EQ(two->offset, 0u);
    EXPECT_EQ(Value(ds, two).size(), 8u);
    // Big endian: the offset in the element's byte order.
    Builder big;
    big.Element(kEB, 0x00041200u, "UL", Bytes{0x12, 0x34, 0x56, 0x78});
    ASSERT_EQ(ds.LoadDSMemory(big.bytes().data(), static_cast<uint32_t>(big.size()), DICOM_DS_BIG_ENDIAN),
              DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00041200u, 0)->offset, 0x12345678u);
}

TEST(ReaderOffsets, HeaderOffsetsAreRecordedOnRequest) {
    Builder b;
    TwoItems(b, false, true);
    VDicomDS ds;
    ASSERT_EQ(Load(ds, b), DICOM_RESULT_SUCCESS);
    _DICOMELEMENT *name = ds.FindFirstElement(nullptr, kName, 1);
    EXPECT_EQ(ds.GetElementOffset(name), 0u);
    ASSERT_EQ(Load(ds, b, DICOM_DS_RECORD_OFFSETS), DICOM_RESULT_SUCCESS);
    // CS 10 bytes, sequence header 12, two items of 8 + 14, the sequence
    // delimiter 8.
    const uint32_t expected[] = {0, 10, 22, 30, 44, 52, 74};
    uint32_t i = 0;
    for (_DICOMELEMENT *e = ds.GetFirstElement(nullptr, 0, 1); e; e = ds.GetNextElement(e, 0, 1), ++i) {
        ASSERT_LT(i, 7u);
        EXPECT_EQ(ds.GetElementOffset(e), expected[i]) << i;
    }
    EXPECT_EQ(i, 7u);
}

}  // namespace
