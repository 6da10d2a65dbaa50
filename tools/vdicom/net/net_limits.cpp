/*
 * Turns the time-out and limit options of the network commands into numbers and sets them on
 * connections. A command starts from the member defaults or from Provider(), offers its arguments
 * to Parse, then has Apply or ApplyClient copy the result to a connection. The connection limit is
 * not part of that copy: storescp compares it with its own count of live associations and refuses
 * through RejectOverLimit.
 */
#include "net/net_limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vdicom/net.h"

namespace tool {

namespace {

// Leaves *value alone on failure. strtoul accepts a minus sign and wraps the number, hence the
// test of the first character; it reports overflow through errno, which has to be cleared
// beforehand.
bool ParseCount(const char *text, unsigned long max, unsigned long *value) {
    if (!text || !*text) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (*end || errno || v > max || text[0] == '-') return false;
    *value = v;
    return true;
}

}  // namespace

NetLimits NetLimits::Provider() {
    NetLimits limits;
    limits.dimseTimeout = 60;
    limits.idleTimeout = 300;
    limits.sendQueueMB = 1024;
    return limits;
}

bool NetLimits::Parse(int argc, char **argv, int *i, bool provider, std::string *error) {
    struct Option {
        const char *name;
        bool providerOnly;
        unsigned long max;
        const char *range;
    };
    static const Option kOptions[] = {
        {"--acse-timeout", false, 86400, "0 to 86400 seconds"},
        {"--dimse-timeout", false, 86400, "0 to 86400 seconds"},
        {"--idle-timeout", true, 86400, "0 to 86400 seconds"},
        {"--max-connections", true, 100000, "0 to 100000 connections"},
        {"--max-send-queue", true, 4095, "0 to 4095 MB"},
    };
    const char *arg = argv[*i];
    for (size_t k = 0; k < sizeof kOptions / sizeof kOptions[0]; ++k) {
        const Option &o = kOptions[k];
        if (std::strcmp(arg, o.name) || (o.providerOnly && !provider)) continue;
        unsigned long value = 0;
        // A missing or bad value also returns true, with *i unmoved, so a caller has to look at
        // *error too.
        if (*i + 1 >= argc || !ParseCount(argv[*i + 1], o.max, &value)) {
            *error = std::string(o.name) + " takes " + o.range + " (0: none)";
            return true;
        }
        ++*i;
        uint32_t v = static_cast<uint32_t>(value);
        // k is the row in kOptions, so the cases must follow the order of that table.
        switch (k) {
            case 0: acseTimeout = v; break;
            case 1: dimseTimeout = v; break;
            case 2: idleTimeout = v; break;
            case 3: maxConnections = v; break;
            default: sendQueueMB = v; break;
        }
        return true;
    }
    return false;
}

void NetLimits::Apply(VDicomNet &net) const {
    net.SetAssociationTimeout(acseTimeout);
    net.SetMessageTimeout(dimseTimeout);
    net.SetIdleTimeout(idleTimeout);
    // The product is 32 bits wide: 4095 MB gives 4293918720 bytes and fits, while 4096 would wrap
    // to 0, which means no cap.
    net.SetSendLimit(sendQueueMB * 1024u * 1024u);
}

void NetLimits::ApplyClient(VDicomNet &net) const {
    net.SetAssociationTimeout(acseTimeout);
    net.SetMessageTimeout(dimseTimeout);
    net.SetIdleTimeout(dimseTimeout);
}

std::string NetLimits::TimeoutText(const VDicomNet &net) {
    switch (net.GetTimeoutReason()) {
        case DICOM_TIMEOUT_REQUEST: return "timed out waiting for the association request";
        case DICOM_TIMEOUT_ANSWER: return "timed out waiting for the peer's answer";
        case DICOM_TIMEOUT_CLOSE: return "timed out waiting for the peer to close";
        case DICOM_TIMEOUT_IDLE: return "timed out: the association was idle";
        case DICOM_TIMEOUT_MESSAGE: return "timed out in the middle of a message";
        default: return "";
    }
}

int RejectOverLimit(VDicomNet &net) { return net.SendAssociateReject(2, 3, 2); }

}  // namespace tool
