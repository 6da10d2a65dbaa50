// Helpers of the network tests: a recording VDicomNet, bounded pumping and
// raw loopback sockets as peers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vdicom/net.h"

namespace nettest {

using Clock = std::chrono::steady_clock;
constexpr int kDeadlineMs = 5000;

// Accepts an association request whole: every context with its first
// transfer syntax, the titles as asked.
inline int AcceptEveryContext(VDicomNet &net, VDicomAssociate *request) {
    VDicomAssociate accept(0);
    accept.SetCalled(request->GetCalled());
    accept.SetCalling(request->GetCalling());
    for (uint32_t i = 0; i < request->GetPresentationCount(); ++i) {
        unsigned char id = request->GetPresentation(i);
        accept.AddPresentation(id, 0, request->GetAbstract(id));
        accept.AddTransfer(id, request->GetTransfer(id, 0));
    }
    return net.SendAssociateAccept(&accept);
}

// Pumps the calling thread's loop until done() holds or the deadline passes.
inline bool PumpUntil(const std::function<bool()> &done, int ms = kDeadlineMs) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        VDicomNet::PumpEvents(10);
    }
    return true;
}

// Pumps for a while, for checking that nothing (more) happens.
inline void PumpFor(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) VDicomNet::PumpEvents(5);
}

struct Received {
    int error;
    unsigned char type;
    std::vector<unsigned char> bytes;
};

struct Sent {
    int error;
    unsigned char type;
    uint32_t bytes;
    uint32_t queuedAfter;
};

// Records every transport callback; hooks run after the record is made.
class Recorder : public VDicomNet {
public:
    using VDicomNet::SendRaw;
    using VDicomNet::SetReceiveLimit;

    bool autoAccept = true;
    std::vector<int> connects, accepts, acceptResults;
    std::vector<std::pair<int, VDicomNet *>> closes;
    std::vector<Received> received;
    std::vector<Sent> sent;
    std::vector<_DICOMNETDEBUGINFOONSEND> sentExt;
    std::vector<std::vector<unsigned char>> sentExtBytes;
    std::vector<std::unique_ptr<Recorder>> accepted;
    std::function<void(Recorder &)> onConnect, onAccept, onClose, onReceive, onSend;

    void OnConnect(int error) override {
        connects.push_back(error);
        if (onConnect) onConnect(*this);
    }
    void OnAccept(int error) override {
        accepts.push_back(error);
        if (autoAccept) {
            auto connection = std::make_unique<Recorder>();
            int rc = Accept(connection.get());
            acceptResults.push_back(rc);
            if (rc == 0) accepted.push_back(std::move(connection));
        }
        if (onAccept) onAccept(*this);
    }
    void OnClose(int error, VDicomNet *connection) override {
        closes.emplace_back(error, connection);
        if (onClose) onClose(*this);
    }
    // The transport tests feed PDUs that no association state allows: they
    // see every whole PDU as framing delivers it, past the upper layer.
    void Receive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override {
        OnReceive(error, type, buffer, length);
    }
    void OnReceive(int error, unsigned char type, const unsigned char *buffer, uint32_t length) override {
        received.push_back({error, type, buffer ? std::vector<unsigned char>(buffer, buffer + length)
                                                : std::vector<unsigned char>()});
        if (onReceive) onReceive(*this);
    }
    void OnSend(int error, unsigned char type, uint32_t bytes) override {
        sent.push_back({error, type, bytes, GetQueueSend()});
        if (onSend) onSend(*this);
    }
    void OnSendExt(_DICOMNETDEBUGINFOONSEND *info) override {
        sentExt.push_back(*info);
        sentExtBytes.emplace_back(info->pBuffer, info->pBuffer + (info->pBuffer ? info->nBytes : 0));
    }

    unsigned int Port() const {
        unsigned int port = 0;
        GetHostInfo(nullptr, &port);
        return port;
    }
    int Send(const std::vector<unsigned char> &unit) {
        return SendRaw(unit.data(), static_cast<uint32_t>(unit.size()));
    }
};

// A PDU: type, reserved byte, big-endian length, body bytes of a pattern.
inline std::vector<unsigned char> Pdu(unsigned char type, uint32_t length, unsigned char seed = 0) {
    std::vector<unsigned char> pdu(6 + static_cast<size_t>(length));
    pdu[0] = type;
    pdu[2] = static_cast<unsigned char>(length >> 24);
    pdu[3] = static_cast<unsigned char>(length >> 16);
    pdu[4] = static_cast<unsigned char>(length >> 8);
    pdu[5] = static_cast<unsigned char>(length);
    for (size_t i = 6; i < pdu.size(); ++i) pdu[i] = static_cast<unsigned char>(seed + i * 7);
    return pdu;
}

inline sockaddr_in Loopback(unsigned int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port on which nothing listens (bound once, then released).
inline unsigned int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

inline int RawListen(unsigned int *port, int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 8);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// Accepts while pumping the caller's loop (the connecting side may be ours).
inline int RawAccept(int listener) {
    int fd = -1;
    PumpUntil([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 0) == 1) fd = accept(listener, nullptr, nullptr);
        return fd >= 0;
    });
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

inline int RawConnect(unsigned int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

inline bool WriteAll(int fd, const unsigned char *data, size_t size) {
    size_t done = 0;
    auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (done < size && Clock::now() < end) {
        ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            VDicomNet::PumpEvents(1);
        }
    }
    return done == size;
}

// Reads until count bytes or end of stream, pumping our loop meanwhile.
// Returns what arrived; *ended tells whether the stream ended.
inline std::vector<unsigned char> RawRead(int fd, size_t count, bool *ended = nullptr, size_t chunk = 65536) {
    std::vector<unsigned char> out;
    bool closed = false;
    auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (out.size() < count && !closed && Clock::now() < end) {
        VDicomNet::PumpEvents(0);
        unsigned char buffer[65536];
        size_t want = std::min({chunk, sizeof buffer, count - out.size()});
        ssize_t n = recv(fd, buffer, want, MSG_DONTWAIT);
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            closed = true;
        } else {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 1);
        }
    }
    if (ended) *ended = closed;
    return out;
}

// True when the peer's end of fd is closed (EOF or reset) within the deadline.
inline bool RawSeesEnd(int fd) {
    bool ended = false;
    RawRead(fd, static_cast<size_t>(-1), &ended);
    return ended;
}

// A listener with one of our objects connected to it, both accepted.
struct Pair {
    Recorder listener;
    Recorder client;
    Recorder *server = nullptr;  // the accepted connection

    bool Open() {
        if (listener.Listen("127.0.0.1", 0, 5) != 0) return false;
        if (client.Connect(nullptr, 0, "127.0.0.1", listener.Port()) != 0) return false;
        if (!PumpUntil([&] { return !client.connects.empty() && !listener.accepted.empty(); })) return false;
        server = listener.accepted[0].get();
        return client.connects[0] == 0;
    }
};

}  // namespace nettest
