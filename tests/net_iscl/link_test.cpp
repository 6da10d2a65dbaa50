// Two of our objects over the secure link: negotiation, authentication and
// its failures, messages of many sizes under every algorithm, through
// mode, the message list, closing in each state and the time-out.
#include <gtest/gtest.h>

#include "net/iscl_crypto.h"
#include "tests/net_iscl/iscl_support.h"

namespace {

using namespace iscltest;

// Runs the secure link between library objects, or between one object and a hand-driven socket, on
// the loopback address. A typical test sets Options, brings up a Link, sends units and pumps
// events until the records in the Peer objects show the outcome. Sends and closes are queued
// behind the handshake and behind the message in progress, and several tests pin that order. The
// last part puts a DICOM association on top, where each callback starts the next step. StartUp has
// to succeed before a network object is used.
class IsclLinkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }
};

TEST_F(IsclLinkTest, HandshakeAgreesTheBlockAndAuthenticatesBothEnds) {
    Options server, client;
    // The client keeps the default limit, which is larger, so both ends should settle on the
    // smaller value, 4096.
    server.maxBlock = 4096;
    server.authIndex = 3;
    server.auth = {'S', 'C', 'P'};
    // Deliberately not the server's 3: the client has to follow the slot named in the request, or
    // its key would not match.
    client.authIndex = 5;
    Link link(server, client);
    ASSERT_TRUE(link.Up());
    EXPECT_TRUE(link.client.Secure());
    EXPECT_TRUE(link.server->Secure());
    EXPECT_EQ(link.client.GetCommBlockLengthISCL(), 4096u);
    EXPECT_EQ(link.server->GetCommBlockLengthISCL(), 4096u);
    // The connecting end takes the accepting end's key index; the getter
    // answers it counted from 0.
    EXPECT_EQ(link.client.GetIndexForMutualAuthISCL(), 2u);
    unsigned char buffer[ISCL_AUTH_DATA_MAX];
    uint32_t size = 0;
    // A null buffer asks for the length alone, which comes back in size.
    EXPECT_EQ(link.client.GetPeerAuthDataISCL(nullptr, &size), 0u);
    EXPECT_EQ(size, 3u);
    // Two bytes cannot hold "SCP". The call should fail and still write the needed 3 into size,
    // which the next call then relies on.
    size = 2;
    EXPECT_EQ(link.client.GetPeerAuthDataISCL(buffer, &size), 9u);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(link.client.GetPeerAuthDataISCL(buffer, &size), 0u);
    EXPECT_EQ(std::string(buffer, buffer + size), "SCP");
    size = sizeof buffer;
    ASSERT_EQ(link.server->GetPeerAuthDataISCL(buffer, &size), 0u);
    EXPECT_EQ(std::string(buffer, buffer + size), "VDICOM");
    // Response 1 is checked against the R1 of pass 1: the toy card draws a
    // new challenge on every call, so one more draw would fail the check.
    EXPECT_EQ(link.server->challengeCalls, 1u);
    EXPECT_EQ(link.client.challengeCalls, 1u);
}

struct Algorithms {
    uint32_t encryption, signing;
    bool session;
};

// Inherits the fixture's StartUp and adds the algorithm choice as the parameter.
class IsclMessages : public IsclLinkTest, public ::testing::WithParamInterface<Algorithms> {};

