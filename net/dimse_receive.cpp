// Received messages: the command stream read as implicit VR little endian,
// the data stream in the encoding of the context's transfer syntax, both
// into the object's sets, then OnReceiveData and the callback of the
// Command Field (PS3.7 9.3, 10.3) with the command's fields extracted.
#include <cstring>

#include "net/dimse.h"
#include "net/transfer_syntax.h"
#include "vdicom/dictionary.h"
#include "net/upper_layer.h"
#include "platform/kernel/memory.h"

namespace vdicom::detail {
namespace {

namespace t = command_tag;

// Turns one received message into callbacks. OnReceiveMessage hands the streams to Dimse::Receive,
// which loads them into the object's incoming sets, copies the command's fields into a local
// Fields, reports the raw sets through OnReceiveData and then lets Dispatch pick the handler for
// the Command Field. The handlers pass their arguments on to the application's callback table. A
// callback may destroy the network object, so Receive tests that it is alive after each round of
// callbacks before it touches the object again. A message that cannot be loaded fails the
// association instead of reaching a callback.
constexpr unsigned short kUI = DICOM_VR_CODE('U', 'I');
// The two file meta elements stamped on a received data set, so that it says which SOP class and
// encoding it came with.
constexpr uint32_t kMediaStorageSopClass = 0x00020002;
constexpr uint32_t kTransferSyntax = 0x00020010;
// PS3.5 9.1 and 6.2: UIDs and AE titles hold at most 64 characters.
constexpr uint32_t kTextMax = 64;

// The command's fields as plain values, independent of the command set they were read from. The
// text arrays have one byte more than kTextMax for the terminator. attributes is a block of its
// own: Extract allocates it and Receive must free it.
struct Fields {
    uint16_t field, messageId, respondedTo, moveOriginatorId, priority, status, eventTypeId, actionTypeId;
    uint16_t remaining, completed, failed, warning;
    char affectedClass[kTextMax + 1], affectedInstance[kTextMax + 1];
    char requestedClass[kTextMax + 1], requestedInstance[kTextMax + 1];
    char moveDestination[kTextMax + 1], moveOriginator[kTextMax + 1];
    uint32_t *attributes;
    uint16_t attributeCount;
};

// A missing element gives 0, so callers cannot tell it from a value of 0; a response without a
// status thus reads as status 0. The cast keeps the low 16 bits, so a status of 0xFF00 comes out
// the same whether the long holds 65280 or -256.
uint16_t ReadNumber(VDicomDS &ds, uint32_t tag) {
    int32_t v = 0;
    return ds.FindGetValue(nullptr, tag, &v, 0, 1, DICOM_VALUE_LONG) == 1 ? static_cast<uint16_t>(v) : 0;
}

// The first value of the text without its padding, cut to 64 characters.
void ReadText(VDicomDS &ds, uint32_t tag, char *out) {
    // Set first, so that each way out below leaves a valid empty string.
    out[0] = '\0';
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    // An undefined length is a marker and not a byte count, so such an element is treated like an
    // absent one.
    if (!e || e->length == 0 || e->length == DICOM_UNDEFINED_LENGTH) return;
    if (const char *v = ds.GetStringValue(e, 0, 1)) {
        size_t n = std::strlen(v);
        // The array has room for kTextMax characters and a terminator: a text of 70 characters
        // keeps its first 64, and the terminator goes to out[64].
        if (n > kTextMax) n = kTextMax;
        std::memcpy(out, v, n);
        out[n] = '\0';
    }
}

// Reads all the fields whatever the message is; those a message does not carry stay 0 or empty.
// Dispatch then picks the ones that its Command Field calls for.
void Extract(VDicomDS &ds, Fields &f) {
    // Also clears attributes, so the pointer is null when there is no list or the list cannot be
    // read.
    std::memset(&f, 0, sizeof f);
    f.field = ReadNumber(ds, t::kCommandField);
    f.messageId = ReadNumber(ds, t::kMessageId);
    f.respondedTo = ReadNumber(ds, t::kRespondedTo);
    f.moveOriginatorId = ReadNumber(ds, t::kMoveOriginatorId);
    f.priority = ReadNumber(ds, t::kPriority);
    f.status = ReadNumber(ds, t::kStatus);
    f.eventTypeId = ReadNumber(ds, t::kEventTypeId);
    f.actionTypeId = ReadNumber(ds, t::kActionTypeId);
    f.remaining = ReadNumber(ds, t::kRemaining);
    f.completed = ReadNumber(ds, t::kCompleted);
    f.failed = ReadNumber(ds, t::kFailed);
    f.warning = ReadNumber(ds, t::kWarning);
    ReadText(ds, t::kAffectedSopClass, f.affectedClass);
    ReadText(ds, t::kAffectedSopInstance, f.affectedInstance);
    ReadText(ds, t::kRequestedSopClass, f.requestedClass);
    ReadText(ds, t::kRequestedSopInstance, f.requestedInstance);
    ReadText(ds, t::kMoveDestination, f.moveDestination);
    ReadText(ds, t::kMoveOriginator, f.moveOriginator);
    if (_DICOMELEMENT *e = ds.FindFirstElement(nullptr, t::kAttributeList, 1)) {
        // A tag takes 4 bytes, so a length of 12 gives 3 tags, and a remainder of less than 4
        // bytes is dropped.
        const uint32_t n = e->length == DICOM_UNDEFINED_LENGTH ? 0 : e->length / 4;
        // An attribute list longer than a US count can say is cut there.
        f.attributeCount = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
        // A count of 0 skips the read and ends in the branch that clears the count.
        const int32_t *tags = f.attributeCount ? ds.GetLongValue(e, 0, f.attributeCount) : nullptr;
        if (tags) {
            f.attributes = static_cast<uint32_t *>(kernel::MemAlloc1(f.attributeCount, sizeof(uint32_t)));
            // When the allocation fails, attributes stays null while attributeCount keeps its
            // value, so the count may be used only after testing the pointer, as Dispatch does.
            if (f.attributes) std::memcpy(f.attributes, tags, f.attributeCount * sizeof(uint32_t));
        } else {
            f.attributeCount = 0;
        }
    }
}

// Sets a UID element, reusing one the set already has so that the tag does not appear twice. A
// null or empty uid counts as success and leaves the set as it was; false means that the element
// could not be inserted or given its value.
bool Stamp(VDicomDS &ds, uint32_t tag, const char *uid) {
    if (!uid || !*uid) return true;
    _DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1);
    if (!e) e = ds.InsertElement(nullptr, 0, tag, kUI, 0, DICOM_APPEND);
    return e && ds.SetStringValue(e, uid, 1);
}

// Requests hand over their own message ID, responses the ID of the request they answer. The SOP
// class and instance are the affected ones except in the N-GET, N-SET, N-ACTION and N-DELETE
// requests, which name an existing object through the requested elements. Taking the wrong pair
// would give the callback empty strings. data is null when the message came without a data set.
void Dispatch(VDicomNet &net, unsigned char id, const Fields &f, VDicomDS &command, VDicomDS *data) {
    switch (f.field) {
        case DICOM_C_STORE:
            net.OnReceiveCStoreRequest(id, f.messageId, f.affectedClass, f.affectedInstance, f.priority,
                                       f.moveOriginator, f.moveOriginatorId, data);
            break;
        case DICOM_C_STORE | DICOM_RESPONSE:
            net.OnReceiveCStoreResponse(id, f.respondedTo, f.affectedClass, f.affectedInstance, f.status);
            break;
        case DICOM_C_FIND:
            net.OnReceiveCFindRequest(id, f.messageId, f.affectedClass, f.priority, data);
            break;
        case DICOM_C_FIND | DICOM_RESPONSE:
            net.OnReceiveCFindResponse(id, f.respondedTo, f.affectedClass, f.status, data);
            break;
        case DICOM_C_GET:
            net.OnReceiveCGetRequest(id, f.messageId, f.affectedClass, f.priority, data);
            break;
        case DICOM_C_GET | DICOM_RESPONSE:
            net.OnReceiveCGetResponse(id, f.respondedTo, f.affectedClass, f.status, f.remaining, f.completed,
                                      f.failed, f.warning, data);
            break;
        case DICOM_C_MOVE:
            net.OnReceiveCMoveRequest(id, f.messageId, f.affectedClass, f.priority, f.moveDestination, data);
            break;
        case DICOM_C_MOVE | DICOM_RESPONSE:
            net.OnReceiveCMoveResponse(id, f.respondedTo, f.affectedClass, f.status, f.remaining, f.completed,
                                       f.failed, f.warning, data);
            break;
        // A cancel has no response bit, yet it carries the ID of the request to stop in the
        // responded-to element, so that one is passed.
        case DICOM_C_CANCEL:
            net.OnReceiveCCancelRequest(id, f.respondedTo);
            break;
        case DICOM_C_ECHO:
            net.OnReceiveCEchoRequest(id, f.messageId, f.affectedClass);
            break;
        case DICOM_C_ECHO | DICOM_RESPONSE:
            net.OnReceiveCEchoResponse(id, f.respondedTo, f.affectedClass, f.status);
            break;
        case DICOM_N_EVENT_REPORT:
            net.OnReceiveNReportRequest(id, f.messageId, f.affectedClass, f.affectedInstance, f.eventTypeId, data);
            break;
        case DICOM_N_EVENT_REPORT | DICOM_RESPONSE:
            net.OnReceiveNReportResponse(id, f.respondedTo, f.affectedClass, f.affectedInstance, f.status,
                                         f.eventTypeId, data);
            break;
        case DICOM_N_GET:
            // The count goes along only with a list that was really allocated, so the callback
            // never sees a null pointer with a count above 0.
            net.OnReceiveNGetRequest(id, f.messageId, f.requestedClass, f.requestedInstance, f.attributes,
                                     f.attributes ? f.attributeCount : 0);
            break;
        case DICOM_N_GET | DICOM_RESPONSE:
            net.OnReceiveNGetResponse(id, f.respondedTo, f.affectedClass, f.affectedInstance, f.status, data);
            break;
        case DICOM_N_SET:
            net.OnReceiveNSetRequest(id, f.messageId, f.requestedClass, f.requestedInstance, data);
            break;
        case DICOM_N_SET | DICOM_RESPONSE:
            net.OnReceiveNSetResponse(id, f.respondedTo, f.affectedClass, f.affectedInstance, f.status, data);
            break;
        case DICOM_N_ACTION:
            net.OnReceiveNActionRequest(id, f.messageId, f.requestedClass, f.requestedInstance, f.actionTypeId,
                                        data);
            break;
        case DICOM_N_ACTION | DICOM_RESPONSE:
            net.OnReceiveNActionResponse(id, f.respondedTo, f.affectedClass, f.affectedInstance, f.status,
                                         f.actionTypeId, data);
            break;
        case DICOM_N_CREATE:
            net.OnReceiveNCreateRequest(id, f.messageId, f.affectedClass, f.affectedInstance, data);
            break;
        case DICOM_N_CREATE | DICOM_RESPONSE:
            net.OnReceiveNCreateResponse(id, f.respondedTo, f.affectedClass, f.affectedInstance, f.status, data);
            break;
        case DICOM_N_DELETE:
            net.OnReceiveNDeleteRequest(id, f.messageId, f.requestedClass, f.requestedInstance);
            break;
        case DICOM_N_DELETE | DICOM_RESPONSE:
            net.OnReceiveNDeleteResponse(id, f.respondedTo, f.affectedClass, f.affectedInstance, f.status);
            break;
        // Also taken when the Command Field is missing, since it then reads as 0. The whole
        // command set is passed because none of the extracted fields can be assumed to apply.
        default:
            net.OnReceiveUnknown(id, &command, data);
            break;
    }
}

}  // namespace

