// Helpers of the secure-link tests: an ISCL object with toy challenge-
// response hooks that records every callback, a listener that accepts into
// such objects, and a raw peer that speaks the packets by hand.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "net/iscl_packet.h"
#include "net/net_support.h"
#include "vdicom/net.h"

namespace iscltest {

using namespace nettest;
namespace iscl = vdicom::detail::iscl;

// Supplies both ends of a secure link for the tests in one process. Peer answers the
// authentication hooks with toy arithmetic and appends what its callbacks report to vectors, which
// a test reads after pumping events. Link joins a listening Peer to a connecting one, while Raw
// replaces one end with a plain socket and plays the handshake packet by packet. Both ways rest on
// the same key rule, base key plus slot number, and on the same Respond function, so a change to
// either must reach Configure and the Raw handshakes alike.
constexpr uint64_t kAuthKey = 0x0F1E2D3C4B5A6978ull;
constexpr uint64_t kEncryptKey = 0xEFCDAB8967452301ull;

// The toy card: a response is the challenge mixed with the key. Both ends
// share it, so a wrong key on one side fails the other's check.
inline uint64_t Respond(uint64_t challenge, uint64_t key) {
    // The multiplier is odd, so the product modulo 2^64 differs for different keys, and the XOR
    // and the rotation (13 + 51 = 64 bits) keep them apart. For one challenge, two different keys
    // therefore cannot give the same response.
    uint64_t x = challenge ^ (key * 0x9E3779B97F4A7C15ull);
    return (x << 13) | (x >> 51);
}

struct Options {
    uint32_t encryption = ISCL_ENCRYPTION_DES_CBC;
    uint32_t signing = ISCL_SIGNING_MD5;
    // When set, this takes over from encryptIndex, which Configure still applies first.
    bool sessionKeys = false;
    uint32_t authIndex = 1;
    uint32_t encryptIndex = 1;
    // A base, not the key itself: slot i holds authKey + i.
    uint64_t authKey = kAuthKey;
    std::vector<unsigned char> auth = {'V', 'D', 'I', 'C', 'O', 'M'};
    uint32_t maxBlock = ISCL_DEFAULT_BLOCK_LENGTH;
    uint32_t handshakeMs = 5000;
};

class Peer : public VDicomNet {
public:
    using VDicomNet::Send;

    Peer() : VDicomNet(nullptr, SECURE_MODE_ISCL) {}
    explicit Peer(const Options &o) : VDicomNet(nullptr, SECURE_MODE_ISCL) { Configure(o); }

    void Configure(const Options &o) {
        SetDefaultEncryptionISCL(o.encryption);
        SetDefaultSigningISCL(o.signing);
        SetMaxCommBlockLengthISCL(o.maxBlock);
        // Slots count from 1 to 8 and each gets a different key, so ends that use different slots
        // fail authentication instead of passing by luck. With the default base, slot 3 holds
        // kAuthKey + 3.
        for (uint32_t i = 1; i <= 8; ++i) {
            SetMutualAuthKeyISCL(i, o.authKey + i);
            SetEncryptKeyISCL(i, kEncryptKey + i);
        }
        SetIndexForMutualAuthISCL(o.authIndex);
        SetIndexForEncryptISCL(o.encryptIndex);
        if (o.sessionKeys) SetIndexForEncryptISCL(ISCL_SESSION_KEY_INDEX);
        // An empty vector skips the setter, which is how a test gets an end without authentication
        // data.
        if (!o.auth.empty()) SetAuthDataISCL(o.auth.data(), static_cast<uint32_t>(o.auth.size()));
        SetHandshakeTimeoutISCL(o.handshakeMs);
        options = o;
    }

    Options options;
    bool hooks = true;           // false: the library's defaults (which fail)
    bool capturePdus = true;     // record PDUs instead of running the upper layer
    // A fixed start makes runs repeatable; both ends of a Link begin with the same challenge.
    uint64_t nextChallenge = 0x1122334455667788ull;
    uint32_t challengeCalls = 0;
    std::vector<uint32_t> ready;
    std::vector<std::vector<unsigned char>> pdus, through;
    std::vector<int> receiveErrors;
    std::vector<std::pair<int, uint32_t>> sends;  // error, bytes
    std::vector<uint32_t> throughSent;
    std::vector<int> closes;
    // The listener owns its accepted connections, so pointers to them last as long as it does.
    std::vector<std::unique_ptr<Peer>> accepted;
    Options acceptOptions;
    std::function<void(Peer &)> onReady;

