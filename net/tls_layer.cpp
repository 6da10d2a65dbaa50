// One connection's TLS: an OpenSSL connection over the socket, its
// handshake driven by the connection's READ and WRITE events, then the
// receive framing and the send queue through SSL_read and SSL_write.
// OpenSSL calls back into us (info, verification, password) from inside
// its own functions; those callbacks only record, and what they saw is
// reported once the OpenSSL call has returned, since a report may close or
// destroy the object and with it the OpenSSL connection.
#include <openssl/err.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "net/net_core.h"
#include "net/tls.h"

namespace vdicom::detail {

// Runs one TLS link on top of an already open socket, driven by the event loop. MakeLayer builds a
// layer and Start ties its OpenSSL connection to a socket BIO; OnRead and OnWrite call Step until
// the handshake succeeds, then pass control to NetCore::ReadUnit and DrainQueue together with this
// layer. Alerts that OpenSSL shows to InfoCallback collect in the layer and go to Tls::Receive
// afterwards. A report can free the layer, so the methods copy the sink id and their own address
// first and test Alive before using a member again.
int AlertCode(int description) {
    switch (description) {
    case 0: return NET_ERROR_TLS_CLOSE_NOTIFY;
    case 10: return NET_ERROR_TLS_UNEXPECTED_MESSAGE;
    case 20: return NET_ERROR_TLS_BAD_RECORD_MAC;
    case 21: return NET_ERROR_TLS_DECRYPTION_FAILED;
    case 22: return NET_ERROR_TLS_RECORD_OVERFLOW;
    case 30: return NET_ERROR_TLS_DECOMPRESSION_FAILURE;
    case 40: return NET_ERROR_TLS_HANDSHAKE_FAILURE;
    case 42: return NET_ERROR_TLS_BAD_CERTIFICATE;
    case 43: return NET_ERROR_TLS_UNSUPPORTED_CERTIFICATE;
    case 44: return NET_ERROR_TLS_CERTIFICATE_REVOKED;
    case 45: return NET_ERROR_TLS_CERTIFICATE_EXPIRED;
    case 46: return NET_ERROR_TLS_CERTIFICATE_UNKNOWN;
    case 47: return NET_ERROR_TLS_ILLEGAL_PARAMETER;
    case 48: return NET_ERROR_TLS_UNKNOWN_CA;
    case 49: return NET_ERROR_TLS_ACCESS_DENIED;
    case 50: return NET_ERROR_TLS_DECODE_ERROR;
    case 51: return NET_ERROR_TLS_DECRYPT_ERROR;
    case 60: return NET_ERROR_TLS_EXPORT_RESTRICTION;
    case 70: return NET_ERROR_TLS_PROTOCOL_VERSION;
    case 71: return NET_ERROR_TLS_INSUFFICIENT_SECURITY;
    case 80: return NET_ERROR_TLS_INTERNAL_ERROR;
    case 90: return NET_ERROR_TLS_USER_CANCELED;
    case 100: return NET_ERROR_TLS_NO_RENEGOTIATION;
    default: return 0;
    }
}

namespace {

class TlsLayer;

// The function-local static registers one index for the whole process on first use. Start stores
// the layer under it and LayerOf reads it back, so both must go through this function.
int LayerIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Null when no layer was stored on the connection, which the callbacks test for.
TlsLayer *LayerOf(const SSL *ssl) { return static_cast<TlsLayer *>(SSL_get_ex_data(ssl, LayerIndex())); }

void TimerEvent(events::SinkId sink, int, uint32_t event, int);
// The timer's descriptor is closed here, which is why StopTimer only destroys the sink. The
// cleared owner makes a later TimerEvent do nothing.
void TimerDestroyed(events::SinkId, events::SinkSlots &slots) {
    if (slots.socket != -1) close(slots.socket);
    slots.socket = -1;
    slots.owner = nullptr;
}
constexpr events::SinkHandlers kTimerHandlers{&TimerEvent, &TimerDestroyed};

class TlsLayer final : public SecureLayer {
public:
    TlsLayer(events::SinkId sink, int socket, bool server) : sink_(sink), socket_(socket), server_(server) {}
    // SSL_free also releases the BIO handed over in Start and accepts null, so a layer whose Start
    // failed early can be deleted. The socket is not closed here.
    ~TlsLayer() override {
        StopTimer();
        SSL_free(ssl_);
    }

