// The codec's own rules: what the encoder refuses before anything is sent,
// how received texts are cut and trimmed, when items are written, and how
// a message is fragmented by the peer's maximum length.
#include <gtest/gtest.h>

#include "net/pdu_codec.h"
#include "pdu_bytes.h"

namespace {

using vdicom::test::AssociateFixed;
using vdicom::test::Bytes;
using vdicom::test::DecodeExact;
using vdicom::test::Pdu;
namespace pdu = vdicom::pdu;
constexpr int kBad = DICOM_RESULT_BAD_PARAMETER;

// Exactly 64 characters, the longest a DICOM UID may be: 18 up to "9.", then fifteen
// three-character parts "10." to "24.", then the closing "2".
const char *kUid64 = "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.2";

// Drops the measured size and keeps the result code, for tests that only ask whether an
// association fits.
int Measure(const VDicomAssociate &a) {
    uint32_t size = 0;
    return pdu::MeasureAssociate(a, &size);
}

// Each case starts from a fresh association and overruns one field. Measuring and encoding must
// both refuse it, and the output vector must stay empty, so a caller never holds half a PDU.
TEST(PduEncoder, RefusesWhatDoesNotFitItsFieldsBeforeWritingAnything) {
    struct Case {
        const char *name;
        void (*build)(VDicomAssociate &);
    };
    const Case cases[] = {
        {"called title of 17 characters", [](VDicomAssociate &a) { a.SetCalled("ABCDEFGHIJKLMNOPQ"); }},
        {"calling title of 17 characters", [](VDicomAssociate &a) { a.SetCalling("ABCDEFGHIJKLMNOPQ"); }},
        {"extended negotiation sub-item over 16 bits",
         [](VDicomAssociate &a) {
             // 2 bytes of UID length, 3 of "1.2" and 65531 of data make 65536, one more than a
             // 16-bit length can hold.
             std::vector<uint8_t> data(65536 - 2 - 3);  // with its UID length and "1.2": 65536
             a.AddPresentation(1, 0, "1.2");
             a.SetExtended(1, data.data(), static_cast<uint32_t>(data.size()));
         }},
        {"user information item over 16 bits",
         [](VDicomAssociate &a) {
             // Either item fits on its own; only their sum of 80000 bytes, plus sub-item headers,
             // overruns the length of the user information item that encloses them.
             std::vector<uint8_t> data(40000);
             a.AddUserInfo(0x58, data.data(), 40000);
             a.AddUserInfo(0x59, data.data(), 40000);
         }},
        {"presentation context item over 16 bits",
         [](VDicomAssociate &a) {
             a.AddPresentation(1, 0, "1.2");
             // Each transfer syntax takes 4 header bytes and 64 of UID, so 1000 of them need 68000
             // bytes inside one context item.
             for (int i = 0; i < 1000; ++i) a.AddTransfer(1, kUid64);
         }},
    };
    for (const Case &c : cases) {
        VDicomAssociate a;
        c.build(a);
        EXPECT_EQ(Measure(a), kBad) << c.name;
        std::vector<uint8_t> out;
        EXPECT_EQ(pdu::EncodeAssociate(a, out), kBad) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }

    // The largest values that fit are written.
    VDicomAssociate fits;
    fits.SetCalled("ABCDEFGHIJKLMNOP");
    fits.AddPresentation(1, 0, "1.2");
    // One byte less than in the refused case above: the sub-item length is now exactly 65535.
    std::vector<uint8_t> data(65535 - 2 - 3);
    fits.SetExtended(1, data.data(), static_cast<uint32_t>(data.size()));
    // The 0 turns the maximum length item off; otherwise its 8 bytes would count towards the user
    // information item and upset the sums below.
    fits.SetMaxLength(0, 16384);
    EXPECT_EQ(Measure(fits), kBad);  // the user information item around it is over 16 bits
    // The second call replaces the first data. 2 + 3 + 65526 is 65531, and the sub-item's own
    // 4-byte header brings the enclosing item to exactly 65535.
    fits.SetExtended(1, data.data(), static_cast<uint32_t>(data.size() - 4));
    EXPECT_EQ(Measure(fits), 0);
}

TEST(PduEncoder, DefaultProposalEncodesAndDecodesWhole) {
    // 128 contexts with role selection: the user information item stays
    // well inside its 16-bit length.
    VDicomAssociate a;
    a.SetCalled("B");
    a.SetCalling("A");
    ASSERT_EQ(a.Default(), 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(pdu::EncodeAssociate(a, out), 0);
    VDicomAssociate back;
    ASSERT_EQ(DecodeExact(out, back), 0);
    EXPECT_EQ(back.GetPresentationCount(), 128u);
    // Context ids are odd, so 128 contexts run from 1 to 255; checking the last one shows that the
    // role selections were read to the end.
    EXPECT_TRUE(back.IsRoleSelect(255));
    std::vector<uint8_t> again;
    // Encoding the decoded object again must give the same bytes, which catches a field lost on
    // the way without comparing every getter.
    ASSERT_EQ(pdu::EncodeAssociate(back, again), 0);
    EXPECT_EQ(again, out);
}

TEST(PduEncoder, BufferMustHaveTheMeasuredSize) {
    VDicomAssociate a;
    uint32_t size = 0;
    ASSERT_EQ(pdu::MeasureAssociate(a, &size), 0);
    // One byte more than needed, filled with a marker, so that both a refused call and a write
    // past the end can be seen.
    std::vector<uint8_t> buffer(size + 1, 0xEE);
    EXPECT_EQ(pdu::EncodeAssociate(a, buffer.data(), size + 1), kBad);
    // The size has to match exactly: one byte too many is refused just like one too few, and the
    // marker in the first byte must survive both calls.
    EXPECT_EQ(pdu::EncodeAssociate(a, buffer.data(), size - 1), kBad);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(pdu::EncodeAssociate(a, buffer.data(), size), 0);
    // The byte just after the PDU still holds the marker, so the encoder stayed inside the
    // measured size.
    EXPECT_EQ(buffer[size], 0xEE);
    EXPECT_EQ(pdu::MeasureAssociate(a, nullptr), kBad);
}

TEST(PduEncoder, UserInformationItemOnlyWhenSomethingIsInIt) {
    VDicomAssociate a;
    a.SetMaxLength(0, 16384);
    a.AddPresentation(1, 0, "1.2");
    std::vector<uint8_t> out;
    ASSERT_EQ(pdu::EncodeAssociate(a, out), 0);
    // 74 fixed, 25 application context, 4 + 4 + 7 for the context.
    EXPECT_EQ(out.size(), 74u + 25u + 15u);

    a.SetRoleSelect(1, 1, 1, 0);
    ASSERT_EQ(pdu::EncodeAssociate(a, out), 0);
    // The role selection adds a 4-byte user information header and an 11-byte sub-item: 4 of
    // header, 2 of UID length, 3 of "1.2" and 2 role bytes.
    ASSERT_EQ(out.size(), 74u + 25u + 15u + 4u + 11u);
    // The user information item begins where the PDU ended before, at 74 + 25 + 15 = 114, and its
    // first sub-item follows the 4-byte header at 118.
    EXPECT_EQ(out[114], 0x50);
    EXPECT_EQ(out[118], 0x54);
}

TEST(PduEncoder, AcceptCarriesResultsAndTransferSyntaxesButNoAbstractSyntax) {
    VDicomAssociate a(0);
    a.AddPresentation(1, 0, "1.2.840.10008.1.1");
    a.AddTransfer(1, "1.2.840.10008.1.2");
    a.AddPresentation(3, 3, "1.2.840.10008.5.1.4.1.1.2");
    a.AddTransfer(3, "1.2.840.10008.1.2.1");
    a.SetMaxLength(0, 16384);
    std::vector<uint8_t> out;
    ASSERT_EQ(pdu::EncodeAssociate(a, out), 0);
    Bytes expected = AssociateFixed("", "");
    expected.item(0x10, DICOM_APPLICATION_CONTEXT_DICOM);
    expected.item(0x21, Bytes().u8(1).u8(0).u8(0).u8(0).item(0x40, "1.2.840.10008.1.2"));
    // The result goes in the third byte of the context item. A context with a non-zero result
    // still carries its transfer syntax, and the abstract syntax set above is left out for both
    // contexts.
    expected.item(0x21, Bytes().u8(3).u8(0).u8(3).u8(0).item(0x40, "1.2.840.10008.1.2.1"));
    EXPECT_EQ(out, Pdu(0x02, expected).v);
}

TEST(PduDecoder, TextsAreCutAndTrimmed) {
    const std::string abstract70(70, '7');
    Bytes body = AssociateFixed("", "");
    // Called title: two spaces, ABC, eleven spaces. Calling title: all 16 used.
    std::memcpy(body.v.data() + 4, "  ABC           ", 16);
    std::memcpy(body.v.data() + 20, "CALLINGTITLE_16C", 16);
    body.item(0x10, " 1.2.840.10008.3.1.1.1 ");
    body.item(0x20, Bytes().u8(1).u8(0).u8(0).u8(0).item(0x30, abstract70).item(0x40, "1.2.840.10008.1.2 "));
    // The explicit length 7 keeps the two padding zeros in the string; built from the literal
    // alone it would stop at the first. The version name has 20 characters, of which 16 are kept.
    body.item(0x50, Bytes().item(0x52, std::string("1.2.3\0\0", 7)).item(0x55, "VERSION_NAME_OF_20CH"));
    VDicomAssociate a;
    ASSERT_EQ(DecodeExact(Pdu(0x01, body).v, a), 0);
    EXPECT_STREQ(a.GetCalled(), "ABC");
    EXPECT_STREQ(a.GetCalling(), "CALLINGTITLE_16C");
    EXPECT_STREQ(a.GetApplication(), "1.2.840.10008.3.1.1.1");
    EXPECT_EQ(a.GetAbstract(1), abstract70.substr(0, 64));
    EXPECT_STREQ(a.GetTransfer(1, 0), "1.2.840.10008.1.2");
    EXPECT_STREQ(a.GetImplementClass(), "1.2.3");
    EXPECT_STREQ(a.GetImplementVersion(), "VERSION_NAME_OF_");
    // Absent sub-items are absent, not defaults.
    EXPECT_FALSE(a.IsMaxLength());
    EXPECT_FALSE(a.IsAsyncOperations());
}

TEST(PduDecoder, FixedPartAloneAndUnknownRoleSelection) {
    VDicomAssociate a;
    // A context left from before, so that the count of 0 below proves that decoding replaces the
    // old contents.
    a.AddPresentation(1, 0, "1.2");
    ASSERT_EQ(DecodeExact(Pdu(0x02, AssociateFixed("B", "A", 1)).v, a), 0);
    EXPECT_FALSE(a.IsRequest());
    EXPECT_EQ(a.GetPresentationCount(), 0u);
    EXPECT_FALSE(a.IsMaxLength());

    Bytes body = AssociateFixed("B", "A");
    body.item(0x20, Bytes().u8(1).u8(0).u8(0).u8(0).item(0x30, "1.2.840.10008.1.1"));
    // Both sub-items name a UID that no context proposes. They are skipped without failing the
    // PDU, and context 1 gets neither setting.
    body.item(0x50, Bytes().item(0x54, Bytes().u16(3).str("9.9").u8(1).u8(1))
                        .item(0x56, Bytes().u16(3).str("9.9").u8(1)));
    ASSERT_EQ(DecodeExact(Pdu(0x01, body).v, a), 0);
    EXPECT_FALSE(a.IsRoleSelect(1));
    EXPECT_EQ(a.GetLengthExtended(1), 0u);
}

TEST(PduDecoder, ReceivedMaximumLengthIsKeptAsAnnounced) {
    // PS3.8 D.1: 0 means no maximum; the decoder must not refuse it the way
    // the application's setter does.
    for (uint32_t announced : {0u, 7u, 8192u}) {
        Bytes body = AssociateFixed("B", "A");
        body.item(0x50, Bytes().item(0x51, Bytes().u32(announced)));
        VDicomAssociate a;
        ASSERT_EQ(DecodeExact(Pdu(0x01, body).v, a), 0) << announced;
        // True for an announced 0 as well, which keeps it apart from an item that was not sent.
        EXPECT_TRUE(a.IsMaxLength());
        EXPECT_EQ(a.GetMaxLength(), announced);
        EXPECT_EQ(pdu::PeerMaxLength(a), announced);
    }
    VDicomAssociate none;
    ASSERT_EQ(DecodeExact(Pdu(0x01, AssociateFixed("B", "A")).v, none), 0);
    // Without the item the peer's limit reads 0, the same value as an announced "no maximum".
    EXPECT_EQ(pdu::PeerMaxLength(none), 0u);
}

// What a test needs of one PDV: its control byte and the length of its data, without the 6 bytes
// of PDV overhead.
struct Fragment {
    uint8_t control;
    uint32_t length;
};

// Fragments a body for context 7 and checks the framing of each PDU on the way. The checks are
// EXPECT because gtest allows ASSERT only in functions that return void.
std::vector<Fragment> Fragments(uint64_t length, uint32_t peerMax, bool command) {
    std::vector<uint8_t> body(length, 0x5A);
    std::vector<std::vector<uint8_t>> pdus;
    EXPECT_EQ(pdu::FragmentMessage(body.data(), length, 7, command, peerMax, pdus), 0);
    std::vector<Fragment> out;
    for (const auto &p : pdus) {
        uint8_t type = 0;
        uint32_t pduLength = 0;
        EXPECT_TRUE(pdu::ReadHeader(p.data(), p.size(), &type, &pduLength));
        EXPECT_EQ(type, DICOM_PDU_DATA_TF);
        EXPECT_EQ(pduLength + 6u, p.size());
        // The limit covers the PDV's 4-byte length, context id and control byte, so 6 or less
        // leaves no room for data and counts as no limit.
        if (peerMax > 6) {
            EXPECT_LE(pduLength, peerMax);
        }
        pdu::PdvReader reader(p.data(), p.size());
        pdu::Pdv pdv{};
        EXPECT_EQ(reader.Next(&pdv), pdu::PdvStatus::Item);
        EXPECT_EQ(pdv.contextId, 7);
        out.push_back({pdv.control, pdv.length});
        // Each PDU must hold exactly one PDV; a second would show up here.
        EXPECT_EQ(reader.Next(&pdv), pdu::PdvStatus::End);
    }
    return out;
}

TEST(PduFragmenter, SplitsByTheMaximumLength) {
    std::vector<Fragment> f = Fragments(40000, 16384, false);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].length, 16378u);
    EXPECT_EQ(f[1].length, 16378u);
    // 16384 - 6 leaves 16378 data bytes per PDU, and 40000 - 2 * 16378 = 7244 remain for the last.
    EXPECT_EQ(f[2].length, 7244u);
    EXPECT_EQ(f[0].control, 0);
    EXPECT_EQ(f[1].control, 0);
    EXPECT_EQ(f[2].control, pdu::kControlLast);

