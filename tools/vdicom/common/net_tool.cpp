#include "net_tool.h"
#include "messages.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include <cstdio>

#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace tool {

bool IsUncompressedSyntax(const std::string &uid) {
    return uid == kImplicitLittle || uid == kExplicitLittle || uid == kExplicitBig || uid == kDeflatedLittle;
}

bool IsCompressedSyntax(const std::string &uid) {
    if (uid.rfind("1.2.840.10008.1.2.4.", 0) == 0 || uid == "1.2.840.10008.1.2.5") return true;
    _DICOMUID *entry = V_DicomFindUID(uid.c_str());
    return entry && entry->type == DICOM_UID_COMPRESSED_TRANSFER_SYNTAX;
}

bool IsUid(const char *text) {
    if (!text) return false;
    const size_t n = std::strlen(text);
    if (n == 0 || n > 64 || text[0] == '.' || text[n - 1] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '.') {
            if (text[i + 1] == '.') return false;
        } else if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

bool ParsePort(const char *text, unsigned int *port, bool zeroOk) {
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 65535 || (v == 0 && !zeroOk)) return false;
    *port = static_cast<unsigned int>(v);
    return true;
}

bool ParseSeconds(const char *text, unsigned long *seconds) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *text < '0' || *text > '9' || *end || v == 0 || v > 86400) return false;
    *seconds = v;
    return true;
}

bool ListenAndAnnounce(VDicomNet &listener, const char *command, const char *host, unsigned int port) {
    // A burst of connections beyond the backlog overflows the kernel's
    // queues: SYNs are dropped, and once the half-open queue is full Linux
    // answers with SYN cookies, so a peer whose final ACK then meets a full
    // accept queue believes it is connected while this side has no trace of
    // it (nothing ever times it out). A deep queue holds such a burst until
    // the provider has descriptors for it; the kernel caps the value at
    // net.core.somaxconn.
    constexpr int kBacklog = 4096;
    if (int rc = listener.Listen(host, port, kBacklog)) {
        std::fprintf(stderr, "vdicom %s: cannot listen on %s port %u: %s\n", command,
                     host && *host ? host : "every address,", port, NetWords(rc).c_str());
        return false;
    }
    unsigned int bound = 0;
    listener.GetHostInfo(nullptr, &bound);
    std::printf("listening on port %u\n", bound);
    std::fflush(stdout);
    return true;
}

uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool IsStoredStatus(unsigned short status) {
    return status == 0x0000 || status == 0x0001 || status == 0x0107 || status == 0x0116 ||
           (status >= 0xB000 && status <= 0xBFFF);
}

}  // namespace tool