    int Start(VDicomNet &net, TlsState &state);
    SSL *Ssl() const { return ssl_; }
    int Socket() const { return socket_; }
    events::SinkId Sink() const { return sink_; }

    void OnRead(VDicomNet &net, events::SinkId sink, int error) override;
    void OnWrite(VDicomNet &net, events::SinkId sink, int error) override;
    SecureIo Read(unsigned char *buffer, uint32_t count) override;
    SecureIo Write(const unsigned char *buffer, uint32_t count) override;
    // SSL_pending counts decrypted bytes ready to read, while SSL_has_pending also sees records
    // that were taken in but not yet processed. Either means data that the socket will not signal
    // again.
    bool Pending() const override { return ready_ && (SSL_pending(ssl_) > 0 || SSL_has_pending(ssl_)); }
    void Shutdown() override {
        // One call sends close_notify and does not wait for the peer's. OpenSSL refuses a shutdown
        // in the middle of a handshake, hence the test of ready_.
        if (ready_ && !failed_) SSL_shutdown(ssl_);
    }

    void RecordAlert(int value) {
        // The low byte is the alert description and the byte above it the level: 0x0228 gives
        // 0x28, that is 40, NET_ERROR_TLS_HANDSHAKE_FAILURE.
        int code = AlertCode(value & 0xFF);
        if (code == 0 || code == NET_ERROR_TLS_CLOSE_NOTIFY) return;
        // Kept for the life of the layer: Step gives it to Fail as the reason, even after the list
        // itself has been reported and emptied.
        if (!firstAlert_) firstAlert_ = code;
        if (alertCount_ < kMaxAlerts) alerts_[alertCount_++] = code;
    }
    void TimedOut();
    // Copied from the TLS state by ApplyVerify. Null leaves OpenSSL's own verdict in place.
    V_DICOM_TLS_VERIFY_CALLBACK verifyCallback = nullptr;

private:
    static constexpr int kMaxAlerts = 8;
    void Step(VDicomNet &net);
    void Fail(VDicomNet &net, uint32_t code);
    // Whether a callback left this layer in place: a plain comparison of
    // addresses taken before the callback, since one may have freed it.
    const void *Self() const { return static_cast<const SecureLayer *>(this); }
    // SecureOf yields the base pointer, so the address to compare must be that of the SecureLayer
    // base too; Self converts in that order.
    static bool Alive(events::SinkId sink, const void *self) {
        return static_cast<const void *>(SecureOf(sink)) == self;
    }
    // Reports the alerts recorded during the last OpenSSL calls; false when
    // a report ended the connection.
    bool ReportAlerts(VDicomNet &net);
    void StopTimer() {
        if (timer_) events::DestroySink(timer_);
        timer_ = 0;
    }
    TlsState *StateOf(VDicomNet &net) { return Tls::Existing(net); }

