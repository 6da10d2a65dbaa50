// DES and MD5 for the secure link, through OpenSSL 3.
#include "net/iscl_crypto.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstring>

namespace vdicom::detail::iscl {
namespace {

// DES is in the legacy provider only; a private library context loads it
// beside the default provider so that nothing else in the process changes
// (an application's own OpenSSL configuration stays in force).
struct Providers {
    // Members are filled in the order context, providers, ciphers. A step that fails leaves the
    // later pointers null, which is how Usable() comes to report that the fallback is needed.
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
    OSSL_PROVIDER *base = nullptr;
    EVP_CIPHER *cbc = nullptr;
    EVP_CIPHER *ecb = nullptr;

    Providers() {
        context = OSSL_LIB_CTX_new();
        if (!context) return;
        legacy = OSSL_PROVIDER_load(context, "legacy");
        base = OSSL_PROVIDER_load(context, "default");
        if (!legacy || !base) return;
        cbc = EVP_CIPHER_fetch(context, "DES-CBC", nullptr);
        ecb = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
    }
    // Releases in reverse order of dependence: ciphers come from a provider, and providers live in
    // the context. The early returns of the constructor can leave pointers null here; the two
    // OpenSSL free calls accept null, while the unloads are guarded.
    ~Providers() {
        EVP_CIPHER_free(cbc);
        EVP_CIPHER_free(ecb);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
        OSSL_LIB_CTX_free(context);
    }
    bool Usable() const { return cbc && ecb; }
};

const Providers &Shared() {
    // Built on first use, once even with several threads, so the outcome of loading the provider
    // holds for the life of the process.
    static const Providers providers;
    return providers;
}

std::atomic<bool> g_forceFallback{false};

bool ProviderCipher(const EVP_CIPHER *cipher, const uint8_t key[8], const uint8_t *iv, bool encrypt,
                    const uint8_t *in, size_t length, uint8_t *out) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int produced = 0, final = 0;
    // Padding is turned off because the callers pass whole blocks: with it on, encrypting 16 bytes
    // would produce 24, and decrypting would look for padding of another kind. The final size
    // check makes sure exactly length bytes came out.
    bool ok = EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &produced, in, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + produced, &final) == 1 && size_t(produced + final) == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The one place that uses the deprecated low-level DES interface: only
// where the legacy provider is missing from the installation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool FallbackCipher(bool cbc, const uint8_t key[8], const uint8_t *iv, bool encrypt, const uint8_t *in,
                    size_t length, uint8_t *out) {
    DES_cblock keyBlock;
    std::memcpy(keyBlock, key, 8);
    DES_key_schedule schedule;
    // The unchecked variant takes keys of any parity, and weak keys too. Keys here are arbitrary
    // 64-bit values, and DES itself ignores the parity bits.
    DES_set_key_unchecked(&keyBlock, &schedule);
    if (cbc) {
        DES_cblock chain;
        // DES_ncbc_encrypt writes the last cipher block back into its IV argument, so it gets a
        // copy and the caller's IV stays unchanged.
        std::memcpy(chain, iv, 8);
        DES_ncbc_encrypt(in, out, static_cast<long>(length), &schedule, &chain, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    } else {
        for (size_t i = 0; i < length; i += 8) {
            const_DES_cblock block;
            DES_cblock result;
            std::memcpy(block, in + i, 8);
            DES_ecb_encrypt(&block, &result, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
            std::memcpy(out + i, result, 8);
        }
    }
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return true;
}
#pragma GCC diagnostic pop

bool RunDes(bool cbc, const uint8_t key[8], const uint8_t *iv, bool encrypt, const uint8_t *in, size_t length,
            uint8_t *out) {
    // Both back ends rely on this check: the fallback's ECB loop reads 8 bytes at a time and would
    // run past the end of a partial block.
    if (length % kDesBlock) return false;
    if (length == 0) return true;
    const Providers &p = Shared();
    if (p.Usable() && !g_forceFallback.load())
        return ProviderCipher(cbc ? p.cbc : p.ecb, key, cbc ? iv : nullptr, encrypt, in, length, out);
    return FallbackCipher(cbc, key, iv, encrypt, in, length, out);
}

}  // namespace

DesBackend ActiveDesBackend() {
    if (Shared().Usable() && !g_forceFallback.load()) return DesBackend::kProvider;
    return DesBackend::kFallback;
}

void ForceDesFallback(bool on) { g_forceFallback.store(on); }

void KeyBytes(uint64_t value, uint8_t out[8]) {
    // For example, 0x0102030405060708 becomes 08 07 06 05 04 03 02 01, whatever the byte order of
    // the host.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool DesEcbEncrypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
    return RunDes(false, key, nullptr, true, in, kDesBlock, out);
}

bool DesCbc(const uint8_t key[8], const uint8_t iv[8], bool encrypt, const uint8_t *in, size_t length,
            uint8_t *out) {
    return RunDes(true, key, iv, encrypt, in, length, out);
}

bool Md5(const uint8_t *data, size_t length, uint8_t out[kMd5Size]) {
    unsigned int size = 0;
    // This digest comes from the process's default OpenSSL context, not the private one above, so
    // it fails with false where MD5 is unavailable there.
    return EVP_Digest(data, length, out, &size, EVP_md5(), nullptr) == 1 && size == kMd5Size;
}

uint64_t EncryptedSize(uint32_t algorithm, uint64_t length) {
    // Rounds down to whole blocks and adds one: 13 bytes give 8 + 8 = 16, 16 give 24, and 0 give
    // 8. There is thus room for the 0x80 marker in every case.
    return algorithm == kEncryptionDesCbc ? (length & ~uint64_t(7)) + 8 : length;
}

bool Encrypt(uint32_t algorithm, uint64_t key, const uint8_t *in, size_t length, std::vector<uint8_t> &out) {
    if (algorithm == kEncryptionNone) {
        out.assign(in, in + length);
        return true;
    }
    if (algorithm != kEncryptionDesCbc) return false;
    size_t size = static_cast<size_t>(EncryptedSize(algorithm, length));
    std::vector<uint8_t> plain(size, 0);
    if (length) std::memcpy(plain.data(), in, length);
    // Always within the buffer, since size is at least length + 1. With 13 bytes, the marker lands
    // at index 13 and the zeros at 14 and 15 are already there.
    plain[length] = 0x80;
    out.resize(size);
    uint8_t keyBytes[8], iv[8] = {};
    KeyBytes(key, keyBytes);
    bool ok = DesCbc(keyBytes, iv, true, plain.data(), size, out.data());
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

bool Decrypt(uint32_t algorithm, uint64_t key, const uint8_t *in, size_t length, std::vector<uint8_t> &out) {
    if (algorithm == kEncryptionNone) {
        out.assign(in, in + length);
        return true;
    }
    if (algorithm != kEncryptionDesCbc || length == 0 || length % kDesBlock) return false;
    out.resize(length);
    uint8_t keyBytes[8], iv[8] = {};
    KeyBytes(key, keyBytes);
    bool ok = DesCbc(keyBytes, iv, false, in, length, out.data());
    OPENSSL_cleanse(keyBytes, sizeof keyBytes);
    if (!ok) return false;
    // Zeros that belong to the message lie before the marker, so they survive the scan. If 16
    // decrypted bytes end in 80 00 00, end stops at 14 and 13 bytes remain. The contents of out
    // count only when the result is true.
    size_t end = length;
    while (end > 0 && out[end - 1] == 0) --end;
    if (end == 0 || out[end - 1] != 0x80) return false;
    out.resize(end - 1);
    return true;
}

bool Sign(uint32_t algorithm, uint64_t key, const uint8_t *data, size_t length, std::vector<uint8_t> &out) {
    switch (algorithm) {
    case kSigningNone:
        out.clear();
        return true;
    case kSigningMd5:
        out.resize(kMd5Size);
        return Md5(data, length, out.data());
    case kSigningDesMac: {
        uint8_t acc[8] = {};
        // With 13 bytes, whole is 8 and rest is 5: the tail fills last[0] to last[4], last[5]
        // stays zero and the 0x80 goes to last[6]. With no remainder it goes to last[1], so the
        // final block is mixed in even for an empty message.
        size_t whole = length & ~size_t(7);
        for (size_t i = 0; i < whole; ++i) acc[i % 8] ^= data[i];
        size_t rest = length - whole;
        uint8_t last[8] = {};
        if (rest) std::memcpy(last, data + whole, rest);
        if (rest < 7)
            last[rest + 1] = 0x80;
        else
            acc[0] = 0x80;
        for (int i = 0; i < 8; ++i) acc[i] ^= last[i];
        uint8_t keyBytes[8];
        KeyBytes(key, keyBytes);
        out.resize(8);
        bool ok = DesEcbEncrypt(keyBytes, acc, out.data());
        OPENSSL_cleanse(keyBytes, sizeof keyBytes);
        return ok;
    }
    default:
        return false;
    }
}

bool SameBytes(const uint8_t *a, const uint8_t *b, size_t length) {
    // The early return keeps the pointers of empty vectors, which may be null, away from the
    // comparison.
    return length == 0 || CRYPTO_memcmp(a, b, length) == 0;
}

}  // namespace vdicom::detail::iscl
