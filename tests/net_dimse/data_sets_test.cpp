// Data sets over DIMSE between two of our objects: each transfer syntax
// encoding (deflate included), a data set larger than many PDUs, a data
// set the receiver cannot read, and the C interface with its callback
// table; plus association, release, abort and reject around messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "dataset/internals.h"
#include "net/dimse.h"
#include "net/net_core.h"
#include "net_dimse/dimse_support.h"

namespace {

using namespace dimsetest;

constexpr const char *kInstance = "1.2.3.4.5";

class DimseDataSets : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }

    static void Put(VDicomDS &ds, uint32_t tag, const char *text) {
        _DICOMELEMENT *e = ds.InsertElement(nullptr, 0, tag, 0, 0, DICOM_APPEND);
        ASSERT_TRUE(e && ds.SetStringValue(e, text, 1));
    }
};

// Every encoding arrives as sent, with the context's syntax and class
// stamped into group 0002 (which never goes on the wire).
TEST_F(DimseDataSets, EachTransferSyntaxArrivesReadAndStamped) {
    for (const char *syntax : {kImplicitLittle, kExplicitLittle, kExplicitBig, kDeflated}) {
        SCOPED_TRACE(syntax);
        Association a;
        ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, syntax}}));
        VDicomDS data;
        Put(data, 0x00100010, "Doe^John");
        Put(data, 0x00080018, kInstance);
        const unsigned short rows = 512;
        data.SetShortValue(data.InsertElement(nullptr, 0, 0x00280010, 0, 0, DICOM_APPEND),
                           reinterpret_cast<const short *>(&rows), 1);
        uint16_t seenRows = 0;
        a.Acceptor().onCall = [&](Peer &, const Call &, VDicomDS *d) {
            int32_t v = 0;
            if (d && d->FindGetValue(nullptr, 0x00280010, &v, 0, 1, DICOM_VALUE_LONG) == 1) seenRows = uint16_t(v);
        };
        ASSERT_EQ(a.requester.SendCStoreRequest(1, 1, kSecondaryCapture, kInstance, 0, nullptr, 0, &data), 0);
        ASSERT_TRUE(PumpUntil([&] { return !a.Acceptor().calls.empty() || a.Acceptor().faults; }));
        ASSERT_EQ(a.Acceptor().calls.size(), 1u);
        EXPECT_TRUE(a.Acceptor().calls[0].hasData);
        EXPECT_EQ(a.Acceptor().patientName, "Doe^John");
        EXPECT_EQ(seenRows, 512);
        EXPECT_EQ(a.Acceptor().stampedSyntax, syntax);
        EXPECT_EQ(a.Acceptor().stampedClass, kSecondaryCapture);
        // The sender's set is unchanged: no group 0002 was added to it.
        EXPECT_EQ(data.FindFirstElement(nullptr, 0x00020010, 1), nullptr);
    }
}

// A set that says it is deflated goes out as the context asks and keeps
// its own (0002,0010); when that value cannot be put back (the temporary
// file cannot grow), the write fails instead of leaving the set changed
// without a word.
TEST_F(DimseDataSets, DeflatedSetKeepsItsSyntaxOrTheWriteFails) {
    VDicomDS data;
    Put(data, 0x00020010, kDeflated);
    Put(data, 0x00100010, "Doe^John");
    auto own = [&] { return std::string(data.GetStringValue(data.FindFirstElement(nullptr, 0x00020010, 1), 0, 1)); };
    {
        VDicomFile out;
        ASSERT_TRUE(out.Open(nullptr, DICOM_FILE_MEMORY));
        ASSERT_EQ(vdicom::detail::WriteDataSet(data, kImplicitLittle, out), 0);
        const std::string bytes(reinterpret_cast<const char *>(out.GetMemory()), out.GetSize());
        EXPECT_NE(bytes.find("Doe^John"), std::string::npos) << "written plain, not deflated";
        out.Close(1);
        EXPECT_EQ(own(), kDeflated);
    }
    // Room for the stand-in value (20 bytes) and not for the set's own (22).
    VDicomFile &temporary = vdicom::detail::DataSetAccess::TemporaryFile(data);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = temporary.GetSize() + 20;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    VDicomFile out;
    ASSERT_TRUE(out.Open(nullptr, DICOM_FILE_MEMORY));
    const int rc = vdicom::detail::WriteDataSet(data, kImplicitLittle, out);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    out.Close(1);
    EXPECT_NE(rc, 0);
}

