// Builds PDU bytes by hand, field by field as PS3.8 9.3 lays them out, so
// expected vectors never come from the encoder under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/pdu_codec.h"

namespace vdicom::test {

struct Bytes {
    std::vector<uint8_t> v;

    Bytes &u8(unsigned x) {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Bytes &u16(unsigned x) { return u8(x >> 8).u8(x); }
    Bytes &u32(uint32_t x) { return u16(x >> 16).u16(x & 0xFFFF); }
    Bytes &str(const std::string &s) {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
    Bytes &fill(unsigned x, size_t n) {
        v.insert(v.end(), n, static_cast<uint8_t>(x));
        return *this;
    }
    Bytes &add(const Bytes &b) {
        v.insert(v.end(), b.v.begin(), b.v.end());
        return *this;
    }
    // An item or sub-item: type, reserved, 16-bit length, body.
    Bytes &item(unsigned type, const Bytes &body) { return u8(type).u8(0).u16(body.v.size()).add(body); }
    Bytes &item(unsigned type, const std::string &text) { return item(type, Bytes().str(text)); }
    size_t size() const { return v.size(); }
};

// A 16-byte AE title field, padded with spaces.
inline std::string Title(const std::string &t) { return t + std::string(16 - t.size(), ' '); }

// PDU header (type, reserved, 32-bit length) around a body.
inline Bytes Pdu(unsigned type, const Bytes &body) {
    return Bytes().u8(type).u8(0).u32(static_cast<uint32_t>(body.size())).add(body);
}

// The fixed part of A-ASSOCIATE-RQ/-AC after the PDU header (68 bytes).
inline Bytes AssociateFixed(const std::string &called, const std::string &calling, unsigned version = 1) {
    return Bytes().u16(version).u16(0).str(Title(called)).str(Title(calling)).fill(0, 32);
}

// Decodes from a heap block of exactly the PDU's size, so that a read past
// its end is caught by the address sanitizer.
inline int DecodeExact(const std::vector<uint8_t> &bytes, VDicomAssociate &into,
                       const VDicomAssociate *reference = nullptr) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return pdu::DecodeAssociate(block.get(), bytes.size(), into, reference);
}

}  // namespace vdicom::test
