// What a byte-stream secure transport (TLS) puts between a connection's
// socket and the receive framing and send queue. A connection in such a
// mode holds one layer in its sink (SinkSlots::secure); plain TCP holds
// none, and so does ISCL, which wraps whole PDUs above the framing
// (net/pdu_layer.h). The layer
// owns the READ and WRITE events of its connection: while its own exchange
// (a handshake) runs it answers them itself, afterwards it hands them to
// the framing (NetCore::ReadUnit) and the queue (NetCore::DrainQueue),
// which then move bytes through Read and Write instead of recv and send.
#pragma once

#include <cstdint>

#include "platform/events/event_loop.h"

class VDicomNet;

namespace vdicom::detail {

// The outcome of one Read or Write: bytes moved (above 0), or none with
// what stopped it.
struct SecureIo {
    enum Stop { kMoved = 0, kWouldBlock, kClosed, kEndOfStream, kFailed };
    long bytes;
    Stop stop;
};

class SecureLayer {
public:
    virtual ~SecureLayer() = default;
    virtual void OnRead(VDicomNet &net, events::SinkId sink, int error) = 0;
    virtual void OnWrite(VDicomNet &net, events::SinkId sink, int error) = 0;
    // kClosed: the peer ended the secure link in order; kEndOfStream: the
    // socket ended without that; kFailed: the link broke.
    virtual SecureIo Read(unsigned char *buffer, uint32_t count) = 0;
    virtual SecureIo Write(const unsigned char *buffer, uint32_t count) = 0;
    // Bytes already taken from the socket that no READ event will announce.
    virtual bool Pending() const = 0;
    // Tells the peer the link ends (best effort, never blocks).
    virtual void Shutdown() = 0;
};

// The layer of the object's mode for a connection whose socket is up
// (server: accepted). 0 with *layer null in plain mode; a result code when
// the mode's layer cannot be made.
int MakeSecureLayer(VDicomNet &net, events::SinkId sink, int socket, bool server, SecureLayer **layer);

inline SecureLayer *SecureOf(events::SinkId sink) {
    events::SinkSlots *slots = events::Slots(sink);
    return slots ? static_cast<SecureLayer *>(slots->secure) : nullptr;
}

}  // namespace vdicom::detail