    events::SinkId sink_;
    int socket_;
    bool server_;
    SSL *ssl_ = nullptr;
    // Each is set once and not cleared again: ready_ when the handshake succeeds, failed_ in Fail.
    // While both are false the handshake is still running.
    bool ready_ = false, failed_ = false;
    // TLS may have to send in order to read, or read in order to send. Each flag marks an
    // operation blocked on the opposite direction, and the handler of that direction then posts
    // the event that retries it.
    bool readWantsWrite_ = false, writeWantsRead_ = false;
    int alerts_[kMaxAlerts] = {};
    int alertCount_ = 0;
    int firstAlert_ = 0;
    events::SinkId timer_ = 0;
};

// The socket BIO: send with MSG_NOSIGNAL (a peer that went away must not
// raise SIGPIPE in the application), and the event loop's readiness
// re-armed as every receive and blocked send of the plain transport does.
int BioWrite(BIO *bio, const char *data, int size) {
    auto *layer = static_cast<TlsLayer *>(BIO_get_data(bio));
    // SSL_get_error reads these flags, so one left from an earlier call would make a real failure
    // look like a wait.
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = send(layer->Socket(), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    // The retry flag is what turns the -1 into SSL_ERROR_WANT_WRITE. Any other errno leaves it
    // clear and OpenSSL reports a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_write(bio);
        events::ReenableWrite(layer->Sink());
    }
    return -1;
}

int BioRead(BIO *bio, char *data, int size) {
    auto *layer = static_cast<TlsLayer *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = recv(layer->Socket(), data, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    // Saved at once because re-arming the event may overwrite errno, which is restored below for
    // Read to look at.
    int error = n < 0 ? errno : 0;
    events::ReenableRead(layer->Sink());
    // Zero is the peer's end of stream. It goes back without a retry flag, so OpenSSL does not
    // take it for a wait.
    if (n >= 0) return static_cast<int>(n);
    if (error == EAGAIN || error == EWOULDBLOCK) BIO_set_retry_read(bio);
    errno = error;
    return -1;
}

// OpenSSL flushes the BIO after writing handshake messages and takes 0 for a failure. Nothing is
// buffered here, so a flush has nothing to do but succeed.
long BioCtrl(BIO *, int command, long, void *) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
int BioCreate(BIO *bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *SocketBio() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vdicom socket");
        if (m) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
            BIO_meth_set_create(m, BioCreate);
        }
        return m;
    }();
    return method;
}

void InfoCallback(const SSL *ssl, int where, int value) {
    // OpenSSL also calls this for handshake state changes. The bit is set for alerts in both
    // directions, so those sent and those received are recorded alike.
    if (!(where & SSL_CB_ALERT)) return;
    if (TlsLayer *layer = LayerOf(ssl)) layer->RecordAlert(value);
}

int VerifyCallback(int preverified, X509_STORE_CTX *store) {
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TlsLayer *layer = ssl ? LayerOf(ssl) : nullptr;
    V_DICOM_TLS_VERIFY_CALLBACK user = layer ? layer->verifyCallback : nullptr;
    // The application's answer replaces OpenSSL's: nonzero lets the handshake go on even where
    // preverified is 0, and 0 stops it.
    return user ? user(preverified, store) : preverified;
}

void TimerEvent(events::SinkId sink, int, uint32_t event, int) {
    events::SinkSlots *slots = events::Slots(sink);
    if (event == events::kRead && slots && slots->owner) static_cast<TlsLayer *>(slots->owner)->TimedOut();
}

// On failure the caller deletes the layer, and its destructor releases whatever had been built by
// then.
int TlsLayer::Start(VDicomNet &net, TlsState &state) {
    BIO *bio = SocketBio() ? BIO_new(SocketBio()) : nullptr;
    ssl_ = bio ? SSL_new(state.ctx) : nullptr;
    if (!ssl_) {
        // The BIO belongs to the connection only after SSL_set_bio, so until then it has to be
        // freed by hand. BIO_free accepts null.
        BIO_free(bio);
        return NET_ERROR_TLS_FAILED;
    }
    BIO_set_data(bio, this);
    // The same BIO serves both directions; OpenSSL then takes over a single reference and SSL_free
    // drops it.
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_ex_data(ssl_, LayerIndex(), this);
    SSL_set_info_callback(ssl_, InfoCallback);
    // Has to follow SSL_set_ex_data: ApplyVerify finds the layer through LayerOf and sets nothing
    // when there is none.
    Tls::ApplyVerify(net, ssl_);
    if (server_)
        SSL_set_accept_state(ssl_);
    else
        SSL_set_connect_state(ssl_);
    state.status = server_ ? DICOM_TLS_STATUS_SERVER_HANDSHAKE : DICOM_TLS_STATUS_CLIENT_HANDSHAKE;
    state.secureConnected = 0;
    state.verifyResult = 0;

    // A peer that connects and never completes the handshake would hold
    // the connection for ever.
    if (state.handshakeTimeoutMs) {
        int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        itimerspec when{};
        // 2500 ms becomes 2 s and 500 * 1000000 = 500000000 ns, so tv_nsec stays below the one
        // second that timerfd_settime demands. The zero interval makes the timer fire once.
        when.it_value.tv_sec = state.handshakeTimeoutMs / 1000;
        when.it_value.tv_nsec = static_cast<long>(state.handshakeTimeoutMs % 1000) * 1000000L;
        events::SinkId timer = fd >= 0 ? events::CreateSink(0, &kTimerHandlers) : 0;
        // Without a sink nothing owns the descriptor yet, so it is closed here. Once it is in the
        // slots, later failures leave it to StopTimer in the destructor.
        if (!timer) {
            if (fd >= 0) close(fd);
            return DICOM_RESULT_NO_MEMORY;
        }
        events::SinkSlots *slots = events::Slots(timer);
        slots->socket = fd;
        slots->owner = this;
        timer_ = timer;
        if (timerfd_settime(fd, 0, &when, nullptr) != 0 || events::Select(timer, fd, events::kRead) != 0)
            return NET_ERROR_TLS_FAILED;
        events::ReenableRead(timer);
    }
    return 0;
}

bool TlsLayer::ReportAlerts(VDicomNet &net) {
    const events::SinkId sink = sink_;
    const void *self = Self();
    // The list is copied and emptied before the first report, since the loop must not read members
    // after a report has freed the layer.
    int count = alertCount_;
    int codes[kMaxAlerts];
    for (int i = 0; i < count; ++i) codes[i] = alerts_[i];
    alertCount_ = 0;
    for (int i = 0; i < count; ++i) {
        Tls::Receive(net, codes[i]);
        if (!Alive(sink, self)) return false;
    }
    return true;
}

void TlsLayer::Fail(VDicomNet &net, uint32_t code) {
    // Set before anything is reported, so that an event arriving during the report makes Step
    // return at once.
    failed_ = true;
    StopTimer();
    if (TlsState *state = StateOf(net)) {
        state->status = DICOM_TLS_STATUS_NONE;
        state->secureConnected = 0;
        state->verifyResult = static_cast<int32_t>(SSL_get_verify_result(ssl_));
    }
    // Comes last because the call may close the connection and free this layer; no member may be
    // used after it.
    net.OnSecureLinkReady(code);
}

void TlsLayer::Step(VDicomNet &net) {
    if (failed_) return;
    const events::SinkId sink = sink_;
    const void *self = Self();
    // The error queue belongs to the thread and SSL_get_error consults it, so entries left by
    // another connection would be blamed on this one.
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_);
    // Asked before the alerts are reported, as code run by a report could change errno or the
    // error queue.
    int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
    if (!ReportAlerts(net)) return;
    if (result == 1) {
        ready_ = true;
        StopTimer();
        if (TlsState *state = StateOf(net)) {
            state->status = DICOM_TLS_STATUS_SECURE;
            state->secureConnected = 1;
            state->verifyResult = static_cast<int32_t>(SSL_get_verify_result(ssl_));
        }
        net.OnSecureLinkReady(0);
        // What was queued during the handshake, and what the peer sent
        // right behind its last handshake message, would otherwise wait for
        // readiness that has already been reported.
        if (Alive(sink, self)) {
            events::Post(sink, events::kWrite);
            events::Post(sink, events::kRead);
        }
        return;
    }
    // Not a failure: the BIO has already re-armed the event that will bring Step back.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    // A recorded alert says more than the general code, so it is preferred as the reason.
    Fail(net, firstAlert_ ? static_cast<uint32_t>(firstAlert_) : NET_ERROR_TLS_FAILED);
}

