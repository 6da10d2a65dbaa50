// Peers that break the association's order: each PDU that the state does
// not allow ends the association with A-ABORT (source 2) and a closed
// connection, and reaches our object only as a failure through OnReceive.
#include <gtest/gtest.h>

#include "net_upper/upper_support.h"

namespace {

using namespace uppertest;

// Feeds our objects PDUs that are out of order or malformed and checks that the association ends
// the same way on the wire and in the object. On this fixture our side is the acceptor and a raw
// socket the requester; UpperMalformedAccept turns the roles round. ExpectAbort does the work for
// the acceptor: it writes the PDUs, reads the abort and the end of the connection from the socket,
// and then looks at the state and last failure of ours. Cases that need an association call
// Associate first, and the two tables supply the PDUs with their expected reason and error.
class UpperStateFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        // Verification accepted, CT refused.
        listener.configureChild = [](Peer &p) {
            p.decide = [](const VDicomAssociate &request, VDicomAssociate &accept) {
                Peer::AcceptAll(request, accept);
                // The check is needed because the callback also serves a request that proposes
                // only context 1, as in the test of the listener serving on.
                if (accept.GetAbstract(3)) accept.SetResult(3, 3);
                return true;
            };
        };
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
        fd = nettest::RawConnect(listener.Port());
        ASSERT_GE(fd, 0);
        // The child exists as soon as the connection is taken, before any request, so tests can
        // send it a first PDU of any type.
        ASSERT_TRUE(PumpUntil([&] { return listener.Child() != nullptr; }));
        ours = listener.Child();
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
    }

    // The raw peer requests Verification (1) and CT (3) and reads the accept.
    void Associate() {
        VDicomAssociate request(1);
        Propose(request, {{1, kVerification, {kImplicitLittle}}, {3, kCtImage, {kExplicitLittle}}});
        std::vector<uint8_t> rq = AssociatePdu(request);
        ASSERT_TRUE(nettest::WriteAll(fd, rq.data(), rq.size()));
        std::vector<uint8_t> ac = RawPdu(fd);
        ASSERT_FALSE(ac.empty());
        ASSERT_EQ(ac[0], DICOM_PDU_ASSOCIATE_AC);
        // The accept has been read from the socket by now, so the next PDU a test reads is the
        // answer to what it sends itself.
        ASSERT_TRUE(ours->IsAssociated());
    }

    // Sends the PDUs and expects A-ABORT with the reason, the end of the
    // connection, and the failure as our last OnReceive.
    void ExpectAbort(const std::vector<std::vector<uint8_t>> &pdus, unsigned char reason, int error,
                     unsigned char type) {
        // Only the last PDU may be at fault. The ones before it must be acceptable, because the
        // abort is expected as the very next answer and the recorded failure is compared with
        // pdus.back().
        for (const auto &p : pdus) ASSERT_TRUE(nettest::WriteAll(fd, p.data(), p.size()));
        EXPECT_EQ(RawPdu(fd), AbortBytes(2, reason));
        EXPECT_TRUE(nettest::RawSeesEnd(fd));
        ASSERT_FALSE(ours->received.empty());
        EXPECT_EQ(ours->received.back().error, error);
        EXPECT_EQ(ours->received.back().type, type);
        EXPECT_EQ(ours->received.back().bytes, pdus.back());
        EXPECT_FALSE(ours->IsAssociated());
        EXPECT_FALSE(ours->IsConnected());
        EXPECT_EQ(ours->GetAssociate(), nullptr);
        EXPECT_EQ(ours->accepts, 0);
        // Holds even when the PDU begins with a complete, valid message: an error in a later item
        // keeps the earlier one from being delivered too.
        EXPECT_TRUE(ours->messages.empty());
    }

    Peer listener;
    Peer *ours = nullptr;
    int fd = -1;
};

// Data set type 0x0101 means that no data set follows, so with control byte 0x03 this is a whole
// message, and only its place can be wrong.
std::vector<uint8_t> EchoCommand() { return Command(kVerification, 0x0030, 1, 0x0101); }

TEST_F(UpperStateFaults, AcceptSentToOurListenerWithoutRequest) {
    // Built with 0 where the requests take 1. The accept is well formed, so it is refused for its
    // type and not for its content.
    VDicomAssociate accept(0);
    accept.AddPresentation(1, 0, "");
    accept.AddTransfer(1, kImplicitLittle);
    ExpectAbort({AssociatePdu(accept)}, 2, NET_ERROR_UNEXPECTED_PDU, DICOM_PDU_ASSOCIATE_AC);
}

TEST_F(UpperStateFaults, DataBeforeAnyAssociation) {
    ExpectAbort({PData({{1, 0x03, EchoCommand()}})}, 2, NET_ERROR_UNEXPECTED_PDU, DICOM_PDU_DATA_TF);
}

