// TLS between our objects and against OpenSSL's own peer: handshakes both
// ways, PDUs and large data sets over many records, verification failures,
// plain peers on either side, a peer that never finishes its handshake,
// malformed hellos, a renegotiation, and every way of closing.
#include <gtest/gtest.h>

#include <csignal>

#include "net_dimse/dimse_support.h"
#include "net_tls/tls_support.h"

namespace {

using namespace tlstest;
using nettest::Pdu;

class TlsLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(VDicomNet::StartUp(), 0);
        ASSERT_TRUE(Certificates::Get().ok);
        // A write into a closed socket must not raise SIGPIPE: with the
        // default action the test program would end here.
        signal(SIGPIPE, SIG_DFL);
    }
};

// A TLS listener and a TLS client of ours.
struct TlsPair {
    TlsRecorder listener;
    TlsRecorder client;
    bool Listen(const char *serverName = "server", const char *serverCa = nullptr) {
        listener.childName = serverName;
        listener.childCa = serverCa;
        return MakeTls(listener, nullptr, nullptr) == 0 && listener.Listen("127.0.0.1", 0, 5) == 0;
    }
    bool Start(const char *clientName, const char *clientCa) {
        return MakeTls(client, clientName, clientCa) == 0 &&
               client.Connect(nullptr, 0, "127.0.0.1", listener.Port()) == 0;
    }
    TlsRecorder *Server() { return listener.Child(); }
    bool BothReady() {
        return PumpUntil([&] { return !client.ready.empty() && Server() && !Server()->ready.empty(); });
    }
};

TEST_F(TlsLink, HandshakeWithVerificationBothWaysCarriesPdus) {
    TlsPair p;
    ASSERT_TRUE(p.Listen("server", "ca.pem"));
    // Queued before the handshake: it waits and then drains.
    std::vector<unsigned char> early = Pdu(DICOM_PDU_ASSOCIATE_RQ, 300, 1);
    p.client.onConnect = [&](nettest::Recorder &r) { EXPECT_EQ(r.Send(early), 0); };
    ASSERT_TRUE(p.Start("client", "ca.pem"));
    ASSERT_TRUE(p.BothReady());
    EXPECT_EQ(p.client.ready[0], 0u);
    EXPECT_EQ(p.Server()->ready[0], 0u);
    for (TlsRecorder *side : {&p.client, p.Server()}) {
        EXPECT_EQ(side->GetTLSStatus(), DICOM_TLS_STATUS_SECURE);
        EXPECT_EQ(side->GetIsSecureConnected(), 1u);
        EXPECT_EQ(side->GetVerifyResultTLS(), X509_V_OK);
        EXPECT_STREQ(side->GetProtocolTLS(), "TLSv1.3");
        EXPECT_STRNE(side->GetCipherNameTLS(), "");
        EXPECT_EQ(side->GetCiphersuiteTLS(), 0u);
    }
    ASSERT_TRUE(PumpUntil([&] { return !p.Server()->received.empty(); }));
    EXPECT_EQ(p.Server()->received[0].bytes, early);

    // Large units over many records, both ways, in order.
    std::vector<std::vector<unsigned char>> units;
    for (uint32_t size : {0u, 1u, 16378u, 16379u, 100000u, 4u << 20})
        units.push_back(Pdu(DICOM_PDU_DATA_TF, size, static_cast<unsigned char>(size)));
    for (const auto &u : units) ASSERT_EQ(p.client.Send(u), 0);
    for (const auto &u : units) ASSERT_EQ(p.Server()->Send(u), 0);
    ASSERT_TRUE(PumpUntil([&] {
        return p.Server()->received.size() == units.size() + 1 && p.client.received.size() == units.size();
    }, 20000));
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(p.Server()->received[i + 1].bytes, units[i]) << i;
        EXPECT_EQ(p.client.received[i].bytes, units[i]) << i;
    }
    EXPECT_EQ(p.client.GetQueueSend(), 0u);
    EXPECT_TRUE(p.client.Errors().empty());
    EXPECT_TRUE(p.Server()->Errors().empty());

    // An orderly close (close_notify) reaches the listener as a close.
    p.client.Close();
    ASSERT_TRUE(PumpUntil([&] { return !p.listener.closes.empty(); }));
    EXPECT_EQ(p.listener.closes[0].second, p.Server());
}

