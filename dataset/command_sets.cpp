// DIMSE command sets (PS3.7 9.3, 10.3): the command elements of each
// C- and N- request and response, in the order they are inserted.
#include <cstdint>

#include "dataset/internals.h"
#include "vdicom/dictionary.h"

namespace {

constexpr uint32_t kCommandFieldTag = 0x00000100u;
// Set in the command field of a response: 0x0020 is a C-FIND request, 0x8020 its response.
constexpr unsigned short kResponseBit = 0x8000;

constexpr unsigned short kUI = DICOM_VR_CODE('U', 'I');
constexpr unsigned short kUS = DICOM_VR_CODE('U', 'S');
constexpr unsigned short kAE = DICOM_VR_CODE('A', 'E');
constexpr unsigned short kAT = DICOM_VR_CODE('A', 'T');

// usage: 'M' mandatory, 'U' user option, ' ' filled by the network layer.
struct CommandElement {
    // InitCS creates an element from the tag and the VR alone, whatever its usage, so user options
    // are present too.
    uint32_t tag;
    unsigned short vr;
    const char *name;
    const char *vm;
    char usage;
};

struct CommandSet {
    unsigned short command;
    const char *name;
    const CommandElement *elements;
    uint32_t count;
};

// One constant for each command element keeps its tag and VR the same in all the tables that use
// it.
constexpr CommandElement kAffectedClass{0x00000002u, kUI, "Affected SOP Class UID", "1", 'M'};
constexpr CommandElement kRequestedClass{0x00000003u, kUI, "Requested SOP Class UID", "1", 'M'};
constexpr CommandElement kCommandField{0x00000100u, kUS, "Command Field", "1", ' '};
constexpr CommandElement kMessageId{0x00000110u, kUS, "Message ID", "1", ' '};
constexpr CommandElement kRespondedTo{0x00000120u, kUS, "Message ID Being Responded To", "1", ' '};
constexpr CommandElement kMoveDestination{0x00000600u, kAE, "Move Destination", "1", 'M'};
constexpr CommandElement kPriority{0x00000700u, kUS, "Priority", "1", 'M'};
constexpr CommandElement kDataSetType{0x00000800u, kUS, "Command Data Set Type", "1", ' '};
constexpr CommandElement kStatus{0x00000900u, kUS, "Status", "1", 'M'};
constexpr CommandElement kAffectedInstance{0x00001000u, kUI, "Affected SOP Instance UID", "1", 'M'};
constexpr CommandElement kRequestedInstance{0x00001001u, kUI, "Requested SOP Instance UID", "1", 'M'};
constexpr CommandElement kEventType{0x00001002u, kUS, "Event Type ID", "1", 'M'};
constexpr CommandElement kAttributeList{0x00001005u, kAT, "Attribute Identifier List", "1-n", 'U'};
constexpr CommandElement kActionType{0x00001008u, kUS, "Action Type ID", "1", 'M'};
constexpr CommandElement kRemaining{0x00001020u, kUS, "Number of Remaining Sub-operations", "1", 'U'};
constexpr CommandElement kCompleted{0x00001021u, kUS, "Number of Completed Sub-operations", "1", 'U'};
constexpr CommandElement kFailed{0x00001022u, kUS, "Number of Failed Sub-operations", "1", 'U'};
constexpr CommandElement kWarning{0x00001023u, kUS, "Number of Warning Sub-operations", "1", 'U'};
constexpr CommandElement kMoveOriginator{0x00001030u, kAE, "Move Originator Application Entity Title", "1", 'U'};
constexpr CommandElement kMoveOriginatorId{0x00001031u, kUS, "Move Originator Message ID", "1", 'U'};

// The tables list their elements by ascending tag, the order a DICOM data set requires; keep a new
// entry in its place. None has the group length (0000,0000).
constexpr CommandElement kCStoreRq[] = {kAffectedClass, kCommandField,     kMessageId,      kPriority,
                                        kDataSetType,   kAffectedInstance, kMoveOriginator, kMoveOriginatorId};
constexpr CommandElement kCStoreRsp[] = {kAffectedClass, kCommandField, kRespondedTo,
                                         kDataSetType,   kStatus,       kAffectedInstance};
// Also serves the C-GET request, which carries the same elements; C-MOVE needs its own table for
// the destination.
constexpr CommandElement kCFindRq[] = {kAffectedClass, kCommandField, kMessageId, kPriority, kDataSetType};
constexpr CommandElement kCFindRsp[] = {kAffectedClass, kCommandField, kRespondedTo, kDataSetType, kStatus};
// Shared with the C-MOVE response: both report the progress of their sub-operations in the four
// counters.
constexpr CommandElement kCGetRsp[] = {kAffectedClass, kCommandField, kRespondedTo, kDataSetType, kStatus,
                                       kRemaining,     kCompleted,    kFailed,      kWarning};
constexpr CommandElement kCMoveRq[] = {kAffectedClass, kCommandField, kMessageId,
                                       kMoveDestination, kPriority,   kDataSetType};
// A cancel names the request to stop through the message ID being responded to, and has neither a
// message ID nor a SOP class of its own.
constexpr CommandElement kCCancelRq[] = {kCommandField, kRespondedTo, kDataSetType};
constexpr CommandElement kCEchoRq[] = {kAffectedClass, kCommandField, kMessageId, kDataSetType};
constexpr CommandElement kCEchoRsp[] = {kAffectedClass, kCommandField, kRespondedTo, kDataSetType, kStatus};
constexpr CommandElement kNEventRq[] = {kAffectedClass, kCommandField,     kMessageId,
                                        kDataSetType,   kAffectedInstance, kEventType};
constexpr CommandElement kNEventRsp[] = {kAffectedClass, kCommandField,     kRespondedTo, kDataSetType,
                                         kStatus,        kAffectedInstance, kEventType};
constexpr CommandElement kNGetRq[] = {kRequestedClass, kCommandField,      kMessageId,
                                      kDataSetType,    kRequestedInstance, kAttributeList};
// Serves the N-GET, N-SET, N-CREATE and N-DELETE responses; event report and action add their type
// ID and have their own tables.
constexpr CommandElement kNResponse[] = {kAffectedClass, kCommandField, kRespondedTo,
                                         kDataSetType,   kStatus,       kAffectedInstance};
// Also used for the N-DELETE request. The SOP instance exists already, so it is addressed by the
// Requested UIDs; N-CREATE uses the Affected ones.
constexpr CommandElement kNSetRq[] = {kRequestedClass, kCommandField, kMessageId, kDataSetType, kRequestedInstance};
constexpr CommandElement kNActionRq[] = {kRequestedClass, kCommandField,      kMessageId,
                                         kDataSetType,    kRequestedInstance, kActionType};
constexpr CommandElement kNActionRsp[] = {kAffectedClass, kCommandField,     kRespondedTo, kDataSetType,
                                          kStatus,        kAffectedInstance, kActionType};
constexpr CommandElement kNCreateRq[] = {kAffectedClass, kCommandField, kMessageId, kDataSetType,
                                         kAffectedInstance};

// N is deduced from the array, so the stored count cannot differ from the table's length.
template <uint32_t N>
constexpr CommandSet Set(unsigned short command, const char *name, const CommandElement (&elements)[N]) {
    return CommandSet{command, name, elements, N};
}

// Keyed by the full command value with the response bit in it. Each request has a response row
// except C-CANCEL, which makes 12 + 11 = 23 rows.
constexpr CommandSet kCommandSets[] = {
    Set(0x0001, "C Store Request", kCStoreRq),
    Set(0x8001, "C Store Response", kCStoreRsp),
    Set(0x0020, "C Find Request", kCFindRq),
    Set(0x8020, "C Find Response", kCFindRsp),
    Set(0x0010, "C Get Request", kCFindRq),
    Set(0x8010, "C Get Response", kCGetRsp),
    Set(0x0021, "C Move Request", kCMoveRq),
    Set(0x8021, "C Move Response", kCGetRsp),
    Set(0x0FFF, "C Cancel Request", kCCancelRq),
    Set(0x0030, "C Echo Request", kCEchoRq),
    Set(0x8030, "C Echo Response", kCEchoRsp),
    Set(0x0100, "N Event Report Request", kNEventRq),
    Set(0x8100, "N Event Report Response", kNEventRsp),
    Set(0x0110, "N Get Request", kNGetRq),
    Set(0x8110, "N Get Response", kNResponse),
    Set(0x0120, "N Set Request", kNSetRq),
    Set(0x8120, "N Set Response", kNResponse),
    Set(0x0130, "N Action Request", kNActionRq),
    Set(0x8130, "N Action Response", kNActionRsp),
    Set(0x0140, "N Create Request", kNCreateRq),
    Set(0x8140, "N Create Response", kNResponse),
    Set(0x0150, "N Delete Request", kNSetRq),
    Set(0x8150, "N Delete Response", kNResponse),
};
static_assert(sizeof kCommandSets / sizeof kCommandSets[0] == 23, "PS3.7 defines 23 command sets");

// The pointer refers to the static table, so it stays valid and is not freed; null means an
// unknown command.
const CommandSet *FindCommandSet(unsigned short command) {
    for (const CommandSet &set : kCommandSets)
        if (set.command == command) return &set;
    return nullptr;
}

}  // namespace

