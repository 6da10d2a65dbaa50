// VDicomNet: start-up, construction and configuration, connect, listen,
// accept, close, the queries and the default callbacks.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "net/dimse.h"
#include "net/net_core.h"
#include "net/result_map.h"
#include "net/upper_layer.h"
#include "net/secure_mode.h"
#include "net/socket_ops.h"
#include "net/tls.h"

using vdicom::detail::MapSocketError;
using vdicom::detail::NetCore;
using vdicom::detail::RequestedMode;
using vdicom::detail::SecureModeAvailable;
namespace events = vdicom::events;

namespace {

// Opens, accepts and closes the connection of a VDicomNet, whose socket lives in an event sink
// named by m_sink. StartUp has to come first. Connect and Listen attach a new sink to their own
// object, while Accept gives the connection object a child of the listener's sink. Once events are
// selected the sink's handlers take over, and the application hears of progress through the On
// methods and the callback table. Teardown is the common way out, and the Foreign checks keep a
// thread away from sinks of another.
std::atomic<bool> g_started{false};

constexpr uint32_t kDefaultReceiveLimit = 16384;

// Zero means no sink and is not foreign, so an unconnected object passes the checks.
bool Foreign(uint64_t sink) { return sink != 0 && !events::IsLocalSink(sink); }

// Null both for a sink that is gone and for one whose owner Teardown has already cleared.
VDicomNet *OwnerOf(events::SinkId sink) {
    events::SinkSlots *slots = events::Slots(sink);
    return slots ? static_cast<VDicomNet *>(slots->owner) : nullptr;
}

}  // namespace

namespace vdicom::detail {

bool NetCore::Started() { return g_started.load(); }

const events::SinkHandlers *NetCore::Handlers() {
    static constexpr events::SinkHandlers kHandlers{&NetCore::SinkEvent, &NetCore::SinkDestroyed};
    return &kHandlers;
}

// The descriptor is taken out of the event loop before close, because afterwards its number may
// belong to a new socket. The -1 makes a second call do nothing.
void NetCore::CloseSocket(events::SinkId sink, events::SinkSlots &slots) {
    if (slots.socket == -1) return;
    events::Select(sink, slots.socket, 0);
    close(slots.socket);
    slots.socket = -1;
}

// Takes over the descriptor in every case: it is closed here when no sink can be made, so callers
// only pass the error on.
int NetCore::AttachSocket(VDicomNet &net, int fd) {
    events::SinkId sink = events::CreateSink(0, Handlers());
    if (!sink) {
        close(fd);
        return DICOM_RESULT_NO_MEMORY;
    }
    events::SinkSlots *slots = events::Slots(sink);
    slots->socket = fd;
    slots->owner = &net;
    net.m_sink = sink;
    return 0;
}

void NetCore::Teardown(VDicomNet &net) {
    events::SinkId sink = net.m_sink;
    if (events::SinkSlots *slots = events::Slots(sink)) {
        CloseSocket(sink, *slots);
        // Cleared before the sink is destroyed, so that nothing run by the destruction reaches the
        // object through it.
        slots->owner = nullptr;
        events::DestroySink(sink);
    }
    // Reached without a live sink as well: the flags are reset and the PDU layer is told either
    // way.
    net.m_sink = 0;
    net.m_bConnected = 0;
    net.m_bAssociated = 0;
    if (net.m_pPduLayer) net.m_pPduLayer->Closed(net);
}

}  // namespace vdicom::detail

int VDicomNet::StartUp() {
    g_started.store(true);
    return 0;
}

void VDicomNet::ShutDown() { g_started.store(false); }

// The constructor it delegates to has given every member a value first. Initialize depends on
// that, as it tests m_sink and deletes m_pPduLayer.
VDicomNet::VDicomNet(const char *tempPath, int32_t mode) : VDicomNet(tempPath, mode, 1u) {
    Initialize(tempPath, mode, nullptr);
}