    uint32_t GetChallengeISCL(uint64_t *challenge, uint64_t key) override {
        if (!hooks) return VDicomNet::GetChallengeISCL(challenge, key);
        ++challengeCalls;
        // A new challenge on every call, as a card draws them.
        *challenge = nextChallenge;
        nextChallenge = nextChallenge * 6364136223846793005ull + 1442695040888963407ull;
        return 0;
    }
    uint32_t InternalAuthenticateISCL(uint64_t challenge, uint64_t *response, uint64_t key) override {
        if (!hooks) return VDicomNet::InternalAuthenticateISCL(challenge, response, key);
        *response = Respond(challenge, key);
        return 0;
    }
    uint32_t ExternalAuthenticateISCL(uint64_t challenge, uint64_t response, uint64_t key) override {
        if (!hooks) return VDicomNet::ExternalAuthenticateISCL(challenge, response, key);
        return response == Respond(challenge, key) ? 0 : 1;
    }
    void OnSecureLinkReady(uint32_t error) override {
        // Recorded before onReady runs, so that callback already finds the result in ready.
        ready.push_back(error);
        if (onReady) onReady(*this);
        VDicomNet::OnSecureLinkReady(error);
    }
    void OnNonSecureReceivedISCL(uint32_t error, const unsigned char *data, uint32_t length) override {
        // Failures are dropped here, so a test that waits for through data sees one as a time-out
        // of its wait.
        if (!error) through.emplace_back(data, data + length);
    }
    void OnNonSecureSendISCL(uint32_t error, unsigned char, uint32_t length) override {
        if (!error) throughSent.push_back(length);
    }
    void Receive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override {
        // With capture on, the unit stops here and the upper layer does not see it, which lets
        // tests send bodies that are no valid association traffic. EchoEnd turns capture off to
        // run the real protocol.
        if (!capturePdus) return VDicomNet::Receive(error, type, buffer, length);
        if (error)
            receiveErrors.push_back(error);
        else
            pdus.emplace_back(buffer, buffer + length);
    }
    void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override {
        if (error) receiveErrors.push_back(error);
        VDicomNet::OnReceive(error, type, buffer, length);
    }
    void OnSend(int error, unsigned char, uint32_t bytes) override { sends.emplace_back(error, bytes); }
    void OnClose(int error, VDicomNet *) override { closes.push_back(error); }
    void OnAccept(int) override {
        auto connection = std::make_unique<Peer>(acceptOptions);
        connection->capturePdus = capturePdus;
        // The new end takes acceptOptions, not the listener's own options. It is stored once
        // Accept succeeds; otherwise the unique_ptr destroys it on return.
        if (Accept(connection.get()) == 0) accepted.push_back(std::move(connection));
    }

    unsigned int Port() const {
        unsigned int port = 0;
        // Tests listen on port 0, which lets the system choose, so the real port has to be asked
        // for.
        GetHostInfo(nullptr, &port);
        return port;
    }
    bool Secure() { return IsActivated() && GetStatusISCL() == 57; }
};

// A listener and a client of ours, both secured (or failed).
struct Link {
    Peer listener;
    Peer client;
    // Not owned: it points into listener.accepted and stays null until Start has seen a
    // connection.
    Peer *server = nullptr;