TEST_P(IsclMessages, EveryPduSizeArrivesWholeAndInOrder) {
    Options o;
    o.encryption = GetParam().encryption;
    o.signing = GetParam().signing;
    o.sessionKeys = GetParam().session;
    // Not the default slot, so the receiver has to use the key index sent with the message. Where
    // session is true, session-key mode takes its place.
    o.encryptIndex = 4;
    Link link(o, o);
    ASSERT_TRUE(link.Up());
    std::vector<std::vector<unsigned char>> units;
    // Pdu adds a 6-byte header, so bodies of 1, 2 and 9 bytes make units of 7, 8 and 15, around
    // the cipher's block. 8154 makes 8160, exactly one chunk of the default size, and 8160 makes
    // one that needs a second.
    for (uint32_t body : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 1000u, 8154u, 8160u, 19994u, 70000u})
        units.push_back(Pdu(DICOM_PDU_DATA_TF, body, static_cast<unsigned char>(body)));
    // All queued at once: each waits for the exchange before it.
    for (const auto &u : units) ASSERT_EQ(link.client.Send(u.data(), static_cast<uint32_t>(u.size())), 0);
    // No events have been pumped since the sends, so the list must still hold messages.
    EXPECT_EQ(link.client.IsISCLQueueEmpty(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return link.server->pdus.size() == units.size(); }));
    EXPECT_EQ(link.server->pdus, units);
    EXPECT_TRUE(link.server->receiveErrors.empty());
    EXPECT_EQ(link.server->GetPeerEncryptionISCL(), GetParam().encryption);
    EXPECT_EQ(link.server->GetPeerMACISCL(), GetParam().signing);
    ASSERT_TRUE(PumpUntil([&] { return link.client.sends.size() == units.size(); }));
    for (size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(link.client.sends[i].first, 0);
        // OnSend reports the bytes after encryption: with DES-CBC a 6-byte unit counts as 8 and an
        // 8-byte unit as 16.
        EXPECT_EQ(link.client.sends[i].second,
                  vdicom::detail::iscl::EncryptedSize(GetParam().encryption, units[i].size()));
    }
    EXPECT_EQ(link.client.IsISCLQueueEmpty(), 1u);
    // And the other way.
    auto back = Pdu(DICOM_PDU_DATA_TF, 300, 9);
    // Either end may start an exchange, whichever one connected.
    ASSERT_EQ(link.server->Send(back.data(), static_cast<uint32_t>(back.size())), 0);
    ASSERT_TRUE(PumpUntil([&] { return link.client.pdus.size() == 1; }));
    EXPECT_EQ(link.client.pdus[0], back);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, IsclMessages,
    ::testing::Values(Algorithms{ISCL_ENCRYPTION_DES_CBC, ISCL_SIGNING_MD5, false},
                      Algorithms{ISCL_ENCRYPTION_DES_CBC, ISCL_SIGNING_DES_MAC, false},
                      Algorithms{ISCL_ENCRYPTION_DES_CBC, ISCL_SIGNING_NONE, false},
                      Algorithms{ISCL_ENCRYPTION_NONE, ISCL_SIGNING_MD5, false},
                      Algorithms{ISCL_ENCRYPTION_NONE, ISCL_SIGNING_NONE, false},
                      Algorithms{ISCL_ENCRYPTION_DES_CBC, ISCL_SIGNING_MD5, true},
                      Algorithms{ISCL_ENCRYPTION_NONE, ISCL_SIGNING_DES_MAC, true}));

// Records the packets a peer of ours receives.
class Watcher : public Peer {
public:
    using Peer::Peer;
    std::vector<std::pair<uint32_t, uint32_t>> packets;  // type, data length
    void OnReceivedISCLPacket(uint32_t error, const unsigned char *packet, uint32_t length) override {
        if (packet) packets.emplace_back(vdicom::detail::iscl::Le32(packet + 4), vdicom::detail::iscl::Le32(packet + 8));
        Peer::OnReceivedISCLPacket(error, packet, length);
    }
};

