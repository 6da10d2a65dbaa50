// The DIMSE senders (PS3.7 9.3 and 10.3): each builds its command set in
// the object's outgoing set, which is written in implicit VR little endian
// (PS3.7 6.3.1) while the data set takes the context's transfer syntax.
#include <new>

#include "dataset/loaded_body.h"
#include "net/dimse.h"
#include "net/upper_layer.h"
#include "vdicom/dictionary.h"

namespace vdicom::detail {
namespace {

namespace t = command_tag;

// Builds and sends outgoing messages. A VDicomNet sender lists its command elements as
// CommandValue entries and passes them to Dimse::Send, which fills the object's outgoing command
// set and calls SendSets; SendData enters at SendSets with a command set of the caller's. SendSets
// checks the presentation context, encodes the command into a memory stream, and either sends the
// data set's bytes from its own file or encodes them into a temporary file first. The sets and
// streams are created on first use, shared with the receiving side and kept with the object until
// FreeSets.
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr unsigned short kUI = DICOM_VR_CODE('U', 'I');
constexpr unsigned short kAE = DICOM_VR_CODE('A', 'E');
constexpr unsigned short kAT = DICOM_VR_CODE('A', 'T');

// The two AE titles are the only texts a command value can hold that are not UIDs, so any other
// tag gets UI.
unsigned short TextVR(uint32_t tag) {
    return tag == t::kMoveDestination || tag == t::kMoveOriginator ? kAE : kUI;
}

// Reusing an element matters for a command set that comes from the caller, which may already hold
// the tag. The element found keeps its own VR, whatever vr says; null means that the insertion
// failed.
_DICOMELEMENT *FindOrInsert(VDicomDS &ds, uint32_t tag, unsigned short vr) {
    if (_DICOMELEMENT *e = ds.FindFirstElement(nullptr, tag, 1)) return e;
    return ds.InsertElement(nullptr, 0, tag, vr, 0, DICOM_APPEND);
}

bool SetNumber(VDicomDS &ds, uint32_t tag, uint16_t value) {
    _DICOMELEMENT *e = FindOrInsert(ds, tag, kUS);
    // The setter takes signed shorts; the cast keeps the 16 bits, so status 0xFF00 is passed as
    // -256 and is written as the same two bytes.
    const short v = static_cast<short>(value);
    // The VR is tested because an element found in a caller's set may have another one, and a
    // short must not be written into it.
    return e && e->vr == kUS && ds.SetShortValue(e, &v, 1);
}

// The setters pad a text of odd length (a UID with NUL, an AE title with a
// space, PS3.5 6.2), so every value goes out with an even length.
bool Put(VDicomDS &ds, const CommandValue &v) {
    // True means written or left out on purpose; false makes Send give up before anything is sent.
    switch (v.kind) {
        case CommandValue::kNumber:
            return SetNumber(ds, v.tag, v.number);
        case CommandValue::kText: {
            // Only null leaves the element out. An empty string goes on and still inserts the
            // element.
            if (!v.text) return true;
            _DICOMELEMENT *e = FindOrInsert(ds, v.tag, TextVR(v.tag));
            return e && ds.SetStringValue(e, v.text, 1);
        }
        case CommandValue::kTags: {
            if (!v.tags || v.count == 0) return true;
            _DICOMELEMENT *e = FindOrInsert(ds, v.tag, kAT);
            // The setter works on signed 32-bit values; the tags keep their bits under the cast.
            return e && ds.SetLongValue(e, reinterpret_cast<const int32_t *>(v.tags), v.count);
        }
    }
    // Reached only if kind holds none of the three values.
    return false;
}

// A stream never opened has no mode; a closed file has no handle.
bool IsOpen(const VDicomFile &stream) {
    return (stream.GetMode() & DICOM_FILE_MEMORY) || (stream.GetMode() != 0 && stream.GetHandle() != DICOM_FILE_HANDLE_INVALID);
}

// Makes a stream ready to take a new message: opened if it is not open yet, positioned at 0 and
// without old content. The rewind is needed because the writers start at the stream's position.
// Old content has to go because a command of 80 bytes written over one of 120 would otherwise
// leave 40 stale bytes at the end.
bool EmptyStream(VDicomFile &stream, unsigned short mode, const char *folder) {
    if (!IsOpen(stream) && !stream.Open(folder, mode)) return false;
    return stream.Seek(0, 0) && (stream.GetSize() == 0 || stream.Write(nullptr, 0));
}

}  // namespace

// Creates the sets the first time a message is sent or received and returns the same ones
// afterwards. The allocation does not throw, so callers must test for null, which they report as
// lack of memory.
MessageSets *Dimse::Sets(VDicomNet &net) {
    if (!net.m_pMessageSets) net.m_pMessageSets = new (std::nothrow) MessageSets(net.m_szTempPath);
    return net.m_pMessageSets;
}

// Deleting the sets also closes both streams. The pointer is cleared, so a second call does
// nothing and a later message would get new sets.
void Dimse::FreeSets(VDicomNet &net) {
    delete net.m_pMessageSets;
    net.m_pMessageSets = nullptr;
}

// Builds the command from the field, the message ID and the listed values, then leaves the context
// check and the encoding to SendSets. values may be null when count is 0, as for a cancel. On an
// error the outgoing set stays partly filled, which does no harm because the next call starts by
// resetting it.
int Dimse::Send(VDicomNet &net, unsigned char id, uint16_t field, uint16_t messageId, const CommandValue *values,
                uint32_t count, VDicomDS *data) {
    MessageSets *sets = Sets(net);
    if (!sets) return DICOM_RESULT_NO_MEMORY;
    VDicomDS &command = sets->commandOut;
    command.ResetDS();
    // Decides which element gets messageId. An answer to message 7 writes 7 as the responded-to
    // ID, while a request numbered 7 writes it as Message ID. A cancel counts with the responses
    // here because it too refers to an earlier message.
    const bool response = (field & DICOM_RESPONSE) != 0 || field == DICOM_C_CANCEL;
    if (!SetNumber(command, t::kCommandField, field) ||
        !SetNumber(command, response ? t::kRespondedTo : t::kMessageId, messageId))
        return DICOM_RESULT_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i)
        if (!Put(command, values[i])) return DICOM_RESULT_BAD_PARAMETER;
    return SendSets(net, id, command, data);
}

