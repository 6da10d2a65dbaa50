// vdicom storescp: a storage and verification provider (PS3.4 B, A). Every
// association is served in this one thread through the event loop, one
// after another or side by side. Each instance is written to a temporary
// file in the output folder and renamed to SOPInstanceUID.dcm once
// complete, and only then answered: a peer never sees success for a file
// that is not there, and a broken association leaves no partial file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "common/iscl_keys.h"
#include "common/net_tool.h"
#include "common/store_file.h"
#include "common/tls_options.h"
#include "net/net_limits.h"
#include "vdicom/dataset.h"
#include "vdicom/dictionary.h"
#include "vdicom/net.h"

namespace {

using namespace tool;

int Run(int argc, char **argv);
const Command kStoreScp = {"storescp",
                           "[--aet A] --out DIR [--host ADDR] [--max-associations N] [--acse-timeout S] "
                           "[--dimse-timeout S] [--idle-timeout S] [--max-connections N] [--max-send-queue MB] "
                           "[--no-fsync] [--iscl KEYFILE] " VDICOM_TOOL_TLS_USAGE " PORT",
                           "receive C-STORE and C-ECHO and write each instance to DIR (on the disk before success is "
                           "answered; --no-fsync skips that, for benchmarks); beyond --max-connections a new "
                           "association is rejected (transient, local limit exceeded); time-outs in seconds, 0 for "
                           "none (defaults 30, 60 and 300)",
                           Run, "--aet= --host= --out= --max-associations= --acse-timeout= --dimse-timeout= "
                           "--idle-timeout= --max-connections= --max-send-queue= --iscl= --no-fsync "
                           VDICOM_TOOL_TLS_OPTIONS};
VDICOM_REGISTER_COMMAND(kStoreScp);

struct Totals {
    unsigned stored = 0, failed = 0, ended = 0;
    std::string out;
    std::string title = "VDICOM-SCP";
    IsclKeys *iscl = nullptr;  // --iscl: every connection runs the secure link
    bool sync = true;
    NetLimits limits = NetLimits::Provider();
    unsigned live = 0;  // accepted associations whose connection is open
};

class Session : public VDicomNet {
public:
    explicit Session(Totals &t) : totals(t) {}
    ~Session() override {
        if (started) --totals.live;
    }
    Totals &totals;
    bool started = false;

    void OnReceiveAssociateRequest(VDicomAssociate *request) override {
        // Only associations count: a connection that never asks is ended
        // by the association time-out, and cannot keep others out.
        if (totals.limits.maxConnections && totals.live >= totals.limits.maxConnections) {
            RejectOverLimit(*this);
            return;
        }
        VDicomAssociate accept(0);
        accept.SetCalled(request->GetCalled());
        accept.SetCalling(request->GetCalling());
        accept.SetMaxLength(1, kMaxPduLength);
        accept.SetImplementClass(1, kImplementationClass);
        accept.SetImplementVersion(1, kImplementationVersion);
        for (uint32_t i = 0, n = request->GetPresentationCount(); i < n; ++i) {
            const unsigned char id = request->GetPresentation(i);
            const char *abstract = request->GetAbstract(id);
            const bool known = abstract && (IsStorageClass(abstract) || !std::strcmp(abstract, kVerificationClass));
            const char *chosen = nullptr;
            for (uint32_t k = 0; known && !chosen && request->GetTransfer(id, k); ++k)
                if (IsAcceptedSyntax(request->GetTransfer(id, k))) chosen = request->GetTransfer(id, k);
            // PS3.8 9.3.3.2: 3 abstract syntax not supported, 4 transfer
            // syntaxes not supported.
            accept.AddPresentation(id, known ? (chosen ? 0 : 4) : 3, abstract);
            accept.AddTransfer(id, chosen ? chosen : kImplicitLittle);
        }
        if (SendAssociateAccept(&accept) == 0) {
            started = true;
            ++totals.live;
        }
    }
    void OnReceiveReleaseRequest() override { SendReleaseResponse(); }
    // PS3.8 9.2 (AA-3): the side that receives an A-ABORT closes the
    // connection; the peer waits for that before it lets go.
    void OnReceiveAbort(unsigned char, unsigned char) override { Close(); }
    void OnReceive(int error, unsigned char, const unsigned char *, uint32_t) override {
        if (error == NET_ERROR_TIMEDOUT) std::fprintf(stderr, "vdicom storescp: %s\n", NetLimits::TimeoutText(*this).c_str());
    }
    void OnReceiveCEchoRequest(unsigned char id, unsigned short messageId, const char *sopClass) override {
        SendCEchoResponse(id, messageId, sopClass, kStoreSuccess);
    }
    void OnReceiveCStoreRequest(unsigned char id, unsigned short messageId, const char *sopClass,
                                const char *sopInstance, unsigned short, const char *, unsigned short,
                                VDicomDS *data) override {
        std::string path, error;
        const unsigned short status =
            data ? StoreReceived(*data, totals.out, sopClass, sopInstance,
                                 GetAssociate() ? GetAssociate()->GetCalling() : "", &path, &error, totals.sync,
                                 this)
                 : kStoreCannotUnderstand;
        if (status == kStoreSuccess) {
            ++totals.stored;
        } else {
            ++totals.failed;
            std::fprintf(stderr, "vdicom storescp: %s\n", data ? error.c_str() : "a C-STORE without a data set");
        }
        SendCStoreResponse(id, messageId, sopClass, sopInstance, status);
    }
};

class Listener : public VDicomNet {
public:
    explicit Listener(Totals &t) : totals(t) {}
    Totals &totals;
    std::vector<std::unique_ptr<Session>> sessions;