TEST_F(IsclLinkTest, MessagesTravelInChunksOfTheAgreedBlock) {
    Options o;
    RawServer server;
    Peer client(o);
    ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", server.port), 0);
    Raw raw;
    ASSERT_TRUE(server.AcceptInto(raw));
    // The raw end uses key slot 1, the same as the client's default authIndex.
    ASSERT_TRUE(raw.HandshakeAsAcceptor());
    ASSERT_TRUE(PumpUntil([&] { return client.Secure(); }));

    // With the 6-byte header the unit is 20000 bytes. That is a multiple of 8, so padding adds a
    // whole block and the request announces 20008.
    auto pdu = Pdu(DICOM_PDU_DATA_TF, 20000 - 6);
    ASSERT_EQ(client.Send(pdu.data(), static_cast<uint32_t>(pdu.size())), 0);
    iscl::Packet p;
    std::vector<unsigned char> f;
    ASSERT_TRUE(raw.Expect(iscl::kTransmitRequest, p, f));
    iscl::TransmitRequest t;
    ASSERT_TRUE(iscl::ParseTransmitRequest(p, t));
    EXPECT_EQ(t.encryption, ISCL_ENCRYPTION_DES_CBC);
    EXPECT_EQ(t.keyIndex, 1u);
    EXPECT_EQ(t.signing, ISCL_SIGNING_MD5);
    EXPECT_EQ(t.size, 20008u);

    // A second message waits while this exchange is open, and the waiting
    // costs nothing: the queue event is not re-posted in a loop.
    auto second = Pdu(DICOM_PDU_DATA_TF, 10);
    ASSERT_EQ(client.Send(second.data(), static_cast<uint32_t>(second.size())), 0);
    uint32_t dispatched = 0;
    auto end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < end) dispatched += VDicomNet::PumpEvents(20);
    // Pumping 300 ms in waits of 20 ms makes about 15 rounds. A few stray events fit under the
    // limit, while an event posted again and again would go far past it.
    EXPECT_LT(dispatched, 20u);

    // The agreed size goes back as a little-endian word: 0x4E28 is 20008.
    ASSERT_TRUE(raw.Send(iscl::kTransmitResponse, 0, {0x28, 0x4E, 0, 0}));
    std::vector<uint32_t> chunks;
    while (raw.Read(p, f) && p.type == iscl::kChunk) chunks.push_back(p.length);
    // Two full chunks of 8160 leave 20008 - 16320 = 3688. The loop ends on the first packet of
    // another type, so p now holds the MAC packet for the checks below.
    EXPECT_EQ(chunks, (std::vector<uint32_t>{8160, 8160, 3688}));
    EXPECT_EQ(p.type, uint32_t(iscl::kMac));
    EXPECT_EQ(p.length, 24u) << "an MD5 digest travels DES-CBC encrypted";
    ASSERT_TRUE(raw.Expect(iscl::kTransmitRequest, p, f)) << "the waiting message follows";
    ASSERT_TRUE(iscl::ParseTransmitRequest(p, t));
    EXPECT_EQ(t.size, 24u) << "16 bytes encrypt to 24";
    // A close asked for meanwhile waits behind it too.
    client.Close();
    // Close has returned, yet the connection must stay up until the queued message has gone out.
    EXPECT_TRUE(client.IsActivated());
    ASSERT_TRUE(raw.Send(iscl::kTransmitResponse, 0, {24, 0, 0, 0}));
    ASSERT_TRUE(raw.Expect(iscl::kChunk, p, f));
    EXPECT_EQ(p.length, 24u);
    ASSERT_TRUE(raw.Expect(iscl::kMac));
    // The disconnect request may come only after the second message's MAC; here the raw end reads
    // them in that order.
    ASSERT_TRUE(raw.Expect(iscl::kDisconnectRequest));
    ASSERT_TRUE(raw.Send(iscl::kDisconnectResponse, 0));
    ASSERT_TRUE(PumpUntil([&] { return !client.IsActivated(); }));
    EXPECT_EQ(client.GetErrorSecure(), 0u);
    ASSERT_TRUE(PumpUntil([&] { return client.sends.size() == 2; }));
    // Both messages are reported as sent without error, in queue order and with their encrypted
    // sizes.
    EXPECT_EQ(client.sends[0], std::make_pair(0, 20008u));
    EXPECT_EQ(client.sends[1], std::make_pair(0, 24u));
}

TEST_F(IsclLinkTest, WhatIsSentBeforeTheConnectionIsUpWaitsForTheLink) {
    Link link;
    ASSERT_EQ(link.listener.Listen("127.0.0.1", 0, 4), 0);
    ASSERT_EQ(link.client.Connect(nullptr, 0, "127.0.0.1", link.listener.Port()), 0);
    auto pdu = Pdu(DICOM_PDU_DATA_TF, 100);
    // Nothing has been pumped since Connect, so the handshake cannot have happened yet; Send must
    // accept the unit and hold it.
    ASSERT_EQ(link.client.Send(pdu.data(), static_cast<uint32_t>(pdu.size())), 0);
    ASSERT_TRUE(PumpUntil([&] { return !link.listener.accepted.empty() && link.listener.accepted[0]->pdus.size() == 1; }));
    EXPECT_EQ(link.listener.accepted[0]->pdus[0], pdu);
}

