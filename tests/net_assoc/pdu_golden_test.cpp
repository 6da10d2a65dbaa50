// Every upper-layer PDU type against byte vectors assembled by hand from the
// PS3.8 9.3 tables: decoded into the expected fields, then encoded again
// byte for byte.
#include <gtest/gtest.h>

#include "net/pdu_codec.h"
#include "pdu_bytes.h"

namespace {

using vdicom::test::AssociateFixed;
using vdicom::test::Bytes;
using vdicom::test::DecodeExact;
using vdicom::test::Pdu;
namespace pdu = vdicom::pdu;

// Pins the codec to hand-built byte vectors in both directions. GoldenRequest and GoldenAccept
// supply the two association PDUs; the tests decode them, check the fields through the getters and
// compare the re-encoded bytes with the input. The accept is decoded with the already decoded
// request as reference, so the request has to come first. The remaining tests cover the fixed-size
// PDUs and the reading and writing of P-DATA items.
const std::string kVerification = "1.2.840.10008.1.1";
const std::string kCtStorage = "1.2.840.10008.5.1.4.1.1.2";
const std::string kImplicit = "1.2.840.10008.1.2";
const std::string kExplicit = "1.2.840.10008.1.2.1";
const std::string kContext = "1.2.840.10008.3.1.1.1";

// PS3.15 / PS3.7 D.3.3.7: user identity negotiation, type 1 (username),
// no positive response requested, primary field "bob", no secondary field.
Bytes UserIdentity() { return Bytes().u8(1).u8(0).u16(3).str("bob").u16(0); }
// Storage extended negotiation (PS3.4 B.3.1): level of support 2, ... .
Bytes StorageExtended() { return Bytes().u8(2).u8(0).u8(0).u8(0).u8(0).u8(1); }

// The result is compared byte for byte after re-encoding, so the order of items here is part of
// the expectation, including sub-item 0x56 ahead of 0x55. A change to any text or item also
// changes the sizes worked out in the test.
std::vector<uint8_t> GoldenRequest() {
    Bytes body = AssociateFixed("STORESCP", "STORESCU");
    body.item(0x10, kContext);
    // Size: 4 bytes of item header, 4 of ID and result, then 4 + 17 for the abstract syntax and 4
    // + 17 and 4 + 19 for the two transfer syntaxes, 73 in all.
    body.item(0x20, Bytes().u8(1).u8(0).u8(0).u8(0)
                        .item(0x30, kVerification).item(0x40, kImplicit).item(0x40, kExplicit));
    body.item(0x20, Bytes().u8(3).u8(0).u8(0).u8(0).item(0x30, kCtStorage).item(0x40, kExplicit));
    Bytes user;
    user.item(0x51, Bytes().u32(32768));
    user.item(0x52, "1.2.3.4.5");
    user.item(0x53, Bytes().u16(5).u16(2));
    // Role selection names a SOP class UID, not a context ID. It takes effect on context 3 because
    // that context proposes the same UID. The two last bytes are the user role and the provider
    // role.
    user.item(0x54, Bytes().u16(kCtStorage.size()).str(kCtStorage).u8(1).u8(1));
    user.item(0x56, Bytes().u16(kCtStorage.size()).str(kCtStorage).add(StorageExtended()));
    user.item(0x55, "VDICOM_TEST");
    user.item(0x58, UserIdentity());
    body.item(0x50, user);
    return Pdu(0x01, body).v;
}

// Accepted contexts use item type 0x21 and carry a result in their third byte and one transfer
// syntax, but no abstract syntax. The UID in the role selection can therefore be tied to a context
// only with the help of the request.
std::vector<uint8_t> GoldenAccept() {
    Bytes body = AssociateFixed("STORESCP", "STORESCU");
    body.item(0x10, kContext);
    body.item(0x21, Bytes().u8(1).u8(0).u8(0).u8(0).item(0x40, kImplicit));
    // Result 3: abstract syntax not supported; the transfer syntax is not significant.
    body.item(0x21, Bytes().u8(3).u8(0).u8(3).u8(0).item(0x40, kExplicit));
    Bytes user;
    user.item(0x51, Bytes().u32(16384));
    user.item(0x52, "1.2.3.4.6");
    user.item(0x54, Bytes().u16(kCtStorage.size()).str(kCtStorage).u8(0).u8(1));
    user.item(0x55, "VDICOM_SCP");
    body.item(0x50, user);
    return Pdu(0x02, body).v;
}

std::vector<uint8_t> Encode(const VDicomAssociate &a) {
    std::vector<uint8_t> out;
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and the caller goes on to compare whatever was written.
    EXPECT_EQ(pdu::EncodeAssociate(a, out), 0);
    return out;
}

TEST(PduGolden, AssociateRequestDecodesAndReencodes) {
    const std::vector<uint8_t> golden = GoldenRequest();
    // Sizes worked out by hand: 74 fixed, 25 application context, 73 and 60
    // for the contexts, 131 for the user information.
    ASSERT_EQ(golden.size(), 363u);

    VDicomAssociate a(0);
    ASSERT_EQ(DecodeExact(golden, a), 0);
    EXPECT_TRUE(a.IsRequest());
    EXPECT_EQ(a.GetVersion(), 1);
    EXPECT_STREQ(a.GetCalled(), "STORESCP");
    EXPECT_STREQ(a.GetCalling(), "STORESCU");
    EXPECT_STREQ(a.GetApplication(), kContext.c_str());
    ASSERT_EQ(a.GetPresentationCount(), 2u);
    // GetPresentation takes an index and returns a context ID; the getters for syntaxes, roles and
    // extended data below take that ID. The IDs are 1 and 3, so index and ID must not be mixed up.
    EXPECT_EQ(a.GetPresentation(0), 1);
    EXPECT_EQ(a.GetPresentation(1), 3);
    EXPECT_STREQ(a.GetAbstract(1), kVerification.c_str());
    ASSERT_EQ(a.GetTransferCount(1), 2u);
    EXPECT_STREQ(a.GetTransfer(1, 0), kImplicit.c_str());
    EXPECT_STREQ(a.GetTransfer(1, 1), kExplicit.c_str());
    EXPECT_STREQ(a.GetAbstract(3), kCtStorage.c_str());
    EXPECT_FALSE(a.IsRoleSelect(1));
    EXPECT_TRUE(a.IsRoleSelect(3));
    EXPECT_EQ(a.GetUserRole(3), 1);
    EXPECT_EQ(a.GetProviderRole(3), 1);
    const Bytes ext = StorageExtended();
    // The length is asserted first because the next line builds a range from the raw pointer and
    // the expected size.
    ASSERT_EQ(a.GetLengthExtended(3), ext.size());
    EXPECT_EQ(std::vector<uint8_t>(a.GetExtended(3), a.GetExtended(3) + ext.size()), ext.v);
    EXPECT_TRUE(a.IsMaxLength());
    EXPECT_EQ(a.GetMaxLength(), 32768u);
    EXPECT_TRUE(a.IsImplementClass());
    EXPECT_STREQ(a.GetImplementClass(), "1.2.3.4.5");
    EXPECT_TRUE(a.IsAsyncOperations());
    EXPECT_EQ(a.GetInvokedOperations(), 5);
    EXPECT_EQ(a.GetPerformedOperations(), 2);
    EXPECT_TRUE(a.IsImplementVersion());
    EXPECT_STREQ(a.GetImplementVersion(), "VDICOM_TEST");
    // The user identity sub-item 0x58 comes back through the generic list, as its type and its
    // body without the 4-byte header. That is enough to write it again unchanged.
    ASSERT_EQ(a.GetUserInfoCount(), 1u);
    EXPECT_EQ(a.GetTypeUserInfo(0), 0x58);
    const Bytes identity = UserIdentity();
    ASSERT_EQ(a.GetLengthUserInfo(0), identity.size());
    EXPECT_EQ(std::vector<uint8_t>(a.GetDataUserInfo(0), a.GetDataUserInfo(0) + identity.size()), identity.v);

    EXPECT_EQ(Encode(a), golden);
}

TEST(PduGolden, AssociateAcceptDecodesAgainstItsRequestAndReencodes) {
    VDicomAssociate request;
    ASSERT_EQ(DecodeExact(GoldenRequest(), request), 0);

    const std::vector<uint8_t> golden = GoldenAccept();
    ASSERT_EQ(golden.size(), 231u);  // 74 + 25 + 29 + 31 + 72
    VDicomAssociate accept;
    // The request is passed as the reference that links the role selection's UID to a context ID.
    ASSERT_EQ(DecodeExact(golden, accept, &request), 0);
    EXPECT_FALSE(accept.IsRequest());
    ASSERT_EQ(accept.GetPresentationCount(), 2u);
    EXPECT_EQ(accept.GetResult(1), 0);
    EXPECT_EQ(accept.GetResult(3), 3);
    EXPECT_STREQ(accept.GetAbstract(1), "");  // an accept names no abstract syntax
    ASSERT_EQ(accept.GetTransferCount(1), 1u);
    EXPECT_STREQ(accept.GetTransfer(1, 0), kImplicit.c_str());
    // The role selection names CT storage, found in the request's context 3.
    EXPECT_TRUE(accept.IsRoleSelect(3));
    // The accept carries its own roles, 0 and 1, which differ from the 1 and 1 in the request, so
    // values copied over from the reference would be noticed.
    EXPECT_EQ(accept.GetUserRole(3), 0);
    EXPECT_EQ(accept.GetProviderRole(3), 1);
    EXPECT_EQ(accept.GetMaxLength(), 16384u);
    EXPECT_FALSE(accept.IsAsyncOperations());
    EXPECT_STREQ(accept.GetImplementVersion(), "VDICOM_SCP");

    // The upper layer fills in the abstract syntaxes from the request, after
    // which the accept encodes to the same bytes.
    for (uint32_t i = 0; i < accept.GetPresentationCount(); ++i) {
        unsigned char id = accept.GetPresentation(i);
        ASSERT_EQ(accept.SetAbstract(id, request.GetAbstract(id)), 0);
    }
    EXPECT_EQ(Encode(accept), golden);
}

// Encoders are compared with hand-built bytes first, and the same bytes then go through the
// decoders.
TEST(PduGolden, FixedPdus) {
    struct Case {
        const char *name;
        std::vector<uint8_t> golden;
        pdu::FixedPdu encoded;
    };
    // The decode checks after the loop pick rows by position, so the order of this table must be
    // kept or those indexes changed with it.
    const Case cases[] = {
        // Rejected permanent (1), by the service user (1), called AE title not recognised (7).
        {"A-ASSOCIATE-RJ", Pdu(0x03, Bytes().u8(0).u8(1).u8(1).u8(7)).v, pdu::EncodeAssociateReject(1, 1, 7)},
        {"A-RELEASE-RQ", Pdu(0x05, Bytes().u32(0)).v, pdu::EncodeReleaseRequest()},
        {"A-RELEASE-RP", Pdu(0x06, Bytes().u32(0)).v, pdu::EncodeReleaseResponse()},
        // Service-provider initiated (2), invalid PDU parameter value (6).
        {"A-ABORT", Pdu(0x07, Bytes().u8(0).u8(0).u8(2).u8(6)).v, pdu::EncodeAbort(2, 6)},
    };
    for (const Case &c : cases) {
        // The encoded PDU is copied into a vector so that both sides have the same type for the
        // comparison.
        EXPECT_EQ(std::vector<uint8_t>(c.encoded.begin(), c.encoded.end()), c.golden) << c.name;
    }

    pdu::RejectFields reject{};
    ASSERT_EQ(pdu::DecodeAssociateReject(cases[0].golden.data(), 10, &reject), 0);
    EXPECT_EQ(reject.result, 1);
    EXPECT_EQ(reject.source, 1);
    EXPECT_EQ(reject.reason, 7);
    EXPECT_EQ(pdu::DecodeRelease(cases[1].golden.data(), 10, 0x05), 0);
    EXPECT_EQ(pdu::DecodeRelease(cases[2].golden.data(), 10, 0x06), 0);
    // The PDU is well formed but is a release response, while the caller asks for a request, so
    // the type argument must match the first byte.
    EXPECT_EQ(pdu::DecodeRelease(cases[2].golden.data(), 10, 0x05), DICOM_RESULT_BAD_PARAMETER);
    pdu::AbortFields abort{};
    ASSERT_EQ(pdu::DecodeAbort(cases[3].golden.data(), 10, &abort), 0);
    EXPECT_EQ(abort.source, 2);
    EXPECT_EQ(abort.reason, 6);
}

// The first item announces 6 bytes, which are the ID, the control byte and 4 bytes of data; the
// second announces 5 and so holds 3 bytes of data.
TEST(PduGolden, PDataItemsAreWalkedInOrder) {
    // One command fragment (last) and the first data fragment of context 5.
    const Bytes body = Bytes().u32(6).u8(5).u8(0x03).u32(0xA1B2C3D4).u32(5).u8(5).u8(0x00).str("abc");
    const std::vector<uint8_t> golden = Pdu(0x04, body).v;
    pdu::PdvReader reader(golden.data(), golden.size());
    pdu::Pdv pdv{};
    ASSERT_EQ(reader.Next(&pdv), pdu::PdvStatus::Item);
    EXPECT_EQ(pdv.contextId, 5);
    EXPECT_EQ(pdv.control, pdu::kControlCommand | pdu::kControlLast);
    ASSERT_EQ(pdv.length, 4u);
    // Comparing addresses shows that the data is not copied: it lies in the caller's buffer, after
    // 6 bytes of PDU header, 4 of item length and 2 of ID and control. The buffer must therefore
    // outlive the fields read from it.
    EXPECT_EQ(pdv.data, golden.data() + 12);
    ASSERT_EQ(reader.Next(&pdv), pdu::PdvStatus::Item);
    EXPECT_EQ(pdv.control, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pdv.data), pdv.length), "abc");
    // End is reported only because the second item finishes exactly at the end of the PDU.
    EXPECT_EQ(reader.Next(&pdv), pdu::PdvStatus::End);
}

