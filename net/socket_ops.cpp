/*
 * Turns a host name or dotted text into an IPv4 sockaddr_in and back, and creates and tunes the
 * TCP sockets used with it. ResolveIPv4 does the lookup, and LocalHostAddress feeds it this
 * machine's own name. Resolver and errno failures pass through the mapping functions, so callers
 * see result codes.
 */
#include "net/socket_ops.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/result_map.h"
#include "vdicom/net.h"

namespace vdicom::detail {

int ResolveIPv4(const char *host, unsigned int port, uint32_t fallback, sockaddr_in &address) {
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!host || !*host) {
        address.sin_addr.s_addr = htonl(fallback);
        return 0;
    }
    // Dotted text ends here, so a numeric address never waits for the resolver.
    if (inet_pton(AF_INET, host, &address.sin_addr) == 1) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0) return MapResolveError(rc);
    if (!found || !found->ai_addr || found->ai_addrlen < sizeof(sockaddr_in)) {
        if (found) freeaddrinfo(found);
        return NET_ERROR_NO_DATA;
    }
    address.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

bool DisableNagle(int fd) {
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void QuickAck(int fd) {
    int on = 1;
    // The result is dropped because a refusal costs only a later ACK, not data.
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

int NewStreamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP); }

void StoreAddress(const sockaddr_in &address, char *text, unsigned int *port) {
    if (port) *port = ntohs(address.sin_port);
    if (text && !inet_ntop(AF_INET, &address.sin_addr, text, INET_ADDRSTRLEN)) text[0] = '\0';
}

int LocalHostAddress(sockaddr_in &address) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return MapSocketError(errno);
    // A truncated name may come back without its terminator.
    name[sizeof name - 1] = '\0';
    return ResolveIPv4(name, 0, INADDR_LOOPBACK, address);
}

}  // namespace vdicom::detail
