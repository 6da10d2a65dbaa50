// Time-outs of a connection: peers that stay silent before their request,
// in the middle of a message or of a PDU, on an idle association, after a
// release, and a provider that never answers our request. Each ends the
// connection (with A-ABORT where an association exists), says why, and the
// listener goes on serving. All the peers run side by side, so the whole
// group takes about two seconds.
#include <gtest/gtest.h>

#include "net_upper/upper_support.h"

namespace {

using namespace uppertest;

// Reads PDUs until one of the given type or the end; returns that PDU
// (empty at the end).
std::vector<uint8_t> RawPduOfType(int fd, unsigned char type) {
    for (;;) {
        std::vector<uint8_t> pdu = RawPdu(fd);
        if (pdu.size() < 6 || pdu[0] == type) return pdu;
    }
}

struct RawPeer {
    int fd = -1;
    Peer *ours = nullptr;
    ~RawPeer() {
        if (fd >= 0) close(fd);
    }
};

class Timeouts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        listener.configureChild = [](Peer &p) {
            p.SetAssociationTimeout(1);
            p.SetIdleTimeout(2);
            p.SetMessageTimeout(1);
        };
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 16), 0);
    }
    bool Open(RawPeer &peer) {
        size_t before = listener.children.size();
        peer.fd = nettest::RawConnect(listener.Port());
        if (peer.fd < 0 || !PumpUntil([&] { return listener.children.size() > before; })) return false;
        peer.ours = listener.children.back().get();
        return true;
    }
    bool Associate(RawPeer &peer) {
        if (!Open(peer)) return false;
        VDicomAssociate request(1);
        Propose(request, {{1, kVerification, {kImplicitLittle}}});
        std::vector<uint8_t> rq = AssociatePdu(request);
        if (!nettest::WriteAll(peer.fd, rq.data(), rq.size())) return false;
        std::vector<uint8_t> ac = RawPdu(peer.fd);
        return !ac.empty() && ac[0] == DICOM_PDU_ASSOCIATE_AC;
    }
    static void ExpectEnded(const RawPeer &peer, unsigned int reason) {
        ASSERT_NE(peer.ours, nullptr);
        EXPECT_EQ(peer.ours->GetTimeoutReason(), reason);
        EXPECT_FALSE(peer.ours->IsConnected());
        ASSERT_FALSE(peer.ours->received.empty());
        EXPECT_EQ(peer.ours->received.back().error, NET_ERROR_TIMEDOUT);
    }
    Peer listener;
};

TEST_F(Timeouts, SilentPeersAreEndedAndTheListenerServesTheNext) {
    RawPeer silent, midMessage, midPdu, idle, released;
    ASSERT_TRUE(Open(silent));
    ASSERT_TRUE(Associate(midMessage));
    ASSERT_TRUE(Associate(midPdu));
    ASSERT_TRUE(Associate(idle));
    ASSERT_TRUE(Associate(released));

    // The first fragment of a C-ECHO command, without its last bit.
    std::vector<uint8_t> command = Command(kVerification, DICOM_C_ECHO, 1, DICOM_DATA_SET_ABSENT);
    std::vector<uint8_t> first = PData({{1, 0x01, std::vector<uint8_t>(command.begin(), command.begin() + 10)}});
    ASSERT_TRUE(nettest::WriteAll(midMessage.fd, first.data(), first.size()));
    // Half of a PDU.
    std::vector<uint8_t> whole = PData({{1, 0x03, command}});
    ASSERT_TRUE(nettest::WriteAll(midPdu.fd, whole.data(), whole.size() / 2));
    const std::vector<uint8_t> release = {DICOM_PDU_RELEASE_RQ, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    ASSERT_TRUE(nettest::WriteAll(released.fd, release.data(), release.size()));
    ASSERT_EQ(RawPdu(released.fd)[0], DICOM_PDU_RELEASE_RP);

    const auto start = nettest::Clock::now();
    // Before an association, and after it ended, the connection is closed
    // without an abort (PS3.8 9.2, AA-2).
    bool ended = false;
    EXPECT_TRUE(nettest::RawRead(silent.fd, 1, &ended).empty());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(nettest::RawRead(released.fd, 1, &ended).empty());
    EXPECT_TRUE(ended);
    EXPECT_EQ(RawPduOfType(midMessage.fd, DICOM_PDU_ABORT), AbortBytes(2, 0));
    EXPECT_EQ(RawPduOfType(midPdu.fd, DICOM_PDU_ABORT), AbortBytes(2, 0));
    EXPECT_EQ(RawPduOfType(idle.fd, DICOM_PDU_ABORT), AbortBytes(2, 0));
    for (int fd : {midMessage.fd, midPdu.fd, idle.fd}) EXPECT_TRUE(nettest::RawSeesEnd(fd));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(nettest::Clock::now() - start).count();
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 4500);

    ExpectEnded(silent, DICOM_TIMEOUT_REQUEST);
    ExpectEnded(midMessage, DICOM_TIMEOUT_MESSAGE);
    // A PDU not yet whole is no message yet: the idle time-out holds.
    ExpectEnded(midPdu, DICOM_TIMEOUT_IDLE);
    ExpectEnded(idle, DICOM_TIMEOUT_IDLE);
    ExpectEnded(released, DICOM_TIMEOUT_CLOSE);
    EXPECT_TRUE(midMessage.ours->messages.empty());

    RawPeer next;
    EXPECT_TRUE(Associate(next));
}

