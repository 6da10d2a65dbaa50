// Messages between two of our objects and from a raw peer: fragmenting by
// the peer's maximum, reassembly of the command in memory and of the data
// set in a temporary file, and the deflated transfer syntax.
#include <gtest/gtest.h>

#include "net_upper/upper_support.h"

namespace {

using namespace uppertest;

// Sends DICOM messages across an association and compares what arrives with what was sent. Tests
// on this fixture send through SendMessageStreams, so the sending object picks the PDU boundaries;
// those on the derived raw fixture write P-DATA bytes to a socket and pick the boundaries
// themselves. The receiving Peer records PDUs in received and whole messages in messages, and a
// test waits on the pump or the socket before it looks there. The shared folder takes the
// reassembled data sets, so a file left behind in it shows a stream that was not cleaned up.
class UpperMessages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        ASSERT_FALSE(folder.path.empty());
    }

    // P-DATA-TF PDUs that a side received, with the length field of each.
    static std::vector<uint32_t> DataLengths(const Peer &p) {
        std::vector<uint32_t> out;
        for (const auto &r : p.received)
            if (r.type == DICOM_PDU_DATA_TF && r.bytes.size() >= 6)
                out.push_back((uint32_t(r.bytes[2]) << 24) | (r.bytes[3] << 16) | (r.bytes[4] << 8) | r.bytes[5]);
        return out;
    }

    // As a member of the fixture it outlives the associations in the test bodies and the listener
    // of the derived fixture, whose objects use its path.
    TempFolder folder;
};

// A data set of several MB each way, each side cutting by the maximum its
// peer announced: the acceptor 4096 in its accept, the requester 8192 in
// its request.
TEST_F(UpperMessages, LargeDataSetIsFragmentedByThePeersMaximumAndReassembledExactly) {
    Association a(folder.path.c_str());
    // Has to be set before Associate, so that the child already has its decide callback when the
    // request comes in.
    a.listener.configureChild = [](Peer &p) {
        p.decide = [](const VDicomAssociate &request, VDicomAssociate &accept) {
            Peer::AcceptAll(request, accept);
            accept.SetMaxLength(1, 4096);
            return true;
        };
    };
    ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, {kExplicitLittle}}}, 8192));
    Peer &acceptor = a.Acceptor();

    const std::vector<uint8_t> command = Command(kSecondaryCapture, 0x0001, 7, 0x0000);
    // The size, 3145851, is no multiple of either payload. A full PDU of 4096 carries 4090 bytes
    // of data after the 6-byte item header, so this takes 769 full fragments and a last one of
    // 641.
    const std::vector<uint8_t> data = Pattern(3 * 1024 * 1024 + 123, 1);
    VDicomFile commandStream, dataStream;
    ASSERT_TRUE(MemoryStream(commandStream, command));
    ASSERT_TRUE(dataStream.Open(folder.path.c_str(), DICOM_FILE_MODE_TEMPORARY));
    ASSERT_TRUE(dataStream.Write(data.data(), uint32_t(data.size())));

    // Both passes send the same two streams over the same association, so the second also needs a
    // send to start at the first byte of a stream that was read through before.
    for (bool fromRequester : {true, false}) {
        SCOPED_TRACE(fromRequester ? "requester to acceptor" : "acceptor to requester");
        Peer &from = fromRequester ? a.requester : acceptor;
        Peer &to = fromRequester ? acceptor : a.requester;
        const uint32_t limit = fromRequester ? 4096 : 8192;
        ASSERT_EQ(from.SendMessageStreams(1, commandStream, &dataStream), 0);
        // Waiting for a fault as well lets a broken transfer fail at the next check instead of
        // using up the whole wait.
        ASSERT_TRUE(PumpUntil([&] { return !to.messages.empty() || to.Faults(); }, 20000));
        ASSERT_EQ(to.messages.size(), 1u);
        const Message &m = to.messages[0];
        EXPECT_EQ(m.id, 1);
        EXPECT_EQ(m.syntax, kExplicitLittle);
        EXPECT_EQ(m.command, command);
        ASSERT_TRUE(m.hasData);
        EXPECT_TRUE(m.data == data);
        // The data set was reassembled in a file of the object's folder,
        // which is gone once the message was handled.
        EXPECT_EQ(m.dataPath.rfind(folder.path + "/", 0), 0u) << m.dataPath;
        EXPECT_TRUE(m.dataFileExisted);
        EXPECT_FALSE(FileExists(m.dataPath));

        std::vector<uint32_t> lengths = DataLengths(to);
        // A lower bound that ignores the item headers: 3145851 / 4096 is 768, while full PDUs come
        // to 770 for the data and one for the command.
        ASSERT_GT(lengths.size(), data.size() / limit);
        for (uint32_t n : lengths) EXPECT_LE(n, limit);
        EXPECT_EQ(lengths[0], command.size() + 6);  // the command, alone in its PDU
        EXPECT_EQ(lengths[1], limit);
        EXPECT_EQ(to.Faults(), 0);
        to.messages.clear();
        to.received.clear();
    }
    // Only the test's own stream is left in the folder.
    EXPECT_EQ(folder.Files().size(), 1u);
}