// Sends a command set with an optional data set on one context and returns 0 or a result code. The
// command is changed on the way: its Command Data Set Type is overwritten to match data, also in a
// set that belongs to the caller.
int Dimse::SendSets(VDicomNet &net, unsigned char id, VDicomDS &command, VDicomDS *data) {
    // Checked before anything is written: a large data set is not encoded
    // for a context that cannot carry it.
    const VDicomAssociate &accept = net.m_associateAccept;
    // A context needs an abstract syntax and a result of 0, which in an association answer means
    // acceptance; a proposed but refused context is turned down here.
    if (!accept.GetAbstract(id) || accept.GetResult(id) != 0) return DICOM_RESULT_BAD_PARAMETER;
    const char *syntax = accept.GetTransfer(id, 0);
    // The command's own encoding is fixed, so a missing transfer syntax matters only when there is
    // a data set to encode.
    if (data && !syntax) return DICOM_RESULT_BAD_PARAMETER;
    // Asked for again here because SendData arrives without passing through Send, possibly before
    // any sets exist.
    MessageSets *sets = Sets(net);
    if (!sets) return DICOM_RESULT_NO_MEMORY;
    // Has to come before the command is encoded, as the peer learns from this element whether a
    // data set follows.
    if (!SetNumber(command, t::kDataSetType, data ? DICOM_DATA_SET_PRESENT : DICOM_DATA_SET_ABSENT))
        return DICOM_RESULT_NO_MEMORY;

    // Not owned, so the writer leaves them open; MessageSets closes them.
    constexpr unsigned short kMemory = DICOM_FILE_MEMORY | DICOM_FILE_CREATE | DICOM_FILE_READ | DICOM_FILE_WRITE;
    // Delete on close lets the temporary file vanish without a separate step once it is closed.
    constexpr unsigned short kTemporary = DICOM_FILE_CREATE | DICOM_FILE_READ | DICOM_FILE_WRITE |
                                          DICOM_FILE_TEMPORARY | DICOM_FILE_DELETE_ON_CLOSE;
    // The memory stream stays open between messages and is only emptied, so it is opened once for
    // the life of the sets.
    if (!EmptyStream(sets->commandStream, kMemory, nullptr)) return DICOM_RESULT_NO_MEMORY;
    if (int rc = WriteCommandSet(command, sets->commandStream)) return rc;
    LoadedBody body;
    // The unchanged bytes are sent straight from the loaded file, described by descriptor, offset
    // and size. The temporary file is not touched on this path, which spares a full copy of a
    // large image.
    if (data && SendsAsLoaded(*data, syntax, &body))
        return UpperLayer::SendMessage(net, id, sets->commandStream, body.fd, body.offset, body.size);
    if (data) {
        if (!EmptyStream(sets->dataStream, kTemporary, net.m_szTempPath))
            return DICOM_RESULT_OPEN_FAILED;
        // A failed encoding returns before anything has been sent. The scratch file stays open
        // with partial content, which EmptyStream clears for the next message.
        if (int rc = WriteDataSet(*data, syntax, sets->dataStream)) return rc;
    }
    // Without a data set the stream pointer is null, so an earlier scratch file cannot be taken
    // for this message's data.
    const int rc = UpperLayer::SendMessage(net, id, sets->commandStream, data ? &sets->dataStream : nullptr, true);
    // The queue may still read the data stream (through its own
    // descriptor): the next message writes a fresh scratch file.
    if (data) sets->dataStream.Close(1);
    // The result is held in rc so that the scratch file is closed after a failed send as well.
    return rc;
}

}  // namespace vdicom::detail

