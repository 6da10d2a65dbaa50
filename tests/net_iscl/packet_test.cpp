// The packets byte for byte: the 32-byte header and the data of every
// message type that carries fields.
#include <gtest/gtest.h>

#include "net/iscl_packet.h"

namespace {

using namespace vdicom::detail::iscl;

// Builds the header by hand rather than with Encode, so the expected bytes don't depend on the
// code under test. Type, length and status sit at offsets 4, 8 and 12, low byte first; the first
// four bytes and the last sixteen stay zero.
std::vector<uint8_t> Header(uint32_t type, uint32_t length, uint32_t status) {
    std::vector<uint8_t> h(32, 0);
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = uint8_t(type >> (8 * i));
        h[8 + i] = uint8_t(length >> (8 * i));
        h[12 + i] = uint8_t(status >> (8 * i));
    }
    return h;
}

// Takes the first part by value, so a shared constant such as kVersionBytes can be extended
// without being changed, and calls can be nested.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Exactly 16 bytes with no terminating zero; a check packet puts its block length right behind
// them.
const std::vector<uint8_t> kVersionBytes = {'M', 'E', 'D', 'I', 'S', '-', 'I', 'S',
                                            'C', 'L', ' ', 'V', '1', '.', '0', '0'};

TEST(IsclPacket, EveryMessageTypeEncodesAsTheTablesFixIt) {
    struct Case {
        const char *name;
        // The expected bytes are written out by hand. For example, 8160 is 0x1FE0 and appears as
        // E0 1F 00 00, and 20008 is 0x4E28 and appears as 28 4E 00 00.
        std::vector<uint8_t> encoded, expected;
    } cases[] = {
        {"check request", Encode(kCheckRequest, 0, CheckData(8160)),
         Cat(Cat(Header(0x110001, 20, 0), kVersionBytes), {0xE0, 0x1F, 0, 0})},
        {"check response", Encode(kCheckResponse, 0, CheckData(4096)),
         Cat(Cat(Header(0x110003, 20, 0), kVersionBytes), {0x00, 0x10, 0, 0})},
        {"check refused", Encode(kCheckResponse, kFailure, kVersionBytes),
         Cat(Header(0x110003, 16, 0xFFFFFFFF), kVersionBytes)},
        {"auth request", Encode(kAuthRequest, 0, AuthRequestData(3, (const uint8_t *)"AB", 2)),
         Cat(Header(0x120001, 10, 0), {0, 0, 0, 0, 3, 0, 0, 0, 'A', 'B'})},
        {"auth response", Encode(kAuthResponse, 0, {'X'}), Cat(Header(0x120003, 1, 0), {'X'})},
        {"pass 1", Encode(kPass1, 0, Words64({0x0102030405060708ull})),
         Cat(Header(0x130002, 8, 0), {8, 7, 6, 5, 4, 3, 2, 1})},
        {"pass 1 failed", Encode(kPass1, kFailure), Header(0x130002, 0, 0xFFFFFFFF)},
        {"pass 2", Encode(kPass2, 0, Words64({1, 0x8000000000000000ull})),
         Cat(Header(0x140002, 16, 0), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80})},
        {"pass 3", Encode(kPass3, 0, Words64({0xFF})), Cat(Header(0x150002, 8, 0), {0xFF, 0, 0, 0, 0, 0, 0, 0})},
        {"completion", Encode(kCompletion, 102), Header(0x160002, 0, 102)},
        {"transmission request", Encode(kTransmitRequest, 0, TransmitRequestData({0x1212, 2, 0x1441, 20008})),
         Cat(Header(0x200001, 16, 0), {0x12, 0x12, 0, 0, 2, 0, 0, 0, 0x41, 0x14, 0, 0, 0x28, 0x4E, 0, 0})},
        {"transmission response", Encode(kTransmitResponse, 0, {0x28, 0x4E, 0, 0}),
         Cat(Header(0x200003, 4, 0), {0x28, 0x4E, 0, 0})},
        {"session random", Encode(kSessionRandom, 0, Words64({0xA1})),
         Cat(Header(0x210001, 8, 0), {0xA1, 0, 0, 0, 0, 0, 0, 0})},
        {"session random response", Encode(kSessionRandomResponse, 0), Header(0x210003, 0, 0)},
        {"chunk", Encode(kChunk, 0, {9, 8, 7}), Cat(Header(0x200002, 3, 0), {9, 8, 7})},
        {"mac", Encode(kMac, 0, {1, 2, 3, 4, 5, 6, 7, 8}), Cat(Header(0x230002, 8, 0), {1, 2, 3, 4, 5, 6, 7, 8})},
        {"through", Encode(kThrough, 0, {'h', 'i'}), Cat(Header(0x260002, 2, 0), {'h', 'i'})},
        {"disconnect", Encode(kDisconnectRequest, 0), Header(0xFF0001, 0, 0)},
        {"disconnect response", Encode(kDisconnectResponse, 0), Header(0xFF0003, 0, 0)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.encoded, c.expected) << c.name;
        Packet p;
        // Decodes the handwritten bytes and not the encoder's output, so a mistake shared by
        // Encode and Decode can't cancel itself out.
        ASSERT_TRUE(Decode(c.expected.data(), c.expected.size(), p)) << c.name;
        EXPECT_EQ(Le32(c.expected.data() + 4), p.type);
        // The length field counts only the data behind the 32-byte header: a check request of 52
        // bytes carries 20, and a bare disconnect carries 0.
        EXPECT_EQ(p.length, c.expected.size() - 32) << c.name;
        EXPECT_EQ(p.status, Le32(c.expected.data() + 12)) << c.name;
    }
}