// A pixel data value of 3 MB crosses hundreds of 8 KB PDUs and arrives
// whole, byte for byte.
TEST_F(DimseDataSets, DataSetLargerThanManyPdusArrivesWhole) {
    Association a;
    ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, kExplicitLittle}}, 8192));
    VDicomDS data;
    Put(data, 0x00080018, kInstance);
    std::vector<uint8_t> pixels(3 * 1024 * 1024);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    _DICOMELEMENT *e = data.InsertElement(nullptr, 0, 0x7FE00010, DICOM_VR_CODE('O', 'B'), 0, DICOM_APPEND);
    ASSERT_TRUE(e && data.SetBinaryValue(e, pixels.data(), uint32_t(pixels.size())));

    std::vector<uint8_t> received;
    a.Acceptor().onCall = [&](Peer &, const Call &, VDicomDS *d) {
        _DICOMELEMENT *p = d ? d->FindFirstElement(nullptr, 0x7FE00010, 1) : nullptr;
        if (!p) return;
        received.resize(p->length);
        d->GetBinaryValue(p, received.data(), p->length);
    };
    ASSERT_EQ(a.requester.SendCStoreRequest(1, 1, kSecondaryCapture, kInstance, 0, nullptr, 0, &data), 0);
    ASSERT_TRUE(PumpUntil([&] { return !a.Acceptor().calls.empty() || a.Acceptor().faults; }, 20000));
    EXPECT_EQ(a.Acceptor().dataCalls, 1);
    EXPECT_TRUE(received == pixels);
    EXPECT_EQ(a.Acceptor().faults, 0);
}

// A data set the receiver cannot read: the message never reaches a
// callback, the fault is reported, and the association is aborted, so the
// sender is not left waiting for an answer.
TEST_F(DimseDataSets, UnreadableDataSetAbortsTheAssociation) {
    Association a;
    ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, kExplicitLittle}}));
    std::vector<uint8_t> command;
    {
        // A C-STORE command with a data set to follow, written by our sender
        // into a stream of our own.
        VDicomDS cs;
        const short field = 1, id = 1, type = 0;
        cs.SetShortValue(cs.InsertElement(nullptr, 0, 0x00000100, 0, 0, DICOM_APPEND), &field, 1);
        cs.SetShortValue(cs.InsertElement(nullptr, 0, 0x00000110, 0, 0, DICOM_APPEND), &id, 1);
        cs.SetShortValue(cs.InsertElement(nullptr, 0, 0x00000800, 0, 0, DICOM_APPEND), &type, 1);
        VDicomFile out;
        ASSERT_TRUE(out.Open(nullptr, DICOM_FILE_MEMORY | DICOM_FILE_CREATE | DICOM_FILE_READ | DICOM_FILE_WRITE));
        ASSERT_EQ(cs.SaveDS(&out, 0x0016 | 0x0040 | 0x0100), 0);
        command.assign(out.GetMemory(), out.GetMemory() + out.GetSize());
        out.Close(1);
    }
    // (0010,0010) PN claiming 0x4000 bytes that never come.
    const std::vector<uint8_t> garbage = {0x10, 0x00, 0x10, 0x00, 'P', 'N', 0x00, 0x40, 'x', 'y'};
    VDicomFile c, d;
    ASSERT_TRUE(c.Open(nullptr, 0x0057) && c.Write(command.data(), uint32_t(command.size())));
    ASSERT_TRUE(d.Open(nullptr, 0x0057) && d.Write(garbage.data(), uint32_t(garbage.size())));
    ASSERT_EQ(a.requester.SendMessageStreams(1, c, &d), 0);
    ASSERT_TRUE(PumpUntil([&] { return !a.requester.aborts.empty() || !a.requester.IsConnected(); }));
    EXPECT_TRUE(a.Acceptor().calls.empty());
    EXPECT_EQ(a.Acceptor().dataCalls, 0);
    EXPECT_EQ(a.Acceptor().faults, 1);
    EXPECT_FALSE(a.Acceptor().IsAssociated());
}