TEST_F(UpperStateFaults, ReleaseBeforeAnyAssociation) {
    // A complete release request: the type, a reserved byte, the length 4 and four reserved bytes.
    ExpectAbort({{DICOM_PDU_RELEASE_RQ, 0, 0, 0, 0, 4, 0, 0, 0, 0}}, 2, NET_ERROR_UNEXPECTED_PDU, DICOM_PDU_RELEASE_RQ);
}

// Once associated: P-DATA that breaks a rule of the context or of the
// message order, and association PDUs that have no place any more.
struct AfterCase {
    // Becomes part of the test's name through the generator at the end of the table, so it has to
    // be unique and made of letters and digits.
    const char *name;
    std::vector<std::vector<uint8_t>> pdus;
    unsigned char reason;
    int error;
};

class UpperStateFaultsAssociated : public UpperStateFaults, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(UpperStateFaultsAssociated, AbortsAndReports) {
    Associate();
    const AfterCase &c = GetParam();
    ExpectAbort(c.pdus, c.reason, c.error, c.pdus.back()[0]);
}

std::vector<uint8_t> Request() {
    VDicomAssociate request(1);
    Propose(request, {{1, kVerification, {kImplicitLittle}}});
    return AssociatePdu(request);
}

// Data set type 0x0000 announces a data set, so after this command our object expects data
// fragments and another command is out of order.
std::vector<uint8_t> StoreCommand() { return Command(kCtImage, 0x0001, 2, 0x0000); }

// Reason 2 goes with a PDU or fragment out of place, 6 with a length that does not fit, 0 with a
// command that cannot be parsed. In the two length cases the PDU length of 6 is right and the item
// length is wrong: 1 leaves no room for both context ID and control byte, and 9 runs past the 2
// bytes that are left. The unparsable command starts with an element of group 0008, while command
// elements belong to group 0000.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpperStateFaultsAssociated,
    ::testing::Values(
        AfterCase{"RefusedContext", {PData({{3, 0x03, EchoCommand()}})}, 2, NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"UnproposedContext", {PData({{7, 0x03, EchoCommand()}})}, 2, NET_ERROR_UNEXPECTED_PDU},
        // The second item is on a refused context: nothing of the PDU is used.
        AfterCase{"RefusedContextInSecondItem",
                  {PData({{1, 0x03, EchoCommand()}, {3, 0x03, EchoCommand()}})},
                  2,
                  NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"DataWithoutCommand", {PData({{1, 0x02, {1, 2, 3, 4}}})}, 2, NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"DataInsideTheCommand",
                  {PData({{1, 0x01, {0, 0}}}), PData({{1, 0x02, {1, 2}}})},
                  2,
                  NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"CommandWhereTheDataSetBelongs",
                  {PData({{1, 0x03, StoreCommand()}}), PData({{1, 0x03, EchoCommand()}})},
                  2,
                  NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"CommandChangesContext",
                  {PData({{1, 0x01, {0, 0}}}), PData({{3, 0x03, EchoCommand()}})},
                  2,
                  NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"ItemShorterThanItsHeader",
                  {{DICOM_PDU_DATA_TF, 0, 0, 0, 0, 6, 0, 0, 0, 1, 1, 3}},
                  6,
                  NET_ERROR_PDU_LENGTH},
        AfterCase{"ItemPastThePdu", {{DICOM_PDU_DATA_TF, 0, 0, 0, 0, 6, 0, 0, 0, 9, 1, 3}}, 6, NET_ERROR_PDU_LENGTH},
        AfterCase{"CommandThatIsNoCommandSet", {PData({{1, 0x03, {8, 0, 0x10, 0, 2, 0, 0, 0, 1, 0}}})}, 0,
                  DICOM_RESULT_BAD_FORMAT},
        AfterCase{"SecondRequest", {Request()}, 2, NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"ReleaseResponseWithoutRequest", {{DICOM_PDU_RELEASE_RP, 0, 0, 0, 0, 4, 0, 0, 0, 0}}, 2,
                  NET_ERROR_UNEXPECTED_PDU},
        AfterCase{"RejectAfterAccept", {{DICOM_PDU_ASSOCIATE_RJ, 0, 0, 0, 0, 4, 0, 1, 1, 1}}, 2,
                  NET_ERROR_UNEXPECTED_PDU}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UpperStateFaults, AbortedConnectionLeavesTheListenerServing) {
    ExpectAbort({PData({{1, 0x03, EchoCommand()}})}, 2, NET_ERROR_UNEXPECTED_PDU, DICOM_PDU_DATA_TF);
    Association next;
    next.listener.configureChild = listener.configureChild;
    VDicomAssociate request(1);
    Propose(request, {{1, kVerification, {kImplicitLittle}}});
    // Goes to the fixture's listener, the one whose child was just aborted, and not to the
    // listener inside next.
    ASSERT_EQ(next.requester.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    // Two children, because the aborted one is still in the list.
    ASSERT_TRUE(PumpUntil([&] { return next.requester.IsConnected() && listener.children.size() == 2; }));
    ASSERT_EQ(next.requester.SendAssociateRequest(&request), 0);
    EXPECT_TRUE(PumpUntil([&] { return next.requester.IsAssociated(); }));
}

// Our requester against a raw acceptor that answers with a broken accept.
struct MalformedCase {
    const char *name;
    std::vector<uint8_t> tail;  // items after the 74-byte fixed part
    int error;
    unsigned char reason;
};

class UpperMalformedAccept : public ::testing::TestWithParam<MalformedCase> {
protected:
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }
};