using vdicom::detail::Dimse;
using vdicom::detail::Number;
using vdicom::detail::Tags;
using vdicom::detail::Text;
namespace t = vdicom::detail::command_tag;

// Expands to the whole body of a sender and returns from it. It picks up presentationId and
// messageId by name, so a sender must call its parameters that. The count comes from the array:
// three values give 3. At least one value is needed, since an array cannot be empty. The values
// hold the caller's pointers and not copies, which is enough because Send has put them into the
// command set before it returns.
#define DIMSE_SEND(field, data, ...)                                                     \
    do {                                                                                 \
        const vdicom::detail::CommandValue values[] = {__VA_ARGS__};                     \
        return Dimse::Send(*this, presentationId, field, messageId, values,              \
                           static_cast<uint32_t>(sizeof values / sizeof values[0]), data); \
    } while (0)

// moveOriginator is left out when null, but moveOriginatorId is a number and so is written in
// every store request, with 0 when there is no C-MOVE behind it.
int VDicomNet::SendCStoreRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                 const char *sopInstance, unsigned short priority, const char *moveOriginator,
                                 unsigned short moveOriginatorId, VDicomDS *data) {
    DIMSE_SEND(DICOM_C_STORE, data, Text(t::kAffectedSopClass, sopClass), Text(t::kAffectedSopInstance, sopInstance),
               Number(t::kPriority, priority), Text(t::kMoveOriginator, moveOriginator),
               Number(t::kMoveOriginatorId, moveOriginatorId));
}

int VDicomNet::SendCStoreResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance, unsigned short status) {
    DIMSE_SEND(DICOM_C_STORE | DICOM_RESPONSE, nullptr, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kStatus, status));
}

int VDicomNet::SendCFindRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                unsigned short priority, VDicomDS *data) {
    DIMSE_SEND(DICOM_C_FIND, data, Text(t::kAffectedSopClass, sopClass), Number(t::kPriority, priority));
}

// Each match is a message of its own, so a query with 3 matches takes 3 calls with data and a
// pending status, then one with the final status.
int VDicomNet::SendCFindResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                 unsigned short status, VDicomDS *data) {
    DIMSE_SEND(DICOM_C_FIND | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass),
               Number(t::kStatus, status));
}

int VDicomNet::SendCGetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                               unsigned short priority, VDicomDS *data) {
    DIMSE_SEND(DICOM_C_GET, data, Text(t::kAffectedSopClass, sopClass), Number(t::kPriority, priority));
}

// The counts are plain numbers and therefore present in every response, whatever the status says.
int VDicomNet::SendCGetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                unsigned short status, unsigned short remaining, unsigned short completed,
                                unsigned short failed, unsigned short warning, VDicomDS *data) {
    DIMSE_SEND(DICOM_C_GET | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass), Number(t::kStatus, status),
               Number(t::kRemaining, remaining), Number(t::kCompleted, completed), Number(t::kFailed, failed),
               Number(t::kWarning, warning));
}

// A null destination is skipped by Put and the request still goes out, so the caller has to make
// sure that one is given.
int VDicomNet::SendCMoveRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                unsigned short priority, const char *destination, VDicomDS *data) {
    DIMSE_SEND(DICOM_C_MOVE, data, Text(t::kAffectedSopClass, sopClass), Number(t::kPriority, priority),
               Text(t::kMoveDestination, destination));
}

int VDicomNet::SendCMoveResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                 unsigned short status, unsigned short remaining, unsigned short completed,
                                 unsigned short failed, unsigned short warning, VDicomDS *data) {
    DIMSE_SEND(DICOM_C_MOVE | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass),
               Number(t::kStatus, status), Number(t::kRemaining, remaining), Number(t::kCompleted, completed),
               Number(t::kFailed, failed), Number(t::kWarning, warning));
}

// Calls Send directly because there are no further values and the macro cannot build an empty
// array. Send places messageId in the responded-to element for this field.
int VDicomNet::SendCCancelRequest(unsigned char presentationId, unsigned short messageId) {
    return Dimse::Send(*this, presentationId, DICOM_C_CANCEL, messageId, nullptr, 0, nullptr);
}