// The association around messages: echo, release; a new connection
// aborted after a message; one rejected. Every message before the end was
// delivered.
TEST_F(DimseDataSets, AssociationReleaseAbortAndReject) {
    {
        Association a;
        ASSERT_TRUE(a.Associate({{1, kVerification, kImplicitLittle}}));
        ASSERT_EQ(a.requester.SendCEchoRequest(1, 1, kVerification), 0);
        ASSERT_EQ(a.requester.SendReleaseRequest(), 0);
        ASSERT_TRUE(PumpUntil([&] { return a.requester.releaseResponses == 1; }));
        EXPECT_EQ(a.Acceptor().calls.size(), 1u);
        EXPECT_EQ(a.Acceptor().releaseRequests, 1);
        EXPECT_FALSE(a.requester.IsAssociated());
        EXPECT_EQ(a.requester.SendCEchoRequest(1, 2, kVerification), DICOM_RESULT_BAD_PARAMETER);
    }
    {
        Association a;
        ASSERT_TRUE(a.Associate({{1, kVerification, kImplicitLittle}}));
        ASSERT_EQ(a.requester.SendCEchoRequest(1, 1, kVerification), 0);
        ASSERT_EQ(a.requester.SendAbort(0, 0), 0);
        ASSERT_TRUE(PumpUntil([&] { return !a.Acceptor().aborts.empty(); }));
        EXPECT_EQ(a.Acceptor().calls.size(), 1u);
        EXPECT_EQ(a.Acceptor().aborts[0], (std::vector<unsigned>{0, 0}));
        EXPECT_FALSE(a.Acceptor().IsAssociated());
    }
    {
        Association a;
        a.listener.configureChild = [](Peer &child) { child.accepting = false; };
        EXPECT_FALSE(a.Associate({{1, kVerification, kImplicitLittle}}));
        ASSERT_EQ(a.requester.rejects.size(), 1u);
        EXPECT_EQ(a.requester.rejects[0], (std::vector<unsigned>{1, 1, 1}));
        EXPECT_EQ(a.requester.SendCEchoRequest(1, 1, kVerification), DICOM_RESULT_BAD_PARAMETER);
    }
}

// The C functions send, and the callback table receives with the object
// and the user data around the callback's own arguments.
struct TableLog {
    int echoes = 0, responses = 0, stores = 0, datas = 0;
    unsigned short lastId = 0, lastStatus = 0;
    std::string sopClass, sopInstance;
    VDicomNet *self = nullptr;
};

TEST_F(DimseDataSets, CInterfaceSendsAndTheCallbackTableReceives) {
    Peer listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    listener.configureChild = [](Peer &p) {
        p.onCall = [](Peer &self, const Call &c, VDicomDS *) {
            if (c.name == "C-ECHO-RQ")
                V_DicomSendCEchoResponse(&self, c.id, (unsigned short)c.numbers[0], c.texts[0].c_str(), 0);
            if (c.name == "C-STORE-RQ")
                V_DicomSendCStoreResponse(&self, c.id, (unsigned short)c.numbers[0], c.texts[0].c_str(),
                                          c.texts[1].c_str(), 0xB000);
        };
    };
    VDicomNet *net = V_DicomCreateNet(nullptr, SECURE_MODE_NONE);
    ASSERT_NE(net, nullptr);
    TableLog log;
    log.self = net;
    _DICOMNETCALLBACK table{};
    table.pUserData = &log;
    table.pOnReceiveData = [](VDicomNet *, unsigned char, VDicomDS *, VDicomDS *, void *u) {
        ++static_cast<TableLog *>(u)->datas;
    };
    table.pOnReceiveCEchoResponse = [](VDicomNet *n, unsigned char, unsigned short m, const char *c,
                                       unsigned short s, void *u) {
        auto *l = static_cast<TableLog *>(u);
        ++l->responses;
        l->lastId = m;
        l->lastStatus = s;
        l->sopClass = c;
        EXPECT_EQ(n, l->self);
    };
    table.pOnReceiveCStoreResponse = [](VDicomNet *, unsigned char, unsigned short m, const char *c,
                                        const char *i, unsigned short s, void *u) {
        auto *l = static_cast<TableLog *>(u);
        ++l->stores;
        l->lastId = m;
        l->lastStatus = s;
        l->sopClass = c;
        l->sopInstance = i;
    };
    V_DicomSetCallback(net, &table);
    unsigned int port = 0;
    listener.GetHostInfo(nullptr, &port);
    ASSERT_EQ(V_DicomConnect(net, nullptr, 0, "127.0.0.1", port), 0);
    ASSERT_TRUE(PumpUntil([&] { return V_DicomIsConnected(net) && listener.Child(); }));
    VDicomAssociate *request = V_DicomCreateAssociate(1);
    ASSERT_NE(request, nullptr);
    V_DicomSetCalled(request, "SCP");
    V_DicomSetCalling(request, "SCU");
    V_DicomAddPresentation(request, 1, 0, kVerification);
    V_DicomAddTransfer(request, 1, kImplicitLittle);
    V_DicomAddPresentation(request, 3, 0, kSecondaryCapture);
    V_DicomAddTransfer(request, 3, kExplicitLittle);
    ASSERT_EQ(V_DicomSendAssociateRequest(net, request), 0);
    V_DicomFreeAssociate(request);
    ASSERT_TRUE(PumpUntil([&] { return V_DicomIsAssociated(net) != 0; }));

    ASSERT_EQ(V_DicomSendCEchoRequest(net, 1, 41, kVerification), 0);
    ASSERT_TRUE(PumpUntil([&] { return log.responses == 1; }));
    EXPECT_EQ(log.lastId, 41);
    EXPECT_EQ(log.lastStatus, 0);
    EXPECT_EQ(log.sopClass, kVerification);

    VDicomDS *data = V_DicomCreateDS(nullptr);
    ASSERT_NE(data, nullptr);
    _DICOMELEMENT *e = V_DicomInsertElement(data, nullptr, 0, 0x00100010, 0, 0, DICOM_APPEND);
    ASSERT_TRUE(V_DicomSetStringValue(data, e, "A^B", 1));
    ASSERT_EQ(V_DicomSendCStoreRequest(net, 3, 42, kSecondaryCapture, kInstance, 0, nullptr, 0, data), 0);
    V_DicomFreeDS(data);
    ASSERT_TRUE(PumpUntil([&] { return log.stores == 1; }));
    EXPECT_EQ(log.lastId, 42);
    EXPECT_EQ(log.lastStatus, 0xB000);
    EXPECT_EQ(log.sopInstance, kInstance);
    EXPECT_EQ(log.datas, 2);
    EXPECT_EQ(listener.Child()->patientName, "A^B");
    V_DicomFreeNet(net);
}

}  // namespace

