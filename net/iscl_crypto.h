// The secure link's cryptography: DES (FIPS 46) in CBC and ECB modes and
// MD5 (RFC 1321), and the message transforms the link applies with them.
// DES lives in OpenSSL 3's legacy provider; it is fetched from a library
// context of our own, so the process's OpenSSL configuration is never
// touched. Where that provider cannot be loaded, the deprecated DES_* calls
// stand in (DesBackend tells which one runs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdicom::detail::iscl {

constexpr size_t kDesBlock = 8;
constexpr size_t kMd5Size = 16;

enum class DesBackend { kProvider, kFallback };
DesBackend ActiveDesBackend();
// Tests only: run the DES_* fallback although the provider is there.
void ForceDesFallback(bool on);

// A 64-bit key or challenge as its 8 bytes, least significant first: the
// byte order both ends of the link use for keys, challenges and randoms.
void KeyBytes(uint64_t value, uint8_t out[8]);

// Single-block DES encryption (ECB).
bool DesEcbEncrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);
// DES-CBC over whole blocks (length a multiple of 8) with the given IV,
// no padding.
bool DesCbc(const uint8_t key[8], const uint8_t iv[8], bool encrypt, const uint8_t *in, size_t length,
            uint8_t *out);
bool Md5(const uint8_t *data, size_t length, uint8_t out[kMd5Size]);

// Message encryption algorithm 0x1212. The IV is the object's chaining
// value, 8 zero bytes, and is not carried from one message to the next:
// both ends start every message (and every signature) from zero.
// The plaintext is always extended by 0x80 and zeros to the next multiple
// of 8 (1 to 8 bytes).
constexpr uint32_t kEncryptionNone = 0;
constexpr uint32_t kEncryptionDesCbc = 0x1212;
constexpr uint32_t kSigningNone = 0;
constexpr uint32_t kSigningMd5 = 0x1441;
constexpr uint32_t kSigningDesMac = 0x4001;

// The size a message of length bytes has once encrypted.
uint64_t EncryptedSize(uint32_t algorithm, uint64_t length);
bool Encrypt(uint32_t algorithm, uint64_t key, const uint8_t *in, size_t length, std::vector<uint8_t> &out);
// Reverses Encrypt: after DES-CBC the trailing zero bytes are removed and
// the last remaining byte must be 0x80, which goes too. False when the
// length is not whole blocks or the padding is not found.
bool Decrypt(uint32_t algorithm, uint64_t key, const uint8_t *in, size_t length, std::vector<uint8_t> &out);

// The signature of a message: the MD5 digest for 0x1441, 8 bytes of DES
// MAC for 0x4001, nothing for 0. The DES MAC XORs every whole 8-byte block
// into an accumulator that starts at zero, then a final block of the 0-7
// remaining bytes, a zero byte, 0x80 and zeros; with 7 remaining bytes the
// 0x80 has no room in the block and lands on the first byte of the
// accumulator instead (before the final XOR). The accumulator is then
// DES-encrypted with the session key. Peers compute it this way, so it is
// kept exactly.
bool Sign(uint32_t algorithm, uint64_t key, const uint8_t *data, size_t length, std::vector<uint8_t> &out);

// Constant-time equality of two byte strings of the same length.
bool SameBytes(const uint8_t *a, const uint8_t *b, size_t length);

}  // namespace vdicom::detail::iscl
