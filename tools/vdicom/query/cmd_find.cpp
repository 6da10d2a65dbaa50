// vdicom find: one C-FIND (PS3.4 C.4.1) with keys in the dcmtk style;
// each match's identifier is printed as `vdicom dump` prints a data set.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/dump_text.h"
#include "common/net_tool.h"
#include "qr_user_keys.h"
#include "qr_user_session.h"
#include "common/tls_options.h"

namespace {

using namespace tool;

// Sends one query to a peer and prints the matches as they arrive. Run turns the arguments into
// options and an identifier, and Execute then drives the association through the overrides of
// Find. Propose offers the query class, Start sends the request once the peer has answered, and
// the response callback prints pending matches until a final status makes it release. Run builds
// the summary and the exit code from what Find has recorded.
int Run(int argc, char **argv);
const Command kFind = {"find",
                       "[--aet A] [--aec B] [-P | -S] [--timeout S] [--cancel-after N] [--level L] [-k KEY[=VALUE]]... "
                       VDICOM_TOOL_TLS_USAGE " HOST PORT",
                       "query a peer with C-FIND (-P patient root, -S study root, the default; "
                       "-k KEY=VALUE as dcmtk's findscu, KEY a tag or a dictionary name; --timeout: "
                       "seconds without an answer, 60 by default; --cancel-after: a C-CANCEL after N matches)",
                       Run, "--aet= --aec= -P -S --timeout= --level= -k= --cancel-after= " VDICOM_TOOL_TLS_OPTIONS};
VDICOM_REGISTER_COMMAND(kFind);

// Keeps a reference to the identifier, which must therefore outlive the session; Run declares it
// first.
class Find : public QrUserSession {
public:
    Find(const QrOptions &options, VDicomDS &identifier) : QrUserSession(options), m_identifier(identifier) {}
    unsigned matches = 0;
    // 0xFFFF stands for no final response yet; Run leaves out the summary line if it is still
    // there at the end.
    unsigned short status = 0xFFFF;

private:
    bool Propose(VDicomAssociate &request, std::string *) override {
        // Context 1 is the one Start checks and sends on, so the three places must agree.
        request.AddPresentation(1, 0, QrSopClass(m_options.model, 'F'));
        request.AddTransfer(1, kExplicitLittle);
        request.AddTransfer(1, kImplicitLittle);
        return true;
    }
    void Start(VDicomAssociate *accept) override {
        if (!AcceptedContext(accept, 1, "the C-FIND class")) return Release();
        // A nonzero result means that the request was not sent. No response will come then, so the
        // association is released here.
        if (int rc = SendCFindRequest(1, 1, QrSopClass(m_options.model, 'F'), DICOM_PRIORITY_MEDIUM, &m_identifier)) {
            Fail("cannot send C-FIND (" + std::to_string(rc) + ")");
            Release();
        }
    }
    void OnReceiveCFindResponse(unsigned char, unsigned short, const char *, unsigned short s,
                                VDicomDS *data) override {
        Progress();
        // Whatever follows the final response changes neither the count nor the status.
        if (m_final) return;
        if (IsPendingStatus(s)) {
            ++matches;
            std::printf("# match %u\n", matches);
            if (data) PrintDataSetText(data, false, m_line);
            // Flushed after each match, so a reader on a pipe sees it while the query is still
            // running.
            std::fflush(stdout);
            CountPending(1);
            return;
        }
        m_final = true;
        status = s;
        Release();
    }

    VDicomDS &m_identifier;
    std::string m_line;
};

int Run(int argc, char **argv) {
    QrOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        // Negative is a bad option and 0 a positional argument. The index goes by pointer so that
        // an option can also consume its value.
        const int taken = TakeQrOption(argc, argv, &i, &options, &error);
        if (taken < 0) return UsageError(kFind, error.c_str());
        if (taken == 0) options.positional.push_back(argv[i]);
    }
    if (!CheckTlsOptions("find", false)) return 2;
    unsigned int port = 0;
    if (options.positional.size() != 2 || !ParsePort(options.positional[1].c_str(), &port))
        return UsageError(kFind, "HOST and PORT expected");
    VDicomDS identifier;
    std::string error;
    // The default level is the top one of the chosen model.
    if (!BuildIdentifier(options, options.model == QrModel::PatientRoot ? "PATIENT" : "STUDY", identifier, &error))
        return UsageError(kFind, error.c_str());
    Find find(options, identifier);
    const char *host = options.positional[0].c_str();
    const bool ran = find.Execute(host, port);
    if (find.status != 0xFFFF)
        std::printf("# %u match%s, final status %s\n", find.matches, find.matches == 1 ? "" : "es",
                    QrStatusText(find.status).c_str());
    std::fflush(stdout);
    find.PrintErrorComment("find");
    if (!ran) std::fprintf(stderr, "vdicom find: %s:%u: %s\n", host, port, find.Error().c_str());
    // A query without matches still exits with 0 if its final status is 0x0000.
    return ran && find.status == 0x0000 ? 0 : 1;
}

}  // namespace