TEST_F(UpperMessages, CommandOnlyMessagesCarryNoDataStream) {
    Association a(folder.path.c_str());
    ASSERT_TRUE(a.Associate({{1, kVerification, {kImplicitLittle}}}));
    Peer &acceptor = a.Acceptor();
    // Command Data Set Type 0x0101, and a command without the element.
    std::vector<uint8_t> echo = Command(kVerification, 0x0030, 1, 0x0101);
    std::vector<uint8_t> bare;
    PutUs(bare, 0x0100, 0x0030);
    for (const auto &command : {echo, bare}) {
        VDicomFile stream;
        ASSERT_TRUE(MemoryStream(stream, command));
        // The stream is destroyed at the end of each pass, before the pump below runs, so the test
        // holds only if the send no longer needs it once it has returned.
        ASSERT_EQ(a.requester.SendMessageStreams(1, stream, nullptr), 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return acceptor.messages.size() == 2; }));
    EXPECT_EQ(acceptor.messages[0].command, echo);
    EXPECT_EQ(acceptor.messages[1].command, bare);
    for (const Message &m : acceptor.messages) {
        EXPECT_FALSE(m.hasData);
        EXPECT_EQ(m.syntax, kImplicitLittle);
    }
    EXPECT_TRUE(folder.Files().empty());
}

// Each refused call has to fail in SendMessageStreams itself, before anything is queued, since a
// command already on its way could not be taken back.
TEST_F(UpperMessages, SendingNeedsAnAcceptedContext) {
    Association a;
    a.listener.configureChild = [](Peer &p) {
        p.decide = [](const VDicomAssociate &request, VDicomAssociate &accept) {
            Peer::AcceptAll(request, accept);
            // Must follow AcceptAll, which would otherwise have the last word on the result. Any
            // result other than 0 refuses the context.
            accept.SetResult(3, 4);
            return true;
        };
    };
    ASSERT_TRUE(a.Associate({{1, kVerification, {kImplicitLittle}}, {3, kCtImage, {kExplicitLittle}}}));
    VDicomFile command, data, empty;
    ASSERT_TRUE(MemoryStream(command, Command(kCtImage, 0x0001, 1, 0x0000)));
    ASSERT_TRUE(MemoryStream(data, {1, 2}));
    ASSERT_TRUE(MemoryStream(empty, {}));
    EXPECT_EQ(a.requester.SendMessageStreams(3, command, &data), DICOM_RESULT_BAD_PARAMETER);  // refused
    EXPECT_EQ(a.requester.SendMessageStreams(9, command, &data), DICOM_RESULT_BAD_PARAMETER);  // never proposed
    EXPECT_EQ(a.requester.SendMessageStreams(1, empty, nullptr), DICOM_RESULT_BAD_PARAMETER);  // no command
    EXPECT_EQ(a.requester.GetQueueSend(), 0u);
    ASSERT_EQ(a.requester.SendReleaseRequest(), 0);
    ASSERT_TRUE(PumpUntil([&] { return a.requester.releaseResponses == 1; }));
    // Context 1 was accepted and the command is not empty, but the release has ended the
    // association the context belonged to.
    EXPECT_EQ(a.requester.SendMessageStreams(1, command, nullptr), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(a.Acceptor().Faults(), 0);
}

TEST_F(UpperMessages, DeflatedDataSetIsDeflatedOnTheWireAndInflatedOnReceipt) {
    Association a(folder.path.c_str());
    ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, {kDeflated}}}));
    Peer &acceptor = a.Acceptor();
    std::vector<uint8_t> data(600000);
    // Runs of 100 equal bytes that repeat every 700: index 250 gives 2, index 700 gives 0 again.
    // Such data deflates to a small part of its size.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i / 100) % 7);
    VDicomFile command, stream;
    ASSERT_TRUE(MemoryStream(command, Command(kSecondaryCapture, 0x0001, 1, 0x0000)));
    ASSERT_TRUE(MemoryStream(stream, data));
    ASSERT_EQ(a.requester.SendMessageStreams(1, command, &stream), 0);
    ASSERT_TRUE(PumpUntil([&] { return !acceptor.messages.empty(); }));
    const Message &m = acceptor.messages[0];
    EXPECT_EQ(m.syntax, kDeflated);
    EXPECT_TRUE(m.data == data);
    size_t wire = 0;
    for (uint32_t n : DataLengths(acceptor)) wire += n;
    // The sum also counts the command and the item headers, so staying under 60000 is only
    // possible if the data set itself was deflated.
    EXPECT_LT(wire, data.size() / 10);
    EXPECT_TRUE(folder.Files().empty());
}

