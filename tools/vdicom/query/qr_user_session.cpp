/*
 * Drives one client association from connect to release. Execute starts the connection and pumps
 * events; the callbacks do the rest: OnConnect proposes, the acceptance calls Start, and the
 * release response sets m_done, which ends the loop. Errors go through Fail, and those after which
 * no release can be expected also set m_done.
 */
#include "qr_user_session.h"
#include "common/messages.h"

#include <cstdio>

#include "common/net_tool.h"
#include "common/store_file.h"
#include "common/tls_options.h"

namespace tool {
namespace {

// Exact codes come first; the ranges after the switch catch the rest of each class, so 0xC123
// reads "unable to process" and 0xA7FF "failure".
const char *StatusMeaning(unsigned short status) {
    switch (status) {
        case 0x0000: return "success";
        case 0xFF00: return "pending";
        case 0xFF01: return "pending, optional keys not supported";
        case 0xFE00: return "cancelled";
        case 0xA700: return "out of resources";
        case 0xA701: return "out of resources: cannot calculate the number of matches";
        case 0xA702: return "out of resources: cannot perform sub-operations";
        case 0xA801: return "move destination unknown";
        case 0xA900: return "identifier does not match the SOP class";
        case 0xB000: return "sub-operations complete, one or more failures or warnings";
        case 0x0122: return "SOP class not supported";
        case 0x0211: return "unrecognized operation";
        default: break;
    }
    if (status >= 0xC000 && status <= 0xCFFF) return "unable to process";
    if (status >= 0xA000 && status <= 0xAFFF) return "failure";
    if (status >= 0xB000 && status <= 0xBFFF) return "warning";
    return "unknown status";
}

}  // namespace

std::string QrStatusText(unsigned short status) {
    char text[96];
    std::snprintf(text, sizeof text, "0x%04X (%s)", status, StatusMeaning(status));
    return text;
}

void QrUserSession::CountPending(unsigned char id) {
    // With a limit of 3 the third pending response triggers the cancel. The 1 passed below is the
    // Message ID of the request being cancelled.
    if (!m_options.cancelAfter || ++m_pending < m_options.cancelAfter || m_cancelSent) return;
    m_cancelSent = true;
    if (SendCCancelRequest(id, 1) == 0) {
        std::printf("C-CANCEL sent\n");
        std::fflush(stdout);
    } else {
        Fail("cannot send C-CANCEL");
    }
}

// The comment is saved before the base class handles the message, so it is already there when a
// response ends the run.
void QrUserSession::OnReceiveData(unsigned char presentationId, VDicomDS *command, VDicomDS *data) {
    // PS3.7 C.4: a failure may come with a comment (0000,0902), which the
    // service callbacks do not carry.
    if (_DICOMELEMENT *e = command ? command->FindFirstElement(nullptr, 0x00000902, 1) : nullptr) {
        const char *text = command->GetStringValue(e, 0, 1);
        m_errorComment = text ? text : "";
        while (!m_errorComment.empty() && m_errorComment.back() == ' ') m_errorComment.pop_back();
    }
    VDicomNet::OnReceiveData(presentationId, command, data);
}

void QrUserSession::PrintErrorComment(const char *command) const {
    if (!m_errorComment.empty()) std::fprintf(stderr, "vdicom %s: the peer says: %s\n", command, m_errorComment.c_str());
}

// Serves one run per object: m_done, m_failed and m_released are not reset.
bool QrUserSession::Execute(const char *host, unsigned int port) {
    if (VDicomNet::StartUp() != 0) {
        Fail("the network cannot start");
        return false;
    }
    if (!SecureIfAsked(*this)) {
        Fail("TLS cannot be set up");
        return false;
    }
    // Zero only means that the attempt is under way; its outcome arrives in OnConnect during the
    // pump.
    if (int rc = Connect(nullptr, 0, host, port)) {
        Fail("cannot connect: " + NetWords(rc));
        return false;
    }
    // The idle clock restarts only when m_progress has changed since the last pass, so a long
    // retrieve may exceed the limit in total as long as events keep coming.
    uint64_t last = NowMs(), seen = m_progress;
    while (!m_done) {
        VDicomNet::PumpEvents(500);
        if (m_progress != seen) {
            seen = m_progress;
            last = NowMs();
        }
        // m_done is tested again because the pump may just have ended the run. As each pump may
        // wait 500 ms, a 60 s limit can take about half a second longer.
        if (!m_done && NowMs() - last > uint64_t(m_options.idleSeconds) * 1000) {
            Fail("no answer for " + std::to_string(m_options.idleSeconds) + " s");
            if (IsAssociated()) SendAbort(0, 0);
            m_done = true;
        }
    }
    Close();
    // Has no effect when a more specific failure was noted before, as Fail keeps the first text.
    if (!m_released) Fail("the association ended without a release");
    return !m_failed;
}

// The first reason wins, because one fault often brings others, such as a rejection followed by a
// closed connection.
void QrUserSession::Fail(const std::string &text) {
    if (m_failed) return;
    m_failed = true;
    m_error = text;
}

// A request that went out leaves m_done unset, so the loop waits for the response. When it cannot
// go out no response will come, and the wait has to end here.
void QrUserSession::Release() {
    if (SendReleaseRequest() != 0) {
        Fail("cannot request the release");
        m_done = true;
    }
}

// Result 0 means accepted. Zero doubles as the failure return, so callers can test the ID
// directly; valid context IDs are odd.
unsigned char QrUserSession::AcceptedContext(VDicomAssociate *accept, unsigned char id, const char *what) {
    if (accept && accept->GetResult(id) == 0 && accept->GetTransferCount(id) > 0) return id;
    Fail(std::string("the peer does not accept ") + what);
    return 0;
}

// The association can only be requested once the transport is up, so the proposal is built here.
// Each failure sets m_done, since no later event would end the loop.
void QrUserSession::OnConnect(int error) {
    Progress();
    if (error) {
        Fail("cannot connect: " + NetWords(error));
        m_done = true;
        return;
    }
    VDicomAssociate request(1);
    request.SetCalling(m_options.calling.c_str());
    request.SetCalled(m_options.called.c_str());
    request.SetMaxLength(1, kMaxPduLength);
    request.SetImplementClass(1, kImplementationClass);
    request.SetImplementVersion(1, kImplementationVersion);
    std::string why;
    if (!Propose(request, &why)) {
        Fail(why);
        m_done = true;
        return;
    }
    if (int rc = SendAssociateRequest(&request)) {
        Fail("cannot request the association: " + NetWords(rc));
        m_done = true;
    }
}

void QrUserSession::OnReceiveAssociateAccept(VDicomAssociate *accept) {
    Progress();
    Start(accept);
}

void QrUserSession::OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) {
    Fail("association " + RejectWords(result, source, reason));
    m_done = true;
}

// A provider should not release first (PS3.7 D.3.3.1); answer, and count
// it as a failure when the request was not complete.
void QrUserSession::OnReceiveReleaseRequest() {
    Progress();
    if (!m_final) Fail("the peer released the association before the final response");
    SendReleaseResponse();
    m_released = true;
    m_done = true;
}

void QrUserSession::OnReceiveReleaseResponse() {
    Progress();
    m_released = true;
    m_done = true;
}

void QrUserSession::OnReceiveAbort(unsigned char source, unsigned char reason) {
    Fail("association " + AbortWords(source, reason));
    m_done = true;
}

// The error check ends the run at once instead of leaving it to the idle limit.
void QrUserSession::OnReceive(int error, unsigned char, const unsigned char *, uint32_t) {
    Progress();
    if (error) {
        Fail("receive failed (" + std::to_string(error) + ")");
        m_done = true;
    }
}

// A close after m_done is the expected end; before that it is a failure.
void QrUserSession::OnClose(int, VDicomNet *) {
    if (!m_done) Fail("the peer closed the connection");
    m_done = true;
}

}  // namespace tool
