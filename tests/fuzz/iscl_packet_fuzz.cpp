// libFuzzer target over the secure link's packet decoding and its state
// machine. The input is a state byte followed by packets; each packet that
// decodes must encode to the same bytes (reserved fields aside), and is
// then fed to an unconnected ISCL object in the chosen state, where every
// send fails: no input may crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/iscl_crypto.h"
#include "net/iscl_link.h"
#include "net/iscl_packet.h"

namespace iscl = vdicom::detail::iscl;

namespace {

constexpr uint32_t kStates[] = {0, 1, 2, 3, 5, 7, 11, 16, 22, 24, 25, 33, 50, 52, 54, 56, 57, 64};

void CheckRoundTrip(const uint8_t *frame, size_t size, const iscl::Packet &p) {
    std::vector<uint8_t> again = iscl::Encode(p.type, p.status, p.data, p.length);
    std::vector<uint8_t> original(frame, frame + iscl::kHeaderSize + p.length);
    std::memset(original.data(), 0, 4);
    std::memset(original.data() + 16, 0, 16);
    if (again != original || size < again.size()) __builtin_trap();
    bool same;
    uint32_t block;
    iscl::ParseCheck(p, same, block);
    iscl::AuthRequest auth;
    if (iscl::ParseAuthRequest(p, auth) && (auth.authLength < 1 || auth.authLength > iscl::kAuthDataMax))
        __builtin_trap();
    iscl::TransmitRequest request;
    iscl::ParseTransmitRequest(p, request);
    std::vector<uint8_t> plain;
    if (p.type == iscl::kChunk && p.length <= 4096)
        iscl::Decrypt(iscl::kEncryptionDesCbc, 0x0123456789ABCDEFull, p.data, p.length, plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static bool started = (VDicomNet::StartUp(), true);
    (void)started;
    VDicomNet net(nullptr, SECURE_MODE_ISCL);
    auto *link = vdicom::detail::IsclLink::Of(net);
    if (!link) __builtin_trap();
    link->state = kStates[data[0] % (sizeof kStates / sizeof kStates[0])];
    link->agreedBlock = 8160;
    link->secure = link->state >= 11 && link->state <= 57 && link->state != 50;
    const uint8_t *at = data + 1;
    size_t left = size - 1;
    while (left >= iscl::kHeaderSize) {
        iscl::Packet p;
        if (!iscl::Decode(at, left, p)) break;
        CheckRoundTrip(at, left, p);
        size_t used = iscl::kHeaderSize + p.length;
        link->Process(net, 0, at, static_cast<uint32_t>(used));
        at += used;
        left -= used;
    }
    return 0;
}
