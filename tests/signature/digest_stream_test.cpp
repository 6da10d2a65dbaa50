// The bytes a signature digests (PS3.15 C.1, PS3.3 C.12.1.1.3.1.1): each
// element as explicit VR little endian encodes it, 4-byte lengths for every
// VR that has them (OD, OL, OV, SV, UC, UR, UV as well as OB, OW, UN, UT),
// sequences and items without lengths, no item delimiters, and the elements
// inside items that cannot be signed left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset/writer.h"
#include "signature/signature_internal.h"
#include "sign_support.h"

using namespace signtest;
using Bytes = std::vector<unsigned char>;

namespace {

// Gathers the pieces in the order they arrive, so a test compares one whole stream however the
// encoder cut it up. Take reports success for every piece.
struct Capture final : vdicom::detail::ByteSink {
    Bytes bytes;
    bool Take(const unsigned char *p, uint32_t n) override {
        bytes.insert(bytes.end(), p, p + n);
        return true;
    }
};

// Takes ints so that character literals and computed values such as c.vr >> 8 can share one list
// without narrowing errors; each is cut to its low 8 bits.
Bytes B(std::initializer_list<int> list) {
    Bytes b;
    for (int v : list) b.push_back(static_cast<unsigned char>(v));
    return b;
}
void Add(Bytes &to, const Bytes &more) { to.insert(to.end(), more.begin(), more.end()); }
void AddText(Bytes &to, const std::string &s) { to.insert(to.end(), s.begin(), s.end()); }

// Encodes the given elements in the order of the vector, by default as explicit VR. A failed
// encode is reported but does not end the test, so the caller still compares whatever bytes came
// out.
Bytes Encode(VDicomDS &ds, std::vector<_DICOMELEMENT *> elements, vdicom::detail::SignedEncoding encoding = {}) {
    Capture sink;
    EXPECT_EQ(vdicom::detail::EncodeSignedElements(ds, elements.data(), static_cast<uint32_t>(elements.size()),
                                                   encoding, sink),
              DICOM_RESULT_SUCCESS);
    return sink.bytes;
}

TEST(DigestStream, LongLengthsForEveryVRThatHasThem) {
    struct Case {
        unsigned short vr;
        bool longLength;
    } cases[] = {{DICOM_VR_CODE('O', 'B'), true},  {DICOM_VR_CODE('O', 'D'), true}, {DICOM_VR_CODE('O', 'F'), true},
                 {DICOM_VR_CODE('O', 'L'), true},  {DICOM_VR_CODE('O', 'V'), true}, {DICOM_VR_CODE('O', 'W'), true},
                 {DICOM_VR_CODE('S', 'V'), true},  {DICOM_VR_CODE('U', 'C'), true}, {DICOM_VR_CODE('U', 'R'), true},
                 {DICOM_VR_CODE('U', 'T'), true},  {DICOM_VR_CODE('U', 'V'), true}, {DICOM_VR_CODE('L', 'O'), false},
                 {DICOM_VR_CODE('D', 'S'), false}, {DICOM_VR_CODE('S', 'T'), false}};
    for (const Case &c : cases) {
        VDicomDS ds;
        // An odd group is private, so the standard ties no VR of its own to this tag and the same
        // tag can serve each case.
        _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, 0x00091010u, c.vr, 0, 0);
        ASSERT_NE(e, nullptr);
        // Eight bytes hold a whole number of values even for the 8-byte VRs (OV, SV, UV), and
        // being even they need no pad byte.
        ASSERT_TRUE(ds.SetBinaryValue(e, "ABCDEFGH", 8));
        Bytes expected = B({0x09, 0x00, 0x10, 0x10, c.vr >> 8, c.vr & 0xFF});
        // The long form is two reserved zero bytes and a 4-byte length, the short form a 2-byte
        // length alone.
        if (c.longLength) Add(expected, B({0, 0, 8, 0, 0, 0}));
        else Add(expected, B({8, 0}));
        AddText(expected, "ABCDEFGH");
        EXPECT_EQ(Encode(ds, {e}), expected) << char(c.vr >> 8) << char(c.vr & 0xFF);
    }
}

TEST(DigestStream, SequencesWithoutLengthsOrItemDelimiters) {
    VDicomDS ds;
    _DICOMELEMENT *sequence = Sequence(ds, nullptr, 0x00081115u);
    _DICOMELEMENT *first = Item(ds, sequence);
    Put(ds, first, 0x00081155u, kUI, "1.2");
    // Length to End is never signed, in an item neither.
    _DICOMELEMENT *lengthToEnd = ds.InsertElement(first, 1, 0x00080001u, DICOM_VR_CODE('U', 'L'), 0, 0);
    ASSERT_TRUE(lengthToEnd && ds.SetBinaryValue(lengthToEnd, "\1\0\0\0", 4));
    _DICOMELEMENT *second = Item(ds, sequence);
    _DICOMELEMENT *nested = Sequence(ds, second, 0x00400275u);
    // An item without elements: it must still leave its item tag in the stream.
    Item(ds, nested);
    // After SQ come the two reserved bytes and then directly the item tag, where a file would have
    // a length first.
    Bytes expected = B({0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFE, 0xFF, 0x00, 0xE0, 0x08, 0x00, 0x55, 0x11, 'U',
                        'I', 4, 0});
    AddText(expected, "1.2");
    // The leading 0 pads "1.2" to the length of 4 given above. The two closing FFFE,E0DD tags end
    // the nested sequence and then the outer one.
    Add(expected, B({0, 0xFE, 0xFF, 0x00, 0xE0, 0x40, 0x00, 0x75, 0x02, 'S', 'Q', 0, 0, 0xFE, 0xFF, 0x00, 0xE0, 0xFE,
                     0xFF, 0xDD, 0xE0, 0xFE, 0xFF, 0xDD, 0xE0}));
    Capture sink;
    // Picks the elements by tag, where Encode hands over pointers.
    ASSERT_EQ(vdicom::detail::FeedSignedElements(ds, nullptr, nullptr, {0x00081115u}, {}, sink, nullptr),
              DICOM_RESULT_SUCCESS);
    EXPECT_EQ(sink.bytes, expected);
}

TEST(DigestStream, ImplicitAndExplicitHeaders) {
    VDicomDS ds;
    _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, 0x00280010u, kUS, 0, 0);
    // Two different bytes, so a wrong byte order would show: 0x0102 must come out as 02 01.
    const short rows = 0x0102;
    ASSERT_TRUE(ds.SetShortValue(e, &rows, 1));
    vdicom::detail::SignedEncoding encoding;
    EXPECT_EQ(Encode(ds, {e}, encoding), B({0x28, 0x00, 0x10, 0x00, 'U', 'S', 2, 0, 0x02, 0x01}));
    // Without a VR the length takes 4 bytes, so 2, 0 becomes 2, 0, 0, 0 and the header stays 8
    // bytes long.
    encoding.implicitVR = true;
    EXPECT_EQ(Encode(ds, {e}, encoding), B({0x28, 0x00, 0x10, 0x00, 2, 0, 0, 0, 0x02, 0x01}));
}

}  // namespace
