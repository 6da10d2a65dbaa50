// Writing: exact bytes of small sets in every encoding, group lengths,
// defined and undefined lengths, the transfer syntax written for the chosen
// encoding, byte order conversion, directory offsets, padding, deflate, and
// saves to named files that replace the old file only when complete.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "dataset/value_storage.h"
#include "support.h"

using namespace dstest;
using Bytes = std::vector<unsigned char>;
using namespace std::string_literals;

namespace {

constexpr unsigned short kCS = DICOM_VR_CODE('C', 'S');
constexpr unsigned short kAT = DICOM_VR_CODE('A', 'T');
constexpr unsigned short kUL = DICOM_VR_CODE('U', 'L');
constexpr unsigned short kOW = DICOM_VR_CODE('O', 'W');
constexpr unsigned short kBare = DICOM_DS_BARE | DICOM_DS_NO_GROUP_0002;
constexpr unsigned short kIL = DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR;
constexpr unsigned short kEL = DICOM_DS_LITTLE_ENDIAN | DICOM_DS_EXPLICIT_VR;
constexpr unsigned short kEB = DICOM_DS_BIG_ENDIAN | DICOM_DS_EXPLICIT_VR;

Bytes B(std::initializer_list<int> list) {
    Bytes b;
    for (int v : list) b.push_back(static_cast<unsigned char>(v));
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

_DICOMELEMENT *Set(VDicomDS &ds, _DICOMELEMENT *parent, uint32_t tag, unsigned short vr, const Bytes &value) {
    _DICOMELEMENT *e = parent ? ds.InsertElement(parent, 1, tag, vr, 0, 0) : Top(ds, tag, vr);
    EXPECT_NE(e, nullptr);
    if (e && !value.empty()) {
        EXPECT_TRUE(ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size())));
    }
    return e;
}

// Saves into a memory stream and returns the bytes (the result code in *rc).
Bytes Save(VDicomDS &ds, unsigned short flags, unsigned short *rc = nullptr) {
    VDicomFile out;
    EXPECT_TRUE(out.Open(nullptr, DICOM_FILE_MEMORY));
    unsigned short r = ds.SaveDS(&out, flags);
    if (rc) *rc = r;
    Bytes bytes(out.GetMemory(), out.GetMemory() + out.GetSize());
    out.Close(1);
    return bytes;
}

uint16_t Le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const Bytes &b, size_t at) { return Le16(b, at) | uint32_t(Le16(b, at + 2)) << 16; }

// (0008,0060) CS "OT", (0010,0010) PN "Doe^J" (odd: padded on writing),
// (0028,0009) AT (0018,1063), (0028,0010) US 512.
void SmallSet(VDicomDS &ds) {
    Set(ds, nullptr, 0x00080060, kCS, Text("OT"));
    Set(ds, nullptr, 0x00100010, kPN, Text("Doe^J"));
    Set(ds, nullptr, 0x00280009, kAT, Bytes{0x18, 0x00, 0x63, 0x10});
    Set(ds, nullptr, 0x00280010, kUS, Bytes{0x00, 0x02});
}

TEST(WriterBytes, SmallSetInEachEncoding) {
    VDicomDS ds;
    SmallSet(ds);
    const Bytes implicitLE = Cat({B({0x08, 0, 0x60, 0, 2, 0, 0, 0}), Text("OT"),
                                  B({0x10, 0, 0x10, 0, 6, 0, 0, 0}), Text("Doe^J "),
                                  B({0x28, 0, 0x09, 0, 4, 0, 0, 0, 0x18, 0, 0x63, 0x10}),
                                  B({0x28, 0, 0x10, 0, 2, 0, 0, 0, 0x00, 0x02})});
    const Bytes explicitLE = Cat({B({0x08, 0, 0x60, 0, 'C', 'S', 2, 0}), Text("OT"),
                                  B({0x10, 0, 0x10, 0, 'P', 'N', 6, 0}), Text("Doe^J "),
                                  B({0x28, 0, 0x09, 0, 'A', 'T', 4, 0, 0x18, 0, 0x63, 0x10}),
                                  B({0x28, 0, 0x10, 0, 'U', 'S', 2, 0, 0x00, 0x02})});
    const Bytes explicitBE = Cat({B({0, 0x08, 0, 0x60, 'C', 'S', 0, 2}), Text("OT"),
                                  B({0, 0x10, 0, 0x10, 'P', 'N', 0, 6}), Text("Doe^J "),
                                  B({0, 0x28, 0, 0x09, 'A', 'T', 0, 4, 0, 0x18, 0x10, 0x63}),
                                  B({0, 0x28, 0, 0x10, 'U', 'S', 0, 2, 0x02, 0x00})});
    EXPECT_EQ(Save(ds, kBare | kIL), implicitLE);
    EXPECT_EQ(Save(ds, kBare | kEL), explicitLE);
    EXPECT_EQ(Save(ds, kBare | kEB), explicitBE);
    // The set is untouched: no (0002,0010) was added with 0x0100.
    EXPECT_EQ(Dump(ds), "0008,0060 0010,0010 0028,0009 0028,0010");
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00100010, 1)->length, 5u);
}

