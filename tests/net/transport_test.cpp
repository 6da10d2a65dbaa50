// Connect, listen, accept and close in every order, the queries, refusals,
// copies, and ownership by threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "net/secure_mode.h"
#include "net/tls.h"
#include "net_support.h"

using namespace nettest;

namespace {

class Transport : public ::testing::Test {
protected:
    // No TearDown calls ShutDown, so the library stays started from one test to the next. That is
    // harmless because a further StartUp just returns 0.
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }
};

// The fixture has already called StartUp once, so the call on the first line is the second. A
// single ShutDown must undo both; if calls were counted, the library would still be running and
// the refusals below would not appear.
TEST_F(Transport, StartUpIsNotCountedAndGuardsEveryOperation) {
    EXPECT_EQ(VDicomNet::StartUp(), 0);
    VDicomNet::ShutDown();
    Recorder net;
    unsigned char byte = 4;
    // The start-up check comes before the checks of state. An idle object would otherwise answer
    // NET_ERROR_NOTCONN to SendRaw and GetPeerInfo, and 0 to GetHostInfo, as later tests show.
    EXPECT_EQ(net.Connect(nullptr, 0, "127.0.0.1", 104), NET_ERROR_NOTINITIALISED);
    EXPECT_EQ(net.Listen("127.0.0.1", 0, 1), NET_ERROR_NOTINITIALISED);
    EXPECT_EQ(net.Accept(&net), NET_ERROR_NOTINITIALISED);
    EXPECT_EQ(net.SendRaw(&byte, 1), NET_ERROR_NOTINITIALISED);
    EXPECT_EQ(net.GetHostInfo(nullptr, nullptr), NET_ERROR_NOTINITIALISED);
    EXPECT_EQ(net.GetPeerInfo(nullptr, nullptr), NET_ERROR_NOTINITIALISED);
    EXPECT_EQ(VDicomNet::StartUp(), 0);
    // The object was constructed while the library was shut down, yet it works as soon as StartUp
    // has run again.
    EXPECT_EQ(net.Listen("127.0.0.1", 0, 1), 0);
}

