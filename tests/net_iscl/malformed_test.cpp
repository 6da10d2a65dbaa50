// Malformed and out-of-order packets from a peer written by hand, against
// our listener (the accepting end) and our client (the connecting end).
// Each case must fail cleanly with its code, read nothing out of bounds
// (the suite runs under ASan), and leave the listener serving the next.
#include <gtest/gtest.h>

#include "net/iscl_crypto.h"
#include "tests/net_iscl/iscl_support.h"

namespace {

using namespace iscltest;
using iscl::Words64;

// Wraps the library's appending writer so that one number can serve as a whole packet body or be
// joined to others; the low byte comes first, so 16 gives 10 00 00 00 in hex.
std::vector<uint8_t> Le32Bytes(uint32_t v) {
    std::vector<uint8_t> out;
    iscl::PutLe32(out, v);
    return out;
}

// The braces fill the request's fields in wire order: encryption, key index, signing, size. The
// size is that of the sealed body, not of the PDU inside it, so callers that want a valid request
// pass the encrypted length.
std::vector<uint8_t> Request(uint32_t keyIndex, uint32_t size, uint32_t signing = ISCL_SIGNING_MD5) {
    return iscl::TransmitRequestData({ISCL_ENCRYPTION_DES_CBC, keyIndex, signing, size});
}

// One message as a peer sends it with fixed key 1 (the listener's), split
// into its sealed body and its sealed MD5 signature.
struct Sealed {
    std::vector<uint8_t> body, mac;
};
// The signature is taken over the plain PDU, not over the encrypted body, and is then encrypted on
// its own under the same key. A case that wants a bad PDU with a good signature must therefore
// change the PDU before calling this.
Sealed Seal(const std::vector<uint8_t> &pdu) {
    Sealed s;
    std::vector<uint8_t> digest;
    iscl::Encrypt(ISCL_ENCRYPTION_DES_CBC, kEncryptKey + 1, pdu.data(), pdu.size(), s.body);
    iscl::Sign(ISCL_SIGNING_MD5, kEncryptKey + 1, pdu.data(), pdu.size(), digest);
    iscl::Encrypt(ISCL_ENCRYPTION_DES_CBC, kEncryptKey + 1, digest.data(), digest.size(), s.mac);
    return s;
}

// Sends a transmission request for the message and its chunks, after the
// receiver's answer.
bool SendBody(Raw &raw, const Sealed &s) {
    if (!raw.Send(iscl::kTransmitRequest, 0, Request(1, static_cast<uint32_t>(s.body.size())))) return false;
    iscl::Packet p;
    std::vector<unsigned char> f;
    // A nonzero status means the listener turned the request down, so no chunk is sent and the
    // calling case fails.
    if (!raw.Expect(iscl::kTransmitResponse, p, f) || p.status) return false;
    return raw.Send(iscl::kChunk, 0, s.body);
}

struct Case {
    const char *name;
    bool handshakeFirst;  // the raw peer authenticates before the fault
    // Returns false when a step of the script itself fails, such as an expected packet that
    // doesn't come. The listener's reaction to the fault is judged by the test and not here.
    std::function<bool(Raw &)> fault;
    // Compared exactly, so a case that ends the connection for a different reason than the
    // intended one still fails.
    uint32_t error;  // the listener's last error afterwards (0: none)
    bool linkStays;  // the connection survives the fault
};

// First of three helpers that build on each other: line check, then authentication data, then pass
// 1. Each takes the listener one step further, so that a fault meets the state it is meant for.
bool AfterCheck(Raw &raw) {
    return raw.Expect(iscl::kCheckRequest) && raw.Send(iscl::kCheckResponse, 0, iscl::CheckData(8160));
}
// The authentication data is a parameter so that the length cases can send 0 or 129 bytes at the
// very point where the default single byte is accepted.
bool AfterAuth(Raw &raw, const std::vector<uint8_t> &auth = {'R'}) {
    return AfterCheck(raw) && raw.Expect(iscl::kAuthRequest) && raw.Send(iscl::kAuthResponse, 0, auth);
}
// Leaves the listener waiting for pass 2 and hands back the number it sent in pass 1, read low
// byte first.
bool AfterPass1(Raw &raw, uint64_t *r1) {
    iscl::Packet p;
    std::vector<unsigned char> f;
    if (!AfterAuth(raw) || !raw.Expect(iscl::kPass1, p, f)) return false;
    *r1 = iscl::Le64(p.data);
    return true;
}

const Case kListenerCases[] = {
    {"authentication data of 129 bytes", false, [](Raw &r) { return AfterAuth(r, std::vector<uint8_t>(129, 'x')); },
     ISCL_ERROR_LENGTH, false},
    {"empty authentication data", false, [](Raw &r) { return AfterAuth(r, {}); }, ISCL_ERROR_LENGTH, false},
    {"a length past any packet", false,
     [](Raw &r) {
         // Only a 32-byte header is sent. Bytes 8 to 11 hold the length, low byte first, so FF FF
         // FF 7F announces 2147483647 bytes of data. None follow, so the listener has to refuse on
         // the header alone instead of waiting for the rest.
         auto frame = Frame(iscl::kCheckResponse, 0);
         frame[8] = frame[9] = frame[10] = 0xFF;
         frame[11] = 0x7F;
         return r.Expect(iscl::kCheckRequest) && r.Send(frame);
     },
     ISCL_ERROR_LENGTH, false},
    {"through-mode data before authentication", false,
     [](Raw &r) { return r.Expect(iscl::kCheckRequest) && r.Send(iscl::kThrough, 0, std::vector<uint8_t>(1000, 7)); },
     ISCL_ERROR_LENGTH, false},
    {"an unknown type", false, [](Raw &r) { return r.Expect(iscl::kCheckRequest) && r.Send(0x999999, 0); },
     ISCL_ERROR_TYPE, false},
    {"pass 2 before the line check", false,
     [](Raw &r) { return r.Expect(iscl::kCheckRequest) && r.Send(iscl::kPass2, 0, Words64({1, 2})); },
     ISCL_ERROR_TYPE, false},
    {"a failed line check", false,
     [](Raw &r) {
         // A refusal carries the 16 version bytes without the block length that a good check
         // response adds. The case expects the step error and not a length error, so the failure
         // status has to count before the missing four bytes do.
         return r.Expect(iscl::kCheckRequest) &&
                r.Send(iscl::kCheckResponse, iscl::kFailure, std::vector<uint8_t>(iscl::kVersion, iscl::kVersion + 16));
     },
     ISCL_ERROR_STEP, false},
    {"a block above our maximum", false,
     [](Raw &r) { return r.Expect(iscl::kCheckRequest) && r.Send(iscl::kCheckResponse, 0, iscl::CheckData(9000)); },
     ISCL_ERROR_BLOCK_LENGTH, false},
    {"a block of 8 bytes", false,
     [](Raw &r) { return r.Expect(iscl::kCheckRequest) && r.Send(iscl::kCheckResponse, 0, iscl::CheckData(8)); },
     ISCL_ERROR_LENGTH, false},
    {"pass 2 of 8 bytes", false,
     [](Raw &r) {
         uint64_t r1;
         // One word makes 8 bytes where pass 2 carries two words, 16 bytes.
         return AfterPass1(r, &r1) && r.Send(iscl::kPass2, 0, Words64({r1}));
     },
     ISCL_ERROR_LENGTH, false},
    {"pass 2 with a wrong response", false,
     [](Raw &r) {
         uint64_t r1;
         // Two words give the right length, so this gets past the length check that stops the case
         // above and fails on the value 7 in the second word.
         return AfterPass1(r, &r1) && r.Send(iscl::kPass2, 0, Words64({r1, 7}));
     },
     ISCL_ERROR_HOOK, false},
    {"pass 2 reporting a failure", false,
     [](Raw &r) {
         uint64_t r1;
         // The packet has a status and no data. Expecting the peer error instead of a length error
         // fixes the order of the checks: status first, then size.
         return AfterPass1(r, &r1) && r.Send(iscl::kPass2, 102);
     },
     ISCL_ERROR_PEER, false},
    {"half a packet, then the end", false,
     [](Raw &r) {
         auto frame = Frame(iscl::kCheckResponse, 0, iscl::CheckData(8160));
         // The full frame is 32 bytes of header and 20 of data, 52 in all. Cutting it to 40 leaves
         // a complete header and 8 of the 20 bytes, so the listener is in the middle of a packet
         // when the stream ends.
         frame.resize(40);
         // Only the sending side is shut down, so the test can still read from the socket and see
         // the listener close its end. The case expects error 0: a stream that stops early ends
         // the connection without setting a code.
         return r.Expect(iscl::kCheckRequest) && r.Send(frame) && shutdown(r.fd, SHUT_WR) == 0;
     },
     0, false},
    {"a message larger than any PDU", true,
     [](Raw &r) { return r.Send(iscl::kTransmitRequest, 0, Request(1, 0x7FFFFFF8)); }, ISCL_ERROR_LENGTH, false},
    {"an empty message", true, [](Raw &r) { return r.Send(iscl::kTransmitRequest, 0, Request(1, 0)); },
     ISCL_ERROR_LENGTH, false},
    {"key index 0", true, [](Raw &r) { return r.Send(iscl::kTransmitRequest, 0, Request(0, 16)); },
     ISCL_ERROR_LENGTH, false},
    {"key index 9", true, [](Raw &r) { return r.Send(iscl::kTransmitRequest, 0, Request(9, 16)); },
     ISCL_ERROR_LENGTH, false},
    {"a chunk past the message", true,
     [](Raw &r) {
         Sealed s = Seal(Pdu(DICOM_PDU_DATA_TF, 10));
         // The request below announces 16 bytes. The sealed PDU is at least that long, so eight
         // more bytes push the chunk past the announced size whatever the padding adds.
         s.body.resize(s.body.size() + 8);
         return r.Send(iscl::kTransmitRequest, 0, Request(1, 16)) && r.Expect(iscl::kTransmitResponse) &&
                r.Send(iscl::kChunk, 0, s.body);
     },
     ISCL_ERROR_LENGTH, false},
    {"a chunk above the block", true,
     [](Raw &r) {
         // The chunk of 8200 bytes is well inside the announced 16000, so the limit on the message
         // can't be what refuses it; only the limit on a single chunk can.
         return r.Send(iscl::kTransmitRequest, 0, Request(1, 16000)) && r.Expect(iscl::kTransmitResponse) &&
                r.Send(iscl::kChunk, 0, std::vector<uint8_t>(8200, 1));
     },
     ISCL_ERROR_LENGTH, false},
    {"an empty MAC", true,
     [](Raw &r) { return SendBody(r, Seal(Pdu(DICOM_PDU_DATA_TF, 10))) && r.Send(iscl::kMac, 0); }, ISCL_ERROR_MAC,
     false},
    {"a MAC one bit off", true,
     [](Raw &r) {
         Sealed s = Seal(Pdu(DICOM_PDU_DATA_TF, 10));
         // The length stays the same, so only the comparison can fail. Under CBC, a changed bit in
         // byte 5 garbles the first 8-byte block and flips one bit in the second.
         s.mac[5] ^= 1;
         return SendBody(r, s) && r.Send(iscl::kMac, 0, s.mac);
     },
     ISCL_ERROR_MAC, false},
    {"a MAC cut short", true,
     [](Raw &r) {
         Sealed s = Seal(Pdu(DICOM_PDU_DATA_TF, 10));
         // Eight bytes are still one whole DES block, so the packet decrypts without a remainder
         // but can't hold a 16-byte MD5 digest.
         s.mac.resize(8);
         return SendBody(r, s) && r.Send(iscl::kMac, 0, s.mac);
     },
     ISCL_ERROR_MAC, false},
    {"a body without padding", true,
     [](Raw &r) {
         Sealed s;
         s.body.resize(16);
         const uint8_t key[8] = {0x02, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, iv[8] = {};
         const uint8_t zeros[16] = {};
         // Calls the cipher directly, so that 16 zero bytes become 16 encrypted bytes with no
         // padding added. The key has to match the listener's key 1, or the body would decrypt to
         // noise instead of zeros.
         iscl::DesCbc(key, iv, true, zeros, 16, s.body.data());
         // No signature follows, so the padding error has to come from the body alone, and the
         // connection is expected to survive it.
         return SendBody(r, s);
     },
     ISCL_ERROR_PADDING, true},
    {"a body that is not one PDU", true,
     [](Raw &r) {
         auto pdu = Pdu(DICOM_PDU_DATA_TF, 10);
         // Byte 5 is the lowest byte of the PDU's length field, which DICOM stores high byte
         // first. It now claims 11 bytes where Pdu was asked for 10.
         pdu[5] = 11;
         // Sealed after the change, so padding and signature both hold and the PDU length check is
         // the one that has to catch it.
         Sealed s = Seal(pdu);
         return SendBody(r, s) && r.Send(iscl::kMac, 0, s.mac);
     },
     NET_ERROR_PDU_LENGTH, false},
    {"through-mode data above the limit", true,
     [](Raw &r) {
         auto frame = Frame(iscl::kThrough, 0);
         uint32_t big = ISCL_THROUGH_MAX + 1;
         // Writes the length field at bytes 8 to 11, low byte first. No data is sent, so the limit
         // must be applied as soon as the header is in.
         for (int i = 0; i < 4; ++i) frame[8 + i] = uint8_t(big >> (8 * i));
         return r.Send(frame);
     },
     ISCL_ERROR_LENGTH, false},
    {"a transmission request of 12 bytes", true,
     [](Raw &r) { return r.Send(iscl::kTransmitRequest, 0, std::vector<uint8_t>(12, 0)); }, ISCL_ERROR_LENGTH, true},
    {"a chunk without a request", true, [](Raw &r) { return r.Send(iscl::kChunk, 0, {1, 2, 3}); }, 0, true},
    {"a transmission request after a bad one", true,
     [](Raw &r) {
         Sealed s = Seal(Pdu(DICOM_PDU_DATA_TF, 10));
         // The three-byte request is refused but the connection stays, and a complete message must
         // then still go through. The expected code is the length error of the first request, so a
         // later success doesn't clear the last error.
         return r.Send(iscl::kTransmitRequest, 0, std::vector<uint8_t>(3, 0)) && SendBody(r, s) &&
                r.Send(iscl::kMac, 0, s.mac);
     },
     ISCL_ERROR_LENGTH, true},
};

class IsclMalformed : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no case runs on a network layer
    // that didn't start.
    void SetUp() override { ASSERT_EQ(VDicomNet::StartUp(), 0); }
};

TEST_F(IsclMalformed, ListenerFailsEachCleanlyAndServesTheNext) {
    Options o;
    Peer listener;
    listener.Configure(o);
    listener.acceptOptions = o;
    // Port 0 lets the system pick a free port, which Port() then reports to the raw clients.
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, 8), 0);
    for (const Case &c : kListenerCases) {
        SCOPED_TRACE(c.name);
        Raw raw;
        ASSERT_TRUE(RawClient(raw, listener.Port()));
        if (c.handshakeFirst) {
            ASSERT_TRUE(raw.HandshakeAsConnector());
            // The raw side can finish its handshake before the listener has handled the last
            // packet. Waiting for Secure() here makes sure the fault arrives after authentication
            // on both ends.
            ASSERT_TRUE(PumpUntil([&] { return !listener.accepted.empty() && listener.accepted.back()->Secure(); }));
        }
        ASSERT_TRUE(c.fault(raw));
        ASSERT_TRUE(PumpUntil([&] { return !listener.accepted.empty(); }));
        // The pointer stays good until the list is cleared at the end of the round, so the error
        // code can still be read after the connection has ended.
        Peer *server = listener.accepted.back().get();
        if (c.linkStays) {
            // Nothing marks the moment when a tolerated fault has been handled, so the test runs
            // the loop for a fixed time, giving the listener the chance to drop the link if it
            // wrongly would.
            PumpFor(100);
            EXPECT_TRUE(server->Secure());
        } else {
            EXPECT_TRUE(raw.SeesEnd());
            ASSERT_TRUE(PumpUntil([&] { return !server->IsActivated(); }));
        }
        EXPECT_EQ(server->GetErrorSecure(), c.error);
        // A fault that ends the connection must not deliver a PDU. Where the link stays, one may
        // arrive, as in the last case, whose second message is good.
        EXPECT_TRUE(server->pdus.empty() || c.linkStays);

        // The next peer is served as if nothing had happened.
        Raw next;
        ASSERT_TRUE(RawClient(next, listener.Port()));
        ASSERT_TRUE(next.HandshakeAsConnector());
        ASSERT_TRUE(PumpUntil([&] { return listener.accepted.back()->Secure(); }));
        Sealed s = Seal(Pdu(DICOM_PDU_DATA_TF, 40));
        ASSERT_TRUE(SendBody(next, s));
        ASSERT_TRUE(next.Send(iscl::kMac, 0, s.mac));
        ASSERT_TRUE(PumpUntil([&] { return listener.accepted.back()->pdus.size() == 1; }));
        // Compares with a freshly built PDU, which shows that the plain bytes came back without
        // padding or signature attached.
        EXPECT_EQ(listener.accepted.back()->pdus[0], Pdu(DICOM_PDU_DATA_TF, 40));
        // The waits at the top of the loop test whether the list is empty. Without this, they
        // would be satisfied at once by a connection from the round before, and the next case
        // would be judged on the wrong peer.
        listener.accepted.clear();
    }
}