TEST_F(IsclLinkTest, DifferentDefaultsAreRefusedAndTheLinkStays) {
    Options server, client;
    // The client still signs with MD5. The handshake does not compare algorithms, so the link
    // comes up and the mismatch shows with the first message.
    server.signing = ISCL_SIGNING_NONE;
    Link link(server, client);
    ASSERT_TRUE(link.Up());
    auto pdu = Pdu(DICOM_PDU_DATA_TF, 10);
    ASSERT_EQ(link.client.Send(pdu.data(), static_cast<uint32_t>(pdu.size())), 0);
    ASSERT_TRUE(PumpUntil([&] { return !link.client.sends.empty() && !link.server->receiveErrors.empty(); }));
    EXPECT_EQ(link.server->receiveErrors[0], ISCL_ERROR_ALGORITHM);
    EXPECT_EQ(link.server->GetErrorSecure(), uint32_t(ISCL_ERROR_ALGORITHM));
    // The sender learns of the refusal as a failed send, while the receiver records the algorithm
    // error itself.
    EXPECT_EQ(link.client.sends[0].first, ISCL_ERROR_STEP);
    EXPECT_TRUE(link.server->pdus.empty());
    EXPECT_TRUE(link.client.Secure());
    EXPECT_TRUE(link.server->Secure());
}

TEST_F(IsclLinkTest, AuthenticationFailuresEndBothSides) {
    struct Case {
        const char *name;
        std::function<void(Options &server, Options &client)> setUp;
        bool serverHooks, clientHooks;
        uint32_t serverError, clientError;  // 0: the side sees the connection end only
    } cases[] = {
        {"client holds other keys", [](Options &, Options &c) { c.authKey = 0xBAD; }, true, true, ISCL_ERROR_HOOK,
         ISCL_ERROR_PEER},
        {"client without hooks", [](Options &, Options &) {}, true, false, ISCL_ERROR_PEER, ISCL_ERROR_HOOK},
        {"server without hooks", [](Options &, Options &) {}, false, true, ISCL_ERROR_HOOK, ISCL_ERROR_STEP},
        {"server without authentication data", [](Options &s, Options &) { s.auth.clear(); }, true, true,
         ISCL_ERROR_LENGTH, 0},
        {"client without authentication data", [](Options &, Options &c) { c.auth.clear(); }, true, true,
         ISCL_ERROR_AUTH_RESPONSE, ISCL_ERROR_LENGTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options serverOptions, clientOptions;
        c.setUp(serverOptions, clientOptions);
        Link link(serverOptions, clientOptions);
        // The client's switch has to be set before Connect, since its handshake runs as soon as
        // events are pumped.
        link.client.hooks = c.clientHooks;
        ASSERT_EQ(link.listener.Listen("127.0.0.1", 0, 4), 0);
        ASSERT_EQ(link.client.Connect(nullptr, 0, "127.0.0.1", link.listener.Port()), 0);
        ASSERT_TRUE(PumpUntil([&] { return !link.listener.accepted.empty(); }));
        Peer *server = link.listener.accepted.back().get();
        // The accepted object exists only now. The wait above stops as soon as it appears, so the
        // switch is set before the handshake reaches a hook.
        server->hooks = c.serverHooks;
        ASSERT_TRUE(PumpUntil([&] { return !server->IsActivated() && !link.client.IsActivated(); }));
        EXPECT_EQ(server->ready, std::vector<uint32_t>{c.serverError});
        // Zero stands for an end that saw the connection close before its handshake had a result,
        // so it must have reported nothing at all.
        if (c.clientError)
            EXPECT_EQ(link.client.ready, std::vector<uint32_t>{c.clientError});
        else
            EXPECT_TRUE(link.client.ready.empty());
        EXPECT_EQ(link.client.GetStatusISCL(), 0u);
        EXPECT_EQ(server->GetErrorSecure(), c.serverError);
    }
}

TEST_F(IsclLinkTest, ThroughModeCarriesPlainData) {
    Link link;
    ASSERT_TRUE(link.Up());
    const unsigned char hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(link.client.SendNonSecureISCL(hello, 5), 0u);
    std::vector<unsigned char> big(100000, 0x5A);
    ASSERT_EQ(link.server->SendNonSecureISCL(big.data(), static_cast<uint32_t>(big.size())), 0u);
    // The 100000 bytes have to arrive as one callback, not in pieces.
    ASSERT_TRUE(PumpUntil([&] { return link.server->through.size() == 1 && link.client.through.size() == 1; }));
    EXPECT_EQ(link.server->through[0], std::vector<unsigned char>(hello, hello + 5));
    EXPECT_EQ(link.client.through[0], big);
    ASSERT_TRUE(PumpUntil([&] { return link.client.throughSent.size() == 1; }));
    EXPECT_EQ(link.client.throughSent[0], 5u);
    EXPECT_EQ(link.client.SendNonSecureISCL(hello, 0), 9u);
    EXPECT_EQ(link.client.SendNonSecureISCL(nullptr, 5), 9u);
    // The limit is at least 100000, as the send above was taken, so this length runs past the end
    // of big. The call has to refuse it before it reads the data.
    EXPECT_EQ(link.client.SendNonSecureISCL(big.data(), ISCL_THROUGH_MAX + 1), 9u);
    // Refused arguments must not bring the link down.
    EXPECT_TRUE(link.client.Secure());
}

TEST_F(IsclLinkTest, CloseWhenSecureDisconnectsInOrder) {
    Link link;
    ASSERT_TRUE(link.Up());
    auto pdu = Pdu(DICOM_PDU_DATA_TF, 30000);
    ASSERT_EQ(link.client.Send(pdu.data(), static_cast<uint32_t>(pdu.size())), 0);
    // The disconnection waits behind the message in the list.
    link.client.Close();
    ASSERT_TRUE(PumpUntil([&] { return !link.client.IsActivated() && !link.server->IsActivated(); }));
    EXPECT_EQ(link.server->pdus.size(), 1u);
    // The close is recorded at the listener that accepted the connection, not at the accepted
    // object.
    EXPECT_EQ(link.listener.closes, std::vector<int>{0}) << "the peer's disconnection is reported as a close";
    EXPECT_EQ(link.client.GetErrorSecure(), 0u);
    EXPECT_EQ(link.client.GetStatusISCL(), 0u);
}

TEST_F(IsclLinkTest, CloseBeforeTheLinkIsSecureOrForcedEndsAtOnce) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        Link link;
        ASSERT_EQ(link.listener.Listen("127.0.0.1", 0, 4), 0);
        ASSERT_EQ(link.client.Connect(nullptr, 0, "127.0.0.1", link.listener.Port()), 0);
        // Variant 0 closes as soon as the server end exists, before the handshake is done; variant
        // 1 forces the close on a link that is already secure.
        if (variant == 0) {
            ASSERT_TRUE(PumpUntil([&] { return !link.listener.accepted.empty(); }));
            link.client.Close();
        } else {
            ASSERT_TRUE(PumpUntil([&] { return link.client.Secure(); }));
            EXPECT_EQ(link.client.CloseForced(1), 0);
        }
        // No events are pumped after the close, so the end must be down when the call returns. An
        // orderly disconnect would still be waiting for the peer's response.
        EXPECT_FALSE(link.client.IsActivated());
        ASSERT_TRUE(PumpUntil([&] { return !link.listener.accepted.back()->IsActivated(); }));
        EXPECT_EQ(link.listener.closes.size(), 1u);
    }
}