TEST_P(UpperMalformedAccept, LeavesTheRequesterNotAssociated) {
    const MalformedCase &c = GetParam();
    unsigned int port = 0;
    int listenFd = nettest::RawListen(&port);
    Peer requester;
    ASSERT_EQ(requester.Connect(nullptr, 0, "127.0.0.1", port), 0);
    int fd = nettest::RawAccept(listenFd);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(PumpUntil([&] { return requester.IsConnected(); }));
    VDicomAssociate request(1);
    Propose(request, {{1, kVerification, {kImplicitLittle}}});
    ASSERT_EQ(requester.SendAssociateRequest(&request), 0);
    ASSERT_EQ(RawPdu(fd)[0], DICOM_PDU_ASSOCIATE_RQ);

    // The fixed part is the 6-byte header and 68 bytes of version, titles and reserved fields.
    // Byte 7 is the low byte of the protocol version.
    std::vector<uint8_t> ac(74, 0);
    ac[0] = DICOM_PDU_ASSOCIATE_AC;
    ac[7] = 1;
    ac.insert(ac.end(), c.tail.begin(), c.tail.end());
    // Taken from the real size, so the PDU length is right in each case and the fault lies in the
    // items. The tail of 26 bytes in ItemPastThePdu gives 100 bytes in all and a length of 94.
    uint32_t n = static_cast<uint32_t>(ac.size() - 6);
    ac[2] = uint8_t(n >> 24), ac[3] = uint8_t(n >> 16), ac[4] = uint8_t(n >> 8), ac[5] = uint8_t(n);
    ASSERT_TRUE(nettest::WriteAll(fd, ac.data(), ac.size()));

    EXPECT_EQ(RawPdu(fd), AbortBytes(2, c.reason));
    EXPECT_TRUE(nettest::RawSeesEnd(fd));
    ASSERT_FALSE(requester.received.empty());
    EXPECT_EQ(requester.received.back().error, c.error);
    // The accept callback must not have run: the items are checked before the accept is reported.
    EXPECT_EQ(requester.accepts, 0);
    EXPECT_FALSE(requester.IsAssociated());
    EXPECT_EQ(requester.GetAssociate(), nullptr);
    close(fd);
    close(listenFd);
}

// A presentation context item accepting context 1: ID, result 0, one
// transfer syntax sub-item.
std::vector<uint8_t> ContextItem() {
    std::vector<uint8_t> item = {0x21, 0, 0, 0, 1, 0, 0, 0, 0x40, 0, 0, 17};
    item.insert(item.end(), kImplicitLittle, kImplicitLittle + 17);
    // The length leaves out the item's own 4-byte header: 12 bytes and the 17 of the UID make 29,
    // so this stores 25.
    item[3] = uint8_t(item.size() - 4);
    return item;
}

// Shortens the bytes but leaves the length fields alone. With 3 dropped, the context item still
// announces 25 bytes and only 22 follow. The number dropped must not exceed the size, or the
// subtraction wraps.
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t drop) {
    v.resize(v.size() - drop);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, UpperMalformedAccept,
                         ::testing::Values(
                             // A good context, then an item type PS3.8 does not know.
                             MalformedCase{"UnknownItem",
                                           [] {
                                               auto v = ContextItem();
                                               // Its length of 0 matches its content, so the type
                                               // is the only thing wrong with it.
                                               v.insert(v.end(), {0x33, 0, 0, 0});
                                               return v;
                                           }(),
                                           NET_ERROR_PDU_ITEM, 4},
                             // The item announces more than the PDU holds.
                             MalformedCase{"ItemPastThePdu", Cut(ContextItem(), 3), NET_ERROR_PDU_LENGTH, 6},
                             // The sub-item overruns its context item.
                             MalformedCase{"SubItemPastItsItem",
                                           [] {
                                               auto v = ContextItem();
                                               // Byte 11 is the low byte of the sub-item length. It
                                               // now says 40, while the context item, still 25
                                               // long, has only 17 bytes left for it.
                                               v[11] = 40;
                                               return v;
                                           }(),
                                           NET_ERROR_PDU_LENGTH, 6}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