void TlsLayer::TimedOut() {
    StopTimer();
    events::SinkSlots *slots = events::Slots(sink_);
    // The timer may fire after the handshake is settled or after the connection has lost its
    // owner; neither case has anything to fail.
    if (ready_ || failed_ || !slots || !slots->owner) return;
    Fail(*static_cast<VDicomNet *>(slots->owner), NET_ERROR_TIMEDOUT);
}

void TlsLayer::OnRead(VDicomNet &net, events::SinkId sink, int error) {
    if (!ready_) {
        if (error) {
            // A socket error during the handshake is reported as it is, without another call into
            // OpenSSL.
            Tls::Receive(net, error);
            return;
        }
        Step(net);
        return;
    }
    const void *self = Self();
    NetCore::ReadUnit(net, sink, error, this);
    if (!Alive(sink, self) || !ReportAlerts(net)) return;
    if (writeWantsRead_) {
        writeWantsRead_ = false;
        events::Post(sink, events::kWrite);
    }
    // Records already taken off the socket announce themselves no more.
    if (Pending()) events::Post(sink, events::kRead);
}

void TlsLayer::OnWrite(VDicomNet &net, events::SinkId sink, int error) {
    if (!ready_) {
        if (!error) Step(net);
        return;
    }
    if (readWantsWrite_) {
        readWantsWrite_ = false;
        events::Post(sink, events::kRead);
    }
    // Each SSL_write puts out one record of 16 KB at most, and the socket
    // has Nagle's algorithm off: corked for the drain, the records of one
    // pass leave in full segments instead of one segment each, which the
    // receiver would otherwise wake up for one by one.
    const void *self = Self();
    const int fd = socket_;
    int on = 1, off = 0;
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    NetCore::DrainQueue(net, sink, error, this);
    // With the layer gone its socket may be closed and the number reused, so the cork must not be
    // touched any more.
    if (!Alive(sink, self)) return;
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    ReportAlerts(net);
}

