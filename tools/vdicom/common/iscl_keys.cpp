// The tool's ISCL key file and software card.
#include "common/iscl_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/net_tool.h"
#include "vdicom/net.h"

namespace tool {
namespace {

// Shifts rather than copies memory, so the order is the same on every host: 0x0102 gives 02 01 and
// then six zeros.
void Bytes(uint64_t value, unsigned char out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The one calculation behind both directions of the authentication: InternalAuthenticate sends its
// result, ExternalAuthenticate compares with it. *response is written only on success.
bool Card(uint64_t challenge, uint64_t key, uint64_t *response) {
    unsigned char k[8], c[8], mac[32];
    Bytes(key, k);
    Bytes(challenge, c);
    size_t length = 0;
    bool ok = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, k, sizeof k, c, sizeof c, mac, sizeof mac,
                        &length) != nullptr;
    // The key bytes are wiped before the result is tested, so the failure path clears them as
    // well.
    OPENSSL_cleanse(k, sizeof k);
    if (!ok) return false;
    uint64_t value = 0;
    // Runs from mac[7] down so that mac[0] ends up as the lowest byte, the same order Bytes uses.
    // Both ends must keep this order or their responses differ.
    for (int i = 7; i >= 0; --i) value = (value << 8) | mac[i];
    *response = value;
    return true;
}

// Like the other two card callbacks, returns 0 for success and 1 for failure.
uint32_t GetChallenge(VDicomNet *, uint64_t *challenge, uint64_t, void *) {
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) return 1;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | random[i];
    *challenge = value;
    return 0;
}

uint32_t InternalAuthenticate(VDicomNet *, uint64_t challenge, uint64_t *response, uint64_t key, void *) {
    return Card(challenge, key, response) ? 0 : 1;
}

uint32_t ExternalAuthenticate(VDicomNet *, uint64_t challenge, uint64_t response, uint64_t key, void *) {
    uint64_t expected = 0;
    if (!Card(challenge, key, &expected)) return 1;
    // CRYPTO_memcmp takes the same time wherever the values differ, so the timing does not show
    // how much of a response was right.
    return CRYPTO_memcmp(&expected, &response, sizeof expected) == 0 ? 0 : 1;
}

// Error 0 means the link is up and nothing is left to do. Otherwise the connection is closed
// first, because onFailure is promised a closed one. user is the IsclKeys object that ApplyIscl
// registered.
void LinkReady(VDicomNet *net, uint32_t error, void *user) {
    if (!error) return;
    net->CloseForced(1);
    auto *keys = static_cast<IsclKeys *>(user);
    if (keys && keys->onFailure) keys->onFailure(error);
}

// The first digit lands in the highest four bits: "0123456789ABCDEF" becomes 0x0123456789ABCDEF,
// which Bytes then hands to the card starting with EF. Exactly 16 digits fill the 64 bits, so
// nothing is shifted out.
bool ParseKey(const std::string &text, uint64_t *key) {
    if (text.size() != 16) return false;
    uint64_t value = 0;
    for (char ch : text) {
        int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                    : (ch >= 'a' && ch <= 'f')                    ? ch - 'a' + 10
                    : (ch >= 'A' && ch <= 'F')                    ? ch - 'A' + 10
                                                                  : -1;
        if (digit < 0) return false;
        value = (value << 4) | uint64_t(digit);
    }
    *key = value;
    return true;
}

// Accepting only one character from 1 to 8 is what keeps every later "index - 1" inside the arrays
// of eight.
bool ParseIndex(const std::string &text, uint32_t *index) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '8') return false;
    *index = uint32_t(text[0] - '0');
    return true;
}

}  // namespace