TEST_F(Timeouts, ActivityKeepsAnAssociationAlive) {
    RawPeer busy;
    ASSERT_TRUE(Associate(busy));
    std::vector<uint8_t> echo = PData({{1, 0x03, Command(kVerification, DICOM_C_ECHO, 1, DICOM_DATA_SET_ABSENT)}});
    // Three seconds of one echo every 500 ms: longer than the idle time-out,
    // never idle for it.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(nettest::WriteAll(busy.fd, echo.data(), echo.size()));
        nettest::PumpFor(500);
    }
    EXPECT_TRUE(busy.ours->IsAssociated());
    EXPECT_EQ(busy.ours->messages.size(), 6u);
    EXPECT_EQ(busy.ours->GetTimeoutReason(), DICOM_TIMEOUT_NONE);
}

TEST(TimeoutsRequester, AnUnansweredRequestIsAborted) {
    ASSERT_EQ(VDicomNet::StartUp(), 0);
    unsigned int port = 0;
    int raw = nettest::RawListen(&port);
    Peer requester;
    EXPECT_EQ(requester.GetAssociationTimeout(), DICOM_DEFAULT_ASSOCIATION_TIMEOUT);
    EXPECT_EQ(requester.GetIdleTimeout(), 0u);
    EXPECT_EQ(requester.GetMessageTimeout(), 0u);
    V_DicomSetAssociationTimeout(&requester, 1);
    EXPECT_EQ(V_DicomGetAssociationTimeout(&requester), 1u);
    ASSERT_EQ(requester.Connect(nullptr, 0, "127.0.0.1", port), 0);
    int fd = nettest::RawAccept(raw);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(PumpUntil([&] { return requester.IsConnected() != 0; }));
    // Connected, no request sent yet: nothing is timed on the requesting side.
    nettest::PumpFor(1300);
    ASSERT_TRUE(requester.IsConnected());
    VDicomAssociate request(1);
    Propose(request, {{1, kVerification, {kImplicitLittle}}});
    ASSERT_EQ(requester.SendAssociateRequest(&request), 0);
    EXPECT_EQ(RawPdu(fd)[0], DICOM_PDU_ASSOCIATE_RQ);
    EXPECT_EQ(RawPdu(fd), AbortBytes(2, 0));
    EXPECT_TRUE(PumpUntil([&] { return !requester.IsConnected(); }));
    EXPECT_EQ(V_DicomGetTimeoutReason(&requester), DICOM_TIMEOUT_ANSWER);
    close(fd);
    close(raw);
}

}  // namespace