TEST_F(IsclLinkTest, APeerThatStopsMidHandshakeTimesOut) {
    Options server;
    // Short for the accepting end only; the client keeps 5000 ms, so the later good connection is
    // not hurried on its side.
    server.handshakeMs = 150;
    Link link(server, {});
    ASSERT_EQ(link.listener.Listen("127.0.0.1", 0, 4), 0);
    Raw silent;
    ASSERT_TRUE(RawClient(silent, link.listener.Port()));
    // The accepting end speaks first. The raw peer reads this packet and then stays silent, which
    // leaves the handshake open until the limit passes.
    ASSERT_TRUE(silent.Expect(iscl::kCheckRequest));
    ASSERT_TRUE(silent.SeesEnd());
    ASSERT_EQ(link.listener.accepted.size(), 1u);
    EXPECT_EQ(link.listener.accepted[0]->ready, std::vector<uint32_t>{NET_ERROR_TIMEDOUT});
    // The listener serves the next peer.
    ASSERT_EQ(link.client.Connect(nullptr, 0, "127.0.0.1", link.listener.Port()), 0);
    ASSERT_TRUE(PumpUntil([&] { return link.client.Secure(); }));
    // A secure link is not timed out.
    PumpFor(300);
    // The 300 ms of pumping is twice the server's handshake limit, so a timer left running after
    // success would have ended the link.
    EXPECT_TRUE(link.client.Secure());
}

