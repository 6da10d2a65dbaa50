// What the transport's files share: the sink handlers, the socket teardown
// and access to the object's private state for the sink procedure.
#pragma once

#include <cstdint>

#include "net/pdu_layer.h"
#include "net/secure_layer.h"
#include "platform/events/event_loop.h"
#include "vdicom/net.h"

namespace vdicom::detail {

// An outgoing unit waiting in a sink's queue; data is the node's own copy.
struct SendNode {
    SendNode *next;
    uint32_t sent;
    uint32_t length;
    unsigned char *data;
};

class NetCore {
public:
    static bool Started();
    static const events::SinkHandlers *Handlers();

    static uint64_t &SinkOf(VDicomNet &net) { return net.m_sink; }
    static uint64_t SinkOf(const VDicomNet &net) { return net.m_sink; }
    static unsigned int &Connected(VDicomNet &net) { return net.m_bConnected; }
    static unsigned int &Associated(VDicomNet &net) { return net.m_bAssociated; }
    static int32_t Mode(const VDicomNet &net) { return net.m_nSecureMode; }
    static PduLayer *PduLayerOf(const VDicomNet &net) { return net.m_pPduLayer; }
    static uint32_t ReceiveLimit(const VDicomNet &net) { return net.m_uReceiveLimit; }
    static void Receive(VDicomNet &net, int error, unsigned char type, const unsigned char *buffer,
                        uint32_t length) {
        net.Receive(error, type, buffer, length);
    }

    // Stops notification and closes the sink's socket, if it has one.
    static void CloseSocket(events::SinkId sink, events::SinkSlots &slots);
    // Gives a new socket its event sink owned by net; on failure the socket
    // is closed and DICOM_RESULT_NO_MEMORY returned.
    static int AttachSocket(VDicomNet &net, int fd);
    // Closes the connection without telling the peer anything more: socket,
    // sink and the connected and associated flags.
    static void Teardown(VDicomNet &net);
    // Sends A-ABORT (source 2, the given reason) when nothing else is
    // half-way out, then tears the connection down (framing.cpp).
    static void AbortConnection(VDicomNet &net, unsigned char reason);

    // dispatch.cpp
    static void SinkEvent(events::SinkId sink, int socket, uint32_t event, int error);
    static void SinkDestroyed(events::SinkId sink, events::SinkSlots &slots);
    // The peer ended the connection: OnClose (on the listener for an
    // accepted connection), then the sink goes (dispatch.cpp).
    static void PeerClosed(events::SinkId sink, int error);
    // framing.cpp: one READ event, through the secure layer when given.
    static void ReadUnit(VDicomNet &net, events::SinkId sink, int error, SecureLayer *layer = nullptr);
    // send_queue.cpp: one WRITE event, through the secure layer when given.
    static void DrainQueue(VDicomNet &net, events::SinkId sink, int error, SecureLayer *layer = nullptr);
    static void FreeQueue(events::SinkSlots &slots);
    static void SecureWriteFailed(VDicomNet &net, events::SinkId sink, SecureIo::Stop stop);

    static void ReportSend(VDicomNet &net, int error, unsigned char type, uint32_t bytes,
                           const unsigned char *data);
};

}  // namespace vdicom::detail
