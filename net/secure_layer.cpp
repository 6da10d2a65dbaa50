/*
 * Chooses a connection's byte-stream layer by secure mode; only TLS builds one.
 */
#include "net/secure_layer.h"

#include "net/tls.h"

namespace vdicom::detail {

int MakeSecureLayer(VDicomNet &net, events::SinkId sink, int socket, bool server, SecureLayer **layer) {
    *layer = nullptr;
    switch (net.GetSecureMode()) {
    case SECURE_MODE_TLS:
        return Tls::MakeLayer(net, sink, socket, server, layer);
    // ISCL also lands here, with *layer left null.
    default:
        return 0;
    }
}

}  // namespace vdicom::detail
