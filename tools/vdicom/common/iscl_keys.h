// The tool's ISCL secure link (--iscl FILE on echo, store and storescp):
// the key file, a software stand-in for the challenge-response card, and
// the set-up of a network object from them.
//
// The key file holds one setting per line; '#' starts a comment:
//   auth-data      TEXT        sent to the peer during authentication, 1-128 bytes
//   auth-key N     HEX16       mutual authentication key N (1-8), 16 hex digits
//   encrypt-key N  HEX16       message encryption key N (1-8)
//   auth-index     N           the mutual authentication key in use (default 1)
//   encrypt-index  N|session   the encryption key in use, or a session key per message
//   encryption     des-cbc|none     (default des-cbc)
//   signing        md5|des-mac|none (default md5)
//   block-length   N           the largest chunk, 168 or more (default 8160)
//   handshake-timeout SECONDS  (default 30)
// Both ends need the same keys. The file holds secrets: it is refused when
// other users may read it (mode 0600 or stricter, as ssh asks).
//
// The software card answers a challenge C under key K with the first 8
// bytes of HMAC-SHA256(K, C) (K and C as 8 bytes, least significant first),
// and draws challenges from OpenSSL's random generator; two vdicom ends
// therefore authenticate each other when they hold the same key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class VDicomNet;

namespace tool {

struct IsclKeys {
    std::string authData;
    uint64_t authKeys[8] = {};
    uint64_t encryptKeys[8] = {};
    bool authKeySet[8] = {};
    bool encryptKeySet[8] = {};
    uint32_t authIndex = 1;
    uint32_t encryptIndex = 1;
    bool sessionKeys = false;
    uint32_t encryption = 0x1212;
    uint32_t signing = 0x1441;
    uint32_t blockLength = 8160;
    uint32_t handshakeSeconds = 30;
    // Called when the link fails (the connection is closed already).
    std::function<void(uint32_t error)> onFailure;
};

// Reads the key file; false with the reason in *error.
bool LoadIsclKeys(const std::string &path, IsclKeys &keys, std::string *error);
// Puts net in the ISCL mode with the file's settings and the software card.
// keys must outlive net. False with the reason in *error.
bool ApplyIscl(VDicomNet &net, IsclKeys &keys, std::string *error);
// Closes in order: the link's disconnection runs before the process ends
// (bounded to 2 s).
void CloseAndDrain(VDicomNet &net);

}  // namespace tool