// Each failure of verification fails the handshake on both sides with a
// reason, and the listener serves the next client.
TEST_F(TlsLink, VerificationFailuresEndTheHandshakeAndTheListenerGoesOn) {
    // In TLS 1.3 the client has finished its part when the server judges
    // the client's certificate: it learns of the refusal by the alert that
    // follows, and the link ends.
    struct Case {
        const char *name;
        const char *serverName, *serverCa, *clientName, *clientCa;
        int clientAlert;  // the alert the client reports for its own refusal; 0: the server refuses
    } cases[] = {
        {"server signed by another CA", "server", nullptr, nullptr, "other-ca.pem", NET_ERROR_TLS_UNKNOWN_CA},
        {"expired server certificate", "expired", nullptr, nullptr, "ca.pem", NET_ERROR_TLS_CERTIFICATE_EXPIRED},
        {"client certificate required and missing", "server", "ca.pem", nullptr, "ca.pem", 0},
        {"client certificate from another CA", "server", "other-ca.pem", "client", "ca.pem", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TlsPair p;
        ASSERT_TRUE(p.Listen(c.serverName, c.serverCa));
        ASSERT_TRUE(p.Start(c.clientName, c.clientCa));
        ASSERT_TRUE(PumpUntil([&] { return !p.client.ready.empty() && p.Server() && !p.Server()->ready.empty(); }));
        EXPECT_NE(p.Server()->ready[0], 0u);
        if (c.clientAlert) {
            EXPECT_NE(p.client.ready[0], 0u);
            EXPECT_EQ(p.client.ready[0], uint32_t(c.clientAlert));
            std::vector<int> errors = p.client.Errors();
            EXPECT_NE(std::find(errors.begin(), errors.end(), c.clientAlert), errors.end());
            EXPECT_NE(p.client.GetVerifyResultTLS(), X509_V_OK);
            EXPECT_STRNE(p.client.GetVerifyResultTextTLS(), "");
            // The failed link ends as a close that carries the reason.
            ASSERT_EQ(p.client.closes.size(), 1u);
            EXPECT_EQ(p.client.closes[0].first, c.clientAlert);
        } else {
            EXPECT_TRUE(PumpUntil([&] { return !p.client.Errors().empty(); }));
        }
        // The default closes a failed connection; the peer sees its end.
        EXPECT_TRUE(PumpUntil([&] { return !p.client.IsActivated() && !p.Server()->IsActivated(); }));

        // The next client, a good one, is served.
        TlsRecorder next;
        ASSERT_EQ(MakeTls(next, "client", "ca.pem"), 0);
        p.listener.childName = "server";
        p.listener.childCa = "ca.pem";
        ASSERT_EQ(next.Connect(nullptr, 0, "127.0.0.1", p.listener.Port()), 0);
        ASSERT_TRUE(PumpUntil([&] { return !next.ready.empty() && p.listener.Child(1) && !p.listener.Child(1)->ready.empty(); }));
        EXPECT_EQ(next.ready[0], 0u);
    }
}

// A client of ours trusts nothing it was not given: without a CA file it
// does not verify, with one it does.
TEST_F(TlsLink, ClientWithoutCAFileDoesNotVerify) {
    TlsPair p;
    ASSERT_TRUE(p.Listen("expired", nullptr));
    ASSERT_TRUE(p.Start(nullptr, nullptr));
    ASSERT_TRUE(p.BothReady());
    EXPECT_EQ(p.client.ready[0], 0u);
    // SetVerifyTLS asks for it on a running object's next connections.
    TlsRecorder strict;
    ASSERT_EQ(MakeTls(strict, nullptr, nullptr), 0);
    ASSERT_EQ(strict.SetVerifyTLS(DICOM_TLS_VERIFY_PEER, nullptr), 0u);
    EXPECT_EQ(strict.SetVerifyTLS(8, nullptr), unsigned(NET_ERROR_TLS_VERIFY_MODE));
    ASSERT_EQ(strict.Connect(nullptr, 0, "127.0.0.1", p.listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !strict.ready.empty(); }));
    EXPECT_NE(strict.ready[0], 0u);
    // A verification callback of the application decides instead.
    static int calls;
    calls = 0;
    TlsRecorder lenient;
    ASSERT_EQ(MakeTls(lenient, nullptr, "ca.pem"), 0);
    ASSERT_EQ(lenient.SetVerifyTLS(DICOM_TLS_VERIFY_PEER, [](int, void *) { ++calls; return 1; }), 0u);
    ASSERT_EQ(lenient.Connect(nullptr, 0, "127.0.0.1", p.listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !lenient.ready.empty(); }));
    EXPECT_EQ(lenient.ready[0], 0u);
    EXPECT_GT(calls, 0);
}

