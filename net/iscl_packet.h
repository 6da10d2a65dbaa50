// The secure link's packets ("MEDIS-ISCL V1.00"): a 32-byte header (a zero
// word, the message type, the data length, a status or parameter word, 16
// zero bytes) and the data. Every integer is 32-bit little endian, every
// challenge, response and random 64-bit little endian. A status word is 0
// for success; a failure carries 0xFFFFFFFF, or the error code where the
// message reports one (the receiver takes any non-zero word as failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdicom::detail::iscl {

constexpr size_t kHeaderSize = 32;
constexpr char kVersion[17] = "MEDIS-ISCL V1.00";
constexpr size_t kVersionSize = 16;
constexpr uint32_t kFailure = 0xFFFFFFFFu;
constexpr size_t kAuthDataMax = 128;

enum Type : uint32_t {
    kCheckRequest = 0x110001,
    kCheckResponse = 0x110003,
    kAuthRequest = 0x120001,
    kAuthResponse = 0x120003,
    kPass1 = 0x130002,
    kPass2 = 0x140002,
    kPass3 = 0x150002,
    kCompletion = 0x160002,
    kTransmitRequest = 0x200001,
    kTransmitResponse = 0x200003,
    kSessionRandom = 0x210001,
    kSessionRandomResponse = 0x210003,
    kChunk = 0x200002,
    kMac = 0x230002,
    kThrough = 0x260002,
    kDisconnectRequest = 0xFF0001,
    kDisconnectResponse = 0xFF0003,
};

// A decoded packet; data points into the buffer it was decoded from.
struct Packet {
    uint32_t type = 0;
    uint32_t status = 0;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
};

uint32_t Le32(const uint8_t *p);
uint64_t Le64(const uint8_t *p);
void PutLe32(std::vector<uint8_t> &out, uint32_t value);
void PutLe64(std::vector<uint8_t> &out, uint64_t value);

// The data length a header announces (the frame's size is 32 more).
uint32_t AnnouncedLength(const uint8_t header[kHeaderSize]);
// Splits a whole frame; false when it is shorter than its header says.
bool Decode(const uint8_t *frame, size_t size, Packet &packet);
// Header and data in one frame.
std::vector<uint8_t> Encode(uint32_t type, uint32_t status, const uint8_t *data, size_t length);
inline std::vector<uint8_t> Encode(uint32_t type, uint32_t status, const std::vector<uint8_t> &data = {}) {
    return Encode(type, status, data.data(), data.size());
}

// The data of each message that carries fields. Parsers check the exact
// data length (and the ranges the link relies on) and fail otherwise.
std::vector<uint8_t> CheckData(uint32_t blockLength);  // request, and response with status 0
bool ParseCheck(const Packet &p, bool &sameVersion, uint32_t &blockLength);

// Mutual authentication request: a zero word, the key index (1-8) and 1-128
// bytes of authentication data.
std::vector<uint8_t> AuthRequestData(uint32_t keyIndex, const uint8_t *auth, size_t authLength);
struct AuthRequest {
    uint32_t first = 0;
    uint32_t keyIndex = 0;
    const uint8_t *auth = nullptr;
    uint32_t authLength = 0;
};
bool ParseAuthRequest(const Packet &p, AuthRequest &out);

// Transmission request: encryption, key index (1-8), signing, encrypted size.
struct TransmitRequest {
    uint32_t encryption = 0;
    uint32_t keyIndex = 0;
    uint32_t signing = 0;
    uint32_t size = 0;
};
std::vector<uint8_t> TransmitRequestData(const TransmitRequest &r);
bool ParseTransmitRequest(const Packet &p, TransmitRequest &out);

std::vector<uint8_t> Words64(std::initializer_list<uint64_t> values);

}  // namespace vdicom::detail::iscl
