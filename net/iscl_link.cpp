// The secure link's state machine: the line check and the three-pass
// mutual authentication, then one message exchange at a time (transmission
// request and response, an optional session-key random, the encrypted
// chunks, the optional MAC), through-mode data and the orderly
// disconnection.
#include "net/iscl_link.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "net/iscl_crypto.h"
#include "net/net_core.h"
#include "net/result_map.h"
#include "platform/kernel/memory.h"

namespace vdicom::detail {
namespace {

using namespace iscl;

// Packets other than chunks and through-mode data carry at most the
// authentication request (8 + 128 bytes); a larger announcement is a broken
// or hostile peer and ends the link before anything is allocated.
constexpr uint32_t kControlLimit = 8 + kAuthDataMax;
// What a PDU can be at most (the framing's own limits: an association
// PDU of 1 MiB, P-DATA-TF at the announced maximum or 64 MiB without one).
constexpr uint32_t kAssociationLimit = 1u << 20;
constexpr uint32_t kUnannouncedDataLimit = 64u << 20;

// Looks the connection up by sink id and only compares the net pointer, never follows it. That
// makes it usable after an application hook that may have closed or destroyed the object.
bool Alive(const VDicomNet *net, events::SinkId sink) {
    events::SinkSlots *slots = events::Slots(sink);
    return slots && slots->owner == net && slots->socket != -1;
}

// Answers queued just before a link fails (a failed check response, the
// disconnection response) go out as far as the socket takes them now: the
// connection closes right after, and the peer should learn why.
void FlushAndClose(VDicomNet &net) {
    events::SinkId sink = NetCore::SinkOf(net);
    if (events::SinkSlots *slots = events::Slots(sink)) {
        // MSG_DONTWAIT keeps a peer that has stopped reading from blocking the close, and
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE.
        for (auto *node = static_cast<SendNode *>(slots->txHead); node && slots->socket != -1; node = node->next) {
            while (node->sent < node->length) {
                ssize_t n = send(slots->socket, node->data + node->sent, node->length - node->sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0) break;
                node->sent += static_cast<uint32_t>(n);
            }
            // A node that went out only in part ends the walk: sending a later one would put its
            // bytes in the middle of this packet.
            if (node->sent < node->length) break;
        }
    }
    NetCore::Teardown(net);
}

void TimerEvent(events::SinkId sink, int, uint32_t, int) {
    events::SinkSlots *slots = events::Slots(sink);
    if (!slots || !slots->owner) return;
    uint64_t expirations;
    // Reading the count clears the timerfd's readable state. The value itself does not matter, and
    // the descriptor is non-blocking, so this cannot hang.
    ssize_t ignored = read(slots->socket, &expirations, sizeof expirations);
    (void)ignored;
    auto *net = static_cast<VDicomNet *>(slots->owner);
    if (IsclLink *link = IsclLink::Of(*net)) link->TimerExpired(*net);
}

// The timer's sink owns its descriptor through the socket slot, so destroying the sink is what
// closes the timerfd.
void TimerDestroyed(events::SinkId, events::SinkSlots &slots) {
    if (slots.socket != -1) close(slots.socket);
    slots.socket = -1;
    slots.owner = nullptr;
}

constexpr events::SinkHandlers kTimerHandlers{&TimerEvent, &TimerDestroyed};

}  // namespace

IsclLink::~IsclLink() { StopTimer(); }

// The cast rests on one rule: while m_nSecureMode is SECURE_MODE_ISCL, m_pPduLayer points to an
// IsclLink. Whoever changes one must change the other with it.
IsclLink *IsclLink::Of(VDicomNet &net) {
    if (net.m_nSecureMode != SECURE_MODE_ISCL) return nullptr;
    return static_cast<IsclLink *>(net.m_pPduLayer);
}

// Only the configuration is copied. Handshake state, keys in use, queue and timer belong to one
// connection, so the copy starts without them. Returns null when memory runs out.
PduLayer *IsclLink::Clone() const {
    auto *copy = new (std::nothrow) IsclLink;
    if (copy) copy->cfg = cfg;
    return copy;
}

// Computed with DES-CBC whatever the configured algorithm, as that gives the larger size. With no
// announced maximum the PDU limit is 67108864 bytes; adding the 6-byte header and the padding
// gives 67108872. An announced 16384 still yields the association limit, 1048584 after the same
// steps.
uint32_t IsclLink::MessageCap(const VDicomNet &net) const {
    uint32_t limit = NetCore::ReceiveLimit(net);
    uint32_t pdu = std::max(kAssociationLimit, limit ? limit : kUnannouncedDataLimit);
    return static_cast<uint32_t>(EncryptedSize(kEncryptionDesCbc, uint64_t(pdu) + DICOM_PDU_HEADER_SIZE));
}

int IsclLink::SendPacket(VDicomNet &net, uint32_t type, uint32_t status, const uint8_t *data, size_t length) {
    std::vector<uint8_t> frame;
    try {
        frame = Encode(type, status, data, length);
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    return net.SendRaw(frame.data(), static_cast<uint32_t>(frame.size()));
}

int IsclLink::SendPacket(VDicomNet &net, uint32_t type, uint32_t status, const std::vector<uint8_t> &data) {
    return SendPacket(net, type, status, data.data(), data.size());
}

// At most one queue event is outstanding, which posted_ records. If posting fails the flag stays
// false, so the next call tries again.
void IsclLink::PostQueue(VDicomNet &net) {
    if (posted_ || out_.empty()) return;
    if (events::Post(NetCore::SinkOf(net), ISCL_EVENT_QUEUE)) posted_ = true;
}

// Arms a one-shot timer with its own sink, used for the handshake and again for the wait on a
// disconnection response. A timeout of 0 means no limit, and if the timer cannot be set up the
// link goes on without one.
void IsclLink::StartTimer(VDicomNet &net) {
    StopTimer();
    if (!cfg.handshakeTimeoutMs) return;
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return;
    itimerspec spec{};
    // Split into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    spec.it_value.tv_sec = cfg.handshakeTimeoutMs / 1000;
    spec.it_value.tv_nsec = long(cfg.handshakeTimeoutMs % 1000) * 1000000L;
    events::SinkId sink = events::CreateSink(0, &kTimerHandlers);
    // Until the descriptor is stored in the sink's slots it has to be closed by hand; from then on
    // TimerDestroyed closes it, so the later failure path only destroys the sink.
    if (!sink || timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        close(fd);
        if (sink) events::DestroySink(sink);
        return;
    }
    events::SinkSlots *slots = events::Slots(sink);
    slots->socket = fd;
    slots->owner = &net;
    if (events::Select(sink, fd, events::kRead) != 0) {
        events::DestroySink(sink);
        return;
    }
    events::ReenableRead(sink);
    timer_ = sink;
}

void IsclLink::StopTimer() {
    if (!timer_) return;
    events::SinkId sink = timer_;
    // Cleared before the sink is destroyed, so that a nested call finds no timer and returns.
    timer_ = 0;
    events::DestroySink(sink);
}

void IsclLink::TimerExpired(VDicomNet &net) {
    StopTimer();
    // An expiry that arrives after the link became secure or was closed has nothing left to guard.
    if (state == kSecure || state == kNone || state == kListening) return;
    // The peer never answered our disconnection request. The link was to end anyway, so it closes
    // without reporting an error.
    if (state == kDisconnecting) {
        FlushAndClose(net);
        return;
    }
    Fail(net, NET_ERROR_TIMEDOUT);
}

// Starts a fresh handshake on a new connection. The accepting side speaks first with the check
// request; the connecting side only sets its state and waits. A non-zero result means the first
// packet could not be sent, and is reported by the return value alone, not through
// OnSecureLinkReady.
int IsclLink::Handshake(VDicomNet &net, bool accepting) {
    // What the application sent while the connection was being made stays
    // queued for the secure link.
    std::deque<Node> waiting;
    waiting.swap(out_);
    // Resets everything left from an earlier connection, the queue included, which is why the
    // waiting messages were moved aside first.
    Closed(net);
    out_.swap(waiting);
    // Closed leaves lastError alone, so that the reason for a failure can still be read after the
    // connection is gone; a new handshake is where it is reset.
    lastError = 0;
    StartTimer(net);
    if (!accepting) {
        state = kConnWaitCheck;
        return 0;
    }
    // The state one below kAccWaitCheck marks the request as not yet sent. Process fails the link
    // if a packet turns up during that time.
    state = kAccWaitCheck - 1;
    if (int rc = SendPacket(net, kCheckRequest, 0, CheckData(cfg.maxBlock))) {
        StopTimer();
        state = kNone;
        return rc;
    }
    state = kAccWaitCheck;
    return 0;
}

// Returns the link to its unconnected state. The buffers are shrunk as well as cleared, because a
// single message may have made them tens of megabytes large. lastError and the configuration are
// kept.
void IsclLink::Closed(VDicomNet &) {
    StopTimer();
    state = kNone;
    secure = false;
    transfer = false;
    posted_ = false;
    out_.clear();
    current_.data.clear();
    current_.data.shrink_to_fit();
    rxData_.clear();
    rxData_.shrink_to_fit();
    rxPlain_.clear();
    rxPlain_.shrink_to_fit();
    agreedBlock = 0;
    sentCount_ = sentTarget_ = 0;
}

// To fail the link: the connection goes first (what was queued for the
// peer leaves as far as it can), then the application hears the code.
void IsclLink::Fail(VDicomNet &net, uint32_t code) {
    StopTimer();
    FlushAndClose(net);
    lastError = code;
    // The callback comes last, since the application may destroy the object in it; no member is
    // touched afterwards.
    net.OnSecureLinkReady(code);
}

void IsclLink::Secured(VDicomNet &net) {
    StopTimer();
    secure = true;
    state = kSecure;
    events::SinkId sink = NetCore::SinkOf(net);
    // The state is already kSecure here, so the application can send from within the callback. It
    // may also close or destroy the connection, hence the check before the queue is started.
    net.OnSecureLinkReady(0);
    if (Alive(&net, sink)) PostQueue(net);
}

// A fault that leaves the message stream unusable once the link is up (a
// length past its bounds, a key index out of range): the connection ends.
void IsclLink::Broken(VDicomNet &net, uint32_t code) {
    // The code reaches the application by the path it is waiting on: OnSecureLinkReady while the
    // handshake is still running, OnReceive once the link is up.
    if (!secure) {
        Fail(net, code);
        return;
    }
    FlushAndClose(net);
    lastError = code;
    net.OnReceive(static_cast<int>(code), 0, nullptr, 0);
}

// The message being sent is given up; the next one may follow. The
// application learns which PDU was lost.
void IsclLink::Drop(VDicomNet &net, uint32_t code) {
    // The first byte and the length are taken before the message is cleared, because OnSend
    // reports them. OnSend is the last call: by then the link is ready for the next message, and
    // the application is free to send or close from inside it.
    unsigned char first = firstByte_;
    uint32_t length = static_cast<uint32_t>(current_.data.size());
    current_.data.clear();
    lastError = code;
    transfer = false;
    state = kSecure;
    PostQueue(net);
    net.OnSend(static_cast<int>(code), first, length);
}

void IsclLink::EndReceive(VDicomNet &net) {
    // Ends the incoming exchange and lets the queue move again. The buffer keeps its capacity for
    // the next message, unlike in Closed.
    rxData_.clear();
    transfer = false;
    state = kSecure;
    PostQueue(net);
}

int IsclLink::Write(VDicomNet &net, const unsigned char *unit, uint32_t length) {
    // An empty unit is refused because Event reads the first byte of each queued PDU.
    if (!unit || !length) return DICOM_RESULT_BAD_PARAMETER;
    events::SinkSlots *slots = events::Slots(NetCore::SinkOf(net));
    if (!slots || slots->socket == -1) return NET_ERROR_NOTCONN;
    try {
        // The unit is copied, so the caller's buffer is free on return. A result of 0 means only
        // that it was queued; how the sending went is told later through OnSend.
        out_.push_back(Node{kPdu, std::vector<uint8_t>(unit, unit + length)});
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    PostQueue(net);
    return 0;
}

int IsclLink::QueueThrough(VDicomNet &net, const unsigned char *data, uint32_t length) {
    // Read applies the same ISCL_THROUGH_MAX to arriving through-mode packets, so a larger one
    // would make a peer running this code end the link.
    if (!data || !length || length > ISCL_THROUGH_MAX) return DICOM_RESULT_BAD_PARAMETER;
    events::SinkSlots *slots = events::Slots(NetCore::SinkOf(net));
    if (!slots || slots->socket == -1) return NET_ERROR_NOTCONN;
    try {
        out_.push_back(Node{kThroughData, std::vector<uint8_t>(data, data + length)});
    } catch (const std::bad_alloc &) {
        return DICOM_RESULT_NO_MEMORY;
    }
    PostQueue(net);
    return 0;
}

// True means that a disconnection is queued or under way, and asking twice does not queue a second
// one. False means that none will be sent: the link is not secure, or memory ran out.
bool IsclLink::Shutdown(VDicomNet &net) {
    if (!secure) return false;
    for (const Node &n : out_)
        if (n.kind == kDisconnect) return true;
    if (state == kDisconnecting) return true;
    try {
        // Goes to the end of the queue, so messages accepted earlier are sent first.
        out_.push_back(Node{kDisconnect, {}});
    } catch (const std::bad_alloc &) {
        return false;
    }
    PostQueue(net);
    return true;
}

// The list moves only while the link is secure and no exchange runs; the
// end of every exchange (and the link becoming secure) posts the event
// again, so a waiting message costs nothing until then.
void IsclLink::Event(VDicomNet &net, uint32_t event) {
    if (event != ISCL_EVENT_QUEUE) return;
    // Cleared before anything else, so that the PostQueue calls below can post the next event.
    posted_ = false;
    if (transfer || state != kSecure || out_.empty()) return;
    current_ = std::move(out_.front());
    out_.pop_front();
    events::SinkId sink = NetCore::SinkOf(net);
    switch (current_.kind) {
    case kThroughData: {
        // Through-mode data has no response to wait for: transfer stays false and the queue goes
        // on at once. Only a failure is reported here; success is reported by Written when the
        // packet has gone out.
        int rc = SendPacket(net, kThrough, 0, current_.data);
        unsigned char first = current_.data[0];
        uint32_t length = static_cast<uint32_t>(current_.data.size());
        current_.data.clear();
        if (rc) net.OnNonSecureSendISCL(static_cast<uint32_t>(rc), first, length);
        if (Alive(&net, sink)) PostQueue(net);
        return;
    }
    case kDisconnect:
        if (SendPacket(net, kDisconnectRequest, 0) != 0) {
            FlushAndClose(net);
            return;
        }
        // Keeps the queue still from here on: nothing follows a disconnection request. The timer
        // bounds the wait for the response.
        transfer = true;
        state = kDisconnecting;
        StartTimer(net);
        return;
    case kPdu: {
        // Fixed before encryption, because the request announces it. The peer must echo the same
        // number, and Transmit checks that the encrypted data really has this size.
        encryptedSize_ = static_cast<uint32_t>(EncryptedSize(cfg.encryption, current_.data.size()));
        firstByte_ = current_.data[0];
        // Key indexes count from 1 on the wire and from 0 in the configuration, so encryptIndex 0
        // is sent as 1. The receiver subtracts 1 again.
        TransmitRequest r{cfg.encryption, cfg.encryptIndex + 1, cfg.signing, encryptedSize_};
        sentType_ = firstByte_;
        if (int rc = SendPacket(net, kTransmitRequest, 0, TransmitRequestData(r))) {
            Drop(net, static_cast<uint32_t>(rc));
            return;
        }
        // Marks the exchange as running, so later messages wait in out_ until Transmit or Drop
        // clears it.
        transfer = true;
        state = kSendWaitResponse;
        return;
    }
    }
}

// Sends the message once the peer has agreed to it and sessionKey_ is set. Encryption and
// signature are completed before the first chunk leaves, so a failure there costs this message but
// does not leave the peer with half of one.
void IsclLink::Transmit(VDicomNet &net) {
    std::vector<uint8_t> encrypted, signature, sealed;
    bool ok;
    try {
        // The signature covers the plain message, not the encrypted one, and is then encrypted
        // with the same key. Under DES-CBC its padding adds a block: an MD5 signature of 16 bytes
        // travels as 24, a DES MAC of 8 as 16.
        ok = Encrypt(cfg.encryption, sessionKey_, current_.data.data(), current_.data.size(), encrypted) &&
             encrypted.size() == encryptedSize_ &&
             (cfg.signing == kSigningNone ||
              (Sign(cfg.signing, sessionKey_, current_.data.data(), current_.data.size(), signature) &&
               Encrypt(cfg.encryption, sessionKey_, signature.data(), signature.size(), sealed)));
    } catch (const std::bad_alloc &) {
        Drop(net, DICOM_RESULT_NO_MEMORY);
        return;
    }
    if (!ok) {
        Drop(net, ISCL_ERROR_PADDING);
        return;
    }
    uint32_t block = agreedBlock ? agreedBlock : cfg.maxBlock;
    // The last chunk takes what is left: 10000 bytes at a block of 4096 go out as 4096, 4096 and
    // 1808.
    for (size_t at = 0; at < encrypted.size(); at += block) {
        size_t n = std::min<size_t>(block, encrypted.size() - at);
        if (int rc = SendPacket(net, kChunk, 0, encrypted.data() + at, n)) {
            Drop(net, static_cast<uint32_t>(rc));
            return;
        }
    }
    if (cfg.signing != kSigningNone)
        if (int rc = SendPacket(net, kMac, 0, sealed)) {
            Drop(net, static_cast<uint32_t>(rc));
            return;
        }
    // The protocol has no acknowledgement after the last packet, so the exchange ends as soon as
    // the packets are handed over. The application hears of success from Written.
    current_.data.clear();
    transfer = false;
    state = kSecure;
    PostQueue(net);
}

// Told about packets that have been written, it works out when a whole message is out. It decodes
// the frame itself instead of looking at state, because Transmit has already put the link back to
// kSecure by the time the chunks are written.
void IsclLink::Written(VDicomNet &net, int error, const unsigned char *unit, uint32_t length) {
    if (error) {
        net.OnSend(error, 0, 0);
        return;
    }
    Packet p;
    if (!Decode(unit, length, p)) return;
    switch (p.type) {
    case kTransmitRequest:
        sentCount_ = 0;
        // The request's data is four words: encryption, key index, signing and size. Signing is
        // therefore at offset 8 and the encrypted size at 12. The chunks that follow are counted
        // against that size.
        sentTarget_ = Le32(p.data + 12);
        sentSigned_ = Le32(p.data + 8) != kSigningNone;
        break;
    case kChunk:
        sentCount_ += p.length;
        // Without a signature the last chunk completes the message; with one, the MAC packet does.
        // The length reported is the encrypted size, so a 20-byte PDU under DES-CBC is reported as
        // 24.
        if (sentCount_ == sentTarget_ && !sentSigned_) net.OnSend(0, sentType_, sentTarget_);
        break;
    case kMac:
        net.OnSend(0, sentType_, sentTarget_);
        break;
    case kThrough:
        net.OnNonSecureSendISCL(0, p.data[0], p.length);
        break;
    default:
        break;
    }
}

// The framing: 32-byte headers whose data length is the little-endian word
// at offset 8; one packet per READ event, as the plain framing does with
// PDUs, and no length trusted beyond what its type may carry.
void IsclLink::Read(VDicomNet &net, events::SinkId sink, int error) {
    if (error) {
        net.OnReceivedISCLPacket(static_cast<uint32_t>(error), nullptr, 0);
        return;
    }
    events::SinkSlots *slots = events::Slots(sink);
    if (!slots || slots->socket == -1) return;
    // Grows the sink's buffer when needed and never shrinks it. The slots change only on success.
    auto reserve = [&](uint32_t size) {
        if (slots->rxCapacity >= size) return true;
        auto *grown = static_cast<uint8_t *>(kernel::MemRealloc1(slots->rxBuffer, size));
        if (!grown) return false;
        slots->rxBuffer = grown;
        slots->rxCapacity = size;
        return true;
    };
    // Returns the number of bytes added, 0 when there was nothing to take, or -1 after an error
    // has been reported. On 0 or -1 the caller must return at once: after -1 the application has
    // been called and slots may no longer be valid.
    auto receive = [&](uint32_t want) -> long {
        ssize_t n;
        do {
            n = recv(slots->socket, slots->rxBuffer + slots->rxReceived, want, 0);
        } while (n < 0 && errno == EINTR);
        // errno is saved first, because ReenableRead may overwrite it.
        int e = n < 0 ? errno : 0;
        events::ReenableRead(sink);
        if (n < 0) {
            if (e == EAGAIN || e == EWOULDBLOCK) return 0;
            net.OnReceivedISCLPacket(static_cast<uint32_t>(MapSocketError(e)), nullptr, 0);
            return -1;
        }
        slots->rxReceived += static_cast<uint32_t>(n);
        return n;
    };
    int available = 0;
    if (ioctl(slots->socket, FIONREAD, &available) != 0) {
        net.OnReceivedISCLPacket(static_cast<uint32_t>(MapSocketError(errno)), nullptr, 0);
        return;
    }
    // Nothing to read yet. Reading has to be re-enabled here because receive, which does it
    // otherwise, is not reached.
    if (available <= 0) {
        events::ReenableRead(sink);
        return;
    }
    uint32_t left = static_cast<uint32_t>(available);
    // Progress is kept in the sink between events, so a header may arrive in pieces: after 10
    // bytes this asks for the other 22 on the next event.
    if (slots->rxReceived < kHeaderSize) {
        if (!reserve(kHeaderSize)) {
            Broken(net, DICOM_RESULT_NO_MEMORY);
            return;
        }
        slots->rxExpected = kHeaderSize;
        uint32_t want = std::min<uint32_t>(kHeaderSize - slots->rxReceived, left);
        long n = receive(want);
        if (n <= 0) return;
        left -= static_cast<uint32_t>(n);
        if (slots->rxReceived < kHeaderSize) return;
        uint32_t type = Le32(slots->rxBuffer + 4), length = AnnouncedLength(slots->rxBuffer);
        // Until the peer is authenticated nothing larger than a handshake
        // packet is taken in.
        uint32_t limit = !secure            ? kControlLimit
                         : type == kThrough ? ISCL_THROUGH_MAX
                         : type == kChunk   ? std::max(agreedBlock, kControlLimit)
                                            : kControlLimit;
        // Checked before the buffer grows, so a peer cannot make us allocate memory just by
        // announcing a large length.
        if (length > limit) {
            Broken(net, ISCL_ERROR_LENGTH);
            return;
        }
        if (!reserve(kHeaderSize + length)) {
            Broken(net, DICOM_RESULT_NO_MEMORY);
            return;
        }
        // A packet without data leaves rxExpected at the header size, so the second receive is
        // skipped and the packet is handed on straight away.
        slots->rxExpected = kHeaderSize + length;
    }
    if (slots->rxReceived < slots->rxExpected) {
        // The header used up what was available. receive has already re-enabled reading, and the
        // data is picked up on the next event.
        if (left == 0) return;
        long n = receive(std::min(slots->rxExpected - slots->rxReceived, left));
        if (n <= 0 || slots->rxReceived < slots->rxExpected) return;
    }
    // As in the plain framing, the packet leaves the sink for the call.
    uint8_t *unit = slots->rxBuffer;
    uint32_t capacity = slots->rxCapacity, size = slots->rxExpected;
    slots->rxBuffer = nullptr;
    slots->rxCapacity = slots->rxReceived = slots->rxExpected = 0;
    net.OnReceivedISCLPacket(0, unit, size);
    // The callback may have closed the connection or destroyed its sink, so the slots are looked
    // up again. The buffer goes back for reuse if the sink exists and has no new one; otherwise it
    // is freed here.
    slots = events::Slots(sink);
    if (slots && !slots->rxBuffer) {
        slots->rxBuffer = unit;
        slots->rxCapacity = capacity;
    } else {
        kernel::MemFree1(unit);
    }
}

void IsclLink::Process(VDicomNet &net, uint32_t error, const uint8_t *frame, uint32_t size) {
    if (error) {
        state = secure ? uint32_t(kSecure) : uint32_t(kNone);
        lastError = error;
        net.OnReceive(static_cast<int>(error), 0, nullptr, 0);
        return;
    }
    Packet p;
    // A frame that does not decode is ignored and leaves the state as it was.
    if (!Decode(frame, size, p)) return;
    // Each state belongs to one of three handlers: the handshake, an incoming message, or an
    // outgoing message and disconnection. A state one past a handshake wait means that a hook of
    // the application is still running.
    switch (state) {
    case kConnWaitCheck:
    case kConnWaitAuth:
    case kConnWaitPass1:
    case kConnWaitPass3:
    case kAccWaitCheck:
    case kAccWaitAuth:
    case kAccWaitPass2:
    case kAccWaitCompletion:
        Handshaking(net, p);
        return;
    case kConnWaitCheck + 1:
    case kConnWaitAuth + 1:
    case kConnWaitPass1 + 1:
    case kConnWaitPass3 + 1:
    case kAccWaitCheck - 1:
    case kAccWaitCheck + 1:
    case kAccWaitAuth + 1:
    case kAccWaitPass2 + 1:
        // A packet while a hook of ours still runs: the peer did not wait
        // for our answer. The link was never authenticated, so it fails
        // rather than falling through to the secure state.
        Fail(net, ISCL_ERROR_TYPE);
        return;
    case kSecure:
    case kRecvWaitRandom:
    case kRecvWaitChunks:
    case kRecvWaitMac:
        Receiving(net, p);
        return;
    case kSendWaitResponse:
    case kSendWaitRandom:
    case kDisconnecting:
        Sending(net, p);
        return;
    default:
        return;
    }
}

// Runs both sides of the handshake, one packet a call. The accepting side sends check request,
// authentication request, pass 1 with R1, and pass 3; the connecting side answers with check
// response, authentication response, pass 2 with its answer to R1 and its own R2, and finally the
// completion. Each step sends its packet before moving to the next state, and any fault ends the
// connection through Fail.
void IsclLink::Handshaking(VDicomNet &net, const Packet &p) {
    static constexpr uint32_t kExpected[][2] = {
        {kConnWaitCheck, kCheckRequest}, {kConnWaitAuth, kAuthRequest},     {kConnWaitPass1, kPass1},
        {kConnWaitPass3, kPass3},        {kAccWaitCheck, kCheckResponse},   {kAccWaitAuth, kAuthResponse},
        {kAccWaitPass2, kPass2},         {kAccWaitCompletion, kCompletion},
    };
    // Only the one packet type that belongs to the current state is let through, so the steps
    // below need not check p.type again.
    for (const auto &e : kExpected)
        if (e[0] == state && e[1] != p.type) return Fail(net, ISCL_ERROR_TYPE);
    // Taken before any hook runs, since net may no longer exist afterwards.
    const events::SinkId sink = NetCore::SinkOf(net);
    const bool failed = p.status != 0;
    switch (state) {
    case kConnWaitCheck: {
        bool same = false;
        uint32_t block = 0;
        if (failed || !ParseCheck(p, same, block) || p.length != kVersionSize + 4) return Fail(net, ISCL_ERROR_LENGTH);
        if (!same) {
            SendPacket(net, kCheckResponse, kFailure, reinterpret_cast<const uint8_t *>(kVersion), kVersionSize);
            return Fail(net, ISCL_ERROR_VERSION);
        }
        // The connecting side settles the block size as the smaller of the two: an offer of 8192
        // against our 4096 gives 4096. The response carries the result back.
        agreedBlock = std::min(block, cfg.maxBlock);
        // Chunks of fewer bytes than the smallest block either end may set
        // would make a message endless.
        if (agreedBlock < ISCL_MIN_BLOCK_LENGTH) {
            SendPacket(net, kCheckResponse, kFailure, reinterpret_cast<const uint8_t *>(kVersion), kVersionSize);
            return Fail(net, ISCL_ERROR_LENGTH);
        }
        if (int rc = SendPacket(net, kCheckResponse, 0, CheckData(agreedBlock))) return Fail(net, uint32_t(rc));
        state = kConnWaitAuth;
        return;
    }
    case kAccWaitCheck: {
        bool same = false;
        uint32_t block = 0;
        if (!ParseCheck(p, same, block)) return Fail(net, ISCL_ERROR_LENGTH);
        if (failed) return Fail(net, ISCL_ERROR_STEP);
        // The answer may lower the block size we offered but not raise it, as the peer could then
        // send chunks beyond our own limit.
        if (block > cfg.maxBlock) return Fail(net, ISCL_ERROR_BLOCK_LENGTH);
        if (!same || block < ISCL_MIN_BLOCK_LENGTH) return Fail(net, ISCL_ERROR_LENGTH);
        agreedBlock = block;
        if (cfg.authLength < 1 || cfg.authLength > kAuthDataMax) return Fail(net, ISCL_ERROR_LENGTH);
        // The accepting side chooses the authentication key and names it by an index that counts
        // from 1.
        if (int rc = SendPacket(net, kAuthRequest, 0, AuthRequestData(cfg.authIndex + 1, cfg.auth, cfg.authLength)))
            return Fail(net, uint32_t(rc));
        state = kAccWaitAuth;
        return;
    }
    case kConnWaitAuth: {
        AuthRequest r;
        // The peer's data must fit the 128 bytes kept for it, and its key
        // index must name one of the eight keys.
        if (!ParseAuthRequest(p, r)) {
            SendPacket(net, kAuthResponse, kFailure);
            return Fail(net, ISCL_ERROR_LENGTH);
        }
        if (r.first != 0) return Fail(net, ISCL_ERROR_AUTH_REQUEST);
        if (failed) {
            SendPacket(net, kAuthResponse, kFailure);
            return Fail(net, ISCL_ERROR_AUTH_REQUEST);
        }
        if (r.keyIndex < 1 || r.keyIndex > ISCL_KEY_COUNT || cfg.authLength < 1 || cfg.authLength > kAuthDataMax) {
            SendPacket(net, kAuthResponse, kFailure);
            return Fail(net, ISCL_ERROR_LENGTH);
        }
        std::memcpy(peerAuth, r.auth, r.authLength);
        peerAuthLength = r.authLength;
        // The accepting side's choice replaces our own index, so both ends work with the same key
        // number; 1 on the wire is 0 here.
        cfg.authIndex = r.keyIndex - 1;
        if (int rc = SendPacket(net, kAuthResponse, 0, cfg.auth, cfg.authLength)) return Fail(net, uint32_t(rc));
        state = kConnWaitPass1;
        return;
    }
    case kAccWaitAuth: {
        if (failed) return Fail(net, ISCL_ERROR_AUTH_RESPONSE);
        if (p.length < 1 || p.length > kAuthDataMax) return Fail(net, ISCL_ERROR_LENGTH);
        std::memcpy(peerAuth, p.data, p.length);
        peerAuthLength = p.length;
        // While the hook runs the state is one past the wait. Should the hook let events through,
        // a packet from the peer then meets the failing cases in Process and cannot start this
        // step a second time.
        state = kAccWaitAuth + 1;
        uint64_t r1 = 0;
        uint32_t hook = net.GetChallengeISCL(&r1, AuthKey());
        // Must come before any use of a member: the hook may have closed the connection, and this
        // object with it.
        if (!Alive(&net, sink)) return;
        if (hook) {
            SendPacket(net, kPass1, kFailure);
            return Fail(net, ISCL_ERROR_HOOK);
        }
        // Kept for pass 2, where the peer's answer is checked against it.
        challenge_ = r1;
        if (int rc = SendPacket(net, kPass1, 0, Words64({r1}))) return Fail(net, uint32_t(rc));
        state = kAccWaitPass2;
        return;
    }
    case kConnWaitPass1: {
        if (failed) return Fail(net, ISCL_ERROR_STEP);
        if (p.length != 8) return Fail(net, ISCL_ERROR_LENGTH);
        state = kConnWaitPass1 + 1;
        // Two steps in one packet: the answer to the peer's R1, then a fresh R2 of our own that
        // the peer has to answer in pass 3.
        uint64_t response1 = 0, r2 = 0;
        uint32_t hook = net.InternalAuthenticateISCL(Le64(p.data), &response1, AuthKey());
        if (!Alive(&net, sink)) return;
        if (!hook) {
            hook = net.GetChallengeISCL(&r2, AuthKey());
            if (!Alive(&net, sink)) return;
        }
        if (hook) {
            SendPacket(net, kPass2, kFailure);
            return Fail(net, ISCL_ERROR_HOOK);
        }
        challenge_ = r2;
        if (int rc = SendPacket(net, kPass2, 0, Words64({response1, r2}))) return Fail(net, uint32_t(rc));
        state = kConnWaitPass3;
        return;
    }
    case kAccWaitPass2: {
        if (failed) return Fail(net, ISCL_ERROR_PEER);
        if (p.length != 16) return Fail(net, ISCL_ERROR_LENGTH);
        state = kAccWaitPass2 + 1;
        // Pass 2 is 16 bytes: the answer to our R1 in the first 8, the peer's R2 in the other 8.
        uint64_t response1 = Le64(p.data), r2 = Le64(p.data + 8), response2 = 0;
        uint32_t hook = net.InternalAuthenticateISCL(r2, &response2, AuthKey());
        if (!Alive(&net, sink)) return;
        // The peer answered the R1 of pass 1; that is what it is checked
        // against (no new challenge is drawn first).
        if (!hook) {
            hook = net.ExternalAuthenticateISCL(challenge_, response1, AuthKey());
            if (!Alive(&net, sink)) return;
        }
        if (hook) {
            SendPacket(net, kPass3, kFailure);
            return Fail(net, ISCL_ERROR_HOOK);
        }
        // Our answer to R2 leaves only after the peer's answer to R1 has been accepted. A peer
        // that fails the check gets a failure status without it.
        if (int rc = SendPacket(net, kPass3, 0, Words64({response2}))) return Fail(net, uint32_t(rc));
        state = kAccWaitCompletion;
        return;
    }
    case kConnWaitPass3: {
        if (failed) return Fail(net, ISCL_ERROR_PEER);
        if (p.length != 8) return Fail(net, ISCL_ERROR_LENGTH);
        state = kConnWaitPass3 + 1;
        // The last check of the mutual authentication: the peer's answer must match the R2 we sent
        // in pass 2.
        uint32_t hook = net.ExternalAuthenticateISCL(challenge_, Le64(p.data), AuthKey());
        if (!Alive(&net, sink)) return;
        if (hook) {
            // The peer needs only a non-zero status here: in kAccWaitCompletion it takes any such
            // value as ISCL_ERROR_PEER.
            SendPacket(net, kCompletion, ISCL_ERROR_HOOK);
            return Fail(net, ISCL_ERROR_HOOK);
        }
        // Sent before Secured, so the completion goes ahead of any message that starts once the
        // link is secure.
        if (int rc = SendPacket(net, kCompletion, 0)) return Fail(net, uint32_t(rc));
        return Secured(net);
    }
    // The accepting side counts as secure only now. Having sent pass 3 is not enough, since the
    // peer may still reject it.
    case kAccWaitCompletion:
        if (failed) return Fail(net, ISCL_ERROR_PEER);
        return Secured(net);
    default:
        return;
    }
}

// Takes a message in from request to delivery: the request is checked and answered, then comes the
// session-key random if configured, the chunks, and the MAC if signing is on. Faults confined to
// one message go through EndReceive and keep the link; those that make the stream unreliable end
// it through Broken.
void IsclLink::Receiving(VDicomNet &net, const Packet &p) {
    const events::SinkId sink = NetCore::SinkOf(net);
    switch (state) {
    case kSecure:
        switch (p.type) {
        case kTransmitRequest: {
            TransmitRequest r;
            if (!ParseTransmitRequest(p, r)) {
                lastError = ISCL_ERROR_LENGTH;
                return;
            }
            peerEncryption = r.encryption;
            peerSigning = r.signing;
            // The algorithms are not negotiated: both ends must be configured alike. A mismatch
            // refuses this message, but the link stays up because no chunks follow a refused
            // request.
            if (r.encryption != cfg.encryption || r.signing != cfg.signing) {
                SendPacket(net, kTransmitResponse, kFailure);
                lastError = ISCL_ERROR_ALGORITHM;
                net.OnReceive(ISCL_ERROR_ALGORITHM, 0, nullptr, r.size);
                return;
            }
            // The message must fit what a PDU may be, and a DES-CBC message
            // is whole blocks; the key index names one of the eight keys.
            bool sizeOk = r.size >= 1 && r.size <= MessageCap(net) &&
                          (r.encryption != kEncryptionDesCbc || r.size % kDesBlock == 0);
            // With session keys the key comes from the random that follows, so the index in the
            // request is not used and not checked.
            bool keyOk = cfg.sessionKeys || (r.keyIndex >= 1 && r.keyIndex <= ISCL_KEY_COUNT);
            if (!sizeOk || !keyOk) {
                SendPacket(net, kTransmitResponse, kFailure);
                return Broken(net, ISCL_ERROR_LENGTH);
            }
            std::vector<uint8_t> echo;
            // The echoed size is what the sender compares with its own before it sends any chunk.
            PutLe32(echo, r.size);
            if (int rc = SendPacket(net, kTransmitResponse, 0, echo)) return Broken(net, uint32_t(rc));
            try {
                rxData_.clear();
                rxData_.reserve(r.size);
            } catch (const std::bad_alloc &) {
                return Broken(net, DICOM_RESULT_NO_MEMORY);
            }
            rx_ = r;
            transfer = true;
            if (cfg.sessionKeys) {
                state = kRecvWaitRandom;
            } else {
                // The index was checked to lie in 1 to ISCL_KEY_COUNT just above, so the
                // subtraction stays inside the table.
                rxKey_ = cfg.encryptKeys[r.keyIndex - 1];
                state = kRecvWaitChunks;
            }
            return;
        }
        case kThrough:
            // Handed on as it arrived: through-mode data is neither decrypted nor checked by a
            // MAC.
            net.OnNonSecureReceivedISCL(0, p.data, p.length);
            return;
        // The response is only queued by SendPacket; FlushAndClose then pushes it to the socket
        // before the connection goes.
        case kDisconnectRequest: {
            SendPacket(net, kDisconnectResponse, 0);
            // The application learns that its peer ended the link, as it
            // would from a closed socket.
            VDicomNet *server = net.GetServer();
            FlushAndClose(net);
            if (server)
                server->OnClose(0, &net);
            else
                net.OnClose(0, &net);
            return;
        }
        default:
            transfer = false;
            PostQueue(net);
            return;
        }
        return;
    case kRecvWaitRandom: {
        if (p.type != kSessionRandom) {
            lastError = ISCL_ERROR_TYPE;
            EndReceive(net);
            net.OnReceive(ISCL_ERROR_TYPE, 0, nullptr, 0);
            return;
        }
        if (p.status != 0) {
            lastError = ISCL_ERROR_PEER;
            return EndReceive(net);
        }
        if (p.length != 8) return Broken(net, ISCL_ERROR_LENGTH);
        state = kRecvWaitRandom + 1;
        uint64_t key = 0;
        // The same hook that the sender applied to this random, with the authentication key. Both
        // ends thus arrive at the same message key without sending it.
        uint32_t hook = net.InternalAuthenticateISCL(Le64(p.data), &key, AuthKey());
        if (!Alive(&net, sink)) return;
        if (hook) {
            SendPacket(net, kSessionRandomResponse, ISCL_ERROR_HOOK);
            lastError = ISCL_ERROR_HOOK;
            return EndReceive(net);
        }
        rxKey_ = key;
        if (int rc = SendPacket(net, kSessionRandomResponse, 0)) return Broken(net, uint32_t(rc));
        state = kRecvWaitChunks;
        return;
    }
    case kRecvWaitChunks: {
        if (p.type != kChunk) {
            lastError = ISCL_ERROR_TYPE;
            EndReceive(net);
            net.OnReceive(ISCL_ERROR_TYPE, 0, nullptr, 0);
            return;
        }
        // Each chunk within the agreed block and what the message still
        // lacks: nothing grows past the announced size.
        if (p.length < 1 || p.length > agreedBlock || p.length > rx_.size - rxData_.size())
            return Broken(net, ISCL_ERROR_LENGTH);
        // Stays within the capacity reserved when the request was accepted, thanks to the check
        // above, so the buffer is not reallocated here.
        rxData_.insert(rxData_.end(), p.data, p.data + p.length);
        // More chunks are to come. Decryption waits for the complete message, because the padding
        // can be found only at its end.
        if (rxData_.size() < rx_.size) return;
        bool ok;
        try {
            ok = Decrypt(rx_.encryption, rxKey_, rxData_.data(), rxData_.size(), rxPlain_);
        } catch (const std::bad_alloc &) {
            return Broken(net, DICOM_RESULT_NO_MEMORY);
        }
        rxData_.clear();
        if (!ok) {
            lastError = ISCL_ERROR_PADDING;
            EndReceive(net);
            net.OnReceive(ISCL_ERROR_PADDING, 0, nullptr, 0);
            return;
        }
        if (rx_.signing == kSigningNone) return Deliver(net);
        // The decrypted message stays in rxPlain_ and is not shown to the application until the
        // MAC has been verified.
        state = kRecvWaitMac;
        return;
    }
    case kRecvWaitMac: {
        if (p.type != kMac) {
            lastError = ISCL_ERROR_TYPE;
            EndReceive(net);
            net.OnReceiveAbort(0, NET_ERROR_SECURE_ABORT);
            return;
        }
        std::vector<uint8_t> signature, expected;
        bool ok;
        try {
            // The peer's code is not decrypted. The expected one is built the way Transmit builds
            // it, and the encrypted forms are compared; this works because the fixed IV makes
            // equal input give equal output.
            ok = Sign(rx_.signing, rxKey_, rxPlain_.data(), rxPlain_.size(), signature) &&
                 Encrypt(rx_.encryption, rxKey_, signature.data(), signature.size(), expected);
        } catch (const std::bad_alloc &) {
            return Broken(net, DICOM_RESULT_NO_MEMORY);
        }
        // The whole expected code, compared in constant time: a shorter
        // (or empty) one is no match.
        if (!ok || p.length != expected.size() || !SameBytes(p.data, expected.data(), expected.size())) {
            rxPlain_.clear();
            lastError = ISCL_ERROR_MAC;
            transfer = false;
            state = kSecure;
            // A message that fails its MAC means a tampered link: it ends.
            FlushAndClose(net);
            net.OnReceive(ISCL_ERROR_MAC, 0, nullptr, p.length);
            return;
        }
        return Deliver(net);
    }
    default:
        return;
    }
}

// The decrypted message must be exactly one PDU (PS3.8 9.3.1: type,
// reserved byte, 32-bit big-endian length of what follows).
void IsclLink::Deliver(VDicomNet &net) {
    // Moved into a local first, so the data outlives whatever the application does to the link
    // while it is being delivered.
    std::vector<uint8_t> pdu;
    pdu.swap(rxPlain_);
    // The exchange ends before the PDU is handed over, so the application can answer from inside
    // the callback.
    EndReceive(net);
    // The size is tested first, as the subtraction would wrap for a shorter message and the length
    // bytes would not exist. Example: a length field of 00 00 00 0A requires 16 bytes in all, 10
    // after the 6-byte header.
    if (pdu.size() < DICOM_PDU_HEADER_SIZE ||
        ((uint32_t(pdu[2]) << 24) | (uint32_t(pdu[3]) << 16) | (uint32_t(pdu[4]) << 8) | pdu[5]) !=
            pdu.size() - DICOM_PDU_HEADER_SIZE)
        return Broken(net, NET_ERROR_PDU_LENGTH);
    NetCore::Receive(net, 0, pdu[0], pdu.data(), static_cast<uint32_t>(pdu.size()));
}

// Handles the peer's answers to what Event sent. A wrong answer during a message drops that
// message only; the link and the rest of the queue go on.
void IsclLink::Sending(VDicomNet &net, const Packet &p) {
    const events::SinkId sink = NetCore::SinkOf(net);
    switch (state) {
    case kSendWaitResponse: {
        if (p.type != kTransmitResponse) return Drop(net, ISCL_ERROR_TYPE);
        if (p.status != 0) return Drop(net, ISCL_ERROR_STEP);
        if (p.length != 4) return Drop(net, ISCL_ERROR_LENGTH);
        // A peer that understood another size would lose track of where the message ends, so no
        // chunk is sent.
        if (Le32(p.data) != encryptedSize_) return Drop(net, ISCL_ERROR_SIZE_ECHO);
        if (!cfg.sessionKeys) {
            sessionKey_ = cfg.encryptKeys[cfg.encryptIndex % ISCL_KEY_COUNT];
            return Transmit(net);
        }
        state = kSendWaitResponse + 1;
        uint64_t random = 0, key = 0;
        // Each message gets its own key: a new random is drawn, the key is derived from it, and
        // only the random goes to the peer, which derives the same key in Receiving.
        uint32_t hook = net.GetChallengeISCL(&random, AuthKey());
        if (!Alive(&net, sink)) return;
        if (!hook) {
            hook = net.InternalAuthenticateISCL(random, &key, AuthKey());
            if (!Alive(&net, sink)) return;
        }
        if (hook) {
            SendPacket(net, kSessionRandom, ISCL_ERROR_HOOK);
            return Drop(net, ISCL_ERROR_HOOK);
        }
        sessionKey_ = key;
        if (int rc = SendPacket(net, kSessionRandom, 0, Words64({random}))) return Drop(net, uint32_t(rc));
        // The chunks wait until the peer confirms that it could derive the key.
        state = kSendWaitRandom;
        return;
    }
    case kSendWaitRandom:
        if (p.type != kSessionRandomResponse) return Drop(net, ISCL_ERROR_TYPE);
        if (p.status != 0) return Drop(net, ISCL_ERROR_PEER);
        return Transmit(net);
    case kDisconnecting: {
        StopTimer();
        // Any other packet type counts as a type error, a response with non-zero status as a
        // refused disconnection, and a clean response as 0. The connection closes in all three
        // cases.
        uint32_t code = p.type != kDisconnectResponse ? ISCL_ERROR_TYPE : p.status ? ISCL_ERROR_DISCONNECT : 0;
        FlushAndClose(net);
        // Set after the close, and only for an error, so an orderly end leaves an earlier code in
        // place.
        if (code) lastError = code;
        if (code == ISCL_ERROR_DISCONNECT) net.OnClose(ISCL_ERROR_DISCONNECT, &net);
        return;
    }
    default:
        return;
    }
}

}  // namespace vdicom::detail