// The mode is kept even before Initialize, so that an object asked for a
// secure mode never connects in the clear.
VDicomNet::VDicomNet(const char *, int32_t mode, unsigned int)
    : m_szTempPath{},
      m_nSecureMode(RequestedMode(mode)),
      m_callback{},
      m_callbackExt{},
      m_uDebugMode(0),
      m_uExtendedSend(0),
      m_uReceiveLimit(kDefaultReceiveLimit),
      m_uTimeouts{DICOM_DEFAULT_ASSOCIATION_TIMEOUT, DICOM_DEFAULT_IDLE_TIMEOUT, DICOM_DEFAULT_MESSAGE_TIMEOUT},
      m_uSendLimit(0),
      m_bConnected(0),
      m_bAssociated(0),
      m_associateRequest(1),
      m_associateAccept(0),
      m_upperSink(0),
      m_upperState(0),
      m_bRequestor(0),
      m_bReleaseCollision(0),
      m_rxPhase(0),
      m_rxContext(0),
      m_pMessageSets(nullptr),
      m_pReceiveFolder(nullptr),
      m_sendInfo{},
      m_lastActivityMs(0),
      m_bAccepted(0),
      m_uTimeoutReason(DICOM_TIMEOUT_NONE),
      m_sink(0),
      m_pPduLayer(nullptr),
      m_pTls(nullptr) {
    m_sendInfo.uStructSize = DICOM_NETDEBUGINFOONSEND_SIZE;
}

// Starts as an unconnected object and takes over only the settings; the connection stays with the
// original.
VDicomNet::VDicomNet(const VDicomNet &other) : VDicomNet(nullptr, SECURE_MODE_NONE, 1u) {
    CopyConfiguration(other);
}

VDicomNet &VDicomNet::operator=(const VDicomNet &other) {
    // Assigning an object to itself would delete the PDU layer before it could be cloned, and
    // would end the connection.
    if (this != &other) {
        // Two objects never share a connection; the target gives up its own.
        if (!Foreign(m_sink)) NetCore::Teardown(*this);
        CopyConfiguration(other);
    }
    return *this;
}

// Copies what was configured and leaves out what belongs to a running link, such as the sink, the
// connection flags and the message sets.
void VDicomNet::CopyConfiguration(const VDicomNet &other) {
    std::memcpy(m_szTempPath, other.m_szTempPath, sizeof m_szTempPath);
    m_nSecureMode = other.m_nSecureMode;
    m_callback = other.m_callback;
    m_callbackExt = other.m_callbackExt;
    m_uDebugMode = other.m_uDebugMode;
    m_uExtendedSend = other.m_uExtendedSend;
    m_uReceiveLimit = other.m_uReceiveLimit;
    delete m_pPduLayer;
    // Each object deletes its own layer, so sharing the pointer would free it twice.
    m_pPduLayer = other.m_pPduLayer ? other.m_pPduLayer->Clone() : nullptr;
    vdicom::detail::Tls::CopySettings(*this, other);
    std::memcpy(m_uTimeouts, other.m_uTimeouts, sizeof m_uTimeouts);
    m_uSendLimit = other.m_uSendLimit;
    vdicom::detail::UpperLayer::CopyReceiveFolder(*this, other);
}

VDicomNet::~VDicomNet() {
    // A sink of another thread cannot be touched from here; objects are
    // destroyed on the thread that drives them.
    if (!Foreign(m_sink)) NetCore::Teardown(*this);
    vdicom::detail::Dimse::FreeSets(*this);
    vdicom::detail::UpperLayer::FreeReceiveFolder(*this);
    // Comes after Teardown, which still calls Closed on this layer.
    delete m_pPduLayer;
    vdicom::detail::Tls::Free(*this);
}

// The association data is handed out only while the association stands. The pointer leads into
// this object and must not be freed.
VDicomAssociate *VDicomNet::GetAssociate() { return m_bAssociated ? &m_associateAccept : nullptr; }