TEST_F(IsclLinkTest, SettersCheckTheirArguments) {
    Peer p;
    EXPECT_EQ(p.SetMaxCommBlockLengthISCL(100), 9u);
    EXPECT_EQ(p.SetMaxCommBlockLengthISCL(168), 0u);
    EXPECT_EQ(p.SetMaxMessageLengthISCL(5), 0u);
    EXPECT_EQ(p.SetMutualAuthAlgISCL(1), 9u);
    EXPECT_EQ(p.SetMutualAuthAlgISCL(0), 0u);
    EXPECT_EQ(p.SetDefaultEncryptionISCL(0x1313), 9u);
    EXPECT_EQ(p.SetDefaultSigningISCL(0x1234), 9u);
    EXPECT_EQ(p.SetAuthDataISCL(nullptr, 4), 9u);
    // One byte more than is accepted: lengths 1 to 128 are the valid range, tested here with 0,
    // 128 and 129.
    std::vector<unsigned char> data(129, 'a');
    EXPECT_EQ(p.SetAuthDataISCL(data.data(), 0), 9u);
    EXPECT_EQ(p.SetAuthDataISCL(data.data(), 129), 9u);
    EXPECT_EQ(p.SetAuthDataISCL(data.data(), 128), 0u);
    // Slots run from 1 to 8, so 0 and 9 are the nearest values outside.
    for (uint32_t bad : {0u, 9u}) {
        EXPECT_EQ(p.SetMutualAuthKeyISCL(bad, 1), 9u);
        EXPECT_EQ(p.SetEncryptKeyISCL(bad, 1), 9u);
        EXPECT_EQ(p.SetIndexForMutualAuthISCL(bad), 9u);
        EXPECT_EQ(p.SetIndexForEncryptISCL(bad), 9u);
    }
    EXPECT_EQ(p.SetIndexForMutualAuthISCL(3), 0u);
    // Setters count slots from 1 and getters from 0, so 3 reads back as 2.
    EXPECT_EQ(p.GetIndexForMutualAuthISCL(), 2u);
    EXPECT_EQ(p.SetIndexForEncryptISCL(8), 0u);
    EXPECT_EQ(p.GetIndexForEncryptISCL(), 7u);
    EXPECT_EQ(p.SetIndexForEncryptISCL(16), 0u);
    // The session-key value reads back unchanged, not less one as the ordinary slots do.
    EXPECT_EQ(p.GetIndexForEncryptISCL(), 16u);
    EXPECT_EQ(p.SetIndexForEncryptISCL(2), 0u);
    EXPECT_EQ(p.GetIndexForEncryptISCL(), 16u) << "session-key mode stays on";
    EXPECT_EQ(p.GetStatusISCL(), 0u);
    EXPECT_EQ(p.IsISCLQueueEmpty(), 1u);
    EXPECT_EQ(p.GetPeerRequestedMessageLengthISCL(), 0u);
    unsigned char byte = 1;
    EXPECT_EQ(p.SendNonSecureISCL(&byte, 1), uint32_t(NET_ERROR_NOTCONN));

    VDicomNet plain;
    EXPECT_EQ(plain.GetSecureMode(), SECURE_MODE_NONE);
    // An object not made for ISCL answers 69 to these calls, getters included, so a caller must
    // tell that value apart from an index or a status.
    EXPECT_EQ(plain.SetMaxCommBlockLengthISCL(8160), 69u);
    EXPECT_EQ(plain.GetStatusISCL(), 69u);
    EXPECT_EQ(plain.SendNonSecureISCL(&byte, 1), 69u);
    EXPECT_EQ(plain.GetIndexForEncryptISCL(), 69u);
    EXPECT_EQ(plain.GetErrorSecure(), 0u);
    EXPECT_EQ(V_DicomSetIndexForEncryptISCL(&plain, 1), 69u);
    VDicomNet iscl(nullptr, SECURE_MODE_ISCL);
    EXPECT_EQ(iscl.GetSecureMode(), SECURE_MODE_ISCL);
    // The C functions should act on the object just as the methods do, with the same shift from 4
    // to 3.
    EXPECT_EQ(V_DicomSetIndexForMutualAuthISCL(&iscl, 4), 0u);
    EXPECT_EQ(V_DicomGetIndexForMutualAuthISCL(&iscl), 3u);
}

TEST_F(IsclLinkTest, TheSignerFallsBackToMd5ForAnUnknownAlgorithm) {
    Options o;
    Link link(o, o);
    // Done before the link starts. The server accepts MD5 by default, so the unit's arrival shows
    // that the request named MD5 although an unknown value was offered.
    link.client.SetDefaultSigningISCL(0x7777);
    ASSERT_TRUE(link.Up());
    auto pdu = Pdu(DICOM_PDU_DATA_TF, 10);
    ASSERT_EQ(link.client.Send(pdu.data(), static_cast<uint32_t>(pdu.size())), 0);
    ASSERT_TRUE(PumpUntil([&] { return link.server->pdus.size() == 1; }));
    EXPECT_EQ(link.server->GetPeerMACISCL(), ISCL_SIGNING_MD5);
}