// Settings go into keys as the lines are read, so after a false return it may hold part of the
// file. Settings that depend on each other are checked only after the last line, which lets them
// stand in any order.
bool LoadIsclKeys(const std::string &path, IsclKeys &keys, std::string *error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = "cannot read the key file " + path;
        return false;
    }
    // Any permission bit for group or others is enough to refuse, not just read: 0640 and 0610
    // both fail, 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        *error = "the key file " + path + " may be read by others (chmod 600 it)";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the key file " + path;
        return false;
    }
    std::string line;
    unsigned number = 0;
    bool anyKey = false;
    while (std::getline(in, line)) {
        ++number;
        // The cut comes before any parsing, so no value can contain '#', not even the auth-data
        // text.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name, a, b, extra;
        if (!(words >> name)) continue;
        // Words that are absent leave their strings empty, which the branches below test for; a
        // fourth word lands in extra.
        words >> a >> b >> extra;
        auto bad = [&](const char *what) {
            *error = path + ":" + std::to_string(number) + ": " + what;
            return false;
        };
        if (!extra.empty() && name != "auth-data") return bad("too many values");
        uint32_t index = 0;
        if (name == "auth-data") {
            // The rest of the line, so that the text may hold spaces.
            std::string rest = line.substr(line.find(name) + name.size());
            rest.erase(0, rest.find_first_not_of(" \t"));
            // Also drops the carriage return of a CRLF line; for the other settings the
            // word-by-word reading has already skipped it as white space.
            rest.erase(rest.find_last_not_of(" \t\r") + 1);
            if (rest.empty() || rest.size() > 128) return bad("auth-data takes 1 to 128 characters");
            keys.authData = rest;
        } else if (name == "auth-key" || name == "encrypt-key") {
            uint64_t key = 0;
            if (!ParseIndex(a, &index) || !ParseKey(b, &key)) return bad("expected: KEY-NAME INDEX(1-8) 16-HEX-DIGITS");
            if (name == "auth-key") {
                // A repeated index replaces the earlier key, so the last line wins.
                keys.authKeys[index - 1] = key;
                keys.authKeySet[index - 1] = true;
                anyKey = true;
            } else {
                keys.encryptKeys[index - 1] = key;
                keys.encryptKeySet[index - 1] = true;
            }
        } else if (name == "auth-index") {
            if (!b.empty() || !ParseIndex(a, &keys.authIndex)) return bad("auth-index takes 1 to 8");
        } else if (name == "encrypt-index") {
            if (!b.empty()) return bad("encrypt-index takes one value");
            if (a == "session")
                keys.sessionKeys = true;
            else if (!ParseIndex(a, &keys.encryptIndex))
                return bad("encrypt-index takes 1 to 8 or session");
        } else if (name == "encryption") {
            if (a == "des-cbc") keys.encryption = ISCL_ENCRYPTION_DES_CBC;
            else if (a == "none") keys.encryption = ISCL_ENCRYPTION_NONE;
            else return bad("encryption takes des-cbc or none");
        } else if (name == "signing") {
            if (a == "md5") keys.signing = ISCL_SIGNING_MD5;
            else if (a == "des-mac") keys.signing = ISCL_SIGNING_DES_MAC;
            else if (a == "none") keys.signing = ISCL_SIGNING_NONE;
            else return bad("signing takes md5, des-mac or none");
        } else if (name == "block-length") {
            char *end = nullptr;
            unsigned long v = std::strtoul(a.c_str(), &end, 10);
            if (a.empty() || *end || v < ISCL_MIN_BLOCK_LENGTH || v > 0x7FFFFFFF) return bad("block-length takes 168 or more");
            keys.blockLength = uint32_t(v);
        } else if (name == "handshake-timeout") {
            char *end = nullptr;
            unsigned long v = std::strtoul(a.c_str(), &end, 10);
            // The empty test matters here: strtoul turns an empty string into 0 with *end at the
            // terminator, and 0 is an accepted timeout. The limit of 3600 also keeps the later
            // conversion to milliseconds, at most 3600000, within 32 bits.
            if (a.empty() || *end || v > 3600) return bad("handshake-timeout takes 0 to 3600 seconds");
            keys.handshakeSeconds = uint32_t(v);
        } else {
            return bad(("unknown setting " + name).c_str());
        }
    }
    if (keys.authData.empty()) {
        *error = path + ": auth-data is missing";
        return false;
    }
    // authIndex starts at 1, so a file without an auth-index line must give auth-key 1.
    if (!anyKey || !keys.authKeySet[keys.authIndex - 1]) {
        *error = path + ": no auth-key for auth-index " + std::to_string(keys.authIndex);
        return false;
    }
    // A numbered encryption key is needed only when messages are encrypted and no session keys are
    // used.
    if (keys.encryption != ISCL_ENCRYPTION_NONE && !keys.sessionKeys && !keys.encryptKeySet[keys.encryptIndex - 1]) {
        *error = path + ": no encrypt-key for encrypt-index " + std::to_string(keys.encryptIndex);
        return false;
    }
    return true;
}

bool ApplyIscl(VDicomNet &net, IsclKeys &keys, std::string *error) {
    // Success alone is not enough: the mode is read back, so the settings below are applied only
    // to an object that really is in ISCL mode.
    if (net.Initialize(nullptr, SECURE_MODE_ISCL, nullptr) != 0 || net.GetSecureMode() != SECURE_MODE_ISCL) {
        *error = "the ISCL secure link is not available";
        return false;
    }
    _DICOMNETCALLBACK callbacks{};
    // LinkReady gets this pointer back later, which is why keys has to outlive net.
    callbacks.pUserData = &keys;
    callbacks.pGetChallengeISCL = reinterpret_cast<V_DICOM_NET_PROC>(&GetChallenge);
    callbacks.pInternalAuthenticateISCL = reinterpret_cast<V_DICOM_NET_PROC>(&InternalAuthenticate);
    callbacks.pExternalAuthenticateISCL = reinterpret_cast<V_DICOM_NET_PROC>(&ExternalAuthenticate);
    callbacks.pOnSecureLinkReady = reinterpret_cast<V_DICOM_NET_PROC>(&LinkReady);
    net.SetCallback(&callbacks);
    net.SetDefaultEncryptionISCL(keys.encryption);
    net.SetDefaultSigningISCL(keys.signing);
    net.SetMaxCommBlockLengthISCL(keys.blockLength);
    net.SetAuthDataISCL(reinterpret_cast<const unsigned char *>(keys.authData.data()),
                        static_cast<uint32_t>(keys.authData.size()));
    // The library counts keys from 1, the arrays from 0. All eight slots are handed over, whether
    // the file set them or not.
    for (uint32_t i = 0; i < 8; ++i) {
        net.SetMutualAuthKeyISCL(i + 1, keys.authKeys[i]);
        net.SetEncryptKeyISCL(i + 1, keys.encryptKeys[i]);
    }
    net.SetIndexForMutualAuthISCL(keys.authIndex);
    net.SetIndexForEncryptISCL(keys.encryptIndex);
    // Must follow the numbered index, so that the session choice is the one left in force.
    if (keys.sessionKeys) net.SetIndexForEncryptISCL(ISCL_SESSION_KEY_INDEX);
    net.SetHandshakeTimeoutISCL(keys.handshakeSeconds * 1000u);
    return true;
}

// Outside ISCL mode a plain Close is all. In ISCL mode events are pumped until the connection is
// no longer active or 2 seconds have passed, and the forced close follows in both cases.
void CloseAndDrain(VDicomNet &net) {
    net.Close();
    if (net.GetSecureMode() != SECURE_MODE_ISCL) return;
    const uint64_t deadline = NowMs() + 2000;
    while (net.IsActivated() && NowMs() < deadline) VDicomNet::PumpEvents(50);
    net.CloseForced(1);
}

}  // namespace tool