TEST_F(Transport, RefusedConnectReportsAndDropsTheSink) {
    Recorder client;
    // Connect returns 0 because the attempt has only begun; the refusal arrives later through the
    // connect callback. In between, the object counts as activated but not as connected.
    ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", ClosedPort()), 0);
    EXPECT_TRUE(client.IsActivated());
    EXPECT_FALSE(client.IsConnected());
    ASSERT_TRUE(PumpUntil([&] { return !client.connects.empty(); }));
    EXPECT_EQ(client.connects[0], NET_ERROR_CONNREFUSED);
    EXPECT_FALSE(client.IsActivated());
    // The object is idle again and may connect anew.
    Recorder listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
    EXPECT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    // The failed attempt stays recorded at index 0, so the second outcome is awaited as a count of
    // two and read from index 1.
    ASSERT_TRUE(PumpUntil([&] { return client.connects.size() == 2; }));
    EXPECT_EQ(client.connects[1], 0);
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(Transport, ClientClosesFirst) {
    Pair p;
    ASSERT_TRUE(p.Open());
    EXPECT_EQ(p.server->GetServer(), &p.listener);
    EXPECT_TRUE(p.server->IsConnected());
    p.client.Close();
    EXPECT_FALSE(p.client.IsActivated());
    ASSERT_TRUE(PumpUntil([&] { return !p.listener.closes.empty(); }));
    // While the listener exists, the end of an accepted connection is reported to the listener,
    // and the second value names the accepted object that ended. The accepted object's own record
    // stays empty, and so does that of the client, because a local Close is not reported to its
    // caller.
    EXPECT_EQ(p.listener.closes[0], std::make_pair(0, static_cast<VDicomNet *>(p.server)));
    EXPECT_FALSE(p.server->IsActivated());
    EXPECT_TRUE(p.server->closes.empty());
    EXPECT_TRUE(p.client.closes.empty());
    // Losing a client takes it off the listener's list but leaves the listener itself open.
    EXPECT_TRUE(p.listener.IsConnected());
    EXPECT_EQ(p.listener.GetClientCount(), 0u);
}

TEST_F(Transport, AcceptedClosesFirst) {
    Pair p;
    ASSERT_TRUE(p.Open());
    p.server->Close();
    ASSERT_TRUE(PumpUntil([&] { return !p.client.closes.empty(); }));
    // A client has no listener above it, so it gets the report itself and is also the object named
    // in it.
    EXPECT_EQ(p.client.closes[0], std::make_pair(0, static_cast<VDicomNet *>(&p.client)));
    EXPECT_FALSE(p.client.IsActivated());
    EXPECT_TRUE(p.listener.closes.empty());
}

TEST_F(Transport, ListenerClosesFirstAndAcceptedLivesOn) {
    Pair p;
    ASSERT_TRUE(p.Open());
    p.listener.Close();
    EXPECT_FALSE(p.listener.IsActivated());
    EXPECT_TRUE(p.server->IsConnected());
    // Closing the listener cuts the link from the accepted object back to it. The object must not
    // keep a pointer to a listener that may soon be gone.
    EXPECT_EQ(p.server->GetServer(), nullptr);
    ASSERT_EQ(p.client.Send(Pdu(DICOM_PDU_RELEASE_RQ, 4)), 0);
    ASSERT_TRUE(PumpUntil([&] { return !p.server->received.empty(); }));
    p.client.Close();
    ASSERT_TRUE(PumpUntil([&] { return !p.server->closes.empty(); }));
    // With no listener left to tell, the accepted object now receives the report of its own end.
    // Compare ClientClosesFirst, where the listener receives it.
    EXPECT_EQ(p.server->closes[0].second, p.server);
    EXPECT_TRUE(p.listener.closes.empty());
}

TEST_F(Transport, CloseBeforeTheConnectCompletesReportsNothing) {
    Recorder listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
    Recorder client;
    ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    client.Close();
    // Pumping on gives a late connect report the chance to arrive; without it the check for an
    // empty list would prove nothing.
    PumpFor(100);
    EXPECT_TRUE(client.connects.empty());
    EXPECT_FALSE(client.IsActivated());
}

// Each transport callback closes the object it is called for; nothing more
// may reach that object, and its peer sees the end of the connection.
TEST_F(Transport, CloseFromInsideEachCallback) {
    {  // OnConnect
        Recorder listener;
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
        Recorder client;
        client.onConnect = [](Recorder &self) { self.Close(); };
        ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
        // The client gets no report of its own Close, so the listener's close report is the proof
        // that the connection really ended.
        ASSERT_TRUE(PumpUntil([&] { return !listener.closes.empty(); }));
        EXPECT_EQ(client.connects.size(), 1u);
        EXPECT_FALSE(client.IsActivated());
    }
    {  // OnAccept: the listener goes, the connection it accepted stays
        Recorder listener;
        // The connection must be accepted before this hook closes the listener, since an object
        // that does not listen answers Accept with NET_ERROR_NOTCONN.
        listener.onAccept = [](Recorder &self) { self.Close(); };
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
        Recorder client;
        ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
        ASSERT_TRUE(PumpUntil([&] { return !listener.accepted.empty() && !client.connects.empty(); }));
        EXPECT_FALSE(listener.IsActivated());
        EXPECT_TRUE(listener.accepted[0]->IsConnected());
        EXPECT_EQ(listener.accepted[0]->GetServer(), nullptr);
    }
    {  // OnReceive: the second PDU of the same segment is never delivered
        Pair p;
        ASSERT_TRUE(p.Open());
        p.server->onReceive = [](Recorder &self) { self.Close(); };
        // Both units go out in a single Send of 34 bytes (6 + 10 and 6 + 12), so that the receiver
        // can find the second one already in its buffer when the first callback closes it.
        auto two = Pdu(DICOM_PDU_DATA_TF, 10);
        auto second = Pdu(DICOM_PDU_DATA_TF, 12);
        two.insert(two.end(), second.begin(), second.end());
        ASSERT_EQ(p.client.Send(two), 0);
        ASSERT_TRUE(PumpUntil([&] { return !p.client.closes.empty(); }));
        EXPECT_EQ(p.server->received.size(), 1u);
    }
    {  // OnSend: the rest of the queue is dropped with the connection
        Pair p;
        ASSERT_TRUE(p.Open());
        // The hook closes the client on the first report, while the second unit is still queued.
        // One report and one received unit show that the second was neither sent nor reported.
        p.client.onSend = [](Recorder &self) { self.Close(); };
        ASSERT_EQ(p.client.Send(Pdu(DICOM_PDU_DATA_TF, 10)), 0);
        ASSERT_EQ(p.client.Send(Pdu(DICOM_PDU_DATA_TF, 20)), 0);
        ASSERT_TRUE(PumpUntil([&] { return !p.listener.closes.empty(); }));
        EXPECT_EQ(p.client.sent.size(), 1u);
        PumpFor(20);
        EXPECT_EQ(p.server->received.size(), 1u);
    }
    {  // OnClose, on a listener and on a connecting object
        Pair p;
        ASSERT_TRUE(p.Open());
        // The listener closes itself while it is being told that one of its accepted connections
        // has ended. Both objects must come out of this inactive.
        p.listener.onClose = [](Recorder &self) { self.Close(); };
        p.client.Close();
        ASSERT_TRUE(PumpUntil([&] { return !p.listener.closes.empty(); }));
        EXPECT_FALSE(p.listener.IsActivated());
        EXPECT_FALSE(p.server->IsActivated());

        Pair q;
        ASSERT_TRUE(q.Open());
        // Here Close is called on the very object whose end is being reported. The pump and the
        // count of one below check that this does not cause a second report.
        q.client.onClose = [](Recorder &self) { self.Close(); };
        q.server->Close();
        ASSERT_TRUE(PumpUntil([&] { return !q.client.closes.empty(); }));
        PumpFor(20);
        EXPECT_EQ(q.client.closes.size(), 1u);
        EXPECT_FALSE(q.client.IsActivated());
    }
}

TEST_F(Transport, DestroyFromInsideACallback) {
    Pair p;
    ASSERT_TRUE(p.Open());
    // The accepted object deletes itself while its PDU is being delivered.
    Recorder *server = p.listener.accepted[0].release();
    // The release() above took the object out of the listener's unique_ptr; otherwise it would be
    // deleted twice. After the delete, the delivery code must not touch the object again, and
    // neither may this test.
    server->onReceive = [](Recorder &self) { delete &self; };
    ASSERT_EQ(p.client.Send(Pdu(DICOM_PDU_RELEASE_RQ, 4)), 0);
    ASSERT_TRUE(PumpUntil([&] { return !p.client.closes.empty(); }));
    // Deleting an accepted object also removes it from the listener's list, so no dangling pointer
    // can be enumerated.
    EXPECT_EQ(p.listener.GetClientCount(), 0u);
}

TEST_F(Transport, AcceptedConnectionsAreEnumeratedInOrder) {
    Recorder listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    Recorder first, second;
    ASSERT_EQ(first.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    // The first connection is accepted before the second is started, which fixes the order the
    // list is checked against.
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted.size() == 1; }));
    ASSERT_EQ(second.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.accepted.size() == 2; }));
    ASSERT_EQ(listener.GetClientCount(), 2u);
    EXPECT_EQ(listener.GetClient(0), listener.accepted[0].get());
    EXPECT_EQ(listener.GetClient(1), listener.accepted[1].get());
    // An index equal to the count is already past the end and gives null.
    EXPECT_EQ(listener.GetClient(2), nullptr);
    unsigned int firstPort = 0, peerPort = 0;
    ASSERT_EQ(first.GetHostInfo(nullptr, &firstPort), 0);
    ASSERT_EQ(listener.GetClient(0)->GetPeerInfo(nullptr, &peerPort), 0);
    // The local port of the first client is the peer port seen by the accepted object at index 0.
    // This ties the entry to the right connection and not merely to some connection.
    EXPECT_EQ(firstPort, peerPort);
    for (auto &c : listener.accepted) EXPECT_EQ(c->GetServer(), &listener);

    // Closing the entry at index 0 moves the later ones down, so the object that was at index 1 is
    // now at index 0. A loop that closes clients by rising index would therefore skip some.
    listener.accepted[0]->Close();
    ASSERT_EQ(listener.GetClientCount(), 1u);
    EXPECT_EQ(listener.GetClient(0), listener.accepted[1].get());
}

