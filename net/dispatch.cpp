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
    case events::kConnect:
        if (owner) {
            if (!error) {
            owner->m_bConnected = 1;
            Touch(*owner);
        }
            owner->OnConnect(error);
        }
        if (error) EndSink(sink);
        break;
    case events::kAccept:
        if (owner) owner->OnAccept(error);
        break;
    case events::kClose: {
        if (socket != slots->socket) break;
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
        break;
    }
    case events::kRead:
        if (owner && owner->m_nSecureMode == SECURE_MODE_NONE) ReadPlain(*owner, sink, error);
        break;
    case events::kWrite:
        if (owner) DrainQueue(*owner, sink, error);
        break;
    case events::kTimer:
        CheckTimeouts(sink, true);
        break;
    default:
        // kIsclQueue belongs to the secure link alone.
        break;
    }
}

void NetCore::SinkDestroyed(events::SinkId sink, events::SinkSlots &slots) {
    auto *owner = static_cast<VDicomNet *>(slots.owner);
    if (owner && owner->m_sink == sink) {
        owner->m_sink = 0;
        owner->m_bConnected = 0;
        owner->m_bAssociated = 0;
    }
    slots.owner = nullptr;
    // Whether or not the network is still started: a descriptor is never
    // left open behind a dead sink.
    if (slots.socket != -1) {
        close(slots.socket);
        slots.socket = -1;
    }
    kernel::MemFree1(slots.rxBuffer);
    slots.rxBuffer = nullptr;
    slots.rxCapacity = slots.rxReceived = slots.rxExpected = 0;
    FreeQueue(slots);
}

}  // namespace vdicom::detail
