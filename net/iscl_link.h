// The secure link of one network object: its settings, the link and
// message-exchange state machine, the outgoing message list and the
// handshake time-out.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "net/iscl_packet.h"
#include "net/pdu_layer.h"
#include "vdicom/net.h"

namespace vdicom::detail {

struct IsclSettings {
    uint32_t maxBlock = ISCL_DEFAULT_BLOCK_LENGTH;
    uint32_t maxMessage = 0;
    uint32_t authAlgorithm = 0;
    uint32_t encryption = ISCL_ENCRYPTION_NONE;
    uint32_t signing = ISCL_SIGNING_NONE;
    uint8_t auth[ISCL_AUTH_DATA_MAX] = {};
    uint32_t authLength = 0;
    uint64_t authKeys[ISCL_KEY_COUNT] = {};
    uint64_t encryptKeys[ISCL_KEY_COUNT] = {};
    uint32_t authIndex = 0;     // counted from 0
    uint32_t encryptIndex = 0;  // counted from 0
    bool sessionKeys = false;
    uint32_t handshakeTimeoutMs = ISCL_DEFAULT_HANDSHAKE_TIMEOUT_MS;
};

class IsclLink final : public PduLayer {
public:
    // States of the link; the handshake's intermediate steps are the odd
    // neighbours (2, 4, 6, 8 and 49, 51, 53, 55) while a hook runs.
    enum : uint32_t {
        kNone = 0,
        kConnWaitCheck = 1,
        kConnWaitAuth = 3,
        kConnWaitPass1 = 5,
        kConnWaitPass3 = 7,
        kSendWaitResponse = 11,
        kSendWaitRandom = 16,
        kRecvWaitRandom = 22,
        kRecvWaitChunks = 24,
        kRecvWaitMac = 25,
        kDisconnecting = 33,
        kAccWaitCheck = 50,
        kAccWaitAuth = 52,
        kAccWaitPass2 = 54,
        kAccWaitCompletion = 56,
        kSecure = 57,
        kListening = 64,
    };
    enum Kind : uint8_t { kThroughData = 1, kPdu = 2, kDisconnect = 3 };

    IsclSettings cfg;
    uint32_t state = kNone;
    uint32_t lastError = 0;
    uint32_t agreedBlock = 0;
    uint32_t peerEncryption = 0, peerSigning = 0;
    uint8_t peerAuth[ISCL_AUTH_DATA_MAX] = {};
    uint32_t peerAuthLength = 0;
    bool secure = false;
    bool transfer = false;

    ~IsclLink() override;
    static IsclLink *Of(VDicomNet &net);

    PduLayer *Clone() const override;
    int Handshake(VDicomNet &net, bool accepting) override;
    void Read(VDicomNet &net, events::SinkId sink, int error) override;
    int Write(VDicomNet &net, const unsigned char *unit, uint32_t length) override;
    void Written(VDicomNet &net, int error, const unsigned char *unit, uint32_t length) override;
    void Event(VDicomNet &net, uint32_t event) override;
    bool Pending() const override { return !out_.empty() || transfer; }
    bool Shutdown(VDicomNet &net) override;
    void Closed(VDicomNet &net) override;

    bool QueueEmpty() const { return out_.empty(); }
    int QueueThrough(VDicomNet &net, const unsigned char *data, uint32_t length);
    // The state machine for one complete packet (or a receive error).
    void Process(VDicomNet &net, uint32_t error, const uint8_t *frame, uint32_t size);
    void TimerExpired(VDicomNet &net);
    void ListenStarted() { state = kListening; }

private:
    struct Node {
        Kind kind;
        std::vector<uint8_t> data;
    };

    int SendPacket(VDicomNet &net, uint32_t type, uint32_t status, const std::vector<uint8_t> &data = {});
    int SendPacket(VDicomNet &net, uint32_t type, uint32_t status, const uint8_t *data, size_t length);
    void PostQueue(VDicomNet &net);
    void Fail(VDicomNet &net, uint32_t code);
    void Secured(VDicomNet &net);
    void Broken(VDicomNet &net, uint32_t code);
    void Drop(VDicomNet &net, uint32_t code);
    void EndReceive(VDicomNet &net);
    void Transmit(VDicomNet &net);
    void Deliver(VDicomNet &net);
    void StartTimer(VDicomNet &net);
    void StopTimer();
    uint64_t AuthKey() const { return cfg.authKeys[cfg.authIndex % ISCL_KEY_COUNT]; }
    uint32_t MessageCap(const VDicomNet &net) const;

    void Handshaking(VDicomNet &net, const iscl::Packet &p);
    void Receiving(VDicomNet &net, const iscl::Packet &p);
    void Sending(VDicomNet &net, const iscl::Packet &p);

    std::deque<Node> out_;
    bool posted_ = false;
    events::SinkId timer_ = 0;
    // Accepting end: R1 as sent in pass 1; connecting end: R2 of pass 2.
    uint64_t challenge_ = 0;
    uint64_t sessionKey_ = 0;
    // The message being sent.
    Node current_{kPdu, {}};
    uint32_t encryptedSize_ = 0;
    unsigned char firstByte_ = 0;
    // Send completion of the message whose request went out last.
    uint32_t sentCount_ = 0, sentTarget_ = 0;
    bool sentSigned_ = false;
    unsigned char sentType_ = 0;
    // The message being received.
    iscl::TransmitRequest rx_;
    uint64_t rxKey_ = 0;
    std::vector<uint8_t> rxData_, rxPlain_;
};

}  // namespace vdicom::detail
