// Incoming bytes framed into whole PDUs, and the limits on what a peer's
// PDU header may ask for.
#include <gtest/gtest.h>

#include "net_support.h"

using namespace nettest;

namespace {

// One of our listeners with a raw socket connected to it as the peer.
class Framing : public ::testing::Test {
protected:
    // Leaves peer as the raw client socket and server as the accepted object at the other end. A
    // fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
        peer = RawConnect(listener.Port());
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(PumpUntil([&] { return !listener.accepted.empty(); }));
        server = listener.accepted[0].get();
    }
    // Tests that close the peer themselves set it to -1; otherwise it would be closed twice, and
    // the second close could hit a descriptor that has since been reused.
    void TearDown() override {
        if (peer >= 0) close(peer);
    }
    // A failed assertion returns only from this helper, not from the test. WriteAll pumps the loop
    // when the socket is full, so callbacks may run before Write returns.
    void Write(const std::vector<unsigned char> &bytes) { ASSERT_TRUE(WriteAll(peer, bytes.data(), bytes.size())); }

    Recorder listener;
    // Not owned: the object lives in listener.accepted.
    Recorder *server = nullptr;
    int peer = -1;
};

TEST_F(Framing, SeveralPdusInOneSegment) {
    // Sizes with headers are 106, 10, 6 and 1006 bytes, so one send carries 1128. The third PDU
    // has no body, so its header is followed at once by the next one. The differing seeds expose
    // bytes that end up in the wrong PDU.
    std::vector<std::vector<unsigned char>> pdus = {Pdu(DICOM_PDU_DATA_TF, 100, 1), Pdu(DICOM_PDU_RELEASE_RQ, 4, 2),
                                                    Pdu(DICOM_PDU_DATA_TF, 0, 3), Pdu(DICOM_PDU_DATA_TF, 1000, 4)};
    std::vector<unsigned char> segment;
    for (auto &p : pdus) segment.insert(segment.end(), p.begin(), p.end());
    ASSERT_EQ(send(peer, segment.data(), segment.size(), 0), static_cast<ssize_t>(segment.size()));
    ASSERT_TRUE(PumpUntil([&] { return server->received.size() == pdus.size(); }));
    for (size_t i = 0; i < pdus.size(); ++i) {
        EXPECT_EQ(server->received[i].error, 0);
        EXPECT_EQ(server->received[i].type, pdus[i][0]);
        EXPECT_EQ(server->received[i].bytes, pdus[i]) << "PDU " << i;
    }
    PumpFor(20);
    EXPECT_EQ(server->received.size(), pdus.size());
}

TEST_F(Framing, OnePduSplitOverManySegments) {
    auto pdu = Pdu(DICOM_PDU_DATA_TF, 3000, 9);
    // One byte per segment through the header and into the body, then
    // uneven pieces; each piece is pumped through before the next is sent.
    std::vector<size_t> cuts;
    for (size_t i = 1; i <= 20; ++i) cuts.push_back(i);
    // The PDU is 3006 bytes long. After the 20 single bytes the cuts fall at 353, 686 and so on up
    // to 2684, and the last piece holds the remaining 322 bytes.
    for (size_t at = 20 + 333; at < pdu.size(); at += 333) cuts.push_back(at);
    cuts.push_back(pdu.size());
    size_t from = 0;
    for (size_t to : cuts) {
        ASSERT_EQ(send(peer, pdu.data() + from, to - from, 0), static_cast<ssize_t>(to - from));
        from = to;
        // Only the last piece completes the PDU, so until then nothing may be delivered, not even
        // a partial body.
        if (to < pdu.size()) {
            PumpFor(2);
            ASSERT_TRUE(server->received.empty()) << "delivered after " << to << " bytes";
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return !server->received.empty(); }));
    PumpFor(20);
    ASSERT_EQ(server->received.size(), 1u);
    EXPECT_EQ(server->received[0].bytes, pdu);
}

struct Cap {
    const char *name;
    unsigned char type;
    uint32_t length;   // the header's length field
    bool sendBody;     // send the body too (accepted cases)
    uint32_t limit;    // our announced P-DATA-TF maximum; 16384 is the default
    int error;         // 0: delivered
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const Cap &c, std::ostream *os) { *os << c.name; }

class LengthCaps : public Framing, public ::testing::WithParamInterface<Cap> {};