SecureIo TlsLayer::Read(unsigned char *buffer, uint32_t count) {
    ERR_clear_error();
    // Cleared so that the SSL_ERROR_SYSCALL case can tell a plain end of stream, which sets no
    // errno, from a failed receive.
    errno = 0;
    // SSL_read takes an int. A count of 0x80000000 would turn negative, so it is cut to 0x7FFFFFFF
    // and the caller gets a short read.
    int result = SSL_read(ssl_, buffer, static_cast<int>(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count));
    if (result > 0) return {result, SecureIo::kMoved};
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        return {0, SecureIo::kWouldBlock};
    case SSL_ERROR_WANT_WRITE:
        readWantsWrite_ = true;
        events::ReenableWrite(sink_);
        return {0, SecureIo::kWouldBlock};
    case SSL_ERROR_ZERO_RETURN:
        // The peer ended the link with close_notify, which is kept apart from a socket that just
        // ended.
        return {0, SecureIo::kClosed};
    case SSL_ERROR_SYSCALL:
        return {0, ERR_peek_error() == 0 && errno == 0 ? SecureIo::kEndOfStream : SecureIo::kFailed};
    case SSL_ERROR_SSL:
        // OpenSSL 3 calls a socket that ends without close_notify an error.
        if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return {0, SecureIo::kEndOfStream};
        return {0, SecureIo::kFailed};
    default:
        return {0, SecureIo::kFailed};
    }
}

SecureIo TlsLayer::Write(const unsigned char *buffer, uint32_t count) {
    ERR_clear_error();
    // After kWouldBlock OpenSSL expects the same data again, so the caller has to retry with the
    // bytes it offered before.
    int result = SSL_write(ssl_, buffer, static_cast<int>(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count));
    if (result > 0) return {result, SecureIo::kMoved};
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_X509_LOOKUP:
        return {0, SecureIo::kWouldBlock};
    case SSL_ERROR_WANT_READ:
        writeWantsRead_ = true;
        return {0, SecureIo::kWouldBlock};
    case SSL_ERROR_ZERO_RETURN:
        return {0, SecureIo::kClosed};
    default:
        return {0, SecureIo::kFailed};
    }
}

}  // namespace

// Returns 0 with *layer set, or an error with *layer untouched. The new layer passes to the
// caller.
int Tls::MakeLayer(VDicomNet &net, events::SinkId sink, int socket, bool server, SecureLayer **layer) {
    TlsState *state = Existing(net);
    if (!state || !state->ctx || !Available()) return NET_ERROR_TLS_FAILED;
    auto *tls = new (std::nothrow) TlsLayer(sink, socket, server);
    if (!tls) return DICOM_RESULT_NO_MEMORY;
    if (int rc = tls->Start(net, *state)) {
        delete tls;
        return rc;
    }
    *layer = tls;
    return 0;
}

SSL *Tls::Connection(const VDicomNet &net) {
    // The cast gives null both when the sink has no secure layer and when the layer is of another
    // kind.
    auto *layer = dynamic_cast<TlsLayer *>(SecureOf(NetCore::SinkOf(net)));
    return layer ? layer->Ssl() : nullptr;
}

void Tls::ApplyVerify(VDicomNet &net, SSL *ssl) {
    TlsState *state = Existing(net);
    // Without settings of its own the connection keeps the verification mode it took from the
    // context.
    if (!state || !state->verifySet) return;
    TlsLayer *layer = LayerOf(ssl);
    if (!layer) return;
    layer->verifyCallback = state->verifyCallback;
    SSL_set_verify(ssl, static_cast<int>(state->verifyMode), VerifyCallback);
}

}  // namespace vdicom::detail