// Plain TCP on one side, TLS on the other: both fail cleanly.
TEST_F(TlsLink, PlainPeersOnEitherSide) {
    // A plain DICOM client to our TLS listener.
    TlsRecorder listener;
    ASSERT_EQ(MakeTls(listener, nullptr, nullptr), 0);
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    int raw = nettest::RawConnect(listener.Port());
    ASSERT_GE(raw, 0);
    std::vector<unsigned char> rq = Pdu(DICOM_PDU_ASSOCIATE_RQ, 68);
    ASSERT_TRUE(nettest::WriteAll(raw, rq.data(), rq.size()));
    ASSERT_TRUE(PumpUntil([&] { return listener.Child() && !listener.Child()->ready.empty(); }));
    EXPECT_NE(listener.Child()->ready[0], 0u);
    EXPECT_TRUE(nettest::RawSeesEnd(raw));
    close(raw);
    EXPECT_TRUE(listener.Child()->received.empty() || listener.Child()->received[0].type == 0);

    // Our TLS client to a plain listener of ours, which sees a PDU of an
    // unknown type (the ClientHello's record) and aborts.
    nettest::Recorder plain;
    ASSERT_EQ(plain.Listen("127.0.0.1", 0, 5), 0);
    TlsRecorder client;
    ASSERT_EQ(MakeTls(client, nullptr, nullptr), 0);
    ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", plain.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !client.ready.empty(); }));
    EXPECT_NE(client.ready[0], 0u);
    ASSERT_TRUE(PumpUntil([&] { return !plain.accepted.empty() && !plain.accepted[0]->received.empty(); }));
    EXPECT_EQ(plain.accepted[0]->received[0].error, NET_ERROR_PDU_ITEM);

    // The TLS listener still serves a TLS client.
    TlsRecorder good;
    ASSERT_EQ(MakeTls(good, nullptr, nullptr), 0);
    ASSERT_EQ(good.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !good.ready.empty(); }));
    EXPECT_EQ(good.ready[0], 0u);
}

// A peer that connects and says nothing is dropped after the time-out.
TEST_F(TlsLink, HandshakeTimeOut) {
    TlsRecorder listener;
    ASSERT_EQ(MakeTls(listener, nullptr, nullptr), 0);
    listener.childTimeout = 150;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    int raw = nettest::RawConnect(listener.Port());
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.Child() && !listener.Child()->ready.empty(); }, 3000));
    EXPECT_EQ(listener.Child()->ready[0], uint32_t(NET_ERROR_TIMEDOUT));
    EXPECT_FALSE(listener.Child()->IsActivated());
    EXPECT_TRUE(nettest::RawSeesEnd(raw));
    close(raw);
    // A completed handshake is not timed out afterwards.
    TlsPair p;
    p.listener.childTimeout = 150;
    ASSERT_TRUE(p.Listen());
    ASSERT_TRUE(p.Start(nullptr, nullptr));
    ASSERT_TRUE(p.BothReady());
    nettest::PumpFor(300);
    EXPECT_EQ(p.Server()->ready.size(), 1u);
    EXPECT_TRUE(p.Server()->IsConnected());
}