// A raw peer, associated with our listener on Verification (1) and
// Secondary Capture (3), sends hand-made P-DATA.
class UpperRawMessages : public UpperMessages {
protected:
    void SetUp() override {
        UpperMessages::SetUp();
        // Set before Listen, so that the folder is known before a connection can come in.
        listener.temp = folder.path;
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
        fd = nettest::RawConnect(listener.Port());
        ASSERT_GE(fd, 0);
        VDicomAssociate request(1);
        Propose(request, {{1, kVerification, {kImplicitLittle}}, {3, kSecondaryCapture, {kExplicitBig}}});
        std::vector<uint8_t> rq = AssociatePdu(request);
        ASSERT_TRUE(nettest::WriteAll(fd, rq.data(), rq.size()));
        // Reading the accept first means that the child exists and has handled the request, so
        // Child() can be asked for without another wait.
        ASSERT_EQ(RawPdu(fd)[0], DICOM_PDU_ASSOCIATE_AC);
        ours = listener.Child();
        ASSERT_NE(ours, nullptr);
    }
    void TearDown() override {
        if (fd >= 0) close(fd);
    }
    void Write(const std::vector<uint8_t> &pdu) { ASSERT_TRUE(nettest::WriteAll(fd, pdu.data(), pdu.size())); }

    Peer listener;
    // Points into listener.children, which owns the object; it dangles once that entry is reset.
    Peer *ours = nullptr;
    int fd = -1;
};

TEST_F(UpperRawMessages, CommandAndDataSetInOnePdu) {
    std::vector<uint8_t> command = Command(kSecondaryCapture, 0x0001, 5, 0x0000);
    std::vector<uint8_t> data = Pattern(1000, 2);
    // In the control byte, bit 0x01 marks a command fragment and bit 0x02 the last fragment. So
    // 0x03 is a complete command, 0x02 the end of a data set, 0x01 a command with more to come and
    // 0x00 a data set with more to come.
    Write(PData({{3, 0x03, command}, {3, 0x02, data}}));
    ASSERT_TRUE(PumpUntil([&] { return !ours->messages.empty(); }));
    EXPECT_EQ(ours->received.size(), 2u);  // the request and this PDU
    EXPECT_EQ(ours->messages[0].id, 3);
    EXPECT_EQ(ours->messages[0].command, command);
    EXPECT_EQ(ours->messages[0].data, data);
    EXPECT_EQ(ours->messages[0].syntax, kExplicitBig);
}

