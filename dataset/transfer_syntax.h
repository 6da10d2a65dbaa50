// The transfer syntaxes the library knows: the encoding of the body and the
// compression code of the pixel data that each UID stands for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdicom::detail {

constexpr unsigned short kImplicitLittle = 0x0014;
constexpr unsigned short kExplicitLittle = 0x0024;
constexpr unsigned short kExplicitBig = 0x0028;

// Compression codes of a transfer syntax.
constexpr unsigned short kCompressionNone = 0;
constexpr unsigned short kCompressionRLE = 1;
constexpr unsigned short kCompressionMPEG2 = 8;

constexpr uint32_t kTransferSyntaxTag = 0x00020010u;
// PS3.5 9.1: a UID has at most 64 characters.
constexpr uint32_t kMaxUIDLength = 64;

constexpr const char kDeflatedExplicitLittle[] = "1.2.840.10008.1.2.1.99";

struct TransferSyntax {
    unsigned short encoding;     // kImplicitLittle, kExplicitLittle or kExplicitBig
    unsigned short compression;  // 0 none .. 8 MPEG2
    bool deflated;               // the body after the meta group is deflated (PS3.5 A.5)
};

// The syntax of a UID of length bytes; spaces at both ends are ignored and
// a NUL ends the text. A UID the table does not know reads as implicit VR
// little endian, except the families of the standard's compressed syntaxes
// (1.2.840.10008.1.2.1.x, 1.2.840.10008.1.2.4.x), which are explicit VR
// little endian in every edition.
TransferSyntax MapTransferSyntax(const char *uid, size_t length);

// The UID that SetTS writes for an encoding and compression code; null for
// a code the table has no UID for.
const char *UIDOfTransferSyntax(unsigned short encoding, unsigned short compression);

}  // namespace vdicom::detail