int VDicomNet::Initialize(const char *tempPath, int32_t mode, tagSSL_CTX_CREATE *tls) {
    // The parameters are checked before anything is changed, so a bad one leaves the object and
    // its connection as they were.
    if (!vdicom::detail::Tls::ParametersValid(tls)) return DICOM_RESULT_BAD_PARAMETER;
    size_t length = tempPath ? std::strlen(tempPath) : 0;
    // A length equal to the array size is refused too, since the terminating zero needs the last
    // byte.
    if (length >= sizeof m_szTempPath) return DICOM_RESULT_BAD_PARAMETER;
    std::memset(m_szTempPath, 0, sizeof m_szTempPath);
    if (length) std::memcpy(m_szTempPath, tempPath, length);
    m_nSecureMode = RequestedMode(mode);
    // A table given to SetCallback earlier is lost here, so callbacks have to be set after
    // Initialize.
    std::memset(&m_callback, 0, sizeof m_callback);
    // The old connection ends while the old PDU layer still exists, because Teardown notifies it.
    if (m_sink && !Foreign(m_sink)) NetCore::Teardown(*this);
    delete m_pPduLayer;
    m_pPduLayer = nullptr;
    // The requested mode is already stored at this point, so Connect and Listen go on refusing
    // instead of falling back to an open link.
    if (!SecureModeAvailable(m_nSecureMode)) return vdicom::detail::kSecureLibraryMissing;
    if (m_nSecureMode == SECURE_MODE_ISCL && !(m_pPduLayer = vdicom::detail::NewIsclLayer()))
        return DICOM_RESULT_NO_MEMORY;
    return m_nSecureMode == SECURE_MODE_TLS ? vdicom::detail::Tls::MakeContext(*this, tls) : 0;
}

void VDicomNet::SetCallback(const _DICOMNETCALLBACK *callback) {
    // The table is copied, so the caller's structure need not outlive the call. Null keeps the
    // current entries.
    if (callback) std::memcpy(&m_callback, callback, sizeof m_callback);
}

void VDicomNet::SetCallbackExt(const _DICOMNETCALLBACKEXT *callback) {
    if (!callback) return;
    // The caller's stated size limits the copy: a shorter structure sets only its leading part and
    // leaves the other entries alone, and a longer one is cut to what is known here.
    size_t size = std::min<size_t>(callback->uStructSize, sizeof m_callbackExt);
    std::memcpy(&m_callbackExt, callback, size);
}

uint32_t VDicomNet::SetDebugMode(uint32_t mode) {
    uint32_t previous = m_uDebugMode;
    m_uDebugMode = mode;
    // Only bit 0 matters for the extended send report: mode 3 turns it on, mode 2 turns it off.
    m_uExtendedSend = mode & 1u;
    return previous;
}

int32_t VDicomNet::GetSecureMode() const { return m_nSecureMode; }

void VDicomNet::SetReceiveLimit(uint32_t maxPduLength) { m_uReceiveLimit = maxPduLength; }
uint32_t VDicomNet::GetReceiveLimit() const { return m_uReceiveLimit; }

// Starts a connection and returns without waiting for it. 0 means that the attempt is under way;
// m_bConnected is still 0 then, and the outcome arrives later as an event.
int VDicomNet::Connect(const char *localHost, unsigned int localPort, const char *remoteHost,
                       unsigned int remotePort) {
    if (!NetCore::Started()) return NET_ERROR_NOTINITIALISED;
    if (!SecureModeAvailable(m_nSecureMode)) return vdicom::detail::kSecureLibraryMissing;
    // Any sink, even one that is only listening, has to be closed before the object can connect.
    if (m_sink) return Foreign(m_sink) ? DICOM_RESULT_BAD_PARAMETER : NET_ERROR_ISCONN;
    if (localPort > 0xFFFF || remotePort > 0xFFFF) return DICOM_RESULT_BAD_PARAMETER;
    m_bConnected = 0;
    sockaddr_in local, remote;
    // The address in the third argument is the one used without a host: any local address for this
    // end, the loopback address for the remote one.
    if (int rc = vdicom::detail::ResolveIPv4(localHost, localPort, INADDR_ANY, local)) return rc;
    if (int rc = vdicom::detail::ResolveIPv4(remoteHost, remotePort, INADDR_LOOPBACK, remote)) return rc;

    int fd = vdicom::detail::NewStreamSocket();
    if (fd < 0) return MapSocketError(errno);
    int off = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off) != 0) {
        close(fd);
        return NET_ERROR_KEEPALIVE;
    }
    // The socket buffers are left to the kernel: a fixed size turns off its
    // tuning, and one below loopback's 64 KB segments stalls every segment
    // for a delayed ACK (40 ms), a hundredfold slowdown for large data sets.
    if (!vdicom::detail::DisableNagle(fd) || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        // Saved because close may overwrite errno before it is mapped.
        int error = errno;
        close(fd);
        return MapSocketError(error);
    }
    // From here on the sink owns the descriptor, so later errors go through Teardown instead of
    // close.
    if (int rc = NetCore::AttachSocket(*this, fd)) return rc;
    events::SinkId sink = m_sink;
    m_bAccepted = 0;
    m_uTimeoutReason = DICOM_TIMEOUT_NONE;

    // Registered before connect, so that a connection completed at once is not missed. EINPROGRESS
    // is the normal answer of a non-blocking socket, and after EINTR the attempt continues in the
    // background.
    int error = events::Select(sink, fd, events::kRead | events::kWrite | events::kConnect | events::kClose);
    if (!error && connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0 && errno != EINPROGRESS &&
        errno != EINTR)
        error = errno;
    if (error) {
        NetCore::Teardown(*this);
        return MapSocketError(error);
    }
    return 0;
}

