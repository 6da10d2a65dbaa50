// The send queue: units leave as the socket takes them and each is
// reported once.
#include <gtest/gtest.h>

#include "net_support.h"

using namespace nettest;

namespace {

// One of our clients connected to a raw peer whose receive window is tiny,
// so that sending stalls again and again.
class SendQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        unsigned int port = 0;
        listener = RawListen(&port, 2048);
        ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", port), 0);
        peer = RawAccept(listener);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(PumpUntil([&] { return !client.connects.empty(); }));
        ASSERT_EQ(client.connects[0], 0);
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
        if (listener >= 0) close(listener);
    }
    Recorder client;
    int listener = -1;
    int peer = -1;
};

TEST_F(SendQueue, LargeUnitThroughATinyWindowArrivesIntactAndIsReportedOnce) {
    // Well above the most the kernel's send buffer grows to (tcp_wmem, 4 MB
    // by default), so most of the unit waits in our queue.
    const uint32_t size = 16u << 20;
    auto unit = Pdu(DICOM_PDU_DATA_TF, size - 6, 5);
    ASSERT_EQ(client.Send(unit), 0);
    EXPECT_EQ(client.GetQueueSend(), size);
    std::vector<unsigned char> got;
    size_t receivedWhenReported = 0;
    client.onSend = [&](Recorder &) { receivedWhenReported = got.size(); };
    auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs * 4);
    while (got.size() < size && Clock::now() < end) {
        auto piece = RawRead(peer, std::min<size_t>(size - got.size(), 4096), nullptr, 4096);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(PumpUntil([&] { return !client.sent.empty(); }));
    PumpFor(20);
    EXPECT_EQ(got, unit);
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].error, 0);
    EXPECT_EQ(client.sent[0].type, DICOM_PDU_DATA_TF);
    EXPECT_EQ(client.sent[0].bytes, size);
    EXPECT_EQ(client.sent[0].queuedAfter, 0u);
    // The report came only once most of the unit had been taken by the peer.
    EXPECT_GT(receivedWhenReported, size / 2);
}

TEST_F(SendQueue, QueuedUnitsAreReportedInOrderAsTheQueueFalls) {
    std::vector<std::vector<unsigned char>> units = {Pdu(DICOM_PDU_ASSOCIATE_RQ, 100000, 1),
                                                     Pdu(DICOM_PDU_DATA_TF, 200000, 2), Pdu(DICOM_PDU_RELEASE_RQ, 4, 3)};
    std::vector<unsigned char> all;
    for (auto &u : units) {
        ASSERT_EQ(client.Send(u), 0);
        all.insert(all.end(), u.begin(), u.end());
    }
    EXPECT_EQ(client.GetQueueSend(), all.size());
    auto got = RawRead(peer, all.size(), nullptr, 4096);
    ASSERT_TRUE(PumpUntil([&] { return client.sent.size() == units.size(); }));
    PumpFor(20);
    EXPECT_EQ(got, all);
    ASSERT_EQ(client.sent.size(), units.size());
    uint32_t left = static_cast<uint32_t>(all.size());
    for (size_t i = 0; i < units.size(); ++i) {
        left -= static_cast<uint32_t>(units[i].size());
        EXPECT_EQ(client.sent[i].type, units[i][0]);
        EXPECT_EQ(client.sent[i].bytes, units[i].size());
        EXPECT_EQ(client.sent[i].queuedAfter, left);
    }
}

TEST_F(SendQueue, TheCallersBufferIsCopied) {
    auto unit = Pdu(DICOM_PDU_DATA_TF, 64, 7);
    auto original = unit;
    ASSERT_EQ(client.Send(unit), 0);
    std::fill(unit.begin(), unit.end(), 0xEE);
    EXPECT_EQ(RawRead(peer, original.size()), original);
}

TEST_F(SendQueue, DebugModeReportsThroughOnSendExt) {
    EXPECT_EQ(client.SetDebugMode(1), 0u);
    auto unit = Pdu(DICOM_PDU_RELEASE_RP, 4, 1);
    ASSERT_EQ(client.Send(unit), 0);
    ASSERT_TRUE(PumpUntil([&] { return !client.sentExt.empty(); }));
    EXPECT_TRUE(client.sent.empty());
    EXPECT_EQ(client.sentExt[0].uStructSize, DICOM_NETDEBUGINFOONSEND_SIZE);
    EXPECT_EQ(client.sentExt[0].nError, 0);
    EXPECT_EQ(client.sentExt[0].nType, DICOM_PDU_RELEASE_RP);
    EXPECT_EQ(client.sentExt[0].nBytes, unit.size());
    EXPECT_EQ(client.sentExtBytes[0], unit);

    EXPECT_EQ(client.SetDebugMode(0), 1u);
    ASSERT_EQ(client.Send(unit), 0);
    ASSERT_TRUE(PumpUntil([&] { return !client.sent.empty(); }));
    EXPECT_EQ(client.sentExt.size(), 1u);
}

TEST_F(SendQueue, AResetByThePeerIsReportedThroughOnClose) {
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer);
    peer = -1;
    ASSERT_TRUE(PumpUntil([&] { return !client.closes.empty(); }));
    EXPECT_EQ(client.closes[0].first, NET_ERROR_CONNRESET);
    EXPECT_FALSE(client.IsActivated());
}

}  // namespace

namespace {

// The cap on queued bytes refuses a unit that would pass it, keeps what
// was queued, and takes units again once the queue has drained.
TEST(SendQueueLimit, UnitsBeyondTheCapAreRefused) {
    ASSERT_EQ(VDicomNet::StartUp(), 0);
    nettest::Pair pair;
    ASSERT_TRUE(pair.Open());
    pair.client.SetSendLimit(1000);
    EXPECT_EQ(pair.client.GetSendLimit(), 1000u);
    EXPECT_EQ(pair.client.Send(nettest::Pdu(4, 594)), 0);   // 600 bytes
    EXPECT_EQ(pair.client.Send(nettest::Pdu(4, 494)), NET_ERROR_NOBUFS);  // 1100
    EXPECT_EQ(pair.client.Send(nettest::Pdu(4, 394)), 0);   // 1000
    EXPECT_EQ(pair.client.GetQueueSend(), 1000u);
    ASSERT_TRUE(nettest::PumpUntil([&] { return pair.client.GetQueueSend() == 0; }));
    EXPECT_EQ(pair.client.Send(nettest::Pdu(4, 994)), 0);
    EXPECT_EQ(pair.client.Send(nettest::Pdu(4, 0)), NET_ERROR_NOBUFS);
    ASSERT_TRUE(nettest::PumpUntil([&] { return pair.server->received.size() == 3; }));
}

}  // namespace
