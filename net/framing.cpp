// Receive framing: incoming bytes are collected into whole upper-layer
// PDUs (PS3.8 9.3: type, reserved byte, 32-bit big-endian length, then that
// many bytes), at most one PDU per READ event; plain TCP reads only what
// the socket reports as available, a secure layer what the unit misses.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/net_core.h"
#include "net/result_map.h"
#include "net/socket_ops.h"
#include "platform/kernel/memory.h"

namespace vdicom::detail {
namespace {

constexpr uint32_t kHeader = DICOM_PDU_HEADER_SIZE;
// An association request or accept with every item it may carry stays far
// below this; a larger length is a broken or hostile peer.
constexpr uint32_t kAssociationLimit = 1u << 20;
// The cap for P-DATA-TF when this side announced no maximum length.
constexpr uint32_t kUnannouncedDataLimit = 64u << 20;

// A-ABORT reasons with source 2, service provider (PS3.8 9.3.8).
constexpr unsigned char kReasonNotSpecified = 0;
constexpr unsigned char kReasonUnrecognizedPdu = 1;
constexpr unsigned char kReasonInvalidParameter = 6;

struct Verdict {
    int error;
    unsigned char reason;
};

// A PDU length is trusted only within what its type can carry, so that no
// peer (or a stray HTTP request) makes us allocate gigabytes.
Verdict CheckHeader(const uint8_t *header, uint32_t dataLimit) {
    uint32_t length = (uint32_t(header[2]) << 24) | (uint32_t(header[3]) << 16) | (uint32_t(header[4]) << 8) |
                      uint32_t(header[5]);
    switch (header[0]) {
    case DICOM_PDU_ASSOCIATE_RQ:
    case DICOM_PDU_ASSOCIATE_AC:
        if (length > kAssociationLimit) return {NET_ERROR_PDU_LENGTH, kReasonInvalidParameter};
        return {0, 0};
    case DICOM_PDU_DATA_TF:
        if (length > (dataLimit ? dataLimit : kUnannouncedDataLimit)) return {NET_ERROR_PDU_LENGTH, kReasonInvalidParameter};
        return {0, 0};
    case DICOM_PDU_ASSOCIATE_RJ:
    case DICOM_PDU_RELEASE_RQ:
    case DICOM_PDU_RELEASE_RP:
    case DICOM_PDU_ABORT:
        if (length != 4) return {NET_ERROR_PDU_LENGTH, kReasonInvalidParameter};
        return {0, 0};
    default:
        return {NET_ERROR_PDU_ITEM, kReasonUnrecognizedPdu};
    }
}

bool Reserve(events::SinkSlots &slots, uint32_t size) {
    if (slots.rxCapacity >= size) return true;
    auto *grown = static_cast<uint8_t *>(kernel::MemRealloc1(slots.rxBuffer, size));
    if (!grown) return false;
    slots.rxBuffer = grown;
    slots.rxCapacity = size;
    return true;
}

// One read into the current unit: recv (which re-enables READ, as a
// receive does), or the secure layer's Read. Returns the bytes read, 0 when
// nothing came, -1 when the read ended the event (a failure reported, or
// the peer gone).
long ReceiveInto(VDicomNet &net, events::SinkId sink, events::SinkSlots &slots, uint32_t count,
                 SecureLayer *layer) {
    if (layer) {
        SecureIo io = layer->Read(slots.rxBuffer + slots.rxReceived, count);
        if (io.stop == SecureIo::kMoved) {
            slots.rxReceived += static_cast<uint32_t>(io.bytes);
            return io.bytes;
        }
        if (io.stop == SecureIo::kWouldBlock) return 0;
        // Between PDUs an ended link is a close, whether or not the peer
        // said so first (many end TLS with the socket alone); within one
        // the peer left half a PDU behind.
        if (io.stop != SecureIo::kFailed && slots.rxReceived == 0) {
            NetCore::PeerClosed(sink, 0);
            return -1;
        }
        NetCore::Receive(net, io.stop == SecureIo::kFailed ? NET_ERROR_TLS_FAILED : NET_ERROR_CONNABORTED, 0,
                         nullptr, 0);
        if (events::Slots(sink)) NetCore::PeerClosed(sink, 0);
        return -1;
    }
    ssize_t n;
    do {
        n = recv(slots.socket, slots.rxBuffer + slots.rxReceived, count, 0);
    } while (n < 0 && errno == EINTR);
    int error = n < 0 ? errno : 0;
    events::ReenableRead(sink);
    if (n < 0) {
        if (error == EAGAIN || error == EWOULDBLOCK) return 0;
        NetCore::Receive(net, MapSocketError(error), 0, nullptr, 0);
        return -1;
    }
    slots.rxReceived += static_cast<uint32_t>(n);
    // A peer that writes a message as several small segments with Nagle's
    // algorithm on (dcmtk's findscu does) holds each one until the last is
    // acknowledged; a delayed acknowledgement would cost it 40 ms a PDU.
    // Linux clears the flag by itself, so it is set again on each read.
    if (n > 0) vdicom::detail::QuickAck(slots.socket);
    return n;
}

}  // namespace

// The abort goes out only when no queued unit is half-way out, since it
// must not land inside another PDU (units not yet started are dropped with
// the connection); the peer learns from the abort or from the closed socket.
void NetCore::AbortConnection(VDicomNet &net, unsigned char reason) {
    events::SinkSlots *slots = events::Slots(net.m_sink);
    auto *head = slots ? static_cast<SendNode *>(slots->txHead) : nullptr;
    // A secure link's stream (ISCL's packets, TLS's records) takes no raw
    // PDU in between.
    if (slots && slots->socket != -1 && (!head || head->sent == 0) && !PduLayerOf(net) && !slots->secure) {
        const unsigned char abort[10] = {DICOM_PDU_ABORT, 0, 0, 0, 0, 4, 0, 0, 2, reason};
        ssize_t ignored = send(slots->socket, abort, sizeof abort, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
    }
    Teardown(net);
}

void NetCore::ReadUnit(VDicomNet &net, events::SinkId sink, int error, SecureLayer *layer) {
    if (error) {
        Receive(net, error, 0, nullptr, 0);
        return;
    }
    events::SinkSlots *slots = events::Slots(sink);
    if (!slots || slots->socket == -1) return;
    // A secure layer cannot tell how many of the socket's bytes are data:
    // it reads what the unit misses and says when it has no more.
    uint32_t left = 0xFFFFFFFFu;
    if (!layer) {
        int available = 0;
        if (ioctl(slots->socket, FIONREAD, &available) != 0) {
            Receive(net, MapSocketError(errno), 0, nullptr, 0);
            return;
        }
        if (available <= 0) {
            events::ReenableRead(sink);
            return;
        }
        left = static_cast<uint32_t>(available);
    }

    if (slots->rxReceived < kHeader) {
        if (!Reserve(*slots, kHeader)) {
            AbortConnection(net, kReasonNotSpecified);
            Receive(net, DICOM_RESULT_NO_MEMORY, 0, nullptr, 0);
            return;
        }
        slots->rxExpected = kHeader;
        uint32_t want = kHeader - slots->rxReceived;
        long n = ReceiveInto(net, sink, *slots, want < left ? want : left, layer);
        if (n <= 0) return;
        if (!layer) left -= static_cast<uint32_t>(n);
        if (slots->rxReceived < kHeader) return;
        Verdict verdict = CheckHeader(slots->rxBuffer, ReceiveLimit(net));
        if (verdict.error) {
            AbortConnection(net, verdict.reason);
            Receive(net, verdict.error, 0, nullptr, 0);
            return;
        }
        const uint8_t *h = slots->rxBuffer;
        uint32_t body = (uint32_t(h[2]) << 24) | (uint32_t(h[3]) << 16) | (uint32_t(h[4]) << 8) | uint32_t(h[5]);
        if (!Reserve(*slots, kHeader + body)) {
            AbortConnection(net, kReasonNotSpecified);
            Receive(net, DICOM_RESULT_NO_MEMORY, 0, nullptr, 0);
            return;
        }
        slots->rxExpected = kHeader + body;
    }

    // A secure layer hands out one record (16 KB at most) per read: it is
    // read until the unit is complete or nothing more has come.
    while (slots->rxReceived < slots->rxExpected) {
        if (left == 0) return;
        uint32_t want = slots->rxExpected - slots->rxReceived;
        long n = ReceiveInto(net, sink, *slots, want < left ? want : left, layer);
        if (n <= 0) return;
        if (!layer && slots->rxReceived < slots->rxExpected) return;
    }

    // The unit leaves the sink for the call, so a nested pump that reads the
    // next PDU cannot overwrite it, and a callback that destroys the
    // connection cannot free it under the caller.
    uint8_t *unit = slots->rxBuffer;
    uint32_t capacity = slots->rxCapacity;
    uint32_t size = slots->rxExpected;
    slots->rxBuffer = nullptr;
    slots->rxCapacity = slots->rxReceived = slots->rxExpected = 0;
    Receive(net, 0, unit[0], unit, size);
    slots = events::Slots(sink);
    if (slots && !slots->rxBuffer) {
        slots->rxBuffer = unit;
        slots->rxCapacity = capacity;
    } else {
        kernel::MemFree1(unit);
    }
}

}  // namespace vdicom::detail
