// A secure transport that wraps the upper layer's whole PDUs (ISCL). A
// connection in such a mode holds one (VDicomNet::m_pPduLayer, null
// otherwise); the transport calls it where plain TCP would frame, send or
// close by itself. Byte-stream transports (TLS) sit below the framing
// instead: net/secure_layer.h.
#pragma once

#include <cstdint>

#include "platform/events/event_loop.h"

class VDicomNet;

namespace vdicom::detail {

class PduLayer {
public:
    virtual ~PduLayer() = default;
    // A fresh layer with the same settings, for a copy of the object.
    virtual PduLayer *Clone() const = 0;
    // The TCP connection is up: the connecting end at its CONNECT event,
    // the accepting end in Accept. 0, or the error that ends the connection.
    virtual int Handshake(VDicomNet &net, bool accepting) = 0;
    // A READ event of the connection's socket (or its error).
    virtual void Read(VDicomNet &net, events::SinkId sink, int error) = 0;
    // One complete PDU of the upper layer to protect and send.
    virtual int Write(VDicomNet &net, const unsigned char *unit, uint32_t length) = 0;
    // A unit queued with SendRaw left (error 0) or could not be written;
    // the layer reports send progress itself.
    virtual void Written(VDicomNet &net, int error, const unsigned char *unit, uint32_t length) = 0;
    // Events the layer posts to its own sink.
    virtual void Event(VDicomNet &net, uint32_t event) = 0;
    // Whether units wait inside the layer.
    virtual bool Pending() const = 0;
    // An orderly end requested by the application (Close, CloseForced(0)):
    // true when the layer runs it, false when the connection just goes.
    virtual bool Shutdown(VDicomNet &net) = 0;
    // The connection is gone: the link state starts afresh.
    virtual void Closed(VDicomNet &net) = 0;
};

// The ISCL layer (net/iscl_link.cpp): a new one with the default settings,
// null when out of memory; and the listening state of a listener.
PduLayer *NewIsclLayer();
void IsclListening(VDicomNet &net);
// The link's last failure (ISCL_ERROR_...), 0 without a link.
uint32_t IsclLastError(VDicomNet &net);

}  // namespace vdicom::detail
