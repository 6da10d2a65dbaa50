// The flat C interface of the DIMSE senders: thin forwarders.
#include "vdicom/net.h"

extern "C" {

// Gives the DIMSE senders of a network object a flat C interface. Each function takes the object
// as its first argument, calls the one member that matches and hands back its int result
// unchanged, so argument checks and error codes come from the member. The object pointer is used
// without a test here, so it must point to a live VDicomNet. No state is kept between calls in
// these functions; the senders behind them build their messages in sets that belong to the object.
VDICOM_API int V_DicomSendData(VDicomNet *net, unsigned char id, VDicomDS *command, VDicomDS *data) {
    return net->SendData(id, command, data);
}
// A store that does not come from a C-MOVE passes null for moveOriginator, which leaves that
// element out of the command. The originator's message ID is a number and is written in any case,
// 0 included.
VDICOM_API int V_DicomSendCStoreRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                        const char *sopClass, const char *sopInstance, unsigned short priority,
                                        const char *moveOriginator, unsigned short moveOriginatorId, VDicomDS *data) {
    return net->SendCStoreRequest(id, messageId, sopClass, sopInstance, priority, moveOriginator, moveOriginatorId,
                                  data);
}
// The messageId of a response is the ID of the request it answers; the sender writes it as the
// responded-to ID, not as a Message ID of its own.
VDICOM_API int V_DicomSendCStoreResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short status) {
    return net->SendCStoreResponse(id, messageId, sopClass, sopInstance, status);
}
VDICOM_API int V_DicomSendCFindRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                       const char *sopClass, unsigned short priority, VDicomDS *data) {
    return net->SendCFindRequest(id, messageId, sopClass, priority, data);
}
// A null data marks the command as having no data set, which is how a final response without an
// identifier goes out; a match passes its identifier in data.
VDICOM_API int V_DicomSendCFindResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                        const char *sopClass, unsigned short status, VDicomDS *data) {
    return net->SendCFindResponse(id, messageId, sopClass, status, data);
}
VDICOM_API int V_DicomSendCGetRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                      const char *sopClass, unsigned short priority, VDicomDS *data) {
    return net->SendCGetRequest(id, messageId, sopClass, priority, data);
}
// The four sub-operation counts go out with every response, so a count of 0 is sent as 0 and not
// left out.
VDICOM_API int V_DicomSendCGetResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                       const char *sopClass, unsigned short status, unsigned short remaining,
                                       unsigned short completed, unsigned short failed, unsigned short warning,
                                       VDicomDS *data) {
    return net->SendCGetResponse(id, messageId, sopClass, status, remaining, completed, failed, warning, data);
}
// destination is the AE title that is to receive the objects. Null leaves the element out and is
// not reported as an error by the command builder.
VDICOM_API int V_DicomSendCMoveRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                       const char *sopClass, unsigned short priority, const char *destination,
                                       VDicomDS *data) {
    return net->SendCMoveRequest(id, messageId, sopClass, priority, destination, data);
}
VDICOM_API int V_DicomSendCMoveResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                        const char *sopClass, unsigned short status, unsigned short remaining,
                                        unsigned short completed, unsigned short failed, unsigned short warning,
                                        VDicomDS *data) {
    return net->SendCMoveResponse(id, messageId, sopClass, status, remaining, completed, failed, warning, data);
}
// messageId names the earlier request to be cancelled, not a new message. The command carries no
// SOP class and no data set.
VDICOM_API int V_DicomSendCCancelRequest(VDicomNet *net, unsigned char id, unsigned short messageId) {
    return net->SendCCancelRequest(id, messageId);
}
VDICOM_API int V_DicomSendCEchoRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                       const char *sopClass) {
    return net->SendCEchoRequest(id, messageId, sopClass);
}
VDICOM_API int V_DicomSendCEchoResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                        const char *sopClass, unsigned short status) {
    return net->SendCEchoResponse(id, messageId, sopClass, status);
}
// The event is described by eventTypeId, with its details in data, which may be null when there
// are none.
VDICOM_API int V_DicomSendNReportRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short eventTypeId,
                                         VDicomDS *data) {
    return net->SendNReportRequest(id, messageId, sopClass, sopInstance, eventTypeId, data);
}
VDICOM_API int V_DicomSendNReportResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          unsigned short eventTypeId, VDicomDS *data) {
    return net->SendNReportResponse(id, messageId, sopClass, sopInstance, status, eventTypeId, data);
}
// attributes points to count tags, read only during the call. A null pointer or a count of 0 sends
// the request without an attribute list. There is no data parameter, since the request is a
// command set alone.
VDICOM_API int V_DicomSendNGetRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                      const char *sopClass, const char *sopInstance, const uint32_t *attributes,
                                      unsigned short count) {
    return net->SendNGetRequest(id, messageId, sopClass, sopInstance, attributes, count);
}
VDICOM_API int V_DicomSendNGetResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                       const char *sopClass, const char *sopInstance, unsigned short status,
                                       VDicomDS *data) {
    return net->SendNGetResponse(id, messageId, sopClass, sopInstance, status, data);
}
// The class and instance go out as the requested ones, because the request addresses an object
// that already exists at the peer.
VDICOM_API int V_DicomSendNSetRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                      const char *sopClass, const char *sopInstance, VDicomDS *data) {
    return net->SendNSetRequest(id, messageId, sopClass, sopInstance, data);
}
VDICOM_API int V_DicomSendNSetResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                       const char *sopClass, const char *sopInstance, unsigned short status,
                                       VDicomDS *data) {
    return net->SendNSetResponse(id, messageId, sopClass, sopInstance, status, data);
}
// Like N-SET, this addresses an existing object, so the requested class and instance are written;
// actionTypeId is always part of the command.
VDICOM_API int V_DicomSendNActionRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, unsigned short actionTypeId,
                                         VDicomDS *data) {
    return net->SendNActionRequest(id, messageId, sopClass, sopInstance, actionTypeId, data);
}
VDICOM_API int V_DicomSendNActionResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          unsigned short actionTypeId, VDicomDS *data) {
    return net->SendNActionResponse(id, messageId, sopClass, sopInstance, status, actionTypeId, data);
}
// Unlike the N-SET request, the UIDs go out as the affected class and instance. A null sopInstance
// leaves the instance out of the command.
VDICOM_API int V_DicomSendNCreateRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance, VDicomDS *data) {
    return net->SendNCreateRequest(id, messageId, sopClass, sopInstance, data);
}
VDICOM_API int V_DicomSendNCreateResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status,
                                          VDicomDS *data) {
    return net->SendNCreateResponse(id, messageId, sopClass, sopInstance, status, data);
}
// The requested class and instance are all this message carries besides its ID; no data set can be
// attached.
VDICOM_API int V_DicomSendNDeleteRequest(VDicomNet *net, unsigned char id, unsigned short messageId,
                                         const char *sopClass, const char *sopInstance) {
    return net->SendNDeleteRequest(id, messageId, sopClass, sopInstance);
}
VDICOM_API int V_DicomSendNDeleteResponse(VDicomNet *net, unsigned char id, unsigned short messageId,
                                          const char *sopClass, const char *sopInstance, unsigned short status) {
    return net->SendNDeleteResponse(id, messageId, sopClass, sopInstance, status);
}

}  // extern "C"