int VDicomNet::SendCEchoRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass) {
    DIMSE_SEND(DICOM_C_ECHO, nullptr, Text(t::kAffectedSopClass, sopClass));
}

int VDicomNet::SendCEchoResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                 unsigned short status) {
    DIMSE_SEND(DICOM_C_ECHO | DICOM_RESPONSE, nullptr, Text(t::kAffectedSopClass, sopClass),
               Number(t::kStatus, status));
}

// The class and instance are the affected ones: the sender reports on an object of its own and
// does not ask for one at the peer.
int VDicomNet::SendNReportRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance, unsigned short eventTypeId, VDicomDS *data) {
    DIMSE_SEND(DICOM_N_EVENT_REPORT, data, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kEventTypeId, eventTypeId));
}

int VDicomNet::SendNReportResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                   const char *sopInstance, unsigned short status, unsigned short eventTypeId,
                                   VDicomDS *data) {
    DIMSE_SEND(DICOM_N_EVENT_REPORT | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kStatus, status),
               Number(t::kEventTypeId, eventTypeId));
}

// The list is left out when attributes is null or count is 0. The tags are written in the caller's
// order.
int VDicomNet::SendNGetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                               const char *sopInstance, const uint32_t *attributes, unsigned short count) {
    DIMSE_SEND(DICOM_N_GET, nullptr, Text(t::kRequestedSopClass, sopClass),
               Text(t::kRequestedSopInstance, sopInstance), Tags(t::kAttributeList, attributes, count));
}

int VDicomNet::SendNGetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                const char *sopInstance, unsigned short status, VDicomDS *data) {
    DIMSE_SEND(DICOM_N_GET | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kStatus, status));
}

// Requests that address an object at the peer write the requested elements; the response to them,
// as in SendNSetResponse, writes the affected ones.
int VDicomNet::SendNSetRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                               const char *sopInstance, VDicomDS *data) {
    DIMSE_SEND(DICOM_N_SET, data, Text(t::kRequestedSopClass, sopClass),
               Text(t::kRequestedSopInstance, sopInstance));
}

int VDicomNet::SendNSetResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                const char *sopInstance, unsigned short status, VDicomDS *data) {
    DIMSE_SEND(DICOM_N_SET | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kStatus, status));
}

int VDicomNet::SendNActionRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance, unsigned short actionTypeId, VDicomDS *data) {
    DIMSE_SEND(DICOM_N_ACTION, data, Text(t::kRequestedSopClass, sopClass),
               Text(t::kRequestedSopInstance, sopInstance), Number(t::kActionTypeId, actionTypeId));
}

// actionTypeId is written even when the caller passes 0, since a number has no value that means
// absent.
int VDicomNet::SendNActionResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                   const char *sopInstance, unsigned short status, unsigned short actionTypeId,
                                   VDicomDS *data) {
    DIMSE_SEND(DICOM_N_ACTION | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kStatus, status),
               Number(t::kActionTypeId, actionTypeId));
}

// Uses the affected elements because the object does not exist yet. A null sopInstance leaves the
// UID for the peer to assign.
int VDicomNet::SendNCreateRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance, VDicomDS *data) {
    DIMSE_SEND(DICOM_N_CREATE, data, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance));
}

int VDicomNet::SendNCreateResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                   const char *sopInstance, unsigned short status, VDicomDS *data) {
    DIMSE_SEND(DICOM_N_CREATE | DICOM_RESPONSE, data, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kStatus, status));
}

int VDicomNet::SendNDeleteRequest(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                  const char *sopInstance) {
    DIMSE_SEND(DICOM_N_DELETE, nullptr, Text(t::kRequestedSopClass, sopClass),
               Text(t::kRequestedSopInstance, sopInstance));
}

int VDicomNet::SendNDeleteResponse(unsigned char presentationId, unsigned short messageId, const char *sopClass,
                                   const char *sopInstance, unsigned short status) {
    DIMSE_SEND(DICOM_N_DELETE | DICOM_RESPONSE, nullptr, Text(t::kAffectedSopClass, sopClass),
               Text(t::kAffectedSopInstance, sopInstance), Number(t::kStatus, status));
}

// Sends a command set the caller has built. Nothing is added but the Command Data Set Type and the
// group length of the encoding, so the Command Field and message ID must already be in it.
int VDicomNet::SendData(unsigned char presentationId, VDicomDS *command, VDicomDS *data) {
    if (!command) return DICOM_RESULT_BAD_PARAMETER;
    return Dimse::SendSets(*this, presentationId, *command, data);
}
