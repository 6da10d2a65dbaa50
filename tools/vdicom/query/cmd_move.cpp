// vdicom move: one C-MOVE (PS3.4 C.4.2) to a destination AE the provider
// knows, with the sub-operation counts of every response; --cancel-after
// sends a C-CANCEL once that many pending responses arrived.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"
#include "common/net_tool.h"
#include "qr_user_keys.h"
#include "qr_user_retrieve.h"
#include "common/tls_options.h"

namespace {

using namespace tool;

// Asks a provider to send the matching instances to a third AE; they travel on the provider's own
// association to it, not on this one. Run checks the arguments before it connects and then calls
// Execute. Move adds the parts particular to C-MOVE, namely the proposed class, the request with
// its destination, and a callback that hands each response to the retrieve session it derives
// from.
int Run(int argc, char **argv);
const Command kMove = {"move",
                       "--dest AET [--cancel-after N] [--aet A] [--aec B] [-P | -S] [--timeout S] [--level L] "
                       "[-k KEY[=VALUE]]... " VDICOM_TOOL_TLS_USAGE " HOST PORT",
                       "retrieve to the AE DEST with C-MOVE (keys and models as in find; level STUDY unless given)",
                       Run, "--aet= --aec= -P -S --timeout= --level= -k= --cancel-after= --dest= " VDICOM_TOOL_TLS_OPTIONS};
VDICOM_REGISTER_COMMAND(kMove);

class Move : public QrRetrieveSession {
public:
    // The 'M' given to the base must match the one in Propose, so that the class requested is the
    // class offered.
    Move(const QrOptions &options, VDicomDS &identifier, const std::string &dest)
        : QrRetrieveSession(options, identifier, 'M'), m_dest(dest) {}

private:
    bool Propose(VDicomAssociate &request, std::string *) override {
        // Uses the shared kRetrieveContext and not a number of its own, as the retrieve session is
        // common to several commands.
        request.AddPresentation(kRetrieveContext, 0, QrSopClass(m_options.model, 'M'));
        request.AddTransfer(kRetrieveContext, kExplicitLittle);
        request.AddTransfer(kRetrieveContext, kImplicitLittle);
        return true;
    }
    int SendRequest(unsigned char id, const char *sopClass, VDicomDS *identifier) override {
        return SendCMoveRequest(id, 1, sopClass, DICOM_PRIORITY_MEDIUM, m_dest.c_str(), identifier);
    }
    // Passes status, counts and data on unchanged for pending and final responses alike; telling
    // them apart is left to Response.
    void OnReceiveCMoveResponse(unsigned char, unsigned short, const char *, unsigned short s, unsigned short r,
                                unsigned short c, unsigned short f, unsigned short w, VDicomDS *data) override {
        Response(s, r, c, f, w, data);
    }

    // A copy, so the pointer given to SendCMoveRequest does not depend on the caller's string.
    std::string m_dest;
};

int Run(int argc, char **argv) {
    QrOptions options;
    std::string dest;
    for (int i = 1; i < argc; ++i) {
        // Handled ahead of the shared options. A --dest that comes last, without a value, falls
        // through to TakeQrOption.
        if (!std::strcmp(argv[i], "--dest") && i + 1 < argc) {
            dest = argv[++i];
            continue;
        }
        std::string error;
        const int taken = TakeQrOption(argc, argv, &i, &options, &error);
        if (taken < 0) return UsageError(kMove, error.c_str());
        if (taken == 0) options.positional.push_back(argv[i]);
    }
    if (!CheckTlsOptions("move", false)) return 2;
    // DICOM limits an AE title to 16 characters, so a name of 17 is refused before any connection
    // is made.
    if (dest.empty() || dest.size() > 16) return UsageError(kMove, "--dest AET (1 to 16 characters) is required");
    unsigned int port = 0;
    if (options.positional.size() != 2 || !ParsePort(options.positional[1].c_str(), &port))
        return UsageError(kMove, "HOST and PORT expected");
    VDicomDS identifier;
    std::string error;
    // STUDY is the default for both models here, whereas find starts at PATIENT under the patient
    // root.
    if (!BuildIdentifier(options, "STUDY", identifier, &error)) return UsageError(kMove, error.c_str());
    Move move(options, identifier, dest);
    const char *host = options.positional[0].c_str();
    const bool ran = move.Execute(host, port);
    move.PrintErrorComment("move");
    // The first message is for a run that failed, the second for one that completed with a status
    // other than success.
    if (!ran) std::fprintf(stderr, "vdicom move: %s:%u: %s\n", host, port, move.Error().c_str());
    else if (move.status != 0x0000) std::fprintf(stderr, "vdicom move: %s\n", QrStatusText(move.status).c_str());
    return ran && move.status == 0x0000 ? 0 : 1;
}

}  // namespace