TEST_F(Transport, HostAndPeerInfo) {
    Pair p;
    ASSERT_TRUE(p.Open());
    // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminating zero.
    char host[16], peer[16];
    unsigned int hostPort = 0, peerPort = 0;
    ASSERT_EQ(p.client.GetHostInfo(host, &hostPort), 0);
    ASSERT_EQ(p.server->GetPeerInfo(peer, &peerPort), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(peer, "127.0.0.1");
    EXPECT_EQ(hostPort, peerPort);
    // Either output pointer may be null when the caller does not want that value.
    ASSERT_EQ(p.client.GetPeerInfo(nullptr, &peerPort), 0);
    EXPECT_EQ(peerPort, p.listener.Port());

    Recorder idle;
    unsigned int untouched = 77;
    // The two queries differ on an idle object: GetHostInfo succeeds and leaves the port variable
    // as it was, while GetPeerInfo fails. A result of 0 from GetHostInfo therefore does not prove
    // that the port was filled in.
    EXPECT_EQ(idle.GetHostInfo(host, &untouched), 0);
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(idle.GetPeerInfo(peer, nullptr), NET_ERROR_NOTCONN);
}

TEST_F(Transport, ListenWithoutHostAnswersOnLoopback) {
    Recorder listener;
    ASSERT_EQ(listener.Listen(nullptr, 0, 1), 0);
    char host[16];
    // Without a host the listener is bound to the wildcard address, which includes loopback. The
    // client below passes an empty local host, which is accepted just like null.
    ASSERT_EQ(listener.GetHostInfo(host, nullptr), 0);
    EXPECT_STREQ(host, "0.0.0.0");
    Recorder client;
    ASSERT_EQ(client.Connect("", 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !client.connects.empty() && !listener.accepted.empty(); }));
    EXPECT_EQ(client.connects[0], 0);
}