// Loads, extracts, reports and cleans up one message. rc carries the first error through the
// loading steps, each of which runs only while it is 0, and the single failure branch deals with
// whichever step failed. Callbacks run inside this call, so the sets they are given are valid only
// until they return.
void Dimse::Receive(VDicomNet &net, unsigned char id, VDicomFile &commandStream, VDicomFile *dataStream,
                    const char *transferSyntax) {
    // Taken while the object surely exists: after a callback the member may no longer be readable,
    // and Alive needs the value to judge that.
    const uint64_t sink = net.m_sink;
    MessageSets *sets = Sets(net);
    int rc = sets ? 0 : DICOM_RESULT_NO_MEMORY;
    if (!rc) rc = sets->commandIn.LoadDS(&commandStream, DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR, 0);
    VDicomDS *data = nullptr;
    if (!rc && dataStream) {
        data = &sets->dataIn;
        // Needed because an empty stream is not loaded at all: without the reset, content left
        // from an earlier message would be passed off as this one's data set.
        data->ResetDS();
        // An empty data set (PS3.7 allows one, e.g. for N-CREATE) has
        // nothing to read.
        if (UpperLayer::ReceivingIntoFile(net)) {
            // The application's file: preamble and meta group, then the set.
            rc = data->LoadDS(dataStream,
                              static_cast<unsigned short>((DataSetFlagsOf(transferSyntax) & ~DICOM_DS_BARE) |
                                                          DICOM_DS_META_INFORMATION),
                              0);
        } else if (dataStream->GetSize() != 0) {
            // The flags follow the context's transfer syntax, so the set is decoded in the
            // encoding that was agreed for this context. An empty stream skips this, and the
            // callbacks then get a set that holds only the stamped elements, not a null pointer.
            rc = data->LoadDS(dataStream, DataSetFlagsOf(transferSyntax), 0);
        }
        // The SOP class is the abstract syntax of the accepted context. Stamping follows the load,
        // as the elements are set on the loaded content, and a failure counts as lack of memory.
        if (!rc && (!Stamp(*data, kTransferSyntax, transferSyntax) ||
                    !Stamp(*data, kMediaStorageSopClass, net.m_associateAccept.GetAbstract(id))))
            rc = DICOM_RESULT_NO_MEMORY;
    }
    if (rc) {
        // The peer waits for an answer to a message no one can read: the
        // association cannot go on.
        if (sets) {
            // Drops whatever a load that stopped halfway has left in the sets.
            sets->commandIn.ResetDS();
            sets->dataIn.ResetDS();
        }
        // Neither OnReceiveData nor a message callback is run from here for such a message, and
        // the object is not touched after this call.
        UpperLayer::Fail(net, {DICOM_PDU_DATA_TF, nullptr, 0}, rc, kAbortNotSpecified);
        return;
    }

    Fields f;
    // Done before the first callback, so a change that OnReceiveData makes to the command set does
    // not alter the choice of handler or its arguments.
    Extract(sets->commandIn, f);
    // The general callback sees every message that was loaded, before the one for its Command
    // Field and whether or not that field is known.
    net.OnReceiveData(id, &sets->commandIn, data);
    // OnReceiveData may have destroyed the object, and with it the sets that Dispatch would pass
    // on.
    if (UpperLayer::Alive(&net, sink)) Dispatch(net, id, f, sets->commandIn, data);
    // The list belongs to this call and not to the object, so it is freed even when the object is
    // gone. A callback that wants the tags later has to copy them.
    kernel::MemFree1(f.attributes);
    // A callback may have destroyed the object; one that only closed it
    // leaves sets that the next message's load replaces.
    if (!UpperLayer::Alive(&net, sink)) return;
    // The sets belong to the object, which is why this comes after the test above. It releases the
    // message's content now rather than when the next message arrives.
    sets->commandIn.ResetDS();
    sets->dataIn.ResetDS();
}

}  // namespace vdicom::detail