    void OnAccept(int error) override {
        if (error) return;
        auto session = std::make_unique<Session>(totals);
        std::string why;
        if (totals.iscl && !ApplyIscl(*session, *totals.iscl, &why)) return;
        totals.limits.Apply(*session);
        // Each data set arrives in the output folder, in the file it is kept as.
        session->SetReceiveFolder(totals.out.c_str(), kImplementationClass, kImplementationVersion);
        if (SecureIfAsked(*session) && Accept(session.get()) == 0) sessions.push_back(std::move(session));
    }
    // Sessions whose connection has ended are counted and freed here,
    // outside their own callbacks.
    void Reap() { totals.ended += ReapClosed(sessions); }
};

int Run(int argc, char **argv) {
    Totals totals;
    const char *port = nullptr;
    const char *host = nullptr;
    const char *isclFile = nullptr;
    unsigned long maxAssociations = 0;
    std::string limitError;
    for (int i = 1; i < argc; ++i) {
        if (int taken = TakeTlsOption(argc, argv, i, "storescp")) {
            if (taken < 0) return 2;
            i += taken - 1;
        } else if (totals.limits.Parse(argc, argv, &i, true, &limitError)) {
            if (!limitError.empty()) return UsageError(kStoreScp, limitError.c_str());
        } else if (!std::strcmp(argv[i], "--aet") && i + 1 < argc) totals.title = argv[++i];
        else if (!std::strcmp(argv[i], "--host") && i + 1 < argc) host = argv[++i];
        else if (!std::strcmp(argv[i], "--iscl") && i + 1 < argc) isclFile = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) totals.out = argv[++i];
        else if (!std::strcmp(argv[i], "--max-associations") && i + 1 < argc) maxAssociations = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--no-fsync")) totals.sync = false;
        else if (!port) port = argv[i];
        else return UsageError(kStoreScp, "too many arguments");
    }
    if (isclFile && TlsRequested()) return UsageError(kStoreScp, "--iscl and --tls exclude each other");
    if (!CheckTlsOptions("storescp", true)) return 2;
    unsigned int portNumber = 0;
    if (!port || !ParsePort(port, &portNumber, true)) return UsageError(kStoreScp, "PORT expected");
    struct stat st;
    if (totals.out.empty() || stat(totals.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return UsageError(kStoreScp, "--out DIR must name a folder");
    if (VDicomNet::StartUp() != 0) return 1;
    Listener listener(totals);
    IsclKeys iscl;
    if (isclFile) {
        std::string error;
        if (!LoadIsclKeys(isclFile, iscl, &error) || !ApplyIscl(listener, iscl, &error)) {
            std::fprintf(stderr, "vdicom storescp: %s\n", error.c_str());
            return 1;
        }
        totals.iscl = &iscl;
    }
    // The options are tried once before the port opens; each connection
    // gets its own context from them.
    if (!SecureIfAsked(listener)) return 1;
    if (!ListenAndAnnounce(listener, "storescp", host, portNumber)) return 1;
    while (maxAssociations == 0 || totals.ended < maxAssociations) {
        VDicomNet::PumpEvents(500);
        listener.Reap();
    }
    std::printf("%u stored, %u failed, %u associations\n", totals.stored, totals.failed, totals.ended);
    return 0;
}

}  // namespace
