// Encoding and decoding of the secure link's packets.
#include "net/iscl_packet.h"

#include <cstring>

namespace vdicom::detail::iscl {

// Turns the secure link's frames into fields and back, and keeps no state between calls. Incoming
// bytes go through Decode, then the parser for their message type, which checks the data length
// before it reads. Outgoing fields go through a data builder, and Encode puts the header in front.
// Integers are moved byte by byte, so host byte order and alignment do not matter. Decoded packets
// and authentication data point into the frame, which must outlive them.
uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t Le64(const uint8_t *p) { return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32); }

// Lowest byte first: 0x110001 is appended as 01 00 11 00.
void PutLe32(std::vector<uint8_t> &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutLe64(std::vector<uint8_t> &out, uint64_t value) {
    PutLe32(out, static_cast<uint32_t>(value));
    PutLe32(out, static_cast<uint32_t>(value >> 32));
}

uint32_t AnnouncedLength(const uint8_t header[kHeaderSize]) { return Le32(header + 8); }

bool Decode(const uint8_t *frame, size_t size, Packet &packet) {
    if (!frame || size < kHeaderSize) return false;
    uint32_t length = AnnouncedLength(frame);
    // Subtracting after the size check cannot wrap, as adding 32 to a huge announced length could.
    // A 40-byte frame may announce up to 8; bytes beyond the announced length are ignored.
    if (size - kHeaderSize < length) return false;
    packet.type = Le32(frame + 4);
    packet.length = length;
    packet.status = Le32(frame + 12);
    packet.data = frame + kHeaderSize;
    return true;
}

std::vector<uint8_t> Encode(uint32_t type, uint32_t status, const uint8_t *data, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + length);
    PutLe32(out, 0);
    PutLe32(out, type);
    PutLe32(out, static_cast<uint32_t>(length));
    PutLe32(out, status);
    // The four words fill 16 bytes; this zero-fills the rest of the 32-byte header.
    out.resize(kHeaderSize, 0);
    if (length) out.insert(out.end(), data, data + length);
    return out;
}

std::vector<uint8_t> CheckData(uint32_t blockLength) {
    // Copies 16 characters, leaving out the array's terminating zero.
    std::vector<uint8_t> out(kVersion, kVersion + kVersionSize);
    PutLe32(out, blockLength);
    return out;
}

// True means well formed, not that the versions match; on false, sameVersion is left untouched.
bool ParseCheck(const Packet &p, bool &sameVersion, uint32_t &blockLength) {
    blockLength = 0;
    // A failed check response carries the version text alone.
    if (p.length == kVersionSize && p.status != 0) {
        sameVersion = std::memcmp(p.data, kVersion, kVersionSize) == 0;
        return true;
    }
    if (p.length != kVersionSize + 4) return false;
    sameVersion = std::memcmp(p.data, kVersion, kVersionSize) == 0;
    blockLength = Le32(p.data + kVersionSize);
    return true;
}

std::vector<uint8_t> AuthRequestData(uint32_t keyIndex, const uint8_t *auth, size_t authLength) {
    std::vector<uint8_t> out;
    PutLe32(out, 0);
    PutLe32(out, keyIndex);
    out.insert(out.end(), auth, auth + authLength);
    return out;
}

bool ParseAuthRequest(const Packet &p, AuthRequest &out) {
    // Accepts 9 to 136 bytes, so the subtraction below yields 1 to 128.
    if (p.length < 8 + 1 || p.length > 8 + kAuthDataMax) return false;
    out.first = Le32(p.data);
    out.keyIndex = Le32(p.data + 4);
    out.auth = p.data + 8;
    out.authLength = p.length - 8;
    return true;
}

std::vector<uint8_t> TransmitRequestData(const TransmitRequest &r) {
    std::vector<uint8_t> out;
    PutLe32(out, r.encryption);
    PutLe32(out, r.keyIndex);
    PutLe32(out, r.signing);
    PutLe32(out, r.size);
    return out;
}

bool ParseTransmitRequest(const Packet &p, TransmitRequest &out) {
    if (p.length != 16) return false;
    out.encryption = Le32(p.data);
    out.keyIndex = Le32(p.data + 4);
    out.signing = Le32(p.data + 8);
    out.size = Le32(p.data + 12);
    return true;
}

// Values are packed in list order, 8 bytes each, so two make 16 bytes.
std::vector<uint8_t> Words64(std::initializer_list<uint64_t> values) {
    std::vector<uint8_t> out;
    for (uint64_t v : values) PutLe64(out, v);
    return out;
}

}  // namespace vdicom::detail::iscl