TEST_F(Transport, RefusalsOfState) {
    Pair p;
    ASSERT_TRUE(p.Open());
    EXPECT_EQ(p.client.Connect(nullptr, 0, "127.0.0.1", p.listener.Port()), NET_ERROR_ISCONN);
    EXPECT_EQ(p.listener.Listen("127.0.0.1", 0, 1), NET_ERROR_ISCONN);
    EXPECT_EQ(p.listener.Accept(nullptr), DICOM_RESULT_BAD_PARAMETER);
    // A target that already has a connection is refused with the same code as an accept on an
    // object that does not listen, as the idle case below shows.
    EXPECT_EQ(p.listener.Accept(&p.client), NET_ERROR_NOTCONN);
    Recorder idle, fresh;
    EXPECT_EQ(idle.Accept(&fresh), NET_ERROR_NOTCONN);
    EXPECT_EQ(p.listener.Accept(&fresh), NET_ERROR_WOULDBLOCK);  // nobody waiting
    EXPECT_FALSE(fresh.IsActivated());
    unsigned char byte = 1;
    EXPECT_EQ(idle.SendRaw(&byte, 1), NET_ERROR_NOTCONN);
    EXPECT_EQ(p.client.SendRaw(nullptr, 1), DICOM_RESULT_BAD_PARAMETER);
    EXPECT_EQ(p.client.SendRaw(&byte, 0), DICOM_RESULT_BAD_PARAMETER);
    // Refused sends must leave nothing behind in the queue.
    EXPECT_EQ(p.client.GetQueueSend(), 0u);
    // Port numbers end at 65535, so 70000 is refused and not cut down to 16 bits, which would give
    // 4464.
    EXPECT_EQ(idle.Connect(nullptr, 0, "127.0.0.1", 70000), DICOM_RESULT_BAD_PARAMETER);
    // An empty label is refused by the resolver itself, so the answer is
    // the same where no name server can be reached (which says "try again").
    EXPECT_EQ(idle.Connect(nullptr, 0, "no-such..host", 104), NET_ERROR_HOST_NOT_FOUND);
    // Every refused call leaves the object idle, which is why the same one can serve for all of
    // these cases.
    EXPECT_FALSE(idle.IsActivated());
    Recorder second;
    EXPECT_EQ(second.Listen("127.0.0.1", p.listener.Port(), 1), NET_ERROR_ADDRINUSE);
}