namespace {

// The units in a connection's send queue, and the bytes they hold in
// memory (a drained stream holds one PDU at a time).
std::pair<size_t, size_t> QueuedInMemory(VDicomNet &net) {
    size_t units = 0, bytes = 0;
    if (vdicom::events::SinkSlots *slots = vdicom::events::Slots(vdicom::detail::NetCore::SinkOf(net)))
        for (auto *n = static_cast<vdicom::detail::SendNode *>(slots->txHead); n; n = n->next) {
            ++units;
            bytes += n->data ? n->length : 0;
        }
    return {units, bytes};
}

// A data set of many PDUs is read from its scratch file as the socket
// drains: the queue holds a few PDUs, not the data set; what is sent after
// it follows it, whole messages in order; and the plain and the deflated
// paths both arrive byte for byte.
TEST_F(DimseDataSets, LargeDataSetsAreSentAsTheSocketDrains) {
    for (const char *syntax : {kExplicitLittle, kDeflated}) {
        SCOPED_TRACE(syntax);
        Association a;
        ASSERT_TRUE(a.Associate({{1, kSecondaryCapture, syntax}, {3, kVerification, kImplicitLittle}}, 16384));
        VDicomDS data;
        Put(data, 0x00080018, kInstance);
        std::vector<uint8_t> pixels(4 * 1024 * 1024);
        uint32_t x = 12345;
        for (auto &p : pixels) p = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
        _DICOMELEMENT *e = data.InsertElement(nullptr, 0, 0x7FE00010, DICOM_VR_CODE('O', 'B'), 0, DICOM_APPEND);
        ASSERT_TRUE(e && data.SetBinaryValue(e, pixels.data(), uint32_t(pixels.size())));

        std::vector<uint8_t> received;
        std::vector<std::string> order;
        a.Acceptor().onCall = [&](Peer &, const Call &c, VDicomDS *d) {
            order.push_back(c.name);
            _DICOMELEMENT *p = d ? d->FindFirstElement(nullptr, 0x7FE00010, 1) : nullptr;
            if (!p) return;
            received.resize(p->length);
            d->GetBinaryValue(p, received.data(), p->length);
        };
        ASSERT_EQ(a.requester.SendCStoreRequest(1, 1, kSecondaryCapture, kInstance, 0, nullptr, 0, &data), 0);
        ASSERT_EQ(a.requester.SendCEchoRequest(3, 2, kVerification), 0);
        // Both messages are queued (the store as one drained stream), and
        // the data set itself is not in memory.
        EXPECT_GT(a.requester.GetQueueSend(), 4u * 1024 * 1024 / 2);
        const auto [units, bytes] = QueuedInMemory(a.requester);
        EXPECT_LE(units, 4u);
        EXPECT_LT(bytes, 64u * 1024);
        ASSERT_TRUE(PumpUntil([&] { return a.Acceptor().calls.size() >= 2 || a.Acceptor().faults; }, 20000));
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], a.Acceptor().calls[0].name);
        EXPECT_NE(order[0].find("STORE"), std::string::npos) << order[0];
        EXPECT_NE(order[1].find("ECHO"), std::string::npos) << order[1];
        EXPECT_TRUE(received == pixels);
        EXPECT_EQ(a.Acceptor().faults, 0);
        EXPECT_EQ(a.requester.GetQueueSend(), 0u);
    }
}

}  // namespace