int VDicomNet::Listen(const char *host, unsigned int port, int backlog) {
    if (!NetCore::Started()) return NET_ERROR_NOTINITIALISED;
    if (!SecureModeAvailable(m_nSecureMode)) return vdicom::detail::kSecureLibraryMissing;
    if (m_sink) return Foreign(m_sink) ? DICOM_RESULT_BAD_PARAMETER : NET_ERROR_ISCONN;
    if (port > 0xFFFF) return DICOM_RESULT_BAD_PARAMETER;
    m_bConnected = 0;
    sockaddr_in local;
    // Without a host: every local address, so the port answers on
    // 127.0.0.1 as well as on the machine's network addresses.
    if (int rc = vdicom::detail::ResolveIPv4(host, port, INADDR_ANY, local)) return rc;
    int fd = vdicom::detail::NewStreamSocket();
    if (fd < 0) return MapSocketError(errno);
    // Lets a restarted listener reuse a port whose old connections are in
    // TIME_WAIT; on Linux it does not let two listeners share a port.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        int error = errno;
        close(fd);
        return MapSocketError(error);
    }
    if (int rc = NetCore::AttachSocket(*this, fd)) return rc;
    events::SinkId sink = m_sink;
    int error = listen(fd, backlog) != 0 ? errno : 0;
    if (!error) error = events::Select(sink, fd, events::kAccept | events::kConnect | events::kClose);
    if (error) {
        NetCore::Teardown(*this);
        return MapSocketError(error);
    }
    // A listener counts as connected, so IsConnected answers yes for it.
    m_bConnected = 1;
    vdicom::detail::IsclListening(*this);
    NetCore::ReserveDescriptor();
    return 0;
}