// Malformed first records: none crashes the listener or holds it up.
TEST_F(TlsLink, MalformedClientHellos) {
    TlsRecorder listener;
    ASSERT_EQ(MakeTls(listener, nullptr, nullptr), 0);
    listener.childTimeout = 300;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    const std::vector<std::vector<unsigned char>> hellos = {
        {0x16},                                                    // a record header cut short
        {0x16, 0x03, 0x01, 0xFF, 0xFF},                            // a record longer than allowed
        {0x16, 0x03, 0x01, 0x00, 0x04, 0x01, 0x00, 0x00, 0xFF},    // a hello longer than its record
        {0x16, 0x03, 0x01, 0x00, 0x00},                            // an empty record
        {0x17, 0x03, 0x03, 0x00, 0x05, 1, 2, 3, 4, 5},             // data before any handshake
        {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28},                // a fatal alert first
        {0x80, 0x2E, 0x01, 0x00, 0x02, 0x00, 0x15, 0x00, 0x00},    // an SSLv2 hello
        {0x16, 0x03, 0x03, 0x00, 0x2F, 0x01, 0x00, 0x00, 0x2B, 0x03, 0x03},  // a hello cut short, then silence
    };
    for (size_t i = 0; i < hellos.size(); ++i) {
        SCOPED_TRACE(i);
        int raw = nettest::RawConnect(listener.Port());
        ASSERT_GE(raw, 0);
        ASSERT_TRUE(nettest::WriteAll(raw, hellos[i].data(), hellos[i].size()));
        // Meanwhile a good client is served.
        TlsRecorder good;
        ASSERT_EQ(MakeTls(good, nullptr, nullptr), 0);
        ASSERT_EQ(good.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
        ASSERT_TRUE(PumpUntil([&] { return !good.ready.empty(); }));
        EXPECT_EQ(good.ready[0], 0u);
        EXPECT_TRUE(nettest::RawSeesEnd(raw));
        close(raw);
    }
}

// A renegotiation asked in the middle of a TLS 1.2 link is refused with
// the alert no_renegotiation, and the link carries on.
TEST_F(TlsLink, RenegotiationIsRefused) {
    TlsRecorder listener;
    ASSERT_EQ(MakeTls(listener, nullptr, nullptr), 0);
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    RawTls peer;
    SSL_CTX_set_max_proto_version(peer.ctx, TLS1_2_VERSION);
    ASSERT_TRUE(peer.Connect(listener.Port()));
    ASSERT_TRUE(PumpUntil([&] { return listener.Child() && !listener.Child()->ready.empty(); }));
    ASSERT_EQ(SSL_renegotiate(peer.ssl), 1);
    ASSERT_TRUE(PumpUntil([&] {
        SSL_do_handshake(peer.ssl);
        auto errors = listener.Child()->Errors();
        return std::find(errors.begin(), errors.end(), NET_ERROR_TLS_NO_RENEGOTIATION) != errors.end();
    }));
    // The refusal is a warning: our side keeps the link.
    EXPECT_EQ(listener.Child()->GetTLSStatus(), DICOM_TLS_STATUS_SECURE);
}

// Bytes OpenSSL already holds are read without waiting for the socket, and
// the end of a link is a close between PDUs, an error within one.
TEST_F(TlsLink, HeldRecordsAndTheEndOfTheLink) {
    struct Case {
        const char *name;
        bool notify;      // close_notify before the socket ends
        size_t cut;       // bytes of the last unit sent (its whole size: none missing)
    } cases[] = {{"orderly, between PDUs", true, 0}, {"socket only, between PDUs", false, 0},
                 {"orderly, within a PDU", true, 20}, {"socket only, within a PDU", false, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TlsRecorder listener;
        ASSERT_EQ(MakeTls(listener, nullptr, nullptr), 0);
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
        RawTls peer;
        ASSERT_TRUE(peer.Connect(listener.Port()));
        ASSERT_TRUE(PumpUntil([&] { return listener.Child() && !listener.Child()->ready.empty(); }));
        // Three PDUs in one record: the second and third come from OpenSSL's
        // buffer, which no socket readiness announces.
        std::vector<unsigned char> one = Pdu(DICOM_PDU_DATA_TF, 10, 1), two = Pdu(DICOM_PDU_DATA_TF, 11, 2),
                                   three = Pdu(DICOM_PDU_DATA_TF, 12, 3);
        std::vector<unsigned char> record = one, four = Pdu(DICOM_PDU_DATA_TF, 100, 4);
        record.insert(record.end(), two.begin(), two.end());
        record.insert(record.end(), three.begin(), three.end());
        if (c.cut) record.insert(record.end(), four.begin(), four.begin() + static_cast<long>(c.cut));
        ASSERT_TRUE(peer.Write(record));
        ASSERT_TRUE(PumpUntil([&] { return listener.Child()->received.size() >= 3; }));
        if (c.notify) SSL_shutdown(peer.ssl);
        close(peer.fd);
        peer.fd = -1;
        ASSERT_TRUE(PumpUntil([&] { return !listener.closes.empty(); }));
        TlsRecorder *server = listener.Child();
        ASSERT_GE(server->received.size(), 3u);
        EXPECT_EQ(server->received[0].bytes, one);
        EXPECT_EQ(server->received[1].bytes, two);
        EXPECT_EQ(server->received[2].bytes, three);
        std::vector<int> errors = server->Errors();
        if (c.cut)
            EXPECT_EQ(errors, std::vector<int>{NET_ERROR_CONNABORTED});
        else
            EXPECT_TRUE(errors.empty()) << errors.size() << " first " << (errors.empty() ? 0 : errors[0]);
    }
}

// Closing or destroying either side in each state of the link.
TEST_F(TlsLink, CloseInEveryState) {
    enum When { kDuringHandshake, kInReadyCallback, kAfterReady, kWhileSending };
    for (When when : {kDuringHandshake, kInReadyCallback, kAfterReady, kWhileSending}) {
        for (bool clientCloses : {true, false}) {
            SCOPED_TRACE(std::to_string(when) + (clientCloses ? " client closes" : " server closes"));
            TlsPair p;
            ASSERT_TRUE(p.Listen());
            if (when == kInReadyCallback) {
                auto closer = [](TlsRecorder &r) { r.Close(); };
                if (clientCloses) p.client.onReady = closer;
            }
            ASSERT_TRUE(p.Start(nullptr, nullptr));
            if (when == kDuringHandshake) {
                if (clientCloses) {
                    ASSERT_TRUE(PumpUntil([&] { return !p.client.connects.empty(); }));
                    p.client.Close();
                } else {
                    ASSERT_TRUE(PumpUntil([&] { return p.Server() != nullptr; }));
                    p.Server()->Close();
                }
            } else if (when == kInReadyCallback && !clientCloses) {
                ASSERT_TRUE(PumpUntil([&] { return p.Server() != nullptr; }));
                p.Server()->onReady = [](TlsRecorder &r) { r.Close(); };
            }
            if (when == kAfterReady || when == kWhileSending) {
                ASSERT_TRUE(p.BothReady());
                TlsRecorder &sender = clientCloses ? *p.Server() : p.client;
                TlsRecorder &closer = clientCloses ? p.client : *p.Server();
                if (when == kWhileSending) {
                    ASSERT_EQ(sender.Send(Pdu(DICOM_PDU_DATA_TF, 8u << 20)), 0);
                }
                nettest::PumpFor(20);
                closer.Close();
            }
            // Both ends come to rest without a crash: the survivor sees its
            // connection gone, or the failed handshake.
            EXPECT_TRUE(PumpUntil([&] {
                bool clientDone = !p.client.IsActivated() || !p.client.closes.empty();
                bool serverDone = p.Server() == nullptr || !p.Server()->IsActivated() || !p.listener.closes.empty();
                return clientDone && serverDone;
            }));
        }
    }
}

// OpenSSL reports alerts from inside its own calls; the application hears
// of them only after, so it may close or destroy the object right there.
TEST_F(TlsLink, AlertCallbackMayCloseOrDestroyTheObject) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "close");
        TlsPair p;
        ASSERT_TRUE(p.Listen("server", nullptr));
        auto *client = new TlsRecorder;
        ASSERT_EQ(MakeTls(*client, nullptr, "other-ca.pem"), 0);
        bool gone = false;
        int alerts = 0;
        client->onReceive = [&](nettest::Recorder &r) {
            ++alerts;
            if (destroy) {
                gone = true;
                delete &r;
            } else {
                r.Close();
            }
        };
        ASSERT_EQ(client->Connect(nullptr, 0, "127.0.0.1", p.listener.Port()), 0);
        ASSERT_TRUE(PumpUntil([&] { return alerts > 0; }));
        nettest::PumpFor(50);
        EXPECT_EQ(alerts, 1);
        if (!gone) {
            EXPECT_FALSE(client->IsActivated());
            delete client;
        }
        EXPECT_TRUE(PumpUntil([&] { return p.Server() && !p.Server()->ready.empty(); }));
    }
}

