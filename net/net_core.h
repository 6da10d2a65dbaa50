// What the transport's files share: the sink handlers, the socket teardown
// and access to the object's private state for the sink procedure.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "net/pdu_layer.h"
#include "net/secure_layer.h"
#include "platform/events/event_loop.h"
#include "vdicom/net.h"

namespace vdicom::detail {

struct StreamSource;

// An outgoing unit waiting in a sink's queue; data is the node's own copy.
// A node with a source is a data set sent as it drains (send_stream.cpp):
// data holds its current PDU.
struct SendNode {
    SendNode *next;
    uint32_t sent;
    uint32_t length;
    unsigned char *data;
    StreamSource *source;
};

// pread until n bytes are in; false on an error or the file's end first.
bool PreadFully(int fd, unsigned char *to, uint32_t n, uint64_t offset);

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
        const uint64_t sink = net.m_sink;
        if (!error) Touch(net);
        net.Receive(error, type, buffer, length);
        if (!error) CheckTimeouts(sink, false);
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

    // timeouts.cpp: the connection moved (a PDU arrived, a unit went out,
    // it was accepted or connected): the time-outs count from now.
    static void Touch(VDicomNet &net);
    // Arms the sink's timer for the time-out its owner's state calls for;
    // when it fired and that time has passed, ends the connection.
    static void CheckTimeouts(events::SinkId sink, bool fired);
    // accept found no descriptor: the peer waiting first is taken with the
    // reserved descriptor and closed at once, so it learns rather than
    // hangs, and the listener rests until a connection ends or a moment
    // has passed, so a full descriptor table does not spin the loop.
    static void ShedConnection(events::SinkId listener, int socket);
    // Opens the reserved descriptor if it is not open (on Listen).
    static void ReserveDescriptor();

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
    // send_stream.cpp: queues the PDUs of size bytes of the file fd (read
    // through a duplicate of it, from offset) for context contextId, cut
    // for peerMax, each read when the one before it has gone.
    static int QueueStream(VDicomNet &net, unsigned char contextId, int fd, uint64_t offset, uint32_t size,
                           uint32_t peerMax);
    // Reads the source's next PDU into the node (only its header when the
    // fragment is to be sent from the file); 0 or a failure.
    static int NextStreamUnit(VDicomNet &net, SendNode &node);
    static bool StreamDone(const SendNode &node);
    // Whether the node's current PDU is its header in memory and its
    // fragment in the file; SendUnitPart sends the next part of it as
    // send(2) does (the fragment with sendfile, 0 when the file ended).
    static bool UnitInFile(const SendNode &node);
    static ssize_t SendUnitPart(SendNode &node, int socket);
    // The whole PDU of such a node, read for a report that shows it; null
    // when out of memory or the file cannot be read.
    static unsigned char *WholeUnit(const SendNode &node, const unsigned char *header, uint32_t length);
    static void FreeStream(SendNode &node);

    static void ReportSend(VDicomNet &net, int error, unsigned char type, uint32_t bytes,
                           const unsigned char *data);
    static unsigned char *ReportedUnit(VDicomNet &net, const SendNode &node, unsigned char *data, uint32_t length);
};

}  // namespace vdicom::detail
