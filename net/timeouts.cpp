// Time-outs of a connection and the listener's answer to a full descriptor
// table. One timer per connection sink: it is armed for the time-out the
// association's state calls for, counted from the last PDU that arrived or
// unit that went out, and rechecked when it fires, so activity never has to
// move it.
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "net/net_core.h"
#include "net/pdu_codec.h"
#include "net/upper_layer.h"

namespace vdicom::detail {
namespace {

constexpr unsigned int kAssociationTimer = 0;
constexpr unsigned int kIdleTimer = 1;
constexpr unsigned int kMessageTimer = 2;
// How long a listener rests after accept found no descriptor.
constexpr uint32_t kAcceptRestMs = 100;

// One descriptor kept open for the moment the table is full (see
// ShedConnection); listeners of every thread share it.
std::atomic<int> g_reserve{-1};

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Applicable {
    uint32_t seconds;
    unsigned int reason;
};

// PS3.8 9.2: ARTIM runs in Sta2 (awaiting A-ASSOCIATE-RQ) and Sta13
// (awaiting the close); the same bound serves this side's own waits for
// an answer (Sta5, Sta7). The application's own answers (Sta3, Sta8) are
// not timed.
Applicable ForState(UpperLayer::State state, const uint32_t *timeouts, bool accepted,
                    bool midMessage) {
    switch (state) {
        case UpperLayer::kOpen:
            return accepted ? Applicable{timeouts[kAssociationTimer], DICOM_TIMEOUT_REQUEST}
                            : Applicable{0, DICOM_TIMEOUT_NONE};
        case UpperLayer::kAwaitAccept:
        case UpperLayer::kAwaitReleaseRp:
            return {timeouts[kAssociationTimer], DICOM_TIMEOUT_ANSWER};
        case UpperLayer::kAwaitClose:
            return {timeouts[kAssociationTimer], DICOM_TIMEOUT_CLOSE};
        case UpperLayer::kEstablished:
            if (midMessage && timeouts[kMessageTimer]) return {timeouts[kMessageTimer], DICOM_TIMEOUT_MESSAGE};
            return {timeouts[kIdleTimer], midMessage ? DICOM_TIMEOUT_MESSAGE : DICOM_TIMEOUT_IDLE};
        default:
            return {0, DICOM_TIMEOUT_NONE};
    }
}

}  // namespace

void NetCore::Touch(VDicomNet &net) { net.m_lastActivityMs = NowMs(); }

void NetCore::CheckTimeouts(events::SinkId sink, bool fired) {
    events::SinkSlots *slots = events::Slots(sink);
    if (!slots || slots->socket == -1 || !slots->owner || events::IsListening(sink)) return;
    auto &net = *static_cast<VDicomNet *>(slots->owner);
    if (net.m_sink != sink) return;
    UpperLayer::Sync(net);
    const auto state = UpperLayer::StateOf(net);
    const Applicable rule =
        ForState(state, net.m_uTimeouts, net.m_bAccepted != 0, net.m_rxPhase != UpperLayer::kNoMessage);
    if (!rule.seconds) {
        events::SetTimer(sink, 0);
        return;
    }
    const int64_t deadline = net.m_lastActivityMs + int64_t(rule.seconds) * 1000;
    const int64_t now = NowMs();
    if (now >= deadline) {
        if (fired) {
            net.m_uTimeoutReason = rule.reason;
            UpperLayer::ResetMessage(net);
            net.m_associateAccept.Reset(0);
            // PS3.8 9.2 AA-2: without an association the connection is just
            // closed; with one (or one half set up or released) the peer is
            // told first.
            if (state == UpperLayer::kOpen || state == UpperLayer::kAwaitClose)
                Teardown(net);
            else
                AbortConnection(net, kAbortNotSpecified);
            UpperLayer::Sync(net);
            net.OnReceive(NET_ERROR_TIMEDOUT, 0, nullptr, 0);
        } else {
            events::SetTimer(sink, 1);
        }
        return;
    }
    // An earlier timer only rechecks; a later one would miss the time-out.
    const uint32_t left = static_cast<uint32_t>(deadline - now);
    if (fired || events::TimerLeft(sink) > left) events::SetTimer(sink, left);
}

void NetCore::ReserveDescriptor() {
    if (g_reserve.load() >= 0) return;
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int none = -1;
    if (fd >= 0 && !g_reserve.compare_exchange_strong(none, fd)) close(fd);
}

void NetCore::ShedConnection(events::SinkId listener, int socket) {
    int spare = g_reserve.exchange(-1);
    if (spare >= 0) {
        close(spare);
        int fd = accept4(socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            // PS3.8 9.3.4: rejected-transient, service provider (presentation),
            // local limit exceeded; then an orderly close, so the peer reads
            // the answer instead of a reset.
            const vdicom::pdu::FixedPdu reject = vdicom::pdu::EncodeAssociateReject(2, 3, 2);
            ssize_t ignored = send(fd, reject.data(), vdicom::pdu::kFixedPduSize, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            shutdown(fd, SHUT_WR);
            unsigned char discard[4096];
            while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
            }
            close(fd);
        }
        ReserveDescriptor();
    }
    events::PauseAccept(listener, kAcceptRestMs);
}

}  // namespace vdicom::detail

using vdicom::detail::NetCore;

void VDicomNet::SetAssociationTimeout(uint32_t seconds) {
    m_uTimeouts[0] = seconds;
    NetCore::CheckTimeouts(m_sink, false);
}
uint32_t VDicomNet::GetAssociationTimeout() const { return m_uTimeouts[0]; }
void VDicomNet::SetIdleTimeout(uint32_t seconds) {
    m_uTimeouts[1] = seconds;
    NetCore::CheckTimeouts(m_sink, false);
}
uint32_t VDicomNet::GetIdleTimeout() const { return m_uTimeouts[1]; }
void VDicomNet::SetMessageTimeout(uint32_t seconds) {
    m_uTimeouts[2] = seconds;
    NetCore::CheckTimeouts(m_sink, false);
}
uint32_t VDicomNet::GetMessageTimeout() const { return m_uTimeouts[2]; }
unsigned int VDicomNet::GetTimeoutReason() const { return m_uTimeoutReason; }
void VDicomNet::SetSendLimit(uint32_t bytes) { m_uSendLimit = bytes; }
uint32_t VDicomNet::GetSendLimit() const { return m_uSendLimit; }

extern "C" {
VDICOM_API void V_DicomSetAssociationTimeout(VDicomNet *net, uint32_t seconds) { net->SetAssociationTimeout(seconds); }
VDICOM_API uint32_t V_DicomGetAssociationTimeout(VDicomNet *net) { return net->GetAssociationTimeout(); }
VDICOM_API void V_DicomSetIdleTimeout(VDicomNet *net, uint32_t seconds) { net->SetIdleTimeout(seconds); }
VDICOM_API uint32_t V_DicomGetIdleTimeout(VDicomNet *net) { return net->GetIdleTimeout(); }
VDICOM_API void V_DicomSetMessageTimeout(VDicomNet *net, uint32_t seconds) { net->SetMessageTimeout(seconds); }
VDICOM_API uint32_t V_DicomGetMessageTimeout(VDicomNet *net) { return net->GetMessageTimeout(); }
VDICOM_API unsigned int V_DicomGetTimeoutReason(VDicomNet *net) { return net->GetTimeoutReason(); }
VDICOM_API void V_DicomSetSendLimit(VDicomNet *net, uint32_t bytes) { net->SetSendLimit(bytes); }
VDICOM_API uint32_t V_DicomGetSendLimit(VDicomNet *net) { return net->GetSendLimit(); }
}