// A peer that has gone when we send: once its reset answers our first
// record, the next write meets EPIPE, which raises SIGPIPE unless the
// socket is written with MSG_NOSIGNAL (the default action would end this
// program). The failure is reported.
TEST_F(TlsLink, PeerGoneWhileSendingRaisesNoSignal) {
    TlsRecorder listener;
    ASSERT_EQ(MakeTls(listener, nullptr, nullptr), 0);
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    RawTls peer;
    // TLS 1.2: nothing follows the handshake that the peer leaves unread,
    // so its close is an orderly FIN.
    SSL_CTX_set_max_proto_version(peer.ctx, TLS1_2_VERSION);
    ASSERT_TRUE(peer.Connect(listener.Port()));
    ASSERT_TRUE(PumpUntil([&] { return listener.Child() && !listener.Child()->ready.empty(); }));
    nettest::PumpFor(20);
    TlsRecorder *server = listener.Child();
    close(peer.fd);
    peer.fd = -1;
    usleep(20000);  // the FIN arrives: the socket is in CLOSE_WAIT
    ASSERT_EQ(server->Send(Pdu(DICOM_PDU_DATA_TF, 16u << 20)), 0);
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto &sent : server->sent)
            if (sent.error) return true;
        return !listener.closes.empty();
    }));
}