TEST_F(UpperRawMessages, DataSetOverManyPdusIsDeliveredAfterTheLast) {
    std::vector<uint8_t> command = Command(kSecondaryCapture, 0x0001, 5, 0x0000);
    std::vector<uint8_t> data = Pattern(50 * 100, 3);
    // The command itself split over two fragments as well.
    Write(PData({{3, 0x01, std::vector<uint8_t>(command.begin(), command.begin() + 10)}}));
    Write(PData({{3, 0x03, std::vector<uint8_t>(command.begin() + 10, command.end())}}));
    for (int i = 0; i < 50; ++i) {
        Write(PData({{3, uint8_t(i == 49 ? 0x02 : 0x00),
                      std::vector<uint8_t>(data.begin() + i * 100, data.begin() + (i + 1) * 100)}}));
        if (i < 49) EXPECT_TRUE(ours->messages.empty());
    }
    ASSERT_TRUE(PumpUntil([&] { return !ours->messages.empty(); }));
    // One request, two command fragments and 50 data fragments.
    EXPECT_EQ(ours->received.size(), 53u);
    EXPECT_EQ(ours->messages[0].command, command);
    EXPECT_EQ(ours->messages[0].data, data);
    // Two messages follow each other on the two contexts.
    Write(PData({{1, 0x03, Command(kVerification, 0x0030, 6, 0x0101)}}));
    ASSERT_TRUE(PumpUntil([&] { return ours->messages.size() == 2; }));
    EXPECT_EQ(ours->messages[1].id, 1);
    EXPECT_FALSE(ours->messages[1].hasData);
    EXPECT_EQ(ours->Faults(), 0);
}

TEST_F(UpperRawMessages, BrokenDeflateStreamAbortsTheAssociation) {
    // Reassociate on a deflated context: a second connection of the raw peer.
    close(fd);
    fd = nettest::RawConnect(listener.Port());
    ASSERT_GE(fd, 0);
    VDicomAssociate request(1);
    Propose(request, {{1, kSecondaryCapture, {kDeflated}}});
    Write(AssociatePdu(request));
    ASSERT_EQ(RawPdu(fd)[0], DICOM_PDU_ASSOCIATE_AC);
    ASSERT_TRUE(PumpUntil([&] { return listener.children.size() == 2; }));
    Peer *second = listener.children[1].get();
    // The command is complete and valid, so only the data set can fail. Its first bits name block
    // type 3, which deflate reserves, and inflating stops there.
    Write(PData({{1, 0x03, Command(kSecondaryCapture, 0x0001, 1, 0x0000)}, {1, 0x02, {0xFF, 0xFF, 0xFF}}}));
    EXPECT_EQ(RawPdu(fd), AbortBytes(2, 0));
    ASSERT_FALSE(second->received.empty());
    EXPECT_EQ(second->received.back().error, DICOM_RESULT_BAD_FORMAT);
    EXPECT_TRUE(second->messages.empty());
    EXPECT_TRUE(folder.Files().empty());
}

TEST_F(UpperRawMessages, PdusLargerThanWeAnnouncedAreRefused) {
    // Our accept announced 16384 (the listener's child keeps the default).
    std::vector<uint8_t> data(16384 - 6 + 1);
    Write(PData({{3, 0x03, Command(kSecondaryCapture, 0x0001, 5, 0x0000)}}));
    // 16379 bytes of data and the 6-byte item header make a PDU length of 16385, one more than
    // announced.
    Write(PData({{3, 0x02, data}}));
    EXPECT_EQ(RawPdu(fd), AbortBytes(2, 6));
    EXPECT_TRUE(nettest::RawSeesEnd(fd));
    EXPECT_EQ(ours->received.back().error, NET_ERROR_PDU_LENGTH);
    EXPECT_TRUE(ours->messages.empty());
}

// A callback may close or destroy the object while a PDU still holds items.
TEST_F(UpperRawMessages, CallbackThatDestroysTheObjectEndsTheWork) {
    // The child is destroyed inside its own callback while the second echo of the same PDU is
    // still unread, so the receiving code must not touch the object after the callback returns.
    // The entry in children stays as a null pointer, which the last check reads because ours no
    // longer points to anything.
    ours->onMessage = [&](Peer &p, const Message &) {
        for (auto &c : listener.children)
            if (c.get() == &p) c.reset();
    };
    Write(PData({{1, 0x03, Command(kVerification, 0x0030, 1, 0x0101)},
                 {1, 0x03, Command(kVerification, 0x0030, 2, 0x0101)}}));
    EXPECT_TRUE(nettest::RawSeesEnd(fd));
    EXPECT_EQ(listener.children[0], nullptr);
}

}  // namespace
