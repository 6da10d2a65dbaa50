// The DICOM upper-layer PDUs (PS3.8 9.3) as bytes: encoding and decoding of
// A-ASSOCIATE-RQ/-AC to and from a VDicomAssociate, the fixed 10-byte PDUs
// (A-ASSOCIATE-RJ, A-RELEASE-RQ/-RP, A-ABORT), the presentation data value
// items of P-DATA-TF, and the fragmenter that cuts a message into P-DATA-TF
// PDUs. Everything works on plain byte buffers, so the upper layer can feed
// it from any stream. No exception leaves these functions.
//
// Results: 0, DICOM_RESULT_NO_MEMORY (2), DICOM_RESULT_BAD_PARAMETER (9:
// null arguments, a PDU of another type, or an association that cannot be
// encoded), NET_ERROR_PDU_ITEM (17) and NET_ERROR_PDU_LENGTH (18: a received
// PDU that breaks a bound; nothing is read past the end of the buffer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vdicom/associate.h"

namespace vdicom::pdu {

constexpr uint32_t kHeaderSize = 6;            // type, reserved, 32-bit length
constexpr uint32_t kAssociateFixedSize = 74;   // A-ASSOCIATE-RQ/-AC before the items
constexpr uint32_t kFixedPduSize = 10;         // RJ, RELEASE-RQ/-RP, ABORT
constexpr uint32_t kPDataHeaderSize = 12;      // PDU header, PDV length, context ID, control
constexpr uint8_t kControlCommand = 0x01;      // message control header bit 0
constexpr uint8_t kControlLast = 0x02;         // bit 1

// Type and length field of any PDU; false when fewer than 6 bytes are given.
bool ReadHeader(const uint8_t *data, size_t size, uint8_t *type, uint32_t *length);

// ---- A-ASSOCIATE-RQ / -AC -------------------------------------------------

// The sizing pass: the bytes the encoding of the association needs. Refuses
// with 9, before anything is written, an association whose titles exceed
// 16 characters or whose presentation context, user information or
// sub-item lengths do not fit their 16-bit length fields.
int MeasureAssociate(const VDicomAssociate &associate, uint32_t *size);
// Writes the PDU (RQ for a request object, AC otherwise) into a buffer of
// exactly the measured size; any other size gives 9 and writes nothing.
int EncodeAssociate(const VDicomAssociate &associate, uint8_t *buffer, uint32_t size);
int EncodeAssociate(const VDicomAssociate &associate, std::vector<uint8_t> &out);
// Decodes an A-ASSOCIATE-RQ or -AC of exactly `size` bytes (its length
// field must agree). The object is reset first; on an error it keeps what
// was decoded before it. Role selection and extended negotiation sub-items
// name an abstract syntax, which is looked up in `reference` (the request
// that an accept answers), or in the object itself when it is null; a UID
// found there applies to the context of the same ID in this object.
int DecodeAssociate(const uint8_t *data, size_t size, VDicomAssociate &into, const VDicomAssociate *reference);

// ---- Fixed PDUs -------------------------------------------------------------

using FixedPdu = std::array<uint8_t, kFixedPduSize>;
FixedPdu EncodeAssociateReject(uint8_t result, uint8_t source, uint8_t reason);
FixedPdu EncodeReleaseRequest();
FixedPdu EncodeReleaseResponse();
FixedPdu EncodeAbort(uint8_t source, uint8_t reason);

struct RejectFields {
    uint8_t result;
    uint8_t source;
    uint8_t reason;
};
struct AbortFields {
    uint8_t source;
    uint8_t reason;
};
int DecodeAssociateReject(const uint8_t *data, size_t size, RejectFields *fields);
int DecodeAbort(const uint8_t *data, size_t size, AbortFields *fields);
// An A-RELEASE-RQ or -RP (the type is given).
int DecodeRelease(const uint8_t *data, size_t size, uint8_t type);

// ---- P-DATA-TF --------------------------------------------------------------

struct Pdv {
    uint8_t contextId;
    uint8_t control;  // kControlCommand, kControlLast
    const uint8_t *data;
    uint32_t length;
};

enum class PdvStatus {
    Item,       // *pdv holds the next item
    End,        // the items ended exactly at the end of the PDU
    Short,      // an item shorter than its 2 bytes of context ID and control: processing of the PDU stops
    Malformed,  // a header or item reaches past the PDU, or the PDU is not a P-DATA-TF: NET_ERROR_PDU_LENGTH
};

// Walks the presentation data value items of one P-DATA-TF PDU in place.
class PdvReader {
public:
    PdvReader(const uint8_t *pdu, size_t size);
    PdvStatus Next(Pdv *pdv);

private:
    const uint8_t *m_pdu;
    size_t m_end;
    size_t m_pos;
    bool m_valid;
};

// Writes the 12 bytes before a fragment of `length` bytes: a P-DATA-TF PDU
// holding one item. 9 when the PDU length would not fit 32 bits.
int WritePDataHeader(uint8_t out[kPDataHeaderSize], uint8_t contextId, uint8_t control, uint32_t length);

// The maximum length a side fragments by is the one its peer announced
// (PS3.8 D.1): the requester passes the value of the A-ASSOCIATE-AC it
// received (the net object's accept association), the acceptor the value of
// the A-ASSOCIATE-RQ it received (the request association). 0 when that PDU
// carried no maximum length sub-item, which means no limit.
inline uint32_t PeerMaxLength(const VDicomAssociate &receivedFromPeer) {
    return receivedFromPeer.IsMaxLength() ? receivedFromPeer.GetMaxLength() : 0;
}

// The largest fragment a PDU may carry under that maximum: the limit counts
// the PDU's variable field, so one item leaves maximum - 6 bytes of data.
// No limit (0), or a limit of 6 or less, leaves the largest fragment whose
// PDU length still fits 32 bits.
uint32_t MaxFragment(uint32_t peerMaxLength);

// Cuts a message body of any length into fragments no longer than
// MaxFragment(peerMaxLength). A body of 0 bytes yields no fragment.
class PDataFragmenter {
public:
    PDataFragmenter(uint64_t bodyLength, uint32_t peerMaxLength);
    // The next fragment; false when all were handed out.
    bool Next(uint64_t *offset, uint32_t *length, bool *last);

private:
    uint64_t m_length;
    uint64_t m_offset;
    uint32_t m_fragment;
};

// A message body held in memory, as the P-DATA-TF PDUs that carry it: the
// command bit on every fragment of a command, the last bit on the final one.
int FragmentMessage(const uint8_t *body, uint64_t length, uint8_t contextId, bool command, uint32_t peerMaxLength,
                    std::vector<std::vector<uint8_t>> &pdus);

}  // namespace vdicom::pdu
