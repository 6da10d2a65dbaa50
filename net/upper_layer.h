// What the upper layer's files share: the association state of PS3.8 9.2
// as the object keeps it, the abort on a protocol fault, and the message
// reassembly and fragmenting of message_stream.cpp.
#pragma once

#include <cstdint>

#include "vdicom/net.h"

namespace vdicom::detail {

class UpperLayer {
public:
    // The states of PS3.8 Table 9-10 that an object can be in between two
    // events; the transport-only states collapse into Open.
    enum State : unsigned char {
        kIdle = 0,          // Sta1: no connection
        kOpen,              // Sta2: connection open, no association yet
        kAwaitLocalAnswer,  // Sta3: A-ASSOCIATE-RQ received, our answer pending
        kAwaitAccept,       // Sta5: our A-ASSOCIATE-RQ sent
        kEstablished,       // Sta6
        kAwaitReleaseRp,    // Sta7, and the release collision states
        kAwaitLocalRelease, // Sta8: A-RELEASE-RQ received, our response pending
        kAwaitClose,        // Sta13: the association ended; the connection waits to close
    };
    // Message reassembly phases.
    enum Phase : unsigned char { kNoMessage = 0, kCommand, kData };

    struct Pdu {
        unsigned char type;
        const unsigned char *buffer;
        uint32_t length;
    };

    // A new connection starts in Open (or Idle without one) with no message.
    static void Sync(VDicomNet &net);
    // Forgets the message being reassembled; the data stream's file goes.
    static void ResetMessage(VDicomNet &net);
    // Whether a callback left the object alive and on the same connection.
    static bool Alive(const VDicomNet *net, uint64_t sink);
    // A protocol fault: aborts (A-ABORT source 2, the reason) and closes the
    // connection, then reports the PDU with the error through OnReceive.
    static void Fail(VDicomNet &net, const Pdu &pdu, int error, unsigned char reason);

    // A context that P-DATA may use: accepted (result 0) in the accept
    // association and proposed in the request it answers.
    static bool ContextUsable(const VDicomNet &net, unsigned char id);

    // message_stream.cpp
    static void ReceivePData(VDicomNet &net, const Pdu &pdu);
    // stream: the data stream is the library's own scratch file, which the
    // caller replaces before the next message, so a large one may be sent
    // as it drains instead of queued whole (send_stream.cpp).
    static int SendMessage(VDicomNet &net, unsigned char id, VDicomFile &command, VDicomFile *data,
                           bool stream = false);
    // The data set is size bytes of the file fd from offset, sent as they
    // are (a loaded set unchanged since, in the context's syntax); fd must
    // stay open until the call returns, the queue reads a duplicate.
    static int SendMessage(VDicomNet &net, unsigned char id, VDicomFile &command, int fd, uint32_t offset,
                           uint32_t size);

    // One PDV item of a P-DATA-TF PDU; false when processing must stop.
    static bool Fragment(VDicomNet &net, const Pdu &pdu, const void *pdv);
    static bool Deliver(VDicomNet &net, const Pdu &pdu, bool withData);
    static int SendStream(VDicomNet &net, unsigned char id, VDicomFile &stream, bool command, uint32_t peerMax,
                          bool drain = false);
    // The checks of an outgoing message and the PDU size it is cut for.
    static int PrepareMessage(VDicomNet &net, unsigned char id, VDicomFile &command, bool withData,
                              uint32_t *peerMax);
    // Cuts size bytes, read(context, to, offset, n) piece by piece, into
    // P-DATA-TF PDUs handed to Send; *queued (when given) turns true once
    // one went.
    static int SendPieces(VDicomNet &net, unsigned char id, bool command, uint32_t size, uint32_t peerMax,
                          bool (*read)(void *, unsigned char *, uint64_t, uint32_t), void *context,
                          bool *queued = nullptr);

    // receive_file.cpp: the C-STORE data set written into the application's
    // folder after a meta group (SetReceiveFolder).
    static void CopyReceiveFolder(VDicomNet &net, const VDicomNet &other);
    static void FreeReceiveFolder(VDicomNet &net);
    // After the command of a message that announces a data set: opens the
    // data stream as the application's file when the message is a C-STORE
    // request the folder takes (else the first fragment opens the usual
    // temporary file).
    static void OpenReceiveFile(VDicomNet &net, unsigned char id);
    // Whether the data stream of the message at hand is such a file.
    static bool ReceivingIntoFile(const VDicomNet &net);
    // Forgets that the data stream is such a file (ResetMessage closes it).
    static void CloseReceiveFile(VDicomNet &net);

    static State StateOf(const VDicomNet &net) { return static_cast<State>(net.m_upperState); }
    static void SetState(VDicomNet &net, State state) { net.m_upperState = state; }
    static uint64_t SinkOf(const VDicomNet &net) { return net.m_sink; }
};

// A-ABORT reasons of the service provider (PS3.8 9.3.8).
constexpr unsigned char kAbortNotSpecified = 0;
constexpr unsigned char kAbortUnrecognizedPdu = 1;
constexpr unsigned char kAbortUnexpectedPdu = 2;
constexpr unsigned char kAbortUnrecognizedParameter = 4;
constexpr unsigned char kAbortInvalidParameter = 6;

}  // namespace vdicom::detail