TEST(WriterBytes, BigEndianSetIsConvertedOnTheWay) {
    VDicomDS ds;
    vdicom::detail::DataSetAccess::Flags(ds) = DICOM_DS_BARE | kEB;
    // Set in native order: stored swapped in the temporary file.
    uint16_t us[2] = {0x0102, 0x0304};
    _DICOMELEMENT *e = Top(ds, 0x00280010, kUS);
    ASSERT_TRUE(ds.SetBinaryValue(e, us, 4));
    EXPECT_EQ(Save(ds, kBare | kEL), B({0x28, 0, 0x10, 0, 'U', 'S', 4, 0, 0x02, 0x01, 0x04, 0x03}));
    EXPECT_EQ(Save(ds, kBare | kEB), B({0, 0x28, 0, 0x10, 'U', 'S', 0, 4, 0x01, 0x02, 0x03, 0x04}));
    // No flags: the set's own encoding.
    EXPECT_EQ(Save(ds, DICOM_DS_NO_GROUP_0002), Save(ds, kBare | kEB));
}

TEST(WriterBytes, SequenceLengthsDefinedAndUndefined) {
    VDicomDS ds;
    _DICOMELEMENT *sq = Sequence(ds, nullptr, 0x00081140);
    _DICOMELEMENT *first = Item(ds, sq);
    Set(ds, first, 0x00081150, kUI, Text("1.2\0"s));
    Item(ds, sq);  // empty
    const Bytes undefined = Cat({B({0x08, 0, 0x40, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
                                 B({0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF}),
                                 B({0x08, 0, 0x50, 0x11, 'U', 'I', 4, 0}), Text("1.2\0"s),
                                 B({0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0}),
                                 B({0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF}),
                                 B({0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0}),
                                 B({0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0})});
    const Bytes defined = Cat({B({0x08, 0, 0x40, 0x11, 'S', 'Q', 0, 0, 28, 0, 0, 0}),
                               B({0xFE, 0xFF, 0x00, 0xE0, 12, 0, 0, 0}),
                               B({0x08, 0, 0x50, 0x11, 'U', 'I', 4, 0}), Text("1.2\0"s),
                               B({0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0})});
    EXPECT_EQ(Save(ds, kBare | kEL), undefined);
    EXPECT_EQ(Save(ds, kBare | kEL | DICOM_DS_DEFINED_SEQUENCE_LENGTHS), defined);
    // A private sequence in implicit VR keeps undefined length: nothing
    // else would tell a reader that it is one.
    VDicomDS priv;
    Item(priv, Sequence(priv, nullptr, 0x00091010));
    const Bytes undefinedPrivate = B({9, 0, 0x10, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0,
                                      0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
    EXPECT_EQ(Save(priv, kBare | kIL | DICOM_DS_DEFINED_SEQUENCE_LENGTHS), undefinedPrivate);
    EXPECT_EQ(Save(priv, kBare | kEL | DICOM_DS_DEFINED_SEQUENCE_LENGTHS),
              B({9, 0, 0x10, 0x10, 'S', 'Q', 0, 0, 8, 0, 0, 0, 0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0}));
    // An empty sequence with defined length is 0 long.
    VDicomDS empty;
    Sequence(empty, nullptr, 0x00081140);
    EXPECT_EQ(Save(empty, kBare | kIL | DICOM_DS_DEFINED_SEQUENCE_LENGTHS), B({0x08, 0, 0x40, 0x11, 0, 0, 0, 0}));
}

TEST(WriterBytes, GroupLengthsAtEveryLevel) {
    VDicomDS ds;
    Set(ds, nullptr, 0x00080060, kCS, Text("OT"));
    _DICOMELEMENT *sq = Sequence(ds, nullptr, 0x00081140);
    _DICOMELEMENT *item = Item(ds, sq);
    Set(ds, item, 0x00081150, kUI, Text("1.2\0"s));
    Set(ds, item, 0x00100010, kPN, Text("AB"));
    const Bytes expected = Cat({B({0x08, 0, 0, 0, 'U', 'L', 4, 0, 92, 0, 0, 0}),  // 10 + 82
                                B({0x08, 0, 0x60, 0, 'C', 'S', 2, 0}), Text("OT"),
                                B({0x08, 0, 0x40, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
                                B({0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF}),
                                B({0x08, 0, 0, 0, 'U', 'L', 4, 0, 12, 0, 0, 0}),
                                B({0x08, 0, 0x50, 0x11, 'U', 'I', 4, 0}), Text("1.2\0"s),
                                B({0x10, 0, 0, 0, 'U', 'L', 4, 0, 10, 0, 0, 0}),
                                B({0x10, 0, 0x10, 0, 'P', 'N', 2, 0}), Text("AB"),
                                B({0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0}),
                                B({0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0})});
    EXPECT_EQ(Save(ds, kBare | kEL | DICOM_DS_GROUP_LENGTHS), expected);
}

TEST(WriterBytes, EmptySetAsPart10) {
    VDicomDS ds;
    unsigned char preamble[128];
    for (int i = 0; i < 128; ++i) preamble[i] = static_cast<unsigned char>(i);
    std::memcpy(vdicom::detail::DataSetAccess::Preamble(ds), preamble, 128);
    Bytes expected(preamble, preamble + 128);
    expected = Cat({expected, Text("DICM"), B({2, 0, 0, 0, 'U', 'L', 4, 0, 28, 0, 0, 0}),
                    B({2, 0, 0x10, 0, 'U', 'I', 20, 0}), Text("1.2.840.10008.1.2.1\0"s)});
    EXPECT_EQ(Save(ds, DICOM_DS_META_INFORMATION), expected);
    // The set now holds the (0002,0010) that was written.
    _DICOMELEMENT *ts = ds.FindFirstElement(nullptr, 0x00020010, 1);
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(Value(ds, ts), Text("1.2.840.10008.1.2.1\0"s));
}

TEST(WriterSyntax, ChosenEncodingIsWrittenWhileTheSetKeepsItsOwn) {
    VDicomDS ds;
    // Longer than any UID, so nothing may shorten it on the way.
    std::string own = "1.2.840.10008.1.2.1" + std::string(300, ' ');
    _DICOMELEMENT *ts = Set(ds, nullptr, 0x00020010, kUI, Text(own));
    Set(ds, nullptr, 0x00100010, kPN, Text("AB"));
    unsigned short rc = 1;
    Bytes out = Save(ds, DICOM_DS_META_INFORMATION | kIL, &rc);
    EXPECT_EQ(rc, DICOM_RESULT_SUCCESS);
    const Bytes body = Cat({B({2, 0, 0x10, 0, 'U', 'I', 18, 0}), Text("1.2.840.10008.1.2\0"s),
                            B({0x10, 0, 0x10, 0, 2, 0, 0, 0}), Text("AB")});
    ASSERT_EQ(out.size(), 132u + 12 + body.size());
    EXPECT_EQ(Le32(out, 140), 26u);
    EXPECT_EQ(Bytes(out.begin() + 144, out.end()), body);
    EXPECT_EQ(Value(ds, ts), Text(own));

    // With 0x0100 group 0002 is left out and the set is not looked at.
    EXPECT_EQ(Save(ds, kBare | kIL), Cat({B({0x10, 0, 0x10, 0, 2, 0, 0, 0}), Text("AB")}));
}

TEST(WriterSyntax, MetaGroupComesFirstEvenBeforeLowerGroups) {
    VDicomDS ds;
    Set(ds, nullptr, 0x00010001, kLO, Text("AB"));  // not allowed in DICOM, but read from real files
    Set(ds, nullptr, 0x00100010, kPN, Text("CD"));
    Bytes out = Save(ds, DICOM_DS_META_INFORMATION | kIL);
    const Bytes expected = Cat({B({2, 0, 0, 0, 'U', 'L', 4, 0, 26, 0, 0, 0}),
                                B({2, 0, 0x10, 0, 'U', 'I', 18, 0}), Text("1.2.840.10008.1.2\0"s),
                                B({1, 0, 1, 0, 2, 0, 0, 0}), Text("AB"), B({0x10, 0, 0x10, 0, 2, 0, 0, 0}), Text("CD")});
    EXPECT_EQ(Bytes(out.begin() + 132, out.end()), expected);
}

TEST(WriterSyntax, EncapsulatedPixelDataStaysExplicitLittleEndian) {
    VDicomDS ds;
    Set(ds, nullptr, 0x00020010, kUI, Text("1.2.840.10008.1.2.4.50"));
    _DICOMELEMENT *pixels = ds.InsertElement(nullptr, 0, 0x7FE00010, kOB, 1, 0);
    ASSERT_NE(pixels, nullptr);
    Item(ds, pixels);  // empty offset table
    _DICOMELEMENT *fragment = ds.InsertElement(pixels, 1, kItem, kOB, 0, DICOM_APPEND);
    ASSERT_TRUE(ds.SetBinaryValue(fragment, "\xFF\xD8\xFF", 3));
    // Undefined lengths for the pixel data even when defined ones are asked.
    for (unsigned short flags : {kIL, kEB, static_cast<unsigned short>(kEB | DICOM_DS_DEFINED_SEQUENCE_LENGTHS)}) {
        Bytes out = Save(ds, DICOM_DS_BARE | flags);
        const Bytes expected = Cat({B({2, 0, 0x10, 0, 'U', 'I', 22, 0}), Text("1.2.840.10008.1.2.4.50"),
                                    B({0xE0, 0x7F, 0x10, 0, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
                                    B({0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0}),
                                    B({0xFE, 0xFF, 0x00, 0xE0, 4, 0, 0, 0, 0xFF, 0xD8, 0xFF, 0}),
                                    B({0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0})});
        EXPECT_EQ(out, expected) << flags;
    }
}

TEST(WriterSyntax, BigEndianImplicitIsRefused) {
    VDicomDS ds;
    VDicomFile out;
    ASSERT_TRUE(out.Open(nullptr, DICOM_FILE_MEMORY | DICOM_FILE_OWNED));
    ASSERT_TRUE(out.Write("x", 1));
    EXPECT_EQ(ds.SaveDS(&out, DICOM_DS_META_INFORMATION | DICOM_DS_BIG_ENDIAN | DICOM_DS_IMPLICIT_VR),
              DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(out.GetMemory(), nullptr);  // closed: an owned stream is closed whatever happens
    EXPECT_EQ(ds.SaveDS(static_cast<VDicomFile *>(nullptr), 0), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00020010, 1), nullptr);
}

TEST(WriterValues, HeadersOfTheLongVRsAndOverlongShortOnes) {
    struct Case {
        const char *vr;
        bool longHeader;
    };
    const Case cases[] = {{"OB", true}, {"OD", true}, {"OF", true}, {"OL", true}, {"OV", true},
                          {"OW", true}, {"SV", true}, {"UC", true}, {"UN", true}, {"UR", true},
                          {"UT", true}, {"UV", true}, {"LO", false}, {"US", false}, {"FD", false}};
    for (const Case &c : cases) {
        VDicomDS ds;
        Set(ds, nullptr, 0x00091010, DICOM_VR_CODE(c.vr[0], c.vr[1]), Bytes(8, 0x41));
        Bytes out = Save(ds, kBare | kEL);
        Bytes header = c.longHeader ? B({9, 0, 0x10, 0x10, c.vr[0], c.vr[1], 0, 0, 8, 0, 0, 0})
                                    : B({9, 0, 0x10, 0x10, c.vr[0], c.vr[1], 8, 0});
        EXPECT_EQ(out, Cat({header, Bytes(8, 0x41)})) << c.vr;
    }
    // PS3.5 6.2.2: a 16-bit length cannot hold it; the value goes out as UN.
    VDicomDS ds;
    Set(ds, nullptr, 0x00091010, kLO, Bytes(70000, 'x'));
    Bytes out = Save(ds, kBare | kEL);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), B({9, 0, 0x10, 0x10, 'U', 'N', 0, 0, 0x70, 0x11, 1, 0}));
    EXPECT_EQ(out.size(), 12u + 70000);
}

TEST(WriterValues, OddLengthsArePaddedWithTheVRsPadByte) {
    VDicomDS ds;
    Set(ds, nullptr, 0x00091010, kLO, Text("ABC"));
    Set(ds, nullptr, 0x00091011, kOB, B({1, 2, 3}));
    Set(ds, nullptr, 0x00091012, kUI, Text("1.2.3"));
    EXPECT_EQ(Save(ds, kBare | kIL), Cat({B({9, 0, 0x10, 0x10, 4, 0, 0, 0}), Text("ABC "),
                                          B({9, 0, 0x11, 0x10, 4, 0, 0, 0, 1, 2, 3, 0}),
                                          B({9, 0, 0x12, 0x10, 6, 0, 0, 0}), Text("1.2.3\0"s)}));
}

// A directory: (0004,1200) and (0004,1202) at the top, two records linked
// by (0004,1400); key numbers 7 and 9 in the items' offset fields.
struct Directory {
    VDicomDS ds;
    _DICOMELEMENT *first, *last, *next, *items[2];
    Directory() {
        first = Set(ds, nullptr, 0x00041200, kUL, Bytes(4, 0));
        last = Set(ds, nullptr, 0x00041202, kUL, Bytes(8, 0));  // the wrong length of a damaged set
        _DICOMELEMENT *sq = Sequence(ds, nullptr, 0x00041220);
        for (int i = 0; i < 2; ++i) {
            items[i] = Item(ds, sq);
            items[i]->offset = i ? 9 : 7;
        }
        next = Set(ds, items[0], 0x00041400, kUL, Bytes(4, 0));
        Set(ds, items[1], 0x00041400, kUL, Bytes(4, 0));  // offset field 0: no next record
        Set(ds, items[1], 0x00041430, kCS, Text("IMAGE "));
        first->offset = 7;
        last->offset = 9;
        next->offset = 9;
    }
};

// Output position of every item header, by a scan of explicit VR little
// endian bytes that holds for this directory.
std::vector<size_t> ItemPositions(const Bytes &b, size_t start) {
    std::vector<size_t> at;
    for (size_t i = start; i + 4 <= b.size(); i += 2)
        if (Le16(b, i) == 0xFFFE && Le16(b, i + 2) == 0xE000) at.push_back(i);
    return at;
}

TEST(WriterDirectory, OffsetsAreOutputPositionsOfTheItems) {
    for (unsigned short extra : {0, DICOM_DS_GROUP_LENGTHS, DICOM_DS_DEFINED_SEQUENCE_LENGTHS}) {
        Directory dir;
        Bytes out = Save(dir.ds, DICOM_DS_META_INFORMATION | kEL | extra);
        std::vector<size_t> items = ItemPositions(out, 132);
        ASSERT_EQ(items.size(), 2u);
        // (0004,1200), (0004,1202): each a UL of length 4 after the meta group.
        size_t at = 132 + 12 + 28 + (extra & DICOM_DS_GROUP_LENGTHS ? 12 : 0);
        EXPECT_EQ(Le32(out, at), 0x12000004u);
        EXPECT_EQ(Le16(out, at + 6), 4u);
        EXPECT_EQ(Le32(out, at + 8), items[0]);
        EXPECT_EQ(Le16(out, at + 18), 4u);
        EXPECT_EQ(Le32(out, at + 20), items[1]) << extra;
        // The first record's next link, right after its item header (and
        // its group length).
        size_t link = items[0] + 8 + (extra & DICOM_DS_GROUP_LENGTHS ? 12 : 0);
        EXPECT_EQ(Le32(out, link), 0x14000004u);
        EXPECT_EQ(Le32(out, link + 8), items[1]);
        EXPECT_EQ(Le32(out, items[1] + 8 + (extra & DICOM_DS_GROUP_LENGTHS ? 12 : 0) + 8), 0u);
    }
}

TEST(WriterDirectory, KeysMadeByInsertKeyLinkToTheirItems) {
    VDicomDS ds;
    _DICOMELEMENT *patient = ds.InsertKey(nullptr, "PATIENT", 0);
    ds.InsertKey(nullptr, "PATIENT", 0);
    _DICOMELEMENT *study = ds.InsertKey(patient, "STUDY", 0);
    ASSERT_TRUE(patient && study);
    Bytes out = Save(ds, DICOM_DS_META_INFORMATION | kEL | DICOM_DS_DEFINED_SEQUENCE_LENGTHS);
    std::vector<size_t> items = ItemPositions(out, 132);
    ASSERT_EQ(items.size(), 3u);
    // (0004,1200) first record, (0004,1202) last root record.
    size_t at = 132 + 12 + 28;
    EXPECT_EQ(Le32(out, at + 8), items[0]);
    EXPECT_EQ(Le32(out, at + 20), items[1]);
    // In the first record: (0004,1400) is the second patient, (0004,1420)
    // the study (PS3.3 F.3.2.1). Found by their tags inside the item.
    auto link = [&](size_t item, uint16_t element) -> uint32_t {
        for (size_t i = item + 8; i + 12 <= out.size(); i += 2)
            if (Le16(out, i) == 0x0004 && Le16(out, i + 2) == element && out[i + 4] == 'U') return Le32(out, i + 8);
        return 0xFFFFFFFF;
    };
    EXPECT_EQ(link(items[0], 0x1400), items[1]);
    EXPECT_EQ(link(items[0], 0x1420), items[2]);
}

TEST(WriterDirectory, LinkToAMissingRecordFails) {
    Directory dir;
    dir.next->offset = 1234;
    unsigned short rc = 0;
    Save(dir.ds, DICOM_DS_META_INFORMATION, &rc);
    EXPECT_EQ(rc, DICOM_RESULT_WRITE_FAILED);
}

// ---- a reader for the tests: parses what the writer made -------------------

// Parses a bare explicit or implicit little endian stream into the tree
// text of support.h and checks every group length and defined length on
// the way; "!" marks the first inconsistency.
struct Parsed {
    std::string tree;
    bool ok = true;
};

bool IsSequenceTag(uint32_t tag) { return tag == 0x00400275 || tag == 0x00400008 || tag == 0x00400260; }

size_t ParseLevel(const Bytes &b, size_t at, size_t end, bool implicit, std::string &tree, bool &ok,
                  bool untilDelimiter) {
    bool groupOpen = false;
    uint16_t group = 0;
    size_t groupEnd = 0;
    bool first = true;
    while (at + 8 <= end) {
        const uint32_t tag = uint32_t(Le16(b, at)) << 16 | Le16(b, at + 2);
        uint32_t length;
        size_t header;
        bool sequence;
        if (tag == kItem || tag == 0xFFFEE00D || tag == 0xFFFEE0DD || implicit) {
            length = Le32(b, at + 4);
            header = 8;
            sequence = tag == kItem || length == DICOM_UNDEFINED_LENGTH || IsSequenceTag(tag);
        } else {
            unsigned short vr = DICOM_VR_CODE(b[at + 4], b[at + 5]);
            bool isLong = vr == kOB || vr == kOW || vr == kSQ || vr == DICOM_VR_CODE('U', 'N') ||
                          vr == DICOM_VR_CODE('U', 'T');
            length = isLong ? Le32(b, at + 8) : Le16(b, at + 6);
            header = isLong ? 12 : 8;
            sequence = vr == kSQ;
        }
        const bool closesGroup = tag != kItem && groupOpen && (tag >> 16) != group;
        if (closesGroup || tag == 0xFFFEE00D || tag == 0xFFFEE0DD || (tag & 0xFFFF) == 0) {
            if (groupOpen && at != groupEnd) ok = false;
            groupOpen = false;
        }
        if (tag == 0xFFFEE00D || tag == 0xFFFEE0DD) return at + 8;
        if ((tag & 0xFFFF) == 0) {
            groupOpen = true;
            group = static_cast<uint16_t>(tag >> 16);
            groupEnd = at + header + 4 + Le32(b, at + header);
            at += header + 4;
            continue;
        }
        if (!first) tree += ' ';
        first = false;
        tree += TagText(tag);
        at += header;
        if (sequence) {
            std::string inner;
            const bool undefined = length == DICOM_UNDEFINED_LENGTH;
            size_t stop = undefined ? end : at + length;
            size_t after = ParseLevel(b, at, stop, implicit, inner, ok, undefined);
            if (!undefined && after != stop) ok = false;
            if (!inner.empty()) tree += "[" + inner + "]";
            at = after;
        } else {
            at += length;
        }
    }
    if (groupOpen && at != groupEnd) ok = false;
    if (untilDelimiter) ok = false;  // ran out before its delimiter
    return at;
}

Parsed Parse(const Bytes &b, bool implicit) {
    Parsed p;
    size_t end = ParseLevel(b, 0, b.size(), implicit, p.tree, p.ok, false);
    if (end != b.size()) p.ok = false;
    return p;
}

// A tree with groups that change inside items, nested sequences, empty
// items and empty sequences.
void NestedSet(VDicomDS &ds) {
    Set(ds, nullptr, 0x00080016, kUI, Text("1.2.3\0"s));
    Set(ds, nullptr, 0x00100010, kPN, Text("A^B"));
    _DICOMELEMENT *sq = Sequence(ds, nullptr, 0x00400275);
    for (int i = 0; i < 3; ++i) {
        _DICOMELEMENT *item = Item(ds, sq);
        if (i == 1) continue;
        Set(ds, item, 0x00080100, DICOM_VR_CODE('S', 'H'), Text("CODE"));
        Set(ds, item, 0x00321060, kLO, Text("Description"));
        _DICOMELEMENT *inner = Sequence(ds, item, 0x00400008);
        Item(ds, inner);
        _DICOMELEMENT *deep = Item(ds, inner);
        Set(ds, deep, 0x00080104, kLO, Text("x"));
    }
    Sequence(ds, nullptr, 0x00400260);
    Set(ds, nullptr, 0x7FE00010, kOW, Bytes(16, 7));
}

TEST(WriterMeasures, EveryCombinationParsesBackToTheSameTree) {
    VDicomDS ds;
    NestedSet(ds);
    const std::string tree = Dump(ds);
    for (unsigned short vr : {kIL, kEL})
        for (unsigned short extra = 0; extra <= 0xC0; extra += 0x40) {
            Bytes out = Save(ds, kBare | vr | extra);
            Parsed p = Parse(out, vr == kIL);
            EXPECT_TRUE(p.ok) << vr << " " << extra;
            EXPECT_EQ(p.tree, tree) << vr << " " << extra;
        }
    // Defined lengths: no delimiter anywhere.
    Bytes defined = Save(ds, kBare | kEL | DICOM_DS_DEFINED_SEQUENCE_LENGTHS);
    for (size_t i = 0; i + 4 <= defined.size(); i += 2)
        EXPECT_FALSE(Le16(defined, i) == 0xFFFE && (Le16(defined, i + 2) & 0xFF0D) == 0xE00D) << i;
}

// ---- deflate ------------------------------------------------------------

Bytes Inflate(const Bytes &in) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    Bytes out(1 << 20);
    z.next_in = const_cast<unsigned char *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(WriterDeflate, BodyAfterTheMetaGroupIsRawDeflate) {
    VDicomDS ds;
    Set(ds, nullptr, 0x00020010, kUI, Text("1.2.840.10008.1.2.1.99"));
    NestedSet(ds);
    // Asked for big endian, implicit: the syntax of the set decides.
    Bytes out = Save(ds, DICOM_DS_META_INFORMATION | kIL | DICOM_DS_GROUP_LENGTHS);
    const size_t metaEnd = 132 + 12 + Le32(out, 140);
    EXPECT_EQ(Bytes(out.begin() + 144, out.begin() + 174),
              Cat({B({2, 0, 0x10, 0, 'U', 'I', 22, 0}), Text("1.2.840.10008.1.2.1.99")}));  // kept
    EXPECT_EQ((out.size() - metaEnd) % 2, 0u);
    Bytes body = Inflate(Bytes(out.begin() + metaEnd, out.end()));

    // Without group 0002 the whole stream is the deflated body: the form a
    // network peer receives for a deflated presentation context.
    Bytes bare = Save(ds, kBare | kEL | DICOM_DS_GROUP_LENGTHS);
    EXPECT_EQ(Inflate(bare), body);
    EXPECT_EQ(Parse(body, false).tree, Dump(ds).substr(sizeof "0002,0010"));

    // An empty body still gives a valid (empty) deflate stream.
    VDicomDS empty;
    Set(empty, nullptr, 0x00020010, kUI, Text("1.2.840.10008.1.2.1.99"));
    Bytes none = Save(empty, DICOM_DS_META_INFORMATION);
    EXPECT_TRUE(Inflate(Bytes(none.begin() + 132 + 12 + 30, none.end())).empty());
}

// ---- saving to a file -----------------------------------------------------

Bytes ReadFile(const std::string &path) {
    Bytes b;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return b;
}
void WriteFile(const std::string &path, const Bytes &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

TEST(WriterFile, SavingOverTheSetsOwnSourceKeepsItsValues) {
    TempDir dir;
    const std::string path = dir / "own.dcm";
    Bytes source(4096);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7);
    WriteFile(path, source);
    ::chmod(path.c_str(), 0640);

    VDicomDS ds(dir.c_str());
    VDicomFile &input = vdicom::detail::DataSetAccess::InputFile(ds);
    ASSERT_TRUE(input.Open(path.c_str(), DICOM_FILE_MODE_LOAD));
    _DICOMELEMENT *e = Top(ds, 0x00091010, kOB);
    vdicom::detail::AttachSegment(e, &input, 0, static_cast<uint32_t>(source.size()));

    ASSERT_EQ(ds.SaveDS(path.c_str(), kBare | kEL), DICOM_RESULT_SUCCESS);
    Bytes expected = Cat({B({9, 0, 0x10, 0x10, 'O', 'B', 0, 0, 0, 0x10, 0, 0}), source});
    EXPECT_EQ(ReadFile(path), expected);
    // Saved again from the old (now unlinked) source, which is still there.
    ASSERT_EQ(ds.SaveDS(path.c_str(), kBare | kEL), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ReadFile(path), expected);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.Count(), 2u);  // the file and the set's temporary file
}

// A large value in pieces of two files (the source, and the set's own
// temporary file for bytes inserted in its middle) is copied whole by the
// kernel; one that has to be swapped on the way is converted as before.
TEST(WriterFile, LargeValuesOfSeveralFilesAreCopiedWhole) {
    TempDir dir;
    const std::string path = dir / "source.bin";
    Bytes source(300 * 1024);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 13 + (i >> 9));
    WriteFile(path, source);
    VDicomDS ds(dir.c_str());
    VDicomFile &input = vdicom::detail::DataSetAccess::InputFile(ds);
    ASSERT_TRUE(input.Open(path.c_str(), DICOM_FILE_MODE_LOAD));
    _DICOMELEMENT *e = Top(ds, 0x00091010, kOB);
    vdicom::detail::AttachSegment(e, &input, 0, static_cast<uint32_t>(source.size()));
    const Bytes inserted(1000, 0xA5);
    ASSERT_TRUE(ds.InsertBinaryValue(e, inserted.data(), 100 * 1024, static_cast<uint32_t>(inserted.size())));
    ASSERT_GE(e->segmentCount, 3u);
    Bytes value(source.begin(), source.begin() + 100 * 1024);
    value.insert(value.end(), inserted.begin(), inserted.end());
    value.insert(value.end(), source.begin() + 100 * 1024, source.end());

    const std::string out = dir / "out.dcm";
    ASSERT_EQ(ds.SaveDS(out.c_str(), kBare | kEL), DICOM_RESULT_SUCCESS);
    const uint32_t n = static_cast<uint32_t>(value.size());
    Bytes header = B({9, 0, 0x10, 0x10, 'O', 'B', 0, 0});
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<unsigned char>(n >> (8 * i)));
    EXPECT_EQ(ReadFile(out), Cat({header, value}));

    // The same bytes as OW words, written big endian: every pair swapped.
    e->vr = kOW;
    ASSERT_EQ(ds.SaveDS(out.c_str(), kBare | kEB), DICOM_RESULT_SUCCESS);
    const Bytes big = ReadFile(out);
    ASSERT_EQ(big.size(), 12 + value.size());
    bool swapped = true;
    for (size_t i = 0; i + 1 < value.size() && swapped; i += 2)
        swapped = big[12 + i] == value[i + 1] && big[12 + i + 1] == value[i];
    EXPECT_TRUE(swapped);
}

TEST(WriterFile, FailedSaveLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir / "old.dcm";
    WriteFile(path, Text("old content"));
    {
        Directory broken;
        broken.next->offset = 1234;
        EXPECT_EQ(broken.ds.SaveDS(path.c_str(), 0), DICOM_RESULT_WRITE_FAILED);
        EXPECT_EQ(V_DicomSaveDS(&broken.ds, (dir / "no/such/folder.dcm").c_str(), 0), DICOM_RESULT_OPEN_FAILED);
    }
    EXPECT_EQ(ReadFile(path), Text("old content"));
    EXPECT_EQ(dir.Count(), 1u);  // no temporary file left behind
}

// What a save may not replace: a FIFO, a device and a symbolic link are
// written through, never renamed over.
TEST(WriterFile, DevicesFifosAndLinksAreWrittenThrough) {
    TempDir dir;
    VDicomDS ds(dir.c_str());
    _DICOMELEMENT *e = Top(ds, 0x00100010, kPN);
    ASSERT_TRUE(ds.SetStringValue(e, "Doe^Jane", 1));
    const std::string plain = dir / "plain.dcm";
    ASSERT_EQ(ds.SaveDS(plain.c_str(), 0), DICOM_RESULT_SUCCESS);
    const Bytes expected = ReadFile(plain);
    ASSERT_GT(expected.size(), 132u);

    // A reader at the other end of a FIFO gets the whole file.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { received = ReadFile(fifo); });
    EXPECT_EQ(ds.SaveDS(fifo.c_str(), 0), DICOM_RESULT_SUCCESS);
    reader.join();
    EXPECT_EQ(received, expected);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    EXPECT_EQ(ds.SaveDS("/dev/null", 0), DICOM_RESULT_SUCCESS);
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // Through a chain of links the target is replaced atomically (a new
    // inode, the permissions kept) and both links stay links.
    const std::string target = dir / "target.dcm", first = dir / "first", second = dir / "second";
    WriteFile(target, Text("old"));
    ::chmod(target.c_str(), 0640);
    ASSERT_EQ(::symlink("target.dcm", first.c_str()), 0);
    ASSERT_EQ(::symlink(first.c_str(), second.c_str()), 0);
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_EQ(ds.SaveDS(second.c_str(), 0), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ReadFile(target), expected);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const std::string &link : {first, second}) {
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    // A dangling link: the file is created where it points.
    const std::string dangling = dir / "dangling";
    ASSERT_EQ(::symlink("created.dcm", dangling.c_str()), 0);
    EXPECT_EQ(ds.SaveDS(dangling.c_str(), 0), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ReadFile(dir / "created.dcm"), expected);
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A loop of links is refused.
    const std::string loop = dir / "loop";
    ASSERT_EQ(::symlink("loop", loop.c_str()), 0);
    EXPECT_EQ(ds.SaveDS(loop.c_str(), 0), DICOM_RESULT_OPEN_FAILED);
    for (const std::string &name : {fifo, first, second, dangling, loop}) ::unlink(name.c_str());
}

TEST(WriterFile, ReadOnlyFolderFailsAndKeepsTheFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    const std::string folder = dir / "ro";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/kept.dcm";
    WriteFile(path, Text("old content"));
    ::chmod(folder.c_str(), 0500);
    VDicomDS ds(dir.c_str());
    ASSERT_TRUE(ds.SetStringValue(Top(ds, 0x00100010, kPN), "Doe^Jane", 1));
    EXPECT_EQ(ds.SaveDS(path.c_str(), 0), DICOM_RESULT_OPEN_FAILED);
    EXPECT_EQ(ReadFile(path), Text("old content"));
    ::chmod(folder.c_str(), 0700);
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

// The file operations of the thread with a close that reports a late write
// error (as NFS or a full disk can, after every write went through).
class CloseLosesData {
public:
    CloseLosesData() {
        V_DicomExchangeFileOperations(nullptr, &previous_);
        _DICOMFILEOPERATIONS ops = previous_;
        // An open of the application's own: names are no longer known paths.
        ops.pOpen = [](const char *name, int flags, int permission, void *user) {
            return static_cast<_DICOMFILEOPERATIONS *>(user)->pOpen(name, flags, permission, nullptr);
        };
        ops.pOpenUser = &previous_;
        ops.pClose = [](uintptr_t handle, void *user) {
            static_cast<_DICOMFILEOPERATIONS *>(user)->pClose(handle, nullptr);
            return -1;
        };
        ops.pCloseUser = &previous_;
        V_DicomExchangeFileOperations(&ops, nullptr);
    }
    ~CloseLosesData() { V_DicomExchangeFileOperations(&previous_, nullptr); }

private:
    _DICOMFILEOPERATIONS previous_{};
};

TEST(WriterFile, LateWriteErrorAtTheCloseFailsTheSave) {
    TempDir dir;
    VDicomDS ds(dir.c_str());
    SmallSet(ds);
    {
        CloseLosesData lossy;
        EXPECT_EQ(ds.SaveDS((dir / "by-name.dcm").c_str(), kBare | kEL), DICOM_RESULT_WRITE_FAILED);
        VDicomFile stream;
        ASSERT_TRUE(stream.Open((dir / "stream.dcm").c_str(), DICOM_FILE_MODE_SAVE));
        EXPECT_EQ(ds.SaveDS(&stream, kBare | kEL), DICOM_RESULT_WRITE_FAILED);
    }
    // A stream over a descriptor that fails at the close (every byte was
    // accepted before: the set written is empty).
    VDicomDS empty(dir.c_str());
    int fd = ::open((dir / "fd.dcm").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    VDicomFile stream;
    ASSERT_TRUE(stream.SetHandle(static_cast<uintptr_t>(fd), DICOM_FILE_OWNED | DICOM_FILE_WRITE));
    ::close(fd);
    EXPECT_EQ(empty.SaveDS(&stream, kBare | kEL), DICOM_RESULT_WRITE_FAILED);
    // A stream the caller owns is not closed by the save, and succeeds.
    VDicomFile memory;
    ASSERT_TRUE(memory.Open(nullptr, DICOM_FILE_MEMORY));
    EXPECT_EQ(ds.SaveDS(&memory, kBare | kEL), DICOM_RESULT_SUCCESS);
    EXPECT_GT(memory.GetSize(), 0u);
    memory.Close(1);
}

TEST(WriterFile, SyncedSaveWritesTheSameFile) {
    TempDir dir;
    VDicomDS ds(dir.c_str());
    SmallSet(ds);
    const unsigned short flags = DICOM_DS_META_INFORMATION | kEL;
    ASSERT_EQ(ds.SaveDS((dir / "plain.dcm").c_str(), flags), DICOM_RESULT_SUCCESS);
    ASSERT_EQ(ds.SaveDS((dir / "synced.dcm").c_str(), flags | DICOM_DS_SYNC), DICOM_RESULT_SUCCESS);
    EXPECT_EQ(ReadFile(dir / "synced.dcm"), ReadFile(dir / "plain.dcm"));
    EXPECT_EQ(vdicom::detail::DataSetAccess::Flags(ds) & DICOM_DS_SYNC, 0) << "a save option, not a property of the set";
    EXPECT_EQ(dir.Count(), 3u);  // the two files and the set's temporary file
}

}  // namespace
