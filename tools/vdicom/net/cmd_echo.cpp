// vdicom echo: one C-ECHO (PS3.4 A) to a peer, to see that it answers.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "common/messages.h"
#include "common/verbosity.h"
#include "common/iscl_keys.h"
#include "common/net_tool.h"
#include "common/tls_options.h"
#include "vdicom/net.h"

namespace {

using namespace tool;

// Declared ahead because kEcho holds its address, while the body names kEcho in its usage errors.
int Run(int argc, char **argv);
const Command kEcho = {"echo", "[--aet A] [--aec B] [--timeout S] [--iscl KEYFILE] " VDICOM_TOOL_TLS_USAGE " [-v | -q] HOST PORT",
                       "send a C-ECHO to a DICOM peer (--timeout: seconds to wait, 30 by default)", Run,
                       "--aet= --aec= --timeout= --iscl= " VDICOM_TOOL_TLS_OPTIONS};
VDICOM_REGISTER_COMMAND(kEcho);

// The exchange runs through the callbacks: OnConnect requests the association, the accept sends
// the C-ECHO, its response sends the release, and the release response finishes. An error at one
// of these steps calls Finish instead, and Run pumps events until done is set.
class Echo : public VDicomNet {
public:
    std::string calling = "VDICOM", called = "ANY-SCP";
    bool done = false;
    int status = 1;
    std::string message;

    // The first result stands. A close that follows the release response also calls Finish, and
    // must not turn a success into a failure.
    void Finish(int result, const std::string &text) {
        if (done) return;
        done = true;
        status = result;
        message = text;
    }
    void OnConnect(int error) override {
        if (error) return Finish(1, "cannot connect: " + NetWords(error));
        Note("echo", "connected; requesting an association as %s to %s", calling.c_str(), called.c_str());
        VDicomAssociate request(1);
        request.SetCalling(calling.c_str());
        request.SetCalled(called.c_str());
        // One context, number 1, carries both uncompressed syntaxes. The same number is used to
        // look up the result in the accept and to send the C-ECHO, so the three must change
        // together.
        request.AddPresentation(1, 0, kVerificationClass);
        request.AddTransfer(1, kExplicitLittle);
        request.AddTransfer(1, kImplicitLittle);
        if (int rc = SendAssociateRequest(&request)) Finish(1, "cannot request the association: " + NetWords(rc));
    }
    void OnReceiveAssociateAccept(VDicomAssociate *accept) override {
        Note("echo", "association accepted; sending C-ECHO");
        // A peer can accept the association and still refuse the context; 0 means that it was
        // accepted. Without it no C-ECHO can be sent, so the association is aborted.
        if (accept->GetResult(1) != 0) {
            SendAbort(0, 0);
            return Finish(1, "the peer does not accept verification");
        }
        if (int rc = SendCEchoRequest(1, 1, kVerificationClass)) Finish(1, "cannot send C-ECHO (" + std::to_string(rc) + ")");
    }
    void OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) override {
        Finish(1, "association " + RejectWords(result, source, reason));
    }
    void OnReceiveCEchoResponse(unsigned char, unsigned short, const char *, unsigned short s) override {
        echoStatus = s;
        Note("echo", "C-ECHO response, status 0x%04X; releasing", s);
        // The verdict normally waits for the release response. When the release cannot be sent,
        // that response will not come, so the echo status decides at once.
        if (SendReleaseRequest() != 0) Finish(s == 0 ? 0 : 1, "");
    }
    void OnReceiveReleaseResponse() override {
        Close();
        char text[64];
        std::snprintf(text, sizeof text, "C-ECHO status 0x%04X", echoStatus);
        Finish(echoStatus == 0 ? 0 : 1, text);
    }
    void OnReceiveAbort(unsigned char source, unsigned char reason) override {
        Finish(1, "association " + AbortWords(source, reason));
    }
    void OnReceive(int error, unsigned char, const unsigned char *, uint32_t) override {
        // Calls without an error are ignored here, since the specific callbacks deal with the
        // messages.
        if (error) Finish(1, "receive failed (" + std::to_string(error) + ")");
    }
    void OnClose(int, VDicomNet *) override { Finish(1, "the peer closed the connection"); }