// Resets the set, picks the table that fits the command and direction, and inserts its elements.
// Only the command field gets a value here; the others are left to be filled in later.
void VDicomDS::InitCS(unsigned short command, unsigned int request) {
    // PS3.7 6.3.1: command sets are encoded implicit VR little endian
    // without file meta information.
    InitDS(DICOM_CLASS_NONE, DICOM_DS_BARE | DICOM_DS_LITTLE_ENDIAN | DICOM_DS_IMPLICIT_VR);
    // For C-STORE, 0x0001 with request 0 becomes 0x8001. A command passed with the bit already set
    // finds the response table even when request is not 0.
    if (!request) command = static_cast<unsigned short>(command | kResponseBit);
    const CommandSet *set = FindCommandSet(command);
    // The set is already reset at this point, so an unknown command leaves it without command
    // elements. A C-CANCEL response ends here too, since 0x8FFF has no row.
    if (!set) return;
    for (uint32_t i = 0; i < set->count; ++i)
        InsertElement(nullptr, 0, set->elements[i].tag, set->elements[i].vr, 0, 0);
    if (_DICOMELEMENT *field = FindFirstElement(nullptr, kCommandFieldTag, 1)) {
        // The cast keeps the bits: 0x8001 is stored as a negative short, and GetInfoCS casts it
        // back to 0x8001 before testing it.
        const short value = static_cast<short>(command);
        SetShortValue(field, &value, 1);
    }
}

void VDicomDS::GetInfoCS(unsigned short *command, unsigned int *request) {
    unsigned short value = 0;
    _DICOMELEMENT *field = FindFirstElement(nullptr, kCommandFieldTag, 1);
    const short *stored = field ? GetShortValue(field, 0, 1) : nullptr;
    if (stored) value = static_cast<unsigned short>(*stored);
    // Gives the request code for both directions: a stored 0x8020 yields command 0x0020 and
    // request 0.
    if (command) *command = static_cast<unsigned short>(value & ~kResponseBit);
    // Testing stored as well keeps a set without a command field, where value is 0, from passing
    // as a request.
    if (request) *request = stored && value < kResponseBit ? 1u : 0u;
}