    explicit Link(const Options &serverOptions = {}, const Options &clientOptions = {}) : client(clientOptions) {
        listener.Configure(serverOptions);
        listener.acceptOptions = serverOptions;
    }
    bool Start() {
        if (listener.Listen("127.0.0.1", 0, 4) != 0) return false;
        if (client.Connect(nullptr, 0, "127.0.0.1", listener.Port()) != 0) return false;
        // Waits until both ends have reported a result, good or bad, so Start can return true for
        // a failed handshake. Up is the call that demands success.
        bool ok = PumpUntil([&] { return !client.ready.empty() && !listener.accepted.empty() &&
                                         !listener.accepted.back()->ready.empty(); });
        if (!listener.accepted.empty()) server = listener.accepted.back().get();
        return ok;
    }
    // The order matters: server is dereferenced only after Start returned true, which implies an
    // accepted connection. Comparing whole vectors also rejects a second ready report.
    bool Up() { return Start() && client.ready == std::vector<uint32_t>{0} && server->ready == std::vector<uint32_t>{0}; }
};

inline std::vector<unsigned char> Frame(uint32_t type, uint32_t status, const std::vector<uint8_t> &data = {}) {
    return iscl::Encode(type, status, data);
}

// A peer that speaks packets by hand over a plain socket.
struct Raw {
    int fd = -1;
    std::vector<unsigned char> pending;
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    bool Send(const std::vector<unsigned char> &bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }
    bool Send(uint32_t type, uint32_t status, const std::vector<uint8_t> &data = {}) {
        return Send(Frame(type, status, data));
    }
    // The next whole packet (type, status, data), pumping our loop meanwhile.
    bool Read(iscl::Packet &p, std::vector<unsigned char> &frame) {
        // The length is known only once the header is in, so the loop first asks for the rest of
        // the header and then for the rest of the announced data. Bytes stay in pending across
        // short reads.
        while (pending.size() < iscl::kHeaderSize ||
               pending.size() < iscl::kHeaderSize + iscl::AnnouncedLength(pending.data())) {
            size_t want = pending.size() < iscl::kHeaderSize ? iscl::kHeaderSize - pending.size()
                                                              : iscl::kHeaderSize + iscl::AnnouncedLength(pending.data()) -
                                                                    pending.size();
            bool ended = false;
            auto got = RawRead(fd, want, &ended);
            pending.insert(pending.end(), got.begin(), got.end());
            if (got.empty()) return false;
        }
        size_t size = iscl::kHeaderSize + iscl::AnnouncedLength(pending.data());
        frame.assign(pending.begin(), pending.begin() + static_cast<long>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
        return iscl::Decode(frame.data(), frame.size(), p);
    }
    bool Expect(uint32_t type, iscl::Packet &p, std::vector<unsigned char> &frame) {
        // The packet is used up even when its type is not the expected one.
        return Read(p, frame) && p.type == type;
    }
    bool Expect(uint32_t type) {
        iscl::Packet p;
        std::vector<unsigned char> frame;
        return Expect(type, p, frame);
    }
    bool SeesEnd() { return RawSeesEnd(fd); }

    // The connecting end's part of a whole handshake against our listener
    // (key index as the listener names it, the toy hooks' arithmetic).
    bool HandshakeAsConnector(uint64_t authKeyBase = kAuthKey) {
        iscl::Packet p;
        std::vector<unsigned char> f;
        if (!Expect(iscl::kCheckRequest, p, f)) return false;
        if (!Send(iscl::kCheckResponse, 0, iscl::CheckData(ISCL_DEFAULT_BLOCK_LENGTH))) return false;
        if (!Expect(iscl::kAuthRequest, p, f)) return false;
        // The listener names its key slot in the second word of the request; index 1 gives
        // authKeyBase + 1, the value Configure stored there.
        uint64_t key = authKeyBase + iscl::Le32(p.data + 4);
        if (!Send(iscl::kAuthResponse, 0, {'R', 'A', 'W'})) return false;
        if (!Expect(iscl::kPass1, p, f)) return false;
        uint64_t r1 = iscl::Le64(p.data), r2 = 0x5555AAAA5555AAAAull;
        // Pass 2 carries two words: the answer to the listener's challenge, then our own. The
        // reply in pass 3 is checked for its type alone.
        if (!Send(iscl::kPass2, 0, iscl::Words64({Respond(r1, key), r2}))) return false;
        if (!Expect(iscl::kPass3, p, f)) return false;
        return Send(iscl::kCompletion, 0);
    }

    // The accepting end's part of a whole handshake against our client.
    bool HandshakeAsAcceptor(uint32_t keyIndex = 1, uint64_t authKeyBase = kAuthKey) {
        iscl::Packet p;
        std::vector<unsigned char> f;
        uint64_t key = authKeyBase + keyIndex;
        if (!Send(iscl::kCheckRequest, 0, iscl::CheckData(ISCL_DEFAULT_BLOCK_LENGTH))) return false;
        if (!Expect(iscl::kCheckResponse, p, f) || p.status) return false;
        if (!Send(iscl::kAuthRequest, 0, iscl::AuthRequestData(keyIndex, (const uint8_t *)"RAW", 3))) return false;
        if (!Expect(iscl::kAuthResponse, p, f) || p.status) return false;
        uint64_t r1 = 0x0123456789ABCDEFull;
        if (!Send(iscl::kPass1, 0, iscl::Words64({r1}))) return false;
        // 16 bytes are two 64-bit words: the client's response to r1 at offset 0 and its own
        // challenge at offset 8, which pass 3 answers.
        if (!Expect(iscl::kPass2, p, f) || p.status || p.length != 16) return false;
        if (iscl::Le64(p.data) != Respond(r1, key)) return false;
        if (!Send(iscl::kPass3, 0, iscl::Words64({Respond(iscl::Le64(p.data + 8), key)}))) return false;
        return Expect(iscl::kCompletion, p, f) && p.status == 0;
    }
};

// A raw accepting end for one of our clients.
struct RawServer {
    int listener = -1;
    unsigned int port = 0;
    RawServer() { listener = RawListen(&port); }
    ~RawServer() {
        if (listener >= 0) close(listener);
    }
    // From here on raw owns the socket and closes it; this object closes just the listening one.
    bool AcceptInto(Raw &raw) { return (raw.fd = RawAccept(listener)) >= 0; }
};

inline bool RawClient(Raw &raw, unsigned int port) { return (raw.fd = RawConnect(port)) >= 0; }

}  // namespace iscltest