TEST_P(LengthCaps, HeaderIsCheckedBeforeAnythingIsAllocated) {
    const Cap &c = GetParam();
    server->SetReceiveLimit(c.limit);
    // A refused case sends just the six header bytes and claims its length through the patched
    // field. The error must therefore come from the header alone, as no body ever follows.
    auto pdu = Pdu(c.type, c.sendBody ? c.length : 0);
    // The length is big-endian: 16385 becomes 0, 0, 0x40, 1.
    pdu[2] = static_cast<unsigned char>(c.length >> 24);
    pdu[3] = static_cast<unsigned char>(c.length >> 16);
    pdu[4] = static_cast<unsigned char>(c.length >> 8);
    pdu[5] = static_cast<unsigned char>(c.length);
    Write(pdu);
    ASSERT_TRUE(PumpUntil([&] { return !server->received.empty(); }));
    const Received &r = server->received[0];
    if (c.error == 0) {
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.bytes.size(), pdu.size());
        EXPECT_TRUE(server->IsConnected());
        return;
    }
    EXPECT_EQ(r.error, c.error);
    // An error report carries no PDU: its type is 0 and its buffer is empty.
    EXPECT_EQ(r.type, 0);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_FALSE(server->IsActivated());
    // The peer is told with A-ABORT (source: service provider), then the
    // connection ends.
    bool ended = false;
    // Asks for more than the ten bytes expected, so the read goes on to the end of the stream and
    // any surplus would show in the size.
    auto abort = RawRead(peer, 64, &ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(abort.size(), 10u);
    EXPECT_EQ(abort[0], DICOM_PDU_ABORT);
    EXPECT_EQ(abort[5], 4);
    EXPECT_EQ(abort[8], 2);
    // The reason byte is 1 for an unrecognized PDU type and 6 for an invalid parameter value, here
    // the length.
    EXPECT_EQ(abort[9], c.error == NET_ERROR_PDU_ITEM ? 1 : 6);
    EXPECT_EQ(server->received.size(), 1u);
    // The listener's OnClose is not called when our own side ends the connection; the tests below
    // see it when the peer closes.
    EXPECT_TRUE(listener.closes.empty());
}

// Most cases sit right at a limit or one past it. In DataLengthThatWouldWrap the announced limit
// is 0, which in DICOM means no maximum, yet the length must be refused: adding the 6 header bytes
// to 0xFFFFFFFF in 32 bits would give 5.
INSTANTIATE_TEST_SUITE_P(
    Caps, LengthCaps,
    ::testing::Values(Cap{"DataAtDefaultLimit", DICOM_PDU_DATA_TF, 16384, true, 16384, 0},
                      Cap{"DataOverDefaultLimit", DICOM_PDU_DATA_TF, 16385, false, 16384, NET_ERROR_PDU_LENGTH},
                      Cap{"DataAtAnnouncedLimit", DICOM_PDU_DATA_TF, 100, true, 100, 0},
                      Cap{"DataOverAnnouncedLimit", DICOM_PDU_DATA_TF, 101, false, 100, NET_ERROR_PDU_LENGTH},
                      Cap{"DataLengthThatWouldWrap", DICOM_PDU_DATA_TF, 0xFFFFFFFFu, false, 0, NET_ERROR_PDU_LENGTH},
                      Cap{"AssociateAtLimit", DICOM_PDU_ASSOCIATE_RQ, 1u << 20, true, 16384, 0},
                      Cap{"AssociateOverLimit", DICOM_PDU_ASSOCIATE_AC, (1u << 20) + 1, false, 16384,
                          NET_ERROR_PDU_LENGTH},
                      Cap{"RejectOfFour", DICOM_PDU_ASSOCIATE_RJ, 4, true, 16384, 0},
                      Cap{"RejectOfFive", DICOM_PDU_ASSOCIATE_RJ, 5, false, 16384, NET_ERROR_PDU_LENGTH},
                      Cap{"ReleaseRequestOfZero", DICOM_PDU_RELEASE_RQ, 0, false, 16384, NET_ERROR_PDU_LENGTH},
                      Cap{"ReleaseReplyOfFour", DICOM_PDU_RELEASE_RP, 4, true, 16384, 0},
                      Cap{"AbortOfFour", DICOM_PDU_ABORT, 4, true, 16384, 0},
                      Cap{"AbortOfSix", DICOM_PDU_ABORT, 6, false, 16384, NET_ERROR_PDU_LENGTH},
                      Cap{"TypeZero", 0, 4, false, 16384, NET_ERROR_PDU_ITEM},
                      Cap{"TypeEight", 8, 4, false, 16384, NET_ERROR_PDU_ITEM},
                      // "GET / HTTP/1.1": 'G', then 'E' and "T / " read as a 1.4 GB length
                      Cap{"HttpRequest", 'G', 0x54202F20u, false, 16384, NET_ERROR_PDU_ITEM}),
    [](const ::testing::TestParamInfo<Cap> &info) { return std::string(info.param.name); });

TEST_F(Framing, EverythingSentBeforeThePeerClosedIsDeliveredFirst) {
    std::vector<unsigned char> all;
    for (unsigned char i = 0; i < 3; ++i) {
        auto p = Pdu(DICOM_PDU_DATA_TF, 2000, i);
        all.insert(all.end(), p.begin(), p.end());
    }
    Write(all);
    close(peer);
    peer = -1;
    // Waits for the close rather than for the data, so the count below shows what had been
    // delivered by the time the close was reported.
    ASSERT_TRUE(PumpUntil([&] { return !listener.closes.empty(); }));
    EXPECT_EQ(server->received.size(), 3u);
    EXPECT_FALSE(server->IsActivated());
}

TEST_F(Framing, PeerClosingMidPduDeliversNothing) {
    auto pdu = Pdu(DICOM_PDU_DATA_TF, 500);
    // Sends 200 of the 506 bytes. The fragment is dropped at the close, without a delivery or an
    // error report.
    ASSERT_EQ(send(peer, pdu.data(), 200, 0), 200);
    PumpFor(10);
    close(peer);
    peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return !listener.closes.empty(); }));
    EXPECT_TRUE(server->received.empty());
    // The close is reported to the listener and names the accepted connection, which is still
    // alive in listener.accepted.
    EXPECT_EQ(listener.closes[0].second, server);
}

}  // namespace
