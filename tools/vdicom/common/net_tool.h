// What the network commands share: option parsing of titles and ports,
// the transfer syntaxes they know, and a bounded wait on the event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VDicomNet;

namespace tool {

constexpr const char *kVerificationClass = "1.2.840.10008.1.1";
constexpr const char *kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char *kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char *kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char *kDeflatedLittle = "1.2.840.10008.1.2.1.99";

// The syntaxes whose data sets our writer re-encodes from any other of
// them (PS3.5 A.1 to A.3, A.5).
bool IsUncompressedSyntax(const std::string &uid);
// A compressed syntax: encapsulated pixel data (PS3.5 A.4), RLE included.
bool IsCompressedSyntax(const std::string &uid);
// The largest P-DATA PDU the commands announce (PS3.8 D.1): large PDUs
// cost both sides fewer system calls per megabyte.
constexpr uint32_t kMaxPduLength = 262144;

// A UID as PS3.5 9.1 allows: 1 to 64 digits and dots, no empty component.
bool IsUid(const char *text);
// A TCP port 1 to 65535 (0 allowed when zeroOk).
bool ParsePort(const char *text, unsigned int *port, bool zeroOk = false);
// Listens on host (null or empty: every address) at port (0: a free one
// chosen by the system) and prints "listening on port N" with the bound
// port, which scripts wait for; false after saying on stderr why it
// cannot.
bool ListenAndAnnounce(VDicomNet &listener, const char *command, const char *host, unsigned int port);
// A --timeout value: 1 to 86400 seconds.
bool ParseSeconds(const char *text, unsigned long *seconds);
// Milliseconds since an arbitrary start.
uint64_t NowMs();
// A status of PS3.7 C: success (0x0000) or a warning (0x0001, 0xB000 to
// 0xBFFF, 0x0107, 0x0116) counts as stored.
bool IsStoredStatus(unsigned short status);

// Frees the sessions of a provider whose connection has ended, outside
// their own callbacks; returns how many went.
template <class Session>
unsigned ReapClosed(std::vector<std::unique_ptr<Session>> &sessions) {
    unsigned ended = 0;
    for (size_t i = 0; i < sessions.size();) {
        if (sessions[i]->IsConnected()) {
            ++i;
            continue;
        }
        ++ended;
        sessions.erase(sessions.begin() + long(i));
    }
    return ended;
}

}  // namespace tool