// Writes the same PDU in two ways, as a whole through FragmentMessage and as a bare header through
// WritePDataHeader. Five bytes of data are far below the limit of 16384, so one fragment is
// expected, and its control byte 0x03 marks it as both command and last.
TEST(PduGolden, PDataAsSentHoldsOneItem) {
    const std::vector<uint8_t> golden =
        Pdu(0x04, Bytes().u32(7).u8(3).u8(0x03).str("hello")).v;
    std::vector<std::vector<uint8_t>> pdus;
    const uint8_t body[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(pdu::FragmentMessage(body, sizeof body, 3, true, 16384, pdus), 0);
    ASSERT_EQ(pdus.size(), 1u);
    EXPECT_EQ(pdus[0], golden);

    pdu::PdvReader reader(golden.data(), golden.size());
    pdu::Pdv pdv{};
    ASSERT_EQ(reader.Next(&pdv), pdu::PdvStatus::Item);
    uint8_t header[pdu::kPDataHeaderSize];
    // The function is given the data length, 5, and derives both length fields from it: 5 + 2 = 7
    // for the item and 7 + 4 = 11 for the PDU. The header is the first 12 bytes of the golden
    // vector.
    ASSERT_EQ(pdu::WritePDataHeader(header, pdv.contextId, pdv.control, pdv.length), 0);
    EXPECT_EQ(std::vector<uint8_t>(header, header + sizeof header),
              std::vector<uint8_t>(golden.begin(), golden.begin() + 12));
}

}  // namespace
