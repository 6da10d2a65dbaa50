// The DIMSE layer (PS3.7): the command sets of the 23 messages, built and
// sent, and received messages read into data sets and dispatched by
// Command Field.
#pragma once

#include <cstdint>

#include "vdicom/dataset.h"
#include "vdicom/net.h"

namespace vdicom::detail {

// The sets and streams a network object builds and reads its messages in.
struct MessageSets {
    explicit MessageSets(const char *temp) : commandOut(temp), commandIn(temp), dataIn(temp) {}
    ~MessageSets() {
        commandStream.Close(1);
        dataStream.Close(1);
    }
    VDicomDS commandOut;
    VDicomDS commandIn;
    VDicomDS dataIn;
    VDicomFile commandStream;  // memory
    VDicomFile dataStream;     // temporary file of the object's folder
};

// Group 0000 elements of PS3.7 E.1.
namespace command_tag {
constexpr uint32_t kGroupLength = 0x00000000;
constexpr uint32_t kAffectedSopClass = 0x00000002;
constexpr uint32_t kRequestedSopClass = 0x00000003;
constexpr uint32_t kCommandField = 0x00000100;
constexpr uint32_t kMessageId = 0x00000110;
constexpr uint32_t kRespondedTo = 0x00000120;
constexpr uint32_t kMoveDestination = 0x00000600;
constexpr uint32_t kPriority = 0x00000700;
constexpr uint32_t kDataSetType = 0x00000800;
constexpr uint32_t kStatus = 0x00000900;
constexpr uint32_t kAffectedSopInstance = 0x00001000;
constexpr uint32_t kRequestedSopInstance = 0x00001001;
constexpr uint32_t kEventTypeId = 0x00001002;
constexpr uint32_t kAttributeList = 0x00001005;
constexpr uint32_t kActionTypeId = 0x00001008;
constexpr uint32_t kRemaining = 0x00001020;
constexpr uint32_t kCompleted = 0x00001021;
constexpr uint32_t kFailed = 0x00001022;
constexpr uint32_t kWarning = 0x00001023;
constexpr uint32_t kMoveOriginator = 0x00001030;
constexpr uint32_t kMoveOriginatorId = 0x00001031;
}  // namespace command_tag

// One element a sender writes: a US number, a text (left out when null) or
// a list of tags (left out when empty).
struct CommandValue {
    enum Kind : uint8_t { kNumber, kText, kTags } kind;
    uint32_t tag;
    uint16_t number;
    const char *text;
    const uint32_t *tags;
    uint16_t count;
};
inline CommandValue Number(uint32_t tag, uint16_t v) { return {CommandValue::kNumber, tag, v, nullptr, nullptr, 0}; }
inline CommandValue Text(uint32_t tag, const char *v) { return {CommandValue::kText, tag, 0, v, nullptr, 0}; }
inline CommandValue Tags(uint32_t tag, const uint32_t *v, uint16_t n) {
    return {CommandValue::kTags, tag, 0, nullptr, v, n};
}

class Dimse {
public:
    static MessageSets *Sets(VDicomNet &net);
    static void FreeSets(VDicomNet &net);

    // Builds the command set of a message in the object's outgoing set and
    // sends it with the data set, if any.
    static int Send(VDicomNet &net, unsigned char id, uint16_t field, uint16_t messageId, const CommandValue *values,
                    uint32_t count, VDicomDS *data);
    // Sends a command set as it is (Command Data Set Type set by data).
    static int SendSets(VDicomNet &net, unsigned char id, VDicomDS &command, VDicomDS *data);

    // dimse_receive.cpp
    static void Receive(VDicomNet &net, unsigned char id, VDicomFile &command, VDicomFile *data,
                        const char *transferSyntax);
};

// The command set in implicit VR little endian with its group length, and
// a data set in the encoding of a transfer syntax, both bare, written at
// the stream's position (command_codec.cpp). A data set whose compressed
// pixel data another syntax cannot carry gives DICOM_RESULT_BAD_PARAMETER.
int WriteCommandSet(VDicomDS &command, VDicomFile &out);
int WriteDataSet(VDicomDS &data, const char *transferSyntax, VDicomFile &out);

struct LoadedBody;
// A set loaded from a file and unchanged, whose own transfer syntax is the
// context's (not deflated): its bytes after the meta group go out as they
// are, with no copy written (*body says where they are).
bool SendsAsLoaded(VDicomDS &data, const char *transferSyntax, LoadedBody *body);

}  // namespace vdicom::detail