TEST(IsclPacket, ParsersTakeTheFieldsBack) {
    auto frame = Encode(kCheckRequest, 0, CheckData(8160));
    Packet p;
    ASSERT_TRUE(Decode(frame.data(), frame.size(), p));
    // Starts with values that differ from the expected ones, so the checks below pass only if the
    // parser really writes both results.
    bool same = false;
    uint32_t block = 0;
    ASSERT_TRUE(ParseCheck(p, same, block));
    EXPECT_TRUE(same);
    EXPECT_EQ(block, 8160u);

    // A foreign version is still a well-formed packet: parsing succeeds and only the flag reports
    // the difference, which leaves the decision to the caller. The flag is still true from the
    // parse above, so it has to be actively reset.
    auto other = Encode(kCheckRequest, 0, Cat(std::vector<uint8_t>(16, 'x'), {0, 1, 0, 0}));
    ASSERT_TRUE(Decode(other.data(), other.size(), p));
    ASSERT_TRUE(ParseCheck(p, same, block));
    EXPECT_FALSE(same);

    auto auth = Encode(kAuthRequest, 0, AuthRequestData(8, (const uint8_t *)"KEY", 3));
    ASSERT_TRUE(Decode(auth.data(), auth.size(), p));
    AuthRequest r;
    ASSERT_TRUE(ParseAuthRequest(p, r));
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.keyIndex, 8u);
    // The text has no terminator in the packet, so its length must come from the data size: 11
    // bytes less the two 4-byte words leaves 3.
    EXPECT_EQ(std::string((const char *)r.auth, r.authLength), "KEY");

    // The four values all differ, so two fields swapped in the parser would show up.
    auto tx = Encode(kTransmitRequest, 0, TransmitRequestData({0x1212, 5, 0x4001, 24}));
    ASSERT_TRUE(Decode(tx.data(), tx.size(), p));
    TransmitRequest t;
    ASSERT_TRUE(ParseTransmitRequest(p, t));
    EXPECT_EQ(t.encryption, 0x1212u);
    EXPECT_EQ(t.keyIndex, 5u);
    EXPECT_EQ(t.signing, 0x4001u);
    EXPECT_EQ(t.size, 24u);
}

TEST(IsclPacket, MalformedDataIsRefused) {
    Packet p;
    // A header that announces 10 bytes with nothing behind it. Decode has to compare the announced
    // length with the bytes it was given, or a later reader would run past the buffer.
    auto header = Header(kChunk, 10, 0);
    EXPECT_FALSE(Decode(header.data(), header.size(), p)) << "ten bytes announced, none there";
    // One byte short of a full header, so the fields must not be trusted at all.
    EXPECT_FALSE(Decode(header.data(), 31, p));

    AuthRequest r;
    for (size_t authLength : {size_t(0), size_t(129)}) {
        // The vector is one byte longer than needed, so that data() points at real storage even
        // for length 0. It's a temporary that lives until the end of this statement, long enough
        // for Encode to finish.
        auto f = Encode(kAuthRequest, 0, AuthRequestData(1, std::vector<uint8_t>(authLength + 1, 'a').data(), authLength));
        // The frame itself is sound, with 8 or 137 bytes of data, so Decode accepts it. The limits
        // on authentication data belong to the parser.
        ASSERT_TRUE(Decode(f.data(), f.size(), p));
        EXPECT_FALSE(ParseAuthRequest(p, r)) << authLength << " bytes of authentication data";
    }
    TransmitRequest t;
    // Twelve bytes hold three of the four words, so the size field would be read from beyond the
    // data.
    auto shortTx = Encode(kTransmitRequest, 0, std::vector<uint8_t>(12, 0));
    ASSERT_TRUE(Decode(shortTx.data(), shortTx.size(), p));
    EXPECT_FALSE(ParseTransmitRequest(p, t));
    bool same;
    uint32_t block;
    // One byte less than the 20 that version and block length take up together.
    auto shortCheck = Encode(kCheckRequest, 0, std::vector<uint8_t>(19, 0));
    ASSERT_TRUE(Decode(shortCheck.data(), shortCheck.size(), p));
    EXPECT_FALSE(ParseCheck(p, same, block));
}

}  // namespace
