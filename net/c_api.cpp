// The flat C interface of the network objects: thin forwarders.
#include <new>

#include "vdicom/net.h"

extern "C" {

// Exposes VDicomNet through plain C functions that pass their arguments on and return what the
// method returns. Objects come from the two create functions and go back through V_DicomFreeNet,
// which pairs new with delete. Apart from that one, functions that take a net use it without a
// null check, so a create result must be tested first. Start-up, shutdown and the event loop calls
// take no net and reach static methods, so they are not tied to one object.
VDICOM_API int V_DicomStartUp(void) { return VDicomNet::StartUp(); }
VDICOM_API void V_DicomShutDown(void) { VDicomNet::ShutDown(); }

VDICOM_API VDicomNet *V_DicomCreateNet(const char *tempPath, int32_t mode) {
    // The nothrow form gives C callers null when memory runs out, where plain new would throw an
    // exception they cannot catch.
    return new (std::nothrow) VDicomNet(tempPath, mode);
}

// Creates the object in two steps, because a constructor has no return value to report a failed
// setup with. Null covers both a failed allocation and a failed Initialize; the error code itself
// is not passed on.
VDICOM_API VDicomNet *V_DicomCreateNetExt(const char *tempPath, int32_t mode, tagSSL_CTX_CREATE *tls) {
    VDicomNet *net = new (std::nothrow) VDicomNet(tempPath, mode, 1u);
    // The null test comes first, so Initialize is not called on an object that was never created.
    // Any non-zero result counts as failure.
    if (net && net->Initialize(tempPath, mode, tls) != 0) {
        delete net;
        return nullptr;
    }
    return net;
}

// Null is accepted, since delete does nothing with it.
VDICOM_API void V_DicomFreeNet(VDicomNet *net) { delete net; }

VDICOM_API int V_DicomConnect(VDicomNet *net, const char *localHost, unsigned int localPort,
                              const char *remoteHost, unsigned int remotePort) {
    return net->Connect(localHost, localPort, remoteHost, remotePort);
}
VDICOM_API int V_DicomListen(VDicomNet *net, const char *host, unsigned int port, int backlog) {
    return net->Listen(host, port, backlog);
}
// The caller supplies the connection object as well as the listening one; this function creates
// neither.
VDICOM_API int V_DicomAccept(VDicomNet *net, VDicomNet *connection) { return net->Accept(connection); }
VDICOM_API void V_DicomClose(VDicomNet *net) { net->Close(); }
VDICOM_API int V_DicomCloseForced(VDicomNet *net, unsigned int forced) { return net->CloseForced(forced); }

VDICOM_API unsigned int V_DicomIsActivated(VDicomNet *net) { return net->IsActivated(); }
VDICOM_API unsigned int V_DicomIsConnected(VDicomNet *net) { return net->IsConnected(); }
VDICOM_API unsigned int V_DicomIsAssociated(VDicomNet *net) { return net->IsAssociated(); }
VDICOM_API uint32_t V_DicomGetQueueSend(VDicomNet *net) { return net->GetQueueSend(); }
VDICOM_API VDicomNet *V_DicomGetServer(VDicomNet *net) { return net->GetServer(); }
VDICOM_API uint32_t V_DicomGetClientCount(VDicomNet *net) { return net->GetClientCount(); }
VDICOM_API VDicomNet *V_DicomGetClient(VDicomNet *net, unsigned int index) { return net->GetClient(index); }
VDICOM_API int V_DicomGetHostInfo(VDicomNet *net, char *address, unsigned int *port) {
    return net->GetHostInfo(address, port);
}
VDICOM_API int V_DicomGetPeerInfo(VDicomNet *net, char *address, unsigned int *port) {
    return net->GetPeerInfo(address, port);
}
VDICOM_API VDicomAssociate *V_DicomGetAssociate(VDicomNet *net) { return net->GetAssociate(); }

VDICOM_API void V_DicomSetCallback(VDicomNet *net, const _DICOMNETCALLBACK *callback) { net->SetCallback(callback); }
VDICOM_API void V_DicomSetCallbackExt(VDicomNet *net, const _DICOMNETCALLBACKEXT *callback) {
    net->SetCallbackExt(callback);
}
VDICOM_API int32_t V_DicomGetSecureMode(VDicomNet *net) { return net->GetSecureMode(); }

VDICOM_API uint32_t V_DicomPumpEvents(uint32_t timeoutMs) { return VDicomNet::PumpEvents(timeoutMs); }
VDICOM_API int V_DicomRunEventLoop(void) { return VDicomNet::RunEventLoop(); }
VDICOM_API void V_DicomPostQuit(int code) { VDicomNet::PostQuit(code); }
VDICOM_API int V_DicomGetEventFd(void) { return VDicomNet::GetEventFd(); }
VDICOM_API uint64_t V_DicomGetEventLoop(void) { return VDicomNet::GetEventLoop(); }
VDICOM_API unsigned int V_DicomWakeEventLoop(uint64_t loop) { return VDicomNet::WakeEventLoop(loop); }
VDICOM_API unsigned int V_DicomPostQuitTo(uint64_t loop, int code) { return VDicomNet::PostQuitTo(loop, code); }
}

extern "C" {
// The forwarder neither copies nor frees the associate object, so the caller still holds its
// pointer afterwards.
VDICOM_API int V_DicomSendAssociateRequest(VDicomNet *net, VDicomAssociate *associate) {
    return net->SendAssociateRequest(associate);
}
VDICOM_API int V_DicomSendAssociateAccept(VDicomNet *net, VDicomAssociate *associate) {
    return net->SendAssociateAccept(associate);
}
VDICOM_API int V_DicomSendAssociateReject(VDicomNet *net, unsigned char result, unsigned char source,
                                          unsigned char reason) {
    return net->SendAssociateReject(result, source, reason);
}
VDICOM_API int V_DicomSendReleaseRequest(VDicomNet *net) { return net->SendReleaseRequest(); }
VDICOM_API int V_DicomSendReleaseResponse(VDicomNet *net) { return net->SendReleaseResponse(); }
VDICOM_API int V_DicomSendAbort(VDicomNet *net, unsigned char source, unsigned char reason) {
    return net->SendAbort(source, reason);
}
}