// Descriptor 0 is an ordinary socket; only -1 means "none".
TEST_F(Transport, DescriptorZeroIsAValidSocket) {
    // Standard input is kept under another number so that it can be put back. The assertion also
    // makes sure that descriptor 0 was open to begin with.
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    // The destructor restores standard input even when an assertion leaves the test early. Being
    // declared before the listener and the client, it runs after their destructors; the other way
    // round, a listener still holding 0 could close the restored descriptor.
    struct RestoreStdin {
        int saved;
        ~RestoreStdin() {
            dup2(saved, 0);
            close(saved);
        }
    } restore{saved};
    // POSIX hands out the lowest free descriptor, so freeing 0 makes the next socket opened take
    // it.
    close(0);
    Recorder listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
    int probe = dup(saved);  // takes 0 unless the listener did
    // The probe is closed before the assertion so that it does not leak if the assertion fails.
    close(probe);
    ASSERT_NE(probe, 0);
    EXPECT_TRUE(listener.IsActivated());
    Recorder client;
    ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !listener.accepted.empty() && !client.connects.empty(); }));
    listener.Close();
    EXPECT_FALSE(listener.IsActivated());
    // F_GETFD fails with -1 on a descriptor that is not open, so this shows that Close really
    // released descriptor 0 and did not take it for "none".
    EXPECT_EQ(fcntl(0, F_GETFD), -1);  // closed through the sink, like any socket
}

TEST_F(Transport, CopyTakesTheConfigurationNeverTheConnection) {
    Pair p;
    ASSERT_TRUE(p.Open());
    _DICOMNETCALLBACK table{};
    int user = 0;
    table.pUserData = &user;
    p.client.SetCallback(&table);
    p.client.SetDebugMode(1);
    {
        // The copy is a plain VDicomNet made from the base part of the Recorder, so it has none of
        // the recording hooks.
        VDicomNet copy(p.client);
        EXPECT_FALSE(copy.IsActivated());
        EXPECT_EQ(copy.GetSecureMode(), SECURE_MODE_NONE);
        // SetDebugMode returns the previous mode. The 1 shows that the setting was copied, and
        // changing it here affects the copy alone.
        EXPECT_EQ(copy.SetDebugMode(0), 1u);
        EXPECT_EQ(copy.GetQueueSend(), 0u);
    }  // the copy's destruction must leave the original's socket alone
    PumpFor(30);
    EXPECT_TRUE(p.client.IsConnected());
    EXPECT_TRUE(p.listener.closes.empty());

    // Assignment: the target gives up its own connection, the source keeps its.
    Pair q;
    ASSERT_TRUE(q.Open());
    // The cast picks the assignment of the base class, so the records and hooks of the two
    // Recorders stay as they are.
    static_cast<VDicomNet &>(q.client) = p.client;
    EXPECT_FALSE(q.client.IsActivated());
    EXPECT_TRUE(p.client.IsConnected());
    // The peer of the target must see its connection end; merely forgetting the socket would leave
    // that peer connected.
    ASSERT_TRUE(PumpUntil([&] { return !q.listener.closes.empty(); }));
    EXPECT_TRUE(p.listener.closes.empty());
}

TEST_F(Transport, CallbackTableAndCreationThroughTheCInterface) {
    struct Seen {
        int connects = 0;
        VDicomNet *net = nullptr;
    } seen;
    // Neither number given as a mode here is one the library knows, and both objects end up in
    // SECURE_MODE_NONE.
    VDicomNet *listener = V_DicomCreateNet(nullptr, 0x12345);
    VDicomNet *client = V_DicomCreateNetExt("", 12345, nullptr);
    ASSERT_TRUE(listener && client);
    EXPECT_EQ(V_DicomGetSecureMode(listener), SECURE_MODE_NONE);
    EXPECT_EQ(V_DicomGetSecureMode(client), SECURE_MODE_NONE);
    // The braces set every entry to null, so only the callbacks assigned below are present.
    _DICOMNETCALLBACK table{};
    // A lambda without captures converts to a plain function pointer. State therefore travels
    // through pUserData, which comes back as the last argument.
    table.pOnConnect = [](VDicomNet *net, int error, void *user) {
        auto *s = static_cast<Seen *>(user);
        s->connects += error == 0;
        s->net = net;
    };
    table.pOnAccept = [](VDicomNet *net, int, void *) {
        VDicomNet *accepted = V_DicomCreateNet(nullptr, SECURE_MODE_NONE);
        // The new object has no other owner yet, so it must be freed here if the accept fails, or
        // it would leak.
        if (V_DicomAccept(net, accepted) != 0) V_DicomFreeNet(accepted);
    };
    table.pUserData = &seen;
    V_DicomSetCallback(listener, &table);
    V_DicomSetCallback(client, &table);
    ASSERT_EQ(V_DicomListen(listener, "127.0.0.1", 0, 1), 0);
    unsigned int port = 0;
    ASSERT_EQ(V_DicomGetHostInfo(listener, nullptr, &port), 0);
    ASSERT_EQ(V_DicomConnect(client, nullptr, 0, "127.0.0.1", port), 0);
    // The client's report and the accept are separate events that can come in either order, so
    // both are awaited.
    ASSERT_TRUE(PumpUntil([&] { return seen.connects == 1 && V_DicomGetClientCount(listener) == 1; }));
    EXPECT_EQ(seen.net, client);
    VDicomNet *accepted = V_DicomGetClient(listener, 0);
    EXPECT_EQ(V_DicomGetServer(accepted), listener);
    // The accepted object was created by the accept callback and is freed explicitly, before the
    // listener it is linked to.
    V_DicomFreeNet(accepted);
    V_DicomFreeNet(client);
    V_DicomFreeNet(listener);
    // Freeing null is allowed and does nothing.
    V_DicomFreeNet(nullptr);
}