// An object whose context could not be made (SSLv2 asked) has no TLS to
// offer: its connect fails, and so does an accept into it.
TEST_F(TlsLink, ObjectWithoutContext) {
    tagSSL_CTX_CREATE p{};
    p.uStructSize = DICOM_SSL_CTX_CREATE_SIZE;
    p.uFlags = DICOM_TLS_APPLY_METHOD;
    p.uMethod = DICOM_TLS_METHOD_SSLV2;
    nettest::Recorder listener;
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    TlsRecorder client;
    ASSERT_EQ(client.Initialize(nullptr, SECURE_MODE_TLS, &p), 0);
    ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return !client.connects.empty(); }));
    EXPECT_EQ(client.connects[0], NET_ERROR_TLS_FAILED);
    EXPECT_FALSE(client.IsActivated());

    int acceptResult = -1;
    TlsRecorder child;
    ASSERT_EQ(child.Initialize(nullptr, SECURE_MODE_TLS, &p), 0);
    // Accepted by hand into the object without context.
    struct Manual : TlsRecorder {
        TlsRecorder *into = nullptr;
        int *result = nullptr;
        void OnAccept(int) override { *result = Accept(into); }
    } manual;
    manual.into = &child;
    manual.result = &acceptResult;
    ASSERT_EQ(manual.Listen("127.0.0.1", 0, 5), 0);
    int raw = nettest::RawConnect(manual.Port());
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(PumpUntil([&] { return acceptResult != -1; }));
    EXPECT_EQ(acceptResult, NET_ERROR_HANDSHAKE);
    EXPECT_FALSE(child.IsActivated());
    EXPECT_TRUE(nettest::RawSeesEnd(raw));
    close(raw);
}

