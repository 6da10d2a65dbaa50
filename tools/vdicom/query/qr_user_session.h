// One association of a query/retrieve user (`vdicom find`, `move`, `get`):
// connect, propose, run one request to its final response, release. The
// commands fill in what they propose, what they send once accepted, and
// what they make of the responses; this class keeps the association's
// course and the bounded wait.
#pragma once

#include <cstdint>
#include <string>

#include "qr_user_keys.h"
#include "vdicom/dataset.h"
#include "vdicom/net.h"

namespace tool {

// "0xA700 (out of resources)": the status with its meaning in the
// query/retrieve services (PS3.4 C.4, PS3.7 C).
std::string QrStatusText(unsigned short status);
// PS3.7 C.1: 0xFF00 and 0xFF01.
inline bool IsPendingStatus(unsigned short status) { return status == 0xFF00 || status == 0xFF01; }

class QrUserSession : public VDicomNet {
public:
    explicit QrUserSession(const QrOptions &options) : m_options(options) {}

    // Connects, runs the association and waits until it ends; the
    // options' idle time without a PDU from the peer ends the run with an
    // error. True when
    // the association ran to its release and no failure was noted.
    bool Execute(const char *host, unsigned int port);
    // Why the run failed; empty when it did not.
    const std::string &Error() const { return m_error; }
    // The Error Comment (0000,0902) of the last response that had one,
    // printed to stderr as "vdicom COMMAND: the peer says: ..." when there
    // is one: a provider's reason for a failure status.
    void PrintErrorComment(const char *command) const;

protected:
    // Adds the presentation contexts (titles and maximum length are set).
    // False with *error when the proposal cannot be made.
    virtual bool Propose(VDicomAssociate &request, std::string *error) = 0;
    // The association is accepted: send the request, or Fail and Release.
    virtual void Start(VDicomAssociate *accept) = 0;

    void Fail(const std::string &text);
    void Release();
    // Counts as progress for the bounded wait.
    void Progress() { ++m_progress; }
    // One more pending response on context id for the request with
    // Message ID 1: after the options' --cancel-after count a C-CANCEL
    // goes out, once.
    void CountPending(unsigned char id);
    bool Failed() const { return m_failed; }
    // The context proposed for the abstract syntax, when the peer accepted
    // it; else 0 after a Fail naming the class.
    unsigned char AcceptedContext(VDicomAssociate *accept, unsigned char id, const char *what);

    const QrOptions &m_options;
    // Set when the final response arrived.
    bool m_final = false;

private:
    void OnReceiveData(unsigned char presentationId, VDicomDS *command, VDicomDS *data) override;
    void OnConnect(int error) override;
    void OnReceiveAssociateAccept(VDicomAssociate *accept) override;
    void OnReceiveAssociateReject(unsigned char result, unsigned char source, unsigned char reason) override;
    void OnReceiveReleaseRequest() override;
    void OnReceiveReleaseResponse() override;
    void OnReceiveAbort(unsigned char source, unsigned char reason) override;
    void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override;
    void OnClose(int error, VDicomNet *connection) override;

    bool m_done = false, m_failed = false, m_released = false, m_cancelSent = false;
    unsigned long m_pending = 0;
    std::string m_error, m_errorComment;
    uint64_t m_progress = 0;
};

}  // namespace tool