// A secure mode this build cannot run is a failure at every step that
// could otherwise open a connection in the clear.
TEST_F(Transport, SecureModesWithoutTheirLibraryNeverRunInTheClear) {
    // Each refused step below must return this same value.
    constexpr int kMissing = 68;
    for (int32_t mode : {SECURE_MODE_TLS, SECURE_MODE_ISCL}) {
        SCOPED_TRACE(mode);
        // The mode is withdrawn for one pass of the loop and given back by the destructor, even
        // when an assertion returns early. It is declared first in the pass, so the nets created
        // below are destroyed before the mode returns.
        struct Withdrawn {
            int32_t mode;
            explicit Withdrawn(int32_t m) : mode(m) { vdicom::detail::WithdrawSecureModeForTest(m, true); }
            ~Withdrawn() { vdicom::detail::WithdrawSecureModeForTest(mode, false); }
        } withdrawn(mode);
        // The two creators differ: this one returns null for a mode that cannot run, while
        // V_DicomCreateNet below returns an object that carries the mode and fails when used.
        EXPECT_EQ(V_DicomCreateNetExt(nullptr, mode, nullptr), nullptr);

        VDicomNet *created = V_DicomCreateNet(nullptr, mode);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(V_DicomGetSecureMode(created), mode);
        EXPECT_EQ(V_DicomListen(created, "127.0.0.1", 0, 1), kMissing);
        EXPECT_FALSE(V_DicomIsActivated(created));
        V_DicomFreeNet(created);

        // Not yet initialised, or initialised again after a plain start.
        VDicomNet uninitialised(nullptr, mode, 1u);
        EXPECT_EQ(uninitialised.GetSecureMode(), mode);
        VDicomNet reinitialised(nullptr, SECURE_MODE_NONE);
        EXPECT_EQ(reinitialised.Initialize(nullptr, mode, nullptr), kMissing);
        // The failed Initialize still leaves the requested secure mode in place. If the object
        // fell back to its earlier plain mode, a caller who ignored the result could connect in
        // the clear.
        EXPECT_EQ(reinitialised.GetSecureMode(), mode);

        Recorder listener;
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1), 0);
        for (VDicomNet *net : {&uninitialised, &reinitialised}) {
            EXPECT_EQ(net->Connect(nullptr, 0, "127.0.0.1", listener.Port()), kMissing);
            EXPECT_FALSE(net->IsActivated());
        }
        PumpFor(50);
        // The refusal must come before any connection reaches the listener, so not even an accept
        // notice may appear.
        EXPECT_TRUE(listener.accepts.empty());

        // Accepting into a secure object turns the peer away; the listener
        // serves the next one.
        listener.autoAccept = false;
        VDicomNet secure(nullptr, mode);
        // The current notice is already counted when the hook runs, so a size of 1 means the first
        // peer, which gets the secure target, and later peers get a plain one.
        listener.onAccept = [&](Recorder &self) {
            if (self.accepts.size() == 1) {
                EXPECT_EQ(self.Accept(&secure), kMissing);
            } else {
                auto plain = std::make_unique<Recorder>();
                EXPECT_EQ(self.Accept(plain.get()), 0);
                self.accepted.push_back(std::move(plain));
            }
        };
        // A raw socket lets the test watch the connection's end directly, without the library's
        // own close handling on the client side.
        int first = RawConnect(listener.Port());
        ASSERT_GE(first, 0);
        ASSERT_TRUE(PumpUntil([&] { return listener.accepts.size() == 1; }));
        EXPECT_FALSE(secure.IsActivated());
        unsigned char byte;
        // For a one-byte read, 0 means end of stream: the listener's side closed the connection
        // and sent nothing.
        ASSERT_TRUE(PumpUntil([&] { return read(first, &byte, 1) == 0; }));
        close(first);
        Recorder next;
        ASSERT_EQ(next.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
        ASSERT_TRUE(PumpUntil([&] { return !next.connects.empty() && listener.accepted.size() == 1; }));
        EXPECT_EQ(next.connects[0], 0);
    }
}

