// The time-outs and limits the network commands take, in dcmtk's spirit:
// --acse-timeout (association set-up and release), --dimse-timeout (a
// message in progress, or a response awaited), --idle-timeout (an
// association with no traffic) and, for providers, --max-connections and
// --max-send-queue.
#pragma once

#include <cstdint>
#include <string>

class VDicomNet;

namespace tool {

struct NetLimits {
    uint32_t acseTimeout = 30;  // seconds; 0 for none
    uint32_t dimseTimeout = 0;
    uint32_t idleTimeout = 0;
    unsigned maxConnections = 0;  // 0 for no limit
    uint32_t sendQueueMB = 0;     // 0 for no cap

    // The defaults of a provider, whose peers must not hold it for ever.
    static NetLimits Provider();

    // When argv[*i] is one of the options (provider: the limits as well),
    // takes it and its value, advances *i and returns true; a bad value
    // sets *error. Returns false for any other argument.
    bool Parse(int argc, char **argv, int *i, bool provider, std::string *error);
    // The time-outs and the send queue's cap on a connection.
    void Apply(VDicomNet &net) const;
    // For a client the DIMSE time-out also bounds the wait for a response.
    void ApplyClient(VDicomNet &net) const;
    // "timed out waiting for ..." when a time-out ended net's connection.
    static std::string TimeoutText(const VDicomNet &net);

    static constexpr const char *kClientUsage = "[--acse-timeout S] [--dimse-timeout S]";
    static constexpr const char *kProviderUsage =
        "[--acse-timeout S] [--dimse-timeout S] [--idle-timeout S] [--max-connections N] [--max-send-queue MB]";
};

// PS3.8 9.3.4: A-ASSOCIATE-RJ rejected-transient (2), service provider
// presentation related (3), local limit exceeded (2).
int RejectOverLimit(VDicomNet &net);

}  // namespace tool
