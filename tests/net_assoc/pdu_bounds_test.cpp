// Every bound of a received PDU broken once: the decoder refuses with the
// stated result and never reads past the buffer (each case is decoded from
// a block of exactly its size, under the address sanitizer).
#include <gtest/gtest.h>

#include <functional>

#include "net/pdu_codec.h"
#include "pdu_bytes.h"

namespace {

using vdicom::test::AssociateFixed;
using vdicom::test::Bytes;
using vdicom::test::DecodeExact;
using vdicom::test::Pdu;
namespace pdu = vdicom::pdu;

// Builds one sound association request and damages a single detail of it per table row, so that
// each refusal can be traced to one bound. The small builders nest: sub-items go into a context or
// user information item, that goes into Request, and Pdu adds the header. Lengths written by
// item() and Pdu() match their bodies, so a wrong length appears only where a row puts it by hand,
// through Raw or by changing a byte. The later tests do the same for the fixed-size PDUs and for
// the items of a P-DATA PDU.
const std::string kUid = "1.2.840.10008.1.1";

// Four bytes come before the sub-items: the context ID, a reserved byte, the result and another
// reserved byte. The default ID of 1 is the one used in the base request, so adding a second
// context with the default makes a duplicate.
Bytes Context(const Bytes &subs, unsigned id = 1) { return Bytes().u8(id).u8(0).u8(0).u8(0).add(subs); }
Bytes GoodContext() { return Context(Bytes().item(0x30, kUid).item(0x40, "1.2.840.10008.1.2")); }

// A request with one context and the given items after it.
std::vector<uint8_t> Request(const Bytes &items) {
    Bytes body = AssociateFixed("B", "A");
    body.item(0x10, "1.2.840.10008.3.1.1.1").item(0x20, GoodContext()).add(items);
    return Pdu(0x01, body).v;
}
// The enclosing 0x50 item gets a correct length, so the decoder reaches the sub-items and the
// refusal comes from within them.
std::vector<uint8_t> WithUser(const Bytes &subs) { return Request(Bytes().item(0x50, subs)); }
// An item whose announced length differs from its body.
Bytes Raw(unsigned type, unsigned length, const Bytes &body) {
    return Bytes().u8(type).u8(0).u16(length).add(body);
}

struct BoundCase {
    const char *name;
    // Runs when the loop reaches the row, so each row builds its own bytes.
    std::function<std::vector<uint8_t>()> build;
    int expected;
};

// The rows sit just past a limit where they can. For example, the role selection row with the
// 17-character kUid holds 2 + 17 + 1 = 20 bytes where UID length + 4 asks for 21, and the cut item
// header has 3 of its 4 bytes. Most rows expect the length error; an unknown item type, a repeated
// context ID and a wrong PDU type have results of their own.
TEST(PduBounds, AssociateDecodingRefusesEveryBrokenBound) {
    const int kLen = NET_ERROR_PDU_LENGTH;
    const BoundCase cases[] = {
        {"PDU shorter than its fixed part", [] { return std::vector<uint8_t>(73, 0x01); }, kLen},
        {"length field larger than the buffer",
         [] {
             auto v = Request(Bytes());
             // Byte 5 is the lowest byte of the big-endian length in bytes 2 to 5. The base
             // request has 149 bytes, so the field holds 143 and becomes 144 without a carry.
             v[5] += 1;
             return v;
         },
         kLen},
        {"length field smaller than the buffer",
         [] {
             auto v = Request(Bytes());
             // From 143 to 142, which leaves the last byte of the buffer outside the announced
             // PDU.
             v[5] -= 1;
             return v;
         },
         kLen},
        {"item header cut by the PDU end", [] { return Request(Bytes().u8(0x50).u8(0).u8(0)); }, kLen},
        {"item body past the PDU end", [] { return Request(Raw(0x50, 9, Bytes().fill(0, 8))); }, kLen},
        {"application context of 65 characters",
         [] { return Request(Bytes().item(0x10, std::string(65, '1'))); }, kLen},
        {"context item without ID and result", [] { return Request(Bytes().item(0x20, Bytes().u8(3).u8(0).u8(0))); },
         kLen},
        {"context sub-item header past the item", [] { return Request(Bytes().item(0x20, Bytes().u8(3).u8(0).u8(0).u8(0).u8(0x40).u8(0))); },
         kLen},
        {"context sub-item body past the item",
         [] { return Request(Bytes().item(0x20, Bytes().u8(3).u8(0).u8(0).u8(0).add(Raw(0x40, 5, Bytes().str("1.2"))))); },
         kLen},
        {"context sub-items not ending at the item end",
         [] { return Request(Bytes().item(0x20, Context(Bytes().item(0x40, "1.2").u8(0), 3))); }, kLen},
        {"maximum length of 3 bytes", [] { return WithUser(Bytes().item(0x51, Bytes().u8(0).u16(1))); }, kLen},
        {"maximum length of 5 bytes", [] { return WithUser(Bytes().item(0x51, Bytes().u32(1).u8(0))); }, kLen},
        {"implementation class of 65 characters",
         [] { return WithUser(Bytes().item(0x52, std::string(65, '1'))); }, kLen},
        {"asynchronous operations of 2 bytes", [] { return WithUser(Bytes().item(0x53, Bytes().u16(1))); }, kLen},
        {"role selection without UID length", [] { return WithUser(Bytes().item(0x54, Bytes().u8(0))); }, kLen},
        {"role selection UID of 65 characters",
         [] { return WithUser(Bytes().item(0x54, Bytes().u16(65).str(std::string(65, '1')).u8(1).u8(1))); }, kLen},
        {"role selection length not UID length + 4",
         [] { return WithUser(Bytes().item(0x54, Bytes().u16(kUid.size()).str(kUid).u8(1))); }, kLen},
        {"implementation version of 65 characters",
         [] { return WithUser(Bytes().item(0x55, std::string(65, 'V'))); }, kLen},
        {"extended negotiation without UID length", [] { return WithUser(Bytes().item(0x56, Bytes().u8(0))); }, kLen},
        {"extended negotiation UID longer than the sub-item",
         [] { return WithUser(Bytes().item(0x56, Bytes().u16(kUid.size() + 1).str(kUid))); }, kLen},
        {"extended negotiation UID of 65 characters",
         [] { return WithUser(Bytes().item(0x56, Bytes().u16(65).str(std::string(65, '1')))); }, kLen},
        {"user information sub-item past its item",
         [] { return WithUser(Bytes().item(0x51, Bytes().u32(16384)).u8(0x52).u8(0).u16(9).str("1.2")); }, kLen},
        {"unknown item type at the top level", [] { return Request(Bytes().item(0x30, kUid)); }, NET_ERROR_PDU_ITEM},
        {"duplicate presentation context ID", [] { return Request(Bytes().item(0x20, GoodContext())); },
         DICOM_RESULT_BAD_PARAMETER},
        {"not an associate PDU",
         [] {
             auto v = Request(Bytes());
             // Only the type byte changes, to that of P-DATA; the length still agrees with the
             // buffer, so the result differs from the length error.
             v[0] = 0x04;
             return v;
         },
         DICOM_RESULT_BAD_PARAMETER},
    };
    // The base request itself is sound.
    VDicomAssociate sound;
    // This is fatal on failure, because if the base request were refused, the refusals below would
    // prove nothing about their own rows.
    ASSERT_EQ(DecodeExact(Request(Bytes()), sound), 0);
    for (const BoundCase &c : cases) {
        // A fresh object for each row keeps anything left by a refused decode out of the next one.
        VDicomAssociate a;
        EXPECT_EQ(DecodeExact(c.build(), a), c.expected) << c.name;
    }
}

// Each of these PDUs is 10 bytes long, a 6-byte header and 4 bytes of body. Every shorter prefix,
// from 0 to 9 bytes, must give the length error.
TEST(PduBounds, FixedPdusRefuseWrongLengths) {
    const std::vector<uint8_t> reject = Pdu(0x03, Bytes().u8(0).u8(1).u8(1).u8(3)).v;
    const std::vector<uint8_t> abort = Pdu(0x07, Bytes().u8(0).u8(0).u8(0).u8(0)).v;
    const std::vector<uint8_t> release = Pdu(0x05, Bytes().u32(0)).v;
    const std::vector<uint8_t> shortReject = Pdu(0x03, Bytes().u8(0).u8(1).u8(1)).v;  // length 3
    pdu::RejectFields rj{};
    pdu::AbortFields ab{};
    for (size_t cut = 0; cut < 10; ++cut) {
        // The block has exactly cut bytes, so reading one more is caught by the address sanitizer.
        // For cut 0 one byte is allocated, but the decoder is still told 0.
        std::unique_ptr<uint8_t[]> block(new uint8_t[cut ? cut : 1]);
        std::memcpy(block.get(), reject.data(), cut);
        EXPECT_EQ(pdu::DecodeAssociateReject(block.get(), cut, &rj), NET_ERROR_PDU_LENGTH) << cut;
        std::memcpy(block.get(), abort.data(), cut);
        EXPECT_EQ(pdu::DecodeAbort(block.get(), cut, &ab), NET_ERROR_PDU_LENGTH) << cut;
        std::memcpy(block.get(), release.data(), cut);
        EXPECT_EQ(pdu::DecodeRelease(block.get(), cut, 0x05), NET_ERROR_PDU_LENGTH) << cut;
    }
    // Here the length field of 3 agrees with the 3-byte body, so the refusal concerns the size
    // this PDU type must have and not a mismatch with the buffer.
    EXPECT_EQ(pdu::DecodeAssociateReject(shortReject.data(), shortReject.size(), &rj), NET_ERROR_PDU_LENGTH);
    // An A-ABORT has the right size for a reject, which leaves the type byte as the only thing
    // wrong.
    EXPECT_EQ(pdu::DecodeAssociateReject(abort.data(), abort.size(), &rj), DICOM_RESULT_BAD_PARAMETER);
}

TEST(PduBounds, PDataItemsPastThePduAreMalformed) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        pdu::PdvStatus second;  // the status after the first, sound item
    };
    // The item length counts the context ID and the control byte as well as the data: 1 + 1 + 1 =
    // 3, or 7 bytes with the length field itself.
    const Bytes first = Bytes().u32(3).u8(1).u8(0).u8('x');
    const Case cases[] = {
        {"item header cut", Pdu(0x04, Bytes().add(first).u8(0).u8(0)).v, pdu::PdvStatus::Malformed},
        {"item data past the PDU", Pdu(0x04, Bytes().add(first).u32(5).u8(1).u8(0).u8('y')).v,
         pdu::PdvStatus::Malformed},
        {"item of length 1", Pdu(0x04, Bytes().add(first).u32(1).u8(1)).v, pdu::PdvStatus::Short},
        {"item of length 0", Pdu(0x04, Bytes().add(first).u32(0)).v, pdu::PdvStatus::Short},
    };
    // The walk is lazy: the sound first item is handed out before the fault in the second is met.
    // Lengths 0 and 1 give Short because they cannot hold both the ID and the control byte, while
    // an item that runs over the PDU end gives Malformed.
    for (const Case &c : cases) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[c.bytes.size()]);
        std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
        pdu::PdvReader reader(block.get(), c.bytes.size());
        pdu::Pdv pdv{};
        ASSERT_EQ(reader.Next(&pdv), pdu::PdvStatus::Item) << c.name;
        EXPECT_EQ(reader.Next(&pdv), c.second) << c.name;
    }

    // A PDU whose length field disagrees with its size is not walked at all.
    std::vector<uint8_t> wrong = Pdu(0x04, first).v;
    // The length field goes from 7 to 8 while the buffer stays at 13 bytes, and even the sound
    // item in it is withheld.
    wrong[5] += 1;
    pdu::PdvReader reader(wrong.data(), wrong.size());
    pdu::Pdv pdv{};
    EXPECT_EQ(reader.Next(&pdv), pdu::PdvStatus::Malformed);
    // Five bytes are fewer than the 6-byte PDU header, so there is no complete length field to
    // read.
    pdu::PdvReader tooShort(wrong.data(), 5);
    EXPECT_EQ(tooShort.Next(&pdv), pdu::PdvStatus::Malformed);
}

}  // namespace