TEST_F(Transport, OperationsFromAnotherThreadAreRefused) {
    Pair p;
    ASSERT_TRUE(p.Open());
    std::vector<int> results;
    // These start at 1 so that the zeros expected below must come from the calls.
    unsigned int activated = 1, clients = 1;
    std::thread other([&] {
        unsigned char byte = 4;
        // The pair was opened on the main thread and belongs to it. Each call here uses valid
        // arguments or ones that are fine on the owning thread, so the refusals can only come from
        // the thread check.
        results.push_back(p.client.CloseForced(1));
        results.push_back(p.client.Connect(nullptr, 0, "127.0.0.1", p.listener.Port()));
        results.push_back(p.client.Listen("127.0.0.1", 0, 1));
        results.push_back(p.client.SendRaw(&byte, 1));
        results.push_back(p.client.GetPeerInfo(nullptr, nullptr));
        results.push_back(p.client.GetHostInfo(nullptr, nullptr));
        Recorder fresh;
        results.push_back(p.listener.Accept(&fresh));
        p.client.Close();  // no result; must do nothing
        activated = p.client.IsActivated();
        clients = p.listener.GetClientCount();
    });
    other.join();
    for (int rc : results) EXPECT_EQ(rc, DICOM_RESULT_BAD_PARAMETER);
    // The queries have no error code to return, so on a foreign thread they answer 0, as for an
    // idle object. That answer says nothing about the real state.
    EXPECT_EQ(activated, 0u);
    EXPECT_EQ(clients, 0u);
    // Back on the owning thread, the connection is still open, still listed and still able to
    // send, so none of the foreign calls had an effect.
    EXPECT_TRUE(p.client.IsConnected());
    EXPECT_EQ(p.listener.GetClientCount(), 1u);
    ASSERT_EQ(p.client.Send(Pdu(DICOM_PDU_RELEASE_RQ, 4)), 0);
    ASSERT_TRUE(PumpUntil([&] { return !p.server->received.empty(); }));
}

TEST_F(Transport, EachThreadDrivesItsOwnObjects) {
    struct Outcome {
        bool ok = false;
        uint64_t loop = 0;
        std::vector<std::thread::id> callbackThreads;
    };
    // Everything is created, pumped and destroyed inside this function, so all objects belong to
    // the thread that runs it. An early return leaves ok false.
    auto run = [](Outcome &out) {
        Pair p;
        std::thread::id self = std::this_thread::get_id();
        auto note = [&out](Recorder &) { out.callbackThreads.push_back(std::this_thread::get_id()); };
        // These two hooks are set before Open because both events happen while it runs. The server
        // object exists only afterwards, so its hook has to wait.
        p.client.onConnect = note;
        p.listener.onAccept = note;
        if (!p.Open()) return;
        p.server->onReceive = note;
        p.client.onSend = note;
        if (p.client.Send(Pdu(DICOM_PDU_DATA_TF, 5000)) != 0) return;
        if (!PumpUntil([&] { return !p.server->received.empty() && !p.client.sent.empty(); })) return;
        out.loop = VDicomNet::GetEventLoop();
        // Four notes are expected, one each for connect, accept, receive and send. Fewer mean a
        // lost callback, more a repeated one.
        out.ok = p.server->received[0].bytes == Pdu(DICOM_PDU_DATA_TF, 5000) && out.callbackThreads.size() == 4;
        for (auto id : out.callbackThreads) out.ok = out.ok && id == self;
    };
    Outcome a, b;
    std::thread ta(run, std::ref(a)), tb(run, std::ref(b));
    ta.join();
    tb.join();
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(b.ok);
    EXPECT_NE(a.loop, b.loop);
    EXPECT_NE(a.loop, VDicomNet::GetEventLoop());
    // Their loops ended with their threads.
    EXPECT_EQ(VDicomNet::WakeEventLoop(a.loop), 0u);
}

}  // namespace
