// The sink procedure: socket events of a connection become the transport
// callbacks. Any callback may close or destroy the object it is called
// for, so after each one the sink is looked up again by its id.
#include <unistd.h>

#include "net/net_core.h"
#include "net/result_map.h"
#include "platform/kernel/memory.h"

namespace vdicom::detail {
namespace {

// Closes the socket and destroys the sink; its notice lets the owner go.
void EndSink(events::SinkId sink) {
    events::SinkSlots *slots = events::Slots(sink);
    if (!slots) return;
    NetCore::CloseSocket(sink, *slots);
    events::DestroySink(sink);
}

}  // namespace

void NetCore::SinkEvent(events::SinkId sink, int socket, uint32_t event, int errorValue) {
    events::SinkSlots *slots = events::Slots(sink);
    if (!slots) return;
    auto *owner = static_cast<VDicomNet *>(slots->owner);
    int error = MapSocketError(errorValue);
    switch (event) {
    case events::kConnect: {
        SecureLayer *layer = nullptr;
        if (owner && !error) {
            error = MakeSecureLayer(*owner, sink, slots->socket, false, &layer);
            slots->secure = layer;
        }
        if (owner) {
            if (!error) {
                owner->m_bConnected = 1;
                Touch(*owner);
            }
            if (!error && owner->m_pPduLayer) owner->m_pPduLayer->Handshake(*owner, false);
            owner->OnConnect(error);
        }
        if (error) {
            EndSink(sink);
        } else if (events::SinkSlots *now = layer ? events::Slots(sink) : nullptr) {
            // The client speaks first.
            if (now->secure == layer && now->owner) layer->OnWrite(*static_cast<VDicomNet *>(now->owner), sink, 0);
        }
        break;
    }
    case events::kAccept:
        if (owner) owner->OnAccept(error);
        break;
    case events::kClose: {
        if (socket != slots->socket) break;
        // PDUs a secure layer already took off the socket come first; each
        // pass delivers one or consumes what is held.
        for (int pass = 0; pass < 4096 && owner; ++pass) {
            SecureLayer *layer = SecureOf(sink);
            if (!layer || !layer->Pending()) break;
            ReadUnit(*owner, sink, 0, layer);
            if (!(slots = events::Slots(sink))) return;
            owner = static_cast<VDicomNet *>(slots->owner);
        }
        PeerClosed(sink, error);
        break;
    }
    case events::kRead:
        if (!owner) break;
        if (PduLayer *pdu = owner->m_pPduLayer)
            pdu->Read(*owner, sink, error);
        else if (SecureLayer *layer = SecureOf(sink))
            layer->OnRead(*owner, sink, error);
        else if (owner->m_nSecureMode == SECURE_MODE_NONE)
            ReadUnit(*owner, sink, error);
        break;
    case events::kWrite:
        if (!owner) break;
        if (SecureLayer *layer = SecureOf(sink))
            layer->OnWrite(*owner, sink, error);
        else
            DrainQueue(*owner, sink, error);
        break;
    case events::kTimer:
        CheckTimeouts(sink, true);
        break;
    default:
        // Private events (ISCL's queue event) belong to the PDU layer.
        if (owner && owner->m_pPduLayer) owner->m_pPduLayer->Event(*owner, event);
        break;
    }
}

void NetCore::PeerClosed(events::SinkId sink, int error) {
    events::SinkSlots *slots = events::Slots(sink);
    if (!slots) return;
    auto *owner = static_cast<VDicomNet *>(slots->owner);
    VDicomNet *server = nullptr;
    if (slots->parent)
        if (events::SinkSlots *parent = events::Slots(slots->parent))
            server = static_cast<VDicomNet *>(parent->owner);
    if (owner) {
        // The accepted object's own flag: its listener keeps listening.
        owner->m_bConnected = 0;
        if (server)
            server->OnClose(error, owner);
        else
            owner->OnClose(error, owner);
    }
    EndSink(sink);
}

void NetCore::SinkDestroyed(events::SinkId sink, events::SinkSlots &slots) {
    auto *owner = static_cast<VDicomNet *>(slots.owner);
    if (owner && owner->m_sink == sink) {
        owner->m_sink = 0;
        owner->m_bConnected = 0;
        owner->m_bAssociated = 0;
        if (owner->m_pPduLayer) owner->m_pPduLayer->Closed(*owner);
    }
    slots.owner = nullptr;
    // Whether or not the network is still started: a descriptor is never
    // left open behind a dead sink.
    if (slots.socket != -1) {
        close(slots.socket);
        slots.socket = -1;
    }
    delete static_cast<SecureLayer *>(slots.secure);
    slots.secure = nullptr;
    kernel::MemFree1(slots.rxBuffer);
    slots.rxBuffer = nullptr;
    slots.rxCapacity = slots.rxReceived = slots.rxExpected = 0;
    FreeQueue(slots);
}

}  // namespace vdicom::detail