using vdicom::detail::Dimse;

// The call to Receive is the last step on purpose: a callback may have destroyed this object by
// the time it returns, so no member may be used after it.
void VDicomNet::OnReceiveMessage(unsigned char presentationId, VDicomFile &command, VDicomFile *data,
                                 const char *transferSyntax) {
    Dimse::Receive(*this, presentationId, command, data, transferSyntax);
}

// Calls one entry of the callback table with the object first and the user data last. An entry
// that is null is skipped, and the message then gets no answer from here. The user data is read
// before the callback starts, so nothing in the object is needed after it returns. The expansion
// is a bare if without braces; each handler uses it as its whole body.
#define FORWARD(entry, ...) \
    if (m_callback.entry) m_callback.entry(this, __VA_ARGS__, m_callback.pUserData)

// command and data point into the object's own sets, which are reset once the message is done.
// data is null for a message without a data set.
void VDicomNet::OnReceiveData(unsigned char id, VDicomDS *command, VDicomDS *data) {
    FORWARD(pOnReceiveData, id, command, data);
}
// A store that is not part of a C-MOVE arrives with an empty moveOriginator, not a null one, and a
// moveOriginatorId of 0. The strings live in the caller's Fields and end with the call.
void VDicomNet::OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                       const char *sopInstance, unsigned short priority, const char *moveOriginator,
                                       unsigned short moveOriginatorId, VDicomDS *data) {
    FORWARD(pOnReceiveCStoreRequest, id, messageId, sopClass, sopInstance, priority, moveOriginator,
            moveOriginatorId, data);
}
void VDicomNet::OnReceiveCStoreResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                        const char *sopInstance, unsigned short status) {
    FORWARD(pOnReceiveCStoreResponse, id, messageId, sopClass, sopInstance, status);
}
void VDicomNet::OnReceiveCFindRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                      unsigned short priority, VDicomDS *data) {
    FORWARD(pOnReceiveCFindRequest, id, messageId, sopClass, priority, data);
}
// Runs once for each response message, so one query can lead to many calls with the same
// messageId; status tells whether more are to come.
void VDicomNet::OnReceiveCFindResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                       unsigned short status, VDicomDS *data) {
    FORWARD(pOnReceiveCFindResponse, id, messageId, sopClass, status, data);
}
void VDicomNet::OnReceiveCGetRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                     unsigned short priority, VDicomDS *data) {
    FORWARD(pOnReceiveCGetRequest, id, messageId, sopClass, priority, data);
}
// A count that the peer left out arrives as 0, the same as a count that has run down to 0.
void VDicomNet::OnReceiveCGetResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                      unsigned short status, unsigned short remaining, unsigned short completed,
                                      unsigned short failed, unsigned short warning, VDicomDS *data) {
    FORWARD(pOnReceiveCGetResponse, id, messageId, sopClass, status, remaining, completed, failed, warning, data);
}
// destination is empty if the command did not name one, so the application has to test it before
// it looks up a peer.
void VDicomNet::OnReceiveCMoveRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                      unsigned short priority, const char *destination, VDicomDS *data) {
    FORWARD(pOnReceiveCMoveRequest, id, messageId, sopClass, priority, destination, data);
}
void VDicomNet::OnReceiveCMoveResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                       unsigned short status, unsigned short remaining, unsigned short completed,
                                       unsigned short failed, unsigned short warning, VDicomDS *data) {
    FORWARD(pOnReceiveCMoveResponse, id, messageId, sopClass, status, remaining, completed, failed, warning, data);
}
// messageId is that of the request to be stopped, which the application compares with the
// operations it has running.
void VDicomNet::OnReceiveCCancelRequest(unsigned char id, unsigned short messageId) {
    FORWARD(pOnReceiveCCancelRequest, id, messageId);
}
void VDicomNet::OnReceiveCEchoRequest(unsigned char id, unsigned short messageId, const char *sopClass) {
    FORWARD(pOnReceiveCEchoRequest, id, messageId, sopClass);
}
void VDicomNet::OnReceiveCEchoResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                       unsigned short status) {
    FORWARD(pOnReceiveCEchoResponse, id, messageId, sopClass, status);
}
void VDicomNet::OnReceiveNReportRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                        const char *sopInstance, unsigned short eventTypeId, VDicomDS *data) {
    FORWARD(pOnReceiveNReportRequest, id, messageId, sopClass, sopInstance, eventTypeId, data);
}
// eventTypeId is optional in the response and arrives as 0 when the peer omits it.
void VDicomNet::OnReceiveNReportResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                         const char *sopInstance, unsigned short status, unsigned short eventTypeId,
                                         VDicomDS *data) {
    FORWARD(pOnReceiveNReportResponse, id, messageId, sopClass, sopInstance, status, eventTypeId, data);
}
// attributes is null and count 0 when the request has no list. The array is freed after the
// callback, so it must not be kept.
void VDicomNet::OnReceiveNGetRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                     const char *sopInstance, uint32_t *attributes, unsigned short count) {
    FORWARD(pOnReceiveNGetRequest, id, messageId, sopClass, sopInstance, attributes, count);
}
void VDicomNet::OnReceiveNGetResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                      const char *sopInstance, unsigned short status, VDicomDS *data) {
    FORWARD(pOnReceiveNGetResponse, id, messageId, sopClass, sopInstance, status, data);
}
// sopClass and sopInstance come from the requested elements of the command here, while the
// matching response reads the affected ones.
void VDicomNet::OnReceiveNSetRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                     const char *sopInstance, VDicomDS *data) {
    FORWARD(pOnReceiveNSetRequest, id, messageId, sopClass, sopInstance, data);
}
void VDicomNet::OnReceiveNSetResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                      const char *sopInstance, unsigned short status, VDicomDS *data) {
    FORWARD(pOnReceiveNSetResponse, id, messageId, sopClass, sopInstance, status, data);
}
void VDicomNet::OnReceiveNActionRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                        const char *sopInstance, unsigned short actionTypeId, VDicomDS *data) {
    FORWARD(pOnReceiveNActionRequest, id, messageId, sopClass, sopInstance, actionTypeId, data);
}
void VDicomNet::OnReceiveNActionResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                         const char *sopInstance, unsigned short status, unsigned short actionTypeId,
                                         VDicomDS *data) {
    FORWARD(pOnReceiveNActionResponse, id, messageId, sopClass, sopInstance, status, actionTypeId, data);
}
// sopInstance is empty when the peer leaves the choice of the UID to this side. data may be a set
// without attributes of the peer's, since N-CREATE allows an empty one.
void VDicomNet::OnReceiveNCreateRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                        const char *sopInstance, VDicomDS *data) {
    FORWARD(pOnReceiveNCreateRequest, id, messageId, sopClass, sopInstance, data);
}
void VDicomNet::OnReceiveNCreateResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                         const char *sopInstance, unsigned short status, VDicomDS *data) {
    FORWARD(pOnReceiveNCreateResponse, id, messageId, sopClass, sopInstance, status, data);
}
void VDicomNet::OnReceiveNDeleteRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                        const char *sopInstance) {
    FORWARD(pOnReceiveNDeleteRequest, id, messageId, sopClass, sopInstance);
}
void VDicomNet::OnReceiveNDeleteResponse(unsigned char id, unsigned short messageId, const char *sopClass,
                                         const char *sopInstance, unsigned short status) {
    FORWARD(pOnReceiveNDeleteResponse, id, messageId, sopClass, sopInstance, status);
}
// Gives the application the full command set, the only way to learn what a message with an unknown
// Command Field contains.
void VDicomNet::OnReceiveUnknown(unsigned char id, VDicomDS *command, VDicomDS *data) {
    FORWARD(pOnReceiveUnknown, id, command, data);
}