TEST_F(IsclMalformed, ClientRefusesABadAcceptingEnd) {
    struct ClientCase {
        const char *name;
        std::function<bool(Raw &)> fault;
        uint32_t error;
        // When set, the answer must also carry the failure status. Cases with 0 go straight to
        // waiting for the end of the connection.
        uint32_t answer;  // the packet type the client answers with before it ends (0: none)
    } cases[] = {
        {"another version",
         [](Raw &r) {
             auto data = iscl::CheckData(8160);
             // Byte 15 is the last of the 16 version bytes, so V1.00 becomes V1.01 while the block
             // length behind it stays valid.
             data[15] = '1';
             return r.Send(iscl::kCheckRequest, 0, data);
         },
         ISCL_ERROR_VERSION, iscl::kCheckResponse},
        {"a block of 100 bytes", [](Raw &r) { return r.Send(iscl::kCheckRequest, 0, iscl::CheckData(100)); },
         ISCL_ERROR_LENGTH, iscl::kCheckResponse},
        {"a check request of 4 bytes", [](Raw &r) { return r.Send(iscl::kCheckRequest, 0, {1, 2, 3, 4}); },
         ISCL_ERROR_LENGTH, 0},
        {"key index 9",
         [](Raw &r) {
             // The line check has to succeed first, because the client takes an authentication
             // request only after it has answered the check.
             return r.Send(iscl::kCheckRequest, 0, iscl::CheckData(8160)) && r.Expect(iscl::kCheckResponse) &&
                    r.Send(iscl::kAuthRequest, 0, iscl::AuthRequestData(9, (const uint8_t *)"A", 1));
         },
         ISCL_ERROR_LENGTH, iscl::kAuthResponse},
        {"a first word other than 0",
         [](Raw &r) {
             auto data = iscl::AuthRequestData(1, (const uint8_t *)"A", 1);
             // The first four bytes are a number stored low byte first, so this turns the leading
             // word from 0 into 1 and leaves key index and authentication data valid.
             data[0] = 1;
             return r.Send(iscl::kCheckRequest, 0, iscl::CheckData(8160)) && r.Expect(iscl::kCheckResponse) &&
                    r.Send(iscl::kAuthRequest, 0, data);
         },
         ISCL_ERROR_AUTH_REQUEST, 0},
        {"129 bytes of authentication data",
         [](Raw &r) {
             std::vector<uint8_t> auth(129, 'a');
             return r.Send(iscl::kCheckRequest, 0, iscl::CheckData(8160)) && r.Expect(iscl::kCheckResponse) &&
                    r.Send(iscl::kAuthRequest, 0, iscl::AuthRequestData(1, auth.data(), auth.size()));
         },
         ISCL_ERROR_LENGTH, 0},
        {"no authentication data",
         [](Raw &r) {
             return r.Send(iscl::kCheckRequest, 0, iscl::CheckData(8160)) && r.Expect(iscl::kCheckResponse) &&
                    r.Send(iscl::kAuthRequest, 0, iscl::AuthRequestData(1, nullptr, 0));
         },
         ISCL_ERROR_LENGTH, iscl::kAuthResponse},
        {"200 bytes of authentication data",
         [](Raw &r) {
             std::vector<uint8_t> auth(200, 'a');
             return r.Send(iscl::kCheckRequest, 0, iscl::CheckData(8160)) && r.Expect(iscl::kCheckResponse) &&
                    r.Send(iscl::kAuthRequest, 0, iscl::AuthRequestData(1, auth.data(), auth.size()));
         },
         ISCL_ERROR_LENGTH, 0},
        {"a completion instead of pass 1",
         [](Raw &r) {
             return r.Send(iscl::kCheckRequest, 0, iscl::CheckData(8160)) && r.Expect(iscl::kCheckResponse) &&
                    r.Send(iscl::kAuthRequest, 0, iscl::AuthRequestData(1, (const uint8_t *)"A", 1)) &&
                    r.Expect(iscl::kAuthResponse) && r.Send(iscl::kCompletion, 0);
         },
         ISCL_ERROR_TYPE, 0},
    };
    for (const ClientCase &c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server;
        Peer client{Options{}};
        // The server accepts only afterwards, so Connect has to return before any handshake takes
        // place; its outcome is reported later through ready.
        ASSERT_EQ(client.Connect(nullptr, 0, "127.0.0.1", server.port), 0);
        Raw raw;
        ASSERT_TRUE(server.AcceptInto(raw));
        ASSERT_TRUE(c.fault(raw));
        iscl::Packet p;
        std::vector<unsigned char> f;
        if (c.answer) {
            // The answer is read before the end is checked, because it precedes the close in the
            // stream.
            ASSERT_TRUE(raw.Expect(c.answer, p, f));
            EXPECT_EQ(p.status, iscl::kFailure);
        }
        EXPECT_TRUE(raw.SeesEnd());
        // Comparing the whole list demands exactly one report holding this code: silence, a second
        // report or a different error would all fail.
        EXPECT_EQ(client.ready, std::vector<uint32_t>{c.error});
        EXPECT_FALSE(client.IsActivated());
    }
}

}  // namespace