// Takes one waiting peer from this listener into `connection`, which must not have a sink yet. On
// failure after the socket was taken, the peer is disconnected and `connection` can be used again.
int VDicomNet::Accept(VDicomNet *connection) {
    if (!NetCore::Started()) return NET_ERROR_NOTINITIALISED;
    if (!connection || Foreign(m_sink) || Foreign(connection->m_sink)) return DICOM_RESULT_BAD_PARAMETER;
    events::SinkSlots *slots = events::Slots(m_sink);
    if (!slots || connection->m_sink || slots->socket == -1) return NET_ERROR_NOTCONN;

    int fd = accept4(slots->socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    // Re-armed whether or not a peer was taken, or the listener would hear of no further ones.
    // errno is saved above because this call may change it.
    events::ReenableAccept(m_sink);
    // Out of descriptors, the peer stays in the accept queue and would keep the listening socket
    // readable.
    if (fd < 0 && (error == EMFILE || error == ENFILE)) NetCore::ShedConnection(m_sink, slots->socket);
    if (fd < 0) return MapSocketError(error);
    // The peer is turned away rather than served in the clear; the
    // listener goes on accepting.
    if (!SecureModeAvailable(connection->m_nSecureMode)) {
        close(fd);
        return vdicom::detail::kSecureLibraryMissing;
    }
    vdicom::detail::DisableNagle(fd);

    // Naming the listener's sink as parent is what lets GetServer find the listener and GetClient
    // find this connection.
    events::SinkId sink = events::CreateSink(m_sink, NetCore::Handlers());
    if (!sink) {
        close(fd);
        return DICOM_RESULT_NO_MEMORY;
    }
    events::SinkSlots *child = events::Slots(sink);
    child->socket = fd;
    child->owner = connection;
    // Filled in before the steps that can fail, so that Teardown finds the socket and undoes
    // everything.
    connection->m_sink = sink;
    connection->m_bConnected = 1;
    connection->m_bAssociated = 0;
    error = events::Select(sink, fd, events::kRead | events::kWrite | events::kClose);
    if (error) {
        NetCore::Teardown(*connection);
        return MapSocketError(error);
    }
    connection->m_bAccepted = 1;
    connection->m_uTimeoutReason = DICOM_TIMEOUT_NONE;
    NetCore::Touch(*connection);
    NetCore::CheckTimeouts(sink, false);
    vdicom::detail::SecureLayer *layer = nullptr;
    // The peer began the connection, so this end takes the server's part. The detailed error is
    // replaced by NET_ERROR_HANDSHAKE, and the layer stays null in a mode that needs none.
    if (vdicom::detail::MakeSecureLayer(*connection, sink, fd, true, &layer)) {
        NetCore::Teardown(*connection);
        return NET_ERROR_HANDSHAKE;
    }
    // From here SecureOf finds the layer, which the TLS code relies on to tell whether it is still
    // alive.
    child->secure = layer;
    if (connection->m_pPduLayer)
        if (int rc = connection->m_pPduLayer->Handshake(*connection, true)) {
            NetCore::Teardown(*connection);
            return rc;
        }
    // Bytes that arrived before the socket was registered are read at once.
    events::Post(sink, events::kRead);
    return 0;
}

void VDicomNet::Close() {
    if (Foreign(m_sink)) return;
    // Nonzero means that the PDU layer ends the link itself, so the socket has to stay open for
    // it.
    if (m_pPduLayer && m_pPduLayer->Shutdown(*this)) return;
    // The closing message has to leave while the socket is still open, hence before Teardown.
    if (vdicom::detail::SecureLayer *layer = vdicom::detail::SecureOf(m_sink)) layer->Shutdown();
    NetCore::Teardown(*this);
}

int VDicomNet::CloseForced(unsigned int forced) {
    if (Foreign(m_sink)) return DICOM_RESULT_BAD_PARAMETER;
    // Unforced, a secure layer ends its link in order first.
    if (!forced && m_pPduLayer && m_pPduLayer->Shutdown(*this)) return 0;
    NetCore::Teardown(*this);
    return 0;
}

unsigned int VDicomNet::IsActivated() const {
    events::SinkSlots *slots = events::Slots(m_sink);
    return slots && slots->socket != -1;
}

// The flag alone is not enough, as the socket can be gone while the flag is still set.
unsigned int VDicomNet::IsConnected() const { return IsActivated() && m_bConnected; }
unsigned int VDicomNet::IsAssociated() const { return IsActivated() && m_bAssociated; }

uint32_t VDicomNet::GetQueueSend() const {
    events::SinkSlots *slots = events::Slots(m_sink);
    return slots ? slots->txQueued : 0;
}

VDicomNet *VDicomNet::GetServer() const {
    events::SinkSlots *slots = events::Slots(m_sink);
    // Only a connection that came from Accept has a parent; one made by Connect, and a listener
    // itself, give null.
    return slots && slots->parent ? OwnerOf(slots->parent) : nullptr;
}

uint32_t VDicomNet::GetClientCount() const { return events::ChildCount(m_sink); }

VDicomNet *VDicomNet::GetClient(unsigned int index) const {
    events::SinkId child = events::Child(m_sink, index);
    return child ? OwnerOf(child) : nullptr;
}

int VDicomNet::GetHostInfo(char *address, unsigned int *port) const {
    if (!NetCore::Started()) return NET_ERROR_NOTINITIALISED;
    if (Foreign(m_sink)) return DICOM_RESULT_BAD_PARAMETER;
    events::SinkSlots *slots = events::Slots(m_sink);
    sockaddr_in local;
    if (slots && slots->socket != -1) {
        socklen_t length = sizeof local;
        if (getsockname(slots->socket, reinterpret_cast<sockaddr *>(&local), &length) != 0)
            return MapSocketError(errno);
        vdicom::detail::StoreAddress(local, address, port);
        return 0;
    }
    if (int rc = vdicom::detail::LocalHostAddress(local)) return rc;
    // Without an open socket the machine's own address is given and the caller's port is left
    // unchanged, since there is none to report.
    vdicom::detail::StoreAddress(local, address, nullptr);
    return 0;
}

int VDicomNet::GetPeerInfo(char *address, unsigned int *port) const {
    if (!NetCore::Started()) return NET_ERROR_NOTINITIALISED;
    if (Foreign(m_sink)) return DICOM_RESULT_BAD_PARAMETER;
    events::SinkSlots *slots = events::Slots(m_sink);
    // Unlike GetHostInfo there is no fallback, as without a socket there is no peer to name.
    if (!slots || slots->socket == -1) return NET_ERROR_NOTCONN;
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    if (getpeername(slots->socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0) return MapSocketError(errno);
    vdicom::detail::StoreAddress(peer, address, port);
    return 0;
}

int VDicomNet::Send(const unsigned char *buffer, uint32_t length) {
    // A PDU layer, when present, gets the data first; otherwise it goes to SendRaw unchanged.
    if (m_pPduLayer) return m_pPduLayer->Write(*this, buffer, length);
    return SendRaw(buffer, length);
}

void VDicomNet::OnConnect(int error) {
    // Like the other On methods that forward to the table, this passes the event on with the user
    // data and drops it when the entry is empty.
    if (m_callback.pOnConnect) m_callback.pOnConnect(this, error, m_callback.pUserData);
}

void VDicomNet::OnAccept(int error) {
    if (m_callback.pOnAccept) m_callback.pOnAccept(this, error, m_callback.pUserData);
}

void VDicomNet::OnClose(int error, VDicomNet *connection) {
    if (m_callback.pOnClose) m_callback.pOnClose(this, error, connection, m_callback.pUserData);
}

void VDicomNet::OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) {
    if (m_callback.pOnReceive) m_callback.pOnReceive(this, error, type, buffer, length, m_callback.pUserData);
}

void VDicomNet::OnSend(int error, unsigned char type, uint32_t bytes) {
    if (m_callback.pOnSend) m_callback.pOnSend(this, error, type, bytes, m_callback.pUserData);
}

void VDicomNet::OnSendExt(_DICOMNETDEBUGINFOONSEND *) {}

// ISCL: the table's entry, when set, decides alone; without it a failed
// link is closed at once. TLS: a link whose handshake failed can carry
// nothing, so it ends whether or not the table has an entry, and it ends
// as a close (OnClose with the reason), so that an application waiting
// for its association or its close learns of it.
void VDicomNet::OnSecureLinkReady(uint32_t error) {
    const uint64_t sink = m_sink;
    if (m_callback.pOnSecureLinkReady) {
        reinterpret_cast<V_DICOM_NET_ON_SECURE_LINK_READY>(m_callback.pOnSecureLinkReady)(this, error,
                                                                                        m_callback.pUserData);
        // A changed m_sink shows that the callback closed or replaced the connection, so the error
        // no longer concerns it. The object itself must survive the callback, as its members are
        // read here.
        if (m_nSecureMode == SECURE_MODE_ISCL || m_sink != sink) return;
    }
    if (!error) return;
    if (m_nSecureMode == SECURE_MODE_ISCL) {
        CloseForced(1);
        return;
    }
    if (!sink) return;
    // Reset before PeerClosed, so that the application no longer sees a secure link when it is
    // told of the close.
    if (m_pTls) {
        m_pTls->secureConnected = 0;
        m_pTls->status = DICOM_TLS_STATUS_NONE;
    }
    NetCore::PeerClosed(sink, static_cast<int>(error));
}

uint32_t VDicomNet::PumpEvents(uint32_t timeoutMs) { return events::Pump(timeoutMs); }
int VDicomNet::RunEventLoop() { return events::Run(); }
void VDicomNet::PostQuit(int code) { events::PostQuit(code); }
int VDicomNet::GetEventFd() { return events::EventFd(); }
// The value returned is the handle that WakeEventLoop and PostQuitTo take to name a loop.
uint64_t VDicomNet::GetEventLoop() { return events::CurrentLoop(); }
unsigned int VDicomNet::WakeEventLoop(uint64_t loop) { return events::Wake(loop); }
unsigned int VDicomNet::PostQuitTo(uint64_t loop, int code) { return events::PostQuitTo(loop, code); }

// SetCallback copies the structure as a whole, so a changed layout would shift the entries. With
// 8-byte pointers the size must be 44 * 8 = 352 bytes.
static_assert(sizeof(_DICOMNETCALLBACK) == 44 * sizeof(void *), "the callback table has 44 entries");