    // An exact multiple of 16378 ends on a full fragment that carries the last flag, with no empty
    // one after it.
    f = Fragments(16378 * 2, 16384, true);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].control, pdu::kControlCommand);
    EXPECT_EQ(f[1].control, pdu::kControlCommand | pdu::kControlLast);

    EXPECT_TRUE(Fragments(0, 16384, false).empty());
    for (uint32_t unlimited : {0u, 6u}) {
        f = Fragments(100000, unlimited, false);
        ASSERT_EQ(f.size(), 1u) << unlimited;
        EXPECT_EQ(f[0].length, 100000u);
    }
    // A limit of 7 leaves a single data byte per PDU, so 10 bytes need 10 PDUs.
    EXPECT_EQ(Fragments(10, 7, false).size(), 10u);
}

TEST(PduFragmenter, AcceptorFragmentsByTheRequestersMaximum) {
    // The acceptor's own A-ASSOCIATE-AC announces 32768; the requester asked
    // for at most 8192, and that is the limit the acceptor sends under.
    Bytes rq = AssociateFixed("B", "A");
    rq.item(0x50, Bytes().item(0x51, Bytes().u32(8192)));
    VDicomAssociate request;
    ASSERT_EQ(DecodeExact(Pdu(0x01, rq).v, request), 0);
    VDicomAssociate accept(0);
    accept.SetMaxLength(1, 32768);
    // Under 8192 each PDU takes 8186 bytes, so 20000 splits into 8186, 8186 and 3628. Under 32768
    // it would all go in one.
    std::vector<Fragment> f = Fragments(20000, pdu::PeerMaxLength(request), false);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].length, 8186u);
}

TEST(PduFragmenter, StreamBodiesBeyond32Bits) {
    // Without a limit, a body too long for one PDU length field still splits.
    pdu::PDataFragmenter fragmenter(uint64_t{0x100000000} + 5, 0);
    uint64_t offset = 0, total = 0;
    uint32_t length = 0;
    bool last = false;
    int count = 0;
    // The fragmenter deals only in offsets and lengths, so a body of more than 4 GB is tested
    // without allocating it.
    while (fragmenter.Next(&offset, &length, &last)) {
        EXPECT_EQ(offset, total);
        // The PDU length counts the 6 bytes of PDV overhead too, so one fragment can hold at most
        // 4294967289 bytes, and this body needs a second.
        EXPECT_LE(uint64_t{length} + 6, 0xFFFFFFFFu);
        total += length;
        ++count;
    }
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(last);
    EXPECT_EQ(total, uint64_t{0x100000000} + 5);
}

}  // namespace