    // Starts as a nonzero value, so that a release response without an earlier C-ECHO response
    // counts as a failure.
    unsigned short echoStatus = 0xFFFF;
};

int Run(int argc, char **argv) {
    Echo echo;
    const char *timeout = nullptr;
    const char *host = nullptr, *port = nullptr, *isclFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (int taken = TakeTlsOption(argc, argv, i, "echo")) {
            if (taken < 0) return 2;
            // The count includes the option itself: for an option with a value it is 2, so i moves
            // on by 1 here and by 1 more in the loop.
            i += taken - 1;
        } else if (!std::strcmp(argv[i], "--aet") && i + 1 < argc) echo.calling = argv[++i];
        else if (!std::strcmp(argv[i], "--iscl") && i + 1 < argc) isclFile = argv[++i];
        else if (!std::strcmp(argv[i], "--aec") && i + 1 < argc) echo.called = argv[++i];
        else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = argv[++i];
        else if (!host) host = argv[i];
        else if (!port) port = argv[i];
        else return UsageError(kEcho, "too many arguments");
    }
    unsigned long seconds = 30;
    if (timeout && !ParseSeconds(timeout, &seconds)) return UsageError(kEcho, "--timeout takes 1 to 86400 seconds");
    unsigned int portNumber = 0;
    if (!host || !port || !ParsePort(port, &portNumber)) return UsageError(kEcho, "HOST and PORT expected");
    if (isclFile && TlsRequested()) return UsageError(kEcho, "--iscl and --tls exclude each other");
    if (!CheckTlsOptions("echo", false)) return 2;
    for (const std::string &problem : {AeTitleProblem("calling", echo.calling), AeTitleProblem("called", echo.called)})
        if (!problem.empty()) return UsageError(kEcho, problem.c_str());
    IsclKeys iscl;
    std::string error;
    if (isclFile && (!LoadIsclKeys(isclFile, iscl, &error) || !ApplyIscl(echo, iscl, &error))) {
        std::fprintf(stderr, "vdicom echo: %s\n", error.c_str());
        return 1;
    }
    // A failure of the link ends the wait through the same Finish as the other events, so an
    // earlier result is kept.
    iscl.onFailure = [&](uint32_t code) { echo.Finish(1, "the ISCL link failed (" + std::to_string(code) + ")"); };
    if (VDicomNet::StartUp() != 0 || !SecureIfAsked(echo)) return 1;
    // A return of 0 means that the attempt has begun; its outcome arrives in OnConnect while
    // events are pumped.
    if (int rc = echo.Connect(nullptr, 0, host, portNumber)) {
        std::fprintf(stderr, "vdicom echo: cannot connect to %s:%u: %s\n", host, portNumber, NetWords(rc).c_str());
        return 1;
    }
    Note("echo", "connecting to %s:%u", host, portNumber);
    // One deadline covers the whole exchange and is not moved by progress: the default of 30 gives
    // 30000 ms. Events are pumped in slices of 200 ms, so the end can come slightly later.
    const uint64_t deadline = NowMs() + seconds * 1000;
    while (!echo.done && NowMs() < deadline) VDicomNet::PumpEvents(200);
    if (!echo.done) echo.Finish(1, "no answer within " + std::to_string(seconds) + " s");
    CloseAndDrain(echo);
    // Quiet drops the success line alone; failures still go to stderr.
    if (echo.status == 0 && !Quiet())
        std::printf("%s:%u answered: %s\n", host, portNumber, echo.message.c_str());
    else if (echo.status != 0)
        std::fprintf(stderr, "vdicom echo: %s:%u: %s\n", host, portNumber, echo.message.c_str());
    return echo.status;
}

}  // namespace