TEST_F(IsclLinkTest, ACopyKeepsTheSettingsNotTheLink) {
    Options o;
    o.authIndex = 6;
    Peer original(o);
    Peer copy;
    // The cast picks the base class assignment. Peer itself holds unique_ptr connections, which
    // cannot be copied, so its own records stay out of this.
    static_cast<VDicomNet &>(copy) = original;
    EXPECT_EQ(copy.GetIndexForMutualAuthISCL(), 5u);
    EXPECT_EQ(copy.GetStatusISCL(), 0u);
}

}  // namespace

namespace {

using namespace iscltest;

constexpr const char *kVerification = "1.2.840.10008.1.1";
constexpr const char *kImplicit = "1.2.840.10008.1.2";

// A C-ECHO service user and provider of the upper layer, over the link.
class EchoEnd : public Peer {
public:
    // Capture off hands received units to the upper layer; without that the association callbacks
    // below would not run.
    explicit EchoEnd(const Options &o) : Peer(o) { capturePdus = false; }
    // Starts at a value other than the expected 0, so a missing echo response cannot pass for
    // success.
    unsigned short status = 0xFFFF;
    bool released = false, echoed = false;
    std::vector<std::unique_ptr<EchoEnd>> sessions;

    void OnConnect(int error) override {
        if (error) return;
        // Queued before the link is secure: it waits for the handshake.
        VDicomAssociate request(1);
        request.SetCalling("ISCL-SCU");
        request.SetCalled("ISCL-SCP");
        request.AddPresentation(1, 0, kVerification);
        request.AddTransfer(1, kImplicit);
        // The context proposed here has id 1, and the echo request goes out on that same id once
        // the association is accepted.
        SendAssociateRequest(&request);
    }
    void OnAccept(int) override {
        // Overridden because the session must be an EchoEnd too; the base version would make a
        // plain Peer that answers no association. The listener's own options, saved by Configure,
        // are used again.
        auto s = std::make_unique<EchoEnd>(options);
        if (Accept(s.get()) == 0) sessions.push_back(std::move(s));
    }
    void OnReceiveAssociateRequest(VDicomAssociate *request) override { AcceptEveryContext(*this, request); }
    void OnReceiveAssociateAccept(VDicomAssociate *) override { SendCEchoRequest(1, 7, kVerification); }
    void OnReceiveCEchoRequest(unsigned char id, unsigned short messageId, const char *sopClass) override {
        echoed = true;
        // The response repeats the request's context and message id, which is how the requester
        // matches the two.
        SendCEchoResponse(id, messageId, sopClass, 0);
    }
    void OnReceiveCEchoResponse(unsigned char, unsigned short, const char *, unsigned short s) override {
        status = s;
        // The response starts the release, and the release response in turn starts the close, so
        // the client walks through the whole association without help from the test.
        SendReleaseRequest();
    }
    void OnReceiveReleaseRequest() override { SendReleaseResponse(); }
    void OnReceiveReleaseResponse() override {
        released = true;
        Close();
    }
};

TEST(IsclAssociation, CEchoOverTheLink) {
    ASSERT_EQ(VDicomNet::StartUp(), 0);
    for (bool session : {false, true}) {
        SCOPED_TRACE(session);
        Options o;
        o.signing = ISCL_SIGNING_DES_MAC;
        o.sessionKeys = session;
        EchoEnd listener(o), client(o);
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 4), 0);
        ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", listener.Port()), 0);
        // Both conditions are needed: released is set before Close, and the link's own disconnect
        // still has to finish afterwards.
        ASSERT_TRUE(PumpUntil([&] { return client.released && !client.IsActivated(); }));
        EXPECT_EQ(client.status, 0);
        ASSERT_EQ(listener.sessions.size(), 1u);
        EXPECT_TRUE(listener.sessions[0]->echoed);
        // The server end goes down through the client's disconnect, so it may need more pumping
        // than the client did.
        ASSERT_TRUE(PumpUntil([&] { return !listener.sessions[0]->IsActivated(); }));
        EXPECT_EQ(client.GetErrorSecure(), 0u);
    }
}

}  // namespace
