// Known answers for the secure link's cryptography: DES (FIPS 81 appendix
// B, key 0123456789ABCDEF, "Now is the time for all "), MD5 (RFC 1321
// appendix A.5), and the link's own transforms built on them (the expected
// values were computed with the openssl command-line tool).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/iscl_crypto.h"

namespace {

using namespace vdicom::detail::iscl;

// Checks DES, MD5 and the link's encryption and signing transforms against fixed answers, which
// Hex turns from text into bytes. The DES answers run in the Backends suite, once with the
// library's own choice of backend and once with the fallback forced. That choice is shared state
// outside the fixture, so it is set before a case and put back after it.
std::vector<uint8_t> Hex(const std::string &text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Byte 0 is the lowest byte of kKeyValue, so the two constants must change together: the raw DES
// calls take this form, Encrypt and Sign take the number.
const uint8_t kKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// The same key as the link holds it: bytes least significant first.
constexpr uint64_t kKeyValue = 0xEFCDAB8967452301ull;
// 24 characters with the closing space, exactly three 8-byte DES blocks.
const std::string kText = "Now is the time for all ";
const uint8_t *Text() { return reinterpret_cast<const uint8_t *>(kText.data()); }

class Backends : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ForceDesFallback(GetParam()); }
    // Without this a forced fallback would carry over into tests that run later.
    void TearDown() override { ForceDesFallback(false); }
};

TEST(IsclCrypto, DesComesFromTheLegacyProvider) {
    EXPECT_EQ(ActiveDesBackend(), DesBackend::kProvider)
        << "OpenSSL's legacy provider could not be loaded: DES runs on the deprecated DES_* fallback";
}

TEST_P(Backends, DesEcbFips81) {
    uint8_t out[24];
    for (size_t i = 0; i < 24; i += 8) ASSERT_TRUE(DesEcbEncrypt(kKey, Text() + i, out + i));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 24), Hex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"));
}

TEST_P(Backends, DesCbcFips81BothWays) {
    const uint8_t iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
    uint8_t out[24], back[24];
    ASSERT_TRUE(DesCbc(kKey, iv, true, Text(), 24, out));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 24), Hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"));
    ASSERT_TRUE(DesCbc(kKey, iv, false, out, 24, back));
    EXPECT_EQ(std::string(back, back + 24), kText);
    EXPECT_FALSE(DesCbc(kKey, iv, true, Text(), 7, out)) << "no padding: whole blocks only";
}

TEST_P(Backends, MessageEncryptionPadsAndStartsFromZero) {
    struct Case {
        size_t length;
        const char *expected;
    } cases[] = {
        {0, "caee534c523e1e79"},
        {7, "3a6d499e518fae41"},
        {8, "3fa40e8a984d481502d106fac9cf78f9"},
        {24, "3fa40e8a984d48150b2e73f88dc5856a70a30640cc76dd8b10e1f0f108341b6d"},
    };
    // Padding is added even to whole blocks, so 0 and 7 bytes seal to 8, 8 to 16 and 24 to 32.
    // Chaining from a zero vector leaves the first block as in plain ECB, hence the same
    // 3fa40e8a984d4815 as in DesEcbFips81.
    for (const Case &c : cases) {
        std::vector<uint8_t> sealed, opened;
        ASSERT_TRUE(Encrypt(kEncryptionDesCbc, kKeyValue, Text(), c.length, sealed));
        EXPECT_EQ(sealed, Hex(c.expected)) << c.length;
        EXPECT_EQ(sealed.size(), EncryptedSize(kEncryptionDesCbc, c.length));
        // Every message begins from the zero vector again.
        std::vector<uint8_t> again;
        ASSERT_TRUE(Encrypt(kEncryptionDesCbc, kKeyValue, Text(), c.length, again));
        EXPECT_EQ(again, sealed);
        ASSERT_TRUE(Decrypt(kEncryptionDesCbc, kKeyValue, sealed.data(), sealed.size(), opened));
        EXPECT_EQ(opened, std::vector<uint8_t>(Text(), Text() + c.length));
    }
}

TEST_P(Backends, DesMacKeepsThePeersSevenByteRule) {
    struct Case {
        size_t length;
        const char *expected;
    } cases[] = {
        {0, "933a2ccfa7e60eb0"},  {1, "99d9cc632ef91444"},  {6, "340e51eba5b8c6b0"},
        {7, "0ac69558df2e904b"},  {8, "10b345078462ead6"},  {15, "f45dbd3d5ef1a3a8"},
        {24, "f0ab3067ee3b4f53"},
    };
    // The MAC is 8 bytes at each length. Lengths 7 and 15 both leave seven bytes after the whole
    // blocks, 1 and 6 leave fewer, and 0, 8 and 24 leave none.
    for (const Case &c : cases) {
        std::vector<uint8_t> mac;
        ASSERT_TRUE(Sign(kSigningDesMac, kKeyValue, Text(), c.length, mac));
        EXPECT_EQ(mac, Hex(c.expected)) << c.length;
    }
}

// False means the fallback is not forced, so the "Provider" runs use whatever backend the library
// picked; DesComesFromTheLegacyProvider tells whether that was the provider.
INSTANTIATE_TEST_SUITE_P(ProviderAndFallback, Backends, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Fallback" : "Provider"; });

TEST(IsclCrypto, Md5Rfc1321) {
    struct Case {
        const char *text;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> digest;
        // The digest has to equal plain MD5, so the key argument plays no part and 0 will do.
        ASSERT_TRUE(Sign(kSigningMd5, 0, reinterpret_cast<const uint8_t *>(c.text), std::strlen(c.text), digest));
        EXPECT_EQ(digest, Hex(c.digest)) << c.text;
    }
}

TEST(IsclCrypto, DecryptRefusesWhatIsNotAPaddedMessage) {
    std::vector<uint8_t> sealed, out;
    const uint8_t zeros[8] = {};
    // Whole blocks that decrypt to no 0x80 marker.
    sealed.resize(8);
    // Zeros encrypted from a zero vector decrypt to zeros again: a whole block under the right
    // key, refused for its missing marker alone.
    ASSERT_TRUE(DesCbc(kKey, zeros, true, zeros, 8, sealed.data()));
    EXPECT_FALSE(Decrypt(kEncryptionDesCbc, kKeyValue, sealed.data(), sealed.size(), out));
    EXPECT_FALSE(Decrypt(kEncryptionDesCbc, kKeyValue, sealed.data(), 7, out));
    // Even an empty message seals to 8 bytes, so no input at all cannot be a message.
    EXPECT_FALSE(Decrypt(kEncryptionDesCbc, kKeyValue, sealed.data(), 0, out));
    EXPECT_FALSE(Decrypt(0x9999, kKeyValue, sealed.data(), 8, out));
}

TEST(IsclCrypto, SameBytesComparesTheWholeLength) {
    // The arrays differ in the last byte, which a comparison that stopped early would miss.
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    EXPECT_TRUE(SameBytes(a, a, 4));
    EXPECT_FALSE(SameBytes(a, b, 4));
}

}  // namespace