// The whole upper layer over TLS: an association and a C-STORE of a data
// set of several megabytes between two of our objects.
TEST_F(TlsLink, AssociationAndLargeCStore) {
    dimsetest::Association a;
    ASSERT_EQ(MakeTls(a.listener, nullptr, nullptr), 0);
    a.listener.configureChild = [](dimsetest::Peer &child) { MakeTls(child, "server", "ca.pem"); };
    ASSERT_EQ(MakeTls(a.requester, "client", "ca.pem"), 0);
    ASSERT_TRUE(a.Associate({{1, dimsetest::kSecondaryCapture, dimsetest::kExplicitLittle}}, 65536));
    EXPECT_EQ(a.requester.GetTLSStatus(), DICOM_TLS_STATUS_SECURE);
    VDicomDS data;
    _DICOMELEMENT *name = data.InsertElement(nullptr, 0, 0x00100010, 0, 0, DICOM_APPEND);
    ASSERT_TRUE(name && data.SetStringValue(name, "Secure^Patient", 1));
    std::vector<unsigned char> pixels(6u << 20);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 31 + (i >> 13));
    _DICOMELEMENT *pixel = data.InsertElement(nullptr, 0, 0x7FE00010, DICOM_VR_CODE('O', 'B'), 0, DICOM_APPEND);
    ASSERT_TRUE(pixel);
    ASSERT_TRUE(data.SetBinaryValue(pixel, pixels.data(), static_cast<uint32_t>(pixels.size())));
    std::vector<unsigned char> seen;
    a.Acceptor().onCall = [&](dimsetest::Peer &, const dimsetest::Call &, VDicomDS *d) {
        _DICOMELEMENT *e = d ? d->FindFirstElement(nullptr, 0x7FE00010, 1) : nullptr;
        if (!e) return;
        seen.resize(e->length);
        d->GetBinaryValue(e, seen.data(), e->length);
    };
    ASSERT_EQ(a.requester.SendCStoreRequest(1, 1, dimsetest::kSecondaryCapture, "1.2.3", 0, nullptr, 0, &data), 0);
    ASSERT_TRUE(PumpUntil([&] { return !a.Acceptor().calls.empty() || a.Acceptor().faults; }, 30000));
    EXPECT_EQ(a.Acceptor().patientName, "Secure^Patient");
    EXPECT_TRUE(seen == pixels);
    ASSERT_EQ(a.Acceptor().SendCStoreResponse(1, 1, dimsetest::kSecondaryCapture, "1.2.3", 0), 0);
    ASSERT_TRUE(PumpUntil([&] { return !a.requester.calls.empty(); }));
    ASSERT_EQ(a.requester.SendReleaseRequest(), 0);
    ASSERT_TRUE(PumpUntil([&] { return a.requester.releaseResponses == 1; }));
}

// A PDU our side refuses ends the connection without a plaintext A-ABORT
// inside the TLS stream: the peer sees the link end, not a corrupt record.
TEST_F(TlsLink, RefusedPduLeavesTheStreamIntact) {
    TlsRecorder listener;
    ASSERT_EQ(MakeTls(listener, nullptr, nullptr), 0);
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 5), 0);
    RawTls peer;
    SSL_CTX_set_options(peer.ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    ASSERT_TRUE(peer.Connect(listener.Port()));
    ASSERT_TRUE(PumpUntil([&] { return listener.Child() && !listener.Child()->ready.empty(); }));
    ASSERT_TRUE(peer.Write(Pdu(0x55, 4)));
    int end = 0;
    std::vector<unsigned char> got = peer.Read(10, &end);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(end == SSL_ERROR_ZERO_RETURN || end == SSL_ERROR_SYSCALL) << "SSL error " << end;
    ASSERT_TRUE(listener.Child());
    EXPECT_FALSE(listener.Child()->Errors().empty());
}

}  // namespace
